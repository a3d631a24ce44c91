// The tile pages: the note keyboard, slicing, pan and level, and rate. Audio thread, from the key dispatch;
// held keys change under the grid lock, engine calls and control events come after it.
#include "grid/GridModel.h"

#include "controls/ControlClamps.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
using Lock = vorl::ScopedSpinLock;

// A recorded action carries no velocity, so live keys and applied pattern actions share this one.
constexpr std::uint8_t gridNoteVelocity = 100;
// Keys in the same column share a pan and keys in the same row share a level; a difference this
// small counts as no sweep.
constexpr double lfoRangeEpsilon = 1e-9;

// The most recently pressed key still held, as its page-key index; -1 when none is.
int mostRecentHeldKey(const GridTilePage& page) noexcept
{
    // Order 0 marks a key that is not held, and the strict comparison against a starting 0 skips
    // it. The page's order counters must therefore not hand out 0 to a pressed key.
    int recent = -1;
    std::uint32_t order = 0;
    for (int i = 0; i < gridPageKeys; ++i)
        if (page.heldKeys[static_cast<std::size_t>(i)].order > order)
        {
            order = page.heldKeys[static_cast<std::size_t>(i)].order;
            recent = i;
        }
    return recent;
}

// With keyRow, undoes gridPageKeyIndex: index 9 is column 3, row 1.
int keyColumn(int index) noexcept
{
    return index % gridPageColumns + 1;
}

int keyRow(int index) noexcept
{
    return index / gridPageColumns;
}

// Presses a key of the pan/level or rate page: with other keys held, all of them form a chord.
void pressChordKey(GridTilePage& page, int index, std::uint32_t& nextOrder) noexcept
{
    // The flag goes on the older held keys as well as the new one, so the key released last still
    // knows it was part of a chord after the others have gone.
    bool chord = false;
    for (auto& held : page.heldKeys)
        if (held.order != 0)
        {
            held.chord = true;
            chord = true;
        }
    page.heldKeys[static_cast<std::size_t>(index)] = GridHeldKey{nextOrder++, chord};
}

// A sweep between two keys' values; stopped when they are the same.
LfoCellPatch lfoBetween(double a, double b) noexcept
{
    LfoCellPatch sweep;
    // Assigned in both cases, since the page handlers dereference it to set their sweep flags.
    sweep.enabled = std::abs(a - b) > lfoRangeEpsilon;
    sweep.min = std::min(a, b);
    sweep.max = std::max(a, b);
    return sweep;
}

juce::String pageSeconds6(double seconds)
{
    return juce::String(seconds, 6);
}
} // namespace

void GridModel::handleGridPageKey(GridPageMode page, const GridInputEvent& event, int lx, int ly,
                                  VoiceHandle loop)
{
    switch (page)
    {
    case GridPageMode::LiveSlice: handleLiveSliceKey(event, lx, ly, loop); break;
    case GridPageMode::PanLevel: handlePanLevelKey(event, lx, ly, loop); break;
    case GridPageMode::Rate: handleRateKey(event, lx, ly, loop); break;
    // A page mode without a case above plays the note keyboard.
    default: handleLiveIsoKey(event, lx, ly, loop); break;
    }
}

// Carries one action out on the engine without recording it or entering it in activeGridNotes. A
// caller that sends a note-on through here has to keep track of the note itself.
void GridModel::applyGridPatternAction(VoiceHandle loop, const GridPatternAction& action)
{
    switch (action.type)
    {
    case GridPatternAction::noteOn: engine.noteOn(loop, action.midiNote, gridNoteVelocity); break;
    case GridPatternAction::noteOff: engine.noteOff(loop, action.midiNote); break;
    case GridPatternAction::sliceCut: engine.setPlaybackPositionInWindow(loop, action.normalizedA); break;
    case GridPatternAction::sliceSetSpan:
        // The ends may come in either order: 0.8 and 0.2 still give the window 0.2 to 0.8.
        engine.setLoopWindowFractions(loop, std::min(action.normalizedA, action.normalizedB),
                                      std::max(action.normalizedA, action.normalizedB));
        break;
    default: break;
    }
}

// A press enters the note in activeGridNotes before playing it, and a release ends it through that
// entry. Both are then offered to the tile's pattern.
void GridModel::handleLiveIsoKey(const GridInputEvent& event, int lx, int ly, VoiceHandle loop)
{
    // Column 0 is not part of the page.
    if (lx < 1)
        return;
    const auto note = static_cast<std::uint8_t>(gridLiveIsoNote(lx, ly));
    // Notes stay below 128, so tiles cannot collide: tile 2, note 60 gives 572. Keys of one tile
    // that play the same note, such as (1, 4) and (2, 7), share a cell and thus one entry.
    const std::uint64_t cell = static_cast<std::uint64_t>(event.tile) * 256u + note;
    GridPatternAction action;
    action.midiNote = note;
    if (event.pressed)
    {
        auto* entry = findActiveGridNote(cell);
        if (entry == nullptr)
        {
            // A note that could not be tracked would hang at a reset: it is not played.
            if (activeGridNoteCount == activeGridNotes.size())
                return;
            entry = &activeGridNotes[activeGridNoteCount++];
            entry->cell = cell;
        }
        bindMonomeEnvelope(loop, note, event.x, event.y);
        engine.noteOn(loop, note, gridNoteVelocity);
        // Also set when an entry is reused, so it names the loop that got the latest note-on.
        entry->loop = loop;
        updateGridNotesActiveFlag();
        action.type = GridPatternAction::noteOn;
    }
    else
    {
        if (auto* entry = findActiveGridNote(cell))
        {
            // Uses the loop kept at the press, not the one passed in, so the note ends where it
            // began even if the tile has been given another loop meanwhile.
            engine.noteOff(entry->loop, note);
            eraseActiveGridNote(entry);
            updateGridNotesActiveFlag();
        }
        else
        {
            // With no entry, for instance after the notes were released elsewhere, the note-off
            // still goes to the tile's present loop.
            engine.noteOff(loop, note);
        }
        action.type = GridPatternAction::noteOff;
    }
    if (host.isGridDebugEnabled())
        host.logMonomePattern("live_iso tile=" + juce::String(event.tile) +
                              (event.pressed ? " down " : " up ") + gridPatternEventTypeName(action) +
                              " x=" + juce::String(event.x) + " y=" + juce::String(event.y) +
                              " t=" + pageSeconds6(event.timeSeconds));
    // A press refused for lack of room returned earlier, so it is not recorded either.
    recordGridPatternAction(event.tile, action, event.timeSeconds);
}

// Acts on release. A key let go while others are held sets the loop window between itself and the
// most recently pressed of them; a key let go with none held cuts to its own position. Holding (1,
// 0) and (7, 7) and releasing the first gives the window 0 to 1; releasing the second then cuts to
// 1.
void GridModel::handleLiveSliceKey(const GridInputEvent& event, int lx, int ly, VoiceHandle loop)
{
    if (!isGridPageKey(lx, ly) || !isGridTileInRange(event.tile))
        return;
    const int index = gridPageKeyIndex(lx, ly);
    GridPatternAction action;
    {
        const Lock hold(gridLock);
        auto& page = gridTilePages[static_cast<std::size_t>(event.tile)];
        auto& key = page.heldKeys[static_cast<std::size_t>(index)];
        if (event.pressed)
        {
            // A press only notes the order. The chord flag stays false because this page decides
            // by which keys are still held.
            key = GridHeldKey{page.nextSliceOrder++, false};
            return;
        }
        // A release whose press is not on record does nothing.
        if (key.order == 0)
            return;
        // Cleared before the search below, which would otherwise be able to find the released key
        // itself.
        key = GridHeldKey{};
        const double position = gridSlicePosition(lx, ly);
        const int recent = mostRecentHeldKey(page);
        if (recent < 0)
        {
            action.type = GridPatternAction::sliceCut;
            action.normalizedA = position;
        }
        else
        {
            const double other = gridSlicePosition(keyColumn(recent), keyRow(recent));
            action.type = GridPatternAction::sliceSetSpan;
            action.normalizedA = std::min(position, other);
            action.normalizedB = std::max(position, other);
        }
    }
    if (host.isGridDebugEnabled())
        host.logMonomePattern("live_slice tile=" + juce::String(event.tile) + " " +
                              gridPatternEventTypeName(action) + " t=" + pageSeconds6(event.timeSeconds));
    applyGridPatternAction(loop, action);
    recordGridPatternAction(event.tile, action, event.timeSeconds);
}

// Acts on release, like the slice page, and sets pan and level from the released key. If another
// key is still held, pan and level each sweep between the two keys' values as well.
void GridModel::handlePanLevelKey(const GridInputEvent& event, int lx, int ly, VoiceHandle loop)
{
    if (!isGridPageKey(lx, ly) || !isGridTileInRange(event.tile))
        return;
    const int index = gridPageKeyIndex(lx, ly);
    const double pan = gridPanLevelPan(lx);
    const double levelDb = gridPanLevelDb(ly);
    auto panSweep = stoppedGridSweep();
    auto levelSweep = stoppedGridSweep();
    {
        const Lock hold(gridLock);
        auto& page = gridTilePages[static_cast<std::size_t>(event.tile)];
        auto& key = page.heldKeys[static_cast<std::size_t>(index)];
        if (event.pressed)
        {
            pressChordKey(page, index, page.nextPanLevelOrder);
            return;
        }
        if (key.order == 0)
            return;
        const bool chord = key.chord;
        key = GridHeldKey{};
        const int recent = mostRecentHeldKey(page);
        if (recent >= 0)
        {
            // The two sweeps are decided separately: releasing (1, 2) while (7, 2) is held sweeps
            // pan from -1 to 1, but both keys mean 0 dB, so the level does not sweep.
            panSweep = lfoBetween(pan, gridPanLevelPan(keyColumn(recent)));
            // The levels are clamped first because row 7 gives minus infinity, which would
            // otherwise become an end of the sweep.
            levelSweep = lfoBetween(clampVolumeDb(levelDb), clampVolumeDb(gridPanLevelDb(keyRow(recent))));
            page.panLfoActive = *panSweep.enabled;
            page.levelLfoActive = *levelSweep.enabled;
        }
        else if (chord && (page.panLfoActive || page.levelLfoActive))
        {
            return; // the sweep started by the chord keeps running
        }
        else
        {
            page.panLfoActive = false;
            page.levelLfoActive = false;
        }
    }
    auto change = gridLoopChange(loop);
    setGridPanLevel(change, pan, levelDb);
    // Both sweep edits go out with the values, so a single key replaces a running sweep in the
    // same change that sets pan and level.
    change.editLfo(ParameterKind::pan, panSweep);
    change.editLfo(ParameterKind::volume, levelSweep);
    pushGridControlEvent(change);
}

// Follows handlePanLevelKey with one value. Releasing (7, 0) while (4, 0) is held sets rate 2 and
// sweeps between 1 and 2; releasing (4, 0) then leaves that running.
void GridModel::handleRateKey(const GridInputEvent& event, int lx, int ly, VoiceHandle loop)
{
    if (!isGridPageKey(lx, ly) || !isGridTileInRange(event.tile))
        return;
    const int index = gridPageKeyIndex(lx, ly);
    const double rate = gridRateValue(lx, ly);
    auto rateSweep = stoppedGridSweep();
    {
        const Lock hold(gridLock);
        auto& page = gridTilePages[static_cast<std::size_t>(event.tile)];
        auto& key = page.heldKeys[static_cast<std::size_t>(index)];
        if (event.pressed)
        {
            pressChordKey(page, index, page.nextRateOrder);
            return;
        }
        if (key.order == 0)
            return;
        const bool chord = key.chord;
        key = GridHeldKey{};
        const int recent = mostRecentHeldKey(page);
        if (recent >= 0)
        {
            rateSweep = lfoBetween(rate, gridRateValue(keyColumn(recent), keyRow(recent)));
            // Different keys can share a rate: (1, 0) and (7, 7) both give 0. No sweep is then
            // active, so the chord's last key falls through and sets its rate as a single key
            // would.
            page.rateLfoActive = *rateSweep.enabled;
        }
        else if (chord && page.rateLfoActive)
        {
            return;
        }
        else
        {
            page.rateLfoActive = false;
        }
    }
    auto change = gridLoopChange(loop);
    change.set(ParameterKind::rate, rate);
    change.editLfo(ParameterKind::rate, rateSweep);
    pushGridControlEvent(change);
}
} // namespace vorl
