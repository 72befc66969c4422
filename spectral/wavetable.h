// One stored wavetable: 16-bit samples (full scale +-32767) wrapped in guard zones for reading.
#pragma once

#include <atomic>
#include <cstdint>

namespace synth {

class TableList;

class Wavetable {
public:
    static constexpr int32_t guardSamples = 24;

    // A silent, clean table of `length` samples.
    Wavetable(int32_t index, int32_t length);
    ~Wavetable();
    Wavetable(const Wavetable&) = delete;
    Wavetable& operator=(const Wavetable&) = delete;

    // Gives the table a new zeroed sample block of `length`, freeing the previous one.
    void allocate(int32_t length);

    // Repeats the table circularly into both guard zones, also when it is shorter than a guard.
    void fillGuards();

    Wavetable* previousTable = nullptr;
    Wavetable* nextTable = nullptr;
    TableList* ownerList = nullptr;
    int16_t* samples = nullptr; // sample 0; guardSamples readable samples on either side
    int32_t length = 0;
    int32_t guard = guardSamples;
    double lengthAsDouble = 0.0;
    int32_t periodsPerTable = 0;
    int32_t periodLength = 0;
    int32_t tableIndex = 0;
    std::atomic<bool> dirty{false}; // key tables: rebuild before the next use
};

} // namespace synth
