// What recording control asks of the processor: the thread that owns recording state, the globals it decides
// with, the loops' settings and the host's transport.
#include "processor/VORLProcessor.h"

bool VORLProcessor::ownsRecordingState() const
{
    return inAudioCallback || structural.holdsSuspendedProcessing();
}

bool VORLProcessor::requestRecording(bool (vorl::RecordingControl::*entrance)(vorl::VoiceHandle),
                                     vorl::VoiceHandle loop)
{
    if (inAudioCallback || audioPrepared.load(std::memory_order_acquire))
        return (recording.*entrance)(loop);
    // No block runs to carry out a queued request. While another thread holds a structural change, wait for it
    // to end and act as its owner; otherwise the lock stays held, so that no change begins meanwhile.
    const juce::ScopedTryLock free(structural.lock());
    if (free.isLocked())
        return (recording.*entrance)(loop);
    const StructuralChange change(*this);
    return (recording.*entrance)(loop);
}

// The thread that owns recording state decides with the values in force: the published copies lag by up to a
// publication interval, and pending requests are merged before queued record requests run.

bool VORLProcessor::recordChainInForce() const
{
    return ownsRecordingState() ? controls.globalSettingsInForce().recordChainEnabled
                                : controls.isRecordChainEnabled();
}

bool VORLProcessor::autoTruncationInForce() const
{
    return ownsRecordingState() ? controls.globalSettingsInForce().autoTruncationEnabled
                                : controls.isAutoTruncationEnabled();
}

double VORLProcessor::recordThresholdInForceDb() const
{
    return ownsRecordingState() ? controls.globalSettingsInForce().recordThresholdDb
                                : controls.getRecordThresholdDb();
}

std::optional<vorl::VoiceParameters> VORLProcessor::loopValuesInForce(vorl::VoiceHandle loop) const
{
    if (ownsRecordingState())
    {
        const auto* block = controlState.liveLoopControls.find(vorl::voiceHandleKey(loop));
        return block != nullptr ? std::optional(block->parameters) : std::nullopt;
    }
    if (const auto controls = getLoopControls(loop))
        return controls->parameters;
    return std::nullopt;
}

void VORLProcessor::storeLoopWindow(vorl::VoiceHandle loop, double startSeconds, double lengthSeconds)
{
    auto* block = controlState.liveLoopControls.find(vorl::voiceHandleKey(loop));
    if (block == nullptr)
        return;
    block->parameters.loopStartSeconds = startSeconds;
    block->parameters.loopLengthSeconds = lengthSeconds;
    controlState.markControlStateDirty();
    noteSettingsChanged();
}

void VORLProcessor::followHostTransport()
{
    auto* playHead = getPlayHead();
    const auto position =
        playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>{};
    recording.followHostTransport(position ? std::optional<bool>(position->getIsPlaying()) : std::nullopt);
}
