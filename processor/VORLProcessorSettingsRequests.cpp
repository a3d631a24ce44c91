// Settings changes that other threads ask for (the live-coding runtime): the settings and the loops' value
// blocks belong to the audio thread, so while audio runs the requests wait for the start of its next block
// instead of writing them under its feet. A loop's request is a change of the loop-value store.
#include "processor/VORLProcessor.h"

namespace
{
void logDroppedSettingsRequest()
{
    juce::Logger::writeToLog("[VORL] loop settings request dropped: too many requests pending");
}
} // namespace

std::uint64_t VORLProcessor::submitLoopValueChange(const vorl::LoopValueChange& change)
{
    const auto sequence = controlState.submit(change);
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
    return inAudioCallback || !audioPrepared.load(std::memory_order_acquire) ||
           structural.holdsSuspendedProcessing();
}

void VORLProcessor::applySettingsRequestsNow()
{
    if (inAudioCallback)
    {
        if (rebuildControlState())
            markControlStateDirty();
        applySettingsRequests();
        return;
    }
    // No block runs meanwhile (audio is suspended or stopped, so this costs no gap). In the intake's order:
    // the pending changes of the loops and the controls first, then the waiting global settings requests.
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
    settingsRequests.take([this](const vorl::GlobalControlUpdate& update)
                          { applyGlobalSettingsRequest(update); });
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
