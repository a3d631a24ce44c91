/*
 * Turns a page key into the note, slice position, pan, level or rate it stands for, and turns a
 * pan or gain back into a place on the grid. The note table is built by running gridLiveIsoNote
 * over the page keys, so looking up a key by note cannot disagree with what that key plays. Apart
 * from that table, built once, the functions keep no state.
 */
#include "grid/GridPageMaps.h"

#include <algorithm>
#include <cmath>

namespace
{
// Semitones of the seven degrees above the octave's root; a degree is split into octave and step
// before indexing here.
constexpr std::array<int, 7> majorScaleSteps{0, 2, 4, 5, 7, 9, 11};
constexpr std::array<double, 7> panTable{-1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0};
constexpr std::array<double, 7> levelTableDb{6.0, 3.0, 0.0, -3.0, -6.0, -9.0, -12.0};

GridIsoNoteKeys buildIsoNoteKeys() noexcept
{
    GridIsoNoteKeys table;
    for (int ly = 0; ly <= 7; ++ly)
        for (int lx = 1; lx <= gridPageColumns; ++lx)
        {
            const auto note = static_cast<std::size_t>(gridLiveIsoNote(lx, ly));
            const GridPageKey key{static_cast<std::int8_t>(lx), static_cast<std::int8_t>(ly)};
            // For example, (1, 4) and (2, 7) both play note 41; row 7 is visited later, so (2, 7)
            // becomes the default.
            table.defaultKey[note] = key; // the last found wins: lowest, then right-most
            table.keys[note][table.keyCount[note]++] = key;
        }
    return table;
}
} // namespace

int gridLiveIsoNote(int lx, int ly) noexcept
{
    const int degree = 3 * lx - ly + 4;
    // Rounds towards minus infinity, so the step index stays in 0..6 even below zero: degree -1
    // gives octave -1 and step 6, note 35.
    const int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    const int note = majorScaleSteps[static_cast<std::size_t>(degree - 7 * octave)] + 12 * octave + 36;
    return std::clamp(note, 0, 127);
}

double gridSlicePosition(int lx, int ly) noexcept
{
    return gridPageKeyIndex(lx, ly) / 55.0;
}

double gridPanLevelPan(int lx) noexcept
{
    return panTable[static_cast<std::size_t>(std::clamp(lx, 1, 7) - 1)];
}

double gridPanLevelDb(int ly) noexcept
{
    // Tested before the table lookup, as the table has no entry for row 7.
    if (ly >= 7)
        return -std::numeric_limits<double>::infinity();
    return levelTableDb[static_cast<std::size_t>(std::max(ly, 0))];
}

double quantizeGridRate(double value) noexcept
{
    const double a = std::clamp(value, -2.0, 2.0);
    const double magnitude = std::abs(a);
    // Written as a negated comparison so that NaN also ends up as 0, and so that log2 below is not
    // given zero.
    if (!(magnitude > 1e-12))
        return 0.0;
    if (magnitude < 0.125)
        return std::clamp(std::round(a / 0.01) * 0.01, -2.0, 2.0);
    // Above 1/8 the steps are even in pitch, 120 to the octave; the sign is put back afterwards.
    constexpr double tenthOfSemitone = 0.1 / 12.0;
    const double steps = std::round(std::log2(magnitude) / tenthOfSemitone);
    const double quantized = std::clamp(std::exp2(steps * tenthOfSemitone), 0.125, 2.0);
    return std::clamp(std::copysign(quantized, a), -2.0, 2.0);
}

double gridRateValue(int lx, int ly) noexcept
{
    return quantizeGridRate(2.0 * ((lx - 1) / 6.0 - ly / 7.0));
}

int gridPanColumn(int n, double pan) noexcept
{
    if (n <= 1)
        return 0;
    // The block is two columns wide, so its left column stops at n - 2: with n = 16, pan 0 gives 7
    // and pan 1 gives 14.
    const int m = std::max(n - 2, 0);
    const auto column = std::llround((std::clamp(pan, -1.0, 1.0) + 1.0) * 0.5 * m);
    return static_cast<int>(std::clamp<long long>(column, 0, m));
}

int gridLevelRow(int n, double dB) noexcept
{
    if (n <= 1)
        return 0;
    const int m = std::max(n - 2, 0);
    if (!std::isfinite(dB) || dB <= -12.0)
        return m;
    if (dB >= 12.0)
        return 0;
    // Spreads +12..-12 dB from top to bottom: with n = 16, 0 dB lands on row 7.
    return static_cast<int>(std::clamp<long long>(std::llround((12.0 - dB) / 24.0 * m), 0, m));
}

juce::String gridPatternEventTypeName(const GridPatternAction& action)
{
    static constexpr const char* names[] = {"note_on", "note_off", "slice_cut", "slice_set_span"};
    const juce::String word = action.type < 4 ? names[action.type] : "unknown";
    if (action.type <= GridPatternAction::noteOff)
        return word + " note=" + juce::String(static_cast<int>(action.midiNote));
    return word + " a=" + juce::String(action.normalizedA, 6) + " b=" + juce::String(action.normalizedB, 6);
}

const GridIsoNoteKeys& gridIsoNoteKeys() noexcept
{
    static const GridIsoNoteKeys table = buildIsoNoteKeys();
    return table;
}
