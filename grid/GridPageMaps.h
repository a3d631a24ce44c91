#pragma once

#include <array>
#include <cstdint>
#include <juce_core/juce_core.h>

// The key layouts of the tile pages, shared by the pages, the LED frame and the assignment overlay. Tile-local
// page keys have lx 1..7 and ly 0..7.

constexpr int gridPageColumns = 7;
constexpr int gridPageKeys = 56;

// Index of a page key, left to right, top to bottom: 0..55.
constexpr int gridPageKeyIndex(int lx, int ly) noexcept
{
    return ly * gridPageColumns + (lx - 1);
}

constexpr bool isGridPageKey(int lx, int ly) noexcept
{
    return lx >= 1 && lx <= gridPageColumns && ly >= 0 && ly <= 7;
}

// One key action of the note or slice page, as patterns record and replay it.
struct GridPatternAction
{
    static constexpr std::uint8_t noteOn = 0;
    static constexpr std::uint8_t noteOff = 1;
    static constexpr std::uint8_t sliceCut = 2;
    static constexpr std::uint8_t sliceSetSpan = 3;

    std::uint8_t type = noteOn;
    std::uint8_t midiNote = 0;
    double normalizedA = 0.0;
    double normalizedB = 0.0;
};

// The note keyboard: one column right is three scale degrees up, one row up one degree; (1, 7) plays 36.
int gridLiveIsoNote(int lx, int ly) noexcept;
// 0 at the top-left page key, 1 at the bottom-right, in steps of 1/55.
double gridSlicePosition(int lx, int ly) noexcept;
double gridPanLevelPan(int lx) noexcept;
double gridPanLevelDb(int ly) noexcept; // the bottom row is silence, minus infinity
// -2..2, in tenths of a semitone above 1/8, hundredths below.
double quantizeGridRate(double value) noexcept;
double gridRateValue(int lx, int ly) noexcept;
// Column or row of a loop's 2 x 2 block on a grid of n columns or rows, by pan or by gain.
int gridPanColumn(int n, double pan) noexcept;
int gridLevelRow(int n, double dB) noexcept;

// "note_on note=60", "slice_set_span a=0.000000 b=1.000000": for debug lines.
juce::String gridPatternEventTypeName(const GridPatternAction& action);

struct GridPageKey
{
    std::int8_t lx = -1; // -1: none
    std::int8_t ly = -1;
};

// For each MIDI note, the note keyboard's keys that play it.
struct GridIsoNoteKeys
{
    // The lowest, then right-most key of the note: where a note without a bound key shows.
    std::array<GridPageKey, 128> defaultKey{};
    std::array<std::array<GridPageKey, gridPageKeys>, 128> keys{};
    std::array<std::uint8_t, 128> keyCount{};
};
const GridIsoNoteKeys& gridIsoNoteKeys() noexcept;
