// The host's save and restore (state/HostState) as the processor's entry points, and what it asks of the
// processor: the loop list, loops made and taken back, and the host's lanes after a restore.

#include "processor/VORLProcessor.h"

#include "controls/HostParameterValues.h"

#include <algorithm>

void VORLProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    hostState.getStateInformation(destData);
}

void VORLProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    hostState.setStateInformation(data, sizeInBytes);
}

vorl::ListedLoopAudio VORLProcessor::listedLoopAudio(std::size_t index) const
{
    const auto& record = *(loops.begin() + static_cast<std::ptrdiff_t>(index));
    return {record.handle, record.loopNumber, record.left, record.right};
}

void VORLProcessor::beginLoopListHold()
{
    structural.holdList();
}

void VORLProcessor::endLoopListHold()
{
    structural.releaseList();
}

void VORLProcessor::publishControlStateBesideAudio()
{
    const vorl::StructuralChanges::HandOver handOver(structural);
    controls.publishControlStateNow();
}

bool VORLProcessor::copyListedLoopAudio(vorl::VoiceHandle loop, std::span<std::uint8_t> floatPairs,
                                        vorl::pages::ReadyPieces& chunkPages, std::size_t offset,
                                        vorl::LoopState& state, vorl::LoopWindowResult& window)
{
    constexpr std::size_t bytesPerFrame = 2 * sizeof(float);
    const vorl::StructuralChanges::ListHold hold(structural);
    const auto* record = findLoop(loop);
    if (record == nullptr ||
        floatPairs.size() != bytesPerFrame * std::min(record->left.size(), record->right.size()))
        return false;
    const auto copy = audioCopier.start(loop, {nullptr, nullptr, floatPairs.data(), &chunkPages, offset});
    if (copy == nullptr)
        return false;
    if (!audioCopier.finish(*copy))
    {
        // The target as it was given: zero.
        const auto first = audioCopier.firstWrittenFrame(*copy);
        const auto end = audioCopier.endOfWrittenFrames(*copy);
        if (first < end)
            std::fill(floatPairs.begin() + static_cast<std::ptrdiff_t>(bytesPerFrame * first),
                      floatPairs.begin() + static_cast<std::ptrdiff_t>(bytesPerFrame * end), std::uint8_t{0});
        return false;
    }
    const auto& placement = audioCopier.placement(*copy);
    state = placement.state;
    window = placement.window;
    return true;
}

// The host's lanes take the restored active loop's values, so the host shows and saves what the loop plays;
// the intake learns them as the values in force, so the host's echo moves nothing.
void VORLProcessor::showRestoredValuesOnHostParameters()
{
    auto& state = controlState;
    if (!state.activeLoop || findLoop(*state.activeLoop) == nullptr)
        return;
    const auto loop = *state.activeLoop;
    // The block holds the restored values with the window the loop's audio was loaded with.
    const auto parameters = makeVoiceParameters(loop);
    if (!parameters)
        return;

    const auto sources = controls.inputSlotSources(loop);
    for (int index = 0; index < loopParameterCount; ++index)
    {
        if (const auto kind = vorl::parameterKindOfHostParameter(static_cast<std::uint8_t>(index)))
            setParameterValue(index, vorl::readParameterKindValue(*parameters, *kind, sources));
        state.lastHostParameterValues[static_cast<std::size_t>(index)] =
            static_cast<float>(getParameterValue(index));
    }
    state.hostParameterBaselineValid = true;
}
