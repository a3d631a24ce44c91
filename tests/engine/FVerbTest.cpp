/*
 * Tests the reverb by feeding it impulses, noise bursts and silence and looking at when, how
 * strongly and with which sign sound comes out. Impulse tests switch off diffusion, decay and
 * modulation so that arrivals land on exact sample positions, while the tail tests compare energy
 * in time windows. Many tests render two instances that differ in one respect and compare the
 * outputs exactly. The last tests drive the reverb through its runner, which takes doubles, and
 * cover bad input, overflow and block splitting.
 */
#include "TestSignals.h"
#include "engine/FVerbDSP.h"
#include "engine/FVerbRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace vorl
{
namespace
{
// The expected arrival positions below are sample counts at this rate, so changing it means
// working them out again.
constexpr int fverbRateHz = 48000;

struct StereoFloat
{
    std::vector<float> left;
    std::vector<float> right;
};

// Runs the reverb over the given input in blocks of 256, as an owner would.
StereoFloat renderFVerb(FVerbDSP& reverb, const std::vector<float>& inLeft, const std::vector<float>& inRight)
{
    // Both outputs take the left input's length, so the right input must be at least as long. The
    // reverb keeps its state between calls, and a second render continues from the first.
    StereoFloat out{std::vector<float>(inLeft.size()), std::vector<float>(inLeft.size())};
    for (std::size_t start = 0; start < inLeft.size(); start += 256)
    {
        // The last block may be short: 48000 frames give 187 blocks of 256 and one of 128.
        const int count = static_cast<int>(std::min<std::size_t>(256, inLeft.size() - start));
        const float* inputs[2] = {inLeft.data() + start, inRight.data() + start};
        float* outputs[2] = {out.left.data() + start, out.right.data() + start};
        reverb.compute(count, inputs, outputs);
    }
    return out;
}

// Returns the size when every sample is zero, which the silence test uses as its proof. NaN counts
// as nonzero, since it compares unequal to 0.
std::size_t firstNonZero(const std::vector<float>& samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return i;
    return samples.size();
}

// Sums squares over the half-open range from..to, in double so that small tail samples are not
// lost against a large sum. The caller keeps to within the size.
double energy(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

// A reverb reduced to its delay paths: no diffusion, no recirculation, no modulation.
std::unique_ptr<FVerbDSP> bareDelays(float predelayMs)
{
    auto reverb = std::make_unique<FVerbDSP>();
    reverb->init(fverbRateHz);
    reverb->inputDiffusion1Percent = 0.0f;
    reverb->inputDiffusion2Percent = 0.0f;
    reverb->tailDensityPercent = 0.0f;
    reverb->decayPercent = 0.0f;
    reverb->modDepthMs = 0.0f;
    reverb->predelayMs = predelayMs;
    return reverb;
}

// One impulse and its two expected arrivals, counted in samples from the impulse and not from the
// start of the render.
struct ImpulsePath
{
    const char* name;
    bool intoLeft;
    float predelayMs;
    std::size_t firstTap; // sample of the first, positive arrival (output named below)
    bool firstOnLeftOutput;
    std::size_t oppositeTap; // sample of the first, negative arrival on the other output
};

// At 48 kHz: left input = diffusers 235+167+592+460, modulated delay 1228, taps +569 (right) and -3209
// (left); right input = diffusers 222+177+629+433, modulated delay 1464, taps +429 (left) and -3404 (right).
const ImpulsePath impulsePaths[] = {
    {"left", true, 0.0f, 1454 + 1228 + 569, false, 1454 + 1228 + 3209},
    {"right", false, 0.0f, 1461 + 1464 + 429, true, 1461 + 1464 + 3404},
    {"leftPredelayed", true, 100.01f, 4800 + 1454 + 1228 + 569, false, 4800 + 1454 + 1228 + 3209},
};

class FVerbImpulse : public ::testing::TestWithParam<ImpulsePath>
{
};

// Each output's first nonzero sample must fall exactly on its tap. For the left input that is 1454
// + 1228 + 569 = 3251 on the right output and 1454 + 1228 + 3209 = 5891 on the left. The predelay
// of 100.01 ms is 4800.48 samples, of which the table expects 4800.
TEST_P(FVerbImpulse, ArrivesAtTheTankDelaysAndTapsWithTheirSigns)
{
    const ImpulsePath& path = GetParam();
    auto reverb = bareDelays(path.predelayMs);
    // One second of silence lets the smoothed controls and the modulated delays settle.
    const std::size_t settle = fverbRateHz;
    // The tail must hold the latest arrival, 4800 + 5891 = 10691 frames after the impulse.
    const std::size_t frames = settle + 12000;
    std::vector<float> left(frames, 0.0f);
    std::vector<float> right(frames, 0.0f);
    (path.intoLeft ? left : right)[settle] = 1.0f;

    const StereoFloat out = renderFVerb(*reverb, left, right);
    const std::vector<float>& first = path.firstOnLeftOutput ? out.left : out.right;
    const std::vector<float>& opposite = path.firstOnLeftOutput ? out.right : out.left;

    // Fatal checks, because the lines below index with these positions. Looking for the first
    // nonzero sample, not the loudest, also catches anything that leaks through early.
    ASSERT_EQ(firstNonZero(first), settle + path.firstTap);
    ASSERT_EQ(firstNonZero(opposite), settle + path.oppositeTap);
    const float arrival = first[settle + path.firstTap];
    EXPECT_GT(arrival, 0.0f);
    // Exact equality holds the two taps to the same gain with opposite signs.
    EXPECT_EQ(opposite[settle + path.oppositeTap], -arrival);
}

INSTANTIATE_TEST_SUITE_P(Paths, FVerbImpulse, ::testing::ValuesIn(impulsePaths),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns a's size when nothing differs; b must be at least as long as a.
std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return i;
    return a.size();
}

// Decay first changes the sound where the tank delay's output, through damping and the decay allpass, reaches
// an output tap: left input = 2682 to the tank, 7182 tank delay, yB tap 1719 on the left output; right input
// = 2925, 6801, yA tap 195 on the right output.
TEST(FVerb, DecayRecirculatesAfterTheTankDelay)
{
    // Positions are counted from the impulse. The latest is 2682 + 7182 + 4311 = 14175, within the
    // 16000 frames rendered after it.
    struct Case
    {
        bool intoLeft;
        std::size_t leftDiverges;
        std::size_t rightDiverges;
    };
    const Case cases[] = {{true, 2682 + 7182 + 1719, 2682 + 7182 + 4311},
                          {false, 2925 + 6801 + 3219, 2925 + 6801 + 195}};
    const std::size_t settle = fverbRateHz;
    for (const Case& c : cases)
    {
        std::vector<float> left(settle + 16000, 0.0f);
        std::vector<float> right(left.size(), 0.0f);
        (c.intoLeft ? left : right)[settle] = 1.0f;
        // The two instances differ only in decay, so the first sample where their outputs part is
        // the first one that recirculated sound reaches.
        auto dry = bareDelays(0.0f);
        auto ringing = bareDelays(0.0f);
        ringing->decayPercent = 60.0f;
        const StereoFloat a = renderFVerb(*dry, left, right);
        const StereoFloat b = renderFVerb(*ringing, left, right);
        EXPECT_EQ(firstDifference(a.left, b.left), settle + c.leftDiverges) << c.intoLeft;
        EXPECT_EQ(firstDifference(a.right, b.right), settle + c.rightDiverges) << c.intoLeft;
    }
}

TEST(FVerb, SilenceAfterInstanceClearIsExactlyZero)
{
    auto reverb = std::make_unique<FVerbDSP>();
    reverb->init(fverbRateHz);
    reverb->decayPercent = 90.0f;
    const std::vector<float> loud = test::noise<float>(4096, 7);
    // The output is dropped; this render only fills the delays, so that the clear has something to
    // remove.
    renderFVerb(*reverb, loud, loud);

    reverb->instanceClear();
    const std::vector<float> silence(fverbRateHz, 0.0f);
    const StereoFloat out = renderFVerb(*reverb, silence, silence);
    EXPECT_EQ(firstNonZero(out.left), out.left.size());
    EXPECT_EQ(firstNonZero(out.right), out.right.size());
}

TEST(FVerb, HigherDecayRingsLongerAndEveryTailDies)
{
    // Dividing late by early energy cancels the overall level, so different decay settings can be
    // compared. The windows are 0.25 to 0.5 s and 2 to 2.25 s; the burst of 2048 frames ends after
    // about 43 ms, before either begins.
    auto lateToEarly = [](float decayPercent)
    {
        auto reverb = std::make_unique<FVerbDSP>();
        reverb->init(fverbRateHz);
        reverb->decayPercent = decayPercent;
        std::vector<float> in(3 * fverbRateHz, 0.0f);
        const std::vector<float> burst = test::noise<float>(2048, 3);
        std::copy(burst.begin(), burst.end(), in.begin());
        const StereoFloat out = renderFVerb(*reverb, in, in);
        const double early = energy(out.left, fverbRateHz / 4, fverbRateHz / 2) +
                             energy(out.right, fverbRateHz / 4, fverbRateHz / 2);
        const double late = energy(out.left, 2 * fverbRateHz, 2 * fverbRateHz + fverbRateHz / 4) +
                            energy(out.right, 2 * fverbRateHz, 2 * fverbRateHz + fverbRateHz / 4);
        return late / early;
    };
    const double shortTail = lateToEarly(50.0f);
    const double longTail = lateToEarly(90.0f);
    EXPECT_LT(shortTail, 1e-3);
    EXPECT_LT(longTail, 0.5);
    EXPECT_GT(longTail, 100.0 * shortTail);
}

TEST(FVerb, MonoInputComesOutAsTwoDifferentChannels)
{
    auto reverb = std::make_unique<FVerbDSP>();
    reverb->init(fverbRateHz);
    std::vector<float> in(fverbRateHz, 0.0f);
    in[0] = 1.0f;
    const StereoFloat out = renderFVerb(*reverb, in, in);
    double cross = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i)
        cross += static_cast<double>(out.left[i]) * out.right[i];
    // Normalised by both energies, so 1 means identical channels and -1 inverted ones. A silent
    // output gives 0/0, and the resulting NaN fails the comparison below.
    const double correlation =
        cross / std::sqrt(energy(out.left, 0, in.size()) * energy(out.right, 0, in.size()));
    EXPECT_LT(std::abs(correlation), 0.5);
}

// The rate is limited for the computation only: an instance given 384000 must still report 384000
// while sounding like one at 192000.
TEST(FVerb, RatesOutsideItsRangeComputeAtTheNearestLimit)
{
    struct Case
    {
        int rate;
        int computesAs;
    };
    const Case cases[] = {{384000, 192000}, {0, 1}, {-48000, 1}};
    const std::vector<float> in = test::noise<float>(2000, 11);
    for (const Case& c : cases)
    {
        auto given = std::make_unique<FVerbDSP>();
        auto limit = std::make_unique<FVerbDSP>();
        given->init(c.rate);
        limit->init(c.computesAs);
        EXPECT_EQ(given->getSampleRate(), c.rate);
        const StereoFloat a = renderFVerb(*given, in, in);
        const StereoFloat b = renderFVerb(*limit, in, in);
        // Bitwise: at 1 Hz the smoothing itself is unstable and the output is not finite.
        EXPECT_TRUE(test::sameBits(a.left, b.left)) << c.rate;
        EXPECT_TRUE(test::sameBits(a.right, b.right)) << c.rate;
    }
}

TEST(FVerb, SineTableIsOneCycle)
{
    const auto& table = FVerbDSP::sineTable();
    // The quarter points of a 65536-step cycle: 16384 is the peak, 32768 the middle crossing and
    // 49152 the trough. The crossing needs an absolute tolerance because a computed sine of pi is
    // not exactly zero.
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_FLOAT_EQ(table[16384], 1.0f);
    EXPECT_NEAR(table[32768], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(table[49152], -1.0f);
}

// Instances initialised on other threads must not disturb one that is already computing (the shared table is
// built once; run under ThreadSanitizer to see a race).
TEST(FVerb, InitOnOtherThreadsLeavesARunningInstanceAlone)
{
    const std::vector<float> in = test::noise<float>(fverbRateHz / 2, 5);
    // Rendered before any thread starts, as the undisturbed result to compare with.
    auto reference = std::make_unique<FVerbDSP>();
    reference->init(fverbRateHz);
    const StereoFloat expected = renderFVerb(*reference, in, in);

    auto running = std::make_unique<FVerbDSP>();
    running->init(fverbRateHz);
    // Each thread initialises its own instances at 44100, a different rate from the running one,
    // so rate-dependent state shared between instances could show up as a changed output.
    std::vector<std::thread> initialisers;
    for (int t = 0; t < 3; ++t)
        initialisers.emplace_back(
            []
            {
                for (int i = 0; i < 2; ++i)
                    std::make_unique<FVerbDSP>()->init(44100);
            });
    const StereoFloat actual = renderFVerb(*running, in, in);
    // Every thread must be joined before the vector goes, as destroying a joinable std::thread
    // ends the program.
    for (std::thread& t : initialisers)
        t.join();
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.right, expected.right);
}

std::vector<double> toDouble(const std::vector<float>& samples)
{
    return {samples.begin(), samples.end()};
}

TEST(FVerbRunner, BadSamplesEnterAsSilence)
{
    // 1e39 is finite as a double but beyond the float maximum of about 3.4e38, so a check made
    // only on the double would let it through to become infinity.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e39};
    const std::vector<double> in = toDouble(test::noise<float>(1024, 9));
    for (double value : bad)
    {
        std::vector<double> dirty = in;
        std::vector<double> clean = in;
        dirty[100] = value;
        // The comparison run has a plain zero in the same frame, which is what the bad sample
        // should turn into.
        clean[100] = 0.0;
        FVerbRunner a;
        FVerbRunner b;
        a.configure(fverbRateHz, 128);
        b.configure(fverbRateHz, 128);
        std::vector<double> outA(in.size() * 2), outB(in.size() * 2);
        a.run(dirty.data(), in.data(), outA.data(), outA.data() + in.size(), in.size());
        b.run(clean.data(), in.data(), outB.data(), outB.data() + in.size(), in.size());
        // NaN never equals itself, so equality also shows that no NaN reached either output.
        EXPECT_EQ(outA, outB) << value;
    }
}

TEST(FVerbRunner, OverflowInsideTheTankClearsItInsteadOfRingingForever)
{
    FVerbRunner runner;
    runner.configure(fverbRateHz, 128);
    // Just below the float maximum, so each sample is a valid float and overflow can come only
    // from arithmetic inside the reverb.
    const std::vector<double> huge(128, 3.0e38);
    std::vector<double> outLeft(128), outRight(128);
    for (int block = 0; block < 40; ++block)
        runner.run(huge.data(), huge.data(), outLeft.data(), outRight.data(), 128);

    const std::vector<double> silence(128, 0.0);
    // Gathered over 400 blocks, a little more than a second of silence, so a failure is reported
    // once and not per sample. Output during the loud blocks is not checked.
    bool allFinite = true;
    for (int block = 0; block < 400; ++block)
    {
        runner.run(silence.data(), silence.data(), outLeft.data(), outRight.data(), 128);
        for (std::size_t i = 0; i < 128; ++i)
            allFinite = allFinite && std::isfinite(outLeft[i]) && std::isfinite(outRight[i]);
    }
    EXPECT_TRUE(allFinite);
}

// With room for 64 frames, a run of 1000 takes 15 full pieces and one of 40, while the other
// runner fits it whole. Exact equality means the places where a run is split must not affect the
// sound.
TEST(FVerbRunner, BlocksLongerThanTheScratchGiveTheSameResult)
{
    const std::vector<double> in = toDouble(test::noise<float>(1000, 13));
    FVerbRunner small;
    FVerbRunner large;
    small.configure(fverbRateHz, 64);
    large.configure(fverbRateHz, 1000);
    std::vector<double> outSmall(2000), outLarge(2000);
    small.run(in.data(), in.data(), outSmall.data(), outSmall.data() + 1000, 1000);
    large.run(in.data(), in.data(), outLarge.data(), outLarge.data() + 1000, 1000);
    EXPECT_EQ(outSmall, outLarge);
}
} // namespace
} // namespace vorl
