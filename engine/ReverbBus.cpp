/*
 * Sums the loops' sends into one stereo pair, runs that pair through two parallel effects and adds
 * their faded return to the caller's output. Setters leave a number in an atomic, with NaN for
 * empty; the audio thread swaps it out, send levels in beginBlock and reverb values in process.
 * Within a block the order is beginBlock, addLoopSend for the loops, then process, and blockFrames
 * holds them to one length. prepare must come first, since it sizes the vectors and the send
 * array. samplesSinceSend, tailActive and returnFade together decide whether the effects run.
 */
#include "engine/ReverbBus.h"

#include "engine/DefaultSampleRate.h"
#include "engine/SafeClamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
constexpr double tailHoldSeconds = 1.0;
constexpr double returnFadeSeconds = 0.05;
constexpr double defaultRampSeconds = 0.1;
constexpr double arrivedEpsilon = 1e-12;
// NaN can mark an empty request because the setters either refuse NaN or replace it before
// storing. It compares unequal even to itself, so the tests for it use std::isnan.
constexpr double noRequest = std::numeric_limits<double>::quiet_NaN();

// Requests are clamped to lowest..highest; defaultValue is what prepare puts in force.
struct ValueRange
{
    double lowest;
    double highest;
    double defaultValue;
};

// Indexed by ReverbValue.
constexpr std::array<ValueRange, 8> valueRanges{{
    {0.0, 300.0, 150.0},     // predelay, ms
    {0.0, 100.0, 100.0},     // input amount, %
    {1.0, 20000.0, 10000.0}, // input low-pass, Hz
    {1.0, 1000.0, 100.0},    // input high-pass, Hz
    {10.0, 20000.0, 5500.0}, // damping, Hz
    {0.01, 4.0, 1.0},        // modulator frequency, Hz
    {0.0, 10.0, 0.5},        // modulator depth, ms
    {0.0, 200.0, 0.0},       // shimmer, %
}};

constexpr std::size_t index(ReverbValue value) noexcept
{
    return static_cast<std::size_t>(value);
}

// Whole frames, truncated, at least one and within a 32-bit count.
std::uint32_t framesOf(double seconds, double sampleRate) noexcept
{
    // The limit is applied before the cast, since converting a double beyond the 32-bit range is
    // undefined. At 48000 Hz, 0.05 s gives 2400 frames.
    constexpr double largest = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min(largest, std::max(1.0, sampleRate * seconds)));
}
} // namespace

// Empties the requests, because anything other than NaN in them would be taken by the first
// process as a real setting.
ReverbBus::ReverbBus()
{
    for (Request& request : requests)
    {
        request.target.store(noRequest, std::memory_order_relaxed);
        request.rampSeconds.store(noRequest, std::memory_order_relaxed);
    }
}

void ReverbBus::prepare(double rate, std::uint32_t maxBlockFrames, std::uint32_t capacity)
{
    sampleRate = rate > 0.0 ? rate : defaultSampleRateHz;

    // The array is kept when the capacity is unchanged, so the loop below has to empty the slots
    // in either case.
    if (!sendRequests || capacity != loopCapacity)
        sendRequests = std::make_unique<std::atomic<double>[]>(capacity);
    loopCapacity = capacity;
    for (std::uint32_t slot = 0; slot < capacity; ++slot)
        sendRequests[slot].store(noRequest, std::memory_order_relaxed);
    sendLevels.assign(capacity, 0.0);

    fverbRunner.configure(rate, maxBlockFrames);
    fverbRunner.clear();
    shimmer.prepare(rate);
    shimmer.reset();

    // A count of 0 lets the next addLoopSend or process open a block by itself.
    blockFrames = 0;
    anySendThisBlock = false;
    tailActive = false;
    samplesSinceSend = 0;
    tailHoldSamples = framesOf(tailHoldSeconds, sampleRate);
    returnFade.reset(0.0);
    // Position equal to length means that no ramp is under way, which matches a gain resting at 0.
    returnFade.rampLength = returnFade.rampPosition = framesOf(returnFadeSeconds, sampleRate);

    // Requests made before a prepare are dropped with everything else.
    for (std::size_t i = 0; i < valueCount; ++i)
    {
        requests[i].target.store(noRequest, std::memory_order_relaxed);
        requests[i].rampSeconds.store(noRequest, std::memory_order_relaxed);
        values[i].reset(valueRanges[i].defaultValue);
        values[i].setRampTime(defaultRampSeconds, sampleRate);
    }
    shimmerValue = 0.0;
    // Has to follow the loop above, so that the reverb receives the defaults and not the values of
    // an earlier run.
    applyValuesToReverb();

    blockCapacity = std::max<std::uint64_t>(blockCapacity, maxBlockFrames);
    for (std::vector<double>* block :
         {&sendSumLeft, &sendSumRight, &fverbOutLeft, &fverbOutRight, &shimmerOutLeft, &shimmerOutRight})
        block->resize(blockCapacity, 0.0);
}

// Waiting requests are left in place as well, so a setting made just before a reset still takes
// effect at the next block.
void ReverbBus::reset() noexcept
{
    fverbRunner.clear();
    shimmer.reset();
    blockFrames = 0;
    anySendThisBlock = false;
    tailActive = false;
    samplesSinceSend = 0;
    // The gain drops to 0 at once instead of fading. The ramp length from prepare is kept for the
    // fade-in at the next send.
    returnFade.current = returnFade.target = returnFade.stepPerSample = 0.0;
    returnFade.rampPosition = returnFade.rampLength;
    clearBlockVectors();
}

void ReverbBus::clearBlockVectors() noexcept
{
    for (std::vector<double>* block :
         {&sendSumLeft, &sendSumRight, &fverbOutLeft, &fverbOutRight, &shimmerOutLeft, &shimmerOutRight})
        std::fill(block->begin(), block->end(), 0.0);
}

// Send levels are taken once here, so a setLoopSend that arrives while the loops are being added
// waits for the next block.
void ReverbBus::beginBlock(std::uint64_t frames) noexcept
{
    blockFrames = frames;
    takeSendRequests();
    anySendThisBlock = false;
    // A block longer than the vectors is cleared only as far as they reach; addLoopSend and
    // process then refuse it.
    const std::uint64_t cleared = std::min(frames, blockCapacity);
    std::fill_n(sendSumLeft.begin(), cleared, 0.0);
    std::fill_n(sendSumRight.begin(), cleared, 0.0);
}

EngineStatus ReverbBus::addLoopSend(std::uint32_t slot, const double* left, const double* right,
                                    std::uint64_t frames) noexcept
{
    if (slot == invalidSlot || slot >= loopCapacity)
        return EngineStatus::invalid_voice_id;
    if (left == nullptr || right == nullptr)
        return EngineStatus::null_pointer;
    // Covers only a block that was never begun after prepare or reset. process leaves blockFrames
    // as it is, so each later block needs its own beginBlock, or the sums would still hold the
    // previous block.
    if (blockFrames == 0)
        beginBlock(frames);
    // All sends of a block add up frame by frame, so they need one length: after beginBlock(480),
    // a send of 256 frames is refused and adds nothing.
    if (frames != blockFrames || frames > blockCapacity)
        return EngineStatus::invalid_argument;

    const double level = sendLevels[slot];
    if (level == 0.0)
        return EngineStatus::ok; // a send of exactly 0 adds nothing and keeps the bus idle
    // The level decides this, not the signal: a silent loop with a level above 0 still counts as a
    // send and keeps the effects running.
    anySendThisBlock = true;
    for (std::uint64_t k = 0; k < frames; ++k)
    {
        sendSumLeft[k] += left[k] * level;
        sendSumRight[k] += right[k] * level;
    }
    return EngineStatus::ok;
}

// Takes the new settings, updates the hold time and fade target, runs the effects if needed and
// mixes. The return is added to what the output arrays already hold.
EngineStatus ReverbBus::process(double* outLeft, double* outRight, std::uint64_t frames) noexcept
{
    if (outLeft == nullptr || outRight == nullptr)
        return EngineStatus::null_pointer;
    if (blockFrames == 0)
        beginBlock(frames);
    if (frames != blockFrames || frames > blockCapacity)
        return EngineStatus::invalid_argument;

    // The count fits 32 bits: it is at most blockCapacity, which prepare derives from 32-bit
    // maxima.
    const auto n = static_cast<std::uint32_t>(frames);
    takeRequests();
    // The ramps advance even while the effects stand still, so a setting made in silence is
    // reached by the time a send arrives. The reverb gets one value per block, not one per frame.
    for (LinearSmoother& value : values)
        value.advance(n);
    applyValuesToReverb();
    shimmerValue = values[index(ReverbValue::shimmerPercent)].current;

    if (anySendThisBlock)
    {
        samplesSinceSend = 0;
        tailActive = true;
        setReturnTarget(1.0);
    }
    else
    {
        // The current block counts too. At 48000 Hz with blocks of 480 frames, the hundredth block
        // in a row without a send reaches 48000 and starts the fade; 2400 frames later, after five
        // blocks, the gain is at 0.
        samplesSinceSend += frames;
        if (samplesSinceSend >= tailHoldSamples)
            setReturnTarget(0.0);
    }

    // Nothing is sounding or about to sound, so the output stays untouched and the effects are not
    // run.
    if (!tailActive && returnFade.current <= arrivedEpsilon && returnFade.target <= 0.0)
        return EngineStatus::ok;

    // Runs on a silent sum as well, because the tail after the last send comes from here.
    fverbRunner.run(sendSumLeft.data(), sendSumRight.data(), fverbOutLeft.data(), fverbOutRight.data(),
                    frames);
    // The target is tested along with the current value so that a ramp starting at 0 gets the tank
    // going, while a ramp down to 0 is still played to its end.
    const double shimmerTarget = values[index(ReverbValue::shimmerPercent)].target;
    if (shimmerValue > arrivedEpsilon || shimmerTarget > arrivedEpsilon)
    {
        // The tank expects a factor, not a percentage: 150 % is passed as 1.5.
        shimmer.process(sendSumLeft.data(), sendSumRight.data(), shimmerOutLeft.data(),
                        shimmerOutRight.data(), frames, shimmerValue / 100.0);
    }
    else
    {
        // The tank stands still and returns nothing, whatever it held.
        std::fill_n(shimmerOutLeft.begin(), frames, 0.0);
        std::fill_n(shimmerOutRight.begin(), frames, 0.0);
    }

    for (std::uint64_t k = 0; k < frames; ++k)
    {
        // One step per frame, shared by both channels; a step for each channel would halve the
        // fade time.
        const double gain = returnFade.step();
        outLeft[k] += (shimmerOutLeft[k] + fverbOutLeft[k]) * gain;
        outRight[k] += (shimmerOutRight[k] + fverbOutRight[k]) * gain;
    }

    // Tested only after mixing, so the last frames of the fade are still heard. From the next
    // block without a send, the early return above applies. The effects' own state is not cleared
    // here.
    if (returnFade.target <= 0.0 && returnFade.current <= arrivedEpsilon &&
        samplesSinceSend >= tailHoldSamples)
    {
        tailActive = false;
        std::fill_n(fverbOutLeft.begin(), frames, 0.0);
        std::fill_n(fverbOutRight.begin(), frames, 0.0);
        std::fill_n(shimmerOutLeft.begin(), frames, 0.0);
        std::fill_n(shimmerOutRight.begin(), frames, 0.0);
    }
    return EngineStatus::ok;
}

// A target equal to the one in force never restarts the fade, so it keeps its 50 ms while blocks keep
// confirming it; a new target fades from the gain reached over the full 50 ms.
void ReverbBus::setReturnTarget(double target) noexcept
{
    if (std::abs(target - returnFade.target) > arrivedEpsilon)
        returnFade.setTarget(target);
}

// Shimmer is absent because process hands it to the tank directly. The other seven are passed on
// each time, changed or not.
void ReverbBus::applyValuesToReverb() noexcept
{
    fverbRunner.setPredelayMs(values[index(ReverbValue::predelayMs)].current);
    fverbRunner.setInputPercent(values[index(ReverbValue::inputPercent)].current);
    fverbRunner.setInputLowpassHz(values[index(ReverbValue::inputLowpassHz)].current);
    fverbRunner.setInputHighpassHz(values[index(ReverbValue::inputHighpassHz)].current);
    fverbRunner.setDampingHz(values[index(ReverbValue::dampingHz)].current);
    fverbRunner.setModFrequencyHz(values[index(ReverbValue::modFrequencyHz)].current);
    fverbRunner.setModDepthMs(values[index(ReverbValue::modDepthMs)].current);
}

// A new ramp time is taken before a new value, so a value sent together with its ramp time uses that ramp.
void ReverbBus::takeRequests() noexcept
{
    for (std::size_t i = 0; i < valueCount; ++i)
    {
        Request& request = requests[i];
        // The load is only a look; the exchange takes the value and leaves NaN in one step, so a
        // request stored between the two is picked up rather than overwritten. If several arrive
        // between blocks, only the last counts.
        if (!std::isnan(request.rampSeconds.load(std::memory_order_relaxed)))
            values[i].setRampTime(request.rampSeconds.exchange(noRequest, std::memory_order_acquire),
                                  sampleRate);
        if (!std::isnan(request.target.load(std::memory_order_relaxed)))
            values[i].setTarget(request.target.exchange(noRequest, std::memory_order_acquire));
    }
}

void ReverbBus::takeSendRequests() noexcept
{
    for (std::uint32_t slot = 0; slot < loopCapacity; ++slot)
    {
        std::atomic<double>& request = sendRequests[slot];
        // The level is replaced outright, without a smoother, so going from 0.2 to 0.8 is a jump
        // at the block boundary.
        if (!std::isnan(request.load(std::memory_order_relaxed)))
            sendLevels[slot] = request.exchange(noRequest, std::memory_order_acquire);
    }
}

// Before prepare the capacity is 0, so every slot is refused and the array, still null, is not
// touched.
EngineStatus ReverbBus::setLoopSend(std::uint32_t slot, double value) noexcept
{
    if (slot == invalidSlot || slot >= loopCapacity)
        return EngineStatus::invalid_voice_id;
    // A value of 1.7 is stored as 1 and -0.5 as 0, both with status ok.
    sendRequests[slot].store(clampOrDefault(value, 0.0, 1.0, 0.0), std::memory_order_release);
    return EngineStatus::ok;
}

// A value out of range still returns ok: a predelay of 500 is stored as 300. NaN has to be
// refused, since it would pass through std::clamp and read as an empty request.
EngineStatus ReverbBus::requestValue(ReverbValue value, double requested) noexcept
{
    if (std::isnan(requested))
        return EngineStatus::invalid_argument;
    const ValueRange& range = valueRanges[index(value)];
    requests[index(value)].target.store(std::clamp(requested, range.lowest, range.highest),
                                        std::memory_order_release);
    return EngineStatus::ok;
}

// Zero is accepted and there is no upper limit. The request leaves the value's target alone.
EngineStatus ReverbBus::requestRampTime(ReverbValue value, double seconds) noexcept
{
    if (!std::isfinite(seconds) || seconds < 0.0)
        return EngineStatus::invalid_argument;
    requests[index(value)].rampSeconds.store(seconds, std::memory_order_release);
    return EngineStatus::ok;
}

// During a ramp this is the point reached so far, not the requested target.
double ReverbBus::valueInForce(ReverbValue value) const noexcept
{
    return values[index(value)].current;
}

// This setter and the seven after it only pick the entry; range, clamping and status come from
// requestValue.
EngineStatus ReverbBus::setPredelayMs(double ms) noexcept
{
    return requestValue(ReverbValue::predelayMs, ms);
}

EngineStatus ReverbBus::setInputPercent(double percent) noexcept
{
    return requestValue(ReverbValue::inputPercent, percent);
}

EngineStatus ReverbBus::setInputLowpassHz(double hz) noexcept
{
    return requestValue(ReverbValue::inputLowpassHz, hz);
}

EngineStatus ReverbBus::setInputHighpassHz(double hz) noexcept
{
    return requestValue(ReverbValue::inputHighpassHz, hz);
}

EngineStatus ReverbBus::setDampingHz(double hz) noexcept
{
    return requestValue(ReverbValue::dampingHz, hz);
}

EngineStatus ReverbBus::setModFrequencyHz(double hz) noexcept
{
    return requestValue(ReverbValue::modFrequencyHz, hz);
}

EngineStatus ReverbBus::setModDepthMs(double ms) noexcept
{
    return requestValue(ReverbValue::modDepthMs, ms);
}

EngineStatus ReverbBus::setShimmerPercent(double percent) noexcept
{
    return requestValue(ReverbValue::shimmerPercent, percent);
}

// The slew setters store a ramp time next to the value's target, in a separate atomic, so either
// can be requested without the other.
EngineStatus ReverbBus::setPredelaySlew(double seconds) noexcept
{
    return requestRampTime(ReverbValue::predelayMs, seconds);
}

EngineStatus ReverbBus::setInputPercentSlew(double seconds) noexcept
{
    return requestRampTime(ReverbValue::inputPercent, seconds);
}

EngineStatus ReverbBus::setInputLowpassSlew(double seconds) noexcept
{
    return requestRampTime(ReverbValue::inputLowpassHz, seconds);
}

EngineStatus ReverbBus::setInputHighpassSlew(double seconds) noexcept
{
    return requestRampTime(ReverbValue::inputHighpassHz, seconds);
}

EngineStatus ReverbBus::setDampingSlew(double seconds) noexcept
{
    return requestRampTime(ReverbValue::dampingHz, seconds);
}

EngineStatus ReverbBus::setModFrequencySlew(double seconds) noexcept
{
    return requestRampTime(ReverbValue::modFrequencyHz, seconds);
}

EngineStatus ReverbBus::setModDepthSlew(double seconds) noexcept
{
    return requestRampTime(ReverbValue::modDepthMs, seconds);
}

EngineStatus ReverbBus::setShimmerSlew(double seconds) noexcept
{
    return requestRampTime(ReverbValue::shimmerPercent, seconds);
}
} // namespace vorl
