// Evaluation of the seven-stage spectrum program.
#include "spectral/spectrum_chain.h"

#include "spectral/spectrum_operators.h"

namespace synth {

SpectrumChain::SpectrumChain()
{
    // Every stage owns its output spectrum, so a stage's input, which is an earlier stage's
    // spectrum or zeroSpectrum, is never also its output.
    for (Spectrum*& spectrum : stageSpectra)
        spectrum = new Spectrum(binCount);
    zeroSpectrum = new Spectrum(binCount);
}

SpectrumChain::~SpectrumChain()
{
    for (Spectrum* spectrum : stageSpectra)
        delete spectrum;
    delete zeroSpectrum;
}

const Spectrum* SpectrumChain::evaluate()
{
    const Spectrum* x = zeroSpectrum;
    for (int s = 0; s < stageCount; ++s) {
        const int32_t number = stageOperator[s];
        if (number < 0 || number >= spectrumOperatorCount)
            continue;
        const float* p = &stageArguments[s * argumentsPerStage];
        // A pass-through stage hands back x unchanged, so x may still point at an earlier stage's
        // spectrum or at zeroSpectrum; stage s reads arguments 3s to 3s + 2.
        x = spectrumOperators[number](x, stageSpectra[s], p[0], p[1], p[2]);
    }
    return x;
}

} // namespace synth
