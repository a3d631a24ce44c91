#include "VoiceRig.h"

#include <cmath>
#include <random>

using vorl::EngineEvent;
using vorl::EngineEventKind;
using vorl::EngineStatus;
using vorl::testing::VoiceRig;

namespace
{
// Renders until the voice reports its recording finished (or a limit passes).
void renderUntilFinished(VoiceRig& rig, std::uint64_t limit = 200000)
{
    const std::uint64_t end = rig.clock + limit;
    while (rig.eventsOf(EngineEventKind::RecordFinished).empty() && rig.clock < end)
        rig.render(VoiceRig::blockFrames);
}

void fillNoise(std::vector<double>& buffer, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (double& v : buffer)
        v = value(generator);
}

// Fresh recording: nothing of the old material kept, the input at full level.
void recordFresh(VoiceRig& rig)
{
    rig.voice->values().setRecordKeepGain(0.0);
    rig.voice->values().setRecordNewGain(1.0);
}
} // namespace

TEST(VoiceRecording, FixedLengthStopsAfterTheTargetAndFinishesAfterPostRollAndFade)
{
    VoiceRig rig(4800, 0, 4800, 0.01, 2);
    rig.input = [](std::uint64_t) { return 0.5; };
    rig.voice->values().setFreeLengthRecording(false);
    ASSERT_EQ(rig.voice->values().setRecordTargetFrames(48000), EngineStatus::ok);
    rig.voice->values().setRecordFadeTime(0.1);
    rig.voice->setPlaybackEnabled(true);
    rig.render(1000);
    rig.voice->setRecordEnabled(true);
    const std::uint64_t firstRecorded = rig.clock;
    rig.render(48000);
    EXPECT_TRUE(rig.eventsOf(EngineEventKind::RecordStopping).empty());
    EXPECT_TRUE(rig.voice->isRecordEnabled());
    rig.render(1);
    const auto stopping = rig.eventsOf(EngineEventKind::RecordStopping);
    ASSERT_EQ(stopping.size(), 1u);
    EXPECT_EQ(stopping[0].sampleTime, firstRecorded + 48000);
    EXPECT_EQ(stopping[0].voiceIndex, 2u);
    EXPECT_FALSE(rig.voice->isRecordEnabled());
    EXPECT_TRUE(rig.voice->isRegionValid());
    EXPECT_EQ(rig.voice->getRegionStart(), 0u);
    EXPECT_EQ(rig.voice->getRegionEnd(), 4800u);

    renderUntilFinished(rig);
    const auto finished = rig.eventsOf(EngineEventKind::RecordFinished);
    ASSERT_EQ(finished.size(), 1u);
    // Counting the stop frame as the first: 4800 frames of post-roll and the 480-frame end fade.
    EXPECT_EQ(finished[0].sampleTime, firstRecorded + 48000 + 4800 + 480 - 1);
    EXPECT_EQ(rig.eventsOf(EngineEventKind::LoopWrapped).size(), (1000 + 48000 + 5280) / 4800u);
}

TEST(VoiceRecording, KeepOneNewZeroLeavesTheBufferExactlyAsItWas)
{
    for (double rate : {1.0, 1.37, -1.0, 2.0, -3.5})
    {
        VoiceRig rig(4096, 1000, 3000);
        fillNoise(rig.left, 1);
        fillNoise(rig.right, 2);
        const std::vector<double> left = rig.left;
        const std::vector<double> right = rig.right;
        rig.input = [](std::uint64_t t) { return std::sin(0.01 * static_cast<double>(t)); };
        rig.voice->values().setRecordKeepGain(1.0);
        rig.voice->values().setRecordNewGain(0.0);
        rig.voice->values().setRecordFadeTime(0.05);
        rig.voice->values().setPlaybackRate(rate);
        rig.voice->setPlaybackEnabled(true);
        rig.voice->setRecordEnabled(true);
        rig.render(5000);
        rig.voice->setRecordEnabled(false);
        renderUntilFinished(rig);
        ASSERT_EQ(rig.eventsOf(EngineEventKind::RecordFinished).size(), 1u) << "rate " << rate;
        EXPECT_TRUE(rig.left == left) << "rate " << rate;
        EXPECT_TRUE(rig.right == right) << "rate " << rate;
    }
}

TEST(VoiceRecording, FreeLengthRecordingFillsTheWindowWithTheInput)
{
    VoiceRig rig(4096, 1000, 3000);
    recordFresh(rig);
    rig.input = [](std::uint64_t t) { return 0.001 * static_cast<double>(t % 977); };
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setRecordEnabled(true);
    rig.render(3000);
    const std::uint64_t stopAt = rig.clock;
    const double playAtStop = rig.activeFrame();
    rig.voice->setRecordEnabled(false);
    renderUntilFinished(rig);

    ASSERT_EQ(rig.eventsOf(EngineEventKind::RecordStopping).size(), 1u);
    EXPECT_EQ(rig.eventsOf(EngineEventKind::RecordStopping)[0].sampleTime, stopAt);
    // Post-roll of 0 s lasts one frame, then the 480-frame fade.
    EXPECT_EQ(rig.eventsOf(EngineEventKind::RecordFinished)[0].sampleTime, stopAt + 480);
    // Away from the stop, the frame 8 behind the play head at output frame t holds input t.
    for (std::uint64_t t = 1500; t < 2900; ++t)
    {
        const std::uint64_t frame = 1000 + (t + 2000 - 8) % 2000;
        if (frame > playAtStop - 20 && frame < playAtStop + 500)
            continue;
        ASSERT_EQ(rig.left[frame], 0.001 * static_cast<double>(t % 977)) << t;
        ASSERT_EQ(rig.right[frame], -rig.left[frame]);
    }
    EXPECT_EQ(rig.left[999], 0.0);
    // With no post-roll the mirror still copies one frame: the window start, one window later.
    EXPECT_EQ(rig.left[3000], rig.left[1000]);
    EXPECT_EQ(rig.left[3001], 0.0);
    EXPECT_EQ(rig.voice->getRecordedStart(), 1000u);
    EXPECT_EQ(rig.voice->getRecordedEnd(), 3001u);
}

TEST(VoiceRecording, WritesAtRatesMinusOneHalfAndTwoFollowThePlayHead)
{
    struct Case
    {
        double rate;
        std::uint64_t frames;
        std::uint32_t steadyFirst, steadyLast; // past the start fade, holding the input exactly
        std::uint32_t untouched;               // the next frame in the direction of travel
    };
    // From the window start at 1000 the writes trail the head by 8 frames, so the first ones land at the
    // window end. At rate 2 the 480-frame start fade spans 960 buffer frames, at rate 0.5 only 240.
    const Case cases[] = {{1.0, 1000, 1500, 1991, 1992},
                          {0.5, 1000, 1240, 1491, 1492},
                          {2.0, 500, 1960, 1991, 1992},
                          {-1.0, 1000, 2009, 2500, 2008}};
    for (const Case& c : cases)
    {
        VoiceRig rig(4096, 1000, 3000);
        recordFresh(rig);
        rig.input = [](std::uint64_t) { return 1.0; };
        rig.voice->values().setPlaybackRate(c.rate);
        rig.voice->setPlaybackEnabled(true);
        rig.voice->setRecordEnabled(true);
        rig.render(c.frames);
        for (std::uint32_t f = c.steadyFirst; f <= c.steadyLast; ++f)
            ASSERT_EQ(rig.left[f], 1.0) << "rate " << c.rate << " frame " << f;
        EXPECT_EQ(rig.left[c.untouched], 0.0) << "rate " << c.rate;
        EXPECT_GT(rig.left[2995], 0.0) << "rate " << c.rate; // written by the first, faded frames
    }
}

// An overdub that keeps everything adds the input once wherever the write head passes: over whole cycles every
// frame of the window gains the same, in reverse as forwards.
TEST(VoiceRecording, AnOverdubWritesEveryFrameOfTheWindowOnceACycle)
{
    constexpr std::uint32_t start = 1000;
    constexpr std::uint32_t end = 3000;
    constexpr int cycles = 12;
    for (const double rate : {1.0, -1.0, -2.0, -0.5})
    {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        VoiceRig rig(4096, start, end);
        rig.voice->values().setRecordKeepGain(1.0);
        rig.voice->values().setRecordNewGain(1.0);
        rig.input = [](std::uint64_t) { return 1.0; };
        rig.voice->values().setPlaybackRate(rate);
        rig.voice->setPlaybackEnabled(true);
        rig.voice->setRecordEnabled(true);
        const auto cycleFrames = static_cast<std::uint64_t>((end - start) / std::abs(rate));
        rig.render(3 * cycleFrames); // past the take's start fade
        const std::vector<double> before = rig.left;
        rig.render(cycles * cycleFrames);
        for (std::uint32_t frame = start; frame < end; ++frame)
            ASSERT_NEAR(rig.left[frame] - before[frame], cycles, 1e-6) << "frame " << frame;
    }
}

TEST(VoiceRecording, AJumpMovesTheWritesToEightFramesBehindTheNewPosition)
{
    VoiceRig rig(4096, 0, 4000);
    recordFresh(rig);
    rig.input = [](std::uint64_t t) { return static_cast<double>(t + 1); };
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setRecordEnabled(true);
    rig.render(1000);
    ASSERT_EQ(rig.voice->jumpToFrame(3000.0, 1.0), EngineStatus::ok);
    rig.render(10);
    EXPECT_EQ(rig.left[2992], 1001.0);
    EXPECT_EQ(rig.left[3001], 1010.0);
}

// A slice jump leaves the write head a fraction off a whole frame (10 s + 0.7 x 1 s is 513,599.99999999994
// frames at 48 kHz). Every frame a take passes from there is written, also where a double's step doubles at
// 2^19 and 2^20 frames: one double carrying frame and fraction rounded to two frames on there.
TEST(VoiceRecording, ATakeAfterASliceJumpWritesEveryFrameItPasses)
{
    constexpr double untouched = 7.0; // no value a take writes
    constexpr std::uint32_t margin = 32;
    struct Window
    {
        std::uint32_t start, end;
    };
    const Window windows[] = {{480000, 528000}, {1008000, 1056000}}; // 10-11 s and 21-22 s at 48 kHz
    const double rates[] = {1.0, 2.5, 0.5, 1.5, -1.0};
    // The take starts with the jump, or a frame after it: the play head's step moves the fraction on.
    for (const std::uint32_t framesBeforeTake : {0u, 1u})
        for (const Window window : windows)
            for (const double rate : rates)
                for (int hundredths = 52; hundredths < 100; ++hundredths)
                {
                    const double fraction = hundredths / 100.0;
                    SCOPED_TRACE(::testing::Message()
                                 << "window at " << window.start << ", rate " << rate << ", jump to "
                                 << fraction << ", take " << framesBeforeTake << " frames after");
                    VoiceRig rig(window.end, window.start, window.end);
                    std::fill(rig.left.begin(), rig.left.end(), untouched);
                    recordFresh(rig);
                    rig.input = [](std::uint64_t) { return 0.5; };
                    rig.voice->values().setPlaybackRate(rate);
                    rig.voice->setPlaybackEnabled(true);
                    // As a slice key jumps: to a fraction of the window in seconds.
                    const double startSeconds = window.start / VoiceRig::rateHz;
                    const double lengthSeconds = (window.end - window.start) / VoiceRig::rateHz;
                    ASSERT_EQ(rig.voice->jumpToSeconds(startSeconds + fraction * lengthSeconds, rate),
                              EngineStatus::ok);
                    rig.render(framesBeforeTake);
                    rig.voice->setRecordEnabled(true);
                    // To just short of the window's edge in the direction of travel: one pass, no wrap.
                    const double from = rig.activeFrame();
                    const double room = rate > 0.0 ? window.end - from : from - window.start;
                    rig.render(static_cast<std::uint64_t>((room - margin) / std::abs(rate)));

                    std::vector<std::uint32_t> written;
                    for (std::uint32_t frame = window.start; frame < window.end; ++frame)
                        if (rig.left[frame] != untouched)
                            written.push_back(frame);
                    ASSERT_FALSE(written.empty());
                    EXPECT_GT(written.size(), static_cast<std::size_t>(room) - 2 * margin);
                    // One run: no frame between the first and the last written is left as it was.
                    EXPECT_EQ(written.back() - written.front() + 1, written.size());
                }
}

TEST(VoiceRecording, StopTailFillsTheGapThenWritesOnPastTheWindowEnd)
{
    VoiceRig rig(12000, 1000, 3000);
    recordFresh(rig);
    rig.input = [](std::uint64_t) { return 0.25; };
    rig.voice->values().setRecordFadeTime(0.1); // 4800 frames of post-roll
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setRecordEnabled(true);
    rig.render(1990); // the play head stands 10 frames before the window end
    ASSERT_EQ(rig.activeFrame(), 2990.0);
    rig.voice->setRecordEnabled(false);
    renderUntilFinished(rig);
    // Last written frame 2981; gaps 2982..2988; the tail from 2989 for the rest of the post-roll and the
    // fade.
    for (std::uint32_t f = 2982; f < 3000; ++f)
        ASSERT_EQ(rig.left[f], 0.25) << f;
    for (std::uint32_t f = 3000; f <= 2989 + 4800 - 8; ++f)
        ASSERT_EQ(rig.left[f], 0.25) << f;
    EXPECT_GT(rig.left[8000], 0.0);
    EXPECT_LT(rig.left[8000], 0.25);
    EXPECT_EQ(rig.left[8261], 0.0); // the last frame of the fade writes keep 1, new 0
    EXPECT_EQ(rig.left[8262], 0.0);
    EXPECT_EQ(rig.voice->getRecordedStart(), 1000u);
    EXPECT_EQ(rig.voice->getRecordedEnd(), 8262u);
}

// A take stopped near the window's end owes the frames its recorded range already reaches past the edge (a save
// waits for them) only until its tail has written them: a few hundred frames, however long the tail runs on.
TEST(VoiceRecording, ATakesStopOwesFramesPastTheEdgeOnlyForAFewHundredFrames)
{
    VoiceRig rig(12000, 1000, 3000);
    recordFresh(rig);
    rig.input = [](std::uint64_t) { return 0.25; };
    rig.voice->values().setRecordFadeTime(1.0); // a tail far longer than a save may wait
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setRecordEnabled(true);
    rig.render(1990); // 10 frames before the window's end
    rig.voice->setRecordEnabled(false);
    rig.render(1);
    EXPECT_TRUE(rig.voice->isTakeEndPending()) << "as the stop lands";
    rig.render(600, 32);
    EXPECT_FALSE(rig.voice->isTakeEndPending()) << "600 frames on";
    EXPECT_TRUE(rig.eventsOf(EngineEventKind::RecordFinished).empty()) << "the tail still writes";
}

// What a save keeps of a take whose writes are not all in place: while it records, its writes up to the write
// head, which trails the play head by 8 frames, and where the play head stood as it began; once it is stopped
// near the window's end, its gap and tail as far as they have written, until the tail has written a wrap's
// shortest reach past the edge. An overdub is no take of the loop's own.
TEST(VoiceRecording, ATakeSoFarReachesAsFarAsItsWritesHaveGot)
{
    VoiceRig rig(12000, 1000, 3000);
    // Silent, as a new loop is: its recorded range the window and the silence a take's fade-in begins from.
    ASSERT_EQ(rig.voice->clearAudio(), EngineStatus::ok);
    recordFresh(rig);
    rig.input = [](std::uint64_t) { return 0.25; };
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setRecordEnabled(true);
    rig.render(500);
    const auto atFrame = [](double seconds) { return std::llround(seconds * VoiceRig::rateHz); };
    auto take = rig.voice->getTakeSoFar();
    EXPECT_TRUE(take.open && !take.stopped && !take.reversed && take.untilStopped && take.unbroken);
    EXPECT_EQ(atFrame(take.onsetSeconds), 1000);
    EXPECT_EQ(atFrame(take.reachedSeconds), 1500 - 8);
    EXPECT_EQ(atFrame(take.wrapReachSeconds), 482);

    rig.render(1490); // 10 frames before the window's end
    rig.voice->setRecordEnabled(false);
    rig.render(1);
    take = rig.voice->getTakeSoFar();
    EXPECT_TRUE(take.open && take.stopped);
    EXPECT_EQ(atFrame(take.reachedSeconds), 2990 - 7) << "the gap's second frame comes next";
    rig.render(40, 32);
    EXPECT_EQ(atFrame(rig.voice->getTakeSoFar().reachedSeconds), 2990 - 1 + 34)
        << "six gap frames, then 34 of the tail";
    rig.render(600, 32);
    EXPECT_FALSE(rig.voice->getTakeSoFar().open) << "the tail has written past the reach";

    renderUntilFinished(rig);
    rig.voice->setRecordEnabled(true);
    rig.render(200);
    EXPECT_FALSE(rig.voice->getTakeSoFar().open) << "an overdub";
}

TEST(VoiceRecording, TheMirrorCopiesTheLoopStartPastTheEndAfterTheFirstWrap)
{
    struct Case
    {
        double rate;
        std::uint32_t start, end;
        std::uint32_t sourceFirst; // mirrored source frames [sourceFirst, sourceFirst + 480)
        std::int64_t shift;
    };
    const Case cases[] = {{1.0, 0, 2000, 0, 2000}, {-1.0, 1000, 3000, 2520, -2000}};
    for (const Case& c : cases)
    {
        VoiceRig rig(4096, c.start, c.end);
        recordFresh(rig);
        rig.input = [](std::uint64_t t) { return 1.0 + static_cast<double>(t); };
        rig.voice->values().setRecordFadeTime(0.01); // 480 frames of post-roll and of mirror
        rig.voice->values().setPlaybackRate(c.rate);
        rig.voice->setPlaybackEnabled(true);
        rig.voice->setRecordEnabled(true);
        rig.render(5000);
        for (std::uint32_t k = c.sourceFirst; k < c.sourceFirst + 480; ++k)
            ASSERT_EQ(rig.left[k + c.shift], rig.left[k]) << "rate " << c.rate << " frame " << k;
        const std::uint32_t beyond = static_cast<std::uint32_t>(c.sourceFirst + 480 + c.shift);
        if (c.rate > 0)
            EXPECT_EQ(rig.left[beyond], 0.0);
        else
            EXPECT_EQ(rig.left[c.sourceFirst + c.shift - 1], 0.0);
        EXPECT_EQ(c.rate > 0 ? rig.voice->getRecordedEnd() : rig.voice->getRecordedStart(),
                  c.rate > 0 ? 2480u : 520u);
    }
}

TEST(VoiceRecording, KeepFilterLowPassesTheKeptMaterialOncePerPass)
{
    VoiceRig rig(4096, 0, 4000);
    std::fill(rig.left.begin() + 1000, rig.left.end(), 1.0);
    rig.voice->values().setRecordKeepGain(1.0);
    rig.voice->values().setRecordNewGain(0.0);
    rig.voice->values().setRecordKeepFilterHz(1000.0);
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setRecordEnabled(true);
    rig.render(2000);
    rig.voice->setRecordEnabled(false);
    renderUntilFinished(rig);
    const double alpha = 1.0 - std::exp(-2.0 * 3.141592653589793 * 1000.0 / VoiceRig::rateHz);
    for (int j = 0; j < 200; ++j)
        ASSERT_NEAR(rig.left[1000 + j], 1.0 - std::pow(1.0 - alpha, j + 1.0), 1e-12) << j;
    EXPECT_LT(rig.left[999], 1e-40); // what the filter carried over from the window end has died away
    EXPECT_EQ(rig.left[3500], 1.0);  // not reached by this pass
}

TEST(VoiceRecording, TheVoicesOwnRecordInputWinsOverTheCommonInput)
{
    for (bool own : {false, true})
    {
        VoiceRig rig(4096, 0, 4000);
        recordFresh(rig);
        rig.voice->setPlaybackEnabled(true);
        rig.voice->setRecordEnabled(true);
        std::vector<double> common(128, 0.5), mine(128, 0.125), out(128);
        for (int block = 0; block < 8; ++block)
        {
            rig.voice->setClock(block * 128u);
            vorl::VoiceRenderIo io{common.data(),
                                   common.data(),
                                   own ? mine.data() : nullptr,
                                   own ? mine.data() : nullptr,
                                   out.data(),
                                   out.data(),
                                   128};
            ASSERT_EQ(rig.voice->render(io), EngineStatus::ok);
        }
        EXPECT_EQ(rig.left[900], own ? 0.125 : 0.5);
    }
}

// A window that leaves the head outside while a take finishes: the tail goes on behind the head that sounds
// next, whether the loop plays on or a play comes with the window while a stop fades.
TEST(VoiceRecording, AWindowChangeWhileFinishingRestartsTheTailAtTheNewPosition)
{
    struct Case
    {
        const char* name;
        std::uint32_t stoppedFramesBefore; // 0: playing
    };
    const Case cases[] = {{"playing", 0}, {"play and the window in one block while a stop fades", 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoiceRig rig(4096, 1000, 3000);
        recordFresh(rig);
        rig.input = [](std::uint64_t) { return 0.25; };
        rig.voice->values().setRecordFadeTime(0.1);
        rig.voice->setPlaybackEnabled(true);
        rig.voice->setRecordEnabled(true);
        rig.render(1500); // play head at 2500
        rig.voice->setRecordEnabled(false);
        rig.render(100); // gaps 2492..2498, then the tail from 2499 up to 2591
        ASSERT_EQ(rig.left[2591], 0.25);
        ASSERT_EQ(rig.left[2592], 0.0);
        if (c.stoppedFramesBefore > 0)
        {
            rig.voice->setPlaybackEnabled(false); // held at 2600
            rig.render(c.stoppedFramesBefore);
            rig.voice->setPlaybackEnabled(true);
        }
        const std::uint32_t tailNext = 2592 + c.stoppedFramesBefore;
        ASSERT_EQ(rig.left[tailNext - 1], 0.25);
        // The head at 2600 is outside [0, 1000): it is cut to 600 and the tail goes on from 599.
        ASSERT_EQ(rig.voice->setLoopWindow(0, 1000), EngineStatus::ok);
        rig.render(100);
        EXPECT_EQ(rig.activeFrame(), 700.0);
        for (std::uint32_t f = 599; f < 699; ++f)
            ASSERT_EQ(rig.left[f], 0.25) << f;
        EXPECT_EQ(rig.left[699], 0.0);
        EXPECT_EQ(rig.left[tailNext], 0.0);
    }
}

// An overdub's stop tail goes on in the loop across the edge it meets: set out on any frame near an edge (the
// window's last frame, or its first in reverse), at any rate, it never widens the recorded range, which a wrap
// reads as the loop's audio past that edge.
TEST(VoiceRecording, AnOverdubsTailNeverWidensTheRecordedRange)
{
    for (const double rate : {1.0, 1.37, 2.0, -1.0, -1.37, -2.0})
        for (int offset = -12; offset <= 12; ++offset)
        {
            SCOPED_TRACE(::testing::Message()
                         << "rate " << rate << ", stopped " << offset << " frames from the edge");
            // A loop that holds audio in its window and a wrap's shortest reach past each edge.
            VoiceRig rig(12000, 0, 12000);
            const std::vector<double> audio(12000, 0.25);
            ASSERT_EQ(rig.voice->loadAudio(audio.data(), audio.data(), 12000), EngineStatus::ok);
            ASSERT_EQ(rig.voice->setLoopWindow(1000, 3000), EngineStatus::ok);
            ASSERT_EQ(rig.voice->setLoadedRecordedRange(518, 3482, 1000, 3000), EngineStatus::ok);
            rig.input = [](std::uint64_t) { return 0.125; };
            rig.voice->values().setRecordFadeTime(0.1);
            rig.voice->values().setPlaybackRate(rate);
            rig.voice->setPlaybackEnabled(true);
            rig.render(100);

            // Frames of travel to the edge ahead, a cycle more when that is too short for an overdub.
            const double ahead = rate > 0.0 ? 3000.0 - rig.activeFrame() : rig.activeFrame() - 1000.0;
            double frames = ahead / std::abs(rate);
            if (frames < 500.0)
                frames += 2000.0 / std::abs(rate);
            rig.voice->setRecordEnabled(true);
            rig.render(static_cast<std::uint64_t>(std::llround(frames) + offset), 1);
            rig.voice->setRecordEnabled(false);
            renderUntilFinished(rig);
            EXPECT_EQ(rig.voice->getRecordedStart(), 518u);
            EXPECT_EQ(rig.voice->getRecordedEnd(), 3482u);
        }
}

// Record presses that reach one block: the switch turned off and on again before a render ends the take as any
// stop ends it (its region, its gap and tail), and the next recording starts once the stop has finished.
TEST(VoiceRecording, ARecordSwitchTurnedOffAndOnBeforeARenderEndsTheTakeThenRecordsAgain)
{
    VoiceRig rig(12000, 1000, 3000);
    recordFresh(rig);
    rig.input = [](std::uint64_t) { return 0.25; };
    rig.voice->values().setRecordFadeTime(0.1);
    rig.voice->setPlaybackEnabled(true);
    rig.voice->setRecordEnabled(true);
    rig.render(1500); // the play head at 2500
    const std::uint64_t stopAt = rig.clock;
    rig.voice->setRecordEnabled(false);
    rig.voice->setRecordEnabled(true);
    rig.render(1);
    const auto stopping = rig.eventsOf(EngineEventKind::RecordStopping);
    ASSERT_EQ(stopping.size(), 1u);
    EXPECT_EQ(stopping[0].sampleTime, stopAt);
    EXPECT_TRUE(rig.voice->isRegionValid());
    EXPECT_TRUE(rig.voice->isRecordEnabled());
    renderUntilFinished(rig);
    ASSERT_EQ(rig.eventsOf(EngineEventKind::RecordFinished).size(), 1u);
    EXPECT_EQ(rig.eventsOf(EngineEventKind::RecordFinished)[0].sampleTime, stopAt + 4800 + 480 - 1);
    // The gap, then the tail from 2499 on past the window's end, as a stop's tail does.
    for (std::uint32_t f = 2492; f < 3000; ++f)
        ASSERT_EQ(rig.left[f], 0.25) << f;
    EXPECT_EQ(rig.voice->getRecordedEnd(), 2499u + 4800 + 480 - 7);

    rig.input = [](std::uint64_t) { return 0.5; };
    const auto head = static_cast<std::uint32_t>(rig.activeFrame());
    rig.render(1000);
    EXPECT_EQ(rig.left[1000 + (head + 800 - 1000) % 2000], 0.5) << "recording again, past its fade-in";
}

// A stop in the frame the rate turns (both asked for between two renders): the tail goes on the way the take
// wrote, past its last frame, and leaves the take as it was.
TEST(VoiceRecording, AStopAsTheRateTurnsLeavesItsTailTheWayTheTakeWrote)
{
    for (const double rate : {1.0, -1.0})
    {
        SCOPED_TRACE(::testing::Message() << "take at " << rate);
        VoiceRig rig(12000, 4000, 6000);
        recordFresh(rig);
        rig.input = [](std::uint64_t t) { return 0.001 * static_cast<double>(1 + t % 977); };
        rig.voice->values().setRecordFadeTime(0.1);
        rig.voice->values().setPlaybackRate(rate);
        rig.voice->setPlaybackEnabled(true);
        rig.render(1000); // the play head at 5000
        rig.voice->setRecordEnabled(true);
        rig.render(500);
        const std::vector<double> take = rig.left;
        rig.voice->values().setPlaybackRate(-rate);
        rig.voice->setRecordEnabled(false);
        renderUntilFinished(rig);
        // The take's frames, a few short of its last written one, as it wrote them.
        const std::uint32_t low = rate > 0.0 ? 5020 : 4520;
        for (std::uint32_t f = low; f < low + 460; ++f)
            ASSERT_EQ(rig.left[f], take[f]) << f;
        // The tail past them.
        const std::uint32_t past = rate > 0.0 ? 5600 : 3900;
        EXPECT_GT(rig.left[past], 0.0);
    }
}
