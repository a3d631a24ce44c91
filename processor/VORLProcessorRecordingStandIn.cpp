// Stand-ins until recording control lands (armed starts, record onsets, the record chain): the loop registry
// and the settings already call these at the right moments.
#include "VORLProcessor.h"

void VORLProcessor::resetRecordChain() {}

void VORLProcessor::prunePendingTransport() {}

void VORLProcessor::forgetRecordingStateOf(vorl::VoiceHandle) {}

void VORLProcessor::forgetAllRecordingState() {}

void VORLProcessor::clearArmedMarks()
{
    for (auto& record : loops)
        record.armed = false;
    noteSettingsChanged();
}

bool VORLProcessor::startRecording(vorl::VoiceHandle loop)
{
    return isEngineReady() &&
           engine.applyTransportAction(loop, vorl::TransportAction::PlayAndRecord) == vorl::EngineStatus::ok;
}
