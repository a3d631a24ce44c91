#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vorl
{
class NoteList;
class PlayHeadPair;
struct PlayHeadSnapshot;

// What a voice shows readers on other threads. The audio thread writes (or, for a requested switch or jump,
// the requester, under the voice's request lock); any thread reads, without waiting. Scalars are relaxed
// atomics; the head and note positions sit behind a sequence lock, so a reader never mixes two blocks.
class VoicePublication
{
  public:
    // Active head, inactive head, then one per sounding note.
    static constexpr std::uint32_t maxSnapshots = 2 + 128;

    struct Values
    {
        std::atomic<bool> configured;
        std::atomic<double> sampleRate;
        std::atomic<std::uint32_t> capacityFrames;
        std::atomic<std::uint32_t> loopStart;
        std::atomic<std::uint32_t> loopEnd;
        std::atomic<std::uint32_t> recordedStart;
        std::atomic<std::uint32_t> recordedEnd;
        std::atomic<bool> regionValid;
        std::atomic<std::uint32_t> regionStart;
        std::atomic<std::uint32_t> regionEnd;
        std::atomic<bool> playbackEnabled;
        std::atomic<bool> recordEnabled;
        std::atomic<double> activePosition;    // frames
        std::atomic<double> publishedPosition; // frames: held while a stop fades
        std::atomic<double> activeRate;
        std::atomic<double> volumeCurrent;
        std::atomic<double> panCurrent;
        std::atomic<double> volumeGain;
        std::atomic<double> pan;
        std::atomic<double> sourceRateRatio;
        std::atomic<std::uint64_t> wrapCount;
    };
    Values values;

    // Audio thread: the heads' and the sounding notes' positions, in seconds at frameRate and as phases of the
    // window. maxRate clamps a note's rate as the voice clamps its own.
    void publishSnapshots(const PlayHeadPair& heads, const NoteList& notes, std::uint32_t loopStart,
                          std::uint32_t loopEnd, double frameRate, double maxRate) noexcept;
    // Any thread: writes up to capacity snapshots; returns how many.
    std::uint32_t readSnapshots(PlayHeadSnapshot* out, std::uint32_t capacity) const noexcept;

    // Audio thread: counts one more write epoch; writing says whether the buffers may still be written.
    void publishWrite(bool writing) noexcept;
    // The write epoch shifted left by one, with the writing flag in bit 0. Acquire: what the counted blocks
    // wrote into the buffers is visible to the reader.
    std::uint64_t writeMark() const noexcept { return mark.load(std::memory_order_acquire); }

  private:
    // One published head or note position; the fields are atomics inside the sequence lock.
    struct Snapshot
    {
        std::atomic<std::uint8_t> source{0};
        std::atomic<std::uint8_t> state{0};
        std::atomic<double> positionSeconds{0.0};
        std::atomic<double> phase{0.0};
        std::atomic<double> rate{0.0};
        std::atomic<double> gain{0.0};
        std::atomic<std::uint8_t> note{0};
        std::atomic<bool> releasing{false};
    };

    alignas(64) std::atomic<std::uint64_t> snapshotSequence{0}; // odd while the snapshots are written
    std::atomic<std::uint32_t> snapshotCount{0};
    std::array<Snapshot, maxSnapshots> snapshots;
    // Kept across a voice's resets, so that an epoch read before a reset never matches one read after it.
    std::uint64_t writeEpoch = 0; // audio thread
    std::atomic<std::uint64_t> mark{0};
};
} // namespace vorl
