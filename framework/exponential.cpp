// The table of the engine's e^x: 2^(j/64) as pairs, from the Taylor series of e^x in pairs.
#include "framework/exponential.h"

#include <cfenv>

namespace synth::exponential_detail {

namespace {

constexpr double ln2High = 0x1.62e42fefa39efp-1;
constexpr double ln2Low = 0x1.abc9e3b39803fp-56;
// Terms of the series for arguments up to ln2 fall below 2^-110 of the sum by then.
constexpr int seriesTerms = 32;

// e^a for 0 <= a < ln2 as a pair good to about 2^-100: every term r^i / i! from the one before.
double_double::Pair<double> slowExponential(double_double::Pair<double> a)
{
    double_double::Pair<double> term{one, 0.0};
    double_double::Pair<double> total{one, 0.0};
    for (int i = 1; i <= seriesTerms; ++i) {
        term = double_double::quotient(double_double::product(term, a),
                                       double_double::Pair<double>{static_cast<double>(i), 0.0});
        total = double_double::sum(total, term);
    }
    return total;
}

} // namespace

PowerTable buildPowerTable()
{
    const int callersMode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    PowerTable table{};
    for (int j = 0; j < tableSize; ++j) {
        // j/64 is exact, so the argument is ln2 j/64 to the precision of the ln2 pair.
        const double fraction = static_cast<double>(j) / static_cast<double>(tableSize);
        table.entries[j] =
            slowExponential(double_double::product(double_double::Pair<double>{fraction, 0.0},
                                                   double_double::Pair<double>{ln2High, ln2Low}));
    }
    std::fesetround(callersMode);
    return table;
}

} // namespace synth::exponential_detail
