// Two taps of a tile's record key that the audio thread dispatches in one block, with the processor's real grid
// controller and the fake serialosc daemon: the take ends as any stop ends it, then the overdub starts, and the
// loop wraps both ways within the take rig's bound.

#include "GridFixture.h"
#include "TakeWrapRig.h"

#include <cstdio>

namespace vorl::test
{
namespace
{
class GridRecordPresses : public TakeWrapRig
{
  protected:
    std::unique_ptr<FakeSerialOsc> fake;

    void SetUp() override
    {
        fake = std::make_unique<FakeSerialOsc>(std::vector<FakeSerialOsc::Device>{monome128});
        ASSERT_TRUE(fake->ready());
        MonomeGridController::setDefaultSerialOscPort(fake->port());
    }

    void TearDown() override
    {
        processor = nullptr;
        ownProcessor.reset();
        MonomeGridController::setDefaultSerialOscPort(SerialOscGridRuntime::defaultSerialOscPort);
    }

    // A processor that claims the fake's grid when prepared, as the plug-in's does.
    void openSession() override
    {
        processor = nullptr;
        ownProcessor.reset(); // lets the grid go
        auto made = makeProcessor();
        made->gridHost().enableGridSearch();
        made->setClock(&TestClock::now);
        made->prepareToPlay(sampleRate, blockFrames);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!made->getMonomeStatus().connected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(made->getMonomeStatus().connected);
        ownProcessor = std::move(made);
        processor = ownProcessor.get();
    }
};
} // namespace

TEST_F(GridRecordPresses, TwoTapsOfTheRecordKeyInOneBlockEndTheTakeThenOverdub)
{
    struct Row
    {
        int blockFrames;
        double overdubRate;
    };
    const Row rows[] = {{64, -1.0}, {512, -1.0}, {4096, 1.0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message()
                     << "overdub at " << row.overdubRate << ", in " << row.blockFrames << "-frame blocks");
        blockFrames = row.blockFrames;
        takeBlocks = 48128 / blockFrames;
        inputFrame = 0;
        prepareTake({"", 0.1, 0.1, false, 1.0});
        EXPECT_TRUE(processor->startRecording(loop));
        render(takeBlocks, Input::chord);
        if (row.overdubRate != 1.0)
        {
            auto controls = *processor->getPublishedLoopControls(loop);
            controls.parameters.playbackRate = row.overdubRate;
            processor->requestLoopControls(loop, controls);
        }
        overdubFromFrame = inputFrame + 5280; // the chord plays on through the take's tail
        // Tile 0's menu column, row 6: its loop's record key, tapped twice.
        for (int tap = 0; tap < 2; ++tap)
        {
            processor->queueGridInput(0, 6, true);
            processor->queueGridInput(0, 6, false);
        }
        render(static_cast<int>(0.2 * sampleRate) / blockFrames + 1, Input::chordIntoOverdub);
        const auto state = engine().getLoopState(loop);
        EXPECT_TRUE(state.holdsTake) << "the take ended";
        EXPECT_TRUE(state.isRecording) << "and the overdub started";
        const auto window = engine().getLoopWindowSeconds(loop);
        const double cycleSeconds = window.end - window.start;
        EXPECT_NEAR(cycleSeconds, oneLoopLengthFrames() / sampleRate, 0.02) << "trimmed to the take";
        EXPECT_LT(state.recordedEndSeconds - window.end, 0.2) << "its recorded range is the take's";

        render(static_cast<int>(cycleSeconds * sampleRate / blockFrames * 5 / 2), Input::chordIntoOverdub);
        EXPECT_TRUE(processor->finishRecording(loop));
        render(blocksThroughTail(), Input::overdub);
        for (const double rate : {1.0, -1.0})
        {
            SCOPED_TRACE(::testing::Message() << "played at " << rate);
            const WrapFigures f = playAndMeasure({"", 0.1, 0.1, true, rate}, cycleSeconds);
            std::printf("[ figures  ] grid, blocks %d, overdub %+.0f, played %+.0f: worst step %.2fx the "
                        "material's\n",
                        row.blockFrames, row.overdubRate, rate,
                        f.stepBound > 0.0 ? 2.0 * f.largestStep / f.stepBound : 0.0);
            EXPECT_GE(f.wraps, 2);
            EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
            EXPECT_LE(f.largestStep, f.stepBound);
        }
    }
}
} // namespace vorl::test
