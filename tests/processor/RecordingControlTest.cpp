/*
 * Drives a prepared processor block by block at 48 kHz and checks when loops begin and end
 * recording, and which window they keep. A request is normally taken up by a later block, so the
 * tests render one or more before they read the engine's state; while processing is suspended it
 * acts within the call. The input is silence, a sine or a single loud frame, and the fixture's
 * silent and impulse blocks also move the test clock on by their length.
 */
#include "AudioHarness.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
class RecordingControlTest : public ::testing::Test
{
  protected:
    std::unique_ptr<VORLProcessor> processor = makePreparedProcessor();
    // Initialised from processor, so it has to stay declared after it. A test that replaces the
    // processor has to fetch this handle again.
    VoiceHandle loop = processor->getVoiceHandles().front();
    juce::MidiBuffer noMidi;

    LooperEngine& engine() { return processor->getEngine(); }
    bool recording(VoiceHandle handle) { return engine().getLoopState(handle).isRecording; }

    void setGlobals(const GlobalControlUpdate& overrides)
    {
        // Starts from default controls, so an update carries just the overrides given to this
        // call. The block rendered afterwards lets the processor take them up before the caller
        // goes on.
        GlobalControls controls;
        controls.overrides = overrides;
        processor->requestGlobalControls(controls);
        renderSine(*processor, 512, 512);
    }

    void setThresholdDb(double dB)
    {
        GlobalControlUpdate overrides;
        overrides.recordThresholdDb = dB;
        setGlobals(overrides);
    }

    // Hands the loop's control block, changed, to the processor as the editor does.
    template <typename Change> void changeLoopControls(VoiceHandle handle, Change&& change)
    {
        // Works on a copy of the published controls, so the fields that the change leaves alone
        // keep their values. The handle has to belong to a loop whose controls are published.
        auto controls = *processor->getPublishedLoopControls(handle);
        change(controls);
        processor->requestLoopControls(handle, controls);
        silence(512);
    }

    void setWindow(VoiceHandle handle, double startSeconds, double lengthSeconds)
    {
        changeLoopControls(handle,
                           [&](LoopControls& controls)
                           {
                               controls.parameters.loopStartSeconds = startSeconds;
                               controls.parameters.loopLengthSeconds = lengthSeconds;
                               // A new window is marked by these flags as well as by its values;
                               // the other fields that tests here change go without one.
                               controls.loopStartChanged = controls.loopLengthChanged = true;
                           });
    }

    void silence(int frames)
    {
        juce::AudioBuffer<float> buffer(2, frames);
        // A new AudioBuffer's samples are not initialised, so without this the block would hold
        // arbitrary values.
        buffer.clear();
        runBlock(*processor, buffer, noMidi);
        TestClock::seconds += frames / 48000.0;
    }

    // A silent block but for one loud frame.
    void impulseAt(int frame, int frames = 512)
    {
        juce::AudioBuffer<float> buffer(2, frames);
        buffer.clear();
        // Only the first channel is loud, at 0.5 or about -6 dB, which is well above the -20 dB
        // threshold used with it.
        buffer.setSample(0, frame, 0.5f);
        runBlock(*processor, buffer, noMidi);
        TestClock::seconds += frames / 48000.0;
    }

    double positionOf(VoiceHandle handle) { return engine().getLoopState(handle).positionSeconds; }
};

TEST_F(RecordingControlTest, ThresholdAtItsFloorStartsRecordingAtTheNextBlock)
{
    EXPECT_TRUE(processor->toggleRecord(loop));
    EXPECT_FALSE(recording(loop)) << "a request from another thread waits for the audio thread";
    // The block is silent and still starts the recording: at the threshold's floor no onset is
    // awaited, and the loop is not left armed.
    silence(512);
    EXPECT_TRUE(recording(loop));
    EXPECT_FALSE(processor->isLoopArmed(loop));
}

TEST_F(RecordingControlTest, ArmedLoopsStartTogetherAtTheOnsetSample)
{
    const auto second = *processor->addLoop();
    setThresholdDb(-20.0);
    ASSERT_TRUE(processor->isRecordThresholdActive());
    processor->toggleRecord(loop);
    processor->toggleRecord(second);
    // Four blocks are more than the requests need to arm both loops; the rest show that silence
    // does not set them off.
    for (int i = 0; i < 4; ++i)
        silence(512);
    EXPECT_FALSE(recording(loop));
    EXPECT_TRUE(processor->isLoopArmed(loop));
    EXPECT_TRUE(processor->isLoopArmed(second));

    impulseAt(200);
    ASSERT_TRUE(recording(loop));
    ASSERT_TRUE(recording(second));
    // An onset at frame 200 leaves 312 frames of the block, or 6.5 ms, so both loops should stand
    // at 10.0065 s. Starting at the block's edge would give about 10.0107 s.
    const double afterOnset = (512 - 200) / 48000.0;
    EXPECT_NEAR(positionOf(loop), 10.0 + afterOnset, 1e-9) << "recording and playback began at the onset";
    EXPECT_NEAR(positionOf(second), 10.0 + afterOnset, 1e-9);
}

TEST_F(RecordingControlTest, QuietThresholdsStartAtTheFirstSample)
{
    // So low a threshold still counts as active, yet a block of zeros satisfies it. The loop
    // therefore runs through all 512 frames.
    setThresholdDb(-110.0);
    EXPECT_TRUE(processor->isRecordThresholdActive());
    processor->toggleRecord(loop);
    silence(512); // the request arms the loop; the onset search then takes the block's first frame
    EXPECT_TRUE(recording(loop));
    EXPECT_NEAR(positionOf(loop), 10.0 + 512 / 48000.0, 1e-9);
}

TEST_F(RecordingControlTest, TogglingAnArmedLoopDisarmsIt)
{
    setThresholdDb(-20.0);
    processor->toggleRecord(loop);
    silence(512);
    // For a loop that is armed but not yet recording, this press takes back the first one, so the
    // impulse that follows finds nothing to start.
    processor->toggleRecord(loop);
    silence(512);
    impulseAt(10);
    EXPECT_FALSE(recording(loop));
    processor->toggleRecord(loop);
    silence(512);
    impulseAt(10);
    EXPECT_TRUE(recording(loop)) << "armed again";
}

TEST_F(RecordingControlTest, FinishingAFreeRecordingKeepsOnlyWhatWasRecorded)
{
    GlobalControlUpdate overrides;
    overrides.autoTruncationEnabled = true;
    setGlobals(overrides);
    // Begins 2 s into the window, so the trim has to move the window's start as well as its end:
    // 12.0 s plus the 3.5 s recorded gives 15.5 s.
    ASSERT_EQ(engine().setPlaybackPositionSeconds(loop, 12.0), EngineStatus::ok);

    ASSERT_TRUE(processor->startRecording(loop));
    renderSine(*processor, 168000, 500); // 3.5 s
    ASSERT_TRUE(processor->finishRecording(loop));
    silence(64);
    silence(64);

    const auto window = engine().getLoopWindowSeconds(loop);
    EXPECT_NEAR(window.start, 12.0, 1e-9);
    EXPECT_NEAR(window.end, 15.5, 1e-9);
    // The trimmed window has to show in the loop's controls too, as a start and a length, and not
    // in the engine alone.
    const auto settings = processor->getLoopControls(loop);
    EXPECT_NEAR(settings->parameters.loopStartSeconds, 12.0, 1e-9);
    EXPECT_NEAR(settings->parameters.loopLengthSeconds, 3.5, 1e-9);
}

TEST_F(RecordingControlTest, RecordingsThatCoveredTheWindowAreNotTruncated)
{
    struct Case
    {
        const char* name;
        double windowLength;
        double rate;
        int recordMode;
    };
    // Each take lasts 1.5 s from 10.2 s. In the 1 s window it passes the end at 11.0 s after 0.8
    // s; backwards it reaches the start at 10.0 s after 0.2 s. The last never gets near the end of
    // its 60 s window, so there the record mode alone has to prevent the trim.
    const Case cases[] = {
        {"wrapped during the recording", 1.0, 1.0, 0},
        {"played backwards", 60.0, -1.0, 0},
        {"one loop length", 60.0, 1.0, 1},
    };
    for (const auto& c : cases)
    {
        // A new processor for each case, so that no take or window carries over from the one
        // before.
        processor = makePreparedProcessor();
        loop = processor->getVoiceHandles().front();
        GlobalControlUpdate overrides;
        overrides.autoTruncationEnabled = true;
        setGlobals(overrides);
        setWindow(loop, 10.0, c.windowLength);
        changeLoopControls(loop,
                           [&](LoopControls& controls)
                           {
                               controls.parameters.recordMode = c.recordMode;
                               controls.parameters.playbackRate = c.rate;
                           });
        ASSERT_EQ(engine().setPlaybackRate(loop, c.rate), EngineStatus::ok);
        ASSERT_EQ(engine().setPlaybackPositionSeconds(loop, 10.2), EngineStatus::ok);
        silence(64);

        processor->startRecording(loop);
        renderSine(*processor, 72000, 500); // 1.5 s
        processor->finishRecording(loop);
        silence(64);
        silence(64);
        const auto window = engine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.start, 10.0, 1e-9) << c.name;
        EXPECT_NEAR(window.end, 10.0 + c.windowLength, 1e-9) << c.name;
    }
}

TEST_F(RecordingControlTest, RecordChainRecordsEachLoopOnceInNumberOrder)
{
    // Each window is 0.05 s, or 2,400 frames, so three takes need 7,200. The 60 blocks of 256
    // frames below make 15,360, which leaves time to see the chain stop instead of going round
    // again.
    const VoiceHandle loops[] = {loop, *processor->addLoop(), *processor->addLoop()};
    for (const auto handle : loops)
        setWindow(handle, 10.0, 0.05);
    GlobalControlUpdate overrides;
    overrides.recordChainEnabled = true;
    setGlobals(overrides);

    processor->toggleRecord(loops[0]);
    std::vector<int> order; // loop index recording after each block, -1 for none
    for (int block = 0; block < 60; ++block)
    {
        silence(256);
        int now = -1;
        // Two loops recording after the same block give 99, which the expected order does not
        // contain, so an overlap fails the test.
        for (int i = 0; i < 3; ++i)
            if (recording(loops[i]))
                now = now == -1 ? i : 99;
        // Only changes are noted, so the result does not depend on how many blocks a take lasts.
        // An idle first block would show up as a leading -1.
        if (order.empty() || order.back() != now)
            order.push_back(now);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1}));
}

// Two presses of the record chain's loop in one block: the first ends the chain and the take, the second (in the
// next block) starts the chain again from this loop, which records once the take's stop has finished.
TEST_F(RecordingControlTest, TwoTogglesOfTheChainsLoopInOneBlockEndItsTakeThenRecordAgain)
{
    GlobalControlUpdate overrides;
    overrides.recordChainEnabled = true;
    setGlobals(overrides);
    processor->toggleRecord(loop);
    renderSine(*processor, 24000, 512);
    ASSERT_TRUE(recording(loop));
    // After 0.5 s of a 60 s window the loop has no finished take yet, so the one found at the end
    // must come from the presses.
    ASSERT_FALSE(engine().getLoopState(loop).holdsTake);

    processor->toggleRecord(loop);
    processor->toggleRecord(loop);
    // 9,600 frames are 0.2 s, long enough for the stop to finish and the second press to start the
    // loop again.
    renderSine(*processor, 9600, 512);
    const auto state = engine().getLoopState(loop);
    EXPECT_TRUE(state.holdsTake) << "the take ended";
    EXPECT_TRUE(state.isRecording) << "and the chain records the loop again";
}

TEST_F(RecordingControlTest, RemovingTheChainsLoopEndsTheChain)
{
    const auto second = *processor->addLoop();
    const auto third = *processor->addLoop();
    GlobalControlUpdate overrides;
    overrides.recordChainEnabled = true;
    setGlobals(overrides);
    // The first loop's window is 2,400 frames, while the 20 blocks after its removal make 5,120. A
    // chain still alive would have moved on to the second loop by then.
    setWindow(loop, 10.0, 0.05);
    processor->toggleRecord(loop);
    silence(256);
    ASSERT_TRUE(recording(loop));
    ASSERT_TRUE(processor->removeLoop(loop));
    for (int block = 0; block < 20; ++block)
        silence(256);
    EXPECT_FALSE(recording(second));
    EXPECT_FALSE(recording(third));
}

TEST_F(RecordingControlTest, RequestsActAtOnceWhileProcessingIsSuspended)
{
    // No block is rendered between these calls and their checks, so each request has to be carried
    // out before it returns.
    processor->suspendProcessing(true);
    EXPECT_TRUE(processor->startRecording(loop));
    EXPECT_TRUE(recording(loop));
    EXPECT_TRUE(processor->finishRecording(loop));
    EXPECT_FALSE(recording(loop));
    processor->suspendProcessing(false);

    const auto gone = *processor->addLoop();
    ASSERT_TRUE(processor->removeLoop(gone));
    EXPECT_FALSE(processor->startRecording(gone)) << "a request for a loop that is gone is refused at once";
}

TEST_F(RecordingControlTest, DawSyncedLoopsFollowTheHostsPlayAndStop)
{
    FakePlayHead host;
    host.playing = true;
    processor->setPlayHead(&host);
    const auto unsynced = *processor->addLoop();
    // The host is already playing when the block that takes this up is rendered. Only a change
    // from stopped to playing starts the loop, hence the stop and the new start below.
    changeLoopControls(loop, [](LoopControls& controls) { controls.parameters.dawSyncEnabled = true; });
    EXPECT_FALSE(engine().getLoopState(loop).isPlaying) << "the first look at the transport only learns it";
    host.playing = false;
    silence(256);
    host.playing = true;
    silence(256);
    EXPECT_TRUE(engine().getLoopState(loop).isPlaying);
    EXPECT_FALSE(engine().getLoopState(unsynced).isPlaying);
    host.playing = false;
    silence(256);
    EXPECT_FALSE(engine().getLoopState(loop).isPlaying);
    // The play head is a local, while the processor belongs to the fixture and outlives it, so it
    // is detached first.
    processor->setPlayHead(nullptr);
}
} // namespace
} // namespace vorl::test
