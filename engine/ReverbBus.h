#pragma once

#include "engine/DefaultSampleRate.h"
#include "engine/EngineStatus.h"
#include "engine/FVerbRunner.h"
#include "engine/LinearSmoother.h"
#include "engine/ShimmerTank.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorl
{
// The user-facing reverb values, each ramped on its own.
enum class ReverbValue : std::uint8_t
{
    predelayMs,
    inputPercent,
    inputLowpassHz,
    inputHighpassHz,
    dampingHz,
    modFrequencyHz,
    modDepthMs,
    shimmerPercent,
};

// The engine's one shared effect return. Each loop sends its output at its own level; the summed send runs
// through FVerb and the shimmer tank in parallel and both returns are added to the loop mix under a fade
// gain. After one second without any non-zero send the return fades out over 50 ms and the effects stop
// running until a send arrives again.
//
// Threads: prepare and reset run where the engine's prepare may run. beginBlock, addLoopSend, process and
// valueInForce belong to the audio thread. The setters may be called from any thread: they only publish the
// request, and the audio thread takes it up at its next block.
class ReverbBus
{
  public:
    static constexpr std::uint32_t invalidSlot = 0xFFFFFFFFu;

    ReverbBus();

    // Sizes everything for the rate (48000 when not positive), blocks of up to maxBlockFrames and
    // loopCapacity sends; all reverb values back to their defaults, all sends 0. Allocates.
    void prepare(double sampleRate, std::uint32_t maxBlockFrames, std::uint32_t loopCapacity);
    // Silences both effects and the return; values and sends stay.
    void reset() noexcept;

    // One engine block: beginBlock(n), addLoopSend for each rendered loop, then process(engine output, n).
    // A block longer than the prepared maximum is refused with invalid_argument.
    void beginBlock(std::uint64_t frames) noexcept;
    EngineStatus addLoopSend(std::uint32_t slot, const double* left, const double* right,
                             std::uint64_t frames) noexcept;
    // Runs the effects while anything is audible and adds their return into the two arrays.
    EngineStatus process(double* outLeft, double* outRight, std::uint64_t frames) noexcept;

    // Send level 0..1 of one loop, in force from the next block; NaN counts as 0.
    EngineStatus setLoopSend(std::uint32_t slot, double value) noexcept;

    // NaN is refused with invalid_argument; other values clamp to their range (infinities to its ends) and
    // ramp there over the value's ramp time from the next block.
    EngineStatus setPredelayMs(double ms) noexcept;          // 0..300
    EngineStatus setInputPercent(double percent) noexcept;   // 0..100
    EngineStatus setInputLowpassHz(double hz) noexcept;      // 1..20000
    EngineStatus setInputHighpassHz(double hz) noexcept;     // 1..1000
    EngineStatus setDampingHz(double hz) noexcept;           // 10..20000
    EngineStatus setModFrequencyHz(double hz) noexcept;      // 0.01..4
    EngineStatus setModDepthMs(double ms) noexcept;          // 0..10
    EngineStatus setShimmerPercent(double percent) noexcept; // 0..200

    // Ramp times in seconds (0.1 after prepare); NaN, negative or infinite times are refused.
    EngineStatus setPredelaySlew(double seconds) noexcept;
    EngineStatus setInputPercentSlew(double seconds) noexcept;
    EngineStatus setInputLowpassSlew(double seconds) noexcept;
    EngineStatus setInputHighpassSlew(double seconds) noexcept;
    EngineStatus setDampingSlew(double seconds) noexcept;
    EngineStatus setModFrequencySlew(double seconds) noexcept;
    EngineStatus setModDepthSlew(double seconds) noexcept;
    EngineStatus setShimmerSlew(double seconds) noexcept;

    // The value as the last processed block used it.
    double valueInForce(ReverbValue value) const noexcept;
    const FVerbRunner& fverb() const noexcept { return fverbRunner; }

  private:
    static constexpr std::size_t valueCount = 8;

    // A setter's request waits here until the audio thread takes it; NaN means none is waiting.
    struct Request
    {
        std::atomic<double> target;
        std::atomic<double> rampSeconds;
    };

    EngineStatus requestValue(ReverbValue value, double requested) noexcept;
    EngineStatus requestRampTime(ReverbValue value, double seconds) noexcept;
    void takeRequests() noexcept;
    void takeSendRequests() noexcept;
    void applyValuesToReverb() noexcept;
    void setReturnTarget(double target) noexcept;
    void clearBlockVectors() noexcept;

    FVerbRunner fverbRunner;
    ShimmerTank shimmer;

    // Audio thread after prepare.
    std::uint32_t loopCapacity = 0;
    std::uint64_t blockFrames = 0; // frames of the block begun; 0 before the first block
    std::uint64_t blockCapacity = 0;
    double sampleRate = defaultSampleRateHz;
    std::vector<double> sendLevels; // per loop; a change applies in full from the next block, without a ramp
    std::vector<double> sendSumLeft;
    std::vector<double> sendSumRight;
    std::vector<double> fverbOutLeft;
    std::vector<double> fverbOutRight;
    std::vector<double> shimmerOutLeft;
    std::vector<double> shimmerOutRight;
    bool anySendThisBlock = false;
    bool tailActive = false;
    std::uint64_t samplesSinceSend = 0;
    std::uint64_t tailHoldSamples = 48000;             // one second
    LinearSmoother returnFade{0.0, 0.0, 0.0, 2400, 1}; // gain on both returns, 0..1; 50 ms ramps
    std::array<LinearSmoother, valueCount> values{};
    double shimmerValue = 0.0;

    // Written by the setters on any thread, taken by the audio thread.
    std::array<Request, valueCount> requests;
    std::unique_ptr<std::atomic<double>[]> sendRequests;
};
} // namespace vorl
