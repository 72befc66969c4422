// A seven-stage program of spectrum operators that yields one 256-bin spectrum.
#pragma once

#include <cstdint>

#include "spectral/spectrum.h"

namespace synth {

class SpectrumChain {
public:
    static constexpr int stageCount = 7;
    static constexpr int argumentsPerStage = 3;
    static constexpr int32_t binCount = 256;

    // Seven pass-through stages over cleared spectra: evaluates to the zero spectrum.
    SpectrumChain();
    ~SpectrumChain();
    SpectrumChain(const SpectrumChain&) = delete;
    SpectrumChain& operator=(const SpectrumChain&) = delete;

    // Runs the stages in order from the zero spectrum. The result stays owned by the chain
    // and is valid until the next evaluation. Operator numbers outside 0..27 pass through.
    const Spectrum* evaluate();

    int32_t stageOperator[stageCount] = {};
    float stageArguments[stageCount * argumentsPerStage] = {}; // p1, p2, p3 of each stage in turn
    Spectrum* stageSpectra[stageCount] = {};
    Spectrum* zeroSpectrum = nullptr; // read by stage 0, never written
};

} // namespace synth
