/*
 * Feeds MIDI messages through whole processor blocks and checks which notes sound in each loop and
 * which loop values controllers move. Tests send messages with play(), which renders one block and
 * then moves the test clock on by that block's length, and read the result from the engine's play
 * heads through notes(). Sustain state carries over from one play() to the next, so the order of
 * calls within a test matters.
 */
#include "AudioHarness.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
class MidiInputTest : public ::testing::Test
{
  protected:
    std::unique_ptr<VORLProcessor> processor = makePreparedProcessor();
    VoiceHandle loop = processor->getVoiceHandles().front(); // channel mode 1: every channel

    // Places the messages 10 samples apart, at 10, 20, 30 and so on, which keeps their order and
    // lets 25 of them fit in the 256 frames. An empty list just renders a block, to let pending
    // requests apply.
    void play(std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        int sample = 0;
        for (const auto& message : messages)
            midi.addEvent(message, sample += 10);
        auto buffer = sineBlock(256, 0);
        runBlock(*processor, buffer, midi);
        TestClock::seconds += 256 / 48000.0;
    }

    void setChannelMode(VoiceHandle handle, int mode)
    {
        // Starts from the published settings and changes one field, so the request leaves the
        // loop's other values as they were.
        auto controls = *processor->getPublishedLoopControls(handle);
        controls.parameters.midiChannelMode = mode;
        processor->requestLoopControls(handle, controls);
        play({});
    }

    // Sounding notes of a loop: note number and whether it is in its release.
    std::vector<std::pair<int, bool>> notes(VoiceHandle handle)
    {
        std::vector<std::pair<int, bool>> found;
        for (const auto& snapshot : processor->getEngine().getPlayHeadSnapshots(handle).snapshots)
            if (snapshot.source == 2)
                found.emplace_back(snapshot.note, snapshot.releasing);
        return found;
    }
};

using Message = juce::MidiMessage;

TEST_F(MidiInputTest, ChannelModesChooseWhichLoopsPlay)
{
    const auto channelTwo = *processor->addLoop();
    const auto deaf = *processor->addLoop();
    // Mode 3 answers to channel 2 alone, so of the two notes below only 60 arrives; mode 0 takes
    // neither.
    setChannelMode(channelTwo, 3);
    setChannelMode(deaf, 0);

    play({Message::noteOn(2, 60, 0.8f), Message::noteOn(5, 62, 0.8f)});
    EXPECT_EQ(notes(loop).size(), 2u);
    EXPECT_EQ(notes(channelTwo), (std::vector<std::pair<int, bool>>{{60, false}}));
    EXPECT_TRUE(notes(deaf).empty());
}

TEST_F(MidiInputTest, SustainPedalHoldsReleasedKeysUntilItLifts)
{
    // The pedal counts as down from controller value 64 and as up at 63, so these two values test
    // both sides of the switch.
    play({Message::noteOn(1, 60, 0.8f), Message::controllerEvent(1, 64, 64), Message::noteOff(1, 60)});
    EXPECT_EQ(notes(loop), (std::vector<std::pair<int, bool>>{{60, false}}));
    play({Message::controllerEvent(1, 64, 63)});
    EXPECT_EQ(notes(loop), (std::vector<std::pair<int, bool>>{{60, true}}));

    // A note-on with velocity 0 is a note-off in MIDI, so 65 never sounds and 64 stays the last
    // note.
    play({Message::noteOn(1, 64, 0.8f), Message::noteOn(1, 65, 0.0f)});
    ASSERT_EQ(notes(loop).back(), (std::pair<int, bool>{64, false}));
    play({Message::allNotesOff(1)});
    EXPECT_TRUE(notes(loop).back().second) << "controller 123 releases held notes";
}

TEST_F(MidiInputTest, ControllersSetTheLoopsValuesInTheEngineAndItsSettings)
{
    play({Message::controllerEvent(1, 10, 0), Message::controllerEvent(1, 7, 0)});
    const auto state = processor->getEngine().getLoopState(loop);
    EXPECT_EQ(state.panTarget, -1.0);
    EXPECT_EQ(state.volumeDbTarget, -160.0) << "controller 7 at 0 silences the loop";
    // The stored and published settings are read only after the clock has moved on a second and
    // another block has run.
    TestClock::seconds += 1.0;
    play({});
    EXPECT_EQ(processor->getLoopControls(loop)->parameters.pan, -1.0);
    EXPECT_EQ(processor->getPublishedLoopControls(loop)->parameters.pan, -1.0);
    EXPECT_EQ(processor->getParameterValue(0), 0.0) << "the host's lane does not move";
}

TEST_F(MidiInputTest, HostLifecycleCallsReleaseSoundingNotes)
{
    play({Message::noteOn(1, 60, 0.8f)});
    processor->releaseResources();
    play({}); // the engine takes the release at its next block
    EXPECT_EQ(notes(loop), (std::vector<std::pair<int, bool>>{{60, true}}));

    play({Message::controllerEvent(1, 64, 127), Message::noteOn(1, 61, 0.8f), Message::noteOff(1, 61)});
    processor->prepareToPlay(48000.0, 256);
    play({});
    EXPECT_TRUE(notes(loop).back().second) << "a sustained note is released too";
    // Were the pedal still down, this note-off would leave 62 sounding and not in its release.
    play({Message::noteOn(1, 62, 0.8f), Message::noteOff(1, 62)});
    EXPECT_TRUE(notes(loop).back().second) << "and the pedal is up again";
}
} // namespace
} // namespace vorl::test
