#include "processor/StructuralChanges.h"

namespace vorl
{
void StructuralChanges::begin()
{
    structuralLock.enter();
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
        reserve.release(loops.takeRetiredBuffers());
    }
    structuralLock.exit();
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
    : structural(changes.structuralLock), callback(changes.processor.getCallbackLock()), change(changes)
{
}
} // namespace vorl
