#pragma once

#include "engine/LooperEngine.h"
#include "processor/LoopRegistry.h"
#include "processor/StructuralChanges.h"
#include "state/LoopListOwner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorl
{
// Where a copy of a loop's whole buffers goes: two double buffers of the loop's length, or one float buffer
// of twice that, left and right interleaved (a saved state's samples).
struct LoopCopyTarget
{
    double* left = nullptr;
    double* right = nullptr;
    float* interleaved = nullptr;
};

// Where a loop stood when its copy last matched its buffers: at the end of one block.
struct LoopCopyPlacement
{
    LoopState state;
    LoopWindowResult window;
    LoopExportPlacement exportPlacement;
};

// Copies loops' whole buffers while audio keeps running. The audio thread copies a bounded share at the end of
// each block (copyPendingShare), where no block writes the buffers, after taking again what the block wrote
// into the part already copied (LooperEngine::takeWrittenFrames): a copy that has reached the end matches the
// buffers as they stood at the end of one block, and goes on matching them block after block until its owner
// takes it back. While no blocks run, the owner copies a share at a time with the audio callback held off.
//
// One copy runs at a time: its owner holds the loop list (StructuralChanges::ListHold, or a structural change)
// from start to take-back, which keeps the loop and its buffers in place. Any thread but the audio thread.
class LoopAudioCopier
{
  public:
    // One loop's copy under way; its owner keeps it until it is taken back.
    class Copy
    {
      public:
        Copy() = default;
        // Taken back first when the audio thread still has it.
        ~Copy();
        Copy(const Copy&) = delete;
        Copy& operator=(const Copy&) = delete;

      private:
        friend class LoopAudioCopier;
        LoopAudioCopier* copier = nullptr;
        bool offered = false; // the owner's
        VoiceHandle loop;
        const double* sourceLeft = nullptr;
        const double* sourceRight = nullptr;
        std::size_t frames = 0;
        LoopCopyTarget target;
        // By the thread that holds the copy (the audio thread's block, or the owner):
        std::size_t copied = 0;
        bool tracking = false; // writes made before the first share are in the shares themselves
        std::uint64_t writeEpochAtTurn = 0;
        LoopCopyPlacement placement;
        // copied reached the end at the holder's last turn
        std::atomic<bool> matching{false};
    };

    LoopAudioCopier(LooperEngine& engine, const LoopRegistry& loops, StructuralChanges& structural,
                    juce::AudioProcessor& processor, const std::atomic<bool>& engineReady) noexcept;
    LoopAudioCopier(const LoopAudioCopier&) = delete;
    LoopAudioCopier& operator=(const LoopAudioCopier&) = delete;

    // With the loop list held: starts copying the listed loop into target, which has room for its whole
    // buffers. None for a loop that is not listed (or the engine not ready).
    std::unique_ptr<Copy> start(VoiceHandle loop, const LoopCopyTarget& target);
    // Waits until the copy matches the buffers. With letChangesIn, a structural change that waits meanwhile
    // runs between two shares (the copy goes on afterwards, from the start when the loop was written).
    // False, the copy taken back, when the loop is gone (then, or from an engine prepared anew).
    enum class Waiting
    {
        holdList,
        letChangesIn,
    };
    bool waitUntilMatching(Copy& copy, Waiting waiting = Waiting::holdList);
    // Takes the copy back from the audio thread when it matches the buffers: it holds them as they stood at
    // the end of the last block, and placement where the loop stood then. False (the copy goes on) when a
    // write made it start again; the caller waits and tries again. A caller that holds the audio callback off
    // (a hand-over) takes the copy at once.
    bool takeBackIfMatching(Copy& copy);
    const LoopCopyPlacement& placement(const Copy& copy) const noexcept { return copy.placement; }
    // Waits, then takes the copy back matching, whatever blocks write meanwhile; false as waitUntilMatching.
    bool finish(Copy& copy);

    // A loop's whole buffers for an export. A structural change that waits meanwhile runs between two shares.
    LoopExportCopy copyForExport(VoiceHandle loop);
    // The copy written as a float WAV file and its frame numbers as JSON.
    EngineStatus exportSnapshot(VoiceHandle loop, const std::string& wavPath, const std::string& jsonPath);

    // Audio thread, after a block's rendering. Never allocates nor locks; copies a bounded share.
    void copyPendingShare(int blockFrames) noexcept;

  private:
    // The holder's turn: what was written into the copied part taken again, then the next share of up to
    // shareFrames frames, and the placement once the copy has reached the end.
    void takeTurn(Copy& copy, std::size_t shareFrames) noexcept;
    void catchUp(Copy& copy, const WrittenFrames& written, std::size_t shareFrames) noexcept;
    void copyFrames(Copy& copy, std::size_t from, std::size_t to) noexcept;
    // The copy back from the audio thread; it may be between two shares of a block just now.
    void takeBack(Copy& copy);
    void offer(Copy& copy) noexcept;
    // One share with the audio callback held off, when no blocks run.
    void takeOverTurnIfIdle(Copy& copy);
    bool audioIdle();
    // After letting changes in: false when the loop or its buffers are gone.
    bool resumeAfterChanges(Copy& copy);

    LooperEngine& engine;
    const LoopRegistry& loops;
    StructuralChanges& structural;
    juce::AudioProcessor& processor;
    const std::atomic<bool>& engineReady;
    std::atomic<Copy*> pending{nullptr};
    std::atomic<std::uint64_t> audioTurns{0}; // copyPendingShare calls, to tell whether blocks run
    // The owner's (held with the loop list):
    std::uint64_t lastSeenAudioTurns = 0;
    std::chrono::steady_clock::time_point lastSeenAudioTurnAt{};
};
} // namespace vorl
