/*
 * Checks how arming, disarming and a target length become a state and a pair of gains for each
 * frame. A test sets rate, gains and lengths, arms, then steps; an arm or disarm acts on the
 * recording at the next step. A recording runs through a start fade to the captured gains, then a
 * stop frame with its post-roll, then an end fade back to keep 1, new 0. At 48 kHz a fade takes
 * 480 frames, and the indices below build on that.
 */
#include "engine/RecordController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using vorl::EngineStatus;
using vorl::RecordController;
using vorl::RecordFrameGains;
using vorl::RecordState;

namespace
{
RecordController makeController(double sampleRate = 48000.0)
{
    RecordController controller;
    EXPECT_EQ(controller.setSampleRate(sampleRate), EngineStatus::ok);
    return controller;
}

// Index i counts from this call, not from the start of the recording, so after a disarm the stop
// frame is at index 0.
std::vector<RecordFrameGains> steps(RecordController& controller, int frames, double rate = 1.0)
{
    std::vector<RecordFrameGains> result;
    for (int i = 0; i < frames; ++i)
        result.push_back(controller.step(rate));
    return result;
}
} // namespace

TEST(RecordController, FixedLengthRecordsExactlyTheTargetAndDisarmsItself)
{
    RecordController controller = makeController();
    controller.setFreeLength(false);
    ASSERT_EQ(controller.setTargetFrames(48000), EngineStatus::ok);
    controller.setArmed(true);
    // One step more than the target: indices 0 to 47999 are the 48000 recorded frames, and index
    // 48000 is the stop frame.
    const std::vector<RecordFrameGains> frames = steps(controller, 48001);
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ(frames[i].state, RecordState::Recording) << i;
    EXPECT_TRUE(frames[47999].stopped == false);
    EXPECT_TRUE(frames[48000].stopped);
    EXPECT_EQ(frames[48000].state, RecordState::Finishing);
    // The arm has to drop with the stop, since a controller still armed while finishing starts a
    // new recording afterwards.
    EXPECT_FALSE(controller.armed());
}

TEST(RecordController, PostRollThenEndFadeThenIdle)
{
    RecordController controller = makeController();
    controller.setPostRollSeconds(0.1);
    controller.setGains(0.5, 0.8);
    controller.setArmed(true);
    steps(controller, 1000);
    controller.setArmed(false);
    // Counting the stop frame as the first: 4800 frames of post-roll, then the 480-frame end fade.
    const std::vector<RecordFrameGains> frames = steps(controller, 5281);
    EXPECT_TRUE(frames[0].stopped);
    for (int i = 0; i < 4800; ++i)
    {
        ASSERT_EQ(frames[i].keepGain, 0.5) << i;
        ASSERT_EQ(frames[i].newGain, 0.8) << i;
    }
    // Index 4800 is the first fade frame and still holds the captured gains. The fade's 480 frames
    // include both end points, so it reaches keep 1, new 0 at 4800 + 479 = 5279.
    EXPECT_EQ(frames[4800].keepGain, 0.5);
    EXPECT_EQ(frames[4800].newGain, 0.8);
    EXPECT_EQ(frames[5279].state, RecordState::Finishing);
    EXPECT_EQ(frames[5279].keepGain, 1.0);
    EXPECT_EQ(frames[5279].newGain, 0.0);
    EXPECT_EQ(frames[5280].state, RecordState::Idle);
    // Starts at 4801 because frame 4800 equals frame 4799, where a strict comparison would fail.
    for (int i = 4801; i < 5279; ++i)
    {
        ASSERT_LT(frames[i].newGain, frames[i - 1].newGain) << i;
        ASSERT_GT(frames[i].keepGain, frames[i - 1].keepGain) << i;
    }
}

TEST(RecordController, StartFadeRisesFromKeepOneNewZeroToTheCapturedGains)
{
    struct Case
    {
        double keep, fresh;
    };
    for (const Case c : {Case{0.0, 1.0}, Case{1.0, 1.0}, Case{0.3, 0.7}, Case{1.0, 0.0}})
    {
        RecordController controller = makeController();
        controller.setGains(c.keep, c.fresh);
        controller.setArmed(true);
        const std::vector<RecordFrameGains> frames = steps(controller, 481);
        EXPECT_EQ(frames[0].keepGain, 1.0);
        EXPECT_EQ(frames[0].newGain, 0.0);
        // Compared without tolerance, so rounding in the curve must not leave a tiny keep gain
        // when the captured one is 0.
        EXPECT_EQ(frames[479].keepGain, c.keep);
        EXPECT_EQ(frames[479].newGain, c.fresh);
        EXPECT_EQ(frames[480].keepGain, c.keep);
        // The curve is a quarter sine over 479 intervals: at frame 240 theta is about 0.787 and
        // its sine 0.708, so a captured new gain of 0.7 gives about 0.496.
        const double theta = 240.0 / 479.0 * 3.141592653589793 / 2.0;
        EXPECT_NEAR(frames[240].newGain, std::sin(theta) * c.fresh, 1e-12);
        for (const RecordFrameGains& frame : frames)
        {
            // The kept level moves between 1 and the captured keep gain and never above both.
            ASSERT_LE(frame.keepGain, std::max(1.0, c.keep));
            ASSERT_GE(frame.keepGain, std::min(1.0, c.keep));
        }
    }
}

TEST(RecordController, KeepOneNewZeroKeepsExactlyOneThroughEveryFade)
{
    RecordController controller = makeController();
    controller.setGains(1.0, 0.0);
    controller.setArmed(true);
    std::vector<RecordFrameGains> frames = steps(controller, 2000);
    controller.setArmed(false);
    // These 600 steps cover the stop frame, the 480-frame end fade and 119 idle frames, which must
    // return the same gains.
    const std::vector<RecordFrameGains> tail = steps(controller, 600);
    frames.insert(frames.end(), tail.begin(), tail.end());
    for (const RecordFrameGains& frame : frames)
    {
        ASSERT_EQ(frame.keepGain, 1.0);
        ASSERT_EQ(frame.newGain, 0.0);
    }
}

TEST(RecordController, DisarmingDuringTheStartFadeStopsAtOnceWithTheLiveGains)
{
    RecordController controller = makeController();
    controller.setGains(0.2, 0.9);
    controller.setArmed(true);
    steps(controller, 100);
    controller.setArmed(false);
    // The start fade is just 100 frames in, yet the stop frame takes the captured gains, not the
    // partial ones. Frames 0 to 99 were recorded, so the stop is frame 100; the negative rate
    // makes it reversed.
    const RecordFrameGains stop = controller.step(-1.0);
    EXPECT_TRUE(stop.stopped);
    EXPECT_TRUE(stop.reversed);
    EXPECT_EQ(stop.stopFrame, 100u);
    EXPECT_EQ(stop.keepGain, 0.2);
    EXPECT_EQ(stop.newGain, 0.9);
}

TEST(RecordController, DisarmAndRearmBeforeAStepLeavesTheRecordingRunning)
{
    RecordController controller = makeController();
    controller.setArmed(true);
    steps(controller, 10);
    controller.setArmed(false);
    controller.setArmed(true);
    EXPECT_FALSE(controller.step(1.0).stopped);
    EXPECT_EQ(controller.state(), RecordState::Recording);

    controller.setArmed(false);
    EXPECT_TRUE(controller.step(1.0).stopped);
    controller.setArmed(true); // armed again while finishing: restarts once idle
    // The stop was one step earlier, so indices 0 to 479 are the end fade and index 480 opens the
    // next recording with no Idle frame between.
    const std::vector<RecordFrameGains> frames = steps(controller, 482);
    EXPECT_EQ(frames[479].state, RecordState::Finishing);
    EXPECT_EQ(controller.state(), RecordState::Recording);
    EXPECT_EQ(frames[480].state, RecordState::Recording);
}

// The voice's record switch: turned off and on again before a step, it still stops the recording, and the
// re-arm starts the next one once the stop has finished; off, on and off again is a plain stop.
TEST(RecordController, ASwitchTurnedOffAndOnBeforeAStepStopsThenRecordsAgain)
{
    RecordController controller = makeController();
    controller.switchArmed(true);
    steps(controller, 10);
    controller.switchArmed(false);
    controller.switchArmed(true);
    EXPECT_FALSE(controller.armed()) << "until the stop";
    EXPECT_TRUE(controller.step(1.0).stopped);
    EXPECT_TRUE(controller.armed());
    const std::vector<RecordFrameGains> frames = steps(controller, 482);
    EXPECT_EQ(frames[479].state, RecordState::Finishing);
    EXPECT_EQ(frames[480].state, RecordState::Recording);

    controller.switchArmed(false);
    controller.switchArmed(true);
    controller.switchArmed(false);
    EXPECT_TRUE(controller.step(1.0).stopped);
    // The stop step and these 480 complete the end fade. state() is then already Idle, although
    // the last fade frame itself reports Finishing.
    steps(controller, 480);
    EXPECT_EQ(controller.state(), RecordState::Idle);
    EXPECT_EQ(controller.step(1.0).state, RecordState::Idle) << "not armed again";

    controller.switchArmed(true);
    controller.switchArmed(false);
    EXPECT_EQ(controller.step(1.0).state, RecordState::Idle) << "on and off while idle records nothing";
}

TEST(RecordController, EndFadeInFinishesARunningStartFade)
{
    RecordController controller = makeController();
    controller.setGains(0.0, 1.0);
    controller.setArmed(true);
    steps(controller, 10);
    controller.endFadeIn();
    const RecordFrameGains frame = controller.step(1.0);
    EXPECT_EQ(frame.keepGain, 0.0);
    EXPECT_EQ(frame.newGain, 1.0);
}

TEST(RecordController, AtOneHundredHertzTheFadesLastOneFrame)
{
    // 480 frames at 48 kHz are 10 ms, which is one frame at 100 Hz. Such a fade lands on its end
    // gains at once; dividing by frames - 1, as with the 479 above, would divide by 0.
    RecordController controller = makeController(100.0);
    EXPECT_EQ(controller.fadeFrames(), 1u);
    controller.setGains(0.0, 1.0);
    controller.setArmed(true);
    const RecordFrameGains first = controller.step(1.0);
    EXPECT_EQ(first.keepGain, 0.0);
    EXPECT_EQ(first.newGain, 1.0);
    controller.setArmed(false);
    const std::vector<RecordFrameGains> frames = steps(controller, 3);
    EXPECT_TRUE(frames[0].stopped); // the post-roll of 0 s still lasts one frame
    EXPECT_EQ(frames[1].keepGain, 1.0);
    EXPECT_EQ(frames[1].newGain, 0.0);
    EXPECT_EQ(frames[1].state, RecordState::Finishing);
    EXPECT_EQ(frames[2].state, RecordState::Idle);
}

TEST(RecordController, RefusedValuesChangeNothing)
{
    RecordController controller = makeController();
    EXPECT_EQ(controller.setSampleRate(0.0), EngineStatus::invalid_argument);
    EXPECT_EQ(controller.setSampleRate(-48000.0), EngineStatus::invalid_argument);
    EXPECT_EQ(controller.sampleRate(), 48000.0);
    EXPECT_EQ(controller.fadeFrames(), 480u);
    ASSERT_EQ(controller.setTargetFrames(77), EngineStatus::ok);
    EXPECT_EQ(controller.setTargetFrames(0), EngineStatus::invalid_argument);
    EXPECT_EQ(controller.targetFrames(), 77u);
    // Unlike the values above, a post-roll that is too long is not refused but cut to 20 s.
    controller.setPostRollSeconds(25.0);
    EXPECT_EQ(controller.postRollSeconds(), 20.0);
}
