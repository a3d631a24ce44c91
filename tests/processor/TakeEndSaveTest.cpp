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

    // How a host leaves the processor without blocks around a take's end.
    enum class Pause
    {
        noBlocks,            // its transport stops: no block comes
        released,            // it deactivates the plug-in (releaseResources)
        releasedBeforeStop,  // the same before the stop is pressed
        suspended,           // it suspends processing
        suspendedBeforeStop, // the same before the stop is pressed: the thread that suspended takes the stop
                             // at once, and the engine's part of it waits for a block
        bypassed,            // blocks come through the bypass
    };

    // The loop in its buffers, in frames of them: the same frames in a session and in the loop its save
    // reopens as.
    struct Kept
    {
        std::int64_t windowStart = 0, windowEnd = 0;
        std::int64_t regionStart = 0, regionEnd = 0;
        std::int64_t recordedStart = 0, recordedEnd = 0;
        std::vector<double> left;
        std::int64_t windowLength() const { return windowEnd - windowStart; }
        double at(std::int64_t k) const
        {
            return k >= 0 && k < static_cast<std::int64_t>(left.size()) ? left[static_cast<std::size_t>(k)]
                                                                        : 0.0;
        }
    };

    bool bypassing = false;

    void runOneBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (!bypassing)
        {
            TakeWrapRig::runOneBlock(buffer, midi);
            return;
        }
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->processBlockBypassed(buffer, midi);
    }

    Kept keep()
    {
        const auto placed = engine().getLoopExportPlacement(loop).frames;
        const auto state = engine().getLoopState(loop);
        const double frameRate = hostRate * state.sourceRateRatio;
        Kept k;
        k.windowStart = placed.windowStart;
        k.windowEnd = placed.windowEnd;
        k.regionStart = std::llround(state.regionStartSeconds * frameRate);
        k.regionEnd = std::llround(state.regionEndSeconds * frameRate);
        k.recordedStart = placed.recordedStart;
        k.recordedEnd = placed.recordedEnd;
        k.left = processor->findLoop(loop)->left;
        return k;
    }

    // The chunk saved on this thread while no block runs, and how long the save took.
    std::pair<juce::MemoryBlock, double> saveWithoutBlocks()
    {
        juce::MemoryBlock chunk;
        const auto began = std::chrono::steady_clock::now();
        processor->getStateInformation(chunk);
        return {std::move(chunk),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
    }

    // Frames of the reopened loop that differ from the session's, from a wrap's shortest reach before the
    // reopened window to one past it.
    static std::int64_t framesUnlike(const Kept& reopened, const Kept& session)
    {
        std::int64_t unequal = 0;
        for (std::int64_t k = reopened.windowStart - shortestReachFrames;
             k < reopened.windowEnd + shortestReachFrames; ++k)
            unequal += std::abs(reopened.at(k) - session.at(k)) > 1e-6 ? 1 : 0;
        return unequal;
    }

    // The chunk opened in a new instance, played at the rate; answers the loop as it opened and its wraps.
    std::pair<Kept, WrapFigures> reopenAndPlay(const juce::MemoryBlock& chunk, Case c, double rate)
    {
        auto next = makePreparedProcessor(blockFrames);
        next->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        playOn(std::move(next));
        Kept reopened = keep();
        c.playRate = rate;
        const auto f = playAndMeasure(c, static_cast<double>(reopened.windowLength()) / sampleRate);
        return {std::move(reopened), f};
    }

    struct PauseRow
    {
        Take take;
        int hostBlockFrames;
        int blocksAfterStop; // rendered between the stop and the pause
        Pause pause;
    };

    // The take ends, the host pauses as the row says and saves. The reopened loop is the take as its session
    // holds it once blocks come back, drawn back at its end by no more than a wrap's shortest reach and the stop's
    // gap, so that a wrap's reach of what the take wrote lies past it: its window and region, every frame of them
    // and of that reach on either side, and wraps both ways within the rig's bound.
    void saveAsATakeEnds(const PauseRow& row)
    {
        SCOPED_TRACE(::testing::Message()
                     << nameOf(row.take) << ", blocks of " << row.hostBlockFrames << ", "
                     << row.blocksAfterStop << " after the stop, then " << nameOf(row.pause));
        const Case c = prepareRow(row.take, row.hostBlockFrames);
        EXPECT_TRUE(processor->startRecording(loop));
        render(takeBlocks, Input::chord);
        if (row.pause == Pause::releasedBeforeStop)
            processor->releaseResources();
        if (row.pause == Pause::suspendedBeforeStop)
            processor->suspendProcessing(true);
        if (row.take == Take::stoppedByHand)
        {
            EXPECT_TRUE(processor->finishRecording(loop));
        }
        render(row.blocksAfterStop, Input::chord);
        if (row.pause == Pause::released)
            processor->releaseResources();
        if (row.pause == Pause::suspended)
            processor->suspendProcessing(true);
        bypassing = row.pause == Pause::bypassed;
        const auto [chunk, saveSeconds] = bypassing ? saveWhileBlocksRun() : saveWithoutBlocks();

        // The host runs blocks again: the session carries its stop out and its tail ends.
        bypassing = false;
        if (row.pause == Pause::released || row.pause == Pause::releasedBeforeStop)
            processor->prepareToPlay(sampleRate, blockFrames);
        if (row.pause == Pause::suspended || row.pause == Pause::suspendedBeforeStop)
            processor->suspendProcessing(false);
        render(blocksThroughTail(), Input::chord);
        render(static_cast<int>(0.3 * sampleRate) / blockFrames, Input::silence);
        const Kept session = keep();
        ASSERT_GT(session.windowLength(), 0);
        EXPECT_NEAR(session.windowLength(), 48128, 2 * blockFrames) << "the session trims as a stop does";

        const bool endsAtStart = row.take == Take::oneLoopLengthReverse;
        for (const double rate : {1.0, -1.0})
        {
            SCOPED_TRACE(::testing::Message() << "played at rate " << rate);
            const auto [reopened, f] = reopenAndPlay(chunk, c, rate);
            // Drawn back where the take ended, by what a wrap reads past it less what the tail had written.
            const std::int64_t drawnBack = session.windowLength() - reopened.windowLength();
            EXPECT_GE(drawnBack, 0);
            EXPECT_LE(drawnBack, shortestReachFrames + 9);
            EXPECT_NEAR(endsAtStart ? reopened.windowEnd : reopened.windowStart,
                        endsAtStart ? session.windowEnd : session.windowStart, 1);
            EXPECT_NEAR(reopened.regionStart, reopened.windowStart, 1);
            EXPECT_NEAR(reopened.regionEnd, reopened.windowEnd, 1);
            EXPECT_GE(endsAtStart ? reopened.windowStart - reopened.recordedStart
                                  : reopened.recordedEnd - reopened.windowEnd,
                      shortestReachFrames);
            EXPECT_EQ(framesUnlike(reopened, session), 0);
            std::printf(
                "[ figures  ] %s, blocks %d, +%d blocks, %s, rate %+.0f: saved in %.2f s, drawn back %lld "
                "frames, worst step %.2fx the material's\n",
                nameOf(row.take), row.hostBlockFrames, row.blocksAfterStop, nameOf(row.pause), rate,
                saveSeconds, static_cast<long long>(drawnBack),
                f.stepBound > 0.0 ? 2.0 * f.largestStep / f.stepBound : 0.0);
            EXPECT_GE(f.wraps, 2);
            EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
            EXPECT_LE(f.largestStep, f.stepBound);
        }
    }

    struct MidTakeRow
    {
        Take take;
        int hostBlockFrames;
        bool blocksRun;    // the save runs on its own thread while blocks play at their pace
        double rate = 1.0; // the take records and plays at it
    };

    // A save half a second into a take of about two (a save beside blocks may take half a second under a
    // sanitizer, and a take of one loop length must still record as it ends): the reopened loop is the take so far, as a stop at the save's moment
    // would leave it (a free take trimmed to what it wrote, less a wrap's reach of it past the window's end; a
    // take of one loop length in its set window), and the session's take goes on as if no save had come.
    void saveInTheMiddleOfATake(const MidTakeRow& row)
    {
        SCOPED_TRACE(::testing::Message()
                     << nameOf(row.take) << ", blocks of " << row.hostBlockFrames
                     << (row.blocksRun ? ", saved while blocks run" : ", saved while no block runs")
                     << ", rate " << row.rate);
        const Case c = prepareRow(row.take, row.hostBlockFrames, row.rate, 2 * 48128);
        // Frames of the loop's buffers a frame of input takes, and a wrap's shortest reach at the loop's rate.
        const double speed = std::abs(row.rate);
        const auto reach = static_cast<std::int64_t>(std::ceil(480.0 * std::max(1.0, speed))) + 2;
        EXPECT_TRUE(processor->startRecording(loop));
        const std::uint64_t takeBegan = inputFrame;
        render(takeBlocks / 4, Input::chord);
        const auto recordedBeforeSave = std::llround(static_cast<double>(inputFrame - takeBegan) * speed);
        const auto [chunk, saveSeconds] = row.blocksRun ? saveWhileBlocksRun() : saveWithoutBlocks();
        const auto recordedBySaveEnd = std::llround(static_cast<double>(inputFrame - takeBegan) * speed);
        EXPECT_TRUE(engine().getLoopState(loop).isRecording) << "the session's take goes on";

        render(std::max(1, takeBlocks - static_cast<int>(recordedBySaveEnd / speed / blockFrames)),
               Input::chord);
        const auto recordedInAll = std::llround(static_cast<double>(inputFrame - takeBegan) * speed);
        if (!c.oneLoopLength)
        {
            EXPECT_TRUE(processor->finishRecording(loop));
        }
        render(blocksThroughTail(), Input::chord);
        render(static_cast<int>(0.3 * sampleRate) / blockFrames, Input::silence);
        const Kept session = keep();
        if (c.oneLoopLength)
        {
            auto next = makePreparedProcessor(blockFrames);
            next->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
            playOn(std::move(next));
            const Kept reopened = keep();
            EXPECT_EQ(reopened.windowStart, session.windowStart);
            EXPECT_EQ(reopened.windowEnd, session.windowEnd) << "the take keeps its set window";
            return;
        }
        EXPECT_NEAR(session.windowLength(), recordedInAll, 2 * blockFrames * speed)
            << "the session's take is whole";
        for (const double rate : {row.rate, -row.rate})
        {
            SCOPED_TRACE(::testing::Message() << "played at rate " << rate);
            const auto [reopened, f] = reopenAndPlay(chunk, c, rate);
            EXPECT_NEAR(reopened.windowStart, session.windowStart, 1);
            EXPECT_GE(reopened.windowLength(), recordedBeforeSave - reach - 9);
            EXPECT_LE(reopened.windowLength(), recordedBySaveEnd - reach);
            EXPECT_NEAR(reopened.regionStart, reopened.windowStart, 1);
            EXPECT_NEAR(reopened.regionEnd, reopened.windowEnd, 1);
            EXPECT_GE(reopened.recordedEnd - reopened.windowEnd, reach);
            EXPECT_EQ(framesUnlike(reopened, session), 0);
            std::printf(
                "[ figures  ] save in the middle of a take, blocks %d%s, rate %+.1f: saved in %.2f s, %lld "
                "of %lld frames recorded by then kept, worst step %.2fx the material's\n",
                row.hostBlockFrames, row.blocksRun ? " running" : " stopped", rate, saveSeconds,
                static_cast<long long>(reopened.windowLength()), static_cast<long long>(recordedBySaveEnd),
                f.stepBound > 0.0 ? 2.0 * f.largestStep / f.stepBound : 0.0);
            EXPECT_GE(f.wraps, 2);
            EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
            EXPECT_LE(f.largestStep, f.stepBound);
        }
    }

    // A new session with blocks of the row's length, set up for a take of about takeFrames, up to its record press.
    Case prepareRow(Take take, int hostBlockFrames, double rate = 1.0, int takeFrames = 48128)
    {
        blockFrames = hostBlockFrames;
        takeBlocks = takeFrames / blockFrames;
        takeFramesShortOfBlock = 0;
        Case c{"", 0.1, 0.1, false, rate};
        c.oneLoopLength = take != Take::stoppedByHand;
        c.recordRate = take == Take::oneLoopLengthReverse ? -rate : rate;
        prepareTake(c);
        if (c.oneLoopLength)
            expectOneLoopLength();
        return c;
    }

    static const char* nameOf(Pause pause)
    {
        switch (pause)
        {
        case Pause::noBlocks: return "no blocks";
        case Pause::released: return "released";
        case Pause::releasedBeforeStop: return "released before the stop";
        case Pause::suspended: return "suspended";
        case Pause::suspendedBeforeStop: return "suspended before the stop";
        case Pause::bypassed: return "bypassed";
        }
        return "";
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

// The saves that come while the host runs no block at all: they and the session run on the test's one thread.
class SavesWithoutBlocks : public TakeEndSaves
{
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

// The host stops running blocks, or deactivates or suspends the plug-in, at a take's end (before its stop is carried
// out, or with its post-roll cut 25-57 frames past the window's end) and saves meanwhile.
TEST_F(SavesWithoutBlocks, ASaveWhileTheHostRunsNoBlocksReopensAsTheTakeItsStopEnds)
{
    const PauseRow rows[] = {
        {Take::stoppedByHand, 512, 0, Pause::noBlocks},
        {Take::stoppedByHand, 512, 0, Pause::released},
        {Take::stoppedByHand, 512, 0, Pause::releasedBeforeStop},
        {Take::stoppedByHand, 512, 0, Pause::suspendedBeforeStop},
        {Take::stoppedByHand, 4096, 0, Pause::noBlocks},
        {Take::stoppedByHand, 32, 1, Pause::noBlocks},
        {Take::stoppedByHand, 32, 2, Pause::released},
        {Take::stoppedByHand, 64, 1, Pause::suspended},
        {Take::oneLoopLengthForward, 32, 1, Pause::noBlocks},
        {Take::oneLoopLengthReverse, 64, 1, Pause::released},
    };
    for (const PauseRow& row : rows)
        saveAsATakeEnds(row);
}

// The same while the host bypasses the plug-in: blocks come, on the audio thread, but render no loop.
TEST_F(TakeEndSaves, ASaveWhileTheHostBypassesThePlugInReopensAsTheTakeItsStopEnds)
{
    const PauseRow rows[] = {
        {Take::stoppedByHand, 512, 0, Pause::bypassed},
        {Take::stoppedByHand, 64, 1, Pause::bypassed},
    };
    for (const PauseRow& row : rows)
        saveAsATakeEnds(row);
}

// An autosave on the host's thread while blocks play (and, say, a crash before the take is stopped).
TEST_F(TakeEndSaves, AnAutosaveInTheMiddleOfATakeKeepsTheTakeSoFar)
{
    const MidTakeRow rows[] = {
        {Take::stoppedByHand, 512, true},
        {Take::stoppedByHand, 64, true},
        {Take::oneLoopLengthForward, 512, true},
    };
    for (const MidTakeRow& row : rows)
        saveInTheMiddleOfATake(row);
}

// The same while the host runs no block: its transport stopped in the middle of the take.
TEST_F(SavesWithoutBlocks, ASaveInTheMiddleOfATakeKeepsTheTakeSoFar)
{
    const MidTakeRow rows[] = {
        {Take::stoppedByHand, 512, false},
        {Take::stoppedByHand, 4096, false},
        {Take::oneLoopLengthForward, 512, false},
        // At rate 2 a wrap's shortest fade reads twice as far past the window's end.
        {Take::stoppedByHand, 512, false, 2.0},
    };
    for (const MidTakeRow& row : rows)
        saveInTheMiddleOfATake(row);
}
} // namespace vorl::test
