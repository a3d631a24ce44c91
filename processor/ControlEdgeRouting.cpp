// Patches of a loop's values, and the loop-to-loop input routing.
#include "processor/ControlEdge.h"

#include "controls/ControlClamps.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
// A linear share, not decibels: 25 becomes 0.25, 150 is held at 1.0 and -5 at 0.0.
double routingPercentToGain(double percent)
{
    return std::clamp(percent, 0.0, 100.0) / 100.0;
}
} // namespace

std::optional<vorl::VoiceParameters> ControlEdge::makeVoiceParameters(vorl::VoiceHandle loop) const
{
    // A copy, so the caller can change it without touching the live block. A loop without a block
    // gives nullopt.
    if (const auto* block = loopValueBlock(loop))
        return block->parameters;
    return std::nullopt;
}

void ControlEdge::applyLoopInputRouting(vorl::VoiceHandle loop, const vorl::VoiceParameters& parameters)
{
    // The loop number is needed for the feeds, so a handle missing from the registry changes no
    // gain at all.
    const auto* record = loops.findLoop(loop);
    if (record == nullptr)
        return;
    const double live = routingPercentToGain(parameters.inputLivePercent);
    engine.setLoopInputGain(loop, live, live);
    applyLoopFeeds(*record, parameters);
}

// The values belong to the receiving loop: its table says how much of each other loop it takes in,
// and the engine call names the source first and this loop second.
void ControlEdge::applyLoopFeeds(const vorl::LoopRecord& record, const vorl::VoiceParameters& parameters)
{
    const auto loop = record.handle;
    for (const auto& source : loops)
    {
        // Loop numbers count from 1 and the table from 0, so source 3 reads entry 2. The range
        // check must come before the index, and the loop never feeds itself.
        if (source.loopNumber == record.loopNumber || source.loopNumber < 1 ||
            source.loopNumber > vorl::maxLoopCount)
            continue;
        const double feed = routingPercentToGain(
            parameters.loopInputPercentByLoopNumber[static_cast<std::size_t>(source.loopNumber - 1)]);
        engine.setLoopFeedGain(source.handle, loop, feed, feed);
    }
}

void ControlEdge::refreshInputRouting()
{
    if (!host.isEngineReady())
        return;

    // Rebuilt from nothing, so a removed loop leaves no feed behind.
    for (const auto& destination : loops)
    {
        engine.setLoopInputGain(destination.handle, 0.0, 0.0);
        for (const auto& source : loops)
            if (!vorl::sameVoiceHandle(source.handle, destination.handle))
                engine.setLoopFeedGain(source.handle, destination.handle, 0.0, 0.0);
    }

    // Runs after the whole clearing pass, since clearing a later destination cannot then undo a
    // gain set here. A loop without a value block stays at zero.
    for (const auto& destination : loops)
        if (const auto* block = loopValueBlock(destination.handle))
            applyLoopInputRouting(destination.handle, block->parameters);
}
} // namespace vorl
