// Two float arrays of equal length, used as paired spectra and tables.
#pragma once

#include <cstdint>

namespace synth {

struct FloatArrayPair {
    FloatArrayPair() = default;
    ~FloatArrayPair();
    FloatArrayPair(const FloatArrayPair&) = delete;
    FloatArrayPair& operator=(const FloatArrayPair&) = delete;
    // Takes the other's arrays, leaving it empty.
    FloatArrayPair(FloatArrayPair&& other) noexcept;

    void allocate(int32_t size); // both arrays zeroed
    void clear();
    void copyTo(FloatArrayPair& other) const; // the first `count` values of both arrays

    int32_t count = 0;
    float* first = nullptr;
    float* second = nullptr;
};

} // namespace synth
