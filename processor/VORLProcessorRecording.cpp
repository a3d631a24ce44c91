// What recording control asks of the processor: the thread that owns recording state, the globals it decides
// with, the loops' settings and the host's transport.
#include "processor/VORLProcessor.h"

bool VORLProcessor::ownsRecordingState() const
{
    return inAudioCallback || isSuspended();
}

// The thread that owns recording state decides with the values in force: the published copies lag by up to a
// publication interval, and pending requests are merged before queued record requests run.

bool VORLProcessor::recordChainInForce() const
{
    return ownsRecordingState() ? globalSettings.recordChainEnabled : isRecordChainEnabled();
}

bool VORLProcessor::autoTruncationInForce() const
{
    return ownsRecordingState() ? globalSettings.autoTruncationEnabled : isAutoTruncationEnabled();
}

double VORLProcessor::recordThresholdInForceDb() const
{
    return ownsRecordingState() ? globalSettings.recordThresholdDb : getRecordThresholdDb();
}

const vorl::LoopSettings* VORLProcessor::findLoopSettings(vorl::VoiceHandle loop) const
{
    return loopSettings.find(vorl::voiceHandleKey(loop));
}

void VORLProcessor::followHostTransport()
{
    auto* playHead = getPlayHead();
    const auto position =
        playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>{};
    recording.followHostTransport(position ? std::optional<bool>(position->getIsPlaying()) : std::nullopt);
}
