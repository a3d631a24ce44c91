#pragma once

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

// One grid page's change of a loop's values, in VoiceParameters units: a pan/level or rate key, or a sweep that
// a page reset stops. Absent fields leave the loop's value or LFO as it is.
struct GridControlEvent
{
    // A sweep between two keys' values; not enabled: the sweep stops.
    struct LfoSetting
    {
        bool enabled = false;
        double min = 0.0;
        double max = 0.0;
    };

    vorl::VoiceHandle handle;
    std::optional<double> pan;
    std::optional<double> volumeDb;
    std::optional<double> rate;
    std::optional<LfoSetting> panLfo;
    std::optional<LfoSetting> volumeLfo;
    std::optional<LfoSetting> rateLfo;
};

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
