#include "TakeWrapRig.h"

#include "processor/JuceRuntimeHostApi.h"

#include <cstdio>

namespace vorl::test
{
namespace
{
// Record presses that reach one block: a take stopped and an overdub started (or more presses) between two of the
// host's blocks, by the processor's calls, the record button, the live-coding runtime, or while the host holds
// processing suspended. They act in their order, as if each had a block of its own: the take ends as any stop
// ends it (its trim, its tail, its region), then the overdub starts.
class RecordPresses : public TakeWrapRig
{
  protected:
    enum class Way
    {
        calls,     // finishRecording, then startRecording
        toggle,    // the record button, twice
        runtime,   // the live-coding runtime's loop calls
        suspended, // the processor's calls while the host holds processing suspended
    };

    struct Row
    {
        int blockFrames;
        double takeRate;
        double overdubRate;
        Way way = Way::calls;
    };

    static constexpr int tailFrames = 5280; // the record fade's 0.1 s post-roll and its 10 ms end fade

    static const char* nameOf(Way way)
    {
        switch (way)
        {
        case Way::calls: return "the processor's calls";
        case Way::toggle: return "the record button";
        case Way::runtime: return "the runtime";
        case Way::suspended: return "calls while suspended";
        }
        return "";
    }

    void press(Way way, bool on)
    {
        if (way == Way::toggle)
        {
            EXPECT_TRUE(processor->toggleRecord(loop));
            return;
        }
        if (way == Way::runtime)
        {
            // This thread is the message thread, where the runtime's calls run.
            JuceRuntimeHostApi api(*processor, std::make_shared<quon::HostCallGate>());
            const auto listed = api.listLoops();
            ASSERT_FALSE(listed.loop_ids.empty());
            EXPECT_TRUE(api.setRecording(listed.loop_ids.front(), on).ok);
            return;
        }
        EXPECT_TRUE(on ? processor->startRecording(loop) : processor->finishRecording(loop));
    }

    // Asked for with the presses, so that it reaches the same block.
    void requestRate(double rate)
    {
        auto controls = *processor->getPublishedLoopControls(loop);
        controls.parameters.playbackRate = rate;
        processor->requestLoopControls(loop, controls);
    }

    // A new loop and its take of the chord, up to the stop: forward, trimmed to what was played; in reverse (never
    // trimmed), over a window set to the take beforehand.
    void recordTake(double rate)
    {
        Case c{"", 0.1, 0.1, false, 1.0};
        c.recordRate = rate;
        prepareTake(c);
        if (rate < 0.0)
        {
            render(static_cast<int>(2 * LoopValueStore::publishIntervalSeconds * sampleRate) / blockFrames +
                       1,
                   Input::silence);
            changeLoopControls(
                [&](LoopControls& controls)
                {
                    controls.parameters.loopLengthSeconds = oneLoopLengthFrames() / sampleRate;
                    controls.loopLengthChanged = true;
                });
        }
        EXPECT_TRUE(processor->startRecording(loop));
        render(takeBlocks, Input::chord);
    }

    // The take's window and recorded range: the take's, not the new loop's 60 s window.
    void expectTheTakesWindow()
    {
        const auto state = engine().getLoopState(loop);
        const auto window = engine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.end - window.start, oneLoopLengthFrames() / sampleRate, 0.02);
        EXPECT_LT(window.start - state.recordedStartSeconds, 0.2);
        EXPECT_LT(state.recordedEndSeconds - window.end, 0.2);
    }

    // The row's take, its presses, an overdub of 2.5 cycles and its stop; answers the loop's cycle in seconds.
    double recordAndOverdub(const Row& row)
    {
        blockFrames = row.blockFrames;
        takeBlocks = 48128 / blockFrames;
        inputFrame = 0;
        recordTake(row.takeRate);
        if (row.overdubRate != row.takeRate)
            requestRate(row.overdubRate);
        // The chord plays on through the take's tail; the overdub's tone comes in as the overdub starts.
        overdubFromFrame = inputFrame + tailFrames;
        if (row.way == Way::suspended)
            processor->suspendProcessing(true);
        press(row.way, false);
        press(row.way, true);
        if (row.way == Way::suspended)
            processor->suspendProcessing(false);

        render(static_cast<int>(0.2 * sampleRate) / blockFrames + 1, Input::chordIntoOverdub);
        const auto overdubbing = engine().getLoopState(loop);
        EXPECT_TRUE(overdubbing.holdsTake) << "the take ended";
        EXPECT_TRUE(overdubbing.isRecording) << "and the overdub started";
        expectTheTakesWindow();

        const double cycleSeconds = oneLoopLengthFrames() / sampleRate;
        const int overdubBlocks =
            static_cast<int>(cycleSeconds * sampleRate / blockFrames * 5 / 2 / std::abs(row.overdubRate));
        render(overdubBlocks, Input::chordIntoOverdub);
        EXPECT_TRUE(processor->finishRecording(loop));
        render(blocksThroughTail(), Input::overdub);
        expectTheTakesWindow();
        const auto window = engine().getLoopWindowSeconds(loop);
        return window.end - window.start;
    }
};
} // namespace

// The rows: every block size from 32 to 4,096 frames, takes and overdubs either way, by every road a
// press comes; the loop then wraps both ways within the rig's bound.
TEST_F(RecordPresses, AStopAndAStartInOneBlockEndTheTakeThenOverdub)
{
    const Row rows[] = {
        {32, 1.0, 1.0},
        {32, 1.0, -1.0},
        {64, 1.0, -1.0},
        {512, 1.0, -1.0},
        {4096, 1.0, -1.0},
        {64, -1.0, 1.0},
        {512, -1.0, 1.0},
        {4096, -1.0, 1.0},
        {512, 1.0, -1.0, Way::toggle},
        {4096, 1.0, 1.0, Way::runtime},
        {512, 1.0, 1.0, Way::suspended},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message()
                     << "take at " << row.takeRate << ", overdub at " << row.overdubRate << ", "
                     << nameOf(row.way) << ", in " << row.blockFrames << "-frame blocks");
        const double cycleSeconds = recordAndOverdub(row);
        for (const double rate : {1.0, -1.0})
        {
            SCOPED_TRACE(::testing::Message() << "played at " << rate);
            const WrapFigures f = playAndMeasure({"", 0.1, 0.1, true, rate}, cycleSeconds);
            std::printf(
                "[ figures  ] %s, blocks %d, take %+.0f, overdub %+.0f, played %+.0f: worst step %.2fx the "
                "material's\n",
                nameOf(row.way), row.blockFrames, row.takeRate, row.overdubRate, rate,
                f.stepBound > 0.0 ? 2.0 * f.largestStep / f.stepBound : 0.0);
            EXPECT_GE(f.wraps, 2);
            EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
            EXPECT_LE(f.largestStep, f.stepBound);
        }
    }
}
} // namespace vorl::test

namespace vorl::test
{
// A start and a stop in one block record that block, as a press in each of two blocks would: the take is one
// block long, trimmed to it. Three or four presses in one block during a take: the take ends with its trim, and
// what the later presses ask follows a block apart each (an overdub re-armed while the take's tail runs, then
// disarmed; or re-armed again), never cutting the loop below its take.
TEST_F(RecordPresses, MorePressesInOneBlockActABlockApartEach)
{
    for (const int frames : {512, 4096})
    {
        SCOPED_TRACE(::testing::Message() << "in " << frames << "-frame blocks");
        blockFrames = frames;
        takeBlocks = 48128 / blockFrames;
        inputFrame = 0;
        prepareTake({"", 0.1, 0.1, false, 1.0});
        const double windowStart = engine().getLoopWindowSeconds(loop).start;
        EXPECT_TRUE(processor->startRecording(loop));
        EXPECT_TRUE(processor->finishRecording(loop));
        render(blocksThroughTail(), Input::chord);
        const auto window = engine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.start, windowStart, 1e-9);
        EXPECT_NEAR(window.end - window.start, blockFrames / sampleRate, 1e-9) << "the block the take had";
        EXPECT_TRUE(engine().getLoopState(loop).holdsTake);
        const auto& audio = processor->findLoop(loop)->left;
        const auto first = static_cast<std::size_t>(std::llround(window.start * sampleRate));
        EXPECT_GT(*std::max_element(audio.begin() + static_cast<std::ptrdiff_t>(first + 480),
                                    audio.begin() + static_cast<std::ptrdiff_t>(first) + blockFrames),
                  0.1)
            << "it holds the chord past its fade-in";

        for (const int presses : {3, 4})
        {
            SCOPED_TRACE(::testing::Message() << presses << " presses of the record button");
            inputFrame = 0;
            recordTake(1.0);
            for (int p = 0; p < presses; ++p)
                EXPECT_TRUE(processor->toggleRecord(loop));
            render(blocksThroughTail() + 4, Input::chord);
            expectTheTakesWindow();
            const auto state = engine().getLoopState(loop);
            EXPECT_TRUE(state.holdsTake);
            EXPECT_EQ(state.isRecording, presses == 4);
            if (presses == 4)
            {
                EXPECT_TRUE(processor->finishRecording(loop));
                render(blocksThroughTail(), Input::chord);
                expectTheTakesWindow();
            }
            const double cycleSeconds = engine().getLoopWindowLength(loop).value;
            for (const double rate : {1.0, -1.0})
            {
                SCOPED_TRACE(::testing::Message() << "played at " << rate);
                const WrapFigures f = playAndMeasure({"", 0.1, 0.1, false, rate}, cycleSeconds);
                std::printf(
                    "[ figures  ] %d presses, blocks %d, played %+.0f: worst step %.2fx the material's\n",
                    presses, blockFrames, rate, f.stepBound > 0.0 ? 2.0 * f.largestStep / f.stepBound : 0.0);
                EXPECT_GE(f.wraps, 2);
                EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds)
                    << "deepest " << f.deepestDipDb << " dB";
                EXPECT_LE(f.largestStep, f.stepBound);
            }
        }
    }
}
} // namespace vorl::test
