#pragma once

#include "engine/LooperEngine.h"
#include "engine/PageMemory.h"
#include "engine/WrittenFrames.h"
#include "processor/LoopRegistry.h"
#include "processor/StructuralChanges.h"
#include "state/LoopListOwner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vorl
{
// Where a copy of a loop's whole buffers goes: two double buffers of the loop's length, or little-endian float32
// pairs (left, right) at any byte address, 8 bytes a frame (a saved chunk's samples). Zero before the copy
// starts: the copy leaves the frames that are silent in the loop as they are.
struct LoopCopyTarget
{
    double* left = nullptr;
    double* right = nullptr;
    std::uint8_t* interleavedFloats = nullptr;
    // For interleaved floats in a range whose pages are made ready as the copy needs them: the range's ready
    // pieces and where the target starts in it. None: every page of the target is ready.
    pages::ReadyPieces* readyPieces = nullptr;
    std::size_t readyOffset = 0;
};

// Where a loop stood when its copy last matched its buffers: at the end of one block.
struct LoopCopyPlacement
{
    LoopState state;
    LoopWindowResult window;
    LoopExportPlacement exportPlacement;
    // Its first take, when the copy holds a take whose writes were not all in place yet.
    LoopTakeSoFar take;
};

// Copies loops' whole buffers while audio keeps running. The audio thread copies a bounded share at the end of
// each block (copyPendingShare), where no block writes the buffers, after taking again what the block wrote
// into the part already copied (LooperEngine::takeWrittenFrames): a copy that has reached the end matches the
// buffers as they stood at the end of one block, and goes on matching them block after block until its owner
// takes it back, as long as each block's time takes again what it wrote (what it leaves, later blocks copy
// anew). Frames that the engine knows to be silent (LooperEngine::getLoopAudioExtent) are passed over.
// A copy does not match while a stop of its loop has frames still to write that the loop's recorded range already
// holds (LooperEngine::isLoopTakeEndPending): the blocks that render write them within a few hundred frames, so a
// copy made as a take ends holds the take, not silence where its last frames and its post-roll go. Blocks the
// host bypasses and the owner's own steps write nothing, and take the loop as it stands.
// A block never faults a target page in: it stops short of a page that is not ready, and the owner, while it
// waits, makes ready the pages the copy stopped at and those of the loop's audio as it grows (a take under way).
// While no blocks run (audio released or suspended, or no block for a few of the prepared block's length), the
// owner copies a share at a time with the audio callback held off, never for long.
//
// One owner at a time: it holds the loop list (StructuralChanges::ListHold, or a structural change) from its
// copies' start to their take-back, which keeps the loops and their buffers in place. It may run several copies
// at once, of different loops (a save's): a block's share then goes on to the next copy when one is done, so a
// long block copies more than one loop. A block's first step goes to the copies by turns, so each of n copies
// moves on within n blocks whatever the others take; a copy that waits for its turn keeps its place, and what
// its loop writes meanwhile waits with it. Any thread but the audio thread.
//
// The limit of that: at one step a block (a rendering that leaves a block only its tenth, and slow memory), a
// copy catches up only while a step holds more than its loop writes between two of its turns, n copies' blocks
// of frames times the loop's rate: a step holds 5,461 frames of a saved chunk's (24 bytes a frame moved), 4,096
// of a duplicate's doubles. Beside a loop recording at rate 2 in blocks of 4,096 frames, or sixteen loops that
// all record in blocks of 512, such a save does not end while they record: a block never copies past its time to
// catch up. At the memory speeds measured (2.5-6 GB/s), a block of 512 frames or more holds twenty steps at least.
class LoopAudioCopier
{
  public:
    // Copies that run at once; a loop's writes are taken by one copy a block, so each copies another loop.
    static constexpr std::size_t maxCopies = 16;
    // The clock that tells how long no block came, and how long a block has copied; tests replace it.
    using Clock = std::chrono::steady_clock::time_point (*)();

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
        static constexpr std::size_t noFrame = ~std::size_t{0};
        struct Span
        {
            std::size_t start = 0;
            std::size_t end = 0; // exclusive; empty when not above start
            bool empty() const noexcept { return end <= start; }
        };
        LoopAudioCopier* copier = nullptr;
        std::size_t slot = 0;   // where it is offered to the audio thread
        bool holdsSlot = false; // the owner's
        bool offered = false;   // the owner's
        VoiceHandle loop;
        const double* sourceLeft = nullptr;
        const double* sourceRight = nullptr;
        std::size_t frames = 0;
        // The engine keeps the frames that may hold audio only for buffers it uses whole.
        bool wholeBuffersHeard = false;
        LoopCopyTarget target;
        std::size_t bytesPerFrame = 0; // read and written
        // By the thread that holds the copy (the audio thread's block, or the owner):
        std::size_t copied = 0;
        Span written;               // the target frames this copy has written: no longer zero
        bool tracking = false;      // writes made before the first share are in the shares themselves
        WrittenFrames writesToTake; // taken from the engine since the copy's last step
        std::uint64_t writeEpochAtTurn = 0;
        LoopCopyPlacement placement;
        // copied reached the end at the holder's last turn
        std::atomic<bool> matching{false};
        // The frame where the holder stopped short of pages that are not ready (noFrame: none), for the owner.
        std::atomic<std::size_t> waitsForPagesAt{noFrame};
    };

    LoopAudioCopier(LooperEngine& engine, const LoopRegistry& loops, StructuralChanges& structural,
                    juce::AudioProcessor& processor, const std::atomic<bool>& engineReady,
                    const std::atomic<bool>& audioPrepared) noexcept;
    LoopAudioCopier(const LoopAudioCopier&) = delete;
    LoopAudioCopier& operator=(const LoopAudioCopier&) = delete;

    // The host's block length, from prepareToPlay: blocks count as stopped after a few of them without one, and
    // a late wake-up's worth more.
    void prepare(double sampleRate, int blockFrames) noexcept;
    void setClock(Clock source) noexcept;

    // With the loop list held: starts copying the listed loop into target, which has room for its whole
    // buffers and is zero. None for a loop that is not listed (or the engine not ready), or with maxCopies
    // running.
    std::unique_ptr<Copy> start(VoiceHandle loop, const LoopCopyTarget& target);
    // The owner, before it waits: makes the target's pages ready that the copy will write (its loop's audio),
    // so that blocks copy behind. Waiting does this too, for what the copy stopped at.
    void makeTargetPagesReady(Copy& copy);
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
    // The target frames the copy wrote: outside them the target is as it was given.
    std::size_t firstWrittenFrame(const Copy& copy) const noexcept { return copy.written.start; }
    std::size_t endOfWrittenFrames(const Copy& copy) const noexcept { return copy.written.end; }
    // Waits, then takes the copy back matching, whatever blocks write meanwhile; false as waitUntilMatching.
    bool finish(Copy& copy);

    // A loop's whole buffers for an export. A structural change that waits meanwhile runs between two shares.
    LoopExportCopy copyForExport(VoiceHandle loop);
    // The copy written as a float WAV file and its frame numbers as JSON.
    EngineStatus exportSnapshot(VoiceHandle loop, const std::string& wavPath, const std::string& jsonPath);

    // Audio thread, as a block starts: the block's time for copies counts from here, so a block whose
    // rendering ran long copies less on top (a tenth of its period at least).
    void beginBlock() noexcept;
    // Whether the block rendered the loops: a take's end moves on only in blocks that do.
    enum class Block
    {
        rendered,
        bypassed,
    };
    // Audio thread, after a block's rendering (or a block the host bypasses). Never allocates nor locks;
    // copies a share of bytes and time that a block of this length can afford.
    void copyPendingShare(int blockFrames, double sampleRate, Block block) noexcept;

    // How many copies have started: which copy the audio thread takes turns with, for a caller that orders
    // several.
    std::uint64_t copiesStarted() const noexcept { return started.load(std::memory_order_acquire); }

  private:
    // Whether a copy's next step may start: within a block's time, or always for the owner with blocks held
    // off.
    class StepTime;
    // The holder's turn, a step at a time while the time allows: what blocks wrote into the copied part
    // taken again (what the time leaves is copied anew from its first frame on), then up to aheadBytes of
    // frames not copied yet (none for a matching copy); shareBytes in all. A turn with no step keeps what blocks
    // wrote for the next. Returns the bytes it spent.
    // Whether a copy waits for its loop's take end to be written before it matches (blocks write it).
    enum class TakeEnd
    {
        awaited,
        asItStands,
    };
    std::size_t takeTurn(Copy& copy, std::size_t shareBytes, std::size_t aheadBytes, StepTime& time,
                         TakeEnd takeEnd) noexcept;
    // Where the turn left the copy: whether it matches, and if so where the loop stands.
    void endTurn(Copy& copy, TakeEnd takeEnd) noexcept;
    // Frames copied again of those written within the copied part, from takenUpTo on; a page not ready ends
    // them there, and the copy goes on from it.
    std::size_t takeAgain(Copy& copy, std::span<const Copy::Span> writtenInCopied, std::size_t& takenUpTo,
                          std::size_t budgetFrames) noexcept;
    // Returns the frames it copied.
    std::size_t copyAhead(Copy& copy, std::size_t budgetFrames) noexcept;
    // The frames the spans hold from `from` on, below end, at most budgetFrames; from moves past what was
    // copied, to end once the spans hold no more. Stops short of a page that is not ready.
    std::size_t copySpans(Copy& copy, std::span<const Copy::Span> spans, std::size_t& from, std::size_t end,
                          std::size_t budgetFrames) noexcept;
    // The first frames from `from` on, below end, that any of the spans holds, as far as they go on together.
    static Copy::Span nextRun(std::span<const Copy::Span> spans, std::size_t from, std::size_t end) noexcept;
    void copyFrames(Copy& copy, std::size_t from, std::size_t to) noexcept;
    // How many of count frames from frame on the target's ready pages take; the rest waits for the owner.
    static std::size_t readyFrames(const Copy& copy, std::size_t from, std::size_t count) noexcept;
    // The copy back from the audio thread; it may be between two shares of a block just now.
    void takeBack(Copy& copy);
    void offer(Copy& copy) noexcept;
    // The owner's; none free only with maxCopies of the list's holder running.
    bool takeSlot(Copy& copy) noexcept;
    void releaseSlot(Copy& copy) noexcept;
    // One step with the audio callback held off, when no blocks run: a share of a pending clear's zeroing, or
    // else of the copy.
    void takeOverTurn(Copy& copy);
    bool audioIdle() const;
    // After letting changes in: false when the loop or its buffers are gone.
    bool resumeAfterChanges(Copy& copy);
    std::chrono::steady_clock::time_point now() const noexcept;

    LooperEngine& engine;
    const LoopRegistry& loops;
    StructuralChanges& structural;
    juce::AudioProcessor& processor;
    const std::atomic<bool>& engineReady;
    const std::atomic<bool>& audioPrepared;
    std::array<std::atomic<Copy*>, maxCopies> pending{};
    std::array<bool, maxCopies> slotTaken{}; // the owner's
    std::atomic<std::uint64_t> started{0};
    std::atomic<Clock> clock{nullptr};
    // The audio thread's last block, on the owner's clock, and how long blocks may be apart while they run.
    std::atomic<std::chrono::steady_clock::rep> lastBlockAt{0};
    std::atomic<std::chrono::steady_clock::rep> idleAfter{0};
    // The audio thread's: where the block under way began (none: copies count their time from their start).
    std::optional<std::chrono::steady_clock::time_point> blockBegan;
    // The audio thread's: the slot whose copy has the next block's first step, if it wants one.
    std::size_t nextTurn = 0;
};
} // namespace vorl
