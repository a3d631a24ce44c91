#include "TakeWrapRig.h"
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vorl::test
{
namespace
{
// The region as the grid reads and sets it, and as the window clamp reads it: the region itself, the window as
// fractions of it (the row of window lights), the window the span gesture across the whole row sets, and the
// window a length at its maximum leaves.
struct RegionFigures
{
    double start = 0.0;
    double end = 0.0;
    double windowFractionStart = 0.0;
    double windowFractionEnd = 0.0;
};

class LoopRegionRoads : public TakeWrapRig
{
  protected:
    static constexpr double oneFrame = 1.0 / sampleRate; // the loop's own seconds are at the take's rate

    RegionFigures region()
    {
        const auto state = engine().getLoopState(loop);
        const auto fractions = engine().getLoopWindowFractions(loop);
        EXPECT_EQ(fractions.status, EngineStatus::ok);
        return {state.regionStartSeconds, state.regionEndSeconds, fractions.start, fractions.end};
    }

    LoopWindowResult spanWholeRow()
    {
        EXPECT_EQ(engine().setLoopWindowFractions(loop, 0.0, 1.0), EngineStatus::ok);
        render(1, Input::silence);
        return engine().getLoopWindowSeconds(loop);
    }

    LoopWindowResult lengthAtItsMaximum()
    {
        changeLoopControls(
            [](LoopControls& controls)
            {
                controls.parameters.loopLengthSeconds = 60.0;
                controls.loopLengthChanged = true;
            });
        render(1, Input::silence);
        return engine().getLoopWindowSeconds(loop);
    }

    void trimInsideTheTake(double fromSeconds, double toSeconds)
    {
        const double takeStart = engine().getLoopWindowSeconds(loop).start;
        changeLoopControls(
            [&](LoopControls& controls)
            {
                controls.parameters.loopStartSeconds = takeStart + fromSeconds;
                controls.parameters.loopLengthSeconds = toSeconds - fromSeconds;
                controls.loopStartChanged = true;
                controls.loopLengthChanged = true;
            });
        render(1, Input::silence);
    }

    static void expectSameRegion(const RegionFigures& after, const RegionFigures& session)
    {
        EXPECT_NEAR(after.start, session.start, oneFrame);
        EXPECT_NEAR(after.end, session.end, oneFrame);
        EXPECT_NEAR(after.windowFractionStart, session.windowFractionStart, 1e-4);
        EXPECT_NEAR(after.windowFractionEnd, session.windowFractionEnd, 1e-4);
    }
};
} // namespace

// Wherever a loop's audio goes, its region stays the take: the grid's window lights read the same fractions, the
// span gesture across the row sets the take again, and a length at its maximum stops at the take's end, not at the
// end of what the take left past it.
TEST_F(LoopRegionRoads, ALoopKeepsItsRegionOnEveryRoad)
{
    struct Way
    {
        const char* name;
        Road road;
    };
    const Way roads[] = {{"in its session", Road::session},
                         {"after the host's save and restore", Road::hostRestore},
                         {"after two saves and restores", Road::hostRestoreTwice},
                         {"after a restore at 44.1 kHz", Road::hostRestoreAtAnotherRate},
                         {"after a session archive", Road::archive},
                         {"after a duplicate", Road::duplicate},
                         {"after the host's rate moved to 44.1 kHz", Road::sampleRateFollower}};
    for (const Way& way : roads)
        for (const bool trimmed : {false, true})
        {
            SCOPED_TRACE(::testing::Message()
                         << (trimmed ? "a take trimmed inside itself, " : "a take, ") << way.name);
            recordTake({"", 0.1, 0.1, false, 1.0});
            const auto take = engine().getLoopWindowSeconds(loop);
            if (trimmed)
                trimInsideTheTake(0.2, 0.8);
            const RegionFigures session = region();
            EXPECT_NEAR(session.start, take.start, oneFrame) << "the region is the take";
            EXPECT_NEAR(session.end, take.end, oneFrame);
            EXPECT_NEAR(session.windowFractionStart, trimmed ? 0.2 / (take.end - take.start) : 0.0, 1e-4);

            takeRoad(way.road);
            expectSameRegion(region(), session);
            const auto span = spanWholeRow();
            EXPECT_NEAR(span.start, take.start, oneFrame) << "the span gesture sets the take again";
            EXPECT_NEAR(span.end, take.end, oneFrame);
            const auto longest = lengthAtItsMaximum();
            EXPECT_NEAR(longest.end, take.end, oneFrame) << "the longest window ends with the take";
        }
}

// A save while the take's post-roll is still being written (an autosave, an app closed right after a stop) reopens
// as the take: its region and window are those the loop has once the post-roll ends, and it wraps cleanly both
// ways over what the post-roll had written by then.
TEST_F(LoopRegionRoads, ASaveDuringThePostRollReopensAsTheTake)
{
    constexpr int blocksIntoThePostRoll = 3; // 32 ms of a 0.1 s post-roll
    recordTake({"", 0.1, 0.1, false, 1.0, 0, Road::session, quietOverdubLevel, 1.0, 0.0, 1.0, false,
                blocksIntoThePostRoll});
    const auto take = engine().getLoopWindowSeconds(loop);
    const RegionFigures duringThePostRoll = region();
    EXPECT_NEAR(duringThePostRoll.start, take.start, oneFrame) << "in the session too";
    EXPECT_NEAR(duringThePostRoll.end, take.end, oneFrame);

    takeRoad(Road::hostRestore);
    expectSameRegion(region(), {take.start, take.end, 0.0, 1.0});
    const auto span = spanWholeRow();
    EXPECT_NEAR(span.start, take.start, oneFrame);
    EXPECT_NEAR(span.end, take.end, oneFrame);

    for (const double rate : {1.0, -1.0})
    {
        SCOPED_TRACE(::testing::Message() << "played at rate " << rate);
        const WrapFigures f =
            recordPlayAndMeasure({"", 0.1, 0.1, false, rate, 0, Road::hostRestore, quietOverdubLevel, 1.0,
                                  0.0, 1.0, false, blocksIntoThePostRoll});
        EXPECT_GE(f.wraps, 2);
        EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
        EXPECT_LE(f.largestStep, f.stepBound);
    }
}

// A musician sets the window to the whole loop, overdubs over its wrap and saves, again and again: the region
// stays the take, however far the overdubs' pads reach past it.
TEST_F(LoopRegionRoads, OverdubsAndSavesInTurnLeaveTheRegionWhereItWas)
{
    const double cycleSeconds = recordTake({"", 0.1, 0.1, false, 1.0});
    const auto take = engine().getLoopWindowSeconds(loop);
    const auto cycleBlocks = static_cast<int>(cycleSeconds * sampleRate / blockFrames);
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        spanWholeRow();
        EXPECT_TRUE(processor->startRecording(loop));
        render(cycleBlocks * 3 / 2, Input::overdub);
        EXPECT_TRUE(processor->finishRecording(loop));
        render(20, Input::overdub);
        takeRoad(Road::hostRestore);
        const RegionFigures after = region();
        EXPECT_NEAR(after.start, take.start, oneFrame);
        EXPECT_NEAR(after.end, take.end, oneFrame);
    }
}

// A chunk saved before loops carried their regions opens as it did then: the region is the saved recorded range,
// the audio and the window are the take's, and the take wraps both ways as the table's rows judge them.
TEST_F(LoopRegionRoads, AChunkWithoutRegionsOpensAsBefore)
{
    for (const double rate : {1.0, -1.0})
    {
        SCOPED_TRACE(::testing::Message() << "played at rate " << rate);
        recordTake({"", 0.1, 0.1, false, 1.0});
        const auto take = engine().getLoopWindowSeconds(loop);
        const auto recorded = engine().getLoopState(loop);
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        StateChunk chunk;
        ASSERT_EQ(decodeStateChunk(saved.getData(), saved.getSize(), chunk), StateChunkError::none);
        auto document = juce::JSON::parse(
            juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
        int stripped = 0;
        for (auto& element : *document.getProperty("loops", {}).getArray())
            if (auto* object = element.getDynamicObject();
                object != nullptr && object->hasProperty("regionStartFrame"))
            {
                object->removeProperty("regionStartFrame");
                object->removeProperty("regionEndFrame");
                ++stripped;
            }
        EXPECT_EQ(stripped, 1) << "the loop's element carried its region";
        chunk.stateJson = juce::JSON::toString(document).toStdString();
        std::vector<std::uint8_t> older(stateChunkEncodedBytes(chunk));
        ASSERT_EQ(writeStateChunk(chunk, older), StateChunkError::none);

        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
        processor->setStateInformation(older.data(), static_cast<int>(older.size()));
        renderSilence(*processor);
        loop = processor->findLoopByNumber(1).value();
        const auto state = engine().getLoopState(loop);
        EXPECT_NEAR(state.regionStartSeconds, recorded.recordedStartSeconds, oneFrame);
        EXPECT_NEAR(state.regionEndSeconds, recorded.recordedEndSeconds, oneFrame);
        const auto window = engine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.start, take.start, oneFrame);
        EXPECT_NEAR(window.end, take.end, oneFrame);

        EXPECT_EQ(engine().applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
        setRate(rate);
        output.clear();
        wrapFrames.clear();
        const auto cycleBlocks = static_cast<int>((take.end - take.start) * sampleRate / blockFrames);
        render(3 * cycleBlocks, Input::silence);
        EXPECT_GE(wrapFrames.size(), 2u);
        double peak = 0.0;
        for (const double sample : output)
            peak = std::max(peak, std::abs(sample));
        EXPECT_GT(peak, 0.05) << "the take plays";
    }
}
} // namespace vorl::test
