/*
 * Drives loop settings through a whole processor and checks them at both ends: the state the
 * engine reports and the settings the processor keeps for the loop. The base fixture builds a
 * processor, takes its first loop and renders one silent block. Its tests then push through
 * engineDoor() or submit a change, and mostly render another block before they read the engine. A
 * second fixture builds on it, recording constant input into short loops so that the audio in
 * their buffers shows which routing was in force.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorl::test
{
namespace
{
using Mode = LoopWindowMode;

class LoopSettingsToEngineTest : public ::testing::Test
{
  protected:
    std::unique_ptr<VORLProcessor> processor = makeProcessor();
    // Initialised from processor, so it has to stay declared after it; front() also needs a new
    // processor to hold at least one loop.
    VoiceHandle loop = processor->getVoiceHandles().front();

    // The first block pushes the new loop's control block; the tests below drive the engine path after it.
    void SetUp() override { renderSilence(*processor); }

    // Gives the state as of the call, so a test reads it again after rendering the block that
    // applies a push.
    LoopState engineState(VoiceHandle handle) { return processor->getEngine().getLoopState(handle); }
};

TEST_F(LoopSettingsToEngineTest, WindowOnlyPushTouchesNothingElse)
{
    const auto settingsBefore = processor->getLoopControls(loop);
    VoiceParameters p;
    // Pan and volume are given values only to show that they stay behind: pushWindow() receives
    // just the two window numbers, and both engine targets must still read 0.
    p.pan = 0.9;
    p.volumeDb = -12.0;
    const auto outcome = processor->engineDoor().pushWindow(loop, {p.loopStartSeconds, p.loopLengthSeconds},
                                                            Mode::leaveWindow);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.describe(), "update=0 loopWindow=0");
    EXPECT_EQ(engineState(loop).panTarget, 0.0);
    EXPECT_EQ(engineState(loop).volumeDbTarget, 0.0);
    EXPECT_EQ(processor->getLoopControls(loop), settingsBefore);
}

TEST_F(LoopSettingsToEngineTest, ValuesReachTheEngineAndTheStoredSettings)
{
    VoiceParameters p;
    // The odd values each probe a limit. The engine turns -170 dB into its silence floor while the
    // settings keep -170; tape stop mode 7 is stored as 3 and a live input share of 300 as 100.
    // Note mode 1 is in range and comes back unchanged.
    p.volumeDb = -170.0;
    p.pan = -0.4;
    p.playbackRate = -2.0;
    p.noteMode = 1;
    p.tapeStopMode = 7;
    p.inputLivePercent = 300.0;
    ASSERT_TRUE(processor->engineDoor().pushLoopValues(loop, p, Mode::leaveWindow).ok());
    renderSilence(*processor);

    const auto state = engineState(loop);
    EXPECT_EQ(state.volumeDbTarget, LooperEngine::silenceDb) << "at or below the floor is silence";
    EXPECT_EQ(state.panTarget, -0.4);
    EXPECT_EQ(state.currentRate, -2.0);

    const auto settings = processor->getLoopControls(loop);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->parameters.volumeDb, -170.0) << "stored as given";
    EXPECT_EQ(settings->parameters.tapeStopMode, 3);
    EXPECT_EQ(settings->parameters.noteMode, 1);
    EXPECT_EQ(settings->parameters.inputLivePercent, 100.0);
    // The test passes no ramp time, so this pins the one the settings hold when none is given.
    EXPECT_EQ(settings->panRampSeconds, 0.05);
}

TEST_F(LoopSettingsToEngineTest, ZeroLengthBecomesFiveMilliseconds)
{
    VoiceParameters p;
    p.loopLengthSeconds = 0.0;
    ASSERT_TRUE(processor->engineDoor()
                    .pushWindow(loop, {p.loopStartSeconds, p.loopLengthSeconds}, Mode::setLength)
                    .ok());
    renderSilence(*processor);
    const auto [start, end] = windowFrames(*processor, loop);
    // 0.005 s at 48000 frames per second is 240 frames.
    EXPECT_EQ(end - start, 240);
    // The stored setting takes the corrected length too, not the 0 that was passed in, so settings
    // and engine agree on the window.
    EXPECT_NEAR(processor->getLoopControls(loop)->parameters.loopLengthSeconds, 0.005, 1e-12);
}

TEST_F(LoopSettingsToEngineTest, RefusedPushReportsEveryStatusAndStoresNothing)
{
    const auto settingsBefore = processor->getLoopControls(loop);
    // Same index as the real loop but the next generation: the handle points at an occupied slot
    // without naming the loop in it.
    const VoiceHandle stale{loop.index, loop.generation + 1};
    const auto outcome = processor->engineDoor().pushLoopValues(stale, VoiceParameters{}, Mode::setStart);
    EXPECT_FALSE(outcome.ok());
    // Both parts of the push are reported, each with status 2, where an accepted push reads 0 for
    // both.
    EXPECT_EQ(outcome.describe(), "update=2 loopWindow=2");
    EXPECT_FALSE(processor->getLoopControls(stale).has_value());
    // The loop that shares the index must not pick up the refused values either.
    EXPECT_EQ(processor->getLoopControls(loop), settingsBefore);
}

// A change from another thread waits for the next block, which merges it and sends the block to the engine.
TEST_F(LoopSettingsToEngineTest, ASubmittedChangeReachesTheEngineAtTheNextBlock)
{
    LoopValueChange change;
    change.loop = loop;
    change.origin = ChangeOrigin::host;
    change.set(ParameterKind::pan, -0.6);
    // The ramp time travels in the change beside the values and must end up in the stored settings
    // with them.
    change.volumeRampSeconds = 0.2;
    const auto sequence = processor->submitLoopValueChange(change);
    // The number is compared with the echo at the end; a 0 there would let that comparison pass
    // without proving anything.
    ASSERT_NE(sequence, 0u);
    renderSilence(*processor);
    EXPECT_EQ(engineState(loop).panTarget, -0.6);
    const auto settings = processor->getLoopControls(loop);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->parameters.pan, -0.6);
    EXPECT_EQ(settings->volumeRampSeconds, 0.2);
    EXPECT_GE(processor->controlEdge().getPublishedControlsRequestEcho(), sequence);
}

// A short loop that records whatever its routing gives it, for a few blocks of constant input.
class RoutingTest : public LoopSettingsToEngineTest
{
  protected:
    // Used both for the size announced in prepareToPlay() and for the buffers rendered, so that no
    // block is larger than announced.
    static constexpr int blockFrames = 256;

    VoiceHandle recordingLoop(int number, const VoiceParameters& routing)
    {
        const auto handle =
            processor->loopList().createLoop(4096, std::nullopt, std::nullopt, number).loop.value();
        renderSilence(*processor); // the new loop's own control block is pushed first
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a handle.
        EXPECT_TRUE(processor->engineDoor().pushLoopValues(handle, routing, Mode::leaveWindow).ok());
        // Routing is rebuilt from the values in force, so the control block carries the same settings.
        processor->requestLoopControls(handle, makeLoopControls(*processor->makeVoiceParameters(handle)));
        // Comes last, after the routing has been handed over, so that the loop does not start
        // recording with its default inputs.
        processor->getEngine().applyTransportAction(handle, TransportAction::PlayAndRecord);
        return handle;
    }

    void renderInput(float value, int blocks)
    {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        for (int i = 0; i < blocks; ++i)
        {
            // Filled anew for each block, because processBlock() works in place and leaves its
            // output where the input was.
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), value, blockFrames);
            runBlock(*processor, buffer);
        }
    }

    // Largest absolute sample of the left buffer, or 0 if all is silent. The left side is enough
    // here, as renderInput() feeds both channels alike. The handle must belong to a loop in the
    // list, since the lookup is not checked.
    double peak(VoiceHandle handle)
    {
        const auto& left = processor->findLoop(handle)->left;
        double largest = 0.0;
        for (const double sample : left)
            largest = std::max(largest, std::abs(sample));
        return largest;
    }
};

TEST_F(RoutingTest, LiveInputShareDecidesWhatALoopRecords)
{
    VoiceParameters muted;
    // A share below 0 counts as 0, which is why the peak is later compared with exactly 0.
    muted.inputLivePercent = -5.0;
    VoiceParameters open;
    const auto silent = recordingLoop(2, muted);
    const auto hearing = recordingLoop(3, open);
    processor->prepareToPlay(48000.0, blockFrames);
    renderInput(0.5f, 8);
    EXPECT_EQ(peak(silent), 0.0);
    EXPECT_GT(peak(hearing), 0.1);
}

TEST_F(RoutingTest, OtherLoopsFeedByLoopNumberAndRoutingIsRebuiltAfterRemoval)
{
    // Loop 1 records the live input, loop 2 hears only loop 1 (its percentage over 100 counts as 100).
    VoiceParameters fromLoopOne;
    fromLoopOne.inputLivePercent = 0.0;
    // The array starts at 0 and loop numbers at 1, so entry 0 is the share taken from loop 1.
    fromLoopOne.loopInputPercentByLoopNumber[0] = 150.0;
    processor->removeLoop(loop);
    VoiceParameters live;
    const auto one = recordingLoop(1, live);
    const auto two = recordingLoop(2, fromLoopOne);
    processor->requestLoopControls(two, makeLoopControls(fromLoopOne));
    processor->publishControlStateNow();
    processor->prepareToPlay(48000.0, blockFrames);
    // 40 blocks of 256 are 10240 frames, two and a half times the 4096 the loops are created with.
    renderInput(0.5f, 40); // loop 1 plays back what it recorded once it has wrapped
    EXPECT_GT(peak(two), 0.01) << "loop 2 records what loop 1 plays";

    // Without loop 1 nothing feeds loop 2: a loop 3 that takes loop 1's engine slot and plays what it records
    // is not heard in loop 2, whose routing names loop numbers.
    ASSERT_TRUE(processor->removeLoop(one));
    // Wipes what loop 2 recorded from loop 1, so that any sound found later must have arrived
    // after the removal.
    std::fill(processor->findLoop(two)->left.begin(), processor->findLoop(two)->left.end(), 0.0);
    std::fill(processor->findLoop(two)->right.begin(), processor->findLoop(two)->right.end(), 0.0);
    const auto three = recordingLoop(3, live);
    // The check on loop 2 depends on this: only if loop 3 sits in the old slot does silence prove
    // that routing follows numbers and not slots.
    EXPECT_EQ(three.index, one.index);
    renderInput(0.5f, 40);
    // Shows that input did arrive, so the silence in loop 2 is not just a lack of signal.
    EXPECT_GT(peak(three), 0.1);
    EXPECT_EQ(peak(two), 0.0);
}

TEST_F(LoopSettingsToEngineTest, SettingsPatchStoresLimitedModesInSettingsAndRecord)
{
    LoopValueChange change;
    change.loop = loop;
    // Both values lie outside their ranges: 40 is stored as 17 and -2 as 0. No block is rendered
    // in between, so the settings must hold the limited values once the submission returns.
    change.set(ParameterKind::midiChannel, 40);
    change.set(ParameterKind::noteMode, -2);
    processor->submitLoopValueChange(change);
    EXPECT_EQ(processor->getLoopControls(loop)->parameters.midiChannelMode, 17);
    EXPECT_EQ(processor->getLoopControls(loop)->parameters.noteMode, 0);

    // Reuses the change with its values and swaps only the handle for one that names no loop in
    // the list.
    change.loop = VoiceHandle{9, 4};
    processor->submitLoopValueChange(change);
    EXPECT_FALSE(processor->getLoopControls(VoiceHandle{9, 4}).has_value()) << "only loops of the list";
}

TEST_F(LoopSettingsToEngineTest, MakeVoiceParametersReadsTheEngineWindow)
{
    VoiceParameters p;
    p.loopStartSeconds = 2.0;
    p.loopLengthSeconds = 3.0;
    ASSERT_TRUE(processor->engineDoor().pushWindow(loop, {2.0, 3.0}, Mode::setStartAndLength).ok());
    // The engine takes the window at a block; without this one the parameters read next could
    // still show the old window.
    renderSilence(*processor);
    const auto parameters = processor->makeVoiceParameters(loop);
    ASSERT_TRUE(parameters.has_value());
    EXPECT_DOUBLE_EQ(parameters->loopStartSeconds, 2.0);
    EXPECT_DOUBLE_EQ(parameters->loopLengthSeconds, 3.0);
    EXPECT_FALSE(processor->makeVoiceParameters(VoiceHandle{3, 3}).has_value());
}
} // namespace
} // namespace vorl::test
