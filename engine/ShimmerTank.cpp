/*
 * Runs a feedback reverb in which stored sound is played back at double speed, and returns only
 * that pitched sound. All delays share one power-of-two ring: the cursor steps back one cell per
 * sample, and each stage owns the span between two neighbouring offsets. tick diffuses the input,
 * sends it through the first half, crossfades two readers into the pitched sound, feeds that to
 * the second half and keeps the end as feedback for the next sample. prepare must size the ring
 * first, as tick returns silence without it; process checks for overflow after each block.
 */
#include "engine/ShimmerTank.h"

#include "engine/DefaultSampleRate.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
// Lengths below are in frames at this rate and are scaled by rate / 192000, so they last about the
// same time at any rate: 568 becomes 142 at 48000.
constexpr double tunedRateHz = 192000.0;
constexpr std::array<double, ShimmerTank::stageCount> stageFramesAtTunedRate{568,  1516,  428,  1108,  2688,
                                                                             7200, 17812, 3632, 10624, 12652};
constexpr double ringFramesAtTunedRate = 131072.0;
constexpr double minimumRingFrames = 1024.0;
constexpr double grainFramesAtTunedRate = 131072.0;
constexpr double firstGrainDelayA = 28000.0;
constexpr double firstGrainDelayB = 32000.0;
constexpr double grainDelayBase = 32768.0;
constexpr std::int32_t grainDelaySpread = 4; // times a uniform 0..4095
constexpr std::int32_t firstGrainStep = 8;

// Coupled-form oscillators: about 2.19 Hz and 0.957 Hz at any rate.
constexpr double lfoIncrementA = 7.169661652988376e-05;
constexpr double lfoIncrementB = 3.133007139152455e-05;
constexpr double modulationDepth = 0.3333;
constexpr double modulationCentreFrames = 256.0; // at the tuned rate

constexpr double diffusion = 0.5;
constexpr double maxAmount = 2.0;
constexpr double pitchGain = 0.068359375;
constexpr double dampingCoefficient = 0.35;
constexpr double tankGain = 0.96;
constexpr double dcCoefficient = 0.0012523506095245551;

std::int32_t scaledFrames(double scale, double frames) noexcept
{
    return static_cast<std::int32_t>(std::llround(scale * frames));
}

double finiteOrZero(double x) noexcept
{
    return std::isfinite(x) ? x : 0.0;
}
} // namespace

void ShimmerTank::prepare(double rate)
{
    // Written as a negated test so that NaN also gets the default rate.
    if (!(rate > 0.0))
        rate = defaultSampleRateHz;
    sampleRate = rate;
    scale = rate / tunedRateHz;
    inverseScale = tunedRateHz / rate;

    // The size is rounded up to a power of two so that a mask can wrap indices. At 44100 the
    // wanted 30106 cells become 32768, with mask 32767.
    const double wanted = std::max(minimumRingFrames, std::ceil(scale * ringFramesAtTunedRate));
    std::size_t size = 1;
    while (static_cast<double>(size) < wanted)
        size <<= 1;
    buffer.assign(size, 0.0);
    mask = static_cast<std::int32_t>(size - 1);

    offsets[0] = 0;
    for (std::size_t i = 0; i < stageCount; ++i)
    {
        // A stage delays by half its length, so 2 is the least that keeps its write and read cells
        // apart. At the tuned rate the first stage's 568 puts offsets[1] at 284.
        lengths[i] = std::max<std::int32_t>(2, scaledFrames(scale, stageFramesAtTunedRate[i]));
        offsets[i + 1] = offsets[i] + lengths[i] / 2;
    }
    reset();
}

void ShimmerTank::reset() noexcept
{
    std::fill(buffer.begin(), buffer.end(), 0.0);
    cursor = 0;
    grainDelayA = std::max<std::int32_t>(1, scaledFrames(scale, firstGrainDelayA));
    grainDelayB = std::max<std::int32_t>(1, scaledFrames(scale, firstGrainDelayB));
    grainPhase = 0;
    grainLength = std::max<std::int32_t>(1, scaledFrames(scale, grainFramesAtTunedRate));
    grainStep = firstGrainStep;
    lfoA = Oscillator{};
    lfoB = Oscillator{};
    feedback = 0.0;
    lowpass1 = 0.0;
    dcLevel = 0.0;
    lowpass2 = 0.0;
    poisoned = false;
    // Reseeding repeats the same grain delays and steps, so equal input after a reset gives equal
    // output.
    rng.seed(seed);
}

// A uniform integer in [lo, hi] from the high half of a 64-bit product, redrawn only when biased.
std::uint32_t ShimmerTank::uniform(std::uint32_t lo, std::uint32_t hi) noexcept
{
    const std::uint32_t range = hi - lo + 1;
    std::uint64_t product = static_cast<std::uint64_t>(range) * static_cast<std::uint32_t>(rng());
    if (static_cast<std::uint32_t>(product) < range)
    {
        // This is 2^32 modulo range, the number of low halves that would favour some results. For
        // the ranges tick uses, 4096 and 8, it is 0 and nothing is redrawn.
        const std::uint32_t threshold = (0u - range) % range;
        while (static_cast<std::uint32_t>(product) < threshold)
            product = static_cast<std::uint64_t>(range) * static_cast<std::uint32_t>(rng());
    }
    return lo + static_cast<std::uint32_t>(product >> 32);
}

void ShimmerTank::advance(Oscillator& lfo, double increment) noexcept
{
    // An oscillator with both parts at 0 would stay there forever, so it is started at c = 1.
    if (lfo.c == 0.0 && lfo.s == 0.0)
        lfo.c = 1.0;
    lfo.c = lfo.c - increment * lfo.s;
    // Uses the c just computed; with the old one the swing would grow at each step.
    lfo.s = lfo.s + increment * lfo.c;
}

// Advances the tank by one sample. The amount is limited to 0..2 and scales the pitched sound
// before it enters the second half, so it changes the tank's feedback as well as the output.
ShimmerTank::Frame ShimmerTank::tick(double left, double right, double amount) noexcept
{
    if (buffer.empty() || mask <= 0)
        return {};
    const double a = std::isfinite(amount) ? std::clamp(amount, 0.0, maxAmount) : 0.0;
    left = finiteOrZero(left);
    right = finiteOrZero(right);
    const auto& p = offsets;
    // Locals keep the ring's address and the cursor in registers across the many reads and writes below.
    double* const ring = buffer.data();
    const std::int32_t ringMask = mask;
    const std::int32_t at0 = cursor;
    // The mask also wraps negative sums: -1 lands on the last cell.
    auto at = [ring, ringMask, at0](std::int32_t offset) -> double&
    { return ring[(at0 + offset) & ringMask]; };
    // Linear interpolation between delay floor(delay) and floor(delay) + 1 behind offset.
    auto readModulated = [&at](std::int32_t offset, double delay)
    {
        const double whole = std::floor(delay);
        const double fraction = delay - whole;
        const auto frames = static_cast<std::int32_t>(whole);
        return (1.0 - fraction) * at(offset - frames) + fraction * at(offset - frames - 1);
    };

    advance(lfoA, inverseScale * lfoIncrementA);
    advance(lfoB, inverseScale * lfoIncrementB);
    // At the tuned rate this swings between about 171 and 341 frames. It is taken off the stage's
    // 1344, giving a delay of roughly 1003 to 1173.
    const double modA = (1.0 + modulationDepth * lfoA.s) * modulationCentreFrames * scale;
    const double modB = (1.0 + modulationDepth * lfoB.s) * modulationCentreFrames * scale;

    // Input diffusion: four allpasses, the right input joining before the third.
    double o = at(p[1]);
    // Cell p[i + 1] holds the oldest sample of stage i until the next stage writes its newest
    // there. Each read therefore has to come before that write, here and in all stages below.
    double v = left - diffusion * o;
    at(p[0]) = v;
    double y = diffusion * v + o;
    o = at(p[2]);
    v = y - diffusion * o;
    at(p[1]) = v;
    y = diffusion * v + o;
    o = at(p[3]);
    v = right + y - diffusion * o;
    at(p[2]) = v;
    y = diffusion * v + o;
    o = at(p[4]);
    v = y - diffusion * o;
    at(p[3]) = v;
    const double diffused = diffusion * v + o;

    // First half: modulated allpass, allpass, delay.
    const double h = readModulated(p[5], modA);
    // The feedback was computed at the end of the previous sample, which closes the loop.
    v = diffused + feedback - diffusion * h;
    at(p[4]) = v;
    y = diffusion * v + h;
    o = at(p[6]);
    v = y - diffusion * o;
    at(p[5]) = v;
    at(p[6]) = diffusion * v + o;
    const double firstHalfOut = at(p[7]);

    // At the tuned rate a grain of 131072 lasts 16384 samples with step 8, and fewer with a larger
    // step.
    grainPhase += grainStep;
    if (grainPhase >= grainLength)
    {
        grainPhase -= grainLength;
        // Needed only at very low rates, where a grain can be shorter than one step.
        if (grainPhase >= grainLength)
            grainPhase %= grainLength;
        // The reader that has just reached full weight becomes A, so the switch is smooth and the
        // new B comes in near weight 0.
        grainDelayA = grainDelayB;
        const auto spread = static_cast<std::int32_t>(uniform(0, 4095));
        // Gives 32768 to 49148 frames at the tuned rate. A reader lives for two grains, at most
        // 32768 samples, so its shrinking delay does not run out.
        grainDelayB =
            std::max<std::int32_t>(1, scaledFrames(scale, grainDelayBase + grainDelaySpread * spread));
        grainStep = firstGrainStep + static_cast<std::int32_t>(uniform(0, 7));
    }

    // Each reader's delay shrinks by one sample per sample, so it plays the stored sound at twice the speed.
    const double readerA = at(p[7] + grainDelayA) + at(p[7] + grainDelayA + 1);
    const double readerB = at(p[7] + grainDelayB) + at(p[7] + grainDelayB + 1);
    const double k = grainLength;
    const double g = grainPhase;
    // Moves linearly from A to B over the grain: at a quarter of its length the mix is 0.75 of A
    // and 0.25 of B.
    double shifted = ((k - g) * readerA + g * readerB) / k * a * pitchGain;
    --grainDelayA;
    --grainDelayB;

    // Second half: filtered, DC-free sum of the shifted sound and the first half, modulated allpass, allpass,
    // delay, then damped feedback into the first half.
    lowpass1 = lowpass1 + dampingCoefficient * (tankGain * (shifted + firstHalfOut) - lowpass1);
    // Follows the slow average of lowpass1, which is subtracted below so that an offset cannot
    // build up in the loop.
    dcLevel = dcLevel + dcCoefficient * (lowpass1 - dcLevel);
    const double m = readModulated(p[8], modB);
    v = (lowpass1 - dcLevel) + diffused - diffusion * m;
    at(p[7]) = v;
    y = diffusion * v + m;
    o = at(p[9]);
    v = y - diffusion * o;
    at(p[8]) = v;
    at(p[9]) = diffusion * v + o;
    const double secondHalfOut = at(p[10]);
    lowpass2 = lowpass2 + dampingCoefficient * (tankGain * secondHalfOut - lowpass2);
    feedback = tankGain * lowpass2;

    // Moved last, since all offsets above refer to the same sample; every stored sample is then
    // one cell further from the cursor.
    cursor = (cursor - 1) & mask;
    // The output is silenced at once, while the tank itself is cleared only at the end of process.
    if (!std::isfinite(shifted))
    {
        poisoned = true;
        shifted = 0.0;
    }
    return {shifted, shifted};
}

// Looks at the four filter states only, not at the ring.
bool ShimmerTank::tankIsFinite() const noexcept
{
    return std::isfinite(feedback) && std::isfinite(lowpass1) && std::isfinite(dcLevel) &&
           std::isfinite(lowpass2);
}

// If any pointer is null, nothing is written and the tank does not advance.
void ShimmerTank::process(const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                          std::uint64_t frames, double amount) noexcept
{
    if (inLeft == nullptr || inRight == nullptr || outLeft == nullptr || outRight == nullptr)
        return;
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        // Both inputs at i are read before either output is written, so the output arrays may be
        // the input arrays. The two channels of a frame are equal, so one is enough.
        const double value = tick(inLeft[i], inRight[i], amount).left;
        outLeft[i] = value;
        outRight[i] = value;
    }
    // Finite input can still overflow inside the tank; start clean rather than carry inf or NaN around.
    if (poisoned || !tankIsFinite())
        reset();
}
} // namespace vorl
