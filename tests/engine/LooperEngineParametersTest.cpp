/*
 * Exercises the looper engine's loop and reverb parameters and judges them mostly by the audio
 * that comes out. OverdubRig prepares an engine with one loop of seeded noise; its run overdubs
 * more seeded noise and returns the output plus the loop's buffers, so two rigs with equivalent
 * settings can be compared bit for bit. Settings go in between construction and run, so they hold
 * from the first block. An equality check is usually paired with a run that must differ, which
 * shows that the parameter is audible at all. The last test renders on a second thread, which
 * takes patches from a mailbox before each block.
 */
#include "PatchMailbox.h"
#include "TestSignals.h"
#include "engine/LooperEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace
{
using vorl::EngineStatus;
using vorl::LooperEngine;
using vorl::LoopParameterPatch;
using vorl::TransportAction;
using vorl::VoiceHandle;

// Non-finite inputs. Clamped values and ramp times must turn them into something usable, while the
// reverb setters tested below must refuse them.
const double parametersTestInfinity = std::numeric_limits<double>::infinity();
const double parametersTestNaN = std::numeric_limits<double>::quiet_NaN();

// One engine with one loop holding 2048 frames of noise. Running it plays the loop and overdubs a noise
// input, so every per-loop value (the keep filter included) and the reverb leave their mark on what it
// returns.
struct OverdubRig
{
    // Eight blocks of 256 frames. The default run of 24 blocks renders 6144 frames, three times
    // the loop's length, so at normal speed overdubbed material gets played back and recorded over
    // again.
    static constexpr std::uint32_t loopFrames = 2048;
    static constexpr std::uint32_t blockFrames = 256;

    double sampleRate;
    std::unique_ptr<LooperEngine> engine = std::make_unique<LooperEngine>();
    // The engine gets raw pointers to these vectors and overdubs straight into them, so they must
    // not be resized while the loop exists. run reads the recorded result back from here.
    std::vector<double> left = std::vector<double>(loopFrames), right = std::vector<double>(loopFrames);
    VoiceHandle loop;

    explicit OverdubRig(double rate = 48000.0) : sampleRate(rate)
    {
        // EXPECT rather than ASSERT in these helpers: a failing ASSERT returns without a value,
        // which does not compile in a constructor or in a function that returns a result.
        EXPECT_EQ(engine->prepare({sampleRate, 2, blockFrames}), EngineStatus::ok);
        vorl::LoopCreateRequest request;
        request.left = left.data();
        request.right = right.data();
        request.capacityFrames = loopFrames;
        // Derived from the rate so that the loop spans 2048 frames whatever the rate is: about
        // 0.0427 s at 48 kHz and 0.064 s at 32 kHz.
        request.lengthSeconds = loopFrames / sampleRate;
        request.inputGainLeft = 1.0;
        request.inputGainRight = 1.0;
        const auto created = engine->createLoop(request);
        EXPECT_EQ(created.status, EngineStatus::ok);
        loop = created.handle;
        // Fixed seeds give two rigs the same starting audio, without which bit comparisons would
        // mean nothing. Different seeds per side make a left/right mix-up audible.
        const auto noiseLeft = vorl::test::noise(loopFrames, 11);
        const auto noiseRight = vorl::test::noise(loopFrames, 12);
        EXPECT_EQ(engine->loadLoopAudio(loop, {noiseLeft.data(), noiseRight.data(), loopFrames, 0.0}),
                  EngineStatus::ok);
    }

    // The loop with its left noise on both sides.
    void loadSameOnBothSides()
    {
        // Seed 11 is the one the constructor used for the left side. With equal samples on both
        // sides, the ratio of right to left output is the ratio of the pan gains.
        const auto samples = vorl::test::noise(loopFrames, 11);
        EXPECT_EQ(engine->loadLoopAudio(loop, {samples.data(), samples.data(), loopFrames, 0.0}),
                  EngineStatus::ok);
    }

    // Keeps the sides apart so they can be compared frame by frame. render appends, so one Heard
    // can collect several calls in a row.
    struct Heard
    {
        std::vector<double> left, right;
    };

    // Plays the loop with silence at the input.
    Heard play(int blocks)
    {
        // The loop is left playing afterwards, so a later render on the same rig carries on
        // without another transport action.
        EXPECT_EQ(engine->applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
        Heard heard;
        render(blocks, heard);
        return heard;
    }

    // beforeBlock runs on the rendering thread before each block.
    void render(int blocks, Heard& heard, const std::function<void()>& beforeBlock = {})
    {
        const std::vector<double> silence(blockFrames);
        std::vector<double> outLeft(blockFrames), outRight(blockFrames);
        for (int b = 0; b < blocks; ++b)
        {
            // An empty std::function tests false, so callers that pass no hook skip the call
            // instead of throwing bad_function_call.
            if (beforeBlock)
                beforeBlock();
            EXPECT_EQ(engine->processBlock(
                          {silence.data(), silence.data(), outLeft.data(), outRight.data(), blockFrames}),
                      EngineStatus::ok);
            heard.left.insert(heard.left.end(), outLeft.begin(), outLeft.end());
            heard.right.insert(heard.right.end(), outRight.begin(), outRight.end());
        }
    }

    // Everything heard over the blocks, then the loop's buffers as the overdub left them.
    std::vector<double> run(int blocks = 24)
    {
        // Meant to be called once per rig: the overdub changes the loop's buffers, so a second run
        // would start from different audio and could not be compared with a first one.
        EXPECT_EQ(engine->applyTransportAction(loop, TransportAction::PlayAndRecord), EngineStatus::ok);
        std::vector<double> heard;
        std::vector<double> outLeft(blockFrames), outRight(blockFrames);
        for (int b = 0; b < blocks; ++b)
        {
            // Seeds depend on the block number alone, so block b gets the same input in each rig.
            // The default run uses 100 to 123 on the left and 200 to 223 on the right; beyond 100
            // blocks the left seeds would start repeating the right ones.
            const auto inLeft = vorl::test::noise(blockFrames, 100 + b);
            const auto inRight = vorl::test::noise(blockFrames, 200 + b);
            EXPECT_EQ(engine->processBlock(
                          {inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), blockFrames}),
                      EngineStatus::ok);
            // Each block adds 256 left then 256 right values. After 24 blocks that is 12288
            // values, and the two buffers below bring the result to 16384.
            heard.insert(heard.end(), outLeft.begin(), outLeft.end());
            heard.insert(heard.end(), outRight.begin(), outRight.end());
        }
        // Catches changes to what was recorded even when they were written too late in the run to
        // be played back.
        heard.insert(heard.end(), left.begin(), left.end());
        heard.insert(heard.end(), right.begin(), right.end());
        return heard;
    }
};

using LoopSetter = std::function<EngineStatus(LooperEngine&, VoiceHandle, double)>;
} // namespace

// An engine must behave exactly as if it had been given the clamped value.
TEST(LoopParameterClamps, OutOfRangeValuesActAsTheirClampedValue)
{
    // Wrapping the setters gives them one shape, a double in and a status out, so a single table
    // can drive them. Pan and volume pass a ramp of 0, which makes the value land at the next
    // block instead of gliding there.
    const LoopSetter rate = [](LooperEngine& e, VoiceHandle h, double v) { return e.setPlaybackRate(h, v); };
    const LoopSetter pan = [](LooperEngine& e, VoiceHandle h, double v) { return e.setPan(h, v, 0.0); };
    const LoopSetter volumeDb = [](LooperEngine& e, VoiceHandle h, double v)
    { return e.setVolumeDb(h, v, 0.0); };
    const LoopSetter keepFilter = [](LooperEngine& e, VoiceHandle h, double v)
    { return e.setRecordKeepFilterHz(h, v); };
    const LoopSetter lowpass = [](LooperEngine& e, VoiceHandle h, double v)
    { return e.setPostLowpassHz(h, v); };
    const LoopSetter highpassQ = [](LooperEngine& e, VoiceHandle h, double v)
    {
        // The same 200 Hz cutoff accompanies whatever Q is given, so the compared runs differ in Q
        // alone.
        e.setPostHighpassHz(h, 200.0);
        return e.setPostHighpassQ(h, v);
    };
    const LoopSetter bassFrequency = [](LooperEngine& e, VoiceHandle h, double v)
    {
        // A strong boost makes the choice of frequency clearly audible. It is the same in the
        // compared runs, so a difference can come from the frequency alone.
        e.setTapeBassBoostDb(h, 12.0);
        return e.setTapeBassFrequencyHz(h, v);
    };
    const LoopSetter shimmer = [](LooperEngine& e, VoiceHandle h, double v)
    {
        // Shimmer belongs to the engine's reverb and takes no loop handle, so the loop has to send
        // to the reverb for it to be heard. The slew is set before the value it governs.
        e.setReverbSend(h, 1.0);
        e.setReverbShimmerSlew(0.0);
        return e.setReverbShimmerPercent(v);
    };

    struct Case
    {
        std::string name;
        double sampleRate;
        // Refers to one of the LoopSetter locals above, so those have to be declared before the
        // table and stay alive as long as it does.
        const LoopSetter& set;
        double given, clamped;
        double audiblyDifferent; // shows the rig hears this value at all
    };
    // The keep filter accepts 0 or a frequency from 20 to 20000 Hz: 10 rises to 20, while -5 and
    // NaN become 0. The low-pass limit depends on the sample rate: 14400 Hz is 0.45 of 32000,
    // whereas at 48 kHz, where that share would be 21600, the limit is 18000. A NaN Q falls back
    // to 0.7071, one over the square root of 2.
    const Case cases[] = {
        {"pan 2", 48000.0, pan, 2.0, 1.0, 0.0},
        {"rate 8", 48000.0, rate, 8.0, 4.0, 1.0},
        {"volume +20 dB", 48000.0, volumeDb, 20.0, 12.0, 0.0},
        {"keep filter 10 Hz", 48000.0, keepFilter, 10.0, 20.0, 0.0},
        {"keep filter 0 Hz", 48000.0, keepFilter, 0.0, 0.0, 1000.0},
        {"keep filter -5 Hz", 48000.0, keepFilter, -5.0, 0.0, 1000.0},
        {"keep filter NaN", 48000.0, keepFilter, parametersTestNaN, 0.0, 1000.0},
        {"keep filter 30000 Hz", 48000.0, keepFilter, 30000.0, 20000.0, 1000.0},
        {"low-pass 30000 Hz at 48 kHz", 48000.0, lowpass, 30000.0, 18000.0, 1000.0},
        {"low-pass 30000 Hz at 32 kHz", 32000.0, lowpass, 30000.0, 14400.0, 1000.0},
        {"high-pass Q NaN", 48000.0, highpassQ, parametersTestNaN, 0.7071067811865476, 4.0},
        {"bass frequency 20 Hz", 48000.0, bassFrequency, 20.0, 32.70319566257483, 100.0},
        {"shimmer 250 %", 48000.0, shimmer, 250.0, 200.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Builds a new rig for each value, because a run leaves its overdub in the loop and would
        // colour the next one.
        auto runWith = [&](double value)
        {
            OverdubRig rig(c.sampleRate);
            EXPECT_EQ(c.set(*rig.engine, rig.loop, value), EngineStatus::ok);
            return rig.run();
        };
        const auto given = runWith(c.given);
        // Exact bits instead of a tolerance: if the setter clamps first, the same number enters
        // the same arithmetic, and the smallest deviation means the raw value leaked through
        // somewhere.
        EXPECT_TRUE(vorl::test::sameBits(given, runWith(c.clamped)));
        EXPECT_FALSE(vorl::test::sameBits(given, runWith(c.audiblyDifferent)));
    }
}

// Measures the pan law from the output by playing identical noise on both sides, first at half
// right and then at hard left while the loop keeps running.
TEST(LoopPan, EqualPowerLawWithHardLeftSilentOnTheRight)
{
    OverdubRig rig;
    rig.loadSameOnBothSides();
    ASSERT_EQ(rig.engine->setPan(rig.loop, 0.5, 0.0), EngineStatus::ok);
    const auto halfRight = rig.play(4);
    int compared = 0;
    for (std::size_t k = 0; k < halfRight.left.size(); ++k)
    {
        // Skips quiet samples, where the division could hit zero or magnify rounding beyond the
        // 1e-12 tolerance.
        if (std::abs(halfRight.left[k]) < 1e-3)
            continue;
        // Pan p corresponds to the angle (p + 1) * pi / 4, with its cosine on the left and its
        // sine on the right. For 0.5 that is 3 * pi / 8, so right over left is its tangent, about
        // 2.414.
        ASSERT_NEAR(halfRight.right[k] / halfRight.left[k], std::tan(3.0 * std::numbers::pi / 8.0), 1e-12)
            << k;
        ++compared;
    }
    // Four blocks give 1024 frames. More than half must have been loud enough to compare, or the
    // loop above could pass having checked almost nothing.
    EXPECT_GT(compared, 512);

    // No new transport action is needed because play left the loop running. With a ramp of 0 the
    // first block rendered below is already hard left.
    ASSERT_EQ(rig.engine->setPan(rig.loop, -1.0, 0.0), EngineStatus::ok);
    OverdubRig::Heard hardLeft;
    rig.render(4, hardLeft);
    double leftEnergy = 0.0;
    for (std::size_t k = 0; k < hardLeft.left.size(); ++k)
    {
        // Exactly zero, not merely small: at -1 the angle is 0 and its sine is 0, so even a tiny
        // leak to the right counts as an error.
        ASSERT_EQ(hardLeft.right[k], 0.0) << k;
        leftEnergy += hardLeft.left[k] * hardLeft.left[k];
    }
    // Without this, complete silence would satisfy the hard-left check.
    EXPECT_GT(leftEnergy, 1.0);
}

// A ramp set together with its value already carries that value; a ramp time that is not a finite positive
// number means the value lands at the next block.
TEST(LoopParameterRamps, PanAndVolumeMoveOverTheirRampAndLandExactly)
{
    using Apply = std::function<EngineStatus(LooperEngine&, VoiceHandle)>;
    using Read = std::function<double(const vorl::LoopState&)>;
    // These read the value as it moves. The state also carries separate targets, which would not
    // show whether a ramp is under way.
    const Read panNow = [](const vorl::LoopState& s) { return s.panCurrent; };
    const Read gainDbNow = [](const vorl::LoopState& s) { return s.gainDbCurrent; };
    auto panPatch = [](double pan, double ramp)
    {
        LoopParameterPatch patch;
        patch.pan = pan;
        patch.panRampSeconds = ramp;
        return patch;
    };
    auto volumePatch = [](double db, double ramp)
    {
        LoopParameterPatch patch;
        patch.volumeDb = db;
        patch.volumeRampSeconds = ramp;
        return patch;
    };

    struct Case
    {
        std::string name;
        Apply apply;
        Read read;
        double start, target;
        // Ramp length at the rig's 48 kHz, for example 0.1 s * 48000 = 4800. A value of 1 marks
        // the cases where no ramp is expected.
        std::uint32_t rampFrames;
    };
    // Pan and volume each appear as a direct setter and as a patch with the same numbers, so both
    // routes must ramp alike. Infinite and NaN ramp times are accepted, and the value is simply
    // there after one block.
    const Case cases[] = {
        {"pan over 0.1 s", [](LooperEngine& e, VoiceHandle h) { return e.setPan(h, -0.5, 0.1); }, panNow, 0.0,
         -0.5, 4800},
        {"pan patch over 0.1 s",
         [&](LooperEngine& e, VoiceHandle h) { return e.applyLoopParameters(h, panPatch(-0.5, 0.1)); },
         panNow, 0.0, -0.5, 4800},
        {"volume over 0.05 s", [](LooperEngine& e, VoiceHandle h) { return e.setVolumeDb(h, -6.0, 0.05); },
         gainDbNow, 0.0, -6.0, 2400},
        {"volume patch over 0.05 s",
         [&](LooperEngine& e, VoiceHandle h) { return e.applyLoopParameters(h, volumePatch(-6.0, 0.05)); },
         gainDbNow, 0.0, -6.0, 2400},
        {"pan with an infinite ramp",
         [](LooperEngine& e, VoiceHandle h) { return e.setPan(h, -0.5, parametersTestInfinity); }, panNow,
         0.0, -0.5, 1},
        {"volume with a NaN ramp",
         [](LooperEngine& e, VoiceHandle h) { return e.setVolumeDb(h, -6.0, parametersTestNaN); }, gainDbNow,
         0.0, -6.0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OverdubRig rig;
        ASSERT_EQ(c.apply(*rig.engine, rig.loop), EngineStatus::ok);
        // Rounds down to stop just before the ramp ends. 4800 / 256 gives 18 blocks, or 4608
        // frames, 192 short of the end; 2400 / 256 gives 9 blocks, 96 frames short. A ramp of 1
        // gives 0 and skips the midway check.
        const int blocksBefore = static_cast<int>(c.rampFrames / OverdubRig::blockFrames);
        OverdubRig::Heard heard;
        if (blocksBefore > 0)
        {
            // The loop has not been started, so this also requires ramps to advance with the
            // rendered frames and not with playback.
            rig.render(blocksBefore, heard);
            const double midway = c.read(rig.engine->getLoopState(rig.loop));
            // Being away from both ends shows that the value has left its start and has neither
            // jumped to the target nor arrived early.
            EXPECT_GT(std::abs(midway - c.start), 1e-3);
            EXPECT_GT(std::abs(midway - c.target), 1e-3);
        }
        // This block contains the end of the ramp, so by its last frame the value must have
        // arrived.
        rig.render(1, heard);
        EXPECT_NEAR(c.read(rig.engine->getLoopState(rig.loop)), c.target, 1e-12);
    }
}

TEST(LoopParameterPatch, ActsAsItsFieldsAppliedOneByOne)
{
    LoopParameterPatch full;
    full.inputGainLeft = 0.5;
    full.inputGainRight = 0.25;
    full.recordNewGain = 0.8;
    full.recordKeepGain = 0.6;
    full.keepFilterHz = 500.0;
    full.pan = 0.3;
    // 0.01 s is 480 frames and the volume's 0.02 s is 960, both well within the 6144 frames of a
    // run. The glide and the settled value therefore both count in the comparison.
    full.panRampSeconds = 0.01;
    full.volumeDb = -3.0;
    full.volumeRampSeconds = 0.02;
    // note is an optional group of its own and has to exist before its fields can be assigned.
    full.note.emplace();
    full.note->resetEverySeconds = 0.01;
    full.note->resetToPercent = 50.0;
    full.tapeStopMode = 2;
    full.playbackRate = 1.37;
    full.fadeSeconds = 0.002;
    full.recordFadeSeconds = 0.001;
    // With free length off, the 3000-frame target below applies. It falls inside the run, so
    // reaching it is part of what gets compared.
    full.freeLengthRecording = false;
    full.recordTargetFrames = 3000;
    full.recordKeepGainSlewSeconds = 0.01;
    full.recordNewGainSlewSeconds = 0.02;
    full.postHighpassHz = 120.0;
    full.postHighpassQ = 1.2;
    full.postLowpassHz = 5000.0;
    full.postLowpassQ = 0.9;
    full.tapeBias = 0.3;
    full.tapePregain = 2.0;
    full.tapeBassFrequencyHz = 80.0;
    full.tapeBassBoostDb = 6.0;
    full.tapeBassQ = 1.5;
    full.reverbSend = 0.4;

    // Two rigs start out identical; this one gets the single patch and the other gets the same
    // numbers through separate calls.
    OverdubRig patched;
    ASSERT_EQ(patched.engine->applyLoopParameters(patched.loop, full), EngineStatus::ok);

    OverdubRig oneByOne;
    LooperEngine& e = *oneByOne.engine;
    const VoiceHandle h = oneByOne.loop;
    ASSERT_EQ(e.setLoopInputGain(h, 0.5, 0.25), EngineStatus::ok);
    // Ramp times before the values they ramp, as in the patch (and as setPan and setVolumeDb do).
    ASSERT_EQ(e.setRecordKeepGainSlew(h, 0.01), EngineStatus::ok);
    ASSERT_EQ(e.setRecordNewGainSlew(h, 0.02), EngineStatus::ok);
    ASSERT_EQ(e.setRecordNewGain(h, 0.8), EngineStatus::ok);
    ASSERT_EQ(e.setRecordKeepGain(h, 0.6), EngineStatus::ok);
    ASSERT_EQ(e.setRecordKeepFilterHz(h, 500.0), EngineStatus::ok);
    ASSERT_EQ(e.setPan(h, 0.3, 0.01), EngineStatus::ok);
    ASSERT_EQ(e.setVolumeDb(h, -3.0, 0.02), EngineStatus::ok);
    // The note fields and the tape stop mode go in through a smaller patch, so for these two the
    // test compares one patch with another rather than with setters.
    LoopParameterPatch rest;
    rest.note = full.note;
    rest.tapeStopMode = 2;
    ASSERT_EQ(e.applyLoopParameters(h, rest), EngineStatus::ok);
    ASSERT_EQ(e.setPlaybackRate(h, 1.37), EngineStatus::ok);
    ASSERT_EQ(e.setFadeTime(h, 0.002), EngineStatus::ok);
    ASSERT_EQ(e.setRecordFadeTime(h, 0.001), EngineStatus::ok);
    ASSERT_EQ(e.setFreeLengthRecording(h, false), EngineStatus::ok);
    ASSERT_EQ(e.setRecordTargetFrames(h, 3000), EngineStatus::ok);
    ASSERT_EQ(e.setPostHighpassHz(h, 120.0), EngineStatus::ok);
    ASSERT_EQ(e.setPostHighpassQ(h, 1.2), EngineStatus::ok);
    ASSERT_EQ(e.setPostLowpassHz(h, 5000.0), EngineStatus::ok);
    ASSERT_EQ(e.setPostLowpassQ(h, 0.9), EngineStatus::ok);
    ASSERT_EQ(e.setTapeBias(h, 0.3), EngineStatus::ok);
    ASSERT_EQ(e.setTapePregain(h, 2.0), EngineStatus::ok);
    ASSERT_EQ(e.setTapeBassFrequencyHz(h, 80.0), EngineStatus::ok);
    ASSERT_EQ(e.setTapeBassBoostDb(h, 6.0), EngineStatus::ok);
    ASSERT_EQ(e.setTapeBassQ(h, 1.5), EngineStatus::ok);
    ASSERT_EQ(e.setReverbSend(h, 0.4), EngineStatus::ok);

    // Kept in a variable because it is compared twice and the rig cannot repeat its run.
    const auto heard = patched.run();
    EXPECT_TRUE(vorl::test::sameBits(heard, oneByOne.run()));
    // An untouched rig must sound different; otherwise two rigs that both ignored their settings
    // would pass the check above.
    EXPECT_FALSE(vorl::test::sameBits(heard, OverdubRig().run()));
}

TEST(LoopParameterPatch, OneInputSideKeepsTheOther)
{
    // With patchRightOnly the right gain starts at 1.0 and is then patched, leaving the patch's
    // left field unset. The call above has already set the left gain, which the patch must not
    // disturb.
    auto runWithGains = [](double left, double right, bool patchRightOnly)
    {
        OverdubRig rig;
        EXPECT_EQ(rig.engine->setLoopInputGain(rig.loop, left, patchRightOnly ? 1.0 : right),
                  EngineStatus::ok);
        if (patchRightOnly)
        {
            LoopParameterPatch patch;
            patch.inputGainRight = right;
            EXPECT_EQ(rig.engine->applyLoopParameters(rig.loop, patch), EngineStatus::ok);
        }
        return rig.run();
    };
    // Both routes should end at 0.5 left and 0.25 right. The last run, with the left gain at 0,
    // proves that a changed left gain would be noticed.
    const auto patched = runWithGains(0.5, 0.25, true);
    EXPECT_TRUE(vorl::test::sameBits(patched, runWithGains(0.5, 0.25, false)));
    EXPECT_FALSE(vorl::test::sameBits(patched, runWithGains(0.0, 0.25, false)));
}

TEST(LoopParameterPatch, StaleHandleTouchesNothingAndAnEmptyPatchAsksNothing)
{
    OverdubRig rig;
    // The handle is copied by value, so it can still be presented to the engine after its loop has
    // been destroyed.
    const VoiceHandle stale = rig.loop;
    ASSERT_EQ(rig.engine->destroyLoop(stale), EngineStatus::ok);
    vorl::LoopCreateRequest request;
    request.left = rig.left.data();
    request.right = rig.right.data();
    request.capacityFrames = OverdubRig::loopFrames;
    request.lengthSeconds = 0.01;
    const auto successor = rig.engine->createLoop(request);
    ASSERT_EQ(successor.status, EngineStatus::ok);
    // The test depends on the slot being reused: with equal indices, a lookup by index alone would
    // reach the new loop through the old handle.
    ASSERT_EQ(successor.handle.index, stale.index);

    LoopParameterPatch patch;
    patch.pan = 1.0;
    patch.volumeDb = -20.0;
    EXPECT_EQ(rig.engine->applyLoopParameters(stale, patch), EngineStatus::invalid_voice_id);
    const auto state = rig.engine->getLoopState(successor.handle);
    // Zero is the untouched default. Had the stale patch got through, these would read 1.0 and
    // -20.0.
    EXPECT_EQ(state.panTarget, 0.0);
    EXPECT_EQ(state.volumeDbTarget, 0.0);

    // An empty patch is accepted before the handle or the engine's state is looked at, so neither
    // a stale handle nor an unprepared engine turns it into an error.
    EXPECT_EQ(rig.engine->applyLoopParameters(stale, LoopParameterPatch{}), EngineStatus::ok);
    LooperEngine unprepared;
    EXPECT_EQ(unprepared.applyLoopParameters(stale, LoopParameterPatch{}), EngineStatus::ok);
    // The same stale handle now yields invalid_state, which shows that preparation is checked
    // before the handle.
    EXPECT_EQ(unprepared.applyLoopParameters(stale, patch), EngineStatus::invalid_state);
}

TEST(LoopParameterStatuses, UnpreparedThenStaleHandlesThenRefusedValues)
{
    using Call = std::function<EngineStatus(LooperEngine&, VoiceHandle)>;
    // The feed entry names the same handle twice, which a live loop is refused as invalid_argument
    // further down. Here the stale handle has to be reported first.
    const std::vector<std::pair<std::string, Call>> perLoop = {
        {"feed", [](LooperEngine& e, VoiceHandle h) { return e.setLoopFeedGain(h, h, 1.0, 1.0); }},
        {"keep slew", [](LooperEngine& e, VoiceHandle h) { return e.setRecordKeepGainSlew(h, 0.1); }},
        {"new slew", [](LooperEngine& e, VoiceHandle h) { return e.setRecordNewGainSlew(h, 0.1); }},
        {"fade", [](LooperEngine& e, VoiceHandle h) { return e.setFadeTime(h, 0.1); }},
        {"post-roll", [](LooperEngine& e, VoiceHandle h) { return e.setRecordFadeTime(h, 0.1); }},
        {"free length", [](LooperEngine& e, VoiceHandle h) { return e.setFreeLengthRecording(h, true); }},
        {"target frames", [](LooperEngine& e, VoiceHandle h) { return e.setRecordTargetFrames(h, 480); }},
        {"rate", [](LooperEngine& e, VoiceHandle h) { return e.setPlaybackRate(h, 2.0); }},
        {"pan", [](LooperEngine& e, VoiceHandle h) { return e.setPan(h, 0.5, 0.0); }},
        {"volume gain", [](LooperEngine& e, VoiceHandle h) { return e.setVolumeGain(h, 0.5); }},
        {"volume dB", [](LooperEngine& e, VoiceHandle h) { return e.setVolumeDb(h, -6.0, 0.0); }},
        {"high-pass", [](LooperEngine& e, VoiceHandle h) { return e.setPostHighpassHz(h, 100.0); }},
        {"high-pass Q", [](LooperEngine& e, VoiceHandle h) { return e.setPostHighpassQ(h, 1.0); }},
        {"low-pass", [](LooperEngine& e, VoiceHandle h) { return e.setPostLowpassHz(h, 1000.0); }},
        {"low-pass Q", [](LooperEngine& e, VoiceHandle h) { return e.setPostLowpassQ(h, 1.0); }},
        {"bias", [](LooperEngine& e, VoiceHandle h) { return e.setTapeBias(h, 0.5); }},
        {"pregain", [](LooperEngine& e, VoiceHandle h) { return e.setTapePregain(h, 2.0); }},
        {"bass frequency", [](LooperEngine& e, VoiceHandle h) { return e.setTapeBassFrequencyHz(h, 50.0); }},
        {"bass boost", [](LooperEngine& e, VoiceHandle h) { return e.setTapeBassBoostDb(h, 6.0); }},
        {"bass Q", [](LooperEngine& e, VoiceHandle h) { return e.setTapeBassQ(h, 1.0); }},
        {"reverb send",
         [](LooperEngine& e, VoiceHandle h)
         {
             e.setReverbPredelaySlew(0.0); // the default 150 ms would outlast the run
             e.setReverbPredelayMs(0.0);
             return e.setReverbSend(h, 0.5);
         }},
    };
    OverdubRig rig;
    const VoiceHandle stale = rig.loop;
    ASSERT_EQ(rig.engine->destroyLoop(stale), EngineStatus::ok);
    LooperEngine unprepared;
    for (const auto& [name, call] : perLoop)
    {
        SCOPED_TRACE(name);
        // One stale handle serves both lines, and the differing answers fix the order of the
        // checks: engine state first, then the handle.
        EXPECT_EQ(call(unprepared, stale), EngineStatus::invalid_state);
        EXPECT_EQ(call(*rig.engine, stale), EngineStatus::invalid_voice_id);
    }

    // With a prepared engine and a live loop the earlier checks pass, so what is refused here is
    // the value itself: a loop feeding itself, or a target of zero frames.
    OverdubRig live;
    EXPECT_EQ(live.engine->setLoopFeedGain(live.loop, live.loop, 1.0, 1.0), EngineStatus::invalid_argument);
    EXPECT_EQ(live.engine->setRecordTargetFrames(live.loop, 0), EngineStatus::invalid_argument);
    EXPECT_EQ(unprepared.setReverbShimmerPercent(50.0), EngineStatus::invalid_state);
    EXPECT_EQ(unprepared.setReverbInputPercentSlew(0.1), EngineStatus::invalid_state);
    // Reverb times are stricter than the pan and volume ramps: NaN, infinity and negative numbers
    // are refused here, where a NaN volume ramp is accepted as no ramp.
    EXPECT_EQ(live.engine->setReverbPredelayMs(parametersTestNaN), EngineStatus::invalid_argument);
    EXPECT_EQ(live.engine->setReverbInputPercentSlew(parametersTestInfinity), EngineStatus::invalid_argument);
    EXPECT_EQ(live.engine->setReverbDampingSlew(-1.0), EngineStatus::invalid_argument);
    EXPECT_EQ(live.engine->setReverbModDepthMs(20.0), EngineStatus::ok);
}

// Each setter reaches its own part of the loop: every one changes what the rig hears, and no two the same
// way, even where two take the same number. (The input and new gains both scale what is recorded, so they
// take different numbers.)
TEST(LoopParameterSetters, EachIsHeardAndNoTwoAlike)
{
    using Call = std::function<EngineStatus(LooperEngine&, VoiceHandle)>;
    // Numbers are shared on purpose. The high-pass and the low-pass both get 1000 Hz, for
    // instance, so if one setter were wired to the other's filter the two runs would match and the
    // test would fail.
    const std::vector<std::pair<std::string, Call>> setters = {
        {"input gain", [](LooperEngine& e, VoiceHandle h) { return e.setLoopInputGain(h, 0.5, 0.5); }},
        {"new gain", [](LooperEngine& e, VoiceHandle h) { return e.setRecordNewGain(h, 0.25); }},
        {"keep gain", [](LooperEngine& e, VoiceHandle h) { return e.setRecordKeepGain(h, 0.5); }},
        {"volume gain", [](LooperEngine& e, VoiceHandle h) { return e.setVolumeGain(h, 0.5); }},
        {"pan", [](LooperEngine& e, VoiceHandle h) { return e.setPan(h, 0.5, 0.0); }},
        {"reverb send",
         [](LooperEngine& e, VoiceHandle h)
         {
             // At 48 kHz 150 ms is 7200 frames, against 6144 in a run. The slew goes to 0 first so
             // that the predelay does not take time to reach its new value.
             e.setReverbPredelaySlew(0.0); // the default 150 ms would outlast the run
             e.setReverbPredelayMs(0.0);
             return e.setReverbSend(h, 0.5);
         }},
        {"tape bias", [](LooperEngine& e, VoiceHandle h) { return e.setTapeBias(h, 0.5); }},
        {"rate", [](LooperEngine& e, VoiceHandle h) { return e.setPlaybackRate(h, 2.0); }},
        {"tape pregain", [](LooperEngine& e, VoiceHandle h) { return e.setTapePregain(h, 2.0); }},
        {"high-pass Q", [](LooperEngine& e, VoiceHandle h) { return e.setPostHighpassQ(h, 2.0); }},
        {"low-pass Q", [](LooperEngine& e, VoiceHandle h) { return e.setPostLowpassQ(h, 2.0); }},
        {"bass Q",
         [](LooperEngine& e, VoiceHandle h)
         {
             // The bass Q, bass boost and bass frequency entries share a 6 dB boost, so the first
             // and last must be told apart from the boost alone by their own setting.
             e.setTapeBassBoostDb(h, 6.0);
             return e.setTapeBassQ(h, 2.0);
         }},
        {"bass boost", [](LooperEngine& e, VoiceHandle h) { return e.setTapeBassBoostDb(h, 6.0); }},
        {"volume dB", [](LooperEngine& e, VoiceHandle h) { return e.setVolumeDb(h, 6.0, 0.0); }},
        {"keep filter", [](LooperEngine& e, VoiceHandle h) { return e.setRecordKeepFilterHz(h, 1000.0); }},
        {"high-pass", [](LooperEngine& e, VoiceHandle h) { return e.setPostHighpassHz(h, 1000.0); }},
        {"low-pass", [](LooperEngine& e, VoiceHandle h) { return e.setPostLowpassHz(h, 1000.0); }},
        {"bass frequency",
         [](LooperEngine& e, VoiceHandle h)
         {
             e.setTapeBassBoostDb(h, 6.0);
             return e.setTapeBassFrequencyHz(h, 50.0);
         }},
        {"fade time", [](LooperEngine& e, VoiceHandle h) { return e.setFadeTime(h, 0.02); }},
        {"target length",
         [](LooperEngine& e, VoiceHandle h)
         {
             // The fixed length has to be switched on for the 1000-frame target to matter, and the
             // run is long enough to pass it.
             e.setFreeLengthRecording(h, false);
             return e.setRecordTargetFrames(h, 1000);
         }},
    };
    // Entry 0 is the run with default settings, so the setter at position n lands at n + 1. The
    // failure message undoes that shift with other - 1.
    std::vector<std::vector<double>> heard{OverdubRig().run()};
    for (const auto& [name, call] : setters)
    {
        SCOPED_TRACE(name);
        OverdubRig rig;
        ASSERT_EQ(call(*rig.engine, rig.loop), EngineStatus::ok);
        heard.push_back(rig.run());
        // Compares the newest run with those before it and stops short of itself. Over 20 setters
        // plus the defaults this covers 210 pairs.
        for (std::size_t other = 0; other + 1 < heard.size(); ++other)
            EXPECT_FALSE(vorl::test::sameBits(heard.back(), heard[other]))
                << (other == 0 ? std::string("defaults") : setters[other - 1].first);
    }
}

// The audio thread renders two loops routed into each other while another thread changes every kind of value:
// loop values as patches the audio thread applies at block start, feeds and reverb values directly. Run under
// ThreadSanitizer this checks that each hand-off is well defined.
TEST(LoopParameterThreads, ValuesChangedFromAnotherThreadWhileBlocksRender)
{
    OverdubRig rig;
    vorl::LoopCreateRequest request;
    // The engine writes into these while the audio thread renders, so they must stay in place
    // until the join below.
    std::vector<double> left(OverdubRig::loopFrames), right(OverdubRig::loopFrames);
    request.left = left.data();
    request.right = right.data();
    request.capacityFrames = OverdubRig::loopFrames;
    request.lengthSeconds = 0.02;
    const VoiceHandle other = rig.engine->createLoop(request).handle;
    rig.engine->applyTransportAction(other, TransportAction::PlayAndRecord);

    constexpr int blocks = 400;
    std::atomic<bool> audioDone{false};
    // A plain bool is enough: the audio thread alone writes it after the start, and the main
    // thread reads it once join has ordered the two.
    bool allFinite = true;
    std::atomic<bool> patchesAccepted{true};
    vorl::testing::PatchMailbox<2> mailbox;
    // The position in this array is the mailbox slot, so slot 0 belongs to the rig's loop and slot
    // 1 to the other.
    const VoiceHandle loops[] = {rig.loop, other};
    std::thread audio(
        [&]
        {
            OverdubRig::Heard heard;
            rig.render(blocks, heard,
                       [&]
                       {
                           // Taking patches in the hook puts applyLoopParameters on the thread
                           // that calls processBlock, between blocks and never during one.
                           mailbox.take(
                               [&](std::size_t slot, const LoopParameterPatch& patch)
                               {
                                   if (rig.engine->applyLoopParameters(loops[slot], patch) !=
                                       EngineStatus::ok)
                                       patchesAccepted = false;
                               });
                       });
            // The loops feed each other, so a runaway gain or a torn value would tend to surface
            // as infinity or NaN. One such sample keeps the flag false.
            for (std::size_t k = 0; k < heard.left.size(); ++k)
                allFinite = allFinite && std::isfinite(heard.left[k]) && std::isfinite(heard.right[k]);
            // Pairs with the acquire load in the control loop, which keeps changing values until
            // it sees this.
            audioDone.store(true, std::memory_order_release);
        });

    int round = 0;
    bool allAccepted = true;
    LoopParameterPatch patch;
    // Created once; the rounds below only change a field inside it.
    patch.note.emplace();
    LoopParameterPatch otherPatch;
    LooperEngine& e = *rig.engine;
    while (!audioDone.load(std::memory_order_acquire))
    {
        // Steps through 0.0 to 0.9, which keeps the derived values in ordinary ranges: pan from
        // -0.5 to 0.4, keep filter from 100 to 1000 Hz, volume from 0 down to -10.8 dB.
        const double x = (round % 10) / 10.0;
        patch.inputGainLeft = patch.recordNewGain = patch.recordKeepGain = x;
        patch.keepFilterHz = 100.0 + 1000.0 * x;
        patch.pan = x - 0.5;
        patch.volumeDb = -12.0 * x;
        patch.note->resetEverySeconds = 0.01 * x;
        patch.tapeStopMode = static_cast<std::uint8_t>(round % 4);
        mailbox.post(0, patch);
        // The second loop gets a different set of fields, so the two slots together cover more
        // kinds of value than either does alone.
        otherPatch.playbackRate = 1.0 + x;
        otherPatch.postLowpassHz = 500.0 + 5000.0 * x;
        otherPatch.tapeBassBoostDb = 12.0 * x;
        otherPatch.reverbSend = x;
        mailbox.post(1, otherPatch);
        // These go straight to the engine from this thread while blocks render. The array is
        // filled before a status is examined, so one refusal does not keep the remaining calls
        // from running.
        const EngineStatus statuses[] = {
            e.setLoopFeedGain(rig.loop, other, x, 1.0 - x),
            e.setLoopFeedGain(other, rig.loop, 1.0 - x, x),
            e.setReverbShimmerPercent(200.0 * x),
            e.setReverbDampingSlew(x),
        };
        for (const EngineStatus status : statuses)
            allAccepted = allAccepted && status == EngineStatus::ok;
        ++round;
    }
    // Must come before the checks: it ends the other thread's use of the engine and makes its
    // plain writes visible here.
    audio.join();

    EXPECT_TRUE(allAccepted);
    EXPECT_TRUE(patchesAccepted);
    EXPECT_TRUE(allFinite);
    // Shows that at least one round of changes was made before the audio thread reported that it
    // was done.
    EXPECT_GT(round, 0);
}
