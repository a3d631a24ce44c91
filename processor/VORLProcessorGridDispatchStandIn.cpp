// Stand-in until grid pattern playback lands: the audio callback already calls it while a pattern plays.
#include "processor/VORLProcessor.h"

void VORLProcessor::applyGridPatternPlayback(double) {}
