/*
 * Holds the grid's shared state and passes key events from the grid side to the audio thread,
 * where GridKeyDispatch turns them into actions on loops. queueGridInput appends under a short
 * lock, and dispatchGridEvents swaps the whole queue out and handles it in order. Sounding notes
 * are recorded per tile and note, so they can be released by tile, by loop or all at once.
 * Separate locks guard the input queue, the tile state and the control events, while envelope
 * bindings are single atomic words that the LED frame reads without a lock.
 */
#include "grid/GridModel.h"

#include <algorithm>

namespace vorl
{
namespace
{
constexpr std::size_t gridControlEventCapacity = 256;
constexpr std::uint64_t notesPerTile = 256; // a grid note's cell is tile * 256 + note
} // namespace

namespace
{
// A binding packs x into bits 0 to 11, y into bits 12 to 23, this bit, and the loop's generation
// into the upper 32. The bit tells a binding at key (0, 0) from an empty entry.
constexpr std::uint64_t bindingBoundBit = 1ull << 24;
constexpr std::uint64_t bindingCoordinateMask = 0xFFFu;

// One run of notes per loop slot. Callers check loop.index against maxLoopCount first.
std::size_t bindingIndex(VoiceHandle loop, std::uint8_t note) noexcept
{
    return static_cast<std::size_t>(loop.index) * gridBindingNotes + (note & 0x7Fu);
}
} // namespace

// The dispatch works on this model's own lock, state and tile tables by reference, so both sides
// share one lock and the model must stay at one address.
GridModel::GridModel(LooperEngine& looperEngine, const GridLoopList& loopList, GridDispatchHost& dispatchHost)
    : engine(looperEngine), loops(loopList),
      dispatch(dispatchHost, *this, gridLock, gridState, gridTileAssignments, gridTilePages),
      host(dispatchHost)
{
    // Recording appends into this room on the audio thread; reading a saved pattern keeps within it.
    for (auto& pattern : gridPatterns)
        pattern.events.reserve(gridPatternEventCapacity);
}

// The tile is fixed here, from the width at the time of the key: on 16 columns, key (9, 3) belongs
// to tile 1.
void GridModel::queueGridInput(int x, int y, bool pressed, int cols, double timeSeconds)
{
    GridInputEvent event;
    event.x = x;
    event.y = y;
    event.pressed = pressed;
    event.tile = gridTileIndex(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), cols);
    event.timeSeconds = timeSeconds;
    if (host.isGridDebugEnabled())
        host.logMonomePattern("queue_input pressed=" + juce::String(pressed ? 1 : 0) +
                              " x=" + juce::String(x) + " y=" + juce::String(y) + " tile=" +
                              juce::String(event.tile) + " t=" + juce::String(event.timeSeconds, 6));

    // The lock covers an append into room that exists; growing happens outside it, so the audio thread's
    // swap never waits for an allocation, and no key is dropped.
    for (;;)
    {
        // Each round either appends or learns the size to allocate, grows the queue and tries
        // again.
        std::size_t wanted = 0;
        {
            const vorl::ScopedSpinLock hold(gridInputLock);
            if (gridInputEvents.size() < gridInputEvents.capacity())
            {
                gridInputEvents.push_back(event);
                // Set under the same lock as the append, so a swap on the audio thread cannot
                // clear the flag for a key it did not take.
                gridInputPending.store(true, std::memory_order_release);
                return;
            }
            // Doubling keeps growth rare; the minimum covers a queue that has no storage yet.
            wanted = std::max<std::size_t>(gridInputEvents.capacity() * 2, gridInputQueueReserve);
        }
        std::vector<GridInputEvent> larger;
        larger.reserve(wanted);
        {
            const vorl::ScopedSpinLock hold(gridInputLock);
            // Checked again because the audio thread may have swapped in other storage while the
            // lock was free. If there is room now, the new vector is dropped; otherwise the keys
            // fit its reserved room without allocating.
            if (gridInputEvents.capacity() < wanted)
            {
                larger.assign(gridInputEvents.begin(), gridInputEvents.end());
                gridInputEvents.swap(larger);
            }
        }
        // `larger` now holds the old storage, freed here outside the lock.
    }
}

void GridModel::reserveGridInput()
{
    // The key queue and the audio thread's batch swap storage every block: both keep room.
    if (gridInputBatch.capacity() < gridInputQueueReserve)
    {
        std::vector<GridInputEvent> reserved;
        reserved.reserve(gridInputQueueReserve);
        // Declared after the vector, so the lock is released before the old storage is freed.
        const vorl::ScopedSpinLock hold(gridInputLock);
        gridInputBatch.swap(reserved);
    }
    std::vector<GridInputEvent> queueRoom;
    queueRoom.reserve(gridInputQueueReserve);
    const vorl::ScopedSpinLock hold(gridInputLock);
    if (gridInputEvents.capacity() < gridInputQueueReserve)
    {
        // Keys already queued move along in order, and the reserved room means this copy does not
        // allocate under the lock.
        queueRoom.assign(gridInputEvents.begin(), gridInputEvents.end());
        gridInputEvents.swap(queueRoom);
    }
}

void GridModel::pruneGridTileAssignments()
{
    const vorl::ScopedSpinLock hold(gridLock);
    pruneGridTileAssignmentsLocked();
}

// The caller holds gridLock. Entries of 0 mean no assignment and are skipped.
void GridModel::pruneGridTileAssignmentsLocked()
{
    for (auto& loopNumber : gridTileAssignments)
        if (loopNumber != 0 && !loops.isLoopNumberInUse(loopNumber))
            loopNumber = 0;
}

// The pointer stays good only until the next erase, which may move another note into its place.
GridModel::ActiveGridNote* GridModel::findActiveGridNote(std::uint64_t cell)
{
    for (std::size_t i = 0; i < activeGridNoteCount; ++i)
        if (activeGridNotes[i].cell == cell)
            return &activeGridNotes[i];
    return nullptr;
}

// Fills the gap with the last note, so order is not kept. A loop that erases must look at the same
// index again before moving on.
void GridModel::eraseActiveGridNote(ActiveGridNote* note)
{
    *note = activeGridNotes[--activeGridNoteCount];
}

// Covers both sources of notes: those played by patterns, tile by tile, then those held by keys.
void GridModel::releaseGridNotesForVoice(VoiceHandle loop)
{
    for (std::size_t tile = 0; tile < patternNotes.size(); ++tile)
        if (sameVoiceHandle(patternNotes[tile].loop, loop))
            releasePatternNotes(static_cast<std::int32_t>(tile));
    bool released = false;
    for (std::size_t i = 0; i < activeGridNoteCount;)
    {
        auto& entry = activeGridNotes[i];
        if (!sameVoiceHandle(entry.loop, loop))
        {
            ++i;
            continue;
        }
        // The cell's low byte is the note: tile 2 with note 60 is cell 572, and 572 & 0xFF gives
        // back 60.
        engine.noteOff(loop, static_cast<std::uint8_t>(entry.cell & 0xFFu));
        eraseActiveGridNote(&entry);
        released = true;
    }
    if (released)
        updateGridNotesActiveFlag();
}

void GridModel::releaseAllGridNotes()
{
    for (std::size_t i = 0; i < activeGridNoteCount; ++i)
        engine.noteOff(activeGridNotes[i].loop, static_cast<std::uint8_t>(activeGridNotes[i].cell & 0xFFu));
    activeGridNoteCount = 0;
    updateGridNotesActiveFlag();
    releaseAllPatternNotes();
    clearMonomeEnvelopeBindings();
}

// Ends only the notes held by keys; pattern notes of the tile keep sounding.
void GridModel::releaseGridNotesForTile(std::int32_t tile)
{
    bool released = false;
    for (std::size_t i = 0; i < activeGridNoteCount;)
    {
        auto& entry = activeGridNotes[i];
        if (entry.cell / notesPerTile != static_cast<std::uint64_t>(tile))
        {
            ++i;
            continue;
        }
        engine.noteOff(entry.loop, static_cast<std::uint8_t>(entry.cell & 0xFFu));
        eraseActiveGridNote(&entry);
        released = true;
    }
    if (released)
        updateGridNotesActiveFlag();
}

// Drops the records without sending note-offs, unlike the release methods, so a note still
// sounding in the engine can no longer be ended from here.
void GridModel::forgetGridNotes()
{
    activeGridNoteCount = 0;
    for (auto& played : patternNotes)
        played = PatternNotes{};
    updateGridNotesActiveFlag();
}

void GridModel::forgetGridNotesOfVoice(VoiceHandle loop)
{
    for (std::size_t i = 0; i < activeGridNoteCount;)
    {
        if (sameVoiceHandle(activeGridNotes[i].loop, loop))
            eraseActiveGridNote(&activeGridNotes[i]);
        else
            ++i;
    }
    for (auto& played : patternNotes)
        if (sameVoiceHandle(played.loop, loop))
            played = PatternNotes{};
    updateGridNotesActiveFlag();
}

// Must follow every change of activeGridNoteCount, since the atomic flag is a copy of whether that
// count is above zero.
void GridModel::updateGridNotesActiveFlag()
{
    gridNotesActive.store(activeGridNoteCount > 0, std::memory_order_release);
}

void GridModel::clearMonomeEnvelopeBindings()
{
    // Spares the scan of the whole table when nothing was bound since the last clear.
    if (!monomeEnvelopeBound)
        return;
    for (auto& binding : monomeEnvelopeBindings)
        binding.store(0, std::memory_order_relaxed);
    monomeEnvelopeBound = false;
}

// The key has the slot in its upper half and the generation in its lower one. Only entries of that
// generation are cleared, so bindings of a newer loop in the same slot survive.
void GridModel::removeMonomeEnvelopeBindingsForVoice(std::uint64_t voiceKey)
{
    const auto slot = static_cast<std::size_t>(voiceKey >> 32);
    const auto generation = voiceKey & 0xFFFFFFFFu;
    if (slot >= maxLoopCount)
        return;
    for (std::size_t note = 0; note < gridBindingNotes; ++note)
    {
        auto& binding = monomeEnvelopeBindings[slot * gridBindingNotes + note];
        if ((binding.load(std::memory_order_relaxed) >> 32) == generation)
            binding.store(0, std::memory_order_relaxed);
    }
}

// Everything goes into one atomic store, so a reader never mixes the x of one binding with the y
// of another. Key (9, 2) gives the lower half 0x1002009.
void GridModel::bindMonomeEnvelope(VoiceHandle loop, std::uint8_t note, std::int32_t x, std::int32_t y)
{
    if (loop.index >= maxLoopCount)
        return;
    const std::uint64_t value = (static_cast<std::uint64_t>(loop.generation) << 32) | bindingBoundBit |
                                ((static_cast<std::uint64_t>(y) & bindingCoordinateMask) << 12) |
                                (static_cast<std::uint64_t>(x) & bindingCoordinateMask);
    monomeEnvelopeBindings[bindingIndex(loop, note)].store(value, std::memory_order_relaxed);
    monomeEnvelopeBound = true;
}

std::optional<MonomeEnvelopeBinding> GridModel::findMonomeEnvelopeBinding(VoiceHandle loop,
                                                                          std::uint8_t note) const
{
    if (loop.index >= maxLoopCount)
        return std::nullopt;
    const auto value = monomeEnvelopeBindings[bindingIndex(loop, note)].load(std::memory_order_relaxed);
    // A different generation means the slot has since passed to another loop, so the old binding
    // does not count.
    if ((value & bindingBoundBit) == 0 || (value >> 32) != loop.generation)
        return std::nullopt;
    return MonomeEnvelopeBinding{static_cast<std::int32_t>(value & bindingCoordinateMask),
                                 static_cast<std::int32_t>((value >> 12) & bindingCoordinateMask)};
}

void GridModel::reserveGridControlEvents(std::size_t capacity)
{
    const vorl::ScopedSpinLock hold(gridControlEventLock);
    gridControlEvents.reserve(capacity);
}

void GridModel::pushGridControlEvent(const vorl::LoopValueChange& change)
{
    const vorl::ScopedSpinLock hold(gridControlEventLock);
    // At 256 waiting changes the oldest gives way, so the newest are kept, in order.
    if (gridControlEvents.size() >= gridControlEventCapacity)
        gridControlEvents.erase(gridControlEvents.begin());
    gridControlEvents.push_back(change);
}

// The swap hands the caller's emptied storage to the queue, so room reserved in both vectors lets
// later pushes avoid allocating.
void GridModel::takeGridControlEvents(std::vector<vorl::LoopValueChange>& out)
{
    out.clear();
    const vorl::ScopedSpinLock hold(gridControlEventLock);
    if (!gridControlEvents.empty())
        out.swap(gridControlEvents);
}

// Forgets notes instead of releasing them and leaves the tile pages as they are. Tile state and
// patterns are cleared under one lock, so the LED frame cannot copy a half-reset grid.
void GridModel::reset()
{
    forgetGridNotes();
    clearMonomeEnvelopeBindings();
    {
        const vorl::ScopedSpinLock hold(gridLock);
        gridTileAssignments.fill(0);
        gridState = MonomeGridState{};
        for (auto& pattern : gridPatterns)
            pattern.clear();
        gridPatternPlaying.store(false, std::memory_order_release);
    }
    gridInputPending.store(false, std::memory_order_relaxed);
}

// Clears the hold and overlay state alone; assignments, pages and patterns stay.
void GridModel::resetGridState()
{
    const vorl::ScopedSpinLock hold(gridLock);
    gridState = MonomeGridState{};
}
void GridModel::syncGridConnection(const MonomeGridStatus* status)
{
    dispatch.syncConnection(status);
    // Published after the dispatch has followed the change; a null status counts as disconnected.
    gridConnected.store(status != nullptr && status->connected, std::memory_order_release);
}

void GridModel::processGridPendingLoopRemoval(double nowSeconds)
{
    dispatch.processPendingLoopRemoval(nowSeconds);
}

void GridModel::dispatchGridEvents(const MonomeGridStatus& status)
{
    {
        // Only a swap under the lock: the batch's storage was reserved outside the audio thread, and the
        // queue grows on the grid thread.
        const vorl::ScopedSpinLock hold(gridInputLock);
        // The batch must be empty here, or old keys would return to the queue; dispatch() leaves
        // it so.
        gridInputBatch.swap(gridInputEvents);
        gridInputPending.store(false, std::memory_order_release);
    }
    dispatch.dispatch(gridInputBatch, status);
}
} // namespace vorl
