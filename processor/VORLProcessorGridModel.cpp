// The grid's state kept in the processor: the key queue, the control-event queue, the active grid notes, the
// envelope bindings, the tile assignments and the published loop-handle list.
#include "processor/VORLProcessor.h"

#include "grid/MonomeGridController.h"

namespace
{
// Passes grid input, grid changes and loop lists between threads. Keys and control events wait in
// queues under short spin locks, while the loop lists and envelope bindings are published as
// shared snapshots that are replaced whole, so a reader can keep one without holding a lock. A
// change of the loop list has to be followed by publishing, which also removes tile assignments to
// loops that are gone.
constexpr std::size_t gridControlEventCapacity = 256;
} // namespace

// An FNV-1a hash over the eight bytes of the voice key, lowest byte first, with the low eight bits
// of the note XORed into the top byte. Different bindings may share a hash; the map's equality
// test tells them apart.
std::size_t
VORLProcessor::MonomeEnvelopeBindingKeyHash::operator()(const MonomeEnvelopeBindingKey& key) const noexcept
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

void VORLProcessor::queueGridInput(int x, int y, bool pressed)
{
    const int cols = gridController != nullptr ? gridController->getStatus().cols : 0;

    GridInputEvent event;
    event.x = x;
    event.y = y;
    event.pressed = pressed;
    event.tile = gridTileIndex(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), cols);
    // Taken before the lock, so a wait or a growing queue does not shift the key's time.
    event.timeSeconds = nowSeconds();
    if (isDebugMonomePatternEnabled())
        logMonomePattern("queue_input pressed=" + juce::String(pressed ? 1 : 0) + " x=" + juce::String(x) +
                         " y=" + juce::String(y) + " tile=" + juce::String(event.tile) +
                         " t=" + juce::String(event.timeSeconds, 6));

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
            // Doubles the capacity, or takes the reserve if that is larger, so a queue that has no
            // storage yet gets room as well.
            wanted = std::max<std::size_t>(gridInputEvents.capacity() * 2, gridInputQueueReserve);
        }
        std::vector<GridInputEvent> larger;
        larger.reserve(wanted);
        {
            const juce::SpinLock::ScopedLockType hold(gridInputLock);
            // Tested again because another caller may have grown the queue between the two locks;
            // the new storage is then dropped and the append tried again. The copy fits into the
            // room reserved above, so nothing is allocated under the lock.
            if (gridInputEvents.capacity() < wanted)
            {
                larger.assign(gridInputEvents.begin(), gridInputEvents.end());
                gridInputEvents.swap(larger);
            }
        }
        // `larger` now holds the old storage, freed here outside the lock.
    }
}

void VORLProcessor::renderGridLedFrame(int width, int height, std::vector<float>& levels)
{
    // The LED pages come with the grid pages; until then the grid stays dark.
    levels.assign(static_cast<std::size_t>(std::max(width, 0) * std::max(height, 0)), 0.0f);
}

void VORLProcessor::publishVoiceHandles()
{
    {
        // Held for the pruning alone and released before the lists below are allocated.
        const juce::SpinLock::ScopedLockType hold(gridLock);
        pruneGridTileAssignments();
    }
    auto handles = std::make_shared<std::vector<vorl::VoiceHandle>>();
    handles->reserve(loops.size());
    for (const auto& record : loops)
        handles->push_back(record.handle);
    // The two lists are stored one after the other, so a reader may meet a new one beside an old
    // one. Whoever needs handle and loop number together should take them from the grid list.
    publishedVoiceHandles.store(std::move(handles));
    auto gridLoops = std::make_shared<GridLoopList>();
    gridLoops->reserve(loops.size());
    for (const auto& record : loops)
        gridLoops->push_back({record.handle, record.loopNumber});
    publishedGridLoops.store(std::move(gridLoops));
    noteSettingsChanged();
}

std::shared_ptr<const GridLoopList> VORLProcessor::getGridLoopsSnapshot() const
{
    return publishedGridLoops.load();
}

std::shared_ptr<const std::vector<vorl::VoiceHandle>> VORLProcessor::getVoiceHandlesSnapshot() const
{
    return publishedVoiceHandles.load();
}

// The caller holds gridLock.
void VORLProcessor::pruneGridTileAssignments()
{
    std::erase_if(gridTileAssignments,
                  [this](const auto& assignment) { return !isLoopNumberInUse(assignment.second); });
}

void VORLProcessor::releaseGridNotesForVoice(vorl::VoiceHandle loop)
{
    bool released = false;
    for (auto it = activeGridNotes.begin(); it != activeGridNotes.end();)
    {
        if (!vorl::sameVoiceHandle(it->second.loop, loop))
        {
            ++it;
            continue;
        }
        // The note is read from the entry, so the note-off has to come before the erase.
        engine.noteOff(loop, it->second.note);
        it = activeGridNotes.erase(it);
        released = true;
    }
    if (released)
        updateGridNotesActiveFlag();
}

void VORLProcessor::updateGridNotesActiveFlag()
{
    gridNotesActive.store(!activeGridNotes.empty(), std::memory_order_release);
}

void VORLProcessor::clearMonomeEnvelopeBindings()
{
    monomeEnvelopeBindings.clear();
    publishMonomeEnvelopeBindings();
}

void VORLProcessor::removeMonomeEnvelopeBindingsForVoice(std::uint64_t voiceKey)
{
    // Publishing builds a copy: only when a binding went.
    if (std::erase_if(monomeEnvelopeBindings,
                      [voiceKey](const auto& binding) { return binding.first.voiceKey == voiceKey; }) > 0)
        publishMonomeEnvelopeBindings();
}

// Copies the map into a new snapshot, while holders of the former one keep it unchanged. Has to
// follow every edit of the bindings, or readers go on with the old ones.
void VORLProcessor::publishMonomeEnvelopeBindings()
{
    publishedMonomeEnvelopeBindings.store(
        std::make_shared<const MonomeEnvelopeBindings>(monomeEnvelopeBindings));
}

std::shared_ptr<const VORLProcessor::MonomeEnvelopeBindings> VORLProcessor::getMonomeEnvelopeBindings() const
{
    return publishedMonomeEnvelopeBindings.load();
}

void VORLProcessor::pushGridControlEvent(const GridControlEvent& event)
{
    const juce::SpinLock::ScopedLockType hold(gridControlEventLock);
    // A full queue gives up its oldest event, so the newest gets in: the 257th waiting event
    // pushes out the first.
    if (gridControlEvents.size() >= gridControlEventCapacity)
        gridControlEvents.erase(gridControlEvents.begin());
    gridControlEvents.push_back(event);
}

void VORLProcessor::takeGridControlEvents(std::vector<GridControlEvent>& out)
{
    // Must come before the swap, which makes this vector the new queue; old events left in it
    // would be delivered again. Its storage is kept, so the two buffers take turns.
    out.clear();
    const juce::SpinLock::ScopedLockType hold(gridControlEventLock);
    if (!gridControlEvents.empty())
        out.swap(gridControlEvents);
}
