// A doubly linked list of wavetables: the key tables waiting for, or finished by, the builder.
#pragma once

namespace synth {

class Wavetable;

class TableList {
public:
    // Links the table in at the tail and makes this list its owner.
    void append(Wavetable* table);

    // Unlinks and returns the head, with its links and owner cleared; null when empty.
    Wavetable* takeHead();

    Wavetable* head = nullptr;
    Wavetable* tail = nullptr;
};

} // namespace synth
