#include "AudioThreadWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace vorl::test
{
namespace
{
// A session save copies a loop while the audio thread records into it. No slice may be read while a block
// writes it (ThreadSanitizer reports it otherwise), audio keeps running, and a loop that no longer records is
// copied exactly.
TEST(LoopExportCopy, CopiesALoopWhileTheAudioThreadRecordsIntoIt)
{
    const auto processor = makePreparedProcessor();
    const auto loop = processor->getVoiceHandles().front();
    ASSERT_TRUE(processor->startRecording(loop));

    std::atomic<bool> copying{true};
    std::atomic<int> blocks{0}, suspendedBlocks{0};
    std::thread audio(
        [&]
        {
            juce::MidiBuffer midi;
            for (long long frame = 0; copying.load(); frame += 512)
            {
                if (processor->isSuspended())
                    ++suspendedBlocks;
                auto buffer = sineBlock(512, frame);
                runBlock(*processor, buffer, midi);
                ++blocks;
            }
        });
    for (int copy = 0; copy < 3; ++copy)
    {
        const int before = blocks.load();
        const auto copied = processor->copyLoopForExport(loop);
        EXPECT_EQ(copied.status, EngineStatus::ok);
        EXPECT_EQ(copied.loopNumber, 1);
        EXPECT_EQ(copied.left.size(), copied.placement.capacityFrames);
        EXPECT_EQ(copied.right.size(), copied.placement.capacityFrames);
        // Audio went on between the slices (the loop's buffer is hundreds of them), never suspended.
        EXPECT_GT(blocks.load(), before);
        EXPECT_EQ(suspendedBlocks.load(), 0);
    }
    copying = false;
    audio.join();
    EXPECT_TRUE(processor->getEngine().getLoopState(loop).isRecording);

    ASSERT_TRUE(processor->stopRecording(loop));
    renderSilence(*processor);
    const auto copied = processor->copyLoopForExport(loop);
    const auto& record = *processor->findLoop(loop);
    ASSERT_EQ(copied.status, EngineStatus::ok);
    EXPECT_TRUE(copied.left == record.left);
    EXPECT_TRUE(copied.right == record.right);
    EXPECT_GT(*std::max_element(copied.left.begin(), copied.left.end()), 0.1) << "the sine was recorded";

    EXPECT_EQ(processor->copyLoopForExport(invalidVoiceHandle).status, EngineStatus::invalid_voice_id);
}

// A loop made, duplicated or removed while a session save copies a long loop gets in between two of the copy's
// shares, not after the rest of the copy; the copy then goes on and is whole. The copy of an 80 s loop that
// holds audio throughout takes some tens of blocks on the real clock, the change comes a few blocks in: how
// many blocks pass while the saver wakes up to let it in depends on the machine's load, whether the copy is
// still under way does not.
TEST(LoopExportCopy, AStructuralChangeWaitingDuringTheCopyGetsInBetweenTwoShares)
{
    const auto processor = makePreparedProcessor(64);
    const auto loop = processor->getVoiceHandles().front();
    auto& record = *processor->findLoop(loop);
    for (std::size_t i = 0; i < record.left.size(); ++i)
        record.left[i] = record.right[i] =
            0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * i / 48000.0);
    placeWrittenAudio(*processor, loop);
    processor->getEngine().applyTransportAction(loop, TransportAction::Play);
    renderSilence(*processor);
    const std::size_t copyShares = record.left.size() * 4 * sizeof(double) / (2 * 1024 * 1024);
    ASSERT_GT(copyShares, 40u);
    AudioThreadWatch audio(*processor, 64, AudioThreadWatch::Pace::realTime);
    ASSERT_TRUE(audio.renderMore(2));

    LoopExportCopy copied;
    std::atomic<bool> copyEnded{false};
    std::thread saver(
        [&]
        {
            copied = processor->copyLoopForExport(loop);
            copyEnded = true;
        });
    auto& structural = processor->structuralChanges();
    // The copy holds the loop list while it runs: held at two looks a few blocks apart.
    const auto listHeld = [&]
    {
        const juce::ScopedTryLock list(structural.lock());
        return !list.isLocked();
    };
    while (!listHeld() || !audio.renderMore(3) || !listHeld())
        std::this_thread::yield();
    bool endedBeforeTheChange = true;
    {
        const StructuralChanges::HandOver change(structural);
        endedBeforeTheChange = copyEnded.load();
    }
    saver.join();
    EXPECT_FALSE(endedBeforeTheChange)
        << "the change waited for the whole copy of " << copyShares << " shares";
    ASSERT_EQ(copied.status, EngineStatus::ok);
    EXPECT_TRUE(copied.left == record.left && copied.right == record.right);
}
// An export started right after a clear holds silence, never the audio the clear is still zeroing: while blocks
// run (they zero a share each), and while none do (the copier goes on alone, once no block has come for a few blocks' length).
TEST(LoopExportCopy, AnExportRightAfterAClearHoldsOnlySilence)
{
    for (const bool blocksRun : {true, false})
    {
        SCOPED_TRACE(blocksRun ? "blocks run" : "no blocks");
        const auto processor = makePreparedProcessor(64);
        const auto loop = processor->getVoiceHandles().front();
        playToneOnLoop(*processor, loop);
        auto& record = *processor->findLoop(loop);
        // The zeroing starts at the window, half way in: a copy from the buffer's start comes before it.
        auto values = *processor->makeVoiceParameters(loop);
        values.loopStartSeconds = record.left.size() / 2 / 48000.0;
        processor->engineDoor().pushWindow(loop, {values.loopStartSeconds, values.loopLengthSeconds},
                                           LoopWindowMode::setStartAndLength);
        processor->requestLoopControls(loop, makeLoopControls(values));
        renderSilence(*processor);
        ASSERT_GT(processor->getEngine().getLoopWindowSeconds(loop).start, 1.0);
        std::fill(record.left.begin(), record.left.end(), 0.5);
        std::fill(record.right.begin(), record.right.end(), -0.5);
        ASSERT_EQ(processor->getEngine().clearLoop(loop), EngineStatus::ok);
        renderSilence(*processor); // the clear lands, and its first share is zeroed

        LoopExportCopy copied;
        if (blocksRun)
        {
            AudioThreadWatch audio(*processor, 64, AudioThreadWatch::Pace::realTime);
            copied = processor->copyLoopForExport(loop);
        }
        else
        {
            copied = processor->copyLoopForExport(loop);
        }
        ASSERT_EQ(copied.status, EngineStatus::ok);
        ASSERT_GT(copied.left.size(), 64u * 256u * 4u) << "the clear takes some blocks";
        const auto silent = [](const std::vector<double>& samples)
        { return std::all_of(samples.begin(), samples.end(), [](double v) { return v == 0.0; }); };
        EXPECT_TRUE(silent(copied.left));
        EXPECT_TRUE(silent(copied.right));
    }
}

// The copier's clock standing still: blocks never count as stopped, so copies move on only in blocks.
std::chrono::steady_clock::time_point clockStandingStill()
{
    return std::chrono::steady_clock::time_point(std::chrono::hours(1));
}

// Until the predicate holds, bounded; the caller runs the blocks that make it hold.
template <typename Predicate> bool within10Seconds(Predicate&& holds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A session save's copy lets a duplicate in between two of its shares. While the duplicate copies, the loop's
// window grows and silences what it newly exposes, in frames the save copied already; the duplicate's copy
// takes those written frames. The save's copy must not keep what it copied there before.
TEST(LoopExportCopy, FramesAGrowingWindowSilencesWhileAnotherCopyRunsAreSilentInTheSave)
{
    const auto processor = makePreparedProcessor(64);
    auto& copier = processor->loopAudioCopier();
    copier.setClock(&clockStandingStill);
    // Ten seconds of buffers that hold audio throughout (as a copy of another loop's buffers may), the window
    // and the recorded range from 1 s to 2 s.
    constexpr std::size_t frames = 480000;
    std::vector<double> noise(frames);
    juce::Random random(3);
    for (auto& sample : noise)
        sample = random.nextDouble() - 0.5;
    VoiceHandle loop;
    {
        const VORLProcessor::StructuralChange change(*processor);
        processor->clearAllLoops();
        loop = processor->loopList()
                   .createLoopOver(std::vector<double>(noise), std::vector<double>(noise), 1.0, 1.0,
                                   std::nullopt, LoopBufferContents::unknown)
                   .loop.value();
    }
    renderSilence(*processor);
    const auto& record = *processor->findLoop(loop);
    ASSERT_EQ(record.left[30000], noise[30000]);

    const auto startedBefore = copier.copiesStarted();
    LoopExportCopy saved;
    std::thread saver([&] { saved = processor->copyLoopForExport(loop); });
    ASSERT_TRUE(within10Seconds([&] { return copier.copiesStarted() == startedBefore + 1; }));
    renderSilence(*processor); // two shares of the save's copy: past the first 2.7 s
    renderSilence(*processor);

    std::optional<VoiceHandle> duplicate;
    std::thread duplicator([&] { duplicate = processor->duplicateLoop(loop); });
    ASSERT_TRUE(within10Seconds([&] { return copier.copiesStarted() == startedBefore + 2; }));
    // The duplicate's copy is the one under way: the window grows to 0.5 s at the next block.
    ASSERT_EQ(processor->getEngine().setLoopWindowSeconds(loop, 0.5, 2.0), EngineStatus::ok);
    renderSilence(*processor);
    ASSERT_EQ(record.left[30000], 0.0) << "the grown window silenced the frames it exposed";

    std::atomic<bool> done{false};
    std::thread waiter(
        [&]
        {
            duplicator.join();
            saver.join();
            done = true;
        });
    for (int block = 0; block < 100000 && !done.load(); ++block)
        renderSilence(*processor);
    waiter.join();

    ASSERT_TRUE(duplicate.has_value());
    ASSERT_EQ(saved.status, EngineStatus::ok);
    ASSERT_EQ(saved.left.size(), record.left.size());
    std::size_t stale = 0;
    for (std::size_t i = 0; i < frames; ++i)
        stale += saved.left[i] != record.left[i] || saved.right[i] != record.right[i];
    EXPECT_EQ(stale, 0u) << "frames of the save that differ from the loop";
}
} // namespace
} // namespace vorl::test
