// A graph's own copies of the pooled buffers it plans, whose guard noise continues the pool's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace synth {

class AudioBuffer;
class ModuleGraph;

// The graphs of one Instrument's Voices plan the same pooled buffers, which works only while one
// graph finishes before the next begins. With copies, each graph writes samples of its own, so
// several can render side by side; the pooled buffers still plan the reuse and carry the seeds of
// the denormal guard from one graph to the next, as when they held the samples themselves.
class BufferCopies {
public:
    BufferCopies() = default;
    ~BufferCopies();
    BufferCopies(const BufferCopies&) = delete;
    BufferCopies& operator=(const BufferCopies&) = delete;

    // Points every pooled output of graph's modules at its copy, made on first use.
    void bind(ModuleGraph& graph);

    // Points them back at the pooled buffers, for planning and for handing them back.
    void unbind(ModuleGraph& graph);

    // Before the graph renders: every copy in use continues its pooled buffer's guard noise, and
    // the pooled buffer moves on at once by the draws the graph will make on the copy (its
    // modules' guard passes, and one more pass over `ownerGuarded` by the graph's owner, if not
    // null). Graphs of one block reserve in the order they rendered one after the other, and
    // can then render side by side.
    void reserveSeeds(const ModuleGraph& graph, const AudioBuffer* ownerGuarded);

    struct Pair {
        AudioBuffer* pooled;
        AudioBuffer* copy;
    };

    // The pairs the current plan uses, each once, in the order of first use.
    const std::vector<Pair>& used() const { return inUse; }

private:
    AudioBuffer* copyOf(AudioBuffer* pooled);

    std::vector<Pair> made;
    std::vector<Pair> inUse;
};

} // namespace synth
