/*
 * Turns queued grid keys into actions on 8 x 8 tiles: playing a tile's page, switching pages,
 * driving record, play and patterns, or giving a tile another loop. dispatch sends each event
 * through handleKey, which updates the corner hold and then tries the corner key, the overlay, the
 * page and the menu in that order. syncConnection resets everything for a new grid, and
 * processPendingLoopRemoval has to be called regularly to finish what depends on time or on a loop
 * still being made. One spin lock guards the hold state, assignments and pages; it is released
 * before the host or model is called.
 */
#include "GridKeyDispatch.h"

#include <algorithm>
#include <cmath>

namespace
{
using Lock = vorl::ScopedSpinLock;

// The result points into the list, so the caller has to keep its snapshot alive while using it.
// Null when there is no list or no such loop.
const GridLoopEntry* findLoopNumber(const GridLoopList* loops, std::int32_t loopNumber) noexcept
{
    if (loops == nullptr)
        return nullptr;
    for (const auto& entry : *loops)
        if (entry.loopNumber == loopNumber)
            return &entry;
    return nullptr;
}

// Call with the lock held. The corner hold and the overlay go on; only the removal is forgotten.
void clearRemoval(MonomeGridState& state) noexcept
{
    state.removalPending = false;
    state.removalLoopNumber = 0;
    state.removalStartSeconds = 0.0;
    state.removalFired = false;
}

juce::String seconds6(double seconds)
{
    return juce::String(seconds, 6);
}
} // namespace

GridKeyDispatch::GridKeyDispatch(GridDispatchHost& dispatchHost, GridDispatchModel& gridModel,
                                 vorl::SpinLock& gridLock, MonomeGridState& gridState,
                                 GridTileAssignments& tileAssignments, GridTilePages& tilePages)
    : host(dispatchHost), model(gridModel), lock(gridLock), state(gridState), assignments(tileAssignments),
      pages(tilePages)
{
}

// Leaves pageMode and the LFO flags alone: flushTilePages reads those flags later to know which
// sweeps to stop.
void GridKeyDispatch::resetPage(GridTilePage& page) noexcept
{
    page.heldKeys.fill(GridHeldKey{});
    page.nextPanLevelOrder = 1;
    page.nextRateOrder = 1;
}

bool isGridTileInRange(std::int32_t tile) noexcept
{
    return tile >= 0 && static_cast<std::size_t>(tile) < maxGridTiles;
}

// An assigned loop that exists wins. Otherwise the tile plays the loop at its own position, so
// tile 2 falls back to the third entry, and a tile past the end of the list gets null.
const GridLoopEntry* resolveGridTileEntry(const GridLoopList* loops, std::int32_t assignedLoopNumber,
                                          std::int32_t tile) noexcept
{
    if (const auto* entry = findLoopNumber(loops, assignedLoopNumber))
        return entry;
    if (loops != nullptr && tile >= 0 && static_cast<std::size_t>(tile) < loops->size())
        return &(*loops)[static_cast<std::size_t>(tile)];
    return nullptr;
}

// A null list matches nothing and therefore clears every assignment.
void pruneGridTileAssignments(GridTileAssignments& assignments, const GridLoopList* loops) noexcept
{
    for (auto& loopNumber : assignments)
        if (loopNumber != 0 && findLoopNumber(loops, loopNumber) == nullptr)
            loopNumber = 0;
}

//======================================================================================================
// Connection

void GridKeyDispatch::syncConnection(const MonomeGridStatus* status)
{
    // Without a status the notes and the hold are dropped but the pages stay. The next connected
    // status finds gridWasConnected false and flushes them then.
    if (status == nullptr)
    {
        model.releaseAllGridNotes();
        {
            const Lock hold(lock);
            state = MonomeGridState{};
        }
        gridWasConnected = false;
        lastGridCols = 0;
        lastGridRows = 0;
        return;
    }
    if (!status->connected)
    {
        // Only the first disconnected status after a connection resets; the ones that follow find
        // the flag lowered.
        if (gridWasConnected)
        {
            resetGrid();
            gridWasConnected = false;
        }
        lastGridCols = 0;
        lastGridRows = 0;
        return;
    }
    // A change of size counts as a new grid, since keys held on the old one may never report their
    // release.
    if (!gridWasConnected || status->cols != lastGridCols || status->rows != lastGridRows)
        resetGrid();
    gridWasConnected = true;
    lastGridCols = status->cols;
    lastGridRows = status->rows;
}

void GridKeyDispatch::resetGrid()
{
    model.releaseAllGridNotes();
    flushTilePages();
}

// Returns every page and the hold to their defaults and stops the sweeps that those pages had
// switched on. The flags have to be collected before the page is overwritten, because they are the
// only record here of a running sweep.
void GridKeyDispatch::flushTilePages()
{
    const auto loops = model.getGridLoopsSnapshot();
    // Tiles whose pages switched an LFO on, with their flags packed: the events are built after the lock.
    std::size_t count = 0;
    {
        const Lock hold(lock);
        for (std::size_t tile = 0; tile < pages.size(); ++tile)
        {
            auto& page = pages[tile];
            const int flags =
                (page.panLfoActive ? 1 : 0) | (page.levelLfoActive ? 2 : 0) | (page.rateLfoActive ? 4 : 0);
            // The tile goes in the low 24 bits and the flags above them: tile 3 with pan and rate
            // sweeps packs as 3 | (5 << 24), and the loop below unpacks it the same way.
            if (flags != 0)
                lfoTiles[count++] = static_cast<std::int32_t>(tile) | (flags << 24);
            page = GridTilePage{};
        }
        state = MonomeGridState{};
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::int32_t tile = lfoTiles[i] & 0xFFFFFF;
        const int flags = lfoTiles[i] >> 24;
        const auto loop = resolveTileVoice(loops.get(), tile);
        if (!loop)
            continue;
        auto change = gridLoopChange(*loop);
        if ((flags & 1) != 0)
            change.editLfo(vorl::ParameterKind::pan, stoppedGridSweep());
        if ((flags & 2) != 0)
            change.editLfo(vorl::ParameterKind::volume, stoppedGridSweep());
        if ((flags & 4) != 0)
            change.editLfo(vorl::ParameterKind::rate, stoppedGridSweep());
        model.pushGridControlEvent(change);
    }
}

//======================================================================================================
// Tiles

std::optional<vorl::VoiceHandle> GridKeyDispatch::resolveTileVoice(const GridLoopList* loops,
                                                                   std::int32_t tile) const
{
    const Lock hold(lock);
    return resolveTileVoiceLocked(loops, tile);
}

// Needs the lock because it reads assignments. A tile out of range counts as unassigned, and the
// handle is returned by value, so it can be used after the lock is released.
std::optional<vorl::VoiceHandle> GridKeyDispatch::resolveTileVoiceLocked(const GridLoopList* loops,
                                                                         std::int32_t tile) const
{
    const std::int32_t assigned = isGridTileInRange(tile) ? assignments[static_cast<std::size_t>(tile)] : 0;
    if (const auto* entry = resolveGridTileEntry(loops, assigned, tile))
        return entry->handle;
    return std::nullopt;
}

GridPageMode GridKeyDispatch::pageModeOf(std::int32_t tile) const
{
    if (!isGridTileInRange(tile))
        return GridPageMode::LiveIso;
    const Lock hold(lock);
    return pages[static_cast<std::size_t>(tile)].pageMode;
}

//======================================================================================================
// Dispatch

void GridKeyDispatch::dispatch(std::vector<GridInputEvent>& batch, const MonomeGridStatus& status)
{
    if (batch.empty())
        return;
    if (host.isGridDebugEnabled())
        host.logMonomePattern("dispatch_events count=" +
                              juce::String(static_cast<juce::int64>(batch.size())));
    // One snapshot serves the whole batch, so a loop requested by one event is not yet visible to
    // the next.
    const auto loops = model.getGridLoopsSnapshot();
    for (const auto& event : batch)
        if (event.kind == 0)
            handleKey(event, loops.get(), status);
    batch.clear();
}

void GridKeyDispatch::handleKey(const GridInputEvent& event, const GridLoopList* loops,
                                const MonomeGridStatus& status)
{
    // Judged by the event's own time: if the corner had been held long enough when this key came,
    // the overlay opens before the key is routed, even if no poll ran in between.
    updateHoldState(event.timeSeconds);
    // Position inside the tile: x 13 is column 5 of its tile. Column 0 holds the corner and menu
    // keys, the others belong to the page.
    const int lx = event.x & 7;
    const int ly = event.y & 7;
    if (handleCornerKey(event, lx, ly))
        return;

    bool overlay = false;
    {
        const Lock hold(lock);
        overlay = state.holdActive && state.overlayShown;
    }
    if (overlay)
    {
        // The bottom row needs releases as well, since letting go cancels a removal. The other
        // overlay keys act on the press alone.
        if (status.rows > 0 && event.y == status.rows - 1)
            handleLoopRowKey(event, loops);
        else if (event.pressed)
            handleOverlayKey(event, loops, status);
        return;
    }

    // Page keys pass on their releases too, while menu keys below act only when pressed.
    if (lx != 0)
    {
        const auto loop = resolveTileVoice(loops, event.tile);
        if (!loop)
            return;
        model.handleGridPageKey(pageModeOf(event.tile), event, lx, ly, *loop);
        return;
    }
    if (event.pressed)
        handleMenuKey(event, ly, loops);
}

// Returns true for any corner key, whether or not it changed something. The first corner pressed
// owns the hold, and other corners are ignored until it is let go. Released before
// gridOverlayHoldSeconds it is a tap, which puts the tile back on its LiveIso page; released later
// it only closes the overlay.
bool GridKeyDispatch::handleCornerKey(const GridInputEvent& event, int lx, int ly)
{
    if (lx != 0 || ly != 0)
        return false;
    const Lock hold(lock);
    if (event.pressed)
    {
        if (!state.holdActive)
        {
            state = MonomeGridState{};
            state.holdActive = true;
            state.holdTile = event.tile;
            state.holdX = event.x;
            state.holdY = event.y;
            state.holdStartSeconds = event.timeSeconds;
        }
        return true;
    }
    if (!state.holdActive || state.holdTile != event.tile || state.holdX != event.x || state.holdY != event.y)
        return true;
    // A release stamped earlier than its press counts as zero seconds, and so as a tap.
    const bool tap = !state.overlayShown &&
                     std::max(0.0, event.timeSeconds - state.holdStartSeconds) < gridOverlayHoldSeconds;
    if (tap && isGridTileInRange(event.tile))
    {
        auto& page = pages[static_cast<std::size_t>(event.tile)];
        page.pageMode = GridPageMode::LiveIso;
        resetPage(page);
    }
    // A pending removal and a pending assignment live in state too, so letting go of the corner
    // cancels both.
    state = MonomeGridState{};
    return true;
}

// Runs for key events and for polls alike, so both must take their times from the same clock as
// holdStartSeconds.
void GridKeyDispatch::updateHoldState(double nowSeconds)
{
    if (!std::isfinite(nowSeconds))
        return;
    const Lock hold(lock);
    if (state.holdActive && !state.overlayShown &&
        nowSeconds - state.holdStartSeconds >= gridOverlayHoldSeconds)
    {
        state.overlayShown = true;
        // Enough to forget the old press counts, as only the first overlayPressKeys slots are ever
        // searched.
        state.overlayPressKeys = 0;
    }
}

// Gives the held tile a loop; the caller holds the lock. Choosing the loop that the tile already
// plays also starts the removal timer. With loops 1, 2 and 3 listed and tile 1 unassigned, loop 2
// is its current one, so pressing 2 starts a removal and pressing 3 only assigns.
bool GridKeyDispatch::assignHeldTileLocked(std::int32_t loopNumber, const GridLoopList* loops,
                                           double eventSeconds)
{
    if (!state.holdActive || !state.overlayShown)
        return false;
    if (!isGridTileInRange(state.holdTile))
        return false;
    auto& assigned = assignments[static_cast<std::size_t>(state.holdTile)];
    // Copied before the write below, because assigned refers to the table cell itself.
    std::int32_t current = assigned;
    if (findLoopNumber(loops, current) == nullptr)
    {
        // The tile played the loop at its position.
        current = 0;
        if (loops != nullptr && state.holdTile >= 0 &&
            static_cast<std::size_t>(state.holdTile) < loops->size())
            current = (*loops)[static_cast<std::size_t>(state.holdTile)].loopNumber;
    }
    assigned = loopNumber;
    // The callers have already found loopNumber in this list, so the pruning cannot drop the new
    // assignment.
    pruneGridTileAssignments(assignments, loops);
    state.overlayPressKeys = 0;
    if (current == loopNumber)
    {
        state.removalPending = true;
        state.removalLoopNumber = loopNumber;
        state.removalStartSeconds = eventSeconds;
    }
    else
    {
        clearRemoval(state);
    }
    state.removalFired = false;
    return true;
}

void GridKeyDispatch::handleLoopRowKey(const GridInputEvent& event, const GridLoopList* loops)
{
    if (event.x < 0 || event.x >= gridLoopRowLoops)
        return;
    const std::int32_t loopNumber = event.x + 1;
    if (!event.pressed)
    {
        // Letting go cancels a removal only: a tap whose loop is still being made is assigned once it exists.
        const Lock hold(lock);
        if (state.removalPending && state.removalLoopNumber == loopNumber)
            clearRemoval(state);
        return;
    }

    const auto* entry = findLoopNumber(loops, loopNumber);
    if (entry == nullptr)
    {
        if (!host.isGridEngineReady())
            return;
        // Created on the message thread; the assignment follows once the loop exists.
        host.requestGridLoopCreation(loopNumber);
        const Lock hold(lock);
        // Checked again because the lock was free after handleKey looked; a hold that ended
        // meanwhile must not leave an assignment waiting.
        if (state.holdActive && state.overlayShown)
        {
            state.pendingAssignmentLoopNumber = loopNumber;
            state.pendingAssignmentSeconds = event.timeSeconds;
        }
        return;
    }

    bool assigned = false;
    {
        const Lock hold(lock);
        // Choosing an existing loop replaces a request still waiting, so the loop made later does
        // not take over the tile.
        state.pendingAssignmentLoopNumber = 0;
        assigned = assignHeldTileLocked(loopNumber, loops, event.timeSeconds);
    }
    if (assigned)
        host.selectGridLoop(entry->handle);
}

// Does nothing until the requested loop appears in the list, and is tried again at the next poll.
// The search runs without the lock, so the number is compared once more under it: if another key
// changed the request in between, this one gives way.
void GridKeyDispatch::applyPendingAssignment(const GridLoopList* loops)
{
    std::int32_t loopNumber = 0;
    {
        const Lock hold(lock);
        loopNumber = state.pendingAssignmentLoopNumber;
    }
    if (loopNumber == 0)
        return;
    const auto* entry = findLoopNumber(loops, loopNumber);
    if (entry == nullptr)
        return;
    bool assigned = false;
    {
        const Lock hold(lock);
        if (state.pendingAssignmentLoopNumber != loopNumber)
            return;
        state.pendingAssignmentLoopNumber = 0;
        assigned = assignHeldTileLocked(loopNumber, loops, state.pendingAssignmentSeconds);
    }
    if (assigned)
        host.selectGridLoop(entry->handle);
}

// Assigns the held tile one of the loops lying under the pressed key. Their states are fetched
// from the model without the lock, so the hold is checked once to save that work and again before
// anything is written.
void GridKeyDispatch::handleOverlayKey(const GridInputEvent& event, const GridLoopList* loops,
                                       const MonomeGridStatus& status)
{
    {
        const Lock hold(lock);
        if (!state.holdActive || !state.overlayShown)
            return;
    }
    if (!status.connected || status.cols < 1 || status.rows < 1 || loops == nullptr)
        return;

    // Loops sit on the overlay by pan (column) and level (row); the list is in loop-number order already.
    std::array<const GridLoopEntry*, gridLoopRowLoops> candidates{};
    std::size_t count = 0;
    for (const auto& entry : *loops)
    {
        const auto loopState = model.getGridLoopState(entry.handle);
        if (loopState.status != vorl::EngineStatus::ok || count == candidates.size())
            continue;
        const int column = gridPanColumn(status.cols, loopState.panCurrent);
        const int row = gridLevelRow(status.rows, loopState.gainDbCurrent);
        // Each loop answers to a 2 x 2 block of keys: one at column 6, row 2 is hit by columns 6
        // and 7 in rows 2 and 3.
        if (column <= event.x && event.x <= column + 1 && row <= event.y && event.y <= row + 1)
            candidates[count++] = &entry;
    }
    if (count == 0)
        return;

    const GridLoopEntry* chosen = nullptr;
    {
        const Lock hold(lock);
        if (!state.holdActive || !state.overlayShown || !isGridTileInRange(state.holdTile))
            return;
        const std::uint64_t keyId = gridKeyId(event.x, event.y);
        // When the key is new, the search ends on the first free slot, which is then filled in
        // place.
        auto* pressCount = std::find_if(state.overlayPressCounts.begin(),
                                        state.overlayPressCounts.begin() + state.overlayPressKeys,
                                        [keyId](const auto& entry) { return entry.keyId == keyId; });
        if (pressCount == state.overlayPressCounts.begin() + state.overlayPressKeys)
        {
            if (state.overlayPressKeys == state.overlayPressCounts.size())
                return; // more distinct keys in one hold than loops could stack on
            *pressCount = GridOverlayPressCount{keyId, 0};
            ++state.overlayPressKeys;
        }
        // The count before this press picks the loop: with three loops stacked, presses one to
        // four choose candidates 0, 1, 2 and 0 again.
        chosen = candidates[pressCount->count % count];
        ++pressCount->count;
        assignments[static_cast<std::size_t>(state.holdTile)] = chosen->loopNumber;
        pruneGridTileAssignments(assignments, loops);
        // A choice made here never starts a removal, even for the loop the tile already has, and
        // it replaces an assignment still waiting for its loop.
        clearRemoval(state);
        state.pendingAssignmentLoopNumber = 0;
    }
    host.selectGridLoop(chosen->handle);
}

// Handles column 0 below the corner: rows 1 to 3 choose a page, 4 and 5 record and play the tile's
// pattern, 6 and 7 record and play its loop.
void GridKeyDispatch::handleMenuKey(const GridInputEvent& event, int ly, const GridLoopList* loops)
{
    if (ly >= 1 && ly <= 3)
    {
        if (!isGridTileInRange(event.tile))
            return;
        // The row number is used as the enum value, so GridPageMode has to keep its pages at 1 to
        // 3 in the order of the keys.
        const auto mode = static_cast<GridPageMode>(ly);
        GridPageMode previous = GridPageMode::LiveIso;
        {
            const Lock hold(lock);
            auto& page = pages[static_cast<std::size_t>(event.tile)];
            previous = page.pageMode;
            // Pressing the key of the current page must not forget the keys held on it.
            if (previous == mode)
                return;
            page.pageMode = mode;
            resetPage(page);
        }
        // Releases of keys still held will now go to the new page, so the notes of the LiveIso
        // page are ended here.
        if (previous == GridPageMode::LiveIso)
        {
            model.releaseGridNotesForTile(event.tile);
            if (const auto loop = resolveTileVoice(loops, event.tile))
                model.removeMonomeEnvelopeBindingsForVoice(vorl::voiceHandleKey(*loop));
        }
        return;
    }
    if (ly < 4 || ly > 7)
        return;
    // Pattern keys need a loop as well: on a tile that resolves to none, rows 4 to 7 do nothing.
    const auto loop = resolveTileVoice(loops, event.tile);
    if (!loop)
        return;
    switch (ly)
    {
    case 6:
        if (host.isGridDebugEnabled())
            host.logMonomePattern("menu toggle_record tile=" + juce::String(event.tile) +
                                  " t=" + seconds6(event.timeSeconds));
        host.toggleGridLoopRecord(*loop);
        break;
    case 7:
        if (host.isGridDebugEnabled())
            host.logMonomePattern("menu toggle_play tile=" + juce::String(event.tile) +
                                  " t=" + seconds6(event.timeSeconds));
        host.toggleGridLoopPlay(*loop);
        break;
    case 4: model.toggleGridPatternRecording(event.tile, event.timeSeconds); break;
    case 5: model.toggleGridPatternPlayback(event.tile, event.timeSeconds); break;
    default: break;
    }
}

//======================================================================================================
// Removal

void GridKeyDispatch::processPendingLoopRemoval(double nowSeconds)
{
    // Comes first because a waiting assignment is accepted only while the overlay is shown.
    updateHoldState(nowSeconds);
    if (!std::isfinite(nowSeconds))
        return;
    const auto loops = model.getGridLoopsSnapshot();
    applyPendingAssignment(loops.get());

    std::int32_t loopNumber = 0;
    {
        const Lock hold(lock);
        // Both keys must still be down: releasing the corner resets state, and releasing the loop
        // key clears removalPending. Setting removalFired in the same hold keeps a second pass
        // from asking for the same removal.
        if (state.holdActive && state.overlayShown && state.removalPending && !state.removalFired &&
            nowSeconds - state.removalStartSeconds >= gridLoopRemovalHoldSeconds)
        {
            loopNumber = state.removalLoopNumber;
            state.removalFired = true;
        }
    }
    if (loopNumber <= 0)
        return;
    // A loop that has left the list by now gets no request, but its removal is cleared all the
    // same.
    if (const auto* entry = findLoopNumber(loops.get(), loopNumber))
        host.requestGridLoopRemoval(entry->handle);
    const Lock hold(lock);
    clearRemoval(state);
}
