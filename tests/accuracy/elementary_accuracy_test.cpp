// The engine's sine, cosine, tangent, e^x, logarithms and powers: one-ulp accuracy in both
// rounding modes, measured against a multiple-precision reference over a table of ranges per
// function. The default run takes a sample of every range; PLAYER_ACCURACY_SWEEP=full runs
// 10^7 arguments per function.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "framework/exponential.h"
#include "framework/logarithm.h"
#include "framework/power.h"
#include "framework/trigonometric.h"
#include "support/rounding_modes.h"
#include "support/ulp_accounting.h"

namespace synth {
namespace {

using test::account;
using test::bitsOf;
using test::ErrorSummary;
using test::modeName;
using test::Reference;
using test::referenceFromRounded;
using test::roundingModes;
using test::RoundingScope;
using test::stepsBetween;

// The full sweep draws this many arguments per function; the default run one in sampleDivisor.
constexpr int64_t fullSweep = 10'000'000;
// The default run draws 10^7 / 50 = 200,000 arguments per function, and each range takes its share
// of them: sine's "phases 0..2pi" at 0.3 gets 60,000.
constexpr int64_t sampleDivisor = 50;
// Bits of the reference: beyond the hardest cases of rounding a double.
constexpr mpfr_prec_t referenceBits = 128;
constexpr double halfPi = std::numbers::pi / 2.0;

// Only the exact value "full" selects the full sweep; an unset variable or any other value gives
// the sampled run.
bool fullSweepRequested()
{
    const char* setting = std::getenv("PLAYER_ACCURACY_SWEEP");
    return setting != nullptr && std::strcmp(setting, "full") == 0;
}

enum class Function { sine, cosine, tangent, exponential, logarithm, commonLogarithm, power };

// Dispatches to the engine's function; y matters only for power, whose case breaks out of the
// switch to the shared powOf call after it.
double ours(Function f, double x, double y)
{
    switch (f) {
    case Function::sine:
        return sinOf(x);
    case Function::cosine:
        return cosOf(x);
    case Function::tangent:
        return tanOf(x);
    case Function::exponential:
        return expOf(x);
    case Function::logarithm:
        return logOf(x);
    case Function::commonLogarithm:
        return log10Of(x);
    case Function::power:
        break;
    }
    return powOf(x, y);
}

// How the arguments of a range are drawn. Logarithmic draws a magnitude 2^u with u uniform in
// [low, high]; aroundOne draws 1 ± 2^u; nearMultiples draws k × step for whole k in [low, high]
// (10^k for a zero step) and moves it by up to `spread` doubles either way.
enum class Spacing { uniform, logarithmic, aroundOne, nearMultiples };

// One argument's distribution: for logarithmic and aroundOne, low and high are powers of two, and
// for nearMultiples they bound the whole k.
struct Axis {
    Spacing spacing;
    double low;
    double high;
    double step = 0.0;
    int spread = 0;
    bool randomSign = false;
    // Rounding happens after the draw and before any sign change, so a drawn 37.6 becomes 38 and
    // then possibly -38.
    bool whole = false; // rounded to a whole number (for exponents)
};

// Within each function the shares add up to 1.0, so the ranges together draw about the whole
// total; the count check at the end of a sweep relies on this.
struct Range {
    const char* what;
    Function function;
    double share; // of the function's arguments
    Axis x;
    // Every range except power's leaves y as a uniform draw from [0, 0], which is never drawn
    // because sweep passes 0.0 instead.
    Axis y = {Spacing::uniform, 0.0, 0.0};
};

// What the engine passes, and the edges: tiny and huge arguments, the neighbourhoods of the
// zeros and poles, of 1 for the logarithms, and of overflow and underflow.
const Range ranges[] = {
    {"phases 0..2pi", Function::sine, 0.3, {Spacing::uniform, 0.0, 2.0 * std::numbers::pi}},
    {"angles -100..100", Function::sine, 0.2, {Spacing::uniform, -100.0, 100.0}},
    {"tiny", Function::sine, 0.1, {Spacing::logarithmic, -1074.0, -1.0, 0.0, 0, true}},
    {"next to k pi/2",
     Function::sine,
     0.15,
     {Spacing::nearMultiples, 1.0, 1000.0, halfPi, 4, true}},
    {"up to 2^20", Function::sine, 0.1, {Spacing::logarithmic, 0.0, 20.0, 0.0, 0, true}},
    {"2^20 up to the largest double",
     Function::sine,
     0.15,
     {Spacing::logarithmic, 20.0, 1023.99, 0.0, 0, true}},

    {"phases 0..2pi", Function::cosine, 0.3, {Spacing::uniform, 0.0, 2.0 * std::numbers::pi}},
    {"angles -100..100", Function::cosine, 0.2, {Spacing::uniform, -100.0, 100.0}},
    {"tiny", Function::cosine, 0.1, {Spacing::logarithmic, -1074.0, -1.0, 0.0, 0, true}},
    {"next to k pi/2",
     Function::cosine,
     0.15,
     {Spacing::nearMultiples, 1.0, 1000.0, halfPi, 4, true}},
    {"up to 2^20", Function::cosine, 0.1, {Spacing::logarithmic, 0.0, 20.0, 0.0, 0, true}},
    {"2^20 up to the largest double",
     Function::cosine,
     0.15,
     {Spacing::logarithmic, 20.0, 1023.99, 0.0, 0, true}},

    {"filter angles 0..pi/2", Function::tangent, 0.3, {Spacing::uniform, 0.0, halfPi}},
    {"next to the poles and zeros",
     Function::tangent,
     0.2,
     {Spacing::nearMultiples, 1.0, 1000.0, halfPi, 4, true}},
    {"angles -100..100", Function::tangent, 0.2, {Spacing::uniform, -100.0, 100.0}},
    {"tiny", Function::tangent, 0.1, {Spacing::logarithmic, -1074.0, -1.0, 0.0, 0, true}},
    {"up to 2^20", Function::tangent, 0.1, {Spacing::logarithmic, 0.0, 20.0, 0.0, 0, true}},
    {"2^20 up to the largest double",
     Function::tangent,
     0.1,
     {Spacing::logarithmic, 20.0, 1023.99, 0.0, 0, true}},

    {"envelope slopes -50..0", Function::exponential, 0.3, {Spacing::uniform, -50.0, 0.0}},
    {"-1..1", Function::exponential, 0.2, {Spacing::uniform, -1.0, 1.0}},
    {"tiny", Function::exponential, 0.1, {Spacing::logarithmic, -1074.0, -1.0, 0.0, 0, true}},
    {"the whole range", Function::exponential, 0.2, {Spacing::uniform, -745.2, 709.8}},
    {"next to overflow", Function::exponential, 0.1, {Spacing::uniform, 700.0, 709.79}},
    {"subnormal results", Function::exponential, 0.1, {Spacing::uniform, -745.14, -700.0}},

    {"curves and levels 0..2", Function::logarithm, 0.3, {Spacing::uniform, 0.0, 2.0}},
    {"next to 1", Function::logarithm, 0.2, {Spacing::nearMultiples, 1.0, 1.0, 1.0, 1 << 30}},
    {"1 ± 2^-60..2^-1", Function::logarithm, 0.1, {Spacing::aroundOne, -60.0, -1.0}},
    {"every exponent", Function::logarithm, 0.3, {Spacing::logarithmic, -1074.0, 1023.99}},
    {"1..10^6", Function::logarithm, 0.1, {Spacing::logarithmic, 0.0, 20.0}},

    {"levels plus one, 1..2", Function::commonLogarithm, 0.4, {Spacing::uniform, 1.0, 2.0}},
    {"next to 1", Function::commonLogarithm, 0.2, {Spacing::nearMultiples, 1.0, 1.0, 1.0, 1 << 30}},
    {"every exponent", Function::commonLogarithm, 0.2, {Spacing::logarithmic, -1074.0, 1023.99}},
    {"next to 10, 100, ...",
     Function::commonLogarithm,
     0.2,
     {Spacing::nearMultiples, 1.0, 22.0, 0.0, 16}},

    {"decibels: 10^y",
     Function::power,
     0.3,
     {Spacing::uniform, 10.0, 10.0},
     {Spacing::uniform, -15.0, 15.0}},
    {"smoothing: (0..1)^(0..100)",
     Function::power,
     0.2,
     {Spacing::uniform, 0.0, 1.0},
     {Spacing::uniform, 0.0, 100.0}},
    {"general: 2^(±10)^(-50..50)",
     Function::power,
     0.2,
     {Spacing::logarithmic, -10.0, 10.0},
     {Spacing::uniform, -50.0, 50.0}},
    {"results near the ends of the range",
     Function::power,
     0.1,
     {Spacing::uniform, 0.5, 2.0},
     {Spacing::uniform, -1070.0, 1020.0}},
    {"whole exponents",
     Function::power,
     0.1,
     {Spacing::uniform, 0.1, 10.0, 0.0, 0, true},
     {Spacing::uniform, -64.0, 64.0, 0.0, 0, false, true}},
    {"close to 1 with large exponents",
     Function::power,
     0.1,
     {Spacing::nearMultiples, 1.0, 1.0, 1.0, 1 << 20},
     {Spacing::logarithmic, 10.0, 40.0, 0.0, 0, true}},
};

// One seeded generator per sweep, so a function sees the same arguments in the same order on every
// run; each extra draw (y, the side of 1, the sign) shifts every later argument.
class ArgumentSource {
public:
    explicit ArgumentSource(uint64_t seed) : random(seed) {}

    // nearMultiples for log's "next to 1": low = high = 1 and step 1, so k is always 1, the centre
    // is 1.0, and the value lies up to 2^30 doubles on either side of it.
    double draw(const Axis& axis)
    {
        double value = 0.0;
        switch (axis.spacing) {
        case Spacing::uniform:
            // unit draws from [0, 1), so high itself is never reached.
            value = axis.low + (axis.high - axis.low) * unit(random);
            break;
        case Spacing::logarithmic:
            // Logarithmic with -1074 and -1 gives magnitudes from the smallest subnormal 2^-1074
            // up to 0.5, equally spread over the exponents.
            value = std::exp2(axis.low + (axis.high - axis.low) * unit(random));
            break;
        case Spacing::aroundOne: {
            const double magnitude = std::exp2(axis.low + (axis.high - axis.low) * unit(random));
            // A second draw picks the side, so 1 + 2^-60 and 1 - 2^-60 are equally likely.
            value = unit(random) < 0.5 ? 1.0 + magnitude : 1.0 - magnitude;
            break;
        }
        case Spacing::nearMultiples: {
            // Multiplying by high - low + 1 and flooring gives each whole k from low to high
            // inclusive, because the draw stays below 1: low 1 and high 22 give 22 values.
            const double k = std::floor(axis.low + (axis.high - axis.low + 1.0) * unit(random));
            // A zero step selects powers of ten: k = 3 centres the value on 1000.
            const double centre = axis.step == 0.0 ? std::pow(10.0, k) : k * axis.step;
            // The product lies in [0, 2 × spread + 1), so truncation gives 0 .. 2 × spread, and
            // subtracting spread gives -spread .. spread: 9 moves from -4 to 4 for spread 4.
            // Adding them to the bit pattern steps through neighbouring doubles, and every centre
            // here is positive.
            const int64_t moves =
                static_cast<int64_t>(unit(random) * (2.0 * axis.spread + 1.0)) - axis.spread;
            // Positive doubles are ordered as their bit patterns.
            value = std::bit_cast<double>(static_cast<int64_t>(bitsOf(centre)) + moves);
            break;
        }
        }
        if (axis.whole)
            value = std::round(value);
        // The sign draw is made only for randomSign axes.
        if (axis.randomSign && unit(random) < 0.5)
            value = -value;
        return value;
    }

private:
    std::mt19937_64 random;
    std::uniform_real_distribution<double> unit{0.0, 1.0};
};

// The reference: f rounded toward zero to 128 bits, so that both roundings to double taken from
// it are the correct ones (no double argument brings these functions within 2^-128 of a
// rounding boundary without being exact there).
class MultiplePrecision {
public:
    // All three numbers get 128 bits; the list passed to mpfr_inits2 and mpfr_clears ends with a
    // null pointer.
    MultiplePrecision() { mpfr_inits2(referenceBits, x, y, value, static_cast<mpfr_ptr>(nullptr)); }
    ~MultiplePrecision() { mpfr_clears(x, y, value, static_cast<mpfr_ptr>(nullptr)); }
    MultiplePrecision(const MultiplePrecision&) = delete;
    MultiplePrecision& operator=(const MultiplePrecision&) = delete;

    // A double fits exactly in 128 bits, so x and y enter unchanged, and the scope holds
    // round-to-nearest for the whole computation whatever mode is in force outside.
    Reference of(Function f, double xValue, double yValue)
    {
        RoundingScope toNearest(FE_TONEAREST);
        mpfr_set_d(x, xValue, MPFR_RNDN);
        mpfr_set_d(y, yValue, MPFR_RNDN);
        constexpr mpfr_rnd_t z = MPFR_RNDZ;
        switch (f) {
        case Function::sine:
            mpfr_sin(value, x, z);
            break;
        case Function::cosine:
            mpfr_cos(value, x, z);
            break;
        case Function::tangent:
            mpfr_tan(value, x, z);
            break;
        case Function::exponential:
            mpfr_exp(value, x, z);
            break;
        case Function::logarithm:
            mpfr_log(value, x, z);
            break;
        case Function::commonLogarithm:
            mpfr_log10(value, x, z);
            break;
        case Function::power:
            mpfr_pow(value, x, y, z);
            break;
        }
        // The 128-bit value rounded three ways: to long double and to double to nearest, and to
        // double toward zero. Truncation after truncation gives the correctly truncated double.
        return referenceFromRounded(mpfr_get_ld(value, MPFR_RNDN), mpfr_get_d(value, MPFR_RNDN),
                                    mpfr_get_d(value, MPFR_RNDZ));
    }

private:
    mpfr_t x;
    mpfr_t y;
    mpfr_t value;
};

// One tally per mode is kept for each range and another for the whole function.
struct Tally {
    ErrorSummary summary;
    int64_t count = 0;
    int64_t wrongSpecial = 0; // infinite, zero or NaN references that were missed
};

// The expected double is r.nearest under to-nearest and r.truncated under any other mode.
void record(Tally& tally, double x, double result, const Reference& r, int mode)
{
    ++tally.count;
    const double expected = mode == FE_TONEAREST ? r.nearest : r.truncated;
    // An infinite or zero reference, or a NaN result, has no ulp measure. For log at x = 0 the
    // reference is negative infinity, and a result only counts if its bits match, so -0 against +0
    // is wrong; any NaN matches a NaN expectation.
    if (!std::isfinite(r.exact) || r.exact == 0.0L || std::isnan(result)) {
        const bool same =
            std::isnan(expected) ? std::isnan(result) : bitsOf(result) == bitsOf(expected);
        if (same)
            ++tally.summary.correctlyRounded;
        else
            ++tally.wrongSpecial;
        return;
    }
    account(tally.summary, x, result, r, mode);
}

void sweep(Function function, const char* name)
{
    const bool full = fullSweepRequested();
    const int64_t total = full ? fullSweep : fullSweep / sampleDivisor;
    MultiplePrecision reference;
    // The seed is the function's index plus a constant, so each function has its own fixed stream
    // of arguments.
    ArgumentSource source(static_cast<uint64_t>(function) + 20261213u);
    Tally all[2];
    for (const Range& range : ranges) {
        if (range.function != function)
            continue;
        // Truncation drops any fraction of share × total, which the 99 % check below allows for.
        const int64_t count = static_cast<int64_t>(range.share * static_cast<double>(total));
        Tally part[2];
        for (int64_t i = 0; i < count; ++i) {
            const double x = source.draw(range.x);
            const double y = function == Function::power ? source.draw(range.y) : 0.0;
            const Reference r = reference.of(function, x, y);
            // Each argument is evaluated once per rounding mode against the same reference.
            for (int m = 0; m < 2; ++m) {
                double result;
                {
                    // The scope restores the previous mode when the block ends, so only the engine
                    // call runs in the tested mode.
                    RoundingScope scope(roundingModes[m]);
                    result = ours(function, x, y);
                }
                record(part[m], x, result, r, roundingModes[m]);
                record(all[m], x, result, r, roundingModes[m]);
                // A failure is reported for each argument more than one step off and the sweep
                // goes on; non-finite references are left to the wrongSpecial count.
                if (stepsBetween(result,
                                 roundingModes[m] == FE_TONEAREST ? r.nearest : r.truncated) > 1 &&
                    std::isfinite(r.exact))
                    ADD_FAILURE() << name << " " << modeName(roundingModes[m])
                                  << ": x = " << std::hexfloat << x << ", y = " << y << " gives "
                                  << result << ", correctly rounded " << r.nearest << " / "
                                  << r.truncated;
            }
        }
        for (int m = 0; m < 2; ++m)
            std::printf("  %s, %s, %s: %lld arguments, max %.4f ulp, %.4f %% correctly rounded\n",
                        name, range.what, modeName(roundingModes[m]),
                        static_cast<long long>(part[m].count), part[m].summary.maxUlps,
                        100.0 * static_cast<double>(part[m].summary.correctlyRounded) /
                            static_cast<double>(part[m].count));
    }
    for (int m = 0; m < 2; ++m) {
        const Tally& t = all[m];
        std::printf(
            "%s, %s, %lld arguments: max %.4f ulp (worst at %a), %lld step(s) from the "
            "correctly rounded value, %.4f %% correctly rounded\n",
            name, modeName(roundingModes[m]), static_cast<long long>(t.count), t.summary.maxUlps,
            t.summary.worstArgument, static_cast<long long>(t.summary.maxRoundedDistance),
            100.0 * static_cast<double>(t.summary.correctlyRounded) / static_cast<double>(t.count));
        // A missed infinity, zero or NaN in any range fails the mode.
        EXPECT_EQ(t.wrongSpecial, 0) << name << ", " << modeName(roundingModes[m]);
        EXPECT_LE(t.summary.maxRoundedDistance, 1) << name << ", " << modeName(roundingModes[m]);
        // A value good to a small fraction of an ulp before its last rounding: to nearest stays
        // below one ulp, truncation below two.
        EXPECT_LT(t.summary.maxUlps, roundingModes[m] == FE_TONEAREST ? 1.0 : 2.0)
            << name << ", " << modeName(roundingModes[m]);
        // Fails when a function's shares sum well below 1, for example when a range names the
        // wrong function.
        EXPECT_GE(t.count, total * 99 / 100) << name;
    }
}

// Each function has its own test and sweep, so one failing function leaves the others' results
// standing.
TEST(ElementaryAccuracy, Sine)
{
    sweep(Function::sine, "sin");
}
TEST(ElementaryAccuracy, Cosine)
{
    sweep(Function::cosine, "cos");
}
TEST(ElementaryAccuracy, Tangent)
{
    sweep(Function::tangent, "tan");
}
TEST(ElementaryAccuracy, Exponential)
{
    sweep(Function::exponential, "exp");
}
TEST(ElementaryAccuracy, NaturalLogarithm)
{
    sweep(Function::logarithm, "log");
}
TEST(ElementaryAccuracy, CommonLogarithm)
{
    sweep(Function::commonLogarithm, "log10");
}
TEST(ElementaryAccuracy, Power)
{
    sweep(Function::power, "pow");
}

} // namespace
} // namespace synth
