// What the loop list (processor/LoopList.h) asks of the processor.
#include "processor/VORLProcessor.h"

#include "engine/DefaultSampleRate.h"

double VORLProcessor::loopCreationSampleRate() const
{
    if (getEngineSampleRate() > 0.0)
        return getEngineSampleRate();
    if (getSampleRate() > 0.0)
        return getSampleRate();
    return vorl::defaultSampleRateHz;
}
