#include "processor/StructuralChanges.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

namespace vorl
{
namespace
{
// How long a copy that lets changes in waits for them to take the lock before it holds the list again.
constexpr auto waitingChangeGrace = std::chrono::milliseconds(50);
} // namespace

void StructuralChanges::enterLock()
{
    waitingChanges.fetch_add(1, std::memory_order_acq_rel);
    structuralLock.enter();
    waitingChanges.fetch_sub(1, std::memory_order_acq_rel);
    ++lockDepth;
}

void StructuralChanges::exitLock()
{
    std::vector<LoopBuffers> retired;
    if (--lockDepth == 0)
        retired = std::exchange(retiredBuffers, {});
    structuralLock.exit();
    // Once this thread holds none of the change's locks, the callback lock among them (a hand-over's): waking
    // the reserve's thread may hand it this thread's core at once, for half a millisecond or more.
    reserve.release(std::move(retired));
}

void StructuralChanges::letWaitingChangesIn()
{
    if (lockDepth != 1 || depth != 0 || !hasWaitingChange())
        return;
    exitLock();
    // A waiting change counts until it holds the lock; the lock is no fair queue, so it is given time to.
    const auto giveUp = std::chrono::steady_clock::now() + waitingChangeGrace;
    while (hasWaitingChange() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    enterLock();
}

void StructuralChanges::begin()
{
    enterLock();
    if (depth++ == 0)
    {
        processor.suspendProcessing(true);
        rebuildGate.lock();
    }
}

void StructuralChanges::end()
{
    if (--depth == 0)
    {
        rebuildGate.unlock();
        processor.suspendProcessing(false);
        auto retired = loops.takeRetiredBuffers();
        if (retiredBuffers.empty())
            retiredBuffers = std::move(retired);
        else
            std::move(retired.begin(), retired.end(), std::back_inserter(retiredBuffers));
    }
    exitLock();
}

bool StructuralChanges::holdsSuspendedProcessing() const
{
    // Every structural change suspends processing under the structural lock and keeps the lock to its end: a
    // thread that cannot take the lock is not the one that suspended, and one that can reads the flag with no
    // change starting or ending meanwhile.
    const juce::ScopedTryLock hold(structuralLock);
    return hold.isLocked() && processor.isSuspended();
}

StructuralChanges::HandOver::HandOver(StructuralChanges& changes)
    : structural(changes), callback(changes.processor.getCallbackLock()), change(changes)
{
}
} // namespace vorl
