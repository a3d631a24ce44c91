// Stand-ins until the grid controller's key dispatch, loop-removal hold and pattern playback land: the audio
// callback already calls them when a grid is connected or has work pending.
#include "processor/VORLProcessor.h"

void VORLProcessor::syncGridConnection() {}

void VORLProcessor::processGridPendingLoopRemoval(double) {}

void VORLProcessor::dispatchGridEvents() {}

void VORLProcessor::applyGridPatternPlayback(double) {}
