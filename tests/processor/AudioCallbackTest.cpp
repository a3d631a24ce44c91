/*
 * Runs prepared processors block by block and checks the sound or the loop state that results. The
 * expected sound is either a fixed gain on the input or the output of another processor given the
 * same input cut into different blocks. runBlock writes its output over the buffer it is handed,
 * so a test that needs the input afterwards copies it first. The MIDI timing and edge tests begin
 * with makeFirstLoopSound, which leaves a loop playing.
 */
#include "AudioHarness.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
// The two stages add up to -12 dB, and 10^(-12/20) = 0.2511886.
constexpr float dryPathGain = 0.2511886f; // input -6 dB, then dry -6 dB

// Gives the first loop a 0.25 s window holding a recorded sine, playing.
void makeFirstLoopSound(VORLProcessor& processor)
{
    const auto loop = processor.getVoiceHandles().front();
    // Starting from the published controls keeps the other values as they are while the window
    // moves to 10.0 to 10.25 s.
    auto controls = *processor.getPublishedLoopControls(loop);
    controls.parameters.loopStartSeconds = 10.0;
    controls.parameters.loopLengthSeconds = 0.25;
    controls.loopStartChanged = controls.loopLengthChanged = true;
    processor.requestLoopControls(loop, controls);
    renderSine(processor, 512, 512);
    ASSERT_TRUE(processor.startRecording(loop));
    renderSine(processor, 24000, 512);
    ASSERT_TRUE(processor.finishRecording(loop));
    renderSine(processor, 512, 512);
    ASSERT_TRUE(processor.getEngine().getLoopState(loop).isPlaying);
}

juce::MidiBuffer controllerAt(int sample, int controller, int value)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, controller, value), sample);
    return midi;
}

TEST(AudioCallback, FreshPluginPassesTheInputAtMinusTwelveDecibelsInAnyBlockSize)
{
    for (int frames : {64, 512, 1024, 2048, 3000})
    {
        const auto processor = makePreparedProcessor(frames);
        auto buffer = sineBlock(frames, 0);
        const auto input = buffer;
        juce::MidiBuffer midi;
        runBlock(*processor, buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; i += 37)
                ASSERT_NEAR(buffer.getSample(c, i), dryPathGain * input.getSample(c, i), 1e-6)
                    << frames << " frames, channel " << c << ", frame " << i;
    }
}

TEST(AudioCallback, MonoBlockFeedsBothEngineInputsFromItsOneChannel)
{
    const auto processor = makePreparedProcessor();
    auto buffer = sineBlock(512, 0, 441.0, 1);
    const auto input = buffer;
    juce::MidiBuffer midi;
    runBlock(*processor, buffer, midi);
    for (int i = 0; i < 512; i += 17)
        ASSERT_NEAR(buffer.getSample(0, i), dryPathGain * input.getSample(0, i), 1e-6) << i;
}

TEST(AudioCallback, LongHostBlocksSoundTheSameAsEngineSizedBlocks)
{
    const auto whole = makePreparedProcessor(2048);
    const auto pieces = makePreparedProcessor(512);
    for (auto* processor : {whole.get(), pieces.get()})
    {
        // A recording loop sent to the reverb: every stage of the engine carries state across blocks.
        juce::MidiBuffer midi = controllerAt(0, 91, 127);
        // Both processors get the controller in the same 512-frame block, so they start the
        // comparison alike.
        auto first = sineBlock(512, 0);
        runBlock(*processor, first, midi);
        ASSERT_TRUE(processor->startRecording(processor->getVoiceHandles().front()));
    }
    // The same 16384 frames run as 8 blocks in one processor and 32 in the other. The samples must
    // match exactly, with no tolerance for rounding.
    const auto longBlocks = renderSine(*whole, 8 * 2048, 2048);
    const auto shortBlocks = renderSine(*pieces, 8 * 2048, 512);
    ASSERT_EQ(longBlocks.size(), shortBlocks.size());
    for (std::size_t i = 0; i < longBlocks.size(); ++i)
        ASSERT_EQ(longBlocks[i], shortBlocks[i]) << "frame " << i;
}

TEST(AudioCallback, MidiEventTakesEffectAtItsOwnSample)
{
    const auto oneBlock = makePreparedProcessor();
    const auto splitBlocks = makePreparedProcessor();
    const auto untouched = makePreparedProcessor();
    for (auto* processor : {oneBlock.get(), splitBlocks.get(), untouched.get()})
        makeFirstLoopSound(*processor);

    constexpr int eventFrame = 300;
    auto whole = sineBlock(1024, 0);
    auto wholeMidi = controllerAt(eventFrame, 7, 0);
    runBlock(*oneBlock, whole, wholeMidi);

    auto head = sineBlock(eventFrame, 0);
    juce::MidiBuffer none;
    runBlock(*splitBlocks, head, none);
    // The sine resumes at frame 300, where the head ended, and the controller moves to sample 0,
    // so input and event fall on the same frames as in the single block.
    auto tail = sineBlock(1024 - eventFrame, eventFrame);
    auto tailMidi = controllerAt(0, 7, 0);
    runBlock(*splitBlocks, tail, tailMidi);

    auto reference = sineBlock(1024, 0);
    runBlock(*untouched, reference, none);

    for (int i = 0; i < 1024; ++i)
    {
        // Joins the two blocks again: frame 299 is the head's last sample, frame 300 the tail's
        // sample 0.
        const float split = i < eventFrame ? head.getSample(0, i) : tail.getSample(0, i - eventFrame);
        ASSERT_EQ(whole.getSample(0, i), split) << "frame " << i;
        if (i < eventFrame)
        {
            ASSERT_EQ(whole.getSample(0, i), reference.getSample(0, i))
                << "nothing changes before the event, frame " << i;
        }
    }
    // The comparisons above would also pass if the controller did nothing at all, so this one
    // requires an audible difference from the processor that never received it.
    float largestChange = 0.0f;
    for (int i = eventFrame; i < 1024; ++i)
        largestChange = std::max(largestChange, std::abs(whole.getSample(0, i) - reference.getSample(0, i)));
    EXPECT_GT(largestChange, 1e-3f) << "the loop fades out from the event on";
}

TEST(AudioCallback, MidiAtAndBeyondTheBlockEdgesIsStillHandled)
{
    const auto processor = makePreparedProcessor();
    makeFirstLoopSound(*processor);
    const auto loop = processor->getVoiceHandles().front();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 10, 0), 5000);
    auto empty = juce::AudioBuffer<float>(2, 0);
    runBlock(*processor, empty, midi);
    // With no frames there is no sound to compare, so the pan target shows that the event arrived:
    // value 0 gives -1.0.
    EXPECT_EQ(processor->getEngine().getLoopState(loop).panTarget, -1.0)
        << "a block of no frames handles its MIDI";

    auto block = sineBlock(256, 0);
    // The first event is dropped and the second pans to the opposite end, so a target of 1.0 can't
    // be left over from the empty block.
    midi.clear();
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 10, 127), 4000);
    runBlock(*processor, block, midi);
    EXPECT_EQ(processor->getEngine().getLoopState(loop).panTarget, 1.0) << "an event past the block's end";
}
} // namespace
} // namespace vorl::test
