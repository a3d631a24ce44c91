/*
 * Drives a processor through requests from a control thread and checks what readers see before a
 * block, after it and while blocks run on another thread. Loop values and the active loop are
 * checked in the published snapshot, which changes once a processed block takes the requests up,
 * while global settings are also read back as the newest intent with no block in between. Two
 * tests run audio and reader threads beside the writer and count readings that do not fit
 * together. Publication follows TestClock, so the last test moves the clock on before its final
 * render.
 */
#include "AudioThreadWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorl::test
{
namespace
{
TEST(ProcessorHandOffs, RequestsReachTheSnapshotAtTheNextBlock)
{
    const auto processor = makeProcessor();
    const auto loop = processor->getVoiceHandles().front();
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();

    // A request carries the whole control block, so it starts from a copy of the published one and
    // changes the pan alone.
    auto controls = *processor->getPublishedLoopControls(loop);
    controls.parameters.pan = 0.75;
    processor->requestLoopControls(loop, controls);
    processor->requestActiveLoop(loop);
    EXPECT_FALSE(processor->getPublishedActiveLoop().has_value()) << "nothing reaches readers before a block";

    runBlock(*processor, buffer);
    ASSERT_TRUE(processor->getPublishedActiveLoop().has_value());
    EXPECT_EQ(processor->getPublishedLoopControls(loop)->parameters.pan, 0.75);
    EXPECT_FALSE(processor->getPublishedLoopControls(loop)->pushPending)
        << "pushed to the engine in that block";
    EXPECT_EQ(processor->getEngine().getLoopState(loop).panTarget, 0.75);
}

TEST(ProcessorHandOffs, SuspendedProcessingHoldsRequestsBack)
{
    const auto processor = makeProcessor();
    const auto loop = processor->getVoiceHandles().front();
    juce::AudioBuffer<float> buffer(2, 128);
    buffer.clear();
    processor->suspendProcessing(true);
    processor->requestActiveLoop(loop);
    runBlock(*processor, buffer);
    EXPECT_FALSE(processor->getPublishedActiveLoop().has_value());
    // Suspension holds the request but does not drop it: the first block after processing resumes
    // takes it up with no second call.
    processor->suspendProcessing(false);
    runBlock(*processor, buffer);
    EXPECT_TRUE(processor->getPublishedActiveLoop().has_value());
}

TEST(ProcessorHandOffs, GlobalFlagsFollowTheNewestIntent)
{
    // No block runs in this test, so whatever changes below is read from requests that still wait.
    const auto processor = makeProcessor();
    EXPECT_FALSE(processor->controlEdge().isRecordChainEnabled());
    EXPECT_EQ(processor->controlEdge().getRecordThresholdDb(), -120.0);

    GlobalControls controls;
    controls.overrides.recordChainEnabled = true;
    controls.overrides.recordThresholdDb = -40.0;
    processor->requestGlobalControls(controls);
    EXPECT_TRUE(processor->controlEdge().isRecordChainEnabled())
        << "a pending editor block is the newest intent";
    EXPECT_EQ(processor->controlEdge().getRecordThresholdDb(), -40.0);
    // The editor's block left this flag unset, so it keeps its starting value.
    EXPECT_FALSE(processor->controlEdge().isAutoTruncationEnabled());

    GlobalControlUpdate update;
    update.autoTruncationEnabled = true;
    update.lengthQuantizeBpm = 0.2;
    processor->controlEdge().applyGlobalControlUpdate(update);
    EXPECT_TRUE(processor->controlEdge().isAutoTruncationEnabled());
    // Out-of-range input is clamped and not refused: 0.2 is raised to 1.0 here, and the threshold
    // of 3 dB below is lowered to 0.
    EXPECT_EQ(processor->getGlobalSettings().lengthQuantizeBpm, 1.0);
    processor->controlEdge().setRecordThresholdDb(3.0);
    EXPECT_EQ(processor->getGlobalSettings().recordThresholdDb, 0.0);
}

// The editor and the runtime read while the audio thread merges and publishes and another thread writes.
TEST(ProcessorHandOffs, ReadersOnOtherThreadsNeverBlockOrSeeTornValues)
{
    const auto processor = makeProcessor();
    const auto loop = processor->getVoiceHandles().front();
    processor->prepareToPlay(48000.0, 64);
    std::atomic<bool> done{false};

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 64);
            while (!done)
            {
                buffer.clear();
                runBlock(*processor, buffer);
            }
        });
    std::thread reader(
        [&]
        {
            int torn = 0;
            while (!done)
            {
                // The writer gives both fields the same double, so any difference means the reader
                // caught parts of two blocks.
                if (const auto controls = processor->getPublishedLoopControls(loop))
                    torn += controls->parameters.pan != controls->parameters.sendBus1;
                torn += processor->getVoiceHandles().size() != 1;
                torn += !processor->getLoopControls(loop).has_value();
                // The results are dropped; these calls only have to run beside the writer and the
                // audio thread.
                processor->getGlobalSettings();
                processor->controlEdge().isRecordChainEnabled();
            }
            EXPECT_EQ(torn, 0);
        });

    for (int i = 0; i < 2000; ++i)
    {
        auto controls = makeLoopControls(VoiceParameters{});
        // Values run from 0 to 0.995 and repeat after 200 writes; write 250, for example, sets
        // both fields to 50 / 200 = 0.25.
        controls.parameters.pan = controls.parameters.sendBus1 = (i % 200) / 200.0;
        processor->requestLoopControls(loop, controls);
        GlobalControls global;
        global.overrides.recordThresholdDb = -(i % 120);
        processor->requestGlobalControls(global);
    }
    // Both loops end on this flag, so it has to be set before the joins, which would otherwise
    // wait forever.
    done = true;
    audio.join();
    reader.join();
}

// The runtime reads the newest global values while the audio thread takes the editor's and the runtime's
// changes and publishes them: each reading holds a value that was set, and once the writers stop it holds the
// last ones, before and after they are published.
TEST(ProcessorHandOffs, NewestGlobalValuesReadBesideTheAudioThread)
{
    TestClock::seconds = 1000.0;
    const auto processor = makePreparedProcessor(64);
    // Maps a write's number to a level from -6 to -65 dB: 0 gives -6, 59 gives -65 and 60 gives -6
    // again. The reader checks against these two ends.
    const auto levelOf = [](int i) { return -6.0 - (i % 60); };
    constexpr int writes = 2000;
    {
        std::atomic<bool> done{false};
        // Lives in the inner scope, so it is gone before this thread renders a block itself.
        const AudioThreadWatch audio(*processor);
        std::thread reader(
            [&]
            {
                int unset = 0;
                while (!done)
                {
                    const auto newest = processor->getNewestGlobalSettings();
                    // The reader may run before the first write, so the levels of a fresh
                    // processor have to lie in this range too.
                    unset += newest.inputDb > -6.0 || newest.inputDb < -65.0 || newest.dryDb > -6.0 ||
                             newest.dryDb < -65.0;
                }
                EXPECT_EQ(unset, 0);
            });
        for (int i = 0; i < writes; ++i)
        {
            GlobalControls editor;
            editor.overrides.dryDb = levelOf(i);
            processor->requestGlobalControls(editor);
            GlobalControlUpdate runtime;
            // The runtime walks the levels in reverse, so the two fields end apart: dry on
            // levelOf(1999), which is -25 dB, and input on levelOf(0), which is -6 dB. Values
            // landing in the wrong field would show in the final checks.
            runtime.inputDb = levelOf(writes - 1 - i);
            processor->requestGlobalSettings(runtime);
            TestClock::seconds = TestClock::seconds.load() + 0.001; // a publication every 34 writes or so
        }
        done = true;
        reader.join();
    }

    EXPECT_EQ(processor->getNewestGlobalSettings().dryDb, levelOf(writes - 1));
    EXPECT_EQ(processor->getNewestGlobalSettings().inputDb, levelOf(0));
    // A full second is longer than the publication interval, so the next render publishes what the
    // last writes left waiting.
    TestClock::seconds = TestClock::seconds.load() + 1.0;
    renderSilence(*processor);
    EXPECT_EQ(processor->getGlobalSettings().dryDb, levelOf(writes - 1));
    EXPECT_EQ(processor->getGlobalSettings().inputDb, levelOf(0));
    EXPECT_EQ(processor->getNewestGlobalSettings(), processor->getGlobalSettings());
}
} // namespace
} // namespace vorl::test
