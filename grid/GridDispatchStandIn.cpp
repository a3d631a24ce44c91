// Stand-in until grid pattern playback lands: the audio callback already calls it while a pattern plays.
#include "grid/GridModel.h"

namespace vorl
{
void GridModel::applyGridPatternPlayback(double) {}
} // namespace vorl
