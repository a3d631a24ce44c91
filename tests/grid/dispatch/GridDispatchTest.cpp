// The processor's side of the grid with its real controller and a fake serialosc daemon: the status line,
// keys that play, assign, create and remove loops, a grid lost with a key held, and the audio thread's heap.

#include "GridFixture.h"

#include "AudioThreadWatch.h"

#include "../../engine/realtime/HeapUseCounter.h"

#include <atomic>
#include <thread>

namespace vorl::test
{
namespace
{
std::string oneLine(const juce::var& value)
{
    return juce::JSON::toString(value, juce::JSON::FormatOptions{}.withSpacing(juce::JSON::Spacing::none))
        .toStdString();
}

using GridDispatch = GridFixture;

TEST_F(GridDispatch, StatusLineAndAMenuKeyFromTheGridTogglesTheTilesLoop)
{
    const auto status = processor->getMonomeStatus();
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.cols, 16);
    EXPECT_EQ(status.rows, 8);
    EXPECT_EQ(status.text, "monome 16x8 | monome 128 | serial=m1000001");
    EXPECT_TRUE(log.contains("[monome] using serialosc serialosc:m1000001 (16x8)"));

    ASSERT_FALSE(playing(1));
    ASSERT_TRUE(fake->command(keyCommand(0, 7, 1)));
    EXPECT_TRUE(waitUntil(
        [this]
        {
            block();
            return playing(1);
        }));
    ASSERT_TRUE(fake->command(keyCommand(0, 7, 0)));
    ASSERT_TRUE(fake->command(keyCommand(0, 7, 1)));
    EXPECT_TRUE(waitUntil(
        [this]
        {
            block();
            return !playing(1);
        }));
}

// The controller's own test shows a held key's release coming before "[monome] disconnected"; here the
// processor follows the loss: the tiles go back to their note keyboards and the loops play on.
TEST_F(GridDispatch, RemovedGridReleasesHeldKeysAndThePluginPlaysOn)
{
    ASSERT_TRUE(fake->command(keyCommand(0, 7, 1)));
    ASSERT_TRUE(waitUntil(
        [this]
        {
            block();
            return playing(1);
        }));
    key(0, 2, true);
    key(0, 2, false);
    ASSERT_EQ(processor->gridModel().getGridTilePageMode(0), GridPageMode::PanLevel);
    ASSERT_TRUE(fake->command(keyCommand(3, 2, 1)));
    ASSERT_TRUE(fake->command(R"({"cmd":"remove","id":"m1000001"})"));
    ASSERT_TRUE(waitUntil([this] { return log.indexOf("[monome] disconnected") >= 0; }));

    block();
    EXPECT_EQ(processor->gridModel().getGridTilePageMode(0), GridPageMode::LiveIso);
    for (int i = 0; i < 20; ++i)
        advance(0.01);
    EXPECT_TRUE(playing(1));
    const auto status = processor->getMonomeStatus();
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.text, "monome: disconnected");
}

TEST_F(GridDispatch, CornerTapUnderTheHoldTimeReturnsTheTileToItsNoteKeyboard)
{
    struct Case
    {
        double holdSeconds;
        GridPageMode after;
    };
    for (const auto& c : {Case{0.3, GridPageMode::LiveIso}, Case{0.32, GridPageMode::PanLevel}})
    {
        key(0, 2, true); // menu row 2: pan and level
        key(0, 2, false);
        ASSERT_EQ(processor->gridModel().getGridTilePageMode(0), GridPageMode::PanLevel);
        key(0, 0, true);
        TestClock::seconds += c.holdSeconds;
        key(0, 0, false);
        EXPECT_EQ(processor->gridModel().getGridTilePageMode(0), c.after) << c.holdSeconds;
        EXPECT_EQ(processor->gridModel().getGridTilePageMode(1), GridPageMode::LiveIso);
        advance(1.0);
    }
}

TEST_F(GridDispatch, LoopRowCreatesAMissingLoopAndAssignsItOnceItExists)
{
    ASSERT_FALSE(processor->findLoopByNumber(4));
    openOverlay();
    key(3, 7, true); // the bottom row: loop 4
    EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), "{}") << "nothing before the loop exists";

    processor->loopList().applyGridLoopRequests(); // the message thread's timer
    const auto loop = processor->findLoopByNumber(4);
    ASSERT_TRUE(loop);
    const auto state = processor->getEngine().getLoopState(*loop);
    EXPECT_DOUBLE_EQ(state.windowLengthSeconds, 60.0);
    EXPECT_DOUBLE_EQ(processor->getEngine().getLoopWindowSeconds(*loop).start, 10.0);
    EXPECT_NEAR(state.capacitySeconds, 80.0, 1.0 / 48000.0);

    block();
    EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), R"({"0":4})");
    advance(0.1); // the active loop is published on the next due snapshot
    EXPECT_TRUE(sameVoiceHandle(processor->getPublishedActiveLoop().value_or(VoiceHandle{}), *loop));

    // Loop 16 is asked for, but the hold ends before it exists: nothing is assigned.
    key(3, 7, false);
    processor->queueGridInput(15, 7, true); // loop 16 would be created
    key(15, 7, false);
    key(0, 0, false);
    processor->loopList().applyGridLoopRequests();
    EXPECT_TRUE(processor->findLoopByNumber(16));
    EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), R"({"0":4})")
        << "the hold ended before loop 16 existed: a pending assignment ends with it";
}

// A quick tap on the loop row lets go before the message thread has made the loop: it is still created and
// assigned, as a press assigns.
TEST_F(GridDispatch, AShortLoopRowTapCreatesAndAssignsItsLoop)
{
    openOverlay();
    key(3, 7, true); // loop 4
    TestClock::seconds += 0.06;
    key(3, 7, false);
    processor->loopList().applyGridLoopRequests(); // the message thread's timer
    block();
    const auto loop = processor->findLoopByNumber(4);
    ASSERT_TRUE(loop);
    EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), R"({"0":4})");
    advance(0.1);
    EXPECT_TRUE(sameVoiceHandle(processor->getPublishedActiveLoop().value_or(VoiceHandle{}), *loop));
    key(0, 0, false);
    EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), R"({"0":4})");
}

// Keys reach the audio thread as the grid thread queues them while blocks run back to back; the loop that the
// loop row makes comes in without one silent block of the loop that plays.
TEST_F(GridDispatch, LoopRowCreationLeavesNoGapInTheOutput)
{
    playToneOnLoop(*processor, loop(1));
    AudioThreadWatch audio(*processor);
    ASSERT_TRUE(audio.renderMore(50));
    processor->queueGridInput(0, 0, true);
    ASSERT_TRUE(audio.renderMore(10));
    TestClock::seconds += 0.4; // the overlay shows
    ASSERT_TRUE(audio.renderMore(10));
    processor->queueGridInput(3, 7, true); // loop 4
    ASSERT_TRUE(audio.renderMore(10));
    processor->loopList().applyGridLoopRequests(); // the message thread's timer
    ASSERT_TRUE(audio.renderMore(50));
    processor->queueGridInput(3, 7, false);
    processor->queueGridInput(0, 0, false);
    ASSERT_TRUE(audio.renderMore(10));

    EXPECT_TRUE(processor->findLoopByNumber(4));
    EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), R"({"0":4})");
    EXPECT_EQ(audio.silentBlocks(), 0u) << "among " << audio.renderedBlocks() << " blocks";
}

// Loops sit on the overlay by pan and level; pressing a key of two stacked loops again cycles through them.
TEST_F(GridDispatch, OverlayKeyCyclesThroughStackedLoops)
{
    ASSERT_TRUE(processor->addLoop()); // loop 2, at the same pan and level as loop 1
    block();
    const auto state = processor->getEngine().getLoopState(loop(1));
    const int column = gridPanColumn(16, state.panCurrent);
    const int row = gridLevelRow(8, state.gainDbCurrent);
    openOverlay();
    const char* expected[] = {R"({"0":1})", R"({"0":2})", R"({"0":1})"};
    for (const auto* assignment : expected)
    {
        key(column + 1, row + 1, true);
        key(column + 1, row + 1, false);
        EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), assignment);
    }
    key(column + 3, row, true); // no loop there
    EXPECT_EQ(oneLine(processor->writeGridTileAssignmentsJson()), R"({"0":1})");
    key(0, 0, false);
}

TEST_F(GridDispatch, HoldingTheTilesOwnLoopKeyTwoSecondsRemovesItOnce)
{
    ASSERT_TRUE(processor->findLoopByNumber(1));
    openOverlay();
    key(0, 7, true); // tile 0 plays loop 1 by position
    advance(1.9);
    key(0, 7, false);
    advance(1.0);
    processor->loopList().applyGridLoopRequests();
    EXPECT_TRUE(processor->findLoopByNumber(1)) << "let go at 1.9 s";

    key(0, 7, true);
    advance(1.0);
    advance(1.0);
    processor->loopList().applyGridLoopRequests();
    EXPECT_FALSE(processor->findLoopByNumber(1));

    // A new loop 1 made while the keys are still held is not removed again.
    ASSERT_TRUE(processor->addLoop());
    ASSERT_TRUE(processor->findLoopByNumber(1));
    for (int i = 0; i < 6; ++i)
        advance(0.5);
    processor->loopList().applyGridLoopRequests();
    EXPECT_TRUE(processor->findLoopByNumber(1));
}

static_assert(gridTileIndex(9, 10, 16) == 3, "tiles are numbered across, then down");
static_assert(gridTileIndex(9, 10, 0) == 0, "no tiles before the width is known");

TEST_F(GridDispatch, AnotherInstanceReportsTheGridOwnedElsewhere)
{
    const auto second = makeGridProcessor();
    const auto status = second->getMonomeStatus();
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.text, "monome: owned by another instance");
    EXPECT_TRUE(log.contains("[monome] runtime already owned by another processor instance; skipping start"));
}

// Far more keys than the queue keeps room for arrive between two blocks: the queue grows and none is lost.
TEST_F(GridDispatch, BurstOfKeysBetweenTwoBlocksLosesNone)
{
    ASSERT_FALSE(playing(1));
    constexpr int presses = 2 * static_cast<int>(VORLProcessor::gridInputQueueReserve) + 1;
    for (int i = 0; i < presses; ++i)
    {
        processor->queueGridInput(0, 7, true); // each press toggles play
        processor->queueGridInput(0, 7, false);
    }
    block();
    EXPECT_TRUE(playing(1)) << "an odd number of toggles";
    for (int i = 0; i < presses; ++i)
        processor->queueGridInput(0, 7, true);
    block();
    EXPECT_FALSE(playing(1));
}

TEST_F(GridDispatch, ControlQueueKeepsTheLatest256Events)
{
    for (int i = 0; i < 257; ++i)
    {
        vorl::LoopValueChange event;
        event.set(ParameterKind::pan, i);
        processor->gridModel().pushGridControlEvent(event);
    }
    std::vector<vorl::LoopValueChange> taken;
    processor->gridModel().takeGridControlEvents(taken);
    ASSERT_EQ(taken.size(), 256u);
    EXPECT_EQ(taken.front().valueOf(ParameterKind::pan), 1.0);
    EXPECT_EQ(taken.back().valueOf(ParameterKind::pan), 256.0);
}

// Blocks while a grid thread keeps queueing keys (page changes, corner taps, play toggles): after the first
// block the audio thread allocates and frees nothing.
TEST_F(GridDispatch, BlocksWithKeysArrivingAllocateNothing)
{
    ASSERT_TRUE(processor->addLoop()); // tile 1 plays loop 2
    std::atomic<bool> stop{false};
    std::thread gridThread(
        [&]
        {
            const int menuRows[] = {1, 2, 3, 7};
            for (int i = 0; !stop.load(); ++i)
            {
                const int row = menuRows[i % 4];
                processor->queueGridInput(8, row, true); // tile 1's menu
                processor->queueGridInput(8, row, false);
                processor->queueGridInput(8, 0, true);
                processor->queueGridInput(8, 0, false);
                processor->queueGridInput(10, 3, true); // a page key
                processor->queueGridInput(10, 3, false);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    juce::AudioBuffer<float> buffer(2, 512);
    block();
    heapuse::resetCounts();
    {
        const heapuse::CountingScope counting;
        for (int i = 0; i < 400; ++i)
        {
            buffer.clear();
            runBlock(*processor, buffer);
            TestClock::seconds += 512.0 / 48000.0;
        }
    }
    stop = true;
    gridThread.join();
    const auto counts = heapuse::counted();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
}
} // namespace
} // namespace vorl::test
