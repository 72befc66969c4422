// Linear-interpolated reads at fractional positions of a power-of-two ring buffer.
#pragma once

#include <cstdint>

namespace synth {

// Largest integer not above x, for |x| below 2^31; avoids a library call in sample loops.
inline int32_t floorToInt(float x)
{
    const auto whole = static_cast<int32_t>(x);
    return static_cast<float>(whole) > x ? whole - 1 : whole;
}

// (1 - frac) * line[i] + frac * line[i + 1] with i = floor(position); the mask wraps both
// indices, so positions below 0 read the end of the line.
inline float readFractional(const float* line, int32_t mask, float position)
{
    const int32_t whole = floorToInt(position);
    const double frac = static_cast<double>(position) - static_cast<double>(whole);
    const int32_t first = whole & mask;
    const int32_t second = (first + 1) & mask;
    return static_cast<float>((1.0 - frac) * static_cast<double>(line[first]) +
                              frac * static_cast<double>(line[second]));
}

// readFractional on two lines at the same position, sharing the index arithmetic.
inline void readFractionalPair(const float* lineLeft, const float* lineRight, int32_t mask,
                               float position, float& left, float& right)
{
    const int32_t whole = floorToInt(position);
    const double frac = static_cast<double>(position) - static_cast<double>(whole);
    const int32_t first = whole & mask;
    const int32_t second = (first + 1) & mask;
    left = static_cast<float>((1.0 - frac) * static_cast<double>(lineLeft[first]) +
                              frac * static_cast<double>(lineLeft[second]));
    right = static_cast<float>((1.0 - frac) * static_cast<double>(lineRight[first]) +
                               frac * static_cast<double>(lineRight[second]));
}

} // namespace synth
