#pragma once

#include "engine/LooperEngine.h"
#include "processor/LoopRegistry.h"
#include "state/LoopListOwner.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorl
{
// Copies a loop's whole buffers for an export while audio keeps running. Any thread but the audio thread asks
// (copy); the audio thread does the copying, a bounded share at the end of each block (copyPendingShare),
// where no block writes the buffers. While no blocks run, the asking thread copies with the audio callback
// held off. The structural lock keeps the loop and its buffers in place meanwhile (structural changes, a
// host's state restore included, wait for the copy). The placement is read with the last share: a loop that
// records meanwhile may show the new audio in some shares only.
class LoopExportCopier
{
  public:
    LoopExportCopier(LooperEngine& engine, const LoopRegistry& loops,
                     const juce::CriticalSection& structuralLock, const juce::CriticalSection& callbackLock,
                     const std::atomic<bool>& engineReady) noexcept;
    LoopExportCopier(const LoopExportCopier&) = delete;
    LoopExportCopier& operator=(const LoopExportCopier&) = delete;

    LoopExportCopy copy(VoiceHandle loop);
    // The copy written as a float WAV file and its frame numbers as JSON.
    EngineStatus exportSnapshot(VoiceHandle loop, const std::string& wavPath, const std::string& jsonPath);
    // Audio thread, after a block's rendering. Never allocates nor locks.
    void copyPendingShare(int blockFrames) noexcept;

  private:
    // An export copy handed to the audio thread: whoever takes the pointer (an exchange) copies the next share
    // and puts it back, or marks it finished; the two threads never copy at once.
    struct HandOver
    {
        VoiceHandle loop;
        const double* sourceLeft = nullptr;
        const double* sourceRight = nullptr;
        double* left = nullptr;
        double* right = nullptr;
        std::size_t frames = 0;
        std::size_t copied = 0; // by the thread that holds the hand-over
        LoopExportPlacement placement;
        std::atomic<std::uint64_t> audioShares{0};
        std::atomic<bool> finished{false};
    };
    // Copies the next share of up to maxFrames frames; true once the whole copy is done.
    bool copyShare(HandOver& handOver, std::size_t maxFrames) noexcept;

    LooperEngine& engine;
    const LoopRegistry& loops;
    const juce::CriticalSection& structuralLock;
    const juce::CriticalSection& callbackLock;
    const std::atomic<bool>& engineReady;
    std::atomic<HandOver*> pending{nullptr};
};
} // namespace vorl
