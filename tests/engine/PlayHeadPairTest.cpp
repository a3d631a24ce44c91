#include "engine/CatmullRom.h"
#include "engine/PlayHeadPair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vorl::PlayHead;
using vorl::PlayHeadPair;
using vorl::PlayHeadState;

namespace
{
constexpr double headPairRateHz = 48000.0;
constexpr std::uint32_t headPairCapacity = 4096;

struct Buffers
{
    std::vector<double> left = std::vector<double>(headPairCapacity);
    std::vector<double> right = std::vector<double>(headPairCapacity);

    Buffers()
    {
        for (std::uint32_t i = 0; i < headPairCapacity; ++i)
        {
            left[i] = std::sin(0.01 * i);
            right[i] = std::cos(0.013 * i);
        }
    }
};

PlayHeadPair makePair(std::uint32_t start, std::uint32_t end, double fadeSeconds = 0.01)
{
    PlayHeadPair pair;
    pair.setup(headPairCapacity, start, end, headPairRateHz, fadeSeconds);
    return pair;
}

// Ticks until the active head crosses its window edge; returns the number of ticks taken.
int tickUntilWrap(PlayHeadPair& pair, const Buffers& buffers, int limit = 100000)
{
    for (int i = 1; i <= limit; ++i)
        if (pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity).crossed)
            return i;
    return -1;
}

// Playing from 0 in a window of 4,000 frames, switched off after 50 frames and ticked 120 frames into the stop's
// 480-frame fade: the active head is at three quarters of its level.
PlayHeadPair pairStoppingAtThreeQuarterLevel(const Buffers& buffers)
{
    PlayHeadPair pair = makePair(0, 4000);
    for (int i = 0; i < 50; ++i)
        pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    pair.setPlaybackEnabled(false);
    for (int i = 0; i < 120; ++i)
        pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    return pair;
}
} // namespace

TEST(PlayHeadPair, CrossfadeGainsKeepConstantPower)
{
    for (double fade : {0.0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 1.0})
    {
        const double in = PlayHeadPair::gain(fade);
        const double out = PlayHeadPair::gain(1.0 - fade);
        EXPECT_NEAR(in * in + out * out, 1.0, 1e-12) << fade;
    }
    EXPECT_NEAR(PlayHeadPair::gain(0.5), 0.7071067811865476, 1e-12);
    EXPECT_EQ(PlayHeadPair::gain(0.0), 0.0);
    EXPECT_EQ(PlayHeadPair::gain(1.0), 1.0);
}

TEST(PlayHeadPair, WrapCrossfadeLastsFadeFramesOfTravel)
{
    struct Case
    {
        double rate;
        double fadeSeconds;
        int outputFrames;
    };
    const Case cases[] = {{1.0, 0.01, 480}, {2.0, 0.01, 240}, {-1.0, 0.01, 480},
                          {0.5, 0.01, 960}, {4.0, 0.01, 120}, {1.0, 0.0, 1}};
    const Buffers buffers;
    for (const Case& c : cases)
    {
        PlayHeadPair pair = makePair(1000, 3000, c.fadeSeconds);
        pair.setActiveRate(c.rate);
        ASSERT_GT(tickUntilWrap(pair, buffers), 0);
        ASSERT_EQ(pair.active().state, PlayHeadState::FadeIn);
        int frames = 0;
        while (pair.active().state == PlayHeadState::FadeIn && frames < 100000)
        {
            pair.setActiveRate(c.rate);
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
            ++frames;
        }
        EXPECT_EQ(frames, c.outputFrames) << "rate " << c.rate;
        EXPECT_EQ(pair.active().fade, 1.0);
        EXPECT_EQ(pair.inactive().state, PlayHeadState::Stopped) << "rate " << c.rate;
    }
}

// A wrap fitted to its edge: it fades over the travel that lies past the edge, but over no fewer output frames
// than the shortest fade (10 ms, 480 frames), and never over more than the fade in force (50 ms unless given); a
// rate that changes during it keeps the fit, and the next jump fades over the whole fade again.
TEST(PlayHeadPair, AWrapFittedToItsEdgeFadesOverWhatLiesThereButNeverCuts)
{
    struct Case
    {
        double rate;
        double framesPastEdge;
        int outputFrames;
        double fadeSeconds = 0.05;
        double rateAfterHalf = 0.0; // 0: the rate stays
    };
    const Case cases[] = {{1.0, 1000.0, 1000},    {-1.0, 2000.0, 2000},
                          {2.0, 1000.0, 500},     {1.0, 0.0, 480},
                          {2.0, 100.0, 480},      {0.5, 100.0, 480},
                          {-4.0, 0.0, 480},       {1.0, 100000.0, 2400},
                          {1.0, 0.0, 240, 0.005}, {1.0, 1000.0, 750, 0.05, 2.0}};
    const Buffers buffers;
    for (const Case& c : cases)
    {
        PlayHeadPair pair = makePair(100, 4000, c.fadeSeconds);
        pair.setActiveRate(c.rate);
        int frames = 0;
        while (!pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity).wrapped &&
               frames < 100000)
            ++frames;
        pair.fitWrapFade(c.framesPastEdge, 0.01);
        frames = 0;
        while (pair.active().state == PlayHeadState::FadeIn && frames < 100000)
        {
            if (c.rateAfterHalf != 0.0 && pair.active().fade >= 0.5)
                pair.setActiveRate(c.rateAfterHalf);
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
            ++frames;
        }
        EXPECT_EQ(frames, c.outputFrames)
            << "rate " << c.rate << ", " << c.framesPastEdge << " frames past the edge";
        if (c.rateAfterHalf == 0.0)
        {
            EXPECT_EQ(pair.inactive().state, PlayHeadState::Stopped) << "rate " << c.rate;
        }

        // Far enough from the edge ahead for the whole fade.
        pair.cut(pair.active().rate > 0.0 ? 200.0 : 3900.0, pair.active().rate);
        frames = 0;
        while (pair.active().state == PlayHeadState::FadeIn && frames < 100000)
        {
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
            ++frames;
        }
        EXPECT_EQ(frames, static_cast<int>(std::round(c.fadeSeconds * 48000.0 / std::abs(pair.active().rate))))
            << "the jump after it";
    }
}

TEST(PlayHeadPair, StopFadesOverFadeFramesAtAnyRateAndParksAtTheHeldPosition)
{
    const Buffers buffers;
    for (double rate : {0.25, 1.0, 3.0})
    {
        PlayHeadPair pair = makePair(0, 4000);
        pair.setActiveRate(rate);
        for (int i = 0; i < 100; ++i)
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
        const double held = pair.active().position;
        pair.setPlaybackEnabled(false);
        int frames = 0;
        while (pair.audible())
        {
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
            ++frames;
            if (pair.audible())
            {
                ASSERT_EQ(pair.publishedPosition(), held);
            }
        }
        EXPECT_EQ(frames, 480) << "rate " << rate;
        EXPECT_TRUE(pair.fullStop());
        EXPECT_EQ(pair.active().position, held);
        EXPECT_EQ(pair.active().state, PlayHeadState::Stopped);
        EXPECT_EQ(pair.inactive().position, held);
    }
}

TEST(PlayHeadPair, CatmullRomReadWrapsAroundTheWholeBuffer)
{
    std::vector<double> buffer(16);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<double>((i * 7) % 5) - 2.0;
    const auto at = [&](int i) { return buffer[(i + 16) % 16]; };
    struct Case
    {
        double position;
        int base;
        double t;
    };
    const Case cases[] = {{15.25, 15, 0.25}, {15.0, 15, 0.0}, {-0.5, -1, 0.5}, {0.75, 0, 0.75},
                          {16.5, 0, 0.5},    {14.5, 14, 0.5}, {31.0, 15, 0.0}};
    for (const Case& c : cases)
    {
        const double expected =
            vorl::catmullRom(at(c.base - 1), at(c.base), at(c.base + 1), at(c.base + 2), c.t);
        EXPECT_DOUBLE_EQ(vorl::readCatmullRom(buffer.data(), 16, c.position), expected) << c.position;
    }
    // The spline passes through its points and reproduces a straight line.
    EXPECT_EQ(vorl::catmullRom(1.0, 2.0, 3.0, 4.0, 0.0), 2.0);
    EXPECT_EQ(vorl::catmullRom(1.0, 2.0, 3.0, 4.0, 1.0), 3.0);
    EXPECT_DOUBLE_EQ(vorl::catmullRom(1.0, 2.0, 3.0, 4.0, 0.3), 2.3);
}

TEST(PlayHeadPair, AHeadFadingOutPastTheWindowEndHearsWhatFollowsInTheBuffer)
{
    Buffers buffers;
    std::fill(buffers.left.begin(), buffers.left.end(), 0.0);
    std::fill(buffers.right.begin(), buffers.right.end(), 0.0);
    std::fill(buffers.left.begin() + 2000, buffers.left.end(), 1.0); // only past the window end
    PlayHeadPair pair = makePair(1000, 2000);
    ASSERT_EQ(tickUntilWrap(pair, buffers), 1000);
    // The outgoing head reads 1 past the edge while it fades; the incoming head reads 0 at the window start.
    const vorl::PlayHeadTick first = pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    EXPECT_NEAR(first.left, PlayHeadPair::gain(1.0), 1e-12);
    EXPECT_EQ(first.right, 0.0);
}

TEST(PlayHeadPair, ReverseWrapPutsTheNewHeadExactlyOnTheWindowEnd)
{
    const Buffers buffers;
    PlayHeadPair pair = makePair(100, 200);
    pair.setActiveRate(-1.0);
    ASSERT_EQ(tickUntilWrap(pair, buffers), 1);
    EXPECT_EQ(pair.active().position, 200.0);
    EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
    EXPECT_EQ(pair.active().rate, -1.0);
    EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
    EXPECT_EQ(pair.inactive().position, 99.0);
}

TEST(PlayHeadPair, CutDuringACrossfadeSilencesTheOlderOutgoingHead)
{
    const Buffers buffers;
    PlayHeadPair pair = makePair(0, 4000);
    pair.cut(500.0, 1.0);
    for (int i = 0; i < 100; ++i)
        pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    const double fadingInPosition = pair.active().position;
    pair.cut(800.0, 1.0);
    EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
    EXPECT_EQ(pair.active().position, 800.0);
    EXPECT_EQ(pair.active().fade, 0.0);
    // The head that was fading in now fades out from full level; the first outgoing head is gone.
    EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
    EXPECT_EQ(pair.inactive().position, fadingInPosition);
    EXPECT_EQ(pair.inactive().fade, 1.0);
}

TEST(PlayHeadPair, CutTargetsAreWrappedIntoTheBuffer)
{
    PlayHeadPair pair = makePair(0, 4000);
    pair.cut(headPairCapacity + 10.5, 1.0);
    EXPECT_EQ(pair.active().position, 10.5);
    pair.cut(-6.0, 1.0);
    EXPECT_EQ(pair.active().position, headPairCapacity - 6.0);
}

TEST(PlayHeadPair, WindowShorterThanTheFadeTakesOverHeadsMidFade)
{
    const Buffers buffers;
    PlayHeadPair pair = makePair(0, 100);
    ASSERT_EQ(tickUntilWrap(pair, buffers), 100);
    ASSERT_EQ(tickUntilWrap(pair, buffers), 100);
    // The head still fading in becomes the outgoing one at full level; the still-fading outgoing head is
    // taken over as the new incoming head at the window start.
    EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
    EXPECT_EQ(pair.inactive().fade, 1.0);
    EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
    EXPECT_EQ(pair.active().position, 0.0);
    EXPECT_EQ(pair.active().fade, 0.0);
}

TEST(PlayHeadPair, SwitchingPlaybackBackOnDuringTheStopFadeResumesWithoutACut)
{
    const Buffers buffers;
    PlayHeadPair pair = pairStoppingAtThreeQuarterLevel(buffers);
    const double fade = pair.active().fade;
    const double position = pair.active().position;
    ASSERT_NEAR(fade, 0.75, 1e-9);
    pair.setPlaybackEnabled(true);
    pair.settle();
    EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
    EXPECT_EQ(pair.active().fade, fade);
    EXPECT_EQ(pair.active().position, position);
    EXPECT_EQ(pair.inactive().state, PlayHeadState::Stopped);
    int frames = 0;
    while (pair.active().state != PlayHeadState::Playing)
    {
        pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
        ++frames;
    }
    EXPECT_EQ(frames, 120);
    EXPECT_EQ(pair.active().position, position + 120.0);
}

TEST(PlayHeadPair, PlayOnAPlayingPairLeavesAWrapCrossfadeAlone)
{
    // Turning the outgoing head of a wrap back into a fade-in would leave it playing on past the window end.
    const Buffers buffers;
    PlayHeadPair pair = makePair(0, 1000);
    ASSERT_GT(tickUntilWrap(pair, buffers), 0);
    for (int i = 0; i < 10; ++i)
        pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    pair.setPlaybackEnabled(true);
    EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
    for (int i = 0; i < 470; ++i)
        pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    EXPECT_EQ(pair.inactive().state, PlayHeadState::Stopped);
    EXPECT_EQ(pair.active().state, PlayHeadState::Playing);
}

TEST(PlayHeadPair, JumpWhileSilentMovesTheStoppedHeadsAndPlaybackFadesInThere)
{
    const Buffers buffers;
    PlayHeadPair pair = makePair(0, 4000);
    pair.stopWithoutFade();
    ASSERT_FALSE(pair.audible());
    pair.cut(1234.5, 1.0);
    EXPECT_EQ(pair.active().state, PlayHeadState::Stopped);
    EXPECT_EQ(pair.active().position, 1234.5);
    EXPECT_EQ(pair.inactive().position, 1234.5);
    const vorl::PlayHeadTick silent = pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    EXPECT_EQ(silent.left, 0.0);
    EXPECT_EQ(pair.active().position, 1234.5);

    pair.setPlaybackEnabled(true);
    EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
    EXPECT_EQ(pair.active().position, 1234.5);
    EXPECT_EQ(pair.active().fade, 0.0);
}

// A window change or jump taken in the same block as a start from rest: nothing has been heard yet, so there
// is no head to fade out, and the start fades in from silence at the new place.
TEST(PlayHeadPair, ACutBeforeAStartFromRestIsHeardMovesTheStart)
{
    const Buffers buffers;
    PlayHeadPair pair = makePair(100, 4000);
    pair.stopWithoutFade();
    pair.setPlaybackEnabled(true);
    pair.cut(1234.5, 1.0);
    EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
    EXPECT_EQ(pair.active().position, 1234.5);
    EXPECT_EQ(pair.active().fade, 0.0);
    EXPECT_EQ(pair.inactive().state, PlayHeadState::Stopped);
    const vorl::PlayHeadTick first = pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    EXPECT_EQ(first.left, 0.0);
    EXPECT_EQ(first.right, 0.0);

    // Once a frame is heard, a cut crossfades as any other.
    pair.cut(2000.0, 1.0);
    EXPECT_EQ(pair.active().position, 2000.0);
    EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
    EXPECT_EQ(pair.inactive().position, 1235.5);
}

// A cut not yet heard when a stop comes (the two in one block) is where the loop was sent: a play, in the same
// block or while the stop fades, starts there, and the stop's head fades on.
TEST(PlayHeadPair, AStopAfterACutNotYetHeardHoldsTheCutsPlaceForPlay)
{
    const Buffers buffers;
    for (const int framesIntoTheStop : {0, 120})
    {
        SCOPED_TRACE(framesIntoTheStop);
        PlayHeadPair pair = makePair(0, 4000);
        for (int i = 0; i < 50; ++i)
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
        pair.cut(1234.5, 1.0);
        pair.setPlaybackEnabled(false);
        EXPECT_EQ(pair.publishedPosition(), 1234.5);
        for (int i = 0; i < framesIntoTheStop; ++i)
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
        pair.setPlaybackEnabled(true);
        pair.settle();
        EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
        EXPECT_EQ(pair.active().position, 1234.5);
        EXPECT_EQ(pair.active().fade, 0.0);
        EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
        EXPECT_EQ(pair.inactive().position, 50.0 + framesIntoTheStop);
    }
}

// A jump while a stop fades: the stop goes on from its present level and the loop starts again where it was
// sent. A head faded in there would play on with playback off, past every window edge.
TEST(PlayHeadPair, JumpDuringTheStopFadeStopsThereAndPlaybackStartsThere)
{
    const Buffers buffers;
    for (const bool startAgainDuringTheFade : {false, true})
    {
        SCOPED_TRACE(startAgainDuringTheFade);
        PlayHeadPair pair = pairStoppingAtThreeQuarterLevel(buffers);
        const double fade = pair.active().fade;
        ASSERT_NEAR(fade, 0.75, 1e-9);
        pair.cut(1234.5, 1.0);
        EXPECT_EQ(pair.publishedPosition(), 1234.5);
        EXPECT_LE(pair.active().fade, fade);
        EXPECT_LE(pair.inactive().fade, fade);

        if (startAgainDuringTheFade)
        {
            pair.setPlaybackEnabled(true);
            pair.settle();
            EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
            EXPECT_EQ(pair.active().position, 1234.5);
            EXPECT_EQ(pair.active().fade, 0.0);
            EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
            EXPECT_EQ(pair.inactive().fade, fade);
            for (int i = 0; i < 480; ++i)
                pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
            EXPECT_EQ(pair.active().state, PlayHeadState::Playing);
            EXPECT_EQ(pair.active().position, 1234.5 + 480.0);
            EXPECT_EQ(pair.inactive().state, PlayHeadState::Stopped);
            continue;
        }
        int frames = 0;
        while (pair.audible() && frames < 10000)
        {
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
            ++frames;
        }
        EXPECT_EQ(frames, 360);
        EXPECT_EQ(pair.active().state, PlayHeadState::Stopped);
        EXPECT_EQ(pair.active().position, 1234.5);
        pair.setPlaybackEnabled(true);
        EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
        EXPECT_EQ(pair.active().position, 1234.5);
    }
}

TEST(PlayHeadPair, AtRateZeroACutCrawlsButAStopStillEnds)
{
    const Buffers buffers;
    PlayHeadPair pair = makePair(0, 4000);
    pair.setActiveRate(0.0);
    pair.cut(2000.0, 0.0);
    for (int i = 0; i < 10000; ++i)
        pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
    EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
    EXPECT_NEAR(pair.active().fade, 10000 * 0.000001 / 480.0, 1e-12);
    EXPECT_EQ(pair.active().position, 2000.0);

    pair.setPlaybackEnabled(false);
    int frames = 0;
    while (pair.audible() && frames < 1000)
    {
        pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
        ++frames;
    }
    EXPECT_EQ(frames, 480);
}

// One head fading in from rest, 119 frames into its 480: a stop, a cut or a wrap fades it out from where it is.
// A start that no frame has read yet goes silent at once.
TEST(PlayHeadPair, AHeadSoundingAloneFadesOutFromItsLevel)
{
    const Buffers buffers;
    enum class Gesture
    {
        stop,
        cut,
        wrap,
    };
    for (const Gesture gesture : {Gesture::stop, Gesture::cut, Gesture::wrap})
    {
        SCOPED_TRACE(static_cast<int>(gesture));
        // 120 frames before the window's end: the 120th frame read carries the head across it.
        PlayHeadPair pair = makePair(0, 3000);
        pair.stopWithoutFade();
        pair.cut(2880.0, 1.0);
        pair.setPlaybackEnabled(true);
        for (int i = 0; i < 119; ++i)
            pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
        ASSERT_NEAR(pair.active().fade, 119.0 / 480.0, 1e-9);
        switch (gesture)
        {
        case Gesture::stop: pair.setPlaybackEnabled(false); break;
        case Gesture::cut: pair.cut(1000.0, 1.0); break;
        case Gesture::wrap:
            ASSERT_TRUE(pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity).crossed);
            break;
        }
        const PlayHead& outgoing = gesture == Gesture::stop ? pair.active() : pair.inactive();
        EXPECT_EQ(outgoing.state, PlayHeadState::FadeOut);
        EXPECT_NEAR(outgoing.fade, (gesture == Gesture::wrap ? 120.0 : 119.0) / 480.0, 1e-9);
    }

    PlayHeadPair unheard = makePair(0, 3000);
    unheard.stopWithoutFade();
    unheard.setPlaybackEnabled(true);
    unheard.setPlaybackEnabled(false);
    EXPECT_FALSE(unheard.audible());
    EXPECT_EQ(unheard.tick(buffers.left.data(), buffers.right.data(), headPairCapacity).left, 0.0);
}

// Play while a stop fades is made at settle, with the window in force by then: a window set in the same block
// that leaves the stop's head outside starts a new head at the held position instead, and the stop's head fades
// on.
TEST(PlayHeadPair, PlayWhileAStopFadesIsMadeWithTheWindowInForceAtSettle)
{
    const Buffers buffers;
    for (const bool windowLeavesTheHeadOutside : {false, true})
    {
        SCOPED_TRACE(windowLeavesTheHeadOutside);
        PlayHeadPair pair = pairStoppingAtThreeQuarterLevel(buffers);
        const double fade = pair.active().fade;
        const double position = pair.active().position;
        pair.setPlaybackEnabled(true);
        EXPECT_FALSE(pair.playRequested());
        if (windowLeavesTheHeadOutside)
            pair.setWindow(1000, 3000);
        pair.settle();
        EXPECT_TRUE(pair.playRequested());
        if (!windowLeavesTheHeadOutside)
        {
            EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
            EXPECT_EQ(pair.active().position, position);
            EXPECT_EQ(pair.active().fade, fade);
            continue;
        }
        // Held at frame 50, which the window 1,000 .. 3,000 wraps to 2,050.
        EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
        EXPECT_EQ(pair.active().position, 2050.0);
        EXPECT_EQ(pair.active().fade, 0.0);
        EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
        EXPECT_EQ(pair.inactive().position, position);
        EXPECT_EQ(pair.inactive().fade, fade);
    }
}

// A stop during a wrap's or a cut's crossfade needs no third head: both heads fade out from the levels they have
// and are silent within one fade time, and the loop holds the incoming head's place. A play while they fade brings
// the stop's head back from its level and leaves the other fading on.
TEST(PlayHeadPair, AStopDuringACrossfadeFadesBothHeadsFromTheirLevels)
{
    const Buffers buffers;
    enum class Crossfade
    {
        wrap,
        cut,
    };
    for (const Crossfade crossfade : {Crossfade::wrap, Crossfade::cut})
        for (const bool playWhileTheyFade : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << (crossfade == Crossfade::wrap ? "wrap" : "cut") << ", play "
                                              << playWhileTheyFade);
            PlayHeadPair pair = makePair(0, 1000);
            if (crossfade == Crossfade::wrap)
                ASSERT_EQ(tickUntilWrap(pair, buffers), 1000);
            else
                pair.cut(500.0, 1.0);
            // A quarter into the 480-frame crossfade.
            for (int i = 0; i < 120; ++i)
                pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
            const double incoming = pair.active().fade;
            const double outgoing = pair.inactive().fade;
            const double held = pair.active().position;
            ASSERT_NEAR(incoming, 0.25, 1e-9);
            pair.setPlaybackEnabled(false);
            EXPECT_EQ(pair.active().state, PlayHeadState::FadeOut);
            EXPECT_EQ(pair.active().fade, incoming);
            EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
            EXPECT_EQ(pair.inactive().fade, outgoing);
            EXPECT_EQ(pair.publishedPosition(), held);

            if (playWhileTheyFade)
            {
                for (int i = 0; i < 60; ++i)
                    pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
                pair.setPlaybackEnabled(true);
                pair.settle();
                EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
                EXPECT_NEAR(pair.active().fade, incoming - 60.0 / 480.0, 1e-9);
                EXPECT_EQ(pair.active().position, held + 60.0);
                EXPECT_EQ(pair.inactive().state, PlayHeadState::FadeOut);
                EXPECT_NEAR(pair.inactive().fade, outgoing - 60.0 / 480.0, 1e-9);
                continue;
            }
            int frames = 0;
            while (pair.audible() && frames < 10000)
            {
                pair.tick(buffers.left.data(), buffers.right.data(), headPairCapacity);
                ++frames;
            }
            EXPECT_EQ(frames, 360); // the outgoing head's three quarters
            EXPECT_EQ(pair.active().state, PlayHeadState::Stopped);
            EXPECT_EQ(pair.active().position, held);
        }
}

// A configure with playback off while a stop fades silences at once and parks where the loop stands: where the
// stop holds it, or where a jump during the fade sent it, not where the fading head has got to.
TEST(PlayHeadPair, StopWithoutFadeWhileAStopFadesParksWhereTheLoopIsHeld)
{
    const Buffers buffers;
    for (const bool jumpDuringTheFade : {false, true})
    {
        SCOPED_TRACE(jumpDuringTheFade);
        PlayHeadPair pair = pairStoppingAtThreeQuarterLevel(buffers);
        if (jumpDuringTheFade)
            pair.cut(1234.5, 1.0);
        const double held = jumpDuringTheFade ? 1234.5 : 50.0;
        ASSERT_EQ(pair.publishedPosition(), held);
        pair.stopWithoutFade();
        EXPECT_FALSE(pair.audible());
        EXPECT_EQ(pair.publishedPosition(), held);
        pair.setPlaybackEnabled(true);
        EXPECT_EQ(pair.active().state, PlayHeadState::FadeIn);
        EXPECT_EQ(pair.active().position, held);
    }
}
