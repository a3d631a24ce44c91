// Settings changes that other threads ask for (the live-coding runtime): the settings and the loops' value
// blocks belong to the audio thread, so while audio runs the requests wait for the start of its next block
// instead of writing them under its feet.
#include "processor/VORLProcessor.h"

namespace
{
void logDroppedSettingsRequest()
{
    juce::Logger::writeToLog("[VORL] loop settings request dropped: too many requests pending");
}
} // namespace

std::uint64_t VORLProcessor::requestLoopSettings(vorl::VoiceHandle loop,
                                                 const vorl::LoopSettingsRequest& request)
{
    const auto sequence = settingsRequests.requestLoopSettings(loop, request);
    if (sequence == 0)
    {
        logDroppedSettingsRequest();
        return 0;
    }
    if (settingsRequestsApplyAtOnce())
        applySettingsRequestsNow();
    return sequence;
}

void VORLProcessor::requestGlobalSettings(const vorl::GlobalControlUpdate& update)
{
    settingsRequests.requestGlobalSettings(update);
    if (settingsRequestsApplyAtOnce())
        applySettingsRequestsNow();
}

bool VORLProcessor::settingsRequestsApplyAtOnce() const
{
    // While another thread holds processing suspended the request waits for the next block like any other;
    // only without audio does it wait for that change to end (applySettingsRequestsNow).
    return inAudioCallback || !audioPrepared.load(std::memory_order_acquire) || holdsSuspendedProcessing();
}

void VORLProcessor::applySettingsRequestsNow()
{
    if (inAudioCallback)
    {
        applySettingsRequests();
        return;
    }
    // No block runs meanwhile (audio is suspended or stopped, so this costs no gap). In the intake's order:
    // other threads' control requests first, then the waiting settings requests, the newest last.
    {
        const StructuralChange change(*this);
        const bool wasInIntake = controlState.inControlIntake;
        controlState.inControlIntake = true;
        rebuildControlState();
        applySettingsRequests();
        if (controlState.liveGlobalControls.applyPending)
            applyGlobalLfosAndControls(nowSeconds());
        controlState.inControlIntake = wasInIntake;
        controlState.markControlStateDirty();
        publishControlState();
        publishSettings(); // with the echo of what was just applied
    }
}

void VORLProcessor::applySettingsRequests()
{
    const auto taken = settingsRequests.take(
        [this](vorl::VoiceHandle loop, const vorl::LoopSettingsRequest& request)
        { applyLoopSettingsRequest(loop, request); },
        [this](const vorl::GlobalControlUpdate& update) { applyGlobalSettingsRequest(update); });
    if (taken > controlState.appliedLoopSettingsSequence)
    {
        controlState.appliedLoopSettingsSequence = taken;
        controlState.markControlStateDirty(); // the echo goes out even when no value changed
    }
}

void VORLProcessor::applyLoopSettingsRequest(vorl::VoiceHandle loop, const vorl::LoopSettingsRequest& request)
{
    if (findLoop(loop) == nullptr)
        return; // removed meanwhile
    applyLoopSettingsPatch(loop, request.settings);
    auto* block = loopValueBlock(loop);
    if (block == nullptr)
        return;
    for (std::size_t i = 0; i < vorl::requestableLfoKinds.size(); ++i)
        vorl::applyLfoCellPatch(block->lfos[vorl::kindIndex(vorl::requestableLfoKinds[i])], request.lfos[i]);
    // A named length goes out with the block too, or a push of a block made before it would undo it.
    if (request.settings.loopLengthSeconds)
        block->loopLengthChanged = true;
    block->pushPending = true;
    controlState.markControlStateDirty();
}

void VORLProcessor::applyGlobalSettingsRequest(const vorl::GlobalControlUpdate& update)
{
    // Through the global block, so that the next pass sends the values to the engine and stores them, and the
    // global LFO pass keeps them.
    auto& global = controlState.liveGlobalControls;
    vorl::mergeGlobalControlUpdate(global.overrides, update);
    global.applyPending = true;
    controlState.markControlStateDirty();
}
