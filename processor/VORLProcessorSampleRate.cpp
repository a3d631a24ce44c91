// What following the host's sample rate (processor/SampleRateFollower.h) asks of the processor.
#include "processor/VORLProcessor.h"

// Supplies the steps for moving to an engine at another sample rate: merging waiting control
// values, storing the rate, building requests that recreate loops over given buffers, sending the
// global settings and publishing the handles.
void VORLProcessor::mergeWaitingLoopValues()
{
    if (controls.rebuildControlState())
        controlState.markControlStateDirty();
}

void VORLProcessor::storeEngineSampleRate(double sampleRate)
{
    // Relaxed order is enough to pass on the number itself, but it makes no other write visible
    // with it.
    engineSampleRate.store(sampleRate, std::memory_order_relaxed);
}

vorl::LoopCreateRequest VORLProcessor::loopRecreateRequest(double* left, double* right,
                                                           std::uint32_t capacityFrames, double startSeconds,
                                                           double lengthSeconds) const
{
    // The request carries default note settings, not the loop's own.
    return vorl::LoopList::makeLoopCreateRequest(
        left, right, capacityFrames, startSeconds, lengthSeconds,
        vorl::EngineValueDoor::noteSettingsOf(vorl::VoiceParameters{}));
}

void VORLProcessor::sendGlobalValuesToNewEngine()
{
    valueDoor.sendGlobalValuesToEngine(vorl::engineValuesOf(controls.globalSettingsInForce()));
    controlState.liveGlobalControls.applyPending = true; // the global overrides reach the new engine again
}

void VORLProcessor::publishLoopList()
{
    loopListChanges.publishVoiceHandles();
}
