/*
 * Computes a stereo reverb sample by sample. Each input passes its own chain of predelay, lowpass,
 * highpass and four allpass diffusers, then enters one of two tank halves that feed each other in
 * a loop; the outputs are sums of taps from inside both halves. The delay lines share one running
 * counter as their time, and the settings glide towards their targets on every sample. init has to
 * come before compute, since it provides the sine table, the delays in frames for the rate, the
 * default settings and cleared memory.
 */
#include "engine/FVerbDSP.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
constexpr float maxRateHz = 192000.0f;
constexpr float longestDelayFrames = 65536.0f;
// Divided by the rate this is the glide coefficient: 0.001 per sample at 44100 Hz, a time constant
// of about 23 ms at any rate up to the maximum.
constexpr float smoothingHz = 44.1f;
constexpr float twoPi = 6.28318548f;
constexpr float crossfadeSeconds = 0.01f;
constexpr int sineSize = 65536;

// Input diffusers: chain A (right input) and chain B (left input); stages 1 and 2 use diffusion 1, 3 and 4
// use diffusion 2.
constexpr std::array<float, 4> diffuserSecondsA{0.0046282047f, 0.0037031686f, 0.013116831f, 0.009028259f};
constexpr std::array<float, 4> diffuserSecondsB{0.0049144854f, 0.00348745f, 0.012352743f, 0.009586708f};

constexpr float modulatedSecondsA = 0.030509727f;
constexpr float modulatedSecondsB = 0.025603978f;
constexpr float tankSecondsA = 0.1416955f;
constexpr float tankSecondsB = 0.14962535f;
constexpr float decayAllpassSecondsA = 0.08924431f;
constexpr float decayAllpassSecondsB = 0.06048184f;
constexpr float crossFeedSecondsA = 0.10628003f; // half B's output fed into half A
constexpr float crossFeedSecondsB = 0.1249958f;  // half A's output fed into half B

// Output taps in summing order. Left: +aA +aA +yA -aB -dampedA -dampedB -yB.
// Right: +aB +aB +yB -dampedB -aA -dampedA -yA.
constexpr std::array<float, 7> tapSecondsLeft{0.008937872f, 0.09992944f,  0.06706764f, 0.06686603f,
                                              0.06427875f,  0.006283391f, 0.03581869f};
constexpr std::array<float, 7> tapSecondsRight{0.01186116f,  0.121870905f, 0.08981553f,  0.041262053f,
                                               0.070931755f, 0.011256342f, 0.0040657236f};
constexpr float outputGain = 0.6f;

int delayFrames(float seconds, float fs) noexcept
{
    return static_cast<int>(std::min(longestDelayFrames, std::max(0.0f, seconds * fs)));
}

// At least one frame, because the allpasses read their line before writing the current sample to
// it; a delay of 0 would read a slot not yet written for this sample.
int allpassFrames(float seconds, float fs) noexcept
{
    return std::max(1, delayFrames(seconds, fs));
}

float sineAt(const std::array<float, sineSize>& table, float fraction) noexcept
{
    // Takes the nearest entry below, without interpolation: 0.25 gives index 16384, the sine's
    // peak. The clamp covers a fraction that rounding has brought up to 1.
    const int index = static_cast<int>(fraction * static_cast<float>(sineSize));
    return table[static_cast<std::size_t>(std::clamp(index, 0, sineSize - 1))];
}

float fractionalPart(float x) noexcept
{
    return x - std::floor(x);
}

// One-pole smoothing that settles on the target. With a coefficient of 0.001, a state of 0 and a
// target of 1, the results are 0.001, then 0.001999, and so on.
float glide(float state, float keep, float coefficientTimesTarget) noexcept
{
    return coefficientTimesTarget + keep * state;
}
} // namespace

const std::array<float, 65536>& FVerbDSP::sineTable() noexcept
{
    // A function-local static is built exactly once even when several threads arrive together.
    static const std::array<float, sineSize> table = []
    {
        std::array<float, sineSize> values{};
        for (int k = 0; k < sineSize; ++k)
            values[static_cast<std::size_t>(k)] =
                std::sin(twoPi * static_cast<float>(k) / static_cast<float>(sineSize));
        return values;
    }();
    return table;
}

void FVerbDSP::init(int sampleRateHz) noexcept
{
    sine = &sineTable();
    instanceInit(sampleRateHz);
}

void FVerbDSP::instanceInit(int sampleRateHz) noexcept
{
    if (sine == nullptr)
        sine = &sineTable();
    // The constants come first, then the defaults and the clearing, so a new rate also discards
    // the settings and the tail.
    instanceConstants(sampleRateHz);
    instanceResetUserInterface();
    instanceClear();
}

void FVerbDSP::instanceConstants(int sampleRateHz) noexcept
{
    sampleRate = sampleRateHz;
    fs = std::min(maxRateHz, std::max(1.0f, static_cast<float>(sampleRateHz)));
    smoothCoefficient = smoothingHz / fs;
    smoothKeep = 1.0f - smoothCoefficient;
    minusTwoPiOverFs = -twoPi / fs;
    inverseFs = 1.0f / fs;
    const int crossfadeFrames = static_cast<int>(crossfadeSeconds * fs);
    // The step per sample of a 10 ms fade, 1/480 at 48000 Hz. Below 100 Hz the fade has no whole
    // frame; the infinite step is then clamped in readSmoothDelay and the tap switches within one
    // sample.
    crossfadeStep = crossfadeFrames > 0 ? 1.0f / static_cast<float>(crossfadeFrames)
                                        : std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < 4; ++i)
    {
        diffuserDelaysA[i] = allpassFrames(diffuserSecondsA[i], fs);
        diffuserDelaysB[i] = allpassFrames(diffuserSecondsB[i], fs);
    }
    // The extra frame keeps the cross-feed at least one sample old. Half A runs before half B, so
    // without it a delay of 0 would make A read a slot that B has not written yet, while B would
    // already see A's new sample.
    feedbackDelayA = delayFrames(crossFeedSecondsA, fs) + 1;
    feedbackDelayB = delayFrames(crossFeedSecondsB, fs) + 1;
    tankDelayA = delayFrames(tankSecondsA, fs);
    tankDelayB = delayFrames(tankSecondsB, fs);
    decayAllpassDelayA = allpassFrames(decayAllpassSecondsA, fs);
    decayAllpassDelayB = allpassFrames(decayAllpassSecondsB, fs);
    for (std::size_t i = 0; i < 7; ++i)
    {
        tapsLeft[i] = delayFrames(tapSecondsLeft[i], fs);
        tapsRight[i] = delayFrames(tapSecondsRight[i], fs);
    }
}

void FVerbDSP::instanceResetUserInterface() noexcept
{
    predelayMs = 0.0f;
    inputAmountPercent = 100.0f;
    inputLowpassHz = 10000.0f;
    inputHighpassHz = 100.0f;
    inputDiffusion1Percent = 75.0f;
    inputDiffusion2Percent = 62.5f;
    tailDensityPercent = 70.0f;
    decayPercent = 50.0f;
    dampingHz = 5500.0f;
    modFrequencyHz = 1.0f;
    modDepthMs = 0.5f;
}

void FVerbDSP::instanceClear() noexcept
{
    smoothed = Smoothed{};
    modPhase = 0.0f;
    counter = 0;
    for (InputChain* chain : {&chainA, &chainB})
    {
        chain->predelay.samples.fill(0.0f);
        for (DiffuserLine& line : chain->diffusers)
            line.samples.fill(0.0f);
        chain->filters = InputFilterState{};
    }
    for (TankHalf* half : {&halfA, &halfB})
    {
        half->modulated.samples.fill(0.0f);
        half->allpassOut.samples.fill(0.0f);
        half->damped.samples.fill(0.0f);
        half->decayAllpass.samples.fill(0.0f);
        half->out.samples.fill(0.0f);
        half->smoothDelay = SmoothDelay{};
        half->modulatedPrevious = 0.0f;
        half->damping = 0.0f;
    }
}

float FVerbDSP::inputChain(InputChain& chain, const std::array<int, 4>& diffuserDelays, float input,
                           int predelayFrames, const Smoothed& s) noexcept
{
    const float scaled = s.amount * input;
    chain.predelay.write(counter, scaled);
    const float delayed = chain.predelay.read(counter, predelayFrames);

    InputFilterState& f = chain.filters;
    // The state is left unscaled and the next line multiplies by 1 - pole for unity gain at 0 Hz:
    // with a pole of 0.27 a constant 1 builds the state up to about 1.37, and 0.73 times that is 1
    // again.
    f.lowpass = delayed + s.lowpassPole * f.lowpass;
    const float lowpassed = (1.0f - s.lowpassPole) * f.lowpass;
    const float previousHighpass = f.highpass;
    f.highpass = lowpassed + s.highpassPole * f.highpass;
    // The difference of successive states removes a constant input, and the factor brings the gain
    // to 1 at half the sample rate. The old state therefore has to be saved before the update.
    float signal = (1.0f + s.highpassPole) / 2.0f * (f.highpass - previousHighpass);

    for (std::size_t stage = 0; stage < 4; ++stage)
    {
        const float g = stage < 2 ? s.diffusion1 : s.diffusion2;
        DiffuserLine& line = chain.diffusers[stage];
        // An allpass with one delay line, read before it is written. With g = 0.75 an impulse of 1
        // gives 0.75 at once and, one delay later, 1 - 0.75 * 0.75 = 0.4375.
        const float old = line.read(counter, diffuserDelays[stage]);
        const float t = signal - g * old;
        line.write(counter, t);
        signal = g * t + old;
    }
    return signal;
}

// Reads a moving delay without clicks by fading between two fixed taps: position 0 hears tapA, 1
// hears tapB. At rest, a target other than the heard tap is given to the silent one and a fade
// towards it starts. While position lies between 0 and 1 both taps hold still, so further target
// changes wait until the fade has ended.
float FVerbDSP::readSmoothDelay(TankHalf& half, int targetDelay) const noexcept
{
    SmoothDelay& d = half.smoothDelay;
    float step = 0.0f;
    if (d.step != 0.0f)
        step = (d.position > 0.0f && d.position < 1.0f) ? d.step : 0.0f;
    else if (d.position == 0.0f && targetDelay != d.tapA)
        step = crossfadeStep;
    else if (d.position == 1.0f && targetDelay != d.tapB)
        step = -crossfadeStep;

    const float position = std::min(1.0f, std::max(0.0f, d.position + step));
    const int tapA = (d.position >= 1.0f && targetDelay != d.tapB) ? targetDelay : d.tapA;
    const int tapB = (d.position <= 0.0f && targetDelay != d.tapA) ? targetDelay : d.tapB;
    d = SmoothDelay{step, position, tapA, tapB};

    // The target is a frame count minus 1, so it can be -1 when the delay rounds down to 0.
    constexpr int longestTap = static_cast<int>(longestDelayFrames);
    const float a = half.modulated.read(counter, std::clamp(tapA, 0, longestTap));
    const float b = half.modulated.read(counter, std::clamp(tapB, 0, longestTap));
    return a + position * (b - a);
}

void FVerbDSP::tankHalf(TankHalf& half, const TankHalf& other, int otherFeedbackDelay, float diffused,
                        int targetDelay, int tankDelay, int decayAllpassDelay, const Smoothed& s) noexcept
{
    const float u = diffused + s.decay * other.out.read(counter, otherFeedbackDelay);

    // This allpass feeds back the delayed sample read on the previous call, which adds one frame
    // to the delay; compute subtracts it from the target. modulatedPrevious may be replaced only
    // after the output below has used it.
    const float t = u + s.density * half.modulatedPrevious;
    half.modulated.write(counter, t);
    const float modulated = readSmoothDelay(half, targetDelay);
    const float allpassOut = half.modulatedPrevious - s.density * t;
    half.modulatedPrevious = modulated;
    half.allpassOut.write(counter, allpassOut);

    const float delayed = half.allpassOut.read(counter, tankDelay);
    half.damping = delayed + s.dampPole * half.damping;
    const float damped = (1.0f - s.dampPole) * half.damping;
    half.damped.write(counter, damped);

    // Follows the decay within limits: a decay of 0.2 gives 0.35, 0.05 gives 0.25, and 0.5 gives
    // 0.5.
    const float g2 = std::min(0.5f, std::max(0.25f, s.decay + 0.15f));
    const float old = half.decayAllpass.read(counter, decayAllpassDelay);
    // Decay is applied here and at the half's input, hence four times per trip round both halves:
    // 0.5 leaves 0.0625, before damping.
    const float t2 = s.decay * damped + g2 * old;
    half.decayAllpass.write(counter, t2);
    half.out.write(counter, old - g2 * t2);
}

// Settings are read once per call, so a change made during a call is heard from the next. Both
// inputs of a frame are read before its outputs are written, so the arrays may be shared.
void FVerbDSP::compute(int count, const float* const* inputs, float* const* outputs) noexcept
{
    const float* inLeft = inputs[0];
    const float* inRight = inputs[1];
    float* outLeft = outputs[0];
    float* outRight = outputs[1];

    // Targets once per call, pre-multiplied by the smoothing coefficient.
    const float k = smoothCoefficient;
    const float dampPoleTarget = k * std::exp(minusTwoPiOverFs * dampingHz);
    const float lowpassPoleTarget = k * std::exp(minusTwoPiOverFs * inputLowpassHz);
    const float highpassPoleTarget = k * std::exp(minusTwoPiOverFs * inputHighpassHz);
    const float amountTarget = k * (0.01f * inputAmountPercent);
    const float diffusion1Target = k * (0.01f * inputDiffusion1Percent);
    const float diffusion2Target = k * (0.01f * inputDiffusion2Percent);
    const float densityTarget = k * (0.01f * tailDensityPercent);
    const float decayTarget = k * (0.01f * decayPercent);
    const float predelayTarget = k * (0.001f * predelayMs);
    const float modFrequencyTarget = k * modFrequencyHz;
    const float depthTarget = k * (0.001f * modDepthMs);
    const float keep = smoothKeep;

    for (int i = 0; i < count; ++i)
    {
        Smoothed& s = smoothed;
        s.dampPole = glide(s.dampPole, keep, dampPoleTarget);
        s.lowpassPole = glide(s.lowpassPole, keep, lowpassPoleTarget);
        s.highpassPole = glide(s.highpassPole, keep, highpassPoleTarget);
        s.amount = glide(s.amount, keep, amountTarget);
        s.diffusion1 = glide(s.diffusion1, keep, diffusion1Target);
        s.diffusion2 = glide(s.diffusion2, keep, diffusion2Target);
        s.density = glide(s.density, keep, densityTarget);
        s.decay = glide(s.decay, keep, decayTarget);
        s.predelaySeconds = glide(s.predelaySeconds, keep, predelayTarget);
        s.modFrequency = glide(s.modFrequency, keep, modFrequencyTarget);
        s.depthSeconds = glide(s.depthSeconds, keep, depthTarget);

        modPhase = fractionalPart(modPhase + s.modFrequency * inverseFs);

        const int predelayFrames = delayFrames(s.predelaySeconds, fs);
        const float diffusedA = inputChain(chainA, diffuserDelaysA, inRight[i], predelayFrames, s);
        const float diffusedB = inputChain(chainB, diffuserDelaysB, inLeft[i], predelayFrames, s);

        // The two modulators share one phase, a quarter cycle apart.
        const float cosine = sineAt(*sine, fractionalPart(modPhase + 0.25f));
        const float sine0 = sineAt(*sine, modPhase);
        // At 48000 Hz a depth of 0.5 ms swings the delay by 24 frames either way around 1464. The
        // 1 taken off is the frame that modulatedPrevious adds in tankHalf.
        const int targetA = delayFrames(modulatedSecondsA + s.depthSeconds * cosine, fs) - 1;
        const int targetB = delayFrames(modulatedSecondsB + s.depthSeconds * sine0, fs) - 1;

        tankHalf(halfA, halfB, feedbackDelayA, diffusedA, targetA, tankDelayA, decayAllpassDelayA, s);
        tankHalf(halfB, halfA, feedbackDelayB, diffusedB, targetB, tankDelayB, decayAllpassDelayB, s);

        const std::array<int, 7>& l = tapsLeft;
        // Read after both halves have written this sample, so even a tap of 0 frames finds current
        // data.
        outLeft[i] = outputGain * (halfA.allpassOut.read(counter, l[0]) +
                                   halfA.allpassOut.read(counter, l[1]) + halfA.out.read(counter, l[2]) -
                                   halfB.allpassOut.read(counter, l[3]) - halfA.damped.read(counter, l[4]) -
                                   halfB.damped.read(counter, l[5]) - halfB.out.read(counter, l[6]));
        const std::array<int, 7>& r = tapsRight;
        outRight[i] = outputGain * (halfB.allpassOut.read(counter, r[0]) +
                                    halfB.allpassOut.read(counter, r[1]) + halfB.out.read(counter, r[2]) -
                                    halfB.damped.read(counter, r[3]) - halfA.allpassOut.read(counter, r[4]) -
                                    halfA.damped.read(counter, r[5]) - halfA.out.read(counter, r[6]));
        // Advances last, since the reads and writes of one sample must agree on the same time.
        ++counter;
    }
}
} // namespace vorl
