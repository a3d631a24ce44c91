/*
 * Feeds a single-precision stereo reverb from blocks of double samples. configure creates and
 * initialises the reverb, writes the bus's voicing and sizes four float scratch buffers. run
 * narrows the input into two of them, calls compute and widens the other two into the caller's
 * outputs. The setters write control fields that the next compute reads, so they have no effect
 * before the first configure.
 */
#include "engine/FVerbRunner.h"

#include "engine/DefaultSampleRate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
// The bus's voicing: these differ from FVerb's own defaults and stay fixed.
constexpr float busDecayPercent = 82.0f;
constexpr float busTailDensityPercent = 80.0f;
constexpr float busInputDiffusion1Percent = 70.0f;
constexpr float busInputDiffusion2Percent = 75.0f;
// A starting value: setPredelayMs replaces it until the next configure.
constexpr float busPredelayMs = 150.0f;

float toReverbSample(double sample) noexcept
{
    // Narrowing a double beyond float range is undefined, so the range is tested first: 1e39
    // becomes 0, not the largest float.
    constexpr double largest = std::numeric_limits<float>::max();
    return std::abs(sample) <= largest ? static_cast<float>(sample) : 0.0f; // false for NaN and infinity
}
} // namespace

void FVerbRunner::configure(double sampleRate, std::uint64_t maxBlockFrames)
{
    if (!reverb)
        reverb = std::make_unique<FVerbDSP>();
    // NaN fails the comparison and takes the default too; the upper cap keeps the cast to int in
    // range.
    const double rate = sampleRate > 0.0 ? std::min(sampleRate, 1.0e9) : defaultSampleRateHz;
    // init puts the controls back to their defaults, so the voicing must follow it, and values
    // from the other setters have to be sent again.
    reverb->init(static_cast<int>(rate));
    reverb->predelayMs = busPredelayMs;
    reverb->decayPercent = busDecayPercent;
    reverb->tailDensityPercent = busTailDensityPercent;
    reverb->inputDiffusion1Percent = busInputDiffusion1Percent;
    reverb->inputDiffusion2Percent = busInputDiffusion2Percent;
    if (maxBlockFrames > inputLeft.size())
    {
        inputLeft.resize(maxBlockFrames);
        inputRight.resize(maxBlockFrames);
        outputLeft.resize(maxBlockFrames);
        outputRight.resize(maxBlockFrames);
    }
    // resize may have moved the buffers, so the pointers are taken afresh.
    inputs = {inputLeft.data(), inputRight.data()};
    outputs = {outputLeft.data(), outputRight.data()};
}

void FVerbRunner::run(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                      std::uint64_t frames) noexcept
{
    if (!reverb || frames == 0)
        return;
    const std::uint64_t chunkCapacity = inputLeft.size();
    // With a capacity of 0 the loop below would never advance.
    if (chunkCapacity == 0)
    {
        std::fill_n(outLeft, frames, 0.0);
        std::fill_n(outRight, frames, 0.0);
        return;
    }
    // Longer blocks than the scratch run in pieces: the reverb works sample by sample with controls read per
    // call, so the result is the same as one call and nothing is allocated here.
    for (std::uint64_t start = 0; start < frames; start += chunkCapacity)
    {
        // With a capacity of 512, 1200 frames run as 512, 512 and 176.
        const std::uint64_t count = std::min(chunkCapacity, frames - start);
        for (std::uint64_t i = 0; i < count; ++i)
        {
            // Both inputs are copied before either output is written, so a caller may process in
            // place.
            inputLeft[i] = toReverbSample(inLeft[start + i]);
            inputRight[i] = toReverbSample(inRight[start + i]);
        }
        reverb->compute(static_cast<int>(count), inputs.data(), outputs.data());
        bool finite = true;
        for (std::uint64_t i = 0; i < count; ++i)
        {
            outLeft[start + i] = outputLeft[i];
            outRight[start + i] = outputRight[i];
            finite = finite && std::isfinite(outputLeft[i]) && std::isfinite(outputRight[i]);
        }
        // One bad sample in either channel silences this whole piece in both; pieces already
        // written stay.
        if (!finite)
        {
            reverb->instanceClear();
            std::fill_n(outLeft + start, count, 0.0);
            std::fill_n(outRight + start, count, 0.0);
        }
    }
}

void FVerbRunner::clear() noexcept
{
    if (reverb)
        reverb->instanceClear();
}

void FVerbRunner::setPredelayMs(double ms) noexcept
{
    if (reverb)
        reverb->predelayMs = static_cast<float>(ms);
}

void FVerbRunner::setInputPercent(double percent) noexcept
{
    if (reverb)
        reverb->inputAmountPercent = static_cast<float>(std::clamp(percent, 0.0, 100.0));
}

void FVerbRunner::setInputLowpassHz(double hz) noexcept
{
    if (reverb)
        reverb->inputLowpassHz = static_cast<float>(hz);
}

void FVerbRunner::setInputHighpassHz(double hz) noexcept
{
    if (reverb)
        reverb->inputHighpassHz = static_cast<float>(hz);
}

void FVerbRunner::setDampingHz(double hz) noexcept
{
    if (reverb)
        reverb->dampingHz = static_cast<float>(hz);
}

void FVerbRunner::setModFrequencyHz(double hz) noexcept
{
    if (reverb)
        reverb->modFrequencyHz = static_cast<float>(hz);
}

void FVerbRunner::setModDepthMs(double ms) noexcept
{
    // Passed on unlimited: the caller keeps ms within 0..10.
    if (reverb)
        reverb->modDepthMs = static_cast<float>(ms);
}
} // namespace vorl
