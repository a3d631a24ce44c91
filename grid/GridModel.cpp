#include "grid/GridModel.h"

#include <algorithm>

namespace vorl
{
namespace
{
constexpr std::size_t gridControlEventCapacity = 256;
constexpr int tileSize = 8;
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

void GridModel::queueGridInput(int x, int y, bool pressed, int cols)
{
    const int tilesAcross = (cols + tileSize - 1) / tileSize;

    GridInputEvent event;
    event.x = x;
    event.y = y;
    event.pressed = pressed;
    event.tile = x / tileSize + tilesAcross * (y / tileSize);
    event.timeSeconds = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    {
        const juce::SpinLock::ScopedLockType hold(gridInputLock);
        gridInputEvents.push_back(event);
    }
    gridInputPending.store(true, std::memory_order_release);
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
    std::erase_if(monomeEnvelopeBindings,
                  [voiceKey](const auto& binding) { return binding.first.voiceKey == voiceKey; });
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
} // namespace vorl
