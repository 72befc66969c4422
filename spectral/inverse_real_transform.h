// Inverse real FFT of a packed half spectrum: point k becomes harmonic k + 1 of the output period.
#pragma once

#include <cstdint>

namespace synth {

// Longest transform supported: the key tables' length.
constexpr int32_t maxTransformLength = 65536;

// Computes the twiddle factors (in the current rounding mode) and the working memory, so
// that later transforms allocate nothing. Done once; repeating it is cheap.
void prepareInverseRealTransform();

// points: n / 2 complex points (re, im interleaved) with point k standing for harmonic k + 1;
// n a power of two, 1 <= n <= maxTransformLength. Writes n samples to out:
//   out[j] = sum over k < n/2 - 1 of |p_k| sin(2 pi (k + 1) j / n - phase_k)
//            + 1/2 re(p_(n/2 - 1)) (-1)^j,   where p_k = |p_k| (cos(phase_k + pi/2), sin(phase_k +
//            pi/2)),
// unscaled. n = 2 gives re(p_0), -re(p_0); n = 1 gives 0. The arithmetic is that of the
// classic in-place real inverse transform (trigonometric recurrences, radix-2 butterflies
// after bit reversal) bit for bit. Thread-safe; transforms run one at a time.
void inverseRealTransform(const float* points, int32_t n, float* out);

} // namespace synth
