// The table of the engine's logarithms: reciprocals next to 1 and their logarithms as pairs, from
// the series of atanh in pairs.
#include "framework/logarithm.h"

#include <bit>
#include <cfenv>
#include <cstdint>

namespace synth::logarithm_detail {

namespace {

constexpr double two = 2.0;
constexpr uint64_t shortenedMask = 0xFFFFFFFFE0000000u; // keeps 24 significant bits
constexpr uint64_t shortenedRounding = 0x0000000010000000u;
// With |s| <= 0.18 the terms fall below 2^-110 of the sum by then.
constexpr int seriesTerms = 32;

// ln c for 0.7 <= c <= 1.42 as a pair good to about 2^-100: 2 atanh s with s = (c - 1)/(c + 1),
// every odd power of s from the one before.
double_double::Pair<double> slowLogarithm(double c)
{
    using double_double::Pair;
    const Pair<double> s =
        double_double::quotient(Pair<double>{c - one, 0.0}, double_double::sum(c, one));
    const Pair<double> square = double_double::product(s, s);
    Pair<double> power = s;
    Pair<double> total = s;
    for (int k = 1; k <= seriesTerms; ++k) {
        power = double_double::product(power, square);
        total = double_double::sum(
            total,
            double_double::quotient(power, Pair<double>{static_cast<double>(2 * k + 1), 0.0}));
    }
    return {total.high * two, total.low * two};
}

// x rounded to nearest at 24 significant bits (x > 0).
double shortened(double x)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x) + shortenedRounding;
    return std::bit_cast<double>(bits & shortenedMask);
}

} // namespace

LogarithmTable buildLogarithmTable()
{
    const int callersMode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    LogarithmTable table{};
    for (int i = 0; i < tableSize; ++i) {
        // 1 / m for m at the middle of the entry's interval, halved above lastUnhalvedIndex,
        // cut to 24 bits so that products with 26-bit halves are exact.
        const double middle = one + static_cast<double>(i) / static_cast<double>(tableSize - 1);
        const double m = i > lastUnhalvedIndex ? middle * half : middle;
        const double inverse = shortened(one / m);
        const double_double::Pair<double> ln = slowLogarithm(inverse);
        table.entries[i] = {inverse, {-ln.high, -ln.low}};
    }
    std::fesetround(callersMode);
    return table;
}

} // namespace synth::logarithm_detail
