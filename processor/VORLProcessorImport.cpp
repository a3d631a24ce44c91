// Audio-file import as the processor's entry (processor/LoopAudioImporter.h), what an import asks of the
// processor, and the policy for the standalone app's first-run flute sample.
#include "processor/VORLProcessor.h"

// Connects the audio importer to the loop list. The first-run sample is handed on only when the
// resolved wrapper is standalone, together with the handle of the first loop, or with nullopt when
// the list is empty. The other methods are steps an import can ask for: removing a loop together
// with its controls and record, creating one over sample buffers that are moved in, and requesting
// a loop's whole value block again.
void VORLProcessor::importFirstRunSample()
{
    const auto resolved = getResolvedWrapperType();
    if (resolved != wrapperType_Standalone)
    {
        juce::Logger::writeToLog(
            juce::String("[VORL] First-run embedded flute import skipped by startup policy.") + " wrapper=" +
            getWrapperTypeName(wrapperType) + " resolved_wrapper=" + getWrapperTypeName(resolved));
        return;
    }
    importer.importFirstRunSample(loops.empty() ? std::nullopt : std::optional(loops[0].handle));
}

bool VORLProcessor::takeLoopAway(vorl::VoiceHandle loop)
{
    // Grid notes go first, while the handle still names a loop in the engine.
    gridModel().releaseGridNotesForVoice(loop);
    // If the engine refuses, the record and its controls stay, so the list keeps matching the
    // engine.
    if (engine.destroyLoop(loop) != vorl::EngineStatus::ok)
        return false;
    loopListChanges.forgetLoop(loop);
    controls.forgetLoopControls(loop);
    loops.eraseIf([loop](const vorl::LoopRecord& r) { return vorl::sameVoiceHandle(r.handle, loop); });
    loopListChanges.publishVoiceHandles();
    recording.prunePendingTransport();
    return true;
}

std::optional<vorl::VoiceHandle> VORLProcessor::createLoopOverImport(std::vector<double>&& left,
                                                                     std::vector<double>&& right,
                                                                     double lengthSeconds, int loopNumber)
{
    return loopListChanges
        .createLoopOver(std::move(left), std::move(right), lengthSeconds, newLoopWindowStartSeconds,
                        loopNumber, vorl::LoopBufferContents::unknown)
        .loop;
}

void VORLProcessor::restartLoopValueBlock(vorl::VoiceHandle loop)
{
    if (const auto values = makeVoiceParameters(loop))
        requestLoopControls(loop, vorl::makeLoopControls(*values));
}
