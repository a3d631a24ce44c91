// Grid patterns: each tile records the actions of its note and slice pages and plays them back in a loop.
// Recording and playback run on the audio thread in fixed storage; engine calls come after the grid lock.
#include "grid/GridModel.h"

#include "controls/LengthQuantize.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
using Lock = vorl::ScopedSpinLock;

// Floor for a kept pattern's length. At 1 ms a 10 ms block wraps about ten times.
constexpr double shortestPatternSeconds = 0.001;
// Time left in a block at or below this counts as none, so rounding residue can't keep the
// playback loop turning.
constexpr double playbackEpsilon = 1e-9;
// Slack of one microsecond at both ends of a playback window. An event that rounding puts a hair
// past the end still plays in that window.
constexpr double eventTimeTolerance = 1e-6;
constexpr std::uint8_t patternVelocity = 100;

// Six decimals show single microseconds, the size of eventTimeTolerance.
juce::String patternSeconds6(double seconds)
{
    return juce::String(seconds, 6);
}

// Stable and in place: a finished recording is nearly sorted already, and the audio thread may not allocate.
void sortEventsByTime(std::vector<GridPatternEvent>& events) noexcept
{
    // Insertion sort that takes each event out and shifts later ones up by one place. A sorted
    // list costs one comparison per event.
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        const GridPatternEvent event = events[i];
        std::size_t j = i;
        // The strict comparison leaves events with equal times in recorded order. A note on and
        // its note off that quantize to the same time therefore stay in that order.
        for (; j > 0 && events[j - 1].timeSeconds > event.timeSeconds; --j)
            events[j] = events[j - 1];
        events[j] = event;
    }
}

// Drops the time, which the queue entry carries separately. The braces fill the fields by
// position, so their order must match GridPatternAction.
GridPatternAction actionOf(const GridPatternEvent& event) noexcept
{
    return {event.type, event.midiNote, event.normalizedA, event.normalizedB};
}
} // namespace

// Gives nullptr for a tile out of range. The callers here hold gridLock for the lookup and for the
// changes they make through the pointer.
GridPattern* GridModel::patternOf(std::int32_t tile)
{
    if (tile < 0 || static_cast<std::size_t>(tile) >= gridPatterns.size())
        return nullptr;
    return &gridPatterns[static_cast<std::size_t>(tile)];
}

// Length of one quantize step in seconds, or 0.0 when quantizing is off. At 120 bpm with a factor
// of 1 the step is 4 * 60 / 120 = 2 s.
double GridModel::gridPatternQuantum() const
{
    const auto quantize = host.getGridLengthQuantize();
    if (quantize.mode == 0)
        return 0.0;
    // The clamp keeps the divisor at 1 or more.
    const double bpm = std::clamp(quantize.bpm, 1.0, 300.0);
    return lengthQuantizeFactor(quantize.mode) * 4.0 * 60.0 / bpm;
}

// Rounds to the nearest step: with a step of 0.25 s, 0.37 s is 1.48 steps and becomes 0.25 s.
// Negative times become zero, and without a step the time passes through.
double GridModel::quantizeGridPatternTime(double seconds) const
{
    seconds = std::max(seconds, 0.0);
    const double quantum = gridPatternQuantum();
    if (!(quantum > 0.0))
        return seconds;
    return std::max(std::round(seconds / quantum) * quantum, 0.0);
}

// Appends one action to the tile's recording, timed from the first action and not from the moment
// recording was switched on. Tiles that aren't recording ignore the call.
void GridModel::recordGridPatternAction(std::int32_t tile, const GridPatternAction& action,
                                        double timeSeconds)
{
    // A NaN time would make the comparisons in sortEventsByTime meaningless, and an infinite one
    // would give an endless pattern.
    if (!std::isfinite(timeSeconds))
        return;
    // Read before the lock, so this host call adds nothing to the time gridLock is held.
    const double quantum = gridPatternQuantum();
    double raw = 0.0;
    double stored = 0.0;
    std::size_t count = 0;
    double duration = 0.0;
    {
        const Lock hold(gridLock);
        auto* pattern = patternOf(tile);
        if (pattern == nullptr || !pattern->recording)
            return;
        // The first action sets the origin, so it lands at 0 and the loop opens without the
        // silence before it.
        if (!pattern->recordStarted)
        {
            pattern->recordStarted = true;
            pattern->recordStartSeconds = timeSeconds;
        }
        // An action stamped earlier than the first one is moved to the start.
        raw = std::max(timeSeconds - pattern->recordStartSeconds, 0.0);
        // With a step of 0.5 s, an action 0.8 s in is stored at 1.0 s and one 0.7 s in at 0.5 s.
        stored = quantum > 0.0 ? std::max(std::round(raw / quantum) * quantum, 0.0) : raw;
        // The capacity is the hard limit, because push_back on a full vector would allocate.
        if (pattern->events.size() == pattern->events.capacity())
        {
            // Full: the grid thread reports it; the pattern keeps what it has.
            patternOverflowTiles.fetch_or(1u << tile, std::memory_order_relaxed);
            return;
        }
        pattern->events.push_back(
            GridPatternEvent{stored, action.type, action.midiNote, action.normalizedA, action.normalizedB});
        pattern->durationSeconds = std::max(pattern->durationSeconds, stored);
        // Copied out under the lock, so the log line below needs no further access to the pattern.
        count = pattern->events.size();
        duration = pattern->durationSeconds;
    }
    if (host.isGridDebugEnabled())
        host.logMonomePattern("record_action tile=" + juce::String(tile) + " " +
                              gridPatternEventTypeName(action) + " raw=" + patternSeconds6(raw) +
                              " q=" + patternSeconds6(stored) +
                              " events=" + juce::String(static_cast<juce::int64>(count)) +
                              " duration=" + patternSeconds6(duration));
}

// Ends a recording, either making it playable or wiping it. It changes the pattern without
// locking, so the caller must hold gridLock.
void GridModel::finishGridPatternRecording(GridPattern& pattern, bool keep) const
{
    if (keep)
    {
        if (pattern.events.empty())
        {
            pattern.durationSeconds = 0.0;
        }
        else
        {
            // Playback walks the events with a single forward index, so one out of order would be
            // passed over or played at the wrong time.
            sortEventsByTime(pattern.events);
            // The stored duration may exceed the last event's time, because
            // toggleGridPatternRecording stretches it to the moment of stopping.
            pattern.durationSeconds = std::max(pattern.events.back().timeSeconds, pattern.durationSeconds);
            // Reached when each event sits at time 0, as with a single tap. Playback refuses a
            // zero length, so the loop gets one quantize step or the shortest length.
            if (!(pattern.durationSeconds > 0.0))
            {
                const double quantum = gridPatternQuantum();
                pattern.durationSeconds = quantum > 0.0 ? quantum : shortestPatternSeconds;
            }
            // Shorter patterns would wrap thousands of times a block.
            pattern.durationSeconds = std::max(pattern.durationSeconds, shortestPatternSeconds);
        }
    }
    else
    {
        // clear() keeps the vector's capacity, so the next recording reuses the same storage.
        pattern.events.clear();
        pattern.durationSeconds = 0.0;
    }
    // Both outcomes reset these. With recordStarted false, the next recording takes its origin
    // from its own first action.
    pattern.recording = false;
    pattern.recordStarted = false;
    pattern.recordStartSeconds = 0.0;
}

// Rewinds the pattern and no more. Callers hold gridLock, refresh gridPatternPlaying under it, and
// release the tile's notes once it is dropped.
void GridModel::stopGridPatternPlayback(GridPattern& pattern)
{
    pattern.playing = false;
    pattern.playbackCursorSeconds = 0.0;
    pattern.nextEventIndex = 0;
}

// Reads the patterns without locking, so the caller must already hold gridLock.
bool GridModel::anyGridPatternPlayingLocked() const
{
    return std::any_of(gridPatterns.begin(), gridPatterns.end(),
                       [](const GridPattern& pattern) { return pattern.playing; });
}

// Takes gridLock itself, so it is for callers that don't hold it.
void GridModel::updateGridPatternPlayingFlag()
{
    const Lock hold(gridLock);
    // The release store pairs with the acquire load that opens applyGridPatternPlayback.
    gridPatternPlaying.store(anyGridPatternPlayingLocked(), std::memory_order_release);
}

// Builds a string per event, so both callers check that grid debug is on first.
void GridModel::logPatternRecording(std::int32_t tile, const GridPattern& pattern, bool keep)
{
    // The audio thread is the pattern's only writer while processing runs, so it may read without the lock.
    host.logMonomePattern("record_stop tile=" + juce::String(tile) + " keep=" + juce::String(keep ? 1 : 0) +
                          " events=" + juce::String(static_cast<juce::int64>(pattern.events.size())) +
                          " duration=" + patternSeconds6(pattern.durationSeconds));
    for (std::size_t i = 0; i < pattern.events.size(); ++i)
        host.logMonomePattern("record_event tile=" + juce::String(tile) +
                              " idx=" + juce::String(static_cast<juce::int64>(i)) +
                              " t=" + patternSeconds6(pattern.events[i].timeSeconds) + " " +
                              gridPatternEventTypeName(actionOf(pattern.events[i])));
}

// Starts a fresh recording, or ends the running one and keeps it. Starting wipes the tile's
// earlier events.
void GridModel::toggleGridPatternRecording(std::int32_t tile, double eventSeconds)
{
    const double quantum = gridPatternQuantum();
    bool started = false;
    GridPattern* pattern = nullptr;
    {
        const Lock hold(gridLock);
        pattern = patternOf(tile);
        if (pattern == nullptr)
            return;
        started = !pattern->recording;
        if (started)
        {
            // Playback must end before the events are cleared, or the tile would stay marked as
            // playing with nothing to play.
            stopGridPatternPlayback(*pattern);
            finishGridPatternRecording(*pattern, false);
            // Set after finishGridPatternRecording, which clears this flag.
            pattern->recording = true;
            gridPatternPlaying.store(anyGridPatternPlayingLocked(), std::memory_order_release);
        }
        else
        {
            // Without a first action there is no origin to measure from, so the duration stays as
            // it is.
            if (pattern->recordStarted && pattern->recordStartSeconds < eventSeconds)
            {
                const double elapsed = eventSeconds - pattern->recordStartSeconds;
                // Rounded up, so the loop covers the whole recording: with a step of 0.5 s,
                // stopping after 1.2 s gives 1.5 s.
                const double lasting = quantum > 0.0 ? std::ceil(elapsed / quantum) * quantum : elapsed;
                // An action rounded forward may lie beyond the stop time, and the longer of the
                // two wins.
                pattern->durationSeconds = std::max(lasting, pattern->durationSeconds);
            }
            finishGridPatternRecording(*pattern, true);
        }
    }
    if (started)
        releasePatternNotes(tile); // a new recording stops the old playback
    if (!host.isGridDebugEnabled())
        return;
    if (started)
    {
        logPatternRecording(tile, *pattern, false);
        host.logMonomePattern("menu start_pattern_record tile=" + juce::String(tile) +
                              " t=" + patternSeconds6(eventSeconds));
        return;
    }
    logPatternRecording(tile, *pattern, true);
    host.logMonomePattern("menu stop_pattern_record tile=" + juce::String(tile) +
                          " events=" + juce::String(static_cast<juce::int64>(pattern->events.size())) +
                          " duration=" + patternSeconds6(pattern->durationSeconds) +
                          " t=" + patternSeconds6(eventSeconds));
}

// Stops a playing tile or starts a stopped one from its beginning. The event time goes only into
// the log.
void GridModel::toggleGridPatternPlayback(std::int32_t tile, double eventSeconds)
{
    bool stopped = false;
    bool finished = false;
    GridPattern* pattern = nullptr;
    {
        const Lock hold(gridLock);
        pattern = patternOf(tile);
        if (pattern == nullptr)
            return;
        if (pattern->playing)
        {
            stopGridPatternPlayback(*pattern);
            stopped = true;
        }
        else
        {
            // Playing a tile that is still recording ends the recording first, so one toggle goes
            // straight from recording to looping. The length then comes from the stored events.
            if (pattern->recording)
            {
                finishGridPatternRecording(*pattern, true);
                finished = true;
            }
            // An empty recording leaves the tile stopped.
            if (!pattern->events.empty() && pattern->durationSeconds > 0.0)
            {
                pattern->playing = true;
                pattern->playbackCursorSeconds = 0.0;
                pattern->nextEventIndex = 0;
            }
        }
        gridPatternPlaying.store(anyGridPatternPlayingLocked(), std::memory_order_release);
    }
    if (stopped)
        releasePatternNotes(tile);
    if (!host.isGridDebugEnabled())
        return;
    if (finished)
        logPatternRecording(tile, *pattern, true);
    host.logMonomePattern("menu toggle_pattern_playback tile=" + juce::String(tile) +
                          " playback=" + juce::String(pattern->playing ? 1 : 0) +
                          " recording=" + juce::String(pattern->recording ? 1 : 0) +
                          " events=" + juce::String(static_cast<juce::int64>(pattern->events.size())) +
                          " duration=" + patternSeconds6(pattern->durationSeconds) +
                          " t=" + patternSeconds6(eventSeconds));
}

// Advances each playing pattern by one block. Due actions are collected under gridLock and carried
// out after it is dropped.
void GridModel::applyGridPatternPlayback(double blockSeconds)
{
    // The atomic flag spares the lock when no pattern plays. The negated comparison also turns
    // away a NaN block length.
    if (!gridPatternPlaying.load(std::memory_order_acquire) || !(blockSeconds > playbackEpsilon))
        return;
    const auto loopList = getGridLoopsSnapshot();
    // Tiles share one queue and fill it in tile order, so the entries are not sorted by time
    // across tiles.
    std::size_t queued = 0;
    // One bit per tile, which limits the grid to 32 tiles.
    std::uint32_t stoppedTiles = 0;
    {
        const Lock hold(gridLock);
        for (std::size_t tile = 0; tile < gridPatterns.size(); ++tile)
        {
            auto& pattern = gridPatterns[tile];
            if (!pattern.playing)
                continue;
            const auto loop =
                dispatch.resolveTileVoiceLocked(loopList.get(), static_cast<std::int32_t>(tile));
            // A tile whose loop no longer resolves stops for good, and has to be toggled again to
            // play.
            if (pattern.events.empty() || !(pattern.durationSeconds > 0.0) || !loop)
            {
                stopGridPatternPlayback(pattern);
                stoppedTiles |= 1u << tile;
                continue;
            }
            if (!sameVoiceHandle(patternNotes[tile].loop, *loop))
                stoppedTiles |= 1u << tile; // the tile plays another loop now: the old one's notes end

            const double duration = pattern.durationSeconds;
            double remaining = blockSeconds;
            // Splits the block at the loop's end. With a length of 0.5 s, the cursor at 0.495 and
            // a 10 ms block, the windows are 0.495 to 0.5 and then 0 to 0.005.
            while (remaining > playbackEpsilon)
            {
                const double start = pattern.playbackCursorSeconds;
                const double end = std::min(start + remaining, duration);
                const double step = end - start;
                // A window without length wouldn't reduce the remaining time, so the loop would
                // not end.
                if (step <= playbackEpsilon)
                    break;
                while (pattern.nextEventIndex < pattern.events.size() &&
                       pattern.events[pattern.nextEventIndex].timeSeconds <= end + eventTimeTolerance)
                {
                    const auto& event = pattern.events[pattern.nextEventIndex];
                    // Past the queue's room the block's further actions are dropped.
                    if (start <= event.timeSeconds + eventTimeTolerance && queued < playbackQueue.size())
                        playbackQueue[queued++] = QueuedPatternAction{
                            *loop,          static_cast<std::int32_t>(tile), event.timeSeconds, start, end,
                            actionOf(event)};
                    // Advances for skipped and dropped events too, so they don't turn up late in a
                    // later window.
                    ++pattern.nextEventIndex;
                }
                remaining -= step;
                if (remaining <= playbackEpsilon)
                    remaining = 0.0;
                pattern.playbackCursorSeconds = end;
                // An event exactly at the loop's end has been queued by now. One at time 0 follows
                // in the next window, so both sound at the seam, the last before the first.
                if (end >= duration - eventTimeTolerance)
                {
                    pattern.playbackCursorSeconds = 0.0;
                    pattern.nextEventIndex = 0;
                }
            }
        }
        gridPatternPlaying.store(anyGridPatternPlayingLocked(), std::memory_order_release);
    }

    // Old notes end before the queue is played. The other way round, this cleanup could cut off a
    // note the queue has just started.
    for (std::size_t tile = 0; tile < gridPatterns.size(); ++tile)
        if ((stoppedTiles & (1u << tile)) != 0)
            releasePatternNotes(static_cast<std::int32_t>(tile));
    const bool debug = host.isGridDebugEnabled();
    for (std::size_t i = 0; i < queued; ++i)
    {
        const auto& entry = playbackQueue[i];
        if (debug)
            host.logMonomePattern(
                "playback_queue tile=" + juce::String(entry.tile) + " " +
                gridPatternEventTypeName(entry.action) + " evt=" + patternSeconds6(entry.timeSeconds) +
                " start=" + patternSeconds6(entry.windowStart) + " end=" + patternSeconds6(entry.windowEnd));
        playPatternAction(entry);
        if (debug)
            host.logMonomePattern("playback_apply tile=" + juce::String(entry.tile) + " " +
                                  gridPatternEventTypeName(entry.action) +
                                  " evt=" + patternSeconds6(entry.timeSeconds));
    }
}

// Carries out one queued action and keeps patternNotes in step, so that a later stop knows which
// notes still sound.
void GridModel::playPatternAction(const QueuedPatternAction& queued)
{
    const auto& action = queued.action;
    auto& played = patternNotes[static_cast<std::size_t>(queued.tile)];
    if (action.type == GridPatternAction::noteOn)
    {
        // An earlier release empties the record along with its loop, so the next note on adopts
        // the current loop here.
        if (!sameVoiceHandle(played.loop, queued.loop))
        {
            releasePatternNotes(queued.tile); // the tile plays another loop now
            played.loop = queued.loop;
        }
        // The mask keeps the bit index within 0 to 127.
        played.notes.set(action.midiNote & 0x7Fu);
        engine.noteOn(queued.loop, action.midiNote, patternVelocity);
        return;
    }
    // A note off for another loop leaves the record alone, since those bits belong to the loop in
    // played. The action itself is still passed on.
    if (action.type == GridPatternAction::noteOff && sameVoiceHandle(played.loop, queued.loop))
        played.notes.reset(action.midiNote & 0x7Fu);
    applyGridPatternAction(queued.loop, action);
}

// Sends a note off for each recorded note to the loop that started it, not to the loop the tile
// has now. It calls the engine, so callers let go of gridLock first.
void GridModel::releasePatternNotes(std::int32_t tile)
{
    if (tile < 0 || static_cast<std::size_t>(tile) >= patternNotes.size())
        return;
    auto& played = patternNotes[static_cast<std::size_t>(tile)];
    if (played.notes.any())
        for (std::size_t note = 0; note < played.notes.size(); ++note)
            if (played.notes.test(note))
                engine.noteOff(played.loop, static_cast<std::uint8_t>(note));
    // Clears the loop as well, so a second release sends nothing.
    played = PatternNotes{};
}

void GridModel::releaseAllPatternNotes()
{
    for (std::size_t tile = 0; tile < patternNotes.size(); ++tile)
        releasePatternNotes(static_cast<std::int32_t>(tile));
}
} // namespace vorl
