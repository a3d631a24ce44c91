// The processor's side of the control edge: the suspension the edge asks for, the loop windows that other
// areas hand it, and the newest values that the loop list's roads read.
#include "processor/VORLProcessor.h"

void VORLProcessor::runSuspended(const std::function<void()>& work)
{
    const StructuralChange change(*this);
    work();
}

void VORLProcessor::storeLoadedWindow(vorl::VoiceHandle loop)
{
    // A load places the window itself (in the loop's own seconds); taken once here, as a pushed window is. It
    // is stored as the engine holds it, even shorter than a length one can set: the region checks of the
    // intake compare the stored window with the loop's audio.
    const auto window = engine.getLoopWindowSeconds(loop);
    if (window.status != vorl::EngineStatus::ok)
        return;
    storeLoopWindow(loop, window.start, window.end - window.start);
}

std::optional<vorl::LoopControls> VORLProcessor::getNewestLoopControls(vorl::VoiceHandle loop) const
{
    const auto published = controlState.loadPublishedControlState();
    const auto sources =
        published ? published->listed.inputSlotSources(vorl::voiceHandleKey(loop)) : vorl::InputSlotSources{};
    return controlState.newestLoopControls(loop, sources);
}

void VORLProcessor::mergePendingControlChanges()
{
    if (controls.rebuildControlState())
        controlState.markControlStateDirty();
}
