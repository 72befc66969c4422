// Lanes of doubles side by side in one value, so that each recursive kernel is written once: a
// plain double is the one-lane form and DoubleLanes<n> runs n independent chains at once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Lanes wider than the build's registers are split by the compiler; everything here is inline,
// so the calling convention such types would have across a call never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace synth {

// Every operation here is one IEEE operation per lane, the very one the one-lane form does, so
// lane l of a result has the bits a plain double run would give. The operators map to the
// compiler's vector extensions, which give SSE2 (or AVX2 in an AVX2 build) on x86-64 and NEON on
// arm64; the project's flags keep them unfused, and nothing here estimates a reciprocal.
namespace lane_detail {

// The compiler's vector types for each lane count; written out because a vector size that
// depends on a template parameter is not taken by every compiler.
template <int n> struct VectorTypes;
template <> struct VectorTypes<2> {
    using Vector = double __attribute__((vector_size(16)));
    using Bits = uint64_t __attribute__((vector_size(16)));
    using Integers = int64_t __attribute__((vector_size(16)));
    using Floats = float __attribute__((vector_size(8)));
    using Words = uint32_t __attribute__((vector_size(8)));
};
template <> struct VectorTypes<4> {
    using Vector = double __attribute__((vector_size(32)));
    using Bits = uint64_t __attribute__((vector_size(32)));
    using Integers = int64_t __attribute__((vector_size(32)));
    using Floats = float __attribute__((vector_size(16)));
    using Words = uint32_t __attribute__((vector_size(16)));
};
template <> struct VectorTypes<8> {
    using Vector = double __attribute__((vector_size(64)));
    using Bits = uint64_t __attribute__((vector_size(64)));
    using Integers = int64_t __attribute__((vector_size(64)));
    using Floats = float __attribute__((vector_size(32)));
    using Words = uint32_t __attribute__((vector_size(32)));
};

} // namespace lane_detail

template <int n> struct DoubleLanes {
    using Vector = typename lane_detail::VectorTypes<n>::Vector;
    using Bits = typename lane_detail::VectorTypes<n>::Bits;
    using Integers = typename lane_detail::VectorTypes<n>::Integers;
    using Floats = typename lane_detail::VectorTypes<n>::Floats;
    using Words = typename lane_detail::VectorTypes<n>::Words;

    Vector v;

    DoubleLanes() = default;
    explicit DoubleLanes(Vector lanes) : v(lanes) {}
    // The same value in every lane.
    explicit DoubleLanes(double value)
    {
        // Lane by lane, not by arithmetic: 0 + -0.0 would lose the sign of a negative zero.
        for (int l = 0; l < n; ++l)
            v[l] = value;
    }
    DoubleLanes(const DoubleLanes&) = default;
    DoubleLanes& operator=(const DoubleLanes&) = default;
};

// A compare result: all ones in the lanes where it holds, zero elsewhere.
template <int n> struct LaneMask {
    typename DoubleLanes<n>::Bits bits;
};

template <typename Lanes> inline constexpr int laneCount = 1;
template <int n> inline constexpr int laneCount<DoubleLanes<n>> = n;

template <int n> inline DoubleLanes<n> operator+(DoubleLanes<n> a, DoubleLanes<n> b)
{
    return DoubleLanes<n>(a.v + b.v);
}
template <int n> inline DoubleLanes<n> operator-(DoubleLanes<n> a, DoubleLanes<n> b)
{
    return DoubleLanes<n>(a.v - b.v);
}
template <int n> inline DoubleLanes<n> operator*(DoubleLanes<n> a, DoubleLanes<n> b)
{
    return DoubleLanes<n>(a.v * b.v);
}
template <int n> inline DoubleLanes<n> operator/(DoubleLanes<n> a, DoubleLanes<n> b)
{
    return DoubleLanes<n>(a.v / b.v);
}
template <int n> inline DoubleLanes<n>& operator+=(DoubleLanes<n>& a, DoubleLanes<n> b)
{
    a.v += b.v;
    return a;
}

// The value of lane `lane`; a plain double is its own lane 0.
inline double laneValue(double x, int)
{
    return x;
}
template <int n> inline double laneValue(DoubleLanes<n> x, int lane)
{
    return x.v[lane];
}

// Lane l from values[l].
template <typename Lanes> inline Lanes lanesFrom(const double* values)
{
    if constexpr (laneCount<Lanes> == 1) {
        return values[0];
    } else {
        Lanes x;
        for (int l = 0; l < laneCount<Lanes>; ++l)
            x.v[l] = values[l];
        return x;
    }
}

// Lane l from sources[l][index], widened (exactly) from float.
template <typename Lanes> inline Lanes widenedFrom(const float* const* sources, int index)
{
    if constexpr (laneCount<Lanes> == 1) {
        return static_cast<double>(sources[0][index]);
    } else {
        typename Lanes::Floats narrow;
        for (int l = 0; l < laneCount<Lanes>; ++l)
            narrow[l] = sources[l][index];
        return Lanes(__builtin_convertvector(narrow, typename Lanes::Vector));
    }
}

// Each lane rounded to float in the current rounding mode and stored to targets[l][index].
inline void storeNarrowed(double x, float* const* targets, int index)
{
    targets[0][index] = static_cast<float>(x);
}
template <int n> inline void storeNarrowed(DoubleLanes<n> x, float* const* targets, int index)
{
    const auto narrow = __builtin_convertvector(x.v, typename DoubleLanes<n>::Floats);
    for (int l = 0; l < n; ++l)
        targets[l][index] = narrow[l];
}

// Lanes from consecutive floats at samples[0 .. lanes), widened (exactly).
template <typename Lanes> inline Lanes widenedAt(const float* samples)
{
    if constexpr (laneCount<Lanes> == 1) {
        return static_cast<double>(*samples);
    } else {
        typename Lanes::Floats narrow;
        std::memcpy(&narrow, samples, sizeof narrow);
        return Lanes(__builtin_convertvector(narrow, typename Lanes::Vector));
    }
}

// Each lane rounded to float in the current rounding mode and stored to samples[lane].
inline void storeNarrowedAt(double x, float* samples)
{
    *samples = static_cast<float>(x);
}
template <int n> inline void storeNarrowedAt(DoubleLanes<n> x, float* samples)
{
    const auto narrow = __builtin_convertvector(x.v, typename DoubleLanes<n>::Floats);
    std::memcpy(samples, &narrow, sizeof narrow);
}

// Each lane rounded to float in the current rounding mode and widened back, as a double that
// was stored into a float and read again.
inline double roundedToFloat(double x)
{
    float narrow = static_cast<float>(x);
    // g++ 12 with -frounding-math can drop a narrowing like this one when its vectoriser packs
    // two scalar chains together; an empty statement that claims to change the float keeps it.
#if defined(__x86_64__)
    asm("" : "+x"(narrow));
#elif defined(__aarch64__)
    asm("" : "+w"(narrow));
#endif
    return static_cast<double>(narrow);
}
template <int n> inline DoubleLanes<n> roundedToFloat(DoubleLanes<n> x)
{
    using Lanes = DoubleLanes<n>;
#if defined(__SSE2__)
    if constexpr (n == 2) {
        // The generic form narrows into a half register and clears the other half on every
        // call, one more step in each recursion that rounds its state.
        return Lanes(_mm_cvtps_pd(_mm_cvtpd_ps(x.v)));
    }
#endif
    return Lanes(__builtin_convertvector(__builtin_convertvector(x.v, typename Lanes::Floats),
                                         typename Lanes::Vector));
}

inline bool isLess(double a, double b)
{
    return a < b;
}
template <int n> inline LaneMask<n> isLess(DoubleLanes<n> a, DoubleLanes<n> b)
{
    return {std::bit_cast<typename DoubleLanes<n>::Bits>(a.v < b.v)};
}

inline bool isLessOrEqual(double a, double b)
{
    return a <= b;
}
template <int n> inline LaneMask<n> isLessOrEqual(DoubleLanes<n> a, DoubleLanes<n> b)
{
    return {std::bit_cast<typename DoubleLanes<n>::Bits>(a.v <= b.v)};
}

inline double select(bool condition, double whenTrue, double whenFalse)
{
    return condition ? whenTrue : whenFalse;
}
template <int n>
inline DoubleLanes<n> select(LaneMask<n> condition, DoubleLanes<n> whenTrue,
                             DoubleLanes<n> whenFalse)
{
    using Lanes = DoubleLanes<n>;
    using Bits = typename Lanes::Bits;
    const Bits chosen = (condition.bits & std::bit_cast<Bits>(whenTrue.v)) |
                        (~condition.bits & std::bit_cast<Bits>(whenFalse.v));
    return Lanes(std::bit_cast<typename Lanes::Vector>(chosen));
}

inline bool allLanes(bool condition)
{
    return condition;
}
template <int n> inline bool allLanes(LaneMask<n> condition)
{
#if defined(__SSE2__)
    if constexpr (n == 2)
        return _mm_movemask_pd(std::bit_cast<__m128d>(condition.bits)) == 0x3;
#endif
    for (int l = 0; l < n; ++l)
        if (condition.bits[l] == 0)
            return false;
    return true;
}

inline bool anyLane(bool condition)
{
    return condition;
}
template <int n> inline bool anyLane(LaneMask<n> condition)
{
#if defined(__SSE2__)
    if constexpr (n == 2)
        return _mm_movemask_pd(std::bit_cast<__m128d>(condition.bits)) != 0;
#endif
    for (int l = 0; l < n; ++l)
        if (condition.bits[l] != 0)
            return true;
    return false;
}

template <int n> inline LaneMask<n> operator&(LaneMask<n> a, LaneMask<n> b)
{
    return {a.bits & b.bits};
}

// value < lowest ? lowest : (highest < value ? highest : value): a NaN value passes through, a
// NaN limit is never chosen.
template <typename Lanes> inline Lanes limitedTo(Lanes value, Lanes lowest, Lanes highest)
{
    return select(isLess(value, lowest), lowest, select(isLess(highest, value), highest, value));
}

// The bits of each lane and'ed, or'ed with a 64-bit pattern (sign and mantissa work).
inline double bitsAnd(double x, uint64_t pattern)
{
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & pattern);
}
template <int n> inline DoubleLanes<n> bitsAnd(DoubleLanes<n> x, uint64_t pattern)
{
    using Lanes = DoubleLanes<n>;
    return Lanes(
        std::bit_cast<typename Lanes::Vector>(std::bit_cast<typename Lanes::Bits>(x.v) & pattern));
}
inline double bitsOr(double x, double y)
{
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) | std::bit_cast<uint64_t>(y));
}
template <int n> inline DoubleLanes<n> bitsOr(DoubleLanes<n> x, DoubleLanes<n> y)
{
    using Lanes = DoubleLanes<n>;
    using Bits = typename Lanes::Bits;
    return Lanes(
        std::bit_cast<typename Lanes::Vector>(std::bit_cast<Bits>(x.v) | std::bit_cast<Bits>(y.v)));
}

template <int n> inline typename DoubleLanes<n>::Integers truncatedToInteger(DoubleLanes<n> x)
{
#if defined(__SSE2__)
    if constexpr (n == 2) {
        // SSE2 truncates two doubles to 32 bits at once; the high halves take the signs.
        const __m128i k = _mm_cvttpd_epi32(x.v);
        return std::bit_cast<typename DoubleLanes<n>::Integers>(
            _mm_unpacklo_epi32(k, _mm_srai_epi32(k, 31)));
    }
#endif
    return __builtin_convertvector(x.v, typename DoubleLanes<n>::Integers);
}

// Lanes of whole numbers inside the 32-bit range as doubles (exact).
template <typename Integers> inline auto fromInteger(Integers k)
{
    using Lanes = DoubleLanes<sizeof(Integers) / sizeof(int64_t)>;
#if defined(__SSE2__)
    if constexpr (laneCount<Lanes> == 2) {
        // The low halves hold the whole numbers (they are inside the 32-bit range).
        const __m128i bits = std::bit_cast<__m128i>(k);
        return Lanes(_mm_cvtepi32_pd(_mm_shuffle_epi32(bits, _MM_SHUFFLE(3, 1, 2, 0))));
    }
#endif
    return Lanes(__builtin_convertvector(k, typename Lanes::Vector));
}

// 2^k in each lane, for k inside the normal exponent range.
template <typename Integers> inline auto powerOfTwoLanes(Integers k)
{
    constexpr int64_t exponentBias = 1023;
    constexpr int mantissaBits = 52;
    constexpr int n = sizeof(Integers) / sizeof(int64_t);
    using Lanes = DoubleLanes<n>;
    return Lanes(std::bit_cast<typename Lanes::Vector>((k + exponentBias) << mantissaBits));
}

// Four 32-bit seeds and four floats side by side, for the denormal guard's noise: integer
// multiply and add wrap modulo 2^32 in each lane, and a float add rounds lane by lane.
using SeedLanes = uint32_t __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(16)));

template <typename Seeds> inline constexpr int seedLaneCount = 1;
template <> inline constexpr int seedLaneCount<SeedLanes> = 4;

// The floats whose bits the seeds are.
inline float floatsFromBits(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}
inline FloatLanes floatsFromBits(SeedLanes bits)
{
    return std::bit_cast<FloatLanes>(bits);
}

// Floats from samples[0 .. lanes) and back.
inline float loadFloats(const float* samples, float)
{
    return *samples;
}
inline FloatLanes loadFloats(const float* samples, FloatLanes)
{
    FloatLanes x;
    std::memcpy(&x, samples, sizeof x);
    return x;
}
inline void storeFloats(float* samples, float x)
{
    *samples = x;
}
inline void storeFloats(float* samples, FloatLanes x)
{
    std::memcpy(samples, &x, sizeof x);
}

// Floats side by side, one per lane of Lanes, for the steps of a kernel where a float operation
// gives exactly the double one narrowed: the sum or difference of two floats, computed in double,
// is exact or lies strictly between the same two floats as the exact value, and it is then
// rounded once more in the same direction, so both land on the same float.
template <typename Lanes> struct FloatsOfLanes {
    using Type = typename Lanes::Floats;
};
template <> struct FloatsOfLanes<double> {
    using Type = float;
};
template <typename Lanes> using FloatsOf = typename FloatsOfLanes<Lanes>::Type;

// Floats widened to their lanes of doubles (exact) and doubles narrowed to floats (rounded in
// the current mode).
template <typename Lanes> inline Lanes widenedTo(FloatsOf<Lanes> x)
{
    if constexpr (laneCount<Lanes> == 1)
        return static_cast<double>(x);
    else
        return Lanes(__builtin_convertvector(x, typename Lanes::Vector));
}
inline float narrowed(double x)
{
    float narrow = static_cast<float>(x);
    // As in roundedToFloat: keeps g++ from dropping the narrowing in a vectorised caller.
#if defined(__x86_64__)
    asm("" : "+x"(narrow));
#elif defined(__aarch64__)
    asm("" : "+w"(narrow));
#endif
    return narrow;
}
template <int n> inline typename DoubleLanes<n>::Floats narrowed(DoubleLanes<n> x)
{
    return __builtin_convertvector(x.v, typename DoubleLanes<n>::Floats);
}

// Lane l from sources[l][index] and back.
template <typename Lanes> inline FloatsOf<Lanes> floatsFrom(const float* const* sources, int index)
{
    if constexpr (laneCount<Lanes> == 1) {
        return sources[0][index];
    } else {
        FloatsOf<Lanes> x;
        for (int l = 0; l < laneCount<Lanes>; ++l)
            x[l] = sources[l][index];
        return x;
    }
}
inline void storeFloatLanes(float x, float* const* targets, int index)
{
    targets[0][index] = x;
}
template <typename Floats> inline void storeFloatLanes(Floats x, float* const* targets, int index)
{
    for (int l = 0; l < static_cast<int>(sizeof(Floats) / sizeof(float)); ++l)
        targets[l][index] = x[l];
}

// One 32-bit generator seed per lane of Lanes, in the low half of a 64-bit lane; the high halves
// are never read.
template <typename Lanes> struct SeedsOfLanes {
    using Type = typename Lanes::Bits;
};
template <> struct SeedsOfLanes<double> {
    using Type = uint32_t;
};
template <typename Lanes> using SeedsOf = typename SeedsOfLanes<Lanes>::Type;

// seed x multiplier + increment (mod 2^32) in every lane. The low half of a product depends only
// on the low halves of its factors, so the high halves may hold anything.
inline uint32_t steppedSeeds(uint32_t seeds, uint32_t multiplier, uint32_t increment)
{
    return seeds * multiplier + increment;
}
template <typename Seeds>
inline Seeds steppedSeeds(Seeds seeds, uint32_t multiplier, uint32_t increment)
{
#if defined(__SSE2__)
    if constexpr (sizeof(Seeds) == 16) {
        // One 32 x 32 -> 64-bit multiply per lane instead of the full 64-bit product.
        const __m128i product = _mm_mul_epu32(std::bit_cast<__m128i>(seeds),
                                              _mm_set1_epi64x(static_cast<int64_t>(multiplier)));
        return std::bit_cast<Seeds>(
            _mm_add_epi32(product, _mm_set1_epi64x(static_cast<int64_t>(increment))));
    }
#endif
    return seeds * multiplier + increment;
}

// The float of each lane's low 32 bits.
inline float floatsOfSeedBits(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}
template <typename Seeds> inline auto floatsOfSeedBits(Seeds bits)
{
    constexpr int n = sizeof(Seeds) / sizeof(uint64_t);
    using Lanes = DoubleLanes<n>;
    return std::bit_cast<typename Lanes::Floats>(
        __builtin_convertvector(bits, typename Lanes::Words));
}

// The last lane of the seeds.
inline uint32_t lastSeed(uint32_t seeds)
{
    return seeds;
}
inline uint32_t lastSeed(SeedLanes seeds)
{
    return seeds[3];
}

} // namespace synth

#pragma GCC diagnostic pop
