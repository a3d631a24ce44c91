/*
 * Builds the waveform picture of the selected loop and hands it to a keeper, which holds the
 * selection and the published result. Loops are identified by a key made from their handle, so a
 * build looks its loop up in the list again instead of keeping a pointer to it. The structural
 * lock is only tried, and a build that misses it reports false.
 */
#include "processor/SelectedLoopOverview.h"

#include <algorithm>

namespace vorl
{
namespace
{
std::int64_t overviewKeyOf(VoiceHandle loop)
{
    return static_cast<std::int64_t>(voiceHandleKey(loop));
}
} // namespace

SelectedLoopOverview::SelectedLoopOverview(LooperEngine& engineToRead, const LoopRegistry& loopList,
                                           const juce::CriticalSection& structural) noexcept
    : engine(engineToRead), loops(loopList), structuralLock(structural)
{
}

void SelectedLoopOverview::select(std::optional<VoiceHandle> loop) noexcept
{
    keeper.select(loop ? overviewKeyOf(*loop) : WaveformOverviewKeeper::noLoop);
}

void SelectedLoopOverview::update(double nowSeconds, double sampleRate)
{
    // Only a finished build is noted; one that missed the lock is not.
    const auto due = keeper.takeDue(nowSeconds);
    if (due && build(*due, sampleRate))
        keeper.noteBuilt(*due, nowSeconds);
}

// Skips the keeper's due check and ignores the result, so a missed lock is not retried here.
void SelectedLoopOverview::rebuild(double sampleRate)
{
    if (const auto due = keeper.currentSelection())
        build(*due, sampleRate);
}

bool SelectedLoopOverview::build(const WaveformOverviewKeeper::Due& due, double sampleRate)
{
    // A host's state thread may be replacing the loops and their buffers.
    const juce::ScopedTryLock hold(structuralLock);
    if (!hold.isLocked())
        return false;

    const LoopRecord* record = nullptr;
    for (const auto& candidate : loops)
        if (overviewKeyOf(candidate.handle) == due.key)
            record = &candidate;
    // A loop that has gone counts as done, since trying again would not find it either.
    if (record == nullptr)
        return true;
    const auto count = std::min(record->left.size(), record->right.size());
    if (count == 0)
        return true;

    // Stays empty when either query fails, and the picture is then made without a window.
    std::optional<WindowFractions> window;
    const auto seconds = engine.getLoopWindowSeconds(record->handle);
    const auto state = engine.getLoopState(record->handle);
    if (seconds.status == EngineStatus::ok && state.status == EngineStatus::ok)
        window = windowFractionsOf(seconds.start, seconds.end, state.capacitySeconds);

    // The audio thread may be recording into the buffer meanwhile: the picture may mix two blocks.
    const auto overview = makeWaveformOverview(record->left.data(), count, sampleRate, window);
    keeper.tryPublish(overview, due);
    return true;
}

std::optional<WaveformOverview> SelectedLoopOverview::get(VoiceHandle loop) const
{
    return keeper.get(overviewKeyOf(loop));
}
} // namespace vorl
