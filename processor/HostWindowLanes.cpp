/*
 * Copies the active loop's published start and length onto their two host lanes from a repeating
 * timer, skipping a lane that has moved since the snapshot was made. The store and the lanes are
 * held by reference, so both must outlive the object; the destructor stops the timer before they
 * can go.
 */
#include "processor/HostWindowLanes.h"

#include <cmath>

namespace vorl
{
namespace
{
const int startLane = hostParameterIndexForKind(ParameterKind::loopStart).value_or(-1);
const int lengthLane = hostParameterIndexForKind(ParameterKind::loopLength).value_or(-1);
} // namespace

HostWindowLanes::HostWindowLanes(const LoopValueStore& valueStore, HostLoopParameters& hostLanes)
    : store(valueStore), lanes(hostLanes)
{
    startTimer(static_cast<int>(std::lround(1000.0 * LoopValueStore::publishIntervalSeconds)));
}

HostWindowLanes::~HostWindowLanes()
{
    stopTimer();
}

void HostWindowLanes::showWindowInForce()
{
    lanes.forgetOverwrittenShownValue(startLane);
    lanes.forgetOverwrittenShownValue(lengthLane);
    const auto snapshot = store.loadPublishedControlState();
    if (!snapshot || !snapshot->activeLoop || !snapshot->hostLaneValues)
        return;
    const auto* block = snapshot->loops.find(voiceHandleKey(*snapshot->activeLoop));
    if (block == nullptr)
        return;
    const auto& taken = *snapshot->hostLaneValues;
    auto show = [&](int index, double value)
    {
        // A lane the host moved after the snapshot was made holds a change still on its way in.
        const auto lane = static_cast<std::size_t>(index);
        // Against a taken value of 2.5, a lane at 2.50005 counts as unmoved and is written, while
        // one at 2.6 is left to the host.
        if (std::fabs(lanes.laneValue(lane) - taken[lane]) > HostLoopParameters::moveTolerance)
            return;
        lanes.showValue(index, value);
    };
    show(startLane, block->parameters.loopStartSeconds);
    show(lengthLane, block->parameters.loopLengthSeconds);
}
} // namespace vorl
