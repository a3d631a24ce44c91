#include "TakeWrapRig.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
class TrimmedTakeWraps : public TakeWrapRig
{
};
} // namespace

// Forward and in reverse, at the fade the take was recorded with and at fades raised after it, and after an
// overdub: every wrap fades over the take's own audio past the edge.
TEST_F(TrimmedTakeWraps, AWrapOfATrimmedTakeDipsOnlyAsLongAsItsAudioPastTheEdgeRequires)
{
    const Case cases[] = {
        {"as recorded, forward", 0.1, 0.1, false, 1.0},
        {"as recorded, in reverse", 0.1, 0.1, false, -1.0},
        {"raised to 0.5 s, forward", 0.01, 0.5, false, 1.0},
        {"raised to 0.5 s, in reverse", 0.01, 0.5, false, -1.0},
        {"raised to 2 s, forward", 0.01, 2.0, false, 1.0},
        {"raised to 2 s, in reverse", 0.01, 2.0, false, -1.0},
        {"overdubbed, forward", 0.1, 0.1, true, 1.0},
        {"overdubbed, in reverse", 0.1, 0.1, true, -1.0},
        {"started 0.5 s in, in reverse", 0.1, 0.1, false, -1.0, 47},
        {"started 0.5 s in, raised to 2 s, in reverse", 0.01, 2.0, false, -1.0, 47},
        // An overdub louder than the take, so that a cut of its layer at a wrap outweighs the take's own step.
        {"overdubbed louder, in reverse", 0.1, 0.1, true, -1.0, 0, Road::session, loudOverdubLevel},
        {"overdubbed louder, in reverse at rate 2", 0.1, 0.1, true, -2.0, 0, Road::session, loudOverdubLevel},
        {"overdubbed louder at rate 0.5 while its fade rises, forward", 0.1, 0.1, true, 1.0, 0, Road::session,
         loudOverdubLevel, 0.5, 0.1},
        {"recorded in reverse for one loop length, forward", 0.1, 0.1, false, 1.0, 0, Road::session,
         quietOverdubLevel, 1.0, 0.0, -1.0, true},
        // Its fade-in lies on the window's end, past which it leaves silence: a forward overdub's layer there
        // continues the edge, where the window's first frames would jump up to the take's level.
        {"recorded in reverse for one loop length, overdubbed forward, forward", 0.1, 0.1, true, 1.0, 0,
         Road::session, quietOverdubLevel, 1.0, 0.0, -1.0, true},
        {"recorded in reverse for one loop length, overdubbed forward, in reverse", 0.1, 0.1, true, -1.0, 0,
         Road::session, quietOverdubLevel, 1.0, 0.0, -1.0, true},
        {"recorded in reverse for one loop length, overdubbed forward, raised to 0.25 s, forward", 0.1, 0.25,
         true, 1.0, 0, Road::session, quietOverdubLevel, 1.0, 0.0, -1.0, true},
        {"recorded in reverse for one loop length, overdubbed forward, raised to 0.25 s, in reverse", 0.1,
         0.25, true, -1.0, 0, Road::session, quietOverdubLevel, 1.0, 0.0, -1.0, true},
        {"recorded in reverse for one loop length, overdubbed forward, raised to 0.5 s, forward", 0.1, 0.5,
         true, 1.0, 0, Road::session, quietOverdubLevel, 1.0, 0.0, -1.0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const WrapFigures f = recordPlayAndMeasure(c);
        EXPECT_GE(f.wraps, 2);
        EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
        EXPECT_LE(f.largestStep, f.stepBound);
    }
}

// The loop's audio past its edges is part of the loop: after the host's save and restore, a session archive's
// save and load, and a duplicate, a take (and a take overdubbed) wraps in either direction as it did where it
// was recorded.
TEST_F(TrimmedTakeWraps, ATakeWrapsTheSameAfterEverySaveAndCopy)
{
    struct Way
    {
        const char* name;
        Road road;
    };
    const Way roads[] = {{"the host's save and restore", Road::hostRestore},
                         {"the host's save and a restore at 44.1 kHz", Road::hostRestoreAtAnotherRate},
                         {"a session archive", Road::archive},
                         {"a duplicate", Road::duplicate}};
    for (const Way& road : roads)
        for (const bool overdub : {false, true})
            for (const double rate : {1.0, -1.0})
            {
                SCOPED_TRACE(::testing::Message() << "after " << road.name << (overdub ? ", overdubbed" : "")
                                                  << ", played at rate " << rate);
                const WrapFigures f =
                    recordPlayAndMeasure({"", 0.1, 0.1, overdub, rate, 0, road.road, overdubbedTakeLevel});
                EXPECT_GE(f.wraps, 2);
                EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds)
                    << "deepest " << f.deepestDipDb << " dB";
                EXPECT_LE(f.largestStep, f.stepBound);
            }
}
// In small host blocks the take is the same 48,128 frames, and its input plays on through the stop's tail as a
// musician's would: every wrap that reads the tail, in the take's direction, fades over the take's own
// continuation and steps no more than the material.
TEST_F(TrimmedTakeWraps, ATakeWrapsCleanlyInSmallHostBlocks)
{
    struct Row
    {
        int blockFrames;
        Case take;
    };
    const Row rows[] = {
        {32,
         {"recorded in reverse for one loop length, overdubbed forward, raised to 0.25 s, in reverse", 0.1,
          0.25, true, -1.0, 0, Road::session, quietOverdubLevel, 1.0, 0.0, -1.0, true}},
        {32,
         {"recorded in reverse for one loop length, in reverse", 0.1, 0.1, false, -1.0, 0, Road::session,
          quietOverdubLevel, 1.0, 0.0, -1.0, true}},
        {64,
         {"recorded in reverse for one loop length, raised to 0.5 s, in reverse", 0.1, 0.5, false, -1.0, 0,
          Road::session, quietOverdubLevel, 1.0, 0.0, -1.0, true}},
        {32, {"raised to 0.5 s, forward", 0.1, 0.5, false, 1.0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.take.name << ", in " << row.blockFrames << "-frame blocks");
        blockFrames = row.blockFrames;
        takeBlocks = 48128 / row.blockFrames;
        const WrapFigures f = recordPlayAndMeasure(row.take);
        EXPECT_GE(f.wraps, 2);
        EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
        EXPECT_LE(f.largestStep, f.stepBound)
            << f.largestStep / f.materialStep << " times the material's step";
    }
}

// A loud overdub whose stop's tail runs on across an edge of the window (started so many blocks after the take's
// stop that it stops a few thousand frames before the edge it runs towards): the tail goes on in the loop across
// the edge, so the pads continue the window's frames at the edge they lie beyond, and a wrap in either direction
// steps no more than the material.
TEST_F(TrimmedTakeWraps, AnOverdubWhoseTailCrossesAnEdgeWrapsCleanly)
{
    struct Row
    {
        int blockFrames;
        int blocksAfterStop;
        double overdubRate;
        double playRate;
    };
    const Row rows[] = {
        {1000, 24, 1.0, -0.8},
        // The tail runs down past the start.
        {1000, 26, -1.0, 1.0},
        {512, 52, -1.0, 1.37},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << "overdubbed at rate " << row.overdubRate << ", played at "
                                          << row.playRate << ", in " << row.blockFrames << "-frame blocks");
        blockFrames = row.blockFrames;
        takeBlocks = 48128 / row.blockFrames;
        inputFrame = 0; // the input's phase at the stop is the row's own
        Case take{"", 0.1, 0.1, true, row.playRate, 0, Road::session, loudOverdubLevel, row.overdubRate};
        take.blocksAfterStop = row.blocksAfterStop;
        const WrapFigures f = recordPlayAndMeasure(take);
        EXPECT_GE(f.wraps, 2);
        EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
        EXPECT_LE(f.largestStep, f.stepBound)
            << f.largestStep / f.materialStep << " times the material's step";
    }
}
} // namespace vorl::test

namespace vorl::test
{
// "Keep only what was recorded" trims a loop's first take alone: an overdub too short to wrap, at any rate and
// in either direction, leaves the window and the recorded range as the take left them (it used to trim the loop
// to itself), and the loop wraps both ways within the bound. The 50 ms loops are the take's window at the
// fastest of these rates.
TEST_F(TrimmedTakeWraps, AShortOverdubKeepsTheLoopsWindow)
{
    struct Row
    {
        int blockFrames;
        int takeBlocks;
        double overdubRate;
        int overdubBlocks; // fewer than a cycle of the loop takes at the rate
        bool judgeWraps;
    };
    const Row rows[] = {
        {512, 94, 1.0, 28, true},   {512, 94, -1.0, 28, true}, {512, 94, 2.0, 14, true},
        {512, 94, -1.37, 20, true}, {32, 75, 1.37, 25, false}, {32, 75, 2.0, 20, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message()
                     << "overdub at " << row.overdubRate << " for " << row.overdubBlocks << " of "
                     << row.blockFrames << " frames on a take of " << row.takeBlocks);
        blockFrames = row.blockFrames;
        takeBlocks = row.takeBlocks;
        const double cycleSeconds = recordTake({"", 0.1, 0.1, false, 1.0});
        const auto cycleBlocks = static_cast<int>(cycleSeconds * sampleRate / blockFrames) + 1;
        setRate(row.overdubRate);
        render(cycleBlocks, Input::silence);
        const auto window = engine().getLoopWindowSeconds(loop);
        const auto before = engine().getLoopState(loop);

        // From just after a wrap, so that the overdub ends before the next.
        const auto wraps = engine().getLoopWrapCount(loop).count;
        for (int b = 0; b < cycleBlocks && engine().getLoopWrapCount(loop).count == wraps; ++b)
            render(1, Input::silence);
        const auto overdubWraps = engine().getLoopWrapCount(loop).count;
        EXPECT_TRUE(processor->startRecording(loop));
        render(row.overdubBlocks, Input::overdub);
        EXPECT_TRUE(processor->finishRecording(loop));
        EXPECT_EQ(engine().getLoopWrapCount(loop).count, overdubWraps) << "the overdub did not wrap";
        render(blocksThroughTail(), Input::overdub);

        const auto after = engine().getLoopWindowSeconds(loop);
        const auto state = engine().getLoopState(loop);
        EXPECT_EQ(after.start, window.start);
        EXPECT_EQ(after.end, window.end) << (after.end - after.start) * sampleRate << " frames, the take's "
                                         << (window.end - window.start) * sampleRate;
        EXPECT_EQ(state.recordedStartSeconds, before.recordedStartSeconds);
        EXPECT_EQ(state.recordedEndSeconds, before.recordedEndSeconds);
        if (!row.judgeWraps)
            continue;
        for (const double rate : {1.0, -1.0})
        {
            SCOPED_TRACE(::testing::Message() << "played at " << rate);
            const WrapFigures f = playAndMeasure({"", 0.1, 0.1, true, rate}, after.end - after.start);
            EXPECT_GE(f.wraps, 2);
            EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
            EXPECT_LE(f.largestStep, f.stepBound)
                << f.largestStep / f.materialStep << " times the material's step";
        }
    }
}
} // namespace vorl::test
