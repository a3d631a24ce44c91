#include "TakeWrapRig.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace vorl::test
{
namespace
{
// The host saves while a take ends: from the block that applies a stop (or in which a take of one loop length
// ends itself) to a few blocks on, while its gap and its post-roll are still being written. The save runs on a
// thread of its own, as a host's does, while this thread plays the audio thread's blocks at their real pace.
class TakeEndSaves : public TakeWrapRig
{
  protected:
    enum class Take
    {
        stoppedByHand,        // free, "keep only what was recorded", finishRecording
        oneLoopLengthReverse, // recorded at rate -1, ends itself
        oneLoopLengthForward,
    };

    struct Row
    {
        Take take;
        int hostBlockFrames;
        int framesAfterStop; // how far past the start of the stop's block the save is called
        int framesShortOfBlock = 0;
    };

    // The loop as it lies in its buffers, in frames from the window's start.
    struct Layout
    {
        std::int64_t windowLength = 0;
        std::int64_t recordedBefore = 0; // recorded frames before the window's start
        std::int64_t recordedAfter = 0;  // and past its end
        std::int64_t regionStart = 0;
        std::int64_t regionEnd = 0;
        std::vector<double> edges; // the window and a wrap's shortest reach on either side
    };

    static constexpr std::int64_t shortestReachFrames = 482; // 10 ms and the spline's two frames, at rate 1

    Layout readLayout()
    {
        const auto placed = engine().getLoopExportPlacement(loop).frames;
        const auto state = engine().getLoopState(loop);
        const double frameRate = hostRate * state.sourceRateRatio;
        Layout l;
        const std::int64_t start = placed.windowStart;
        l.windowLength = std::int64_t{placed.windowEnd} - start;
        l.recordedBefore = start - std::int64_t{placed.recordedStart};
        l.recordedAfter = std::int64_t{placed.recordedEnd} - placed.windowEnd;
        l.regionStart = std::llround(state.regionStartSeconds * frameRate) - start;
        l.regionEnd = std::llround(state.regionEndSeconds * frameRate) - start;
        const auto& left = processor->findLoop(loop)->left;
        for (std::int64_t k = start - shortestReachFrames;
             k < std::int64_t{placed.windowEnd} + shortestReachFrames; ++k)
            l.edges.push_back(k >= 0 && k < static_cast<std::int64_t>(left.size())
                                  ? left[static_cast<std::size_t>(k)]
                                  : 0.0);
        return l;
    }

    // The host's save on its own thread; blocks of the chord go on at their pace until it ends. Answers the
    // chunk and how long the save took.
    std::pair<juce::MemoryBlock, double> saveWhileBlocksRun()
    {
        juce::MemoryBlock chunk;
        std::atomic<bool> saved{false};
        const auto began = std::chrono::steady_clock::now();
        std::atomic<double> took{0.0};
        std::thread saver(
            [&]
            {
                processor->getStateInformation(chunk);
                took.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
                saved.store(true);
            });
        const auto blockTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(blockFrames / sampleRate));
        auto due = began;
        while (!saved.load())
        {
            render(1, Input::chord);
            due += blockTime;
            std::this_thread::sleep_until(due);
        }
        saver.join();
        return {std::move(chunk), took.load()};
    }

    // The rig asks for the mode and the rate in one request; once it is published, the take is one loop length
    // and ends itself.
    void expectOneLoopLength()
    {
        render(static_cast<int>(2 * LoopValueStore::publishIntervalSeconds * sampleRate) / blockFrames,
               Input::silence);
        EXPECT_EQ(processor->getPublishedLoopControls(loop)->parameters.recordMode,
                  static_cast<std::int32_t>(RecordMode::loopLength));
    }

    static const char* nameOf(Take take)
    {
        switch (take)
        {
        case Take::stoppedByHand: return "free take stopped by hand";
        case Take::oneLoopLengthReverse: return "one loop length at rate -1";
        case Take::oneLoopLengthForward: return "one loop length at rate 1";
        }
        return "";
    }
};
} // namespace

// Every moment of a take's end, at host blocks of 32 to 512 frames: the reopened loop is the take as its session
// holds it once the tail has ended (its window and region, every frame of the window, and a wrap's shortest reach
// of post-roll past each edge), and wraps both ways within the rig's bound.
TEST_F(TakeEndSaves, ASaveAtAnyMomentOfATakesEndReopensAsTheTake)
{
    const Row rows[] = {
        {Take::stoppedByHand, 32, 0},
        {Take::stoppedByHand, 32, 32},
        {Take::stoppedByHand, 32, 64},
        {Take::stoppedByHand, 32, 128},
        {Take::stoppedByHand, 32, 256},
        {Take::stoppedByHand, 64, 0},
        {Take::stoppedByHand, 64, 128},
        {Take::stoppedByHand, 512, 0},
        {Take::oneLoopLengthReverse, 32, 0},
        {Take::oneLoopLengthReverse, 32, 32},
        {Take::oneLoopLengthReverse, 32, 64},
        {Take::oneLoopLengthReverse, 32, 128},
        {Take::oneLoopLengthReverse, 64, 0},
        {Take::oneLoopLengthReverse, 512, 0},
        {Take::oneLoopLengthForward, 32, 0},
        {Take::oneLoopLengthForward, 32, 256},
        {Take::oneLoopLengthForward, 64, 0},
        {Take::oneLoopLengthForward, 512, 0},
        // Ends three frames before its block does: four of the gap's frames wait for the next block.
        {Take::oneLoopLengthForward, 64, 0, 3},
        {Take::oneLoopLengthReverse, 512, 0, 3},
    };
    for (const Row& row : rows)
    {
        const auto label = ::testing::Message()
                           << nameOf(row.take) << ", blocks of " << row.hostBlockFrames << ", saved "
                           << row.framesAfterStop << " frames after the stop's block began"
                           << (row.framesShortOfBlock > 0 ? ", ending inside its block" : "");
        SCOPED_TRACE(label);
        blockFrames = row.hostBlockFrames;
        takeBlocks = 48128 / blockFrames;
        takeFramesShortOfBlock = row.framesShortOfBlock;
        Case c{"", 0.1, 0.1, false, 1.0};
        c.oneLoopLength = row.take != Take::stoppedByHand;
        c.recordRate = row.take == Take::oneLoopLengthReverse ? -1.0 : 1.0;

        prepareTake(c);
        if (c.oneLoopLength)
            expectOneLoopLength();
        EXPECT_TRUE(processor->startRecording(loop));
        // The stop's block comes next.
        render(takeBlocks - (row.framesShortOfBlock > 0 ? 1 : 0), Input::chord);
        if (row.take == Take::stoppedByHand)
        {
            EXPECT_TRUE(processor->finishRecording(loop));
        }
        render(row.framesAfterStop / blockFrames, Input::chord);
        const auto [chunk, saveSeconds] = saveWhileBlocksRun();
        EXPECT_LT(saveSeconds, 1.0);
        render(static_cast<int>(0.3 * sampleRate) / blockFrames, Input::silence); // the tail ends
        const Layout session = readLayout();
        ASSERT_GT(session.windowLength, 0);

        for (const double rate : {1.0, -1.0})
        {
            SCOPED_TRACE(::testing::Message() << "played at rate " << rate);
            auto next = makePreparedProcessor(blockFrames);
            next->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
            playOn(std::move(next));
            const Layout reopened = readLayout();
            EXPECT_EQ(reopened.windowLength, session.windowLength);
            EXPECT_NEAR(reopened.regionStart, session.regionStart, 1);
            EXPECT_NEAR(reopened.regionEnd, session.regionEnd, 1);
            EXPECT_GE(reopened.recordedBefore, std::min(session.recordedBefore, shortestReachFrames));
            EXPECT_GE(reopened.recordedAfter, std::min(session.recordedAfter, shortestReachFrames));
            std::int64_t unequal = 0;
            std::int64_t firstUnequal = -1;
            for (std::size_t k = 0; k < std::min(reopened.edges.size(), session.edges.size()); ++k)
                if (std::abs(reopened.edges[k] - session.edges[k]) > 1e-6)
                {
                    if (firstUnequal < 0)
                        firstUnequal = static_cast<std::int64_t>(k) - shortestReachFrames;
                    ++unequal;
                }
            EXPECT_EQ(unequal, 0) << "the first at " << firstUnequal << " frames from the window's start";

            c.playRate = rate;
            const WrapFigures f = playAndMeasure(c, static_cast<double>(session.windowLength) / sampleRate);
            std::printf(
                "[ figures  ] %s, blocks %d, +%d frames%s, rate %+.0f: worst step %.2fx the material's\n",
                nameOf(row.take), row.hostBlockFrames, row.framesAfterStop,
                row.framesShortOfBlock > 0 ? " (inside its block)" : "", rate,
                f.stepBound > 0.0 ? 2.0 * f.largestStep / f.stepBound : 0.0);
            EXPECT_GE(f.wraps, 2);
            EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
            EXPECT_LE(f.largestStep, f.stepBound);
        }
    }
}
} // namespace vorl::test
