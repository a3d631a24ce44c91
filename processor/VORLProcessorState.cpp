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

void VORLProcessor::copyListedLoopsAudio(std::span<vorl::ListedLoopCopy> copies,
                                         vorl::pages::ReadyPieces& chunkPages)
{
    constexpr std::size_t bytesPerFrame = 2 * sizeof(float);
    const vorl::StructuralChanges::ListHold hold(structural);
    for (std::size_t first = 0; first < copies.size(); first += vorl::LoopAudioCopier::maxCopies)
    {
        const auto batch =
            copies.subspan(first, std::min(vorl::LoopAudioCopier::maxCopies, copies.size() - first));
        std::vector<std::unique_ptr<vorl::LoopAudioCopier::Copy>> running(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i)
        {
            auto& wanted = batch[i];
            wanted.copied = false;
            const auto* record = findLoop(wanted.loop);
            if (record != nullptr && wanted.floatPairs.size() ==
                                         bytesPerFrame * std::min(record->left.size(), record->right.size()))
                running[i] = audioCopier.start(
                    wanted.loop, {nullptr, nullptr, wanted.floatPairs.data(), &chunkPages, wanted.offset});
        }
        // Loop after loop, the pages the copies write: blocks copy behind.
        for (const auto& copy : running)
            if (copy != nullptr)
                audioCopier.makeTargetPagesReady(*copy);
        for (std::size_t i = 0; i < batch.size(); ++i)
        {
            auto& wanted = batch[i];
            auto& copy = running[i];
            if (copy == nullptr)
                continue;
            if (!audioCopier.finish(*copy))
            {
                // The target as it was given: zero.
                const auto from = audioCopier.firstWrittenFrame(*copy);
                const auto end = audioCopier.endOfWrittenFrames(*copy);
                if (from < end)
                    std::fill(wanted.floatPairs.begin() + static_cast<std::ptrdiff_t>(bytesPerFrame * from),
                              wanted.floatPairs.begin() + static_cast<std::ptrdiff_t>(bytesPerFrame * end),
                              std::uint8_t{0});
                copy.reset();
                continue;
            }
            const auto& placement = audioCopier.placement(*copy);
            wanted.state = placement.state;
            wanted.window = placement.window;
            wanted.take = placement.take;
            wanted.copied = true;
            copy.reset();
        }
    }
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
