/*
 * Exercises the per-channel record of held keys, sustained keys and pedals by itself, without a
 * processor or audio. noteOff() answers whether the note should stop now, while setSustain() and
 * allNotesOff() report the notes they let go through a callback, which the tests collect in a
 * list.
 */
#include "processor/MidiNoteState.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorl
{
namespace
{
struct Released
{
    std::vector<int> notes;
    auto collector()
    {
        // Captures this, so the Released object must outlive the callback.
        return [this](int note) { notes.push_back(note); };
    }
};

TEST(MidiNoteState, PedalKeepsReleasedKeysUntilItLifts)
{
    MidiNoteState state;
    Released released;
    state.noteOn(1, 60);
    state.noteOn(1, 64);
    state.setSustain(1, true, released.collector());
    EXPECT_FALSE(state.noteOff(1, 60)); // still sounding
    EXPECT_TRUE(state.isSustained(1, 60));

    state.setSustain(1, false, released.collector());
    EXPECT_EQ(released.notes, std::vector<int>{60}); // 64 is still held down
    EXPECT_FALSE(state.isSustained(1, 60));
    EXPECT_TRUE(state.isHeld(1, 64));
    EXPECT_TRUE(state.noteOff(1, 64));
}

TEST(MidiNoteState, RetriggeredSustainedKeyIsLeftToItsOwnNoteOff)
{
    MidiNoteState state;
    Released released;
    state.noteOn(2, 60);
    state.setSustain(2, true, released.collector());
    state.noteOff(2, 60);
    // The new press turns the key from sustained back to held, so lifting the pedal reports
    // nothing and the key's own note-off ends it.
    state.noteOn(2, 60); // pressed again while sustained
    state.setSustain(2, false, released.collector());
    EXPECT_TRUE(released.notes.empty());
    EXPECT_TRUE(state.noteOff(2, 60));
}

TEST(MidiNoteState, AllNotesOffReleasesHeldAndSustainedOfItsChannelOnly)
{
    MidiNoteState state;
    Released released;
    state.noteOn(3, 10);
    state.noteOn(3, 20);
    state.noteOn(4, 30);
    state.setSustain(3, true, released.collector());
    state.noteOff(3, 20);

    state.allNotesOff(3, released.collector());
    // Note 10 is still held and 20 only sustained; both are reported, and the pedal is reset with
    // them.
    EXPECT_EQ(released.notes, (std::vector<int>{10, 20}));
    EXPECT_FALSE(state.isPedalDown(3));
    EXPECT_TRUE(state.isHeld(4, 30));

    std::vector<std::pair<int, int>> sounding;
    state.forEachSounding([&](int channel, int note) { sounding.emplace_back(channel, note); });
    EXPECT_EQ(sounding, (std::vector<std::pair<int, int>>{{4, 30}}));
}

TEST(MidiNoteState, PedalStateIsPerChannel)
{
    MidiNoteState state;
    Released released;
    state.setSustain(5, true, released.collector());
    state.noteOn(6, 60);
    // Channel 5's pedal must not hold this note, so its release takes effect at once.
    EXPECT_TRUE(state.noteOff(6, 60));
    EXPECT_TRUE(state.isPedalDown(5));
    EXPECT_FALSE(state.isPedalDown(6));
}
} // namespace
} // namespace vorl
