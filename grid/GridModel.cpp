#include "grid/GridModel.h"

#include <algorithm>

namespace vorl
{
namespace
{
constexpr std::size_t gridControlEventCapacity = 256;
} // namespace

std::size_t MonomeEnvelopeBindingKeyHash::operator()(const MonomeEnvelopeBindingKey& key) const noexcept
{
    constexpr std::uint64_t fnvOffset = 14695981039346656037ull;
    constexpr std::uint64_t fnvPrime = 1099511628211ull;
    const std::uint64_t mixed = key.voiceKey ^ (static_cast<std::uint64_t>(key.note) << 56);
    std::uint64_t hash = fnvOffset;
    for (int byte = 0; byte < 8; ++byte)
    {
        hash ^= (mixed >> (8 * byte)) & 0xFFu;
        hash *= fnvPrime;
    }
    return static_cast<std::size_t>(hash);
}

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
        std::size_t wanted = 0;
        {
            const juce::SpinLock::ScopedLockType hold(gridInputLock);
            if (gridInputEvents.size() < gridInputEvents.capacity())
            {
                gridInputEvents.push_back(event);
                gridInputPending.store(true, std::memory_order_release);
                return;
            }
            wanted = std::max<std::size_t>(gridInputEvents.capacity() * 2, gridInputQueueReserve);
        }
        std::vector<GridInputEvent> larger;
        larger.reserve(wanted);
        {
            const juce::SpinLock::ScopedLockType hold(gridInputLock);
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
        const juce::SpinLock::ScopedLockType hold(gridInputLock);
        gridInputBatch.swap(reserved);
    }
    std::vector<GridInputEvent> queueRoom;
    queueRoom.reserve(gridInputQueueReserve);
    const juce::SpinLock::ScopedLockType hold(gridInputLock);
    if (gridInputEvents.capacity() < gridInputQueueReserve)
    {
        queueRoom.assign(gridInputEvents.begin(), gridInputEvents.end());
        gridInputEvents.swap(queueRoom);
    }
}

void GridModel::renderGridLedFrame(int width, int height, std::vector<float>& levels)
{
    // The LED pages come with the grid pages; until then the grid stays dark.
    levels.assign(static_cast<std::size_t>(std::max(width, 0) * std::max(height, 0)), 0.0f);
}

void GridModel::pruneGridTileAssignments()
{
    const juce::SpinLock::ScopedLockType hold(gridLock);
    pruneGridTileAssignmentsLocked();
}

void GridModel::pruneGridTileAssignmentsLocked()
{
    std::erase_if(gridTileAssignments,
                  [this](const auto& assignment) { return !loops.isLoopNumberInUse(assignment.second); });
}

void GridModel::releaseGridNotesForVoice(VoiceHandle loop)
{
    bool released = false;
    for (auto it = activeGridNotes.begin(); it != activeGridNotes.end();)
    {
        if (!sameVoiceHandle(it->second.loop, loop))
        {
            ++it;
            continue;
        }
        engine.noteOff(loop, it->second.note);
        it = activeGridNotes.erase(it);
        released = true;
    }
    if (released)
        updateGridNotesActiveFlag();
}

void GridModel::releaseAllGridNotes()
{
    for (const auto& entry : activeGridNotes)
        engine.noteOff(entry.second.loop, entry.second.note);
    activeGridNotes.clear();
    updateGridNotesActiveFlag();
    // Publishing builds a copy: only when there is something to take back.
    if (!monomeEnvelopeBindings.empty())
        clearMonomeEnvelopeBindings();
}

void GridModel::releaseGridNotesForTile(std::int32_t tile)
{
    constexpr std::uint64_t notesPerTile = 256; // a note's key is tile * 256 + note
    bool released = false;
    for (auto it = activeGridNotes.begin(); it != activeGridNotes.end();)
    {
        if (it->first / notesPerTile != static_cast<std::uint64_t>(tile))
        {
            ++it;
            continue;
        }
        engine.noteOff(it->second.loop, it->second.note);
        it = activeGridNotes.erase(it);
        released = true;
    }
    if (released)
        updateGridNotesActiveFlag();
}

void GridModel::forgetGridNotes()
{
    activeGridNotes.clear();
    updateGridNotesActiveFlag();
}

void GridModel::forgetGridNotesOfVoice(VoiceHandle loop)
{
    std::erase_if(activeGridNotes,
                  [loop](const auto& note) { return sameVoiceHandle(note.second.loop, loop); });
    updateGridNotesActiveFlag();
}

void GridModel::updateGridNotesActiveFlag()
{
    gridNotesActive.store(!activeGridNotes.empty(), std::memory_order_release);
}

void GridModel::clearMonomeEnvelopeBindings()
{
    monomeEnvelopeBindings.clear();
    publishMonomeEnvelopeBindings();
}

void GridModel::removeMonomeEnvelopeBindingsForVoice(std::uint64_t voiceKey)
{
    // Publishing builds a copy: only when a binding went.
    if (std::erase_if(monomeEnvelopeBindings,
                      [voiceKey](const auto& binding) { return binding.first.voiceKey == voiceKey; }) > 0)
        publishMonomeEnvelopeBindings();
}

void GridModel::publishMonomeEnvelopeBindings()
{
    publishedMonomeEnvelopeBindings.store(
        std::make_shared<const MonomeEnvelopeBindings>(monomeEnvelopeBindings));
}

std::shared_ptr<const MonomeEnvelopeBindings> GridModel::getMonomeEnvelopeBindings() const
{
    return publishedMonomeEnvelopeBindings.load();
}

void GridModel::reserveGridControlEvents(std::size_t capacity)
{
    const juce::SpinLock::ScopedLockType hold(gridControlEventLock);
    gridControlEvents.reserve(capacity);
}

void GridModel::pushGridControlEvent(const GridControlEvent& event)
{
    const juce::SpinLock::ScopedLockType hold(gridControlEventLock);
    if (gridControlEvents.size() >= gridControlEventCapacity)
        gridControlEvents.erase(gridControlEvents.begin());
    gridControlEvents.push_back(event);
}

void GridModel::takeGridControlEvents(std::vector<GridControlEvent>& out)
{
    out.clear();
    const juce::SpinLock::ScopedLockType hold(gridControlEventLock);
    if (!gridControlEvents.empty())
        out.swap(gridControlEvents);
}

void GridModel::reset()
{
    forgetGridNotes();
    clearMonomeEnvelopeBindings();
    {
        const juce::SpinLock::ScopedLockType hold(gridLock);
        gridTileAssignments.clear();
        gridState = MonomeGridState{};
        gridPatterns.clear();
        updateGridPatternPlayingFlag();
    }
    gridInputPending.store(false, std::memory_order_relaxed);
}

void GridModel::resetGridState()
{
    const juce::SpinLock::ScopedLockType hold(gridLock);
    gridState = MonomeGridState{};
}
void GridModel::syncGridConnection(const MonomeGridStatus* status)
{
    dispatch.syncConnection(status);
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
        const juce::SpinLock::ScopedLockType hold(gridInputLock);
        gridInputBatch.swap(gridInputEvents);
        gridInputPending.store(false, std::memory_order_release);
    }
    dispatch.dispatch(gridInputBatch, status);
}
} // namespace vorl
