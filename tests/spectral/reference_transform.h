// The inverse real transform written the plain, textbook way: the yardstick for the fast one.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "framework/trigonometric.h"

namespace synth::reference {

// In-place complex transform of `pairs` interleaved points, sign -1, bit reversal first.
inline void complexTransform(float* data, int32_t pairs)
{
    // n counts floats; the data is (real, imaginary) pairs.
    const int32_t n = pairs * 2;
    int32_t j = 0;
    // Bit-reversal permutation: j is the float index whose pair number is i's pair number
    // bit-reversed, and swapping only when j > i moves each pair once.
    for (int32_t i = 0; i < n; i += 2) {
        if (j > i) {
            std::swap(data[j], data[i]);
            std::swap(data[j + 1], data[i + 1]);
        }
        // Adds one in reversed bit order, clearing high bits and carrying down; for pairs = 4, j
        // runs 0, 4, 2, 6, so only pairs 1 and 2 swap.
        int32_t m = pairs;
        while (m >= 2 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Butterfly passes, the span doubling from one pair up to half the data.
    for (int32_t mmax = 2; n > mmax; mmax *= 2) {
        const int32_t istep = mmax * 2;
        const double theta = -1.0 * (6.28318530717959 / static_cast<double>(mmax));
        // wpr = −2 sin²(θ/2) = cos θ − 1 and wpi = sin θ, so the update below multiplies w by
        // e^{iθ} with no cosine call per step.
        double wtemp = sinOf(0.5 * theta);
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = sinOf(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (int32_t m = 0; m < mmax; m += 2) {
            for (int32_t i = m; i < n; i += istep) {
                const int32_t k = i + mmax;
                // Products in double, rounded to float at each store; the bit-for-bit test depends
                // on exactly these roundings.
                const float tempr =
                    static_cast<float>(wr * data[k] - wi * static_cast<double>(data[k + 1]));
                const float tempi =
                    static_cast<float>(wr * data[k + 1] + wi * static_cast<double>(data[k]));
                data[k] = static_cast<float>(static_cast<double>(data[i]) - tempr);
                data[k + 1] = static_cast<float>(static_cast<double>(data[i + 1]) - tempi);
                data[i] = static_cast<float>(static_cast<double>(data[i]) + tempr);
                data[i + 1] = static_cast<float>(static_cast<double>(data[i + 1]) + tempi);
            }
            // wtemp keeps the old wr for the wi update on the next line.
            wr = (wtemp = wr) * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
    }
}

inline void inverseRealTransform(const float* points, int32_t n, float* out)
{
    // Length 1 gives silence; length 2 gives points[0] then its negative.
    if (n == 1) {
        out[0] = 0.0f;
        return;
    }
    if (n == 2) {
        out[0] = points[0];
        out[1] = -points[0];
        return;
    }
    // Packs the spectrum for the real unfold: DC (zero) first, then the Nyquist term points[n −
    // 2], then the harmonic pairs; for n = 8 out becomes {0, p6, p0, p1, p2, p3, p4, p5}, and
    // points[n − 1] is never read.
    out[0] = 0.0f;
    out[1] = points[n - 2];
    for (int32_t k = 0; k < n / 2 - 1; ++k) {
        out[2 * k + 2] = points[2 * k];
        out[2 * k + 3] = points[2 * k + 1];
    }
    const float c1 = 0.5f;
    const float c2 = 0.5f;
    double theta = -(3.141592653589793 / static_cast<double>(n >> 1));
    double wtemp = sinOf(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = sinOf(theta);
    // Starts at the second twiddle, cos θ + i sin θ, because the loop begins at i = 2.
    double wr = 1.0 + wpr;
    double wi = wpi;
    float h1r = 0.0f;
    // 1-based indices of the classic formulation, hence the -1 on every access.
    float* data = out - 1;
    // Pairs each bin with its mirror; for n = 8, i = 2 gives 1-based 3, 4 and 7, 8, that is
    // out[2], out[3] with out[6], out[7].
    for (int32_t i = 2; i <= (n >> 2); ++i) {
        const int32_t i1 = i + i - 1;
        const int32_t i2 = 1 + i1;
        const int32_t i3 = n + 3 - i2;
        const int32_t i4 = 1 + i3;
        h1r = static_cast<float>(c1 * (static_cast<double>(data[i1]) + data[i3]));
        const float h1i = static_cast<float>(c1 * (static_cast<double>(data[i2]) - data[i4]));
        const float h2r = static_cast<float>(-c2 * (static_cast<double>(data[i2]) + data[i4]));
        const float h2i = static_cast<float>(c2 * (static_cast<double>(data[i1]) - data[i3]));
        data[i1] = static_cast<float>(h1r + wr * h2r - wi * h2i);
        data[i2] = static_cast<float>(h1i + wr * h2i + wi * h2r);
        data[i3] = static_cast<float>(h1r - wr * h2r + wi * h2i);
        data[i4] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
        wr = (wtemp = wr) * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
    // Folds DC and Nyquist into the first pair as half their sum and half their difference before
    // the half-length complex transform.
    h1r = data[1];
    data[1] = static_cast<float>(c1 * (static_cast<double>(h1r) + data[2]));
    data[2] = static_cast<float>(c1 * (static_cast<double>(h1r) - data[2]));
    complexTransform(out, n / 2);
}

} // namespace synth::reference
