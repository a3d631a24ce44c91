#pragma once

#include "engine/Biquad.h"
#include "engine/DefaultSampleRate.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace vorl
{
// A voice's post filters: a 24 dB/octave high-pass followed by a 24 dB/octave low-pass, each two identical
// cookbook biquads in series (so the resonance counts twice). A filter at its neutral setting is skipped.
class PostFilter
{
  public:
    static constexpr double neutralHighpassHz = 10.0;
    static constexpr double neutralLowpassHz = 18000.0;
    static constexpr double neutralQ = 0.7071067811865476;

    // Clamps the stored settings again for the new rate, redesigns both filters and clears their memories.
    void prepare(double sampleRateHz) noexcept;
    void reset() noexcept;

    // Cutoffs are kept within 10..18000 Hz and below 0.45 x the sample rate; a non-finite Q becomes 0.7071.
    // Cutoff and Q are set together so that one change clears the memories at most once.
    void setHighpass(double hz, double q) noexcept;
    void setLowpass(double hz, double q) noexcept;

    double getHighpassHz() const noexcept { return highpassHz; }
    double getHighpassQ() const noexcept { return highpassQ; }
    double getLowpassHz() const noexcept { return lowpassHz; }
    double getLowpassQ() const noexcept { return lowpassQ; }
    bool isHighpassBypassed() const noexcept { return highpassBypassed; }
    bool isLowpassBypassed() const noexcept { return lowpassBypassed; }

    // True when every memory lies within limit of zero (bypassed stages keep theirs at zero).
    bool isSettled(double limit) const noexcept
    {
        for (const BiquadState* stages : {highpassLeft, highpassRight, lowpassLeft, lowpassRight})
            if (!stages[0].isSettled(limit) || !stages[1].isSettled(limit))
                return false;
        return true;
    }

    // One stereo frame in place.
    void process(double& left, double& right) noexcept
    {
        if (!highpassBypassed)
        {
            left = highpassLeft[1].process(highpassLeft[0].process(left, highpass), highpass);
            right = highpassRight[1].process(highpassRight[0].process(right, highpass), highpass);
        }
        if (!lowpassBypassed)
        {
            left = lowpassLeft[1].process(lowpassLeft[0].process(left, lowpass), lowpass);
            right = lowpassRight[1].process(lowpassRight[0].process(right, lowpass), lowpass);
        }
        // Anything non-finite inside a stage shows at the output in the same frame; clearing the memories
        // there keeps it from ringing on for the rest of the loop's life.
        if (!std::isfinite(left) || !std::isfinite(right))
        {
            reset();
            left = 0.0;
            right = 0.0;
        }
    }

    // frames stereo frames in place, each as process would give it.
    void processBlock(double* left, double* right, std::uint32_t frames) noexcept
    {
        if (highpassBypassed && lowpassBypassed)
            return;
        // Both channels a frame as one pair; the memories stay in registers for the block.
        const bool highpassOn = !highpassBypassed;
        const bool lowpassOn = !lowpassBypassed;
        BiquadPair high0 = BiquadPair::of(highpassLeft[0], highpassRight[0]);
        BiquadPair high1 = BiquadPair::of(highpassLeft[1], highpassRight[1]);
        BiquadPair low0 = BiquadPair::of(lowpassLeft[0], lowpassRight[0]);
        BiquadPair low1 = BiquadPair::of(lowpassLeft[1], lowpassRight[1]);
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            StereoPair v = {left[k], right[k]};
            if (highpassOn)
                v = high1.process(high0.process(v, highpass), highpass);
            if (lowpassOn)
                v = low1.process(low0.process(v, lowpass), lowpass);
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]))
            {
                // As process: every memory cleared, the frame silent.
                high0 = high1 = low0 = low1 = BiquadPair{};
                v = StereoPair{};
            }
            left[k] = v[0];
            right[k] = v[1];
        }
        high0.store(highpassLeft[0], highpassRight[0]);
        high1.store(highpassLeft[1], highpassRight[1]);
        low0.store(lowpassLeft[0], lowpassRight[0]);
        low1.store(lowpassLeft[1], lowpassRight[1]);
    }

  private:
    double clampCutoff(double hz, double neutralHz) const noexcept;
    void designHighpass() noexcept;
    void designLowpass() noexcept;
    void updateBypass() noexcept;

    double sampleRateHz = defaultSampleRateHz;
    double highpassHz = neutralHighpassHz;
    double highpassQ = neutralQ;
    double lowpassHz = neutralLowpassHz;
    double lowpassQ = neutralQ;
    bool highpassBypassed = true;
    bool lowpassBypassed = true;
    BiquadCoefficients highpass, lowpass;
    BiquadState highpassLeft[2], highpassRight[2], lowpassLeft[2], lowpassRight[2];
};
} // namespace vorl
