// Two float arrays of equal length, used as paired spectra and tables.
#pragma once

#include <cstdint>

namespace synth {

struct FloatArrayPair {
    void allocate(int32_t size); // both arrays zeroed
    void clear();
    void copyTo(FloatArrayPair& other) const; // the first `count` values of both arrays

    int32_t count = 0;
    float* first = nullptr;
    float* second = nullptr;
};

} // namespace synth
