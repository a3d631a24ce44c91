// The waveform overview of the selected loop: selection from any thread, builds on the message thread.
#include "processor/VORLProcessor.h"

namespace
{
std::int64_t overviewKeyOf(vorl::VoiceHandle loop)
{
    return static_cast<std::int64_t>(vorl::voiceHandleKey(loop));
}
} // namespace

void VORLProcessor::setWaveformOverviewLoop(std::optional<vorl::VoiceHandle> loop) noexcept
{
    waveformOverview.select(loop ? overviewKeyOf(*loop) : vorl::WaveformOverviewKeeper::noLoop);
}

void VORLProcessor::updateWaveformOverview()
{
    const double now = nowSeconds();
    const auto due = waveformOverview.takeDue(now);
    if (due && buildWaveformOverview(*due))
        waveformOverview.noteBuilt(*due, now);
}

void VORLProcessor::rebuildWaveformOverview()
{
    if (const auto due = waveformOverview.currentSelection())
        buildWaveformOverview(*due);
}

bool VORLProcessor::buildWaveformOverview(const vorl::WaveformOverviewKeeper::Due& due)
{
    // A host's state thread may be replacing the loops and their buffers: read them only while no structural
    // change runs, and never wait for one.
    const juce::ScopedTryLock hold(structuralLock);
    if (!hold.isLocked())
        return false;

    const vorl::LoopRecord* record = nullptr;
    for (const auto& candidate : loops)
        if (overviewKeyOf(candidate.handle) == due.key)
            record = &candidate;
    if (record == nullptr)
        return true;
    const auto count = std::min(record->left.size(), record->right.size());
    if (count == 0)
        return true;

    std::optional<vorl::WindowFractions> window;
    const auto seconds = engine.getLoopWindowSeconds(record->handle);
    const auto state = engine.getLoopState(record->handle);
    if (seconds.status == vorl::EngineStatus::ok && state.status == vorl::EngineStatus::ok)
        window = vorl::windowFractionsOf(seconds.start, seconds.end, state.capacitySeconds);

    // The audio thread may be recording into the buffer meanwhile: the picture may mix two blocks.
    const auto overview = vorl::makeWaveformOverview(record->left.data(), count, getSampleRate(), window);
    waveformOverview.tryPublish(overview, due);
    return true;
}

std::optional<vorl::WaveformOverview> VORLProcessor::getWaveformOverview(vorl::VoiceHandle loop) const
{
    return waveformOverview.get(overviewKeyOf(loop));
}
