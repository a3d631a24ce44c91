// Session archives: what a load asks of the processor beyond the loop list (processor/LoopList.h).
#include "processor/VORLProcessor.h"

void VORLProcessor::restoreLoopValues(vorl::VoiceHandle loop, const vorl::VoiceParameters& values)
{
    pushLoopValues(loop, values, vorl::LoopWindowMode::setStartAndLength);
    requestLoopControls(loop, vorl::makeLoopControls(values));
}

void VORLProcessor::runStructuralHandOver(const std::function<void()>& change)
{
    const vorl::StructuralChanges::HandOver handOver(structural);
    change();
}
