// Settings changes that other threads ask for (the live-coding runtime): the settings and the loops' value
// blocks belong to the audio thread, so while audio runs the requests wait for the start of its next block
// instead of writing them under its feet. A loop's request and a global one are changes of the loop-value
// store, beside the window's own: two roads' changes of one value land in the order they came.
#include "processor/ControlEdge.h"

namespace vorl
{
namespace
{
void logDroppedSettingsRequest()
{
    juce::Logger::writeToLog("[VORL] loop settings request dropped: too many requests pending");
}
} // namespace

std::uint64_t ControlEdge::submitLoopValueChange(const vorl::LoopValueChange& change)
{
    const auto sequence = store.submit(change);
    if (sequence == 0)
    {
        logDroppedSettingsRequest();
        return 0;
    }
    if (settingsRequestsApplyAtOnce())
        applySettingsRequestsNow();
    return sequence;
}

void ControlEdge::requestActiveLoop(std::optional<VoiceHandle> loop)
{
    // The grid selects on the audio thread, which must not wait for the pending area's lock.
    if (host.onAudioThread())
        store.requestActiveLoopFromAudioThread(loop);
    else
        store.requestActiveLoop(loop);
}

void ControlEdge::requestGlobalSettings(const vorl::GlobalControlUpdate& update)
{
    vorl::GlobalControlsChange change;
    change.values = update;
    store.requestGlobalChange(change);
    if (settingsRequestsApplyAtOnce())
        applySettingsRequestsNow();
}

bool ControlEdge::settingsRequestsApplyAtOnce() const
{
    // While another thread holds processing suspended the request waits for the next block like any other;
    // only without audio does it wait for that change to end (applySettingsRequestsNow).
    return host.onAudioThread() || !host.isAudioPrepared() || host.holdsSuspendedProcessing();
}

void ControlEdge::applySettingsRequestsNow()
{
    if (host.onAudioThread())
    {
        if (rebuildControlState())
            store.markControlStateDirty();
        return;
    }
    // No block runs meanwhile (audio is suspended or stopped, so this costs no gap), in the intake's order.
    host.runSuspended(
        [this]
        {
            const bool wasInIntake = store.inControlIntake;
            store.inControlIntake = true;
            rebuildControlState();
            if (store.liveGlobalControls.applyPending)
                applyGlobalLfosAndControls(host.nowSeconds());
            store.inControlIntake = wasInIntake;
            // The snapshot answers the merged changes; the settings' echo follows at the next intake.
            store.markControlStateDirty();
            publishControlState();
        });
}
} // namespace vorl
