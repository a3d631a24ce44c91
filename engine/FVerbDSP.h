#pragma once

#include <array>
#include <cstdint>

namespace vorl
{
// The FVerb stereo plate reverb: predelay, one-pole input filters, four input diffusers per channel and a
// figure-eight tank of two cross-coupled halves (modulated allpass, delay, damping, decay allpass), read by
// seven output taps per channel. Single precision, one sample at a time, two inputs and two outputs.
//
// Every delay line lives inside the object (a few megabytes): create it on the heap, away from the audio
// thread. The owner calls init once, writes the control fields between compute calls and calls compute on one
// thread.
class FVerbDSP
{
  public:
    // Controls, read once at the start of each compute and then smoothed per sample. Nothing here limits
    // them: the owner keeps them inside the ranges noted.
    float predelayMs = 0.0f;              // 0..300
    float inputAmountPercent = 100.0f;    // 0..100
    float inputLowpassHz = 10000.0f;      // 1..20000
    float inputHighpassHz = 100.0f;       // 1..1000
    float inputDiffusion1Percent = 75.0f; // 0..100
    float inputDiffusion2Percent = 62.5f; // 0..100
    float tailDensityPercent = 70.0f;     // 0..100
    float decayPercent = 50.0f;           // 0..100
    float dampingHz = 5500.0f;            // 10..20000
    float modFrequencyHz = 1.0f;          // 0.01..4
    float modDepthMs = 0.5f;              // 0..10

    static constexpr int numInputs = 2;
    static constexpr int numOutputs = 2;

    int getNumInputs() const noexcept { return numInputs; }
    int getNumOutputs() const noexcept { return numOutputs; }
    int getSampleRate() const noexcept { return sampleRate; }

    // Makes sure the shared sine table exists, then instanceInit.
    void init(int sampleRateHz) noexcept;
    // Rate constants, controls back to their defaults, silence, in that order.
    void instanceInit(int sampleRateHz) noexcept;
    void instanceConstants(int sampleRateHz) noexcept;
    void instanceResetUserInterface() noexcept;
    // Every delay line, filter and smoothing state to zero: the reverb is silent at once.
    void instanceClear() noexcept;

    // count frames from inputs[0] (left), inputs[1] (right) to outputs[0], outputs[1]; inputs and outputs
    // must not alias.
    void compute(int count, const float* const* inputs, float* const* outputs) noexcept;

    // The 65536-point sine cycle shared by every instance; built once, on first use, safely from any thread.
    static const std::array<float, 65536>& sineTable() noexcept;

  private:
    // Circular buffer addressed by the shared sample counter; Size is a power of two. The spare cache line at
    // the end staggers consecutive lines: without it every line's write position falls into the same L1 set.
    template <std::size_t Size> struct DelayLine
    {
        std::array<float, Size + 16> samples{};

        void write(std::uint32_t counter, float value) noexcept { samples[counter & (Size - 1)] = value; }
        float read(std::uint32_t counter, int delay) const noexcept
        {
            return samples[(counter - static_cast<std::uint32_t>(delay)) & (Size - 1)];
        }
    };

    // Two taps and a linear crossfade between them: a new delay is taken up by the idle tap, so a change of
    // length never clicks; while a crossfade runs, further changes wait.
    struct SmoothDelay
    {
        float step = 0.0f;
        float position = 0.0f;
        int tapA = 0;
        int tapB = 0;
    };

    // Values glided per sample towards their targets; all start at 0 after instanceClear.
    struct Smoothed
    {
        float dampPole = 0.0f;
        float lowpassPole = 0.0f;
        float highpassPole = 0.0f;
        float amount = 0.0f;
        float diffusion1 = 0.0f;
        float diffusion2 = 0.0f;
        float density = 0.0f;
        float decay = 0.0f;
        float predelaySeconds = 0.0f;
        float modFrequency = 0.0f;
        float depthSeconds = 0.0f;
    };

    struct InputFilterState
    {
        float lowpass = 0.0f;
        float highpass = 0.0f;
    };

    // Longest lines at 192 kHz, rounded up to powers of two. The predelay and modulated lines reach 65536
    // back.
    static constexpr std::size_t longLineSize = 131072;
    using LongLine = DelayLine<longLineSize>;
    using DiffuserLine = DelayLine<4096>;
    using TankLine = DelayLine<32768>;
    using TapLine = DelayLine<16384>;

    struct InputChain
    {
        LongLine predelay;
        std::array<DiffuserLine, 4> diffusers;
        InputFilterState filters;
    };

    struct TankHalf
    {
        LongLine modulated;    // input of the modulated allpass
        TankLine allpassOut;   // the modulated allpass output (aA / aB)
        TapLine damped;        // output of the damping filter
        TankLine decayAllpass; // state of the second allpass
        TankLine out;          // output of the second allpass (yA / yB)
        SmoothDelay smoothDelay;
        float modulatedPrevious = 0.0f; // the smooth-delay output of the previous sample
        float damping = 0.0f;
    };

    // Steps of compute, always inlined: as calls they would spill every live register each sample.
    [[gnu::always_inline]] inline float inputChain(InputChain& chain,
                                                   const std::array<int, 4>& diffuserDelays, float input,
                                                   int predelayFrames, const Smoothed& s) noexcept;
    [[gnu::always_inline]] inline float readSmoothDelay(TankHalf& half, int targetDelay) const noexcept;
    [[gnu::always_inline]] inline void tankHalf(TankHalf& half, const TankHalf& other, int otherFeedbackDelay,
                                                float diffused, int targetDelay, int tankDelay,
                                                int decayAllpassDelay, const Smoothed& s) noexcept;

    int sampleRate = 0;
    const std::array<float, 65536>* sine = nullptr;

    // Rate constants.
    float fs = 1.0f;
    float smoothCoefficient = 0.0f;
    float smoothKeep = 1.0f;
    float minusTwoPiOverFs = 0.0f;
    float inverseFs = 1.0f;
    float crossfadeStep = 0.0f; // 1 / crossfade length in samples
    std::array<int, 4> diffuserDelaysA{};
    std::array<int, 4> diffuserDelaysB{};
    int feedbackDelayA = 0; // half B's output as heard by half A, minus the one sample it always lags
    int feedbackDelayB = 0;
    int tankDelayA = 0;
    int tankDelayB = 0;
    int decayAllpassDelayA = 0;
    int decayAllpassDelayB = 0;
    std::array<int, 7> tapsLeft{};
    std::array<int, 7> tapsRight{};

    // State.
    Smoothed smoothed;
    float modPhase = 0.0f;
    std::uint32_t counter = 0;
    InputChain chainA; // right input
    InputChain chainB; // left input
    TankHalf halfA;
    TankHalf halfB;
};
} // namespace vorl
