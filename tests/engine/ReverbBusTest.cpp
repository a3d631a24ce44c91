/*
 * Drives the reverb bus block by block and compares its return with a bare FVerb on the same
 * input, with a second bus or with known numbers. A bus is prepared and reset first; a block then
 * normally runs beginBlock(), the loop sends and process(), which adds the return into the
 * caller's buffers. The bus wakes when a loop sends at a non-zero level, fades its return in,
 * holds it for a second after the last send, fades it out and goes idle. Value setters place
 * requests that later blocks carry out as ramps.
 */
#include "TestSignals.h"
#include "engine/ReverbBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace vorl
{
namespace
{
constexpr double reverbBusRateHz = 48000.0;
constexpr std::uint32_t reverbBusBlockFrames = 128;
// Valid slots are 0 to 3, so the count itself is the first slot number refused.
constexpr std::uint32_t loops = 4;
constexpr double reverbBusNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double reverbBusInfinity = std::numeric_limits<double>::infinity();

struct Stereo
{
    std::vector<double> left;
    std::vector<double> right;

    explicit Stereo(std::size_t frames = 0, double fill = 0.0) : left(frames, fill), right(frames, fill) {}
};

class ReverbBusTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        bus.prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
        bus.reset();
    }

    // One engine block with loop 0 sending `send` (or no loop rendered when empty); the return is added into
    // a zeroed block, which is appended to `out`.
    EngineStatus runBlock(ReverbBus& target, const std::vector<double>& send, Stereo& out)
    {
        Stereo block(reverbBusBlockFrames);
        target.beginBlock(reverbBusBlockFrames);
        if (!send.empty())
        {
            EXPECT_EQ(target.addLoopSend(0, send.data(), send.data(), reverbBusBlockFrames),
                      EngineStatus::ok);
        }
        // The status goes back to the caller and the block is appended whatever it is, so sample
        // positions in `out` stay in step with the block count.
        const EngineStatus status =
            target.process(block.left.data(), block.right.data(), reverbBusBlockFrames);
        out.left.insert(out.left.end(), block.left.begin(), block.left.end());
        out.right.insert(out.right.end(), block.right.begin(), block.right.end());
        return status;
    }

    ReverbBus bus;
};

TEST_F(ReverbBusTest, ReturnFadesInHoldsOneSecondThenFadesToExactlyZero)
{
    struct Scenario
    {
        const char* name;
        std::set<std::size_t> sendBlocks;
        std::vector<std::pair<std::size_t, double>> gainAtSample;
        std::size_t silentFrom; // first sample from which the return is exactly 0
    };
    // Block b covers samples 128b .. 128b + 127. After the last send block the hold runs out in the block
    // where 48000 samples have passed (block 375 after a send in block 0), and the fade takes 2400 samples.
    constexpr double reversedFrom = 1.0 - 640.0 / 2400.0; // gain when a send arrives 640 samples into a fade
    // Sample k of the first fade-in has gain (k + 1) / 2400, so sample 599 gives 600 / 2400 =
    // 0.25. The fade-out mirrors it: 0.75 at 48599 and 0 at 48000 + 2399. In the second scenario
    // block 380 starts at 48640, 640 samples into the fade; the gain climbs from 0.7333 to 1 over
    // a full 2400 samples and stands at 0.8667 halfway. The hold counts from that block: 48640 +
    // 48000 = 96640.
    const Scenario scenarios[] = {
        {"single send",
         {0},
         {{599, 0.25}, {1199, 0.5}, {2399, 1.0}, {30000, 1.0}, {47999, 1.0}, {48599, 0.75}, {49199, 0.5}},
         48000 + 2399},
        {"send during the fade-out",
         {0, 380},
         {{48639, reversedFrom},
          {48640 + 1199, reversedFrom + (1.0 - reversedFrom) / 2.0},
          {48640 + 2399, 1.0},
          {96639, 1.0},
          {96640 + 1199, 0.5}},
         96640 + 2399},
    };
    for (const Scenario& s : scenarios)
    {
        SCOPED_TRACE(s.name);
        ReverbBus tested;
        tested.prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
        tested.reset();
        ASSERT_EQ(tested.setPredelaySlew(0.0), EngineStatus::ok); // early reverb output, so the fade-in shows
        ASSERT_EQ(tested.setPredelayMs(0.0), EngineStatus::ok);
        ASSERT_EQ(tested.setLoopSend(0, 1.0), EngineStatus::ok);
        // A plain FVerb fed the same input gives the return without the envelope, so the ratio of
        // the two outputs is the envelope's gain. Its predelay is set to match the tested bus.
        FVerbRunner reference;
        reference.configure(reverbBusRateHz, reverbBusBlockFrames);
        reference.setPredelayMs(0.0);

        // 400 blocks are 51200 samples from the start of the last send block, more than the 50400
        // of hold and fade-out, which leaves 801 samples to check for exact silence.
        const std::size_t blocks = *s.sendBlocks.rbegin() + 400;
        Stereo out;
        std::vector<double> expected(blocks * reverbBusBlockFrames);
        std::vector<double> unused(reverbBusBlockFrames);
        // The reference has to run through the gaps too: it gets zeros where the bus gets no send,
        // so both tails stay aligned.
        const std::vector<double> silence(reverbBusBlockFrames, 0.0);
        for (std::size_t b = 0; b < blocks; ++b)
        {
            const bool sending = s.sendBlocks.count(b) != 0;
            const std::vector<double> send =
                sending ? test::noise(reverbBusBlockFrames, static_cast<std::uint32_t>(b + 1)) : silence;
            // Between sends no loop is rendered: a loop sending at a non-zero level keeps the bus awake even
            // while it plays silence.
            ASSERT_EQ(runBlock(tested, sending ? send : std::vector<double>{}, out), EngineStatus::ok);
            reference.run(send.data(), send.data(), expected.data() + b * reverbBusBlockFrames, unused.data(),
                          reverbBusBlockFrames);
        }

        for (const auto& [sample, gain] : s.gainAtSample)
        {
            // Early on the reverb is still gliding up from silence and very quiet, but never exactly 0.
            ASSERT_NE(expected[sample], 0.0) << sample;
            EXPECT_NEAR(out.left[sample] / expected[sample], gain, 1e-9) << sample;
        }
        for (std::size_t k = s.silentFrom; k < out.left.size(); ++k)
        {
            ASSERT_EQ(out.left[k], 0.0) << k;
            ASSERT_EQ(out.right[k], 0.0) << k;
        }
    }
}

TEST_F(ReverbBusTest, IdleBusLeavesTheOutputAloneAndItsEffectsUntouched)
{
    const double pattern = 0.123;
    for (int b = 0; b < 50; ++b)
    {
        // A rendered loop with send 0 keeps the bus idle.
        Stereo block(reverbBusBlockFrames, pattern);
        // Slot 1 still has the send level 0 it got from prepare(), so even a loud signal must not
        // wake the bus.
        const std::vector<double> loud = test::noise(reverbBusBlockFrames, 3);
        bus.beginBlock(reverbBusBlockFrames);
        ASSERT_EQ(bus.addLoopSend(1, loud.data(), loud.data(), reverbBusBlockFrames), EngineStatus::ok);
        ASSERT_EQ(bus.process(block.left.data(), block.right.data(), reverbBusBlockFrames), EngineStatus::ok);
        for (std::uint32_t k = 0; k < reverbBusBlockFrames; ++k)
            ASSERT_TRUE(block.left[k] == pattern && block.right[k] == pattern) << b;
    }

    // When sends start, the effects answer as if they had just been prepared.
    ReverbBus fresh;
    // This bus has not been through the 50 idle blocks. Both now get the same sends, so an effect
    // that had advanced while idle would show as a difference in the outputs.
    fresh.prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
    fresh.reset();
    bus.setLoopSend(0, 1.0);
    fresh.setLoopSend(0, 1.0);
    Stereo fromIdle, fromFresh;
    for (int b = 0; b < 100; ++b)
    {
        const std::vector<double> send = test::noise(reverbBusBlockFrames, static_cast<std::uint32_t>(b + 7));
        runBlock(bus, send, fromIdle);
        runBlock(fresh, send, fromFresh);
    }
    EXPECT_TRUE(test::sameBits(fromIdle.left, fromFresh.left));
    EXPECT_TRUE(test::sameBits(fromIdle.right, fromFresh.right));
}

TEST_F(ReverbBusTest, NonFiniteSendsAreHeardAsSilenceAndNeverLatch)
{
    for (double bad : {reverbBusNaN, reverbBusInfinity, -reverbBusInfinity})
    {
        // The inputs differ in one sample alone: where the dirty bus gets the bad value, the clean
        // one gets 0. Equal outputs show that the bad value was taken as silence.
        ReverbBus dirtyBus, cleanBus;
        for (ReverbBus* b : {&dirtyBus, &cleanBus})
        {
            b->prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
            b->reset();
            b->setLoopSend(0, 0.8);
            b->setShimmerSlew(0.0);
            b->setShimmerPercent(120.0);
        }
        Stereo dirtyOut, cleanOut;
        // The bad value comes in block 2 and 57 more blocks follow, so one that had entered a
        // delay line or filter has time to surface. The 7680 samples also outlast the roughly 7000
        // the shimmer needs before its sound comes back.
        for (int block = 0; block < 60; ++block)
        {
            std::vector<double> dirty =
                test::noise(reverbBusBlockFrames, static_cast<std::uint32_t>(block + 1));
            std::vector<double> clean = dirty;
            if (block == 2)
            {
                dirty[10] = bad;
                clean[10] = 0.0;
            }
            runBlock(dirtyBus, dirty, dirtyOut);
            runBlock(cleanBus, clean, cleanOut);
        }
        EXPECT_TRUE(test::sameBits(dirtyOut.left, cleanOut.left)) << bad;
        EXPECT_TRUE(test::sameBits(dirtyOut.right, cleanOut.right)) << bad;
    }
}

TEST_F(ReverbBusTest, ValueSettersClampRefuseNaNAndReachTheReverb)
{
    using Setter = EngineStatus (ReverbBus::*)(double);
    // `status` is what the setter returns and `inForce` what the bus uses once the ramp is over.
    // For a refused request that is the default left in place, such as 150 for the predelay.
    struct Case
    {
        const char* name;
        Setter setter;
        ReverbValue value;
        double requested;
        EngineStatus status;
        double inForce;
    };
    // Infinities have an order and are clamped like other values out of range, so +infinity gives
    // the high-pass limit of 1000 Hz. NaN has none and is refused.
    const Case cases[] = {
        {"predelay above", &ReverbBus::setPredelayMs, ReverbValue::predelayMs, 500.0, EngineStatus::ok,
         300.0},
        {"predelay NaN", &ReverbBus::setPredelayMs, ReverbValue::predelayMs, reverbBusNaN,
         EngineStatus::invalid_argument, 150.0},
        {"predelay -reverbBusInfinity", &ReverbBus::setPredelayMs, ReverbValue::predelayMs,
         -reverbBusInfinity, EngineStatus::ok, 0.0},
        {"input above", &ReverbBus::setInputPercent, ReverbValue::inputPercent, 150.0, EngineStatus::ok,
         100.0},
        {"input below", &ReverbBus::setInputPercent, ReverbValue::inputPercent, -3.0, EngineStatus::ok, 0.0},
        {"low-pass below", &ReverbBus::setInputLowpassHz, ReverbValue::inputLowpassHz, 0.0, EngineStatus::ok,
         1.0},
        {"low-pass above", &ReverbBus::setInputLowpassHz, ReverbValue::inputLowpassHz, 30000.0,
         EngineStatus::ok, 20000.0},
        {"high-pass +reverbBusInfinity", &ReverbBus::setInputHighpassHz, ReverbValue::inputHighpassHz,
         reverbBusInfinity, EngineStatus::ok, 1000.0},
        {"damping below", &ReverbBus::setDampingHz, ReverbValue::dampingHz, 5.0, EngineStatus::ok, 10.0},
        {"damping inside", &ReverbBus::setDampingHz, ReverbValue::dampingHz, 1234.5, EngineStatus::ok,
         1234.5},
        {"mod frequency 0", &ReverbBus::setModFrequencyHz, ReverbValue::modFrequencyHz, 0.0, EngineStatus::ok,
         0.01},
        {"mod frequency NaN", &ReverbBus::setModFrequencyHz, ReverbValue::modFrequencyHz, reverbBusNaN,
         EngineStatus::invalid_argument, 1.0},
        {"mod depth above", &ReverbBus::setModDepthMs, ReverbValue::modDepthMs, 20.0, EngineStatus::ok, 10.0},
        {"shimmer above", &ReverbBus::setShimmerPercent, ReverbValue::shimmerPercent, 250.0, EngineStatus::ok,
         200.0},
        {"shimmer below", &ReverbBus::setShimmerPercent, ReverbValue::shimmerPercent, -5.0, EngineStatus::ok,
         0.0},
    };
    for (const Case& c : cases)
    {
        ReverbBus tested;
        tested.prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
        tested.reset();
        EXPECT_EQ((tested.*c.setter)(c.requested), c.status) << c.name;
        Stereo out;
        // 40 blocks are 5120 samples against a ramp of 4800. They carry no send, so ramps must
        // move on while the bus is idle too.
        for (int b = 0; b < 40; ++b) // past the 0.1 s ramp
            runBlock(tested, {}, out);
        EXPECT_EQ(tested.valueInForce(c.value), c.inForce) << c.name;
    }

    // The seven reverb values reach FVerb's controls.
    ReverbBus tested;
    tested.prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
    tested.reset();
    tested.setPredelayMs(12.0);
    tested.setInputPercent(150.0);
    tested.setInputLowpassHz(8000.0);
    tested.setInputHighpassHz(250.0);
    tested.setDampingHz(3000.0);
    tested.setModFrequencyHz(2.5);
    tested.setModDepthMs(4.0);
    Stereo out;
    for (int b = 0; b < 40; ++b)
        runBlock(tested, {}, out);
    // FVerb holds its controls as floats; the numbers chosen here convert without rounding, so
    // exact comparison works.
    const FVerbDSP& controls = *tested.fverb().dsp();
    EXPECT_EQ(controls.predelayMs, 12.0f);
    EXPECT_EQ(controls.inputAmountPercent, 100.0f);
    EXPECT_EQ(controls.inputLowpassHz, 8000.0f);
    EXPECT_EQ(controls.inputHighpassHz, 250.0f);
    EXPECT_EQ(controls.dampingHz, 3000.0f);
    EXPECT_EQ(controls.modFrequencyHz, 2.5f);
    EXPECT_EQ(controls.modDepthMs, 4.0f);
    // The bus's fixed voicing.
    EXPECT_EQ(controls.decayPercent, 82.0f);
    EXPECT_EQ(controls.tailDensityPercent, 80.0f);
    EXPECT_EQ(controls.inputDiffusion1Percent, 70.0f);
    EXPECT_EQ(controls.inputDiffusion2Percent, 75.0f);
}

// The damping as FVerb receives it after each 512-frame block.
std::vector<float> dampingPerBlock(ReverbBus& bus, int blocks)
{
    std::vector<float> seen;
    std::vector<double> left(512), right(512);
    for (int b = 0; b < blocks; ++b)
    {
        bus.beginBlock(512);
        EXPECT_EQ(bus.process(left.data(), right.data(), 512), EngineStatus::ok);
        // Sampled once the block is done, so seen[b] is the damping after b + 1 blocks of ramp.
        seen.push_back(bus.fverb().dsp()->dampingHz);
    }
    return seen;
}

TEST(ReverbBusRamps, ValueMovesOverItsRampTimeInEqualSteps)
{
    ReverbBus bus;
    bus.prepare(reverbBusRateHz, 512, loops);
    bus.reset();
    // Refused ramp times leave the default 0.1 s (4800 samples) in place.
    for (double refused : {reverbBusNaN, -1.0, reverbBusInfinity})
        EXPECT_EQ(bus.setDampingSlew(refused), EngineStatus::invalid_argument) << refused;
    ASSERT_EQ(bus.setDampingHz(1000.0), EngineStatus::ok);

    // From the default 5500 to 1000 is 4500 Hz over 4800 samples, so a block of 512 moves 480 Hz
    // and seen[0] is about 5020. The ramp lasts 4800 / 512 = 9.375 blocks: nine full steps lead to
    // about 1180 at index 8, and index 9 lands on the target.
    const std::vector<float> seen = dampingPerBlock(bus, 12);
    const float firstStep = 5500.0f - seen[0];
    EXPECT_NEAR(firstStep, 4500.0 * 512.0 / 4800.0, 1e-3);
    for (int b = 1; b < 9; ++b)
        EXPECT_NEAR(seen[b - 1] - seen[b], firstStep, 2e-3) << b;
    for (int b = 9; b < 12; ++b)
        EXPECT_EQ(seen[b], 1000.0f) << b;

    // A ramp time of 0 lands the next value in the next block.
    ASSERT_EQ(bus.setDampingSlew(0.0), EngineStatus::ok);
    ASSERT_EQ(bus.setDampingHz(7000.0), EngineStatus::ok);
    EXPECT_EQ(dampingPerBlock(bus, 1)[0], 7000.0f);
}

TEST_F(ReverbBusTest, LoopSendLevels)
{
    EXPECT_EQ(bus.setLoopSend(ReverbBus::invalidSlot, 1.0), EngineStatus::invalid_voice_id);
    EXPECT_EQ(bus.setLoopSend(loops, 1.0), EngineStatus::invalid_voice_id);

    struct Case
    {
        double requested;
        double actsAs;
    };
    // Send levels are clamped to the range 0 to 1 and, unlike the reverb values, NaN is taken as 0
    // with status ok instead of being refused. The 0.25 case checks that a level inside the range
    // passes unchanged.
    const Case cases[] = {{2.0, 1.0}, {reverbBusNaN, 0.0}, {-reverbBusInfinity, 0.0}, {0.25, 0.25}};
    for (const Case& c : cases)
    {
        ReverbBus a, b;
        for (ReverbBus* x : {&a, &b})
        {
            x->prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
            x->reset();
        }
        EXPECT_EQ(a.setLoopSend(0, c.requested), EngineStatus::ok);
        b.setLoopSend(0, c.actsAs);
        Stereo outA, outB;
        for (int block = 0; block < 30; ++block)
        {
            const std::vector<double> send =
                test::noise(reverbBusBlockFrames, static_cast<std::uint32_t>(block + 1));
            runBlock(a, send, outA);
            runBlock(b, send, outB);
        }
        EXPECT_TRUE(test::sameBits(outA.left, outB.left)) << c.requested;
    }
}

TEST_F(ReverbBusTest, RefusedCallsChangeNothing)
{
    const std::vector<double> send = test::noise(reverbBusBlockFrames, 1);
    bus.setLoopSend(0, 1.0);
    bus.beginBlock(reverbBusBlockFrames);
    EXPECT_EQ(bus.addLoopSend(ReverbBus::invalidSlot, send.data(), send.data(), reverbBusBlockFrames),
              EngineStatus::invalid_voice_id);
    EXPECT_EQ(bus.addLoopSend(0, nullptr, send.data(), reverbBusBlockFrames), EngineStatus::null_pointer);
    // The frame count has to match the one given to beginBlock(), so even a shorter send is
    // refused.
    EXPECT_EQ(bus.addLoopSend(0, send.data(), send.data(), reverbBusBlockFrames - 1),
              EngineStatus::invalid_argument);

    Stereo block(reverbBusBlockFrames, 0.5);
    // After these two refusals the correct call below is still accepted without another
    // beginBlock().
    EXPECT_EQ(bus.process(nullptr, block.right.data(), reverbBusBlockFrames), EngineStatus::null_pointer);
    EXPECT_EQ(bus.process(block.left.data(), block.right.data(), reverbBusBlockFrames + 1),
              EngineStatus::invalid_argument);
    // Nothing was added, so the bus is still idle and leaves the output as it was.
    EXPECT_EQ(bus.process(block.left.data(), block.right.data(), reverbBusBlockFrames), EngineStatus::ok);
    EXPECT_EQ(block.left, std::vector<double>(reverbBusBlockFrames, 0.5));

    // Longer than prepared: refused without touching anything.
    std::vector<double> longSend(reverbBusBlockFrames * 2, 1.0), longOut(reverbBusBlockFrames * 2, 0.5);
    // The calls agree on the length here, so the refusals turn on the size given to prepare() and
    // not on a mismatch between them.
    bus.beginBlock(reverbBusBlockFrames * 2);
    EXPECT_EQ(bus.addLoopSend(0, longSend.data(), longSend.data(), reverbBusBlockFrames * 2),
              EngineStatus::invalid_argument);
    EXPECT_EQ(bus.process(longOut.data(), longOut.data(), reverbBusBlockFrames * 2),
              EngineStatus::invalid_argument);
    EXPECT_EQ(longOut, std::vector<double>(reverbBusBlockFrames * 2, 0.5));
}

TEST(ReverbBusBlocks, ProcessBeforeAnyBlockBeginsItsOwn)
{
    ReverbBus bus;
    bus.prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
    bus.reset();
    std::vector<double> left(reverbBusBlockFrames), right(reverbBusBlockFrames);
    // No beginBlock() came before, and process() still has to accept the block, as one without
    // sends.
    EXPECT_EQ(bus.process(left.data(), right.data(), reverbBusBlockFrames), EngineStatus::ok);
    const std::vector<double> send = test::noise(reverbBusBlockFrames, 1);
    // After this reset no beginBlock() is called either, so addLoopSend() in its turn has to work
    // as the first call of a block.
    bus.reset();
    bus.setLoopSend(2, 1.0);
    EXPECT_EQ(bus.addLoopSend(2, send.data(), send.data(), reverbBusBlockFrames), EngineStatus::ok);
}

TEST_F(ReverbBusTest, PrepareAgainRestoresDefaultsAndSilencesSends)
{
    bus.setLoopSend(0, 1.0);
    // With these three ramp times at 0 the values are in force from the next block, so prepare()
    // has settled values to undo.
    bus.setPredelaySlew(0.0);
    bus.setShimmerSlew(0.0);
    bus.setDampingSlew(0.0);
    bus.setPredelayMs(42.0);
    bus.setShimmerPercent(80.0);
    bus.setDampingHz(300.0);
    Stereo out;
    for (int b = 0; b < 40; ++b)
        runBlock(bus, test::noise(reverbBusBlockFrames, static_cast<std::uint32_t>(b + 1)), out);

    bus.prepare(reverbBusRateHz, reverbBusBlockFrames, loops);
    bus.reset();
    Stereo afterPrepare;
    // One block of 128 samples is far shorter than the default 4800-sample ramp, so the defaults
    // must be in force at once after prepare(), not approached. The 40 blocks before left the bus
    // awake with its hold still running, so silence here shows that this is dropped as well.
    runBlock(bus, test::noise(reverbBusBlockFrames, 99), afterPrepare);
    const std::pair<ReverbValue, double> defaults[] = {
        {ReverbValue::predelayMs, 150.0},       {ReverbValue::inputPercent, 100.0},
        {ReverbValue::inputLowpassHz, 10000.0}, {ReverbValue::inputHighpassHz, 100.0},
        {ReverbValue::dampingHz, 5500.0},       {ReverbValue::modFrequencyHz, 1.0},
        {ReverbValue::modDepthMs, 0.5},         {ReverbValue::shimmerPercent, 0.0},
    };
    for (const auto& [value, expected] : defaults)
        EXPECT_EQ(bus.valueInForce(value), expected) << static_cast<int>(value);
    EXPECT_EQ(afterPrepare.left, std::vector<double>(reverbBusBlockFrames, 0.0)); // loop 0's send is 0 again
}

TEST_F(ReverbBusTest, ShimmerAtZeroContributesNothingWhateverItHeld)
{
    // Stands for the bus without shimmer. It runs from block 0 on the same sends, so that its tail
    // matches the bus's when the two are compared from block 100.
    FVerbRunner reference;
    reference.configure(reverbBusRateHz, reverbBusBlockFrames);
    bus.setLoopSend(0, 1.0);
    bus.setShimmerSlew(0.0);
    bus.setShimmerPercent(100.0);

    Stereo out;
    std::vector<double> expectedLeft(reverbBusBlockFrames), expectedRight(reverbBusBlockFrames);
    bool shimmerHeard = false;
    // The shifted sound first comes back after about 7000 samples (55 blocks).
    for (int b = 0; b < 140; ++b)
    {
        // By block 100 the shifted sound has been coming back for some 45 blocks, so the shimmer
        // is cut while it still holds sound. The ramp time of 0 makes the cut complete in this
        // block.
        if (b == 100)
            bus.setShimmerPercent(0.0);
        const std::vector<double> send = test::noise(reverbBusBlockFrames, static_cast<std::uint32_t>(b + 1));
        out = Stereo{};
        runBlock(bus, send, out);
        reference.run(send.data(), send.data(), expectedLeft.data(), expectedRight.data(),
                      reverbBusBlockFrames);
        if (b < 100)
            shimmerHeard = shimmerHeard || out.left != expectedLeft;
        else // the fade-in is long over: the return is FVerb alone
        {
            // Exact equality needs more than a silent shimmer: its sound must not have entered
            // FVerb during the first 100 blocks either, or the tail would differ here.
            EXPECT_EQ(out.left, expectedLeft) << b;
            EXPECT_EQ(out.right, expectedRight) << b;
        }
    }
    EXPECT_TRUE(shimmerHeard);
}
// Setters run on the message thread while the audio thread renders; the last request made is the one in
// force. Run under ThreadSanitizer to see a race.
TEST_F(ReverbBusTest, SettersFromAnotherThreadWhileRendering)
{
    // With both ramp times at 0 a request is in force after one block, so the final checks do not
    // depend on how many blocks the loop managed to render.
    bus.setDampingSlew(0.0);
    bus.setShimmerSlew(0.0);
    std::atomic<bool> done{false};
    std::thread messageThread(
        [this, &done]
        {
            // Damping runs from 1000 to 2999 in this loop, so the 4321 requested last cannot be
            // mistaken for a leftover value.
            for (int i = 0; i < 2000; ++i)
            {
                bus.setDampingHz(1000.0 + i);
                bus.setShimmerPercent(i % 200);
                bus.setLoopSend(static_cast<std::uint32_t>(i % loops), (i % 10) / 10.0);
                bus.setModDepthSlew((i % 5) * 0.01);
            }
            bus.setDampingHz(4321.0);
            bus.setShimmerPercent(12.0);
            done = true;
        });
    Stereo out;
    while (!done)
    {
        out = Stereo{};
        runBlock(bus, test::noise(reverbBusBlockFrames, 4), out);
    }
    messageThread.join();
    // join() puts the last requests before this block, so it must pick them up even if the loop's
    // final block ran before they were made.
    runBlock(bus, test::noise(reverbBusBlockFrames, 4), out);
    EXPECT_EQ(bus.valueInForce(ReverbValue::dampingHz), 4321.0);
    EXPECT_EQ(bus.valueInForce(ReverbValue::shimmerPercent), 12.0);
}
} // namespace
} // namespace vorl
