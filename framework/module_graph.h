// A fixed array of module slots rendered in slot order, with pooled buffer planning and activity.
#pragma once

#include <cstdint>

namespace synth {

class BufferCopies;
class BufferPool;
class Module;
struct PatchCommand;

// Size, output slot and flags of one of the four kinds of graph.
struct GraphSettings {
    int32_t capacity;
    int32_t outputIndex; // -1: no output module
    bool pooled;
    bool acceptsNotes;
    bool tracksReachability;
    bool tracksEnding;
    bool renderReachableOnly;
};

constexpr int noOutputModule = -1;

// Fields: capacity, output slot, pooled, acceptsNotes, tracksReachability, tracksEnding,
// renderReachableOnly.
constexpr GraphSettings instrumentAudioGraphSettings{30, 29, true, false, true, false, true};
constexpr GraphSettings instrumentControlGraphSettings{16,    noOutputModule, false, false,
                                                       false, false,          false};
constexpr GraphSettings voiceAudioGraphSettings{33, 32, true, true, true, true, true};
constexpr GraphSettings voiceControlGraphSettings{32,    noOutputModule, false, true,
                                                  false, false,          false};

// Voice-level control modules use the slots above the Instrument's, so one index space
// orders ports between the two control graphs.
constexpr int32_t firstVoiceControlSlot = 16;

class ModuleGraph {
public:
    ModuleGraph() = default;
    // Discards every module, as clear does.
    ~ModuleGraph();
    ModuleGraph(const ModuleGraph&) = delete;
    ModuleGraph& operator=(const ModuleGraph&) = delete;

    // Empty slots, no output module, every flag false except renderReachableOnly.
    void init(bool pooled, int capacity, BufferPool* pool);

    // init, then the flags and output slot of one graph kind; pool is null for unpooled kinds.
    void init(const GraphSettings& settings, BufferPool* pool);

    // Null for an empty slot or a slot outside the graph.
    Module* moduleAt(int slot) const;
    Module* outputModule() const;

    // Renders present modules in slot order (only reachable ones when renderReachableOnly),
    // then re-evaluates activity.
    void render(int32_t frames);

    // One step of render: the module in `slot`, if render would run it. Graphs that render side
    // by side take each slot in turn, then call updateActivity.
    void renderSlot(int slot, int32_t frames);

    // Nothing at all unless acceptsNotes.
    void noteOn(float pitch, int32_t velocity);
    void noteOff();

    void broadcastSampleRate();
    void broadcastBlockSize();
    void broadcastPatchComplete();

    // localId is the graph-local part of a parameter change's id (paramIdLocal); an empty slot
    // ignores it.
    void setParameter(int32_t localId, float value);

    // The owner creates a module by storing it in its slot, giving it the sample rate and
    // block size, then calling applyCommand with the create command, markReachable and
    // planBuffers.
    // Code 4: private output buffers for a module just placed in an unpooled graph.
    // Code 8: connects a port, taking the source from sourceGraph (null: this graph),
    // then refreshes the ending flag, reachability and the buffer plan.
    void applyCommand(const PatchCommand& command, const ModuleGraph* sourceGraph);

    void markReachable();
    void updateActivity();

    // Reassigns every output buffer from the pool, reusing each as soon as its last reader
    // has been planned. Pooled graphs only.
    void planBuffers();

    // Seconds the output rings after silence, recomputed from scratch; 0 without an output.
    float tailTime();

    // Returns pooled buffers, then discards every module. Flags and output slot stay.
    void clear();

    // From now on the modules write into copies of the pooled buffers the plan gives them, this
    // graph's own (see BufferCopies). Pooled graphs only; call before any module is placed.
    void useBufferCopies();

    bool acceptsNotes = false;
    bool tracksReachability = false;
    bool tracksEnding = false;
    int32_t capacity = 0;
    int32_t outputIndex = noOutputModule;
    Module** modules = nullptr;
    bool outputActive = false;
    bool outputEndsByItself = true;
    bool pooled = false;
    BufferPool* pool = nullptr;
    bool renderReachableOnly = true;
    BufferCopies* copies = nullptr;

private:
    void returnHeldBuffers();
};

} // namespace synth
