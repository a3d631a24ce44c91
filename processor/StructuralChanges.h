#pragma once

#include "processor/LoopBufferReserve.h"
#include "processor/LoopRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace vorl
{
// Structural changes of the loop list and the engine's loops: one at a time, audio processing suspended from
// the outermost one's start to its end. The thread that holds the structural lock owns the audio thread's state
// meanwhile; other threads act as while audio runs. A thread may also hold the lock alone (ListHold), so that
// no loop comes or goes while audio runs on. Never on the audio thread.
class StructuralChanges
{
  public:
    StructuralChanges(juce::AudioProcessor& processor, LoopRegistry& loops,
                      LoopBufferReserve& reserve) noexcept
        : processor(processor), loops(loops), reserve(reserve)
    {
    }
    StructuralChanges(const StructuralChanges&) = delete;
    StructuralChanges& operator=(const StructuralChanges&) = delete;

    // Nested calls on one thread resume processing only when the outermost one ends; the buffers of loops
    // taken away meanwhile are then freed on the buffer reserve's thread, once the thread's last hold of the
    // structural lock has ended.
    void begin();
    void end();
    // True on the thread that suspended processing (in a structural change, or by suspendProcessing alone),
    // never on another thread meanwhile. Never waits.
    bool holdsSuspendedProcessing() const;

    // Held by the thread in a structural change; readers of the loop list that run beside audio take it.
    const juce::CriticalSection& lock() const noexcept { return structuralLock; }
    // The loop list kept as it is while audio runs, until the matching releaseList (ListHold's calls).
    void holdList() { enterLock(); }
    void releaseList() { exitLock(); }
    // True while another thread waits to begin a structural change (or to hold the list).
    bool hasWaitingChange() const noexcept { return waitingChanges.load(std::memory_order_acquire) > 0; }
    // For a long copy beside audio that holds the list once (a ListHold, in no change of its own): lets the
    // changes that wait run, then holds the list again. Does nothing for a thread that holds it deeper.
    void letWaitingChangesIn();
    // Held from the outermost change's start to its end, and by the thread that prepares the engine; the grid
    // thread only tries it, around an LED frame, so that it never reads the engine while it is rebuilt. The
    // audio thread never takes it.
    std::mutex& engineRebuildGate() noexcept { return rebuildGate; }

    // A structural change for the scope's life.
    class Scope
    {
      public:
        explicit Scope(StructuralChanges& changes) : changes(changes) { changes.begin(); }
        ~Scope() { changes.end(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        StructuralChanges& changes;
    };

    // The loop list kept as it is (no loop comes or goes, no buffer moves) for the scope's life, while audio runs:
    // for copies of loops made beside audio.
    class ListHold
    {
      public:
        explicit ListHold(StructuralChanges& changes) : changes(changes) { changes.holdList(); }
        ~ListHold() { changes.releaseList(); }
        ListHold(const ListHold&) = delete;
        ListHold& operator=(const ListHold&) = delete;

      private:
        StructuralChanges& changes;
    };

    // A structural change whose work is bounded and short (a loop's ready buffers handed over, a loop taken
    // away): it also holds the callback lock throughout, so a block due meanwhile waits for it (far less than
    // a block) instead of finding processing suspended and coming out silent.
    class HandOver
    {
      public:
        explicit HandOver(StructuralChanges& changes);
        HandOver(const HandOver&) = delete;
        HandOver& operator=(const HandOver&) = delete;

      private:
        const ListHold structural; // before the callback lock, as every structural change takes them
        const juce::ScopedLock callback;
        const Scope change;
    };

  private:
    // Every hold of the structural lock through this class counts while it waits and while it holds.
    void enterLock();
    void exitLock();

    juce::AudioProcessor& processor;
    LoopRegistry& loops;
    LoopBufferReserve& reserve;
    juce::CriticalSection structuralLock;
    int depth = 0;     // guarded by structuralLock
    int lockDepth = 0; // the holding thread's holds; guarded by structuralLock
    // Buffers of loops taken away, for the reserve once the holding thread's last hold ends; guarded by
    // structuralLock.
    std::vector<LoopBuffers> retiredBuffers;
    std::atomic<int> waitingChanges{0};
    std::mutex rebuildGate;
};
} // namespace vorl
