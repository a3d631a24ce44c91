#pragma once

#include "controls/LoopValueStore.h"
#include "engine/VoiceHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// One grid key queued by the grid thread for the audio thread.
struct GridInputEvent
{
    std::uint8_t kind = 0; // 0: a key, the only kind
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool pressed = false;
    std::int32_t tile = 0;    // index of the 8 x 8 tile holding the key
    double timeSeconds = 0.0; // high-resolution clock at queueing
};

// Pan and volume changes from the grid move over this ramp.
inline constexpr double gridPanLevelRampSeconds = 0.5;

// A grid page's change of a loop's values (origin grid), in VoiceParameters units: a pan/level or rate key's
// values, and sweeps between two held keys as LFO edits of min, max and the switch (off: the sweep stops).
// The processor applies it in the block it takes it in, starting a sweep from the value the key wrote.
inline vorl::LoopValueChange gridLoopChange(vorl::VoiceHandle loop) noexcept
{
    vorl::LoopValueChange change;
    change.loop = loop;
    change.origin = vorl::ChangeOrigin::grid;
    return change;
}

// A pan/level key: both values, each moving over the grid's ramp.
inline void setGridPanLevel(vorl::LoopValueChange& change, double pan, double volumeDb) noexcept
{
    change.set(vorl::ParameterKind::pan, pan);
    change.panRampSeconds = gridPanLevelRampSeconds;
    change.set(vorl::ParameterKind::volume, volumeDb);
    change.volumeRampSeconds = gridPanLevelRampSeconds;
}

// A sweep that stops.
inline vorl::LfoCellPatch stoppedGridSweep() noexcept
{
    vorl::LfoCellPatch sweep;
    sweep.enabled = false;
    return sweep;
}

// Presses of one overlay key during a corner hold; repeated presses cycle through stacked loops.
struct GridOverlayPressCount
{
    std::uint64_t keyId = 0; // gridKeyId
    std::uint64_t count = 0;
};

// The corner-key hold, the assignment overlay and a pending removal. Fixed storage: the audio thread resets
// it by assigning a default value.
struct MonomeGridState
{
    static constexpr std::size_t maxOverlayKeys = 64;

    bool holdActive = false;
    bool overlayShown = false; // the hold has lasted long enough to show the overlay
    std::int32_t holdTile = 0;
    std::int32_t holdX = 0;
    std::int32_t holdY = 0;
    double holdStartSeconds = 0.0;
    std::array<GridOverlayPressCount, maxOverlayKeys> overlayPressCounts{};
    std::size_t overlayPressKeys = 0;
    bool removalPending = false;
    std::int32_t removalLoopNumber = 0;
    double removalStartSeconds = 0.0;
    bool removalFired = false;
    // A loop-row press whose loop is being created; assigned to holdTile once the loop exists.
    std::int32_t pendingAssignmentLoopNumber = 0;
    double pendingAssignmentSeconds = 0.0;
};

// One recorded grid action of a pattern.
struct GridPatternEvent
{
    double timeSeconds = 0.0; // from the start of the pattern, >= 0
    std::uint8_t type = 0;    // 0 note_on, 1 note_off, 2 slice_cut, 3 slice_set_span
    std::uint8_t midiNote = 0;
    double normalizedA = 0.0;
    double normalizedB = 0.0;
};

// A tile's recorded pattern and its playback state.
struct GridPattern
{
    bool recording = false;
    bool recordStarted = false;
    bool playing = false;
    double recordStartSeconds = 0.0;
    double durationSeconds = 0.0;
    double playbackCursorSeconds = 0.0;
    std::uint64_t nextEventIndex = 0;
    std::vector<GridPatternEvent> events; // sorted by time once recording ends; its room is kept

    // Back to an empty, stopped pattern, keeping the events' room.
    void clear() noexcept
    {
        recording = false;
        recordStarted = false;
        playing = false;
        recordStartSeconds = 0.0;
        durationSeconds = 0.0;
        playbackCursorSeconds = 0.0;
        nextEventIndex = 0;
        events.clear();
    }
};
