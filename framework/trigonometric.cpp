// The reduction of large arguments of the engine's sine, cosine and tangent, in integer
// arithmetic.
#include "framework/trigonometric.h"

#include <bit>
#include <cstdint>

namespace synth::trigonometric_detail {

namespace {

// The first 1216 bits of 2/π, most significant first: enough for the largest double, whose
// quarter turns need the bits from 2^-969 on, and 192 bits beyond.
constexpr uint64_t twoOverPiBits[] = {
    0xA2F9836E4E441529, 0xFC2757D1F534DDC0, 0xDB6295993C439041, 0xFE5163ABDEBBC561,
    0xB7246E3A424DD2E0, 0x06492EEA09D1921C, 0xFE1DEB1CB129A73E, 0xE88235F52EBB4484,
    0xE99C7026B45F7E41, 0x3991D639835339F4, 0x9C845F8BBDF9283B, 0x1FF897FFDE05980F,
    0xEF2F118B5A0A6D1F, 0x6D367ECF27CB09B7, 0x4F463F669E5FEA2D, 0x7527BAC7EBE5F17B,
    0x3D0739F78A5292EA, 0x6BFB5FB11F8D5D08, 0x56033046FC7B6BAB,
};

constexpr double piOver2High = 0x1.921fb54442d18p+0;
constexpr double piOver2Low = 0x1.1a62633145c07p-54;
constexpr int wordBits = 64;
constexpr int windowBits = 192;
constexpr int significandBits = 53;
constexpr int exponentOffset = 1075; // bias plus the 52 fraction bits of the integer significand
constexpr uint64_t implicitBit = uint64_t{1} << 52;
constexpr uint64_t significandMask = (uint64_t{1} << significandBits) - 1;

using Wide = unsigned __int128;

// Bits offset .. offset + 63 of 2/π, counting from the first bit after the binary point.
uint64_t bitsFrom(int offset)
{
    const int word = offset / wordBits;
    const int shift = offset % wordBits;
    if (shift == 0)
        return twoOverPiBits[word];
    return (twoOverPiBits[word] << shift) | (twoOverPiBits[word + 1] >> (wordBits - shift));
}

} // namespace

Reduction largeReduction(double a)
{
    // a = m 2^e with a 53-bit whole m; e >= -32 here.
    const uint64_t bits = std::bit_cast<uint64_t>(a);
    const uint64_t m = (bits & double_double::mantissaMask) | implicitBit;
    const int e = static_cast<int>(bits >> double_double::mantissaBits) - exponentOffset;
    // Bits of 2/π worth 2^-i with i <= e - 2 add multiples of four quarter turns: skip them.
    const int first = e - 2 > 0 ? e - 2 : 0;
    const uint64_t w0 = bitsFrom(first);
    const uint64_t w1 = bitsFrom(first + wordBits);
    const uint64_t w2 = bitsFrom(first + 2 * wordBits);
    // m × window as four words, most significant first.
    const Wide t2 = static_cast<Wide>(m) * w2;
    const Wide t1 = static_cast<Wide>(m) * w1 + (t2 >> wordBits);
    const Wide t0 = static_cast<Wide>(m) * w0 + (t1 >> wordBits);
    const Wide upper = t0;
    const Wide lower = (t1 << wordBits) | static_cast<uint64_t>(t2);
    // The product's binary point lies `point` bits above its lowest bit, 190 to 224; keep the
    // two bits above it (the quadrant) and the 128 below (the fraction of a quarter turn).
    const int point = first + windowBits - e;
    const int shift = point - 2 * wordBits; // 62 to 96
    const Wide fractionBits = (lower >> shift) | (upper << (2 * wordBits - shift));
    uint64_t high = static_cast<uint64_t>(fractionBits >> wordBits);
    uint64_t low = static_cast<uint64_t>(fractionBits);
    unsigned quadrant = static_cast<unsigned>(upper >> shift) & 3u;
    // From half a quarter turn on, take the distance to the next one, negated.
    const bool negative = (high >> (wordBits - 1)) != 0;
    if (negative) {
        high = ~high;
        low = ~low + 1;
        if (low == 0)
            ++high;
        ++quadrant;
    }
    // The fraction as a pair, each part at most 53 bits and so converted exactly.
    const int leading = high != 0 ? std::countl_zero(high) : wordBits + std::countl_zero(low);
    if (leading >= 2 * wordBits)
        return {{0.0, 0.0}, quadrant & 3u};
    Wide fraction = (static_cast<Wide>(high) << wordBits) | low;
    fraction <<= leading;
    const uint64_t top = static_cast<uint64_t>(fraction >> (2 * wordBits - significandBits));
    const uint64_t next =
        static_cast<uint64_t>(fraction >> (2 * wordBits - 2 * significandBits)) & significandMask;
    const double topValue =
        static_cast<double>(top) * double_double::powerOfTwo(-significandBits - leading);
    const double nextValue =
        static_cast<double>(next) * double_double::powerOfTwo(-2 * significandBits - leading);
    const double_double::Pair<double> r =
        double_double::product(double_double::Pair<double>{topValue, nextValue},
                               double_double::Pair<double>{piOver2High, piOver2Low});
    if (negative)
        return {{-r.high, -r.low}, quadrant & 3u};
    return {r, quadrant & 3u};
}

} // namespace synth::trigonometric_detail
