#pragma once

#include "processor/LoopBufferReserve.h"
#include "processor/LoopRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace vorl
{
// Structural changes of the loop list and the engine's loops: one at a time, audio processing suspended from
// the outermost one's start to its end. The thread that holds the structural lock owns the audio thread's state
// meanwhile; other threads act as while audio runs. Never on the audio thread.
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
    // taken away meanwhile are then freed on the buffer reserve's thread.
    void begin();
    void end();
    // True on the thread that suspended processing (in a structural change, or by suspendProcessing alone),
    // never on another thread meanwhile. Never waits.
    bool holdsSuspendedProcessing() const;

    // Held by the thread in a structural change; readers of the loop list that run beside audio take it.
    const juce::CriticalSection& lock() const noexcept { return structuralLock; }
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
        const juce::ScopedLock structural; // before the callback lock, as every structural change takes them
        const juce::ScopedLock callback;
        const Scope change;
    };

  private:
    juce::AudioProcessor& processor;
    LoopRegistry& loops;
    LoopBufferReserve& reserve;
    juce::CriticalSection structuralLock;
    int depth = 0; // guarded by structuralLock
    std::mutex rebuildGate;
};
} // namespace vorl
