/*
 * Checks a voice from the outside: tests set switches, values, windows and jumps, render an exact
 * number of frames through the rig, and compare positions, output samples and events with numbers
 * worked out beforehand. Switch changes are reported as events at the start of the next rendered
 * block, while a jump or a new window reads back at once. At 48000 Hz the rig's default 10 ms fade
 * is 480 frames, and a fade of 0.0 is used where a test needs wraps without a long crossfade.
 */
#include "VoiceRig.h"

#include "engine/PlayHeadSnapshot.h"

#include <cmath>
#include <limits>

using vorl::EngineEventKind;
using vorl::EngineStatus;
using vorl::Voice;
using vorl::VoiceConfig;
using vorl::VoiceRenderIo;
using vorl::testing::VoiceRig;

namespace
{
constexpr double voiceTestNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double voiceTestInfinity = std::numeric_limits<double>::infinity();
constexpr double panZeroGain = 0.7071067811865476; // cos(pi/4): each side at pan 0

// Both channels carry a straight line, so interpolating between two frames gives the line's own
// value; dividing by 4096, a power of two, adds no rounding.
void fillRamp(VoiceRig& rig)
{
    for (std::size_t i = 0; i < rig.left.size(); ++i)
    {
        rig.left[i] = static_cast<double>(i) / 4096.0;
        rig.right[i] = -rig.left[i];
    }
}
} // namespace

TEST(Voice, ConfigureRefusesWhatCannotPlay)
{
    std::vector<double> left(1000), right(1000);
    // The window's end equals the capacity of 1000, the largest end accepted; the last case below
    // goes one frame over and is refused.
    const VoiceConfig good{48000.0, left.data(), right.data(), 1000, 0, 1000, 0.01, 0};
    struct Case
    {
        const char* what;
        VoiceConfig config;
    };
    const Case cases[] = {
        {"null left", {48000.0, nullptr, right.data(), 1000, 0, 1000, 0.01, 0}},
        {"null right", {48000.0, left.data(), nullptr, 1000, 0, 1000, 0.01, 0}},
        {"no capacity", {48000.0, left.data(), right.data(), 0, 0, 1, 0.01, 0}},
        {"no sample rate", {0.0, left.data(), right.data(), 1000, 0, 1000, 0.01, 0}},
        {"NaN sample rate", {voiceTestNaN, left.data(), right.data(), 1000, 0, 1000, 0.01, 0}},
        {"empty window", {48000.0, left.data(), right.data(), 1000, 500, 500, 0.01, 0}},
        {"window past the end", {48000.0, left.data(), right.data(), 1000, 0, 1001, 0.01, 0}},
    };
    for (const Case& c : cases)
    {
        Voice voice;
        EXPECT_EQ(voice.configure(c.config), EngineStatus::invalid_argument) << c.what;
        EXPECT_FALSE(voice.isConfigured()) << c.what;
    }
    Voice voice;
    EXPECT_EQ(voice.configure(good), EngineStatus::ok);
    EXPECT_TRUE(voice.isConfigured());
}

TEST(Voice, AnUnconfiguredVoiceRefusesWhatNeedsBuffers)
{
    Voice voice;
    double in[4] = {}, out[4] = {};
    const VoiceRenderIo io{in, in, nullptr, nullptr, out, out, 4};
    EXPECT_EQ(voice.render(io), EngineStatus::invalid_state);
    EXPECT_EQ(voice.setLoopWindow(0, 10), EngineStatus::invalid_state);
    EXPECT_EQ(voice.jumpToFraction(0.5), EngineStatus::invalid_state);
    EXPECT_EQ(voice.loadAudio(in, in, 4), EngineStatus::invalid_state);
    EXPECT_EQ(voice.clearAudio(), EngineStatus::invalid_state);
    EXPECT_EQ(voice.noteOn(60), EngineStatus::invalid_state);
    EXPECT_EQ(voice.noteOff(60), EngineStatus::invalid_state);
}

TEST(Voice, RenderChecksItsPointersAndAnEmptyBlockChangesNothing)
{
    VoiceRig rig(2048, 0, 2048);
    rig.voice->setPlaybackEnabled(true);
    double in[4] = {}, out[4] = {};
    // With zero frames the call succeeds but leaves the pending switch change unreported, as do
    // the two refused calls after it.
    EXPECT_EQ(rig.voice->render({in, in, nullptr, nullptr, out, out, 0}), EngineStatus::ok);
    EXPECT_EQ(rig.voice->render({nullptr, in, nullptr, nullptr, out, out, 4}), EngineStatus::null_pointer);
    EXPECT_EQ(rig.voice->render({in, in, nullptr, nullptr, out, nullptr, 4}), EngineStatus::null_pointer);
    rig.drain();
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.activeFrame(), 0.0);
    // The switch change is still reported, at the first block that renders.
    rig.clock = 500;
    // The clock was moved to 500 after the switch was set, so a time of 500 shows that the event
    // takes the time of the block that reports it.
    rig.render(4);
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].kind, EngineEventKind::TransportChanged);
    EXPECT_EQ(rig.events[0].sampleTime, 500u);
}

TEST(Voice, SwitchChangesAreReportedOnceAtTheStartOfTheNextBlock)
{
    VoiceRig rig(2048, 0, 2048, 0.01, 5);
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setPlaybackEnabled(false);
    rig.render(128);
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].kind, EngineEventKind::TransportChanged);
    EXPECT_EQ(rig.events[0].voiceIndex, 5u);
    EXPECT_EQ(rig.events[0].sampleOffset, 0u);
    EXPECT_EQ(rig.events[0].sampleTime, 0u);
    EXPECT_FALSE(rig.voice->isPlaybackEnabled());

    rig.render(128);
    EXPECT_EQ(rig.events.size(), 1u);
    rig.voice->setPlaybackEnabled(false); // no change
    rig.render(128);
    EXPECT_EQ(rig.events.size(), 1u);
    rig.voice->setRecordEnabled(true);
    EXPECT_TRUE(rig.voice->isRecordEnabled());
    rig.render(128);
    ASSERT_EQ(rig.eventsOf(EngineEventKind::TransportChanged).size(), 2u);
    // Three blocks of 128 frames came before this one, so it starts at time 384.
    EXPECT_EQ(rig.eventsOf(EngineEventKind::TransportChanged)[1].sampleTime, 384u);
}

TEST(Voice, PlaysAtAnyRateFromMinusFourToFourWrappingAtTheWindowEdges)
{
    struct Case
    {
        double rate;
        int wraps;
        // A wrap drops the overshoot past the edge. At rate 1.37 a head needs 730 frames to cover
        // the window's 1000, travelling 1000.1; three such laps take 2190 frames, and the
        // remaining 310 move it 424.7 from the start, to 524.7 and not 525. Backwards at 2.5 a lap
        // is exactly 400 frames, so six laps leave 100 frames, or 250 down from 1100, giving 850.
        double position; // after 2500 frames in the window [100, 1100)
    };
    // In reverse the start from the window's first frame begins at its end, where a reverse wrap puts a head.
    const Case cases[] = {{1.0, 2, 600.0},    {2.0, 5, 100.0}, {4.0, 10, 100.0}, {0.5, 1, 350.0},
                          {1.37, 3, 524.7},   {0.0, 0, 100.0}, {-1.0, 2, 600.0}, {-2.5, 6, 850.0},
                          {-4.0, 10, 1100.0}, {-0.5, 1, 850.0}};
    for (const Case& c : cases)
    {
        VoiceRig rig(2048, 100, 1100, 0.0);
        rig.voice->values().setPlaybackRate(c.rate);
        rig.voice->setPlaybackEnabled(true);
        rig.render(2500);
        EXPECT_EQ(rig.voice->getWrapCount(), static_cast<std::uint64_t>(c.wraps)) << "rate " << c.rate;
        EXPECT_EQ(rig.eventsOf(EngineEventKind::LoopWrapped).size(), static_cast<std::size_t>(c.wraps));
        EXPECT_NEAR(rig.activeFrame(), c.position, 1e-9) << "rate " << c.rate;
        EXPECT_EQ(rig.voice->getActiveRate(), c.rate);
    }
}

TEST(Voice, OutputIsTheInterpolatedBufferAtTheHeadPositionThroughTheTapeStagePannedToTheCentre)
{
    // The fastest rate ends at 100 + 299 x 2.5 = 847.5, still inside the window, so no wrap
    // disturbs the expected ramp.
    for (double rate : {1.0, 0.37, 2.5})
    {
        VoiceRig rig(2048, 100, 1100, 0.0);
        fillRamp(rig);
        rig.voice->values().setPlaybackRate(rate);
        rig.voice->setPlaybackEnabled(true);
        rig.render(300);
        // The head fades in over one frame of travel, then reads the ramp; the tape stage is never bypassed.
        vorl::TapeStage tape;
        // The stage carries state from sample to sample, so the reference is a separate instance
        // fed the same frames in the same order from the start.
        tape.prepare(VoiceRig::rateHz);
        for (int k = 0; k < 300; ++k)
        {
            const double head = (100.0 + k * rate) / 4096.0;
            // The fade argument follows travel and not time: at rate 0.37 it runs 0, 0.37, 0.74
            // and then stays at 1, while at 2.5 it is full from the second frame.
            double left = vorl::PlayHeadPair::gain(std::min(1.0, k * rate)) * head, right = -left;
            tape.process(left, right);
            ASSERT_NEAR(rig.outLeft[k], panZeroGain * left, 1e-12) << rate << " " << k;
        }
        EXPECT_NEAR(rig.outRight[150], -rig.outLeft[150], 1e-15);
    }
}

TEST(Voice, WrapEventsCarryTheFrameAndEngineTime)
{
    VoiceRig rig(2048, 100, 1100, 0.0, 3);
    rig.voice->setPlaybackEnabled(true);
    rig.clock = 1000;
    rig.render(2100);
    // A nonzero starting clock separates engine time from offset. The first wrap falls on frame
    // 999 of the run: seven full blocks make 896, so the offset is 103 in a block that began at
    // time 1896, which adds up to 1999.
    const auto wraps = rig.eventsOf(EngineEventKind::LoopWrapped);
    ASSERT_EQ(wraps.size(), 2u);
    EXPECT_EQ(wraps[0].sampleTime, 1000u + 999u);
    EXPECT_EQ(wraps[0].sampleOffset, 999u % 128u);
    EXPECT_EQ(wraps[0].voiceIndex, 3u);
    EXPECT_EQ(wraps[1].sampleTime, 1000u + 1999u);
}

// A cycle lasts the window's length over the rate in either direction, so a loop reversed beside a forward one of
// the same length keeps in step with it: forwards a head passes the window's frames [start, end), in reverse
// (start, end].
TEST(Voice, ACycleLastsTheWindowsLengthOverTheRateInEitherDirection)
{
    constexpr std::size_t cycles = 40;
    for (const std::uint32_t length : {100u, 4800u, 48000u})
        for (const double rate : {1.0, 2.0, 0.5, -1.0, -2.0, -0.5})
        {
            SCOPED_TRACE(::testing::Message() << "window of " << length << " frames, rate " << rate);
            // The buffer extends 1024 frames beyond the window on either side, because a head
            // fading out travels on past the edge; at rate 2 a 480-frame fade covers 960 frames.
            VoiceRig rig(length + 2048, 1024, 1024 + length);
            rig.voice->values().setPlaybackRate(rate);
            rig.voice->setPlaybackEnabled(true);
            // These quotients are whole numbers, from 50 for 100 frames at rate 2 to 96000 for
            // 48000 at 0.5, so the interval can be compared exactly.
            const double cycleFrames = length / std::abs(rate);
            rig.render(static_cast<std::uint64_t>((cycles + 2) * cycleFrames), 256);
            const auto wraps = rig.eventsOf(EngineEventKind::LoopWrapped);
            ASSERT_GT(wraps.size(), cycles);
            for (std::size_t k = 1; k <= cycles; ++k)
                ASSERT_EQ(static_cast<double>(wraps[k].sampleTime - wraps[k - 1].sampleTime), cycleFrames)
                    << "cycle " << k;
        }
}

TEST(Voice, WithoutAQueueOrAnIndexNoEventIsPushedButWrapsAreCounted)
{
    for (bool withQueue : {false, true})
    {
        // The first pass has an index but no queue, the second a queue but the no-index value;
        // either lack is enough to suppress events.
        VoiceRig rig(2048, 0, 1000, 0.0, withQueue ? Voice::noVoiceIndex : 0);
        if (!withQueue)
            rig.voice->setEventQueue(nullptr);
        rig.voice->setPlaybackEnabled(true);
        rig.render(2500);
        EXPECT_TRUE(rig.events.empty());
        EXPECT_EQ(rig.voice->getWrapCount(), 2u);
    }
}

TEST(Voice, ResetEveryCutsBackPeriodicallyAndCountsAsAWrap)
{
    VoiceRig rig(4096, 0, 4000);
    vorl::NoteEnvelopeSettings note;
    // Half a second is 24000 frames, and 25 percent of the window [0, 4000) is frame 1000.
    note.resetEverySeconds = 0.5;
    note.resetToPercent = 25.0;
    rig.voice->values().setNoteEnvelopeSettings(note);
    rig.voice->values().setPlaybackRate(0.1); // no natural wrap in 2 x 24000 frames
    rig.voice->setPlaybackEnabled(true);
    rig.render(48000);
    const auto wraps = rig.eventsOf(EngineEventKind::LoopWrapped);
    ASSERT_EQ(wraps.size(), 2u);
    EXPECT_EQ(wraps[0].sampleTime, 23999u);
    EXPECT_EQ(wraps[1].sampleTime, 47999u);
    EXPECT_EQ(rig.voice->getWrapCount(), 2u);
    // The cut happens inside frame 47999 before that frame's own step, so the head has already
    // moved 0.1 beyond 1000.
    EXPECT_NEAR(rig.activeFrame(), 1000.0 + 0.1, 1e-9);

    // A stop is not a wrap, and switching playback on again restarts the period.
    rig.voice->setPlaybackEnabled(false);
    rig.render(1000);
    EXPECT_EQ(rig.eventsOf(EngineEventKind::LoopWrapped).size(), 2u);
    rig.voice->setPlaybackEnabled(true);
    // One frame short of a full period since the switch; had the period kept running from the
    // earlier cut, the 1000 frames spent stopped would have brought a wrap sooner.
    rig.render(23999);
    EXPECT_EQ(rig.eventsOf(EngineEventKind::LoopWrapped).size(), 2u);
    rig.render(1);
    EXPECT_EQ(rig.eventsOf(EngineEventKind::LoopWrapped).size(), 3u);
}

TEST(Voice, JumpsLandInsideTheWindowAndRefuseNonFinitePositions)
{
    VoiceRig rig(4096, 1000, 3000);
    rig.voice->setPlaybackEnabled(true);
    rig.render(128);
    struct Case
    {
        double fraction;
        EngineStatus status;
        double frame;
    };
    // The cases run in order on one voice, so the refused ones expect 1000, where the last
    // accepted jump left the head. A fraction maps across the window: 0.5 of its 2000 frames,
    // added to 1000, is 2000.
    const Case cases[] = {{0.5, EngineStatus::ok, 2000.0},
                          {1.0, EngineStatus::ok, 3000.0},
                          {0.0, EngineStatus::ok, 1000.0},
                          {1.5, EngineStatus::invalid_argument, 1000.0},
                          {-0.1, EngineStatus::invalid_argument, 1000.0},
                          {voiceTestNaN, EngineStatus::invalid_argument, 1000.0},
                          {voiceTestInfinity, EngineStatus::invalid_argument, 1000.0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(rig.voice->jumpToFraction(c.fraction), c.status) << c.fraction;
        EXPECT_EQ(rig.activeFrame(), c.frame) << c.fraction; // reads back before the next block
    }
    EXPECT_EQ(rig.voice->jumpToFrame(voiceTestNaN, 1.0), EngineStatus::invalid_argument);
    EXPECT_EQ(rig.voice->jumpToFrame(1500.0, voiceTestInfinity), EngineStatus::invalid_argument);
    EXPECT_EQ(rig.voice->jumpToSeconds(-voiceTestInfinity, 1.0), EngineStatus::invalid_argument);
    rig.render(1);
    EXPECT_EQ(rig.activeFrame(), 1001.0);

    // 0.05 seconds is frame 2400. If the jump's rate of -1 lasted, ten frames would end at 2390;
    // the voice's own rate carries the head to 2410.
    EXPECT_EQ(rig.voice->jumpToSeconds(0.05, -1.0), EngineStatus::ok);
    rig.render(10);
    // The jump's rate holds until the next frame takes the voice's own rate again.
    EXPECT_EQ(rig.activeFrame(), 2400.0 + 10.0);
}

TEST(Voice, AWindowThatLeavesTheHeadOutsideCutsToTheSameOffset)
{
    VoiceRig rig(4096, 0, 2000);
    rig.voice->setPlaybackEnabled(true);
    rig.render(1500);
    // The head at 1500 is 500 frames beyond the new end and lands 500 frames into the window,
    // without waiting for a block.
    EXPECT_EQ(rig.voice->setLoopWindow(0, 1000), EngineStatus::ok);
    EXPECT_EQ(rig.activeFrame(), 500.0);
    EXPECT_EQ(rig.voice->getLoopStart(), 0u);
    EXPECT_EQ(rig.voice->getLoopEnd(), 1000u);

    // A head fading out after a stop is left alone.
    rig.voice->setPlaybackEnabled(false);
    // Ten frames into a 480-frame fade the head is still sounding, so the window below, which does
    // not contain it, must not drag it along.
    rig.render(10);
    const double stopping = rig.activeFrame();
    EXPECT_EQ(rig.voice->setLoopWindow(2000, 3000), EngineStatus::ok);
    EXPECT_EQ(rig.activeFrame(), stopping);

    // An empty window and one that ends a frame past the 4096 capacity are refused and leave the
    // previous window in place.
    EXPECT_EQ(rig.voice->setLoopWindow(10, 10), EngineStatus::invalid_argument);
    EXPECT_EQ(rig.voice->setLoopWindow(10, 4097), EngineStatus::invalid_argument);
    EXPECT_EQ(rig.voice->getLoopStart(), 2000u);
}

// Inside or outside is judged in the head's direction of travel: backwards the window runs (start, end], so a
// head on the end stays where a window that keeps that end finds it, and one on the start is outside.
TEST(Voice, AWindowJudgesABackwardsHeadByItsTravel)
{
    struct Case
    {
        double rate;
        double parkedAt;
        double landsAt;
    };
    for (const Case c : {Case{-1.0, 2000.0, 2000.0}, Case{1.0, 2000.0, 1500.0}, Case{-1.0, 1000.0, 1500.0}})
    {
        VoiceRig rig(4096, 1000, 2000);
        // The direction comes from the jump's own rate; nothing is rendered, so the position read
        // afterwards shows the window change alone.
        ASSERT_EQ(rig.voice->jumpToFrame(c.parkedAt, c.rate), EngineStatus::ok);
        ASSERT_EQ(rig.voice->setLoopWindow(1500, 2000), EngineStatus::ok);
        EXPECT_EQ(rig.activeFrame(), c.landsAt) << "rate " << c.rate << " from " << c.parkedAt;
    }
}

TEST(Voice, LoadAudioReplacesTheBufferAndStartsAtTheEdgeOfTravel)
{
    // Values start at 1, so no loaded sample is zero and a zero at frame 1000 can only be cleared
    // tail; the 9.0 put in the buffer below would show up if it survived.
    std::vector<double> source(1000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 1.0 + static_cast<double>(i);
    for (double rate : {1.0, -1.0})
    {
        VoiceRig rig(2048, 500, 1500);
        std::fill(rig.left.begin(), rig.left.end(), 9.0);
        rig.voice->setPlaybackEnabled(true);
        rig.voice->values().setPlaybackRate(rate);
        rig.render(3000);
        ASSERT_GT(rig.voice->getWrapCount(), 0u);
        EXPECT_EQ(rig.voice->loadAudio(source.data(), source.data(), 1000), EngineStatus::ok);
        EXPECT_EQ(rig.activeFrame(), rate < 0 ? 1000.0 : 0.0);
        EXPECT_EQ(rig.voice->getWrapCount(), 0u);
        EXPECT_EQ(rig.voice->getLoopStart(), 0u);
        EXPECT_EQ(rig.voice->getLoopEnd(), 1000u);
        EXPECT_EQ(rig.voice->getRecordedStart(), 0u);
        EXPECT_EQ(rig.voice->getRecordedEnd(), 1000u);
        EXPECT_TRUE(rig.voice->isRegionValid());
        EXPECT_EQ(rig.voice->getRegionEnd(), 1000u);
        EXPECT_EQ(rig.left[999], 1000.0);
        EXPECT_EQ(rig.left[1000], 0.0);
        EXPECT_EQ(rig.left[2047], 0.0);
    }
    VoiceRig rig(2048, 500, 1500);
    EXPECT_EQ(rig.voice->loadAudio(nullptr, source.data(), 10), EngineStatus::null_pointer);
    EXPECT_EQ(rig.voice->loadAudio(source.data(), source.data(), 0), EngineStatus::invalid_argument);
    // 2049 is one frame over the capacity. The unchanged start of 500 below shows that a refused
    // load leaves the window as it was.
    EXPECT_EQ(rig.voice->loadAudio(source.data(), source.data(), 2049), EngineStatus::invalid_argument);
    EXPECT_EQ(rig.voice->getLoopStart(), 500u);
}

TEST(Voice, ClearAudioSilencesTheBufferAndKeepsPlaying)
{
    VoiceRig rig(2048, 500, 1500);
    std::fill(rig.left.begin(), rig.left.end(), 0.5);
    std::fill(rig.right.begin(), rig.right.end(), 0.5);
    std::vector<double> source(700, 0.25);
    ASSERT_EQ(rig.voice->loadAudio(source.data(), source.data(), 700), EngineStatus::ok);
    ASSERT_EQ(rig.voice->setLoopWindow(100, 600), EngineStatus::ok);
    rig.voice->setPlaybackEnabled(true);
    rig.render(1200);
    ASSERT_GT(rig.voice->getWrapCount(), 0u);
    EXPECT_EQ(rig.voice->clearAudio(), EngineStatus::ok);
    EXPECT_EQ(rig.voice->getWrapCount(), 0u);
    EXPECT_FALSE(rig.voice->isRegionValid());
    // The window, and the 10 ms a take begun on either edge fades in from (up to the buffer's start).
    EXPECT_EQ(rig.voice->getRecordedStart(), 0u);
    // The 10 ms margin is 480 frames: 600 + 480 gives 1080, and 100 - 480 is below zero, so the
    // start stops at 0.
    EXPECT_EQ(rig.voice->getRecordedEnd(), 1080u);
    EXPECT_TRUE(rig.voice->isPlaybackEnabled());
    // The buffer is zeroed in shares as blocks render, so the samples are checked after a render
    // and not straight after clearAudio.
    const double position = rig.activeFrame();
    rig.render(10); // zeroes a share of 2560 frames: the whole buffer
    EXPECT_TRUE(std::all_of(rig.left.begin(), rig.left.end(), [](double v) { return v == 0.0; }));
    EXPECT_NEAR(rig.activeFrame(), position + 10.0, 1e-9);
    rig.render(4000); // the tape stage's DC blocker lets the step down to silence die away
    EXPECT_NEAR(rig.outLeft.back(), 0.0, 1e-12);
}

TEST(Voice, SettersClampAndReadBack)
{
    VoiceRig rig(2048, 0, 2048);
    Voice& voice = *rig.voice;
    voice.values().setVolumeGain(10.0);
    EXPECT_EQ(voice.getVolumeGain(), Voice::maxVolumeGain);
    voice.values().setVolumeGain(voiceTestNaN);
    EXPECT_EQ(voice.getVolumeGain(), 1.0);
    voice.values().setPan(2.0);
    EXPECT_EQ(voice.getPan(), 1.0);
    voice.values().setSourceRateRatio(-3.0);
    EXPECT_EQ(voice.getSourceRateRatio(), 1.0);
    voice.values().setSourceRateRatio(0.5);
    voice.values().setPlaybackRate(8.0);
    voice.setPlaybackEnabled(true);
    rig.render(1);
    EXPECT_EQ(voice.getActiveRate(), 2.0); // clamp(8) x 0.5
    EXPECT_EQ(voice.getPanCurrent(), 1.0);
    EXPECT_EQ(voice.values().setRecordTargetFrames(0), EngineStatus::invalid_argument);
}

TEST(Voice, VolumeAndPanRampOverTheirSetTimes)
{
    VoiceRig rig(2048, 0, 2048);
    rig.voice->values().setPanRamp(0.1);
    rig.voice->values().setPan(-0.5);
    rig.voice->values().setVolumeRamp(0.01);
    rig.voice->values().setVolumeGain(0.5);
    // At 48000 Hz the volume ramp of 0.01 seconds ends at frame 480 and the pan ramp of 0.1 at
    // frame 4800; both are tested one frame before the end and on it.
    rig.render(479);
    EXPECT_GT(rig.voice->getVolumeCurrent(), 0.5);
    rig.render(1);
    EXPECT_EQ(rig.voice->getVolumeCurrent(), 0.5);
    rig.render(4799 - 480);
    EXPECT_GT(rig.voice->getPanCurrent(), -0.5);
    rig.render(1);
    EXPECT_EQ(rig.voice->getPanCurrent(), -0.5);
    // The same value pushed again every block does not restart the ramp.
    rig.voice->values().setPan(0.5);
    // 38 blocks make 4864 frames, just over the ramp's 4800. A ramp restarted at each push would
    // get only 128 frames before starting over and would not arrive.
    for (int block = 0; block < 38; ++block)
    {
        rig.voice->values().setPanRamp(0.1);
        rig.voice->values().setPan(0.5);
        rig.render(128);
    }
    EXPECT_EQ(rig.voice->getPanCurrent(), 0.5);
}

TEST(Voice, ResetToDefaultsBehavesExactlyLikeANewVoice)
{
    auto exercise = [](VoiceRig& rig)
    {
        rig.input = [](std::uint64_t t) { return std::sin(0.001 * static_cast<double>(t)); };
        rig.voice->values().setPlaybackRate(-1.37);
        rig.voice->values().setVolumeGain(0.7);
        rig.voice->values().setPan(0.3);
        rig.voice->values().setRecordFadeTime(0.002);
        rig.voice->setPlaybackEnabled(true);
        rig.voice->setRecordEnabled(true);
        rig.render(3000);
        rig.voice->setRecordEnabled(false);
        rig.render(1000);
    };
    VoiceRig used(2048, 100, 1900);
    exercise(used);
    // Leaves record on, a fixed take length and a fresh jump behind, so the reset has unfinished
    // work to discard.
    used.voice->setRecordEnabled(true);
    used.voice->values().setFreeLengthRecording(false);
    used.voice->values().setRecordTargetFrames(10);
    used.render(300);
    used.voice->jumpToFrame(700.0, 2.0);
    used.voice->resetToDefaults();
    Voice fresh;
    const Voice& reset = *used.voice;
    EXPECT_EQ(reset.isConfigured(), fresh.isConfigured());
    EXPECT_EQ(reset.isPlaybackEnabled(), fresh.isPlaybackEnabled());
    EXPECT_EQ(reset.isRecordEnabled(), fresh.isRecordEnabled());
    EXPECT_EQ(reset.getWrapCount(), fresh.getWrapCount());
    EXPECT_EQ(reset.getCapacityFrames(), fresh.getCapacityFrames());
    EXPECT_EQ(reset.getVolumeGain(), fresh.getVolumeGain());
    EXPECT_EQ(reset.getPan(), fresh.getPan());
    EXPECT_EQ(reset.getActivePositionSeconds(), fresh.getActivePositionSeconds());

    // Configured again over the same audio, it renders what a new voice renders, frame for frame.
    VoiceRig second(2048, 100, 1900);
    // The vectors have equal sizes, so the copies go into the storage the second voice was
    // configured with and its raw pointers stay valid. Recording wrote into the first rig's
    // buffers, so the second must be given the same audio to start from.
    second.left = used.left;
    second.right = used.right;
    used.events.clear();
    used.outLeft.clear();
    used.outRight.clear();
    // The input is a function of the clock, and event times follow it, so both runs have to start
    // at 0.
    used.clock = 0;
    VoiceConfig config{VoiceRig::rateHz, used.left.data(), used.right.data(), 2048, 100, 1900, 0.01, 0};
    // Reset leaves the voice unconfigured like a new one, so it is given its buffers and its queue
    // again before rendering.
    ASSERT_EQ(used.voice->configure(config), EngineStatus::ok);
    used.voice->setEventQueue(used.queue.get());
    second.events.clear();
    exercise(used);
    exercise(second);
    EXPECT_EQ(used.outLeft, second.outLeft);
    EXPECT_EQ(used.left, second.left);
    ASSERT_EQ(used.events.size(), second.events.size());
    for (std::size_t i = 0; i < used.events.size(); ++i)
    {
        EXPECT_EQ(used.events[i].kind, second.events[i].kind);
        EXPECT_EQ(used.events[i].sampleTime, second.events[i].sampleTime);
    }
}

TEST(Voice, PlayHeadSnapshotsShowBothHeadsOfACrossfade)
{
    VoiceRig rig(2048, 100, 1100);
    rig.voice->setPlaybackEnabled(true);
    rig.render(1010); // wrapped at frame 999, ten frames into the crossfade
    vorl::PlayHeadSnapshot shots[Voice::maxPlayHeadSnapshots];
    // Both heads have moved ten frames since the cut: the new one to 110, the old one on to 1110,
    // whose phase of 1.01 folds back to 0.01.
    ASSERT_EQ(rig.voice->getPlayHeadSnapshots(shots, Voice::maxPlayHeadSnapshots), 2u);
    EXPECT_EQ(shots[0].source, vorl::PlayHeadSnapshot::sourceActiveHead);
    EXPECT_EQ(shots[0].state, 1); // fading in
    EXPECT_DOUBLE_EQ(shots[0].positionSeconds, 110.0 / VoiceRig::rateHz);
    EXPECT_NEAR(shots[0].phase, 0.01, 1e-12);
    EXPECT_EQ(shots[0].rate, 1.0);
    // This gain is not the crossfade level: it reads 1.0 while the head is only ten frames into
    // its fade-in.
    EXPECT_EQ(shots[0].gain, 1.0);
    EXPECT_FALSE(shots[0].releasing);
    EXPECT_EQ(shots[1].source, vorl::PlayHeadSnapshot::sourceInactiveHead);
    EXPECT_EQ(shots[1].state, 3); // fading out past the window end
    EXPECT_DOUBLE_EQ(shots[1].positionSeconds, 1110.0 / VoiceRig::rateHz);
    EXPECT_NEAR(shots[1].phase, 0.01, 1e-12);
    EXPECT_TRUE(shots[1].releasing);
    EXPECT_EQ(rig.voice->getPlayHeadSnapshots(shots, 1), 1u);

    rig.voice->setPlaybackEnabled(false);
    // 2000 frames outlast the 480-frame fade; a stopped voice still reports two heads, now with
    // state 0 and gain 0 on the first.
    rig.render(2000);
    ASSERT_EQ(rig.voice->getPlayHeadSnapshots(shots, Voice::maxPlayHeadSnapshots), 2u);
    EXPECT_EQ(shots[0].state, 0);
    EXPECT_EQ(shots[0].gain, 0.0);
}
