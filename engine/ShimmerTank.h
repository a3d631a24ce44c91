#pragma once

#include "engine/DefaultSampleRate.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace vorl
{
// The reverb bus's second effect: a small allpass-and-delay tank whose circulating sound is read back an
// octave up by two crossfading grain readers, fed back into the tank and returned mono, scaled by the shimmer
// amount. Tuned at 192 kHz and scaled to the rate. Double precision; every delay line is a stretch of one
// shared ring whose write cursor moves down one position per sample. Deterministic: after reset the same
// input gives the same output bit for bit.
class ShimmerTank
{
  public:
    struct Frame
    {
        double left = 0.0;
        double right = 0.0;
    };

    static constexpr std::size_t stageCount = 10;

    // Sizes and tunes the ring for the rate (48000 when not positive), then resets. Allocates.
    void prepare(double sampleRate);
    // Silence, the first grain and the generator's seed.
    void reset() noexcept;
    // frames samples; outLeft and outRight get the same value. Does nothing when a pointer is null.
    void process(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                 std::uint64_t frames, double amount) noexcept;
    // One sample. amount is limited to 0..2 (0 when not finite); a non-finite input counts as 0.
    Frame tick(double left, double right, double amount) noexcept;

    const std::array<std::int32_t, stageCount>& stageLengths() const noexcept { return lengths; }
    std::size_t ringSize() const noexcept { return buffer.size(); }

  private:
    struct Oscillator
    {
        double c = 1.0;
        double s = 0.0;
    };

    std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi) noexcept;
    static void advance(Oscillator& lfo, double increment) noexcept;
    bool tankIsFinite() const noexcept;

    std::vector<double> buffer;
    std::int32_t mask = 0;
    std::array<std::int32_t, stageCount> lengths{568, 1516, 428, 1108, 2688, 7200, 17812, 3632, 10624, 12652};
    std::array<std::int32_t, stageCount + 1> offsets{}; // where each stage writes; offsets[i + 1] is its output
    double sampleRate = defaultSampleRateHz;
    double scale = 0.25;
    double inverseScale = 4.0;
    std::int32_t cursor = 0;
    std::int32_t grainDelayA = 0; // fading-out reader
    std::int32_t grainDelayB = 0; // fading-in reader
    std::int32_t grainPhase = 0;
    std::int32_t grainLength = 131072;
    std::int32_t grainStep = 8;
    Oscillator lfoA;
    Oscillator lfoB;
    double feedback = 0.0;
    double lowpass1 = 0.0;
    double dcLevel = 0.0;
    double lowpass2 = 0.0;
    bool poisoned = false; // an overflow produced a non-finite value since the last block
    std::mt19937 rng{seed};

    static constexpr std::uint32_t seed = 1347176782u;
};
} // namespace vorl
