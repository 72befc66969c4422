// The playing loop: feed the device from the current version, hand over to a newer one at a
// position start, watch the files, draw the screen.
#include "tools/audition/playback_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/terminal_keys.h"
#include "platform/waiting_copy.h"
#include "player/row_clock.h"
#include "tools/audition/version_change.h"

namespace synth {

namespace {

// Runs interactive playback. A rendering process for the current version feeds blocks into a ring
// that the sound device reads, while saves of the song files become newer versions rendered by a
// pending process. A pending version either renders from the start or goes on from a copy that the
// keeper process left waiting at a position start. Each pass of play collects blocks, swaps
// versions at a matching position start with a one-block crossfade, drops stale pending blocks,
// fills the ring, watches the files and redraws. Queued blocks map ring frames to positions, so
// the screen follows what is heard.
constexpr uint32_t ringFrames = sampleRateHz; // a second rendered ahead of the device
// The longest that play waits for a process, a key or the timeout between passes.
constexpr int tickMilliseconds = 10;
// A change is read only after two looks agree, so at least 0.2 s after it is first seen.
constexpr double watchSeconds = 0.2;
constexpr double drawSeconds = 0.2;
constexpr int exitDeviceUnavailable = 1;
constexpr int exitDeviceFailed = 74;   // EX_IOERR, as the player's
constexpr int exitRendererFailed = 70; // EX_SOFTWARE
// With as many fade steps as a block has frames, the old version's weight falls from 1 to
// 1/blockFrames across the crossfade block.
constexpr int fadeSteps = blockFrames;

double secondsSince(uint64_t start)
{
    return static_cast<double>(counterNow() - start) / static_cast<double>(counterFrequency());
}

uint64_t countsAfter(double seconds)
{
    return counterNow() + static_cast<uint64_t>(seconds * static_cast<double>(counterFrequency()));
}

std::string spanText(const AuditionOptions& options)
{
    // For example, "position 3" for a span of 3..3 and "positions 3-5" for 3..5.
    std::string text = options.from == options.to ? "position " + std::to_string(options.from)
                                                  : "positions " + std::to_string(options.from) +
                                                        "-" + std::to_string(options.to);
    if (options.loop)
        text += ", looping";
    text += options.cold ? ", cold (no lead-in: tails, echoes and LFO phases from before the "
                           "start are missing)"
                         : ", exact";
    return text;
}

float pcmPeak(const int16_t* frames)
{
    int peak = 0;
    for (int i = 0; i < blockFrames * 2; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(frames[i])));
    // A sample of -32768 reads as just above 1, which the screen shows as CLIP.
    return static_cast<float>(peak) / 32767.0f;
}

} // namespace

PlaybackSession::PlaybackSession(const AuditionOptions& options, SongSource first, int threads)
    : options(options), threads(threads), terminal(outputStreamIsTerminal()), started(counterNow()),
      watchedFiles(std::move(first.files)), knownStamps(std::move(first.stamps)),
      firstSong(std::move(first.compiled.song)), latestSong(firstSong), ring(ringFrames),
      lastPosition(options.from)
{
    display.names = firstSong.channelNames;
    // With no channels chosen, every channel is heard; otherwise only the listed ones are.
    display.heard.fill(options.channels.empty());
    for (int c : options.channels)
        display.heard[static_cast<std::size_t>(c)] = true;
}

int PlaybackSession::run()
{
    ignoreBrokenPipes();
    // Stopped tidily: the device, the rendering processes and the terminal are put right first.
    deferInterrupts();
    std::string reason;
    if (!device.open(reason)) {
        writeError(
            ("audition: cannot open the sound device \"default\": " + reason + "\n").c_str());
        return exitDeviceUnavailable;
    }
    // The first version always begins at the span's start.
    if (!launch(current, firstSong, options.from))
        return exitRendererFailed;
    int status = 0;
    {
        TerminalKeys keys;
        device.playStream(ring);
        status = play(keys);
        device.stop();
        current.reset();
        pending.reset();
        keeper.reset();
        if (!snapshotFolder.empty())
            removeFolder(snapshotFolder);
        redraw(true);
    }
    // An interrupt received while playing is acted on only after the device, processes and screen
    // have been put right.
    if (const int signal = pendingInterrupt(); signal != 0)
        endWithInterrupt(signal);
    writeConsole((summary() + "\n").c_str());
    return status;
}

int PlaybackSession::play(TerminalKeys& keys)
{
    while (true) {
        // Interrupts are deferred by run, so they are noticed here once per pass.
        if (pendingInterrupt() != 0)
            return 0;
        const int key = keys.nextKey();
        if (key == 'q' || key == 'Q')
            return 0;
        current->collect();
        if (current->failed()) {
            tell("audition: the renderer stopped (exit status " +
                     std::to_string(current->exitStatus()) + ")",
                 true);
            return exitRendererFailed;
        }
        // A pending version that fails is dropped; if it was a resumed copy, its song is launched
        // again to render from the start.
        if (pending) {
            pending->collect();
            if (pending->failed()) {
                tell("audition: the renderer of version " + std::to_string(pendingVersion) +
                         " stopped (exit status " + std::to_string(pending->exitStatus()) + ")",
                     true);
                pending.reset();
                // A copy that could not go on: the version renders from the start instead.
                if (pendingSong) {
                    if (launch(pending, *pendingSong, pendingStart))
                        tell("version " + std::to_string(pendingVersion) +
                                 " renders from the start instead",
                             false);
                    pendingSong.reset();
                }
            }
        }
        // A version waiting for the keeper's copy tries again on each pass until that copy exists
        // or the keeper fails.
        if (waitingSong)
            resumeWaiting();
        noteReady();
        dropStaleBlocks();
        fillRing();
        // Once the current version has no more blocks, the ring is closed so playback ends when
        // the device has played everything written.
        if (current->finished() && !ring.closed())
            ring.close();
        if (const std::string failure = device.failure(); !failure.empty()) {
            tell("audition: the sound device failed: " + failure, true);
            return exitDeviceFailed;
        }
        // Ends when the device's byte position covers every frame written to the ring.
        if (ring.closed() &&
            device.positionBytes() >= ring.framesWritten() * WaveOutput::bytesPerFrame)
            return 0;
        if (options.watch)
            checkSongFiles();
        redraw(false);
        // Wakes on output from either process or on a key, or after tickMilliseconds; -1 stands in
        // when there is no pending process.
        waitForReadable(
            {current->descriptor(), pending ? pending->descriptor() : -1, keys.descriptor()},
            tickMilliseconds);
    }
}

// The plan comes from the options each time; only `start` differs between versions.
EngineRequest PlaybackSession::requestFor(const CompiledSong& song, int start) const
{
    EngineRequest request;
    request.song = song;
    request.plan.from = options.from;
    request.plan.to = options.to;
    request.plan.loop = options.loop;
    request.plan.cold = options.cold;
    request.plan.start = start;
    request.plan.channels = options.channels;
    request.plan.threads = threads;
    return request;
}

bool PlaybackSession::launch(std::unique_ptr<EngineProcess>& slot, const CompiledSong& song,
                             int start)
{
    // The slot is replaced only when the process starts, so a failed launch leaves whatever it
    // held.
    auto process = std::make_unique<EngineProcess>();
    std::string reason;
    if (!process->start(requestFor(song, start), reason)) {
        tell("audition: cannot start a renderer: " + reason, true);
        return false;
    }
    slot = std::move(process);
    return true;
}

// The pending version goes on from the copy of the first version waiting at the start of the
// earliest position it changes (or of `start`, if that comes first); while the copies are still
// being made it waits for that one, which comes no later than a render from the start would.
// Returns how, for the screen.
std::string PlaybackSession::launchVersion(const CompiledSong& song, int start)
{
    // Compared with firstSong, because the keeper's waiting copies render that version.
    const VersionChange change = compareVersions(firstSong, song);
    if (keeper && !change.newEngine) {
        waitingSong = std::make_unique<CompiledSong>(song);
        waitingStart = start;
        waitingFrom = start;
        waitingRebuilt.clear();
        // Channels with a new patch are rebuilt; any other changed channel pulls waitingFrom back
        // to where it changes. With start 5 and a channel changed from position 3, the copy at
        // position 3 is used.
        for (int c = 0; c < songChannelCount; ++c) {
            const std::size_t i = static_cast<std::size_t>(c);
            if (change.newPatch[i])
                waitingRebuilt.push_back(c);
            else if (change.channels[i])
                waitingFrom = std::min(waitingFrom, change.fromPosition[i]);
        }
        std::string how = waitingRebuilt.empty() ? "" : "renders its new patch from the start, ";
        if (!resumeWaiting())
            return how + "waits for the copy at position " + std::to_string(waitingFrom);
        return how + "goes on from position " + std::to_string(waitingFrom);
    }
    // Without a keeper, or when the change needs a new engine, a fresh process renders the span.
    if (!launch(pending, song, start))
        return {};
    return options.cold ? "starts cold" : "renders from the start";
}

// True once the waiting version is on its way (or could not be).
bool PlaybackSession::resumeWaiting()
{
    if (!waitingSong)
        return true;
    // Collected first so that a keeper that has ended is seen as failed.
    keeper->collect();
    auto process = std::make_unique<EngineProcess>();
    std::string reason;
    EngineRequest request = requestFor(*waitingSong, waitingStart);
    request.rebuiltChannels = waitingRebuilt;
    // The copy waiting at waitingFrom is reached through its place in the snapshot folder.
    if (process->resume(snapshotFolder + "/" + std::to_string(waitingFrom), request, reason)) {
        pending = std::move(process);
        // Kept so that if the copy fails, play can launch this song from the start.
        pendingSong = std::make_unique<CompiledSong>(*waitingSong);
    } else if (keeper->failed()) {
        tell("audition: the copies to go on from stopped (exit status " +
                 std::to_string(keeper->exitStatus()) + "); rendering from the start",
             true);
        keeper.reset();
        // Falls back to a fresh render of the same song and start.
        launch(pending, *waitingSong, waitingStart);
    } else {
        // The copy is not there yet and the keeper is still running: the caller tries again later.
        return false;
    }
    waitingSong.reset();
    return true;
}

void PlaybackSession::startKeeper()
{
    // Started at most once, and only when watching and not cold, since copies come from the
    // lead-in.
    if (keeper || !options.watch || options.cold)
        return;
    std::string reason;
    // With no folder there is no keeper, and every new version renders from the start.
    snapshotFolder = makePrivateFolder("audition", reason);
    if (snapshotFolder.empty())
        return;
    // The keeper renders the first version from the span's start and leaves its copies in the
    // folder.
    EngineRequest request = requestFor(firstSong, options.from);
    request.snapshotFolder = snapshotFolder;
    auto process = std::make_unique<EngineProcess>();
    if (process->start(request, reason))
        keeper = std::move(process);
}

void PlaybackSession::noteReady()
{
    // The rebuilt channels are reported once for each pending version, as soon as the process has
    // sent them.
    if (pending && !rebuiltTold && pending->rebuiltChannels != 0) {
        rebuiltTold = true;
        std::string names;
        for (int c = 0; c < songChannelCount; ++c) {
            if ((pending->rebuiltChannels & (1 << c)) == 0)
                continue;
            const std::string& name = latestSong.channelNames[static_cast<std::size_t>(c)];
            // A channel without a name is shown by its number.
            names += (names.empty() ? "" : ", ") + (name.empty() ? std::to_string(c) : name);
        }
        tell("version " + std::to_string(pendingVersion) + " renders " + names +
                 " from the start, the others go on as they were",
             false);
    }
    // A pending version is ready once its first block has arrived, and that is reported only once.
    if (!pending || pendingReady || pending->head() == nullptr)
        return;
    pendingReady = true;
    char text[96];
    std::snprintf(text, sizeof text, "ready %.2f s after its save was noticed (at %.2f s)",
                  secondsSince(pendingNoticed),
                  static_cast<double>(counterNow() - started) /
                      static_cast<double>(counterFrequency()));
    const std::string news = "version " + std::to_string(pendingVersion) + " " + text;
    // Collected for the summary printed at the end.
    readyTimes += "; " + news;
    tell(news, false);
}

void PlaybackSession::fillRing()
{
    // Keeps going while a whole block still fits in the ring.
    while (ring.space() >= static_cast<uint32_t>(blockFrames)) {
        const BlockRecord* head = current->head();
        if (head == nullptr) {
            current->collect();
            head = current->head();
            if (head == nullptr)
                return;
        }
        // A takeover replaces `current`, so the loop goes round again to read the new current
        // head.
        if (pending && takeOver(*head))
            continue;
        push(*head);
        current->pop();
    }
}

// The newer version takes over where both are at the start of the same position at the same
// point of the piece: in a loop, where the span starts again.
bool PlaybackSession::takeOver(const BlockRecord& head)
{
    const BlockRecord* next = pending->head();
    // Both heads must begin the same position at the same piece time. Played once, dropStaleBlocks
    // brings the pending head there; in a loop piece time returns to the span's start on every
    // pass, so they meet there.
    if (next == nullptr || head.positionStart == 0 || next->positionStart == 0 ||
        next->position != head.position || next->pieceFrame != head.pieceFrame)
        return false;
    // One block of crossfade: the two versions' waveforms need not meet at the seam.
    BlockRecord joined = *next;
    for (int i = 0; i < blockFrames; ++i)
        for (int side = 0; side < 2; ++side) {
            const int at = 2 * i + side;
            // Sample i mixes the two as (old * (N - i) + new * i) / N with N = blockFrames: all
            // old at i = 0, and old weighs 1/N at the last frame.
            joined.frames[at] =
                static_cast<int16_t>((static_cast<int32_t>(head.frames[at]) * (fadeSteps - i) +
                                      static_cast<int32_t>(next->frames[at]) * i) /
                                     fadeSteps);
        }
    // The old process is released here; the head popped next is the pending block that `joined`
    // replaced.
    current = std::move(pending);
    current->pop();
    version = pendingVersion;
    versionsHeard += 1;
    push(joined);
    tell("version " + std::to_string(version) + " plays from position " +
             std::to_string(joined.position),
         false);
    return true;
}

// Played once, the newer version renders ahead through the positions already passed; it
// waits at the first position start the device has not reached.
void PlaybackSession::dropStaleBlocks()
{
    // In a loop the pending version meets the current one at the span's restart, so nothing is
    // dropped.
    if (!pending || options.loop)
        return;
    const BlockRecord* head = current->head();
    // The current head's piece time, or one block past the last block pushed when the current
    // version has nothing ready.
    const int32_t reference = head != nullptr ? head->pieceFrame : lastPieceFrame + blockFrames;
    while (true) {
        const BlockRecord* next = pending->head();
        if (next == nullptr) {
            pending->collect();
            next = pending->head();
            if (next == nullptr)
                return;
        }
        // Stops at the first position start not before the reference; every earlier block is
        // discarded.
        if (next->positionStart != 0 && next->pieceFrame >= reference)
            return;
        pending->pop();
    }
}

void PlaybackSession::push(const BlockRecord& record)
{
    // The ring frame where this block begins, matched against the device position in redraw.
    const uint64_t streamFrame = ring.framesWritten();
    ring.write(record.frames, blockFrames);
    QueuedBlock block{streamFrame,           record.position,   record.row,
                      record.pass,           record.pieceFrame, {},
                      pcmPeak(record.frames)};
    std::copy(std::begin(record.channelPeaks), std::end(record.channelPeaks),
              block.channelPeaks.begin());
    queued.push_back(block);
    lastPieceFrame = record.pieceFrame;
    lastPosition = record.position;
    // On the first block pushed, the time to first sound is recorded and the keeper is started.
    if (!anyPushed) {
        firstSoundSeconds = secondsSince(started);
        anyPushed = true;
        startKeeper();
    }
}

void PlaybackSession::checkSongFiles()
{
    // The files are looked at once every watchSeconds at most.
    if (counterNow() < nextWatch)
        return;
    nextWatch = countsAfter(watchSeconds);
    const std::vector<FileStamp> now = stampsOf(watchedFiles);
    // Back to the known stamps: any half-seen change is forgotten.
    if (now == knownStamps) {
        settlingStamps.clear();
        return;
    }
    // Read once the files have stayed the same for a whole look, so that a save still being
    // written is not taken for a broken song.
    if (now != settlingStamps) {
        settlingStamps = now;
        return;
    }
    settlingStamps.clear();
    SongSource source = readSong(options.songPath);
    // The stamps are taken from this read even when compilation fails, so a broken save is not
    // read again until the files change.
    watchedFiles = source.files;
    knownStamps = source.stamps;
    if (!source.compiled.ok()) {
        rejectedChanges += 1;
        tell(errorLine(*source.compiled.error), true);
        tell("still playing version " + std::to_string(version), false);
        return;
    }
    adopt(source);
}

void PlaybackSession::adopt(const SongSource& source)
{
    const CompiledSong& song = source.compiled.song;
    display.names = song.channelNames;
    // Compared with the last song read, not with the version playing, so an unchanged save makes
    // no new version.
    const VersionChange change = compareVersions(latestSong, song);
    latestSong = song;
    if (!change.any()) {
        tell("the save changes nothing heard: still playing version " + std::to_string(version),
             false);
        return;
    }
    versionsMade += 1;
    const std::string changed =
        "version " + std::to_string(versionsMade) + " changes " + describeChange(change, song);
    // Nothing pushed yet: the new version replaces the current process outright.
    if (!anyPushed) {
        // Nothing heard yet: the new version simply starts instead.
        if (launch(current, song, options.from)) {
            version = versionsMade;
            tell(changed + "; it starts instead", false);
        }
        return;
    }
    // Looping, a new version joins at the span's start; played once, at the position after the
    // last one pushed, for example 5 after 4.
    const int start = options.loop ? options.from : lastPosition + 1;
    // Played once and past the span's end, there is no position left to join at.
    if (start > options.to) {
        tell(changed + "; it comes too late: the span ends here", false);
        return;
    }
    // A newer save replaces any version still pending or waiting.
    if (pending || waitingSong)
        tell("version " + std::to_string(pendingVersion) + " dropped: version " +
                 std::to_string(versionsMade) + " was saved before it was heard",
             false);
    pending.reset();
    pendingSong.reset();
    waitingSong.reset();
    pendingStart = start;
    pendingNoticed = counterNow();
    pendingReady = false;
    rebuiltTold = false;
    // On failure the message is empty and pendingVersion keeps its old value.
    const std::string how = launchVersion(song, start);
    if (!how.empty()) {
        pendingVersion = versionsMade;
        tell(changed + "; it " + how + " and plays from position " + std::to_string(start), false);
    }
}

void PlaybackSession::tell(const std::string& news, bool isError)
{
    if (terminal) {
        display.news.push_back(news);
        redraw(true);
    } else {
        // Without a screen, a log: what each version changes and when it is ready.
        writeError(((isError ? news : "audition: " + news) + "\n").c_str());
    }
}

void PlaybackSession::redraw(bool force)
{
    // Drops queued blocks while the next one has begun playing, so the front is the block being
    // heard.
    const uint64_t heard = device.positionBytes() / WaveOutput::bytesPerFrame;
    while (queued.size() > 1 && queued[1].streamFrame <= heard)
        queued.pop_front();
    // Without a terminal, only the queue is trimmed; otherwise drawing waits for drawSeconds
    // unless forced.
    if (!terminal || (!force && counterNow() < nextDraw))
        return;
    nextDraw = countsAfter(drawSeconds);
    display.title = "audition " + options.songPath + ": " + spanText(options) + ", version " +
                    std::to_string(version);
    display.sounding = anyPushed && !queued.empty();
    display.waitedSeconds = secondsSince(started);
    if (current) {
        display.leadInDone = current->leadInDone;
        display.leadInTotal = current->leadInTotal;
    }
    // The whole wait counts as lead-in time when the screen estimates what is left.
    display.leadInSeconds = display.waitedSeconds;
    if (display.sounding) {
        const QueuedBlock& block = queued.front();
        display.position = block.position;
        // Shown as the row within its position.
        display.row = block.row - block.position * songPositionRows;
        display.pieceSeconds = static_cast<double>(block.pieceFrame) / sampleRateHz;
        display.pass = block.pass;
        display.channelPeaks = block.channelPeaks;
        display.mixPeak = block.mixPeak;
    }
    screen.draw(display);
}

std::string PlaybackSession::summary() const
{
    std::string text = "audition: played " + spanText(options);
    if (options.watch)
        text += "; " + std::to_string(versionsHeard) + " version" +
                (versionsHeard == 1 ? "" : "s") + " heard, " + std::to_string(rejectedChanges) +
                " change" + (rejectedChanges == 1 ? "" : "s") + " rejected";
    if (firstSoundSeconds >= 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", firstSoundSeconds);
        text += "; first sound after " + std::string(seconds) + " s";
    }
    text += readyTimes;
    // Reports how many times the device ran out of rendered audio.
    if (const uint32_t waits = device.underrunCount(); waits > 0)
        text += "; the device waited for rendering " + std::to_string(waits) + " times";
    return text;
}

} // namespace synth
