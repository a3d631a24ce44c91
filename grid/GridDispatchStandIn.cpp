// Stand-ins until the grid controller's key dispatch, loop-removal hold and pattern playback land: the audio
// callback already calls them when a grid is connected or has work pending.
#include "grid/GridModel.h"

namespace vorl
{
void GridModel::syncGridConnection() {}

void GridModel::processGridPendingLoopRemoval(double) {}

void GridModel::dispatchGridEvents() {}

void GridModel::applyGridPatternPlayback(double) {}
} // namespace vorl
