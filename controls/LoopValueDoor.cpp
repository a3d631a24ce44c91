/*
 * Turns what the engine answered a push into one short text of status numbers.
 */
#include "controls/LoopValueDoor.h"

namespace vorl
{
std::string LoopPushOutcome::describe() const
{
    // Tested first: without a ready engine the two statuses tell nothing, so they stay out of the
    // text.
    if (!engineReady)
        return "engine-not-ready";
    return "update=" + std::to_string(static_cast<int>(values)) +
           " loopWindow=" + std::to_string(static_cast<int>(window));
}
} // namespace vorl
