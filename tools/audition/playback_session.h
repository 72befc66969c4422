// Playing the song on the sound device: one rendering process per version of the song, the next
// version taking over at a position start when the files are saved again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/frame_ring.h"
#include "platform/wave_output.h"
#include "tools/audition/audition_options.h"
#include "tools/audition/engine_process.h"
#include "tools/audition/level_display.h"
#include "tools/audition/song_source.h"

namespace synth {

class TerminalKeys;

class PlaybackSession {
public:
    // `first` must have compiled.
    PlaybackSession(const AuditionOptions& options, SongSource first, int threads);

    // Plays until the span has been played once, `q` is pressed or an interrupt arrives (which
    // then ends the process with the signal's status once everything is stopped). Returns the
    // exit status.
    int run();

private:
    // A block on its way to the device, as the screen shows it once it is heard.
    struct QueuedBlock {
        uint64_t streamFrame;
        int position;
        int row;
        int pass;
        int32_t pieceFrame;
        std::array<float, songChannelCount> channelPeaks;
        float mixPeak;
    };

    int play(TerminalKeys& keys);
    EngineRequest requestFor(const CompiledSong& song, int start) const;
    bool launch(std::unique_ptr<EngineProcess>& slot, const CompiledSong& song, int start);
    std::string launchVersion(const CompiledSong& song, int start);
    bool resumeWaiting();
    void startKeeper();
    void noteReady();
    void fillRing();
    bool takeOver(const BlockRecord& head);
    void dropStaleBlocks();
    void push(const BlockRecord& record);
    void checkSongFiles();
    void adopt(const SongSource& source);
    void tell(const std::string& news, bool isError);
    void redraw(bool force);
    std::string summary() const;

    const AuditionOptions& options;
    int threads;
    bool terminal;
    uint64_t started;

    std::vector<std::string> watchedFiles;
    std::vector<FileStamp> knownStamps;
    std::vector<FileStamp> settlingStamps;
    uint64_t nextWatch = 0;
    CompiledSong firstSong;  // the version the waiting copies hold
    CompiledSong latestSong; // the newest version that compiled

    // Copies of the first version waiting at every position start, for later versions to go
    // on from; started once the first sound is out, so as not to slow it.
    std::unique_ptr<EngineProcess> keeper;
    std::string snapshotFolder;
    // A version waiting for the copy at `waitingFrom` to be made, to go on from there.
    std::unique_ptr<CompiledSong> waitingSong;
    int waitingStart = 0;
    int waitingFrom = 0;
    std::vector<int> waitingRebuilt;
    // The song of a pending version that goes on from a copy, should the copy fail.
    std::unique_ptr<CompiledSong> pendingSong;
    int pendingStart = 0;

    WaveOutput device;
    FrameRing ring;
    std::unique_ptr<EngineProcess> current;
    std::unique_ptr<EngineProcess> pending;
    int version = 1;
    int pendingVersion = 0;
    int versionsMade = 1;
    int versionsHeard = 1;
    int rejectedChanges = 0;
    bool anyPushed = false;
    int32_t lastPieceFrame = 0;
    int lastPosition = 0;
    double firstSoundSeconds = -1;
    uint64_t pendingNoticed = 0; // when the save behind the pending version was noticed
    bool pendingReady = false;
    bool rebuiltTold = false; // which channels the pending version built anew
    std::string readyTimes;   // "version 2 ready 0.31 s after its save was noticed (at 40.12 s)"

    std::deque<QueuedBlock> queued;
    DisplayState display;
    LevelDisplay screen;
    uint64_t nextDraw = 0;
};

} // namespace synth
