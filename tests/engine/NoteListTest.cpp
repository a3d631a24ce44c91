/*
 * Checks a NoteList through synthetic loops whose samples give themselves away: with one note
 * sounding, the left output is read position times level and the right output is the level alone.
 * The tests build a list and a RampLoop, start notes from a NoteStart, then pull frames one at a
 * time through render, which takes the loop rate, the envelope and the source on each call. All
 * progress lives in the list, so the order of noteOn, render and noteOff is what the checks depend
 * on. Slots are inspected where the sound alone can't show a stage, a position or a running fade.
 */
#include "engine/NoteList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vorl::EngineStatus;
using vorl::NoteEnvelopeSettings;
using vorl::NoteFrame;
using vorl::NoteList;
using vorl::NoteSlot;
using vorl::NoteSource;
using vorl::NoteStart;

namespace
{
constexpr double noteListRateHz = 48000.0;
constexpr std::uint8_t noteListMellotron = 0;
constexpr std::uint8_t noteListOneShot = NoteEnvelopeSettings::oneShotNoteMode;

// A 2048-frame buffer whose left channel holds its own frame index, so a read tells where a note stands (the
// interpolation is exact on a straight line), and whose right channel is constant, so a read tells the level.
struct RampLoop
{
    // The source holds raw pointers into these vectors, so they must not be resized, and a copy of
    // the struct would still point at the original's samples.
    std::vector<double> left, right;
    NoteSource source;

    // 48 frames of crossfade: 0.001 s at 48 kHz.
    RampLoop(std::uint32_t loopStart, std::uint32_t loopEnd) : left(2048), right(2048, 1.0)
    {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = static_cast<double>(i);
        source = {left.data(), right.data(), 2048, loopStart, loopEnd, noteListRateHz, 48.0};
    }

    // The arguments come in the opposite order to the fields they fill: the head's rate first,
    // then its position.
    NoteStart start(std::uint8_t mode, double headRate = 1.0, double headPosition = 0.0) const
    {
        return {mode, 0.0, source.loopStart, source.loopEnd, headPosition, headRate};
    }
};

NoteEnvelopeSettings envelope(double attack, double decay, double sustain, double release)
{
    NoteEnvelopeSettings s;
    s.attackSeconds = attack;
    s.decaySeconds = decay;
    s.sustainLevel = sustain;
    s.releaseSeconds = release;
    return s;
}

// With no attack, decay or release and a full sustain, a held note has level 1 from its first
// frame, so the left output is the bare position.
const NoteEnvelopeSettings instant = envelope(0.0, 0.0, 1.0, 0.0);

// The list is taken by reference and keeps its state, so successive calls render one continuous
// stretch and index 0 is the first frame after the previous call.
std::vector<NoteFrame> renderFrames(NoteList& notes, int frames, double rate, const NoteEnvelopeSettings& s,
                                    const NoteSource& source)
{
    std::vector<NoteFrame> out;
    for (int i = 0; i < frames; ++i)
        out.push_back(notes.render(rate, s, source));
    return out;
}
} // namespace

TEST(NoteList, NotesReadAtTheirPitchTimesTheLoopRate)
{
    struct Case
    {
        std::uint8_t note;
        double loopRate, framesPerFrame;
    };
    // Note 60 reads at the loop rate and an octave doubles it, but the product stops at 4: note 84
    // at loop rate 2 would give 4 * 2 = 8 and note 96 would give 8, yet both expect 4. Downwards,
    // note 0 still gets its full 2^-5 = 1/32.
    const Case cases[] = {
        {60, 1.0, 1.0},
        {72, 1.0, 2.0},
        {48, 1.0, 0.5},
        {84, 2.0, 4.0},
        {67, 1.0, std::exp2(7.0 / 12.0)},
        {96, 1.0, 4.0},
        {0, 1.0, 1.0 / 32.0},
    };
    for (const Case& c : cases)
    {
        // Even at 4 frames per frame, 50 frames reach just 100 + 49 * 4 = 296, far from the
        // window's end, so no wrap or crossfade disturbs the straight line.
        RampLoop loop(100, 2000);
        NoteList notes;
        ASSERT_EQ(notes.noteOn(c.note, loop.start(noteListMellotron)), EngineStatus::ok);
        const std::vector<NoteFrame> out = renderFrames(notes, 50, c.loopRate, instant, loop.source);
        for (int i = 0; i < 50; ++i)
            ASSERT_NEAR(out[i].left, 100.0 + i * c.framesPerFrame, 1e-9) << int(c.note) << " frame " << i;
    }
}

TEST(NoteList, EnvelopeRisesFallsHoldsAndReleasesInStraightLines)
{
    RampLoop loop(0, 2000);
    NoteList notes;
    // 48 frames of attack, 96 of decay to 0.5, then 192 of release.
    const NoteEnvelopeSettings s = envelope(0.001, 0.002, 0.5, 0.004);
    notes.noteOn(60, loop.start(noteListMellotron));
    // Rate 0 holds the read still, and the right channel is 1 everywhere, so the right output is
    // the envelope itself.
    std::vector<NoteFrame> held = renderFrames(notes, 300, 0.0, s, loop.source);
    // The level moves before it is output: frame 0 already has 1/48 and frame 47 reaches 1, so the
    // decay begins at frame 48 and the sustain at 144.
    for (int i = 0; i < 48; ++i)
        ASSERT_NEAR(held[i].right, (i + 1) / 48.0, 1e-12) << "attack frame " << i;
    for (int i = 0; i < 96; ++i)
        ASSERT_NEAR(held[48 + i].right, 1.0 - 0.5 * (i + 1) / 96.0, 1e-12) << "decay frame " << i;
    for (int i = 144; i < 300; ++i)
        ASSERT_EQ(held[i].right, 0.5) << "sustain frame " << i;

    notes.noteOff(60);
    // The release time spans the fall from the level held at noteOff, here 0.5 / 192 a frame. A
    // fall timed from full level would be over after 96 frames.
    const std::vector<NoteFrame> released = renderFrames(notes, 192, 0.0, s, loop.source);
    for (int i = 0; i < 191; ++i)
        ASSERT_NEAR(released[i].right, 0.5 * (1.0 - (i + 1) / 192.0), 1e-12) << "release frame " << i;
    EXPECT_EQ(released[191].right, 0.0);
    EXPECT_EQ(notes.activeCount(), 0u);
}

TEST(NoteList, ZeroTimesJumpAndZeroRateFreezes)
{
    RampLoop loop(0, 2000);
    NoteList notes;
    notes.noteOn(60, loop.start(noteListMellotron));
    EXPECT_EQ(notes.render(1.0, instant, loop.source).right, 1.0); // full level in the first frame
    notes.noteOff(60);
    EXPECT_EQ(notes.render(1.0, instant, loop.source).right,
              0.0); // silent and freed in the first frame after
    EXPECT_EQ(notes.activeCount(), 0u);

    // At a sample rate of 0 the attack can't advance, so after 100 frames, over twice its 48 at
    // the normal rate, the note is still silent and in its attack.
    NoteSource frozen = loop.source;
    frozen.sampleRate = 0.0;
    notes.noteOn(62, loop.start(noteListMellotron));
    const std::vector<NoteFrame> out = renderFrames(notes, 100, 1.0, envelope(0.001, 0.0, 1.0, 0.0), frozen);
    EXPECT_EQ(out.back().right, 0.0);
    EXPECT_EQ(notes.slot(62).stage, NoteSlot::attack);
}

TEST(NoteList, RetriggerRestartsTheAttackFromTheReachedLevelInPlace)
{
    RampLoop loop(0, 2000);
    NoteList notes;
    const NoteEnvelopeSettings s = envelope(0.001, 0.0, 1.0, 0.002); // attack 48 frames, release 96
    notes.noteOn(60, loop.start(noteListMellotron));
    renderFrames(notes, 60, 1.0, s, loop.source);
    notes.noteOff(60);
    const NoteFrame lastReleased = renderFrames(notes, 48, 1.0, s, loop.source).back();
    ASSERT_NEAR(lastReleased.right, 0.5, 1e-12);
    // Read before the retrigger, which must leave it alone: 60 held and 48 released frames at rate
    // 1 put it at 108.
    const double position = notes.slot(60).position;

    // Neither the window start at 0 nor the head at 1500 may move a note that is still sounding.
    notes.noteOn(60, loop.start(noteListMellotron, 1.0, 1500.0));
    EXPECT_EQ(notes.slot(60).position, position);
    const NoteFrame first = notes.render(1.0, s, loop.source);
    // The attack spreads the remaining 0.5 over its full 48 frames, so the first step is 0.5 / 48
    // rather than 1 / 48.
    EXPECT_NEAR(first.right, 0.5 + 0.5 / 48.0, 1e-12);
    EXPECT_NEAR(first.left, position * first.right, 1e-9);
}

TEST(NoteList, StatusCodesAndHarmlessNoteOff)
{
    RampLoop loop(0, 2000);
    NoteList notes;
    // Notes run from 0 to 127, so 128 is the first one refused.
    EXPECT_EQ(notes.noteOn(128, loop.start(noteListMellotron)), EngineStatus::invalid_argument);
    EXPECT_EQ(notes.noteOff(200), EngineStatus::invalid_argument);
    EXPECT_EQ(notes.activeCount(), 0u);
    EXPECT_EQ(notes.noteOff(61), EngineStatus::ok);
    EXPECT_EQ(notes.slot(61).stage, NoteSlot::idle);
    EXPECT_EQ(notes.activeCount(), 0u);
}

TEST(NoteList, NoteModeDecidesOnlyWhereANewNoteStarts)
{
    struct Case
    {
        std::uint8_t mode;
        double headRate, headPosition;
        double expectedStart;
    };
    // A head running backwards starts the note at the window's end, and the unknown mode 7 behaves
    // like mode 0. The one-shot wrap gives 200 + (1500 - 200) mod 800 = 700.
    const Case cases[] = {
        {noteListMellotron, 1.0, 1500.0, 200.0},
        {noteListMellotron, -1.0, 1500.0, 1000.0},
        {7, 1.0, 1500.0, 200.0},
        {noteListOneShot, 1.0, 1500.0, 700.0}, // no note played yet: the play head's place, wrapped into the window
        {noteListOneShot, 1.0, 450.0, 450.0},
    };
    for (const Case& c : cases)
    {
        RampLoop loop(200, 1000);
        NoteList notes;
        // The 200 passed here does not become a one-shot's start: the last case begins at the
        // head's 450.
        notes.forgetLastPosition(200.0);
        notes.noteOn(60, loop.start(c.mode, c.headRate, c.headPosition));
        EXPECT_EQ(notes.slot(60).position, c.expectedStart) << int(c.mode) << " rate " << c.headRate;
    }

    // One-shot: each new note continues from where the previous one stood.
    RampLoop loop(200, 1000);
    NoteList notes;
    notes.noteOn(60, loop.start(noteListOneShot, 1.0, 300.0));
    renderFrames(notes, 100, 1.0, instant, loop.source);
    notes.noteOff(60);
    // This frame frees the note without moving the remembered place, which stays at 300 + 100 =
    // 400. The next noteOn passes the head at 300 again and it is ignored.
    notes.render(1.0, instant, loop.source);
    notes.noteOn(64, loop.start(noteListOneShot, 1.0, 300.0));
    EXPECT_EQ(notes.slot(64).position, 400.0);
}

TEST(NoteList, StartSpreadFollowsTheSeededSequence)
{
    RampLoop loop(0, 2000);
    NoteList notes;
    notes.seed(0); // slot 0 seeds 2654435769; the next state is 1120982980
    NoteStart start = loop.start(noteListMellotron);
    // At 100 percent the start can fall anywhere in the window: the state divided by the largest
    // 32-bit value is about 0.261, which lands near frame 522 of 2000.
    start.noteStartPercent = 100.0;
    notes.noteOn(60, start);
    EXPECT_DOUBLE_EQ(notes.slot(60).position, 1120982980.0 / 4294967295.0 * 2000.0);

    NoteList sameSlot, otherSlot;
    sameSlot.seed(0);
    otherSlot.seed(1);
    sameSlot.noteOn(60, start);
    otherSlot.noteOn(60, start);
    EXPECT_EQ(sameSlot.slot(60).position, notes.slot(60).position);
    EXPECT_NE(otherSlot.slot(60).position, notes.slot(60).position);
}

TEST(NoteList, WrapCrossfadesOverTheFadeTimeWhileTheOldReadRunsOn)
{
    struct Case
    {
        std::uint8_t note;
        int fadeFrames;
    };
    // 48 frames of buffer travel: 48 output frames at pitch 1, 24 at pitch 2.
    const Case cases[] = {{60, 48}, {72, 24}};
    for (const Case& c : cases)
    {
        RampLoop loop(0, 1000);
        NoteList notes;
        notes.noteOn(c.note, loop.start(noteListOneShot, 1.0, 900.0));
        const double inc = c.note == 72 ? 2.0 : 1.0;
        // From 900 the edge at 1000 is 100 frames away at pitch 1 and 50 at pitch 2. The last of
        // these frames performs the wrap, so the fade has begun but none of it has been heard.
        const int framesToEdge = static_cast<int>(100.0 / inc);
        renderFrames(notes, framesToEdge, 1.0, instant, loop.source);
        ASSERT_EQ(notes.slot(c.note).wrapFadeActive, 1) << int(c.note);
        EXPECT_EQ(notes.slot(c.note).position, 0.0);
        EXPECT_EQ(notes.slot(c.note).wrapFadePosition, 1000.0);

        const std::vector<NoteFrame> fade = renderFrames(notes, c.fadeFrames, 1.0, instant, loop.source);
        const int half = c.fadeFrames / 2;
        // Halfway, both equal-power gains are sqrt 0.5. The old read is at 1024, past the window
        // but inside the buffer, and the new one at 24, so both cases expect about 741.
        const double oldRead = 1000.0 + half * inc, newRead = half * inc;
        EXPECT_NEAR(fade[half].left, std::sqrt(0.5) * (oldRead + newRead), 1e-9) << int(c.note);
        EXPECT_EQ(notes.slot(c.note).wrapFadeActive, 0) << int(c.note);
        EXPECT_EQ(notes.slot(c.note).position, c.fadeFrames * inc) << int(c.note);
        EXPECT_EQ(notes.render(1.0, instant, loop.source).left, c.fadeFrames * inc) << int(c.note);
    }

    // Backwards, the read wraps from the window start to its end: it reads (start, end], as many frames a cycle
    // as forwards.
    RampLoop loop(100, 1000);
    NoteList notes;
    notes.noteOn(60, loop.start(noteListOneShot, -1.0, 110.0));
    renderFrames(notes, 10, -1.0, instant, loop.source);
    EXPECT_EQ(notes.slot(60).position, 1000.0);
    EXPECT_EQ(notes.slot(60).wrapFadePosition, 100.0);
    // The window holds 900 frames, so one full cycle brings the read back to 1000, not to 100.
    renderFrames(notes, 900, -1.0, instant, loop.source);
    EXPECT_EQ(notes.slot(60).position, 1000.0);
}

TEST(NoteList, EveryNoteSoundsAtOnceAndAFreedNoteDoesNotSkipTheNext)
{
    RampLoop loop(0, 2000);
    NoteList notes;
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ(notes.noteOn(static_cast<std::uint8_t>(n), loop.start(noteListMellotron)),
                  EngineStatus::ok);
    EXPECT_EQ(notes.activeCount(), 128u);
    // Levels add up without being scaled by the number of notes, so 128 notes at full level give
    // exactly 128.
    EXPECT_EQ(notes.render(0.0, instant, loop.source).right, 128.0);

    // Freeing note 5 moves the last entry into its place; that note must still sound in the same frame.
    notes.noteOff(5);
    EXPECT_EQ(notes.render(0.0, instant, loop.source).right, 127.0);
    EXPECT_EQ(notes.activeCount(), 127u);

    // Clears the list at once, with no frame rendered in between. The noteOn below then checks
    // that note 5, freed earlier by another path, can start again as the first entry.
    notes.releaseAll();
    EXPECT_EQ(notes.activeCount(), 0u);
    EXPECT_EQ(notes.render(0.0, instant, loop.source).right, 0.0);
    ASSERT_EQ(notes.noteOn(5, loop.start(noteListMellotron)), EngineStatus::ok);
    EXPECT_EQ(notes.activeCount(), 1u);
    EXPECT_EQ(notes.activeSlot(0).note, 5);
}

TEST(NoteList, ANewWindowCarriesPositionsIntoIt)
{
    RampLoop loop(0, 2000);
    NoteList notes;
    notes.noteOn(60, loop.start(noteListOneShot, 1.0, 1500.0));
    notes.render(1.0, instant, loop.source);
    notes.wrapIntoWindow(200, 700);
    // One frame moved the note to 1501, so it lands on 200 + 1301 mod 500 = 501. The remembered
    // position is carried along, so a later one-shot starts inside the new window too.
    EXPECT_EQ(notes.slot(60).position, 200.0 + std::fmod(1501.0 - 200.0, 500.0));
    EXPECT_EQ(notes.lastPosition(), notes.slot(60).position);
}

TEST(NoteList, WithoutABufferNothingSoundsOrMoves)
{
    RampLoop loop(0, 2000);
    NoteList notes;
    notes.noteOn(60, loop.start(noteListMellotron));
    // A null left channel alone silences the list, although the right one is still there. The note
    // stays at 0 in its attack, even with an instant envelope that would otherwise finish it in
    // one frame.
    NoteSource missing = loop.source;
    missing.left = nullptr;
    EXPECT_EQ(notes.render(1.0, instant, missing).right, 0.0);
    EXPECT_EQ(notes.slot(60).position, 0.0);
    EXPECT_EQ(notes.slot(60).stage, NoteSlot::attack);
}
