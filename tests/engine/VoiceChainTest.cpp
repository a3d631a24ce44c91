/*
 * Drives a whole voice through VoiceRig and judges it by its play head snapshots, its active rate
 * and the samples it renders. The tests cover the pitch, start and end of notes, the tape stop's
 * effect on the loop rate, the tone settings and the recovery from non-finite audio. Settings go
 * in through values() and commands through the voice itself. Some take hold at once and others
 * with the next render, so the place of the render calls between them is part of what is tested.
 */
#include "VoiceRig.h"

#include "SineResponse.h"
#include "engine/PlayHeadSnapshot.h"

#include <cmath>
#include <limits>
#include <optional>
#include <numbers>
#include <vector>

using vorl::EngineStatus;
using vorl::NoteEnvelopeSettings;
using vorl::PlayHeadSnapshot;
using vorl::TapeStopRamp;
using vorl::Voice;
using vorl::VoiceValues;
using vorl::testing::VoiceRig;

namespace
{
constexpr std::uint8_t mellotron = 0;
constexpr std::uint8_t oneShot = NoteEnvelopeSettings::oneShotNoteMode;

std::vector<PlayHeadSnapshot> snapshots(const Voice& voice)
{
    // Room for the largest count first, then cut to the number the voice says it filled in.
    std::vector<PlayHeadSnapshot> shots(Voice::maxPlayHeadSnapshots);
    shots.resize(voice.getPlayHeadSnapshots(shots.data(), Voice::maxPlayHeadSnapshots));
    return shots;
}

// The snapshot of a sounding note, or nothing.
std::optional<PlayHeadSnapshot> noteSnapshot(const Voice& voice, std::uint8_t note)
{
    // The loop's own heads are in the list too, so the source is compared as well as the note
    // number.
    for (const PlayHeadSnapshot& shot : snapshots(voice))
        if (shot.source == PlayHeadSnapshot::sourceNote && shot.note == note)
            return shot;
    return std::nullopt;
}

void useNoteMode(Voice& voice, std::uint8_t mode)
{
    NoteEnvelopeSettings s;
    // With no attack, the note is at full level from its start.
    s.attackSeconds = 0.0;
    s.noteMode = mode;
    voice.values().setNoteEnvelopeSettings(s);
}

void fillSine(VoiceRig& rig, double hz, double amplitude)
{
    for (size_t i = 0; i < rig.left.size(); ++i)
        rig.left[i] = rig.right[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / VoiceRig::rateHz);
}

// The start index must lie below the size: at the size itself the mean would be 0 divided by 0.
double rmsOf(const std::vector<double>& samples, size_t from)
{
    double energy = 0.0;
    for (size_t i = from; i < samples.size(); ++i)
        energy += samples[i] * samples[i];
    return std::sqrt(energy / static_cast<double>(samples.size() - from));
}
} // namespace

TEST(VoiceNotes, PlayAtTheirPitchTimesTheLoopRate)
{
    struct Case
    {
        std::uint8_t note;
        double loopRate, noteRate;
    };
    // Note 60 plays at the loop rate and twelve notes double it: 36 is two octaves down, so -4 x
    // 0.25 = -1. Note 84 at rate 2 would come to 8, but the rate stops at 4.
    const Case cases[] = {{72, 1.0, 2.0}, {48, 1.0, 0.5}, {60, -1.0, -1.0}, {84, 2.0, 4.0}, {36, -4.0, -1.0}};
    for (const Case& c : cases)
    {
        VoiceRig rig(8192, 0, 8192);
        useNoteMode(*rig.voice, mellotron);
        rig.voice->values().setPlaybackRate(c.loopRate);
        rig.render(1); // the loop rate reaches the head
        ASSERT_EQ(rig.voice->noteOn(c.note), EngineStatus::ok);
        rig.render(1);
        const auto start = noteSnapshot(*rig.voice, c.note);
        rig.render(100);
        const auto later = noteSnapshot(*rig.voice, c.note);
        ASSERT_TRUE(start && later) << int(c.note);
        EXPECT_EQ(later->rate, c.noteRate) << int(c.note);
        // A wrap moves the position by the window's 8192 frames, which the remainder takes out
        // again. A note at rate -1 that crosses the window's start shows +8092 instead of -100,
        // and 8092 + 100 leaves 0.
        const double travelled = (later->positionSeconds - start->positionSeconds) * VoiceRig::rateHz;
        EXPECT_NEAR(std::remainder(travelled - 100.0 * c.noteRate, 8192.0), 0.0, 1e-6) << int(c.note);
    }
}

TEST(VoiceNotes, NumbersAbove127AreRefused)
{
    VoiceRig rig(2048, 0, 2048);
    for (int note : {128, 200, 255})
    {
        EXPECT_EQ(rig.voice->noteOn(static_cast<std::uint8_t>(note)), EngineStatus::invalid_argument) << note;
        EXPECT_EQ(rig.voice->noteOff(static_cast<std::uint8_t>(note)), EngineStatus::invalid_argument)
            << note;
    }
    // A valid number that is not sounding is no error.
    EXPECT_EQ(rig.voice->noteOff(64), EngineStatus::ok);
    // Two is the count with no note sounding, so the refused notes added nothing.
    EXPECT_EQ(snapshots(*rig.voice).size(), 2u);
}

TEST(VoiceNotes, StartWhereTheNoteModeInForceSays)
{
    struct Case
    {
        std::uint8_t mode;
        double loopRate;
        double startFrame;
    };
    // The stopped heads stand at 300 in the window [100, 1100).
    const Case cases[] = {{mellotron, 1.0, 100.0}, {mellotron, -1.0, 1100.0}, {oneShot, 1.0, 300.0}};
    for (const Case& c : cases)
    {
        VoiceRig rig(2048, 100, 1100, 0.0);
        rig.voice->values().setPlaybackRate(c.loopRate);
        // The jump and the mode are taken by the note on itself, before any block renders.
        rig.voice->jumpToFrame(300.0, c.loopRate);
        useNoteMode(*rig.voice, c.mode);
        ASSERT_EQ(rig.voice->noteOn(60), EngineStatus::ok);
        rig.render(1);
        const auto shot = noteSnapshot(*rig.voice, 60);
        ASSERT_TRUE(shot) << int(c.mode);
        // The rendered frame has already moved the note by one step, which at note 60 is the loop
        // rate. Taking it off gives the start: 101 - 1 = 100 forwards, 1099 + 1 = 1100 in reverse.
        EXPECT_NEAR(shot->positionSeconds * VoiceRig::rateHz - c.loopRate, c.startFrame, 1e-6)
            << int(c.mode) << " rate " << c.loopRate;
    }
}

TEST(VoiceNotes, ClearLoadAndNewWindowsKeepNotesInTheLoop)
{
    VoiceRig rig(2048, 0, 2048);
    useNoteMode(*rig.voice, mellotron);
    rig.voice->noteOn(60);
    rig.voice->noteOn(67);
    // Note 60 is now near frame 1500, well outside the window set next, so staying put would fail
    // the check.
    rig.render(1500);
    ASSERT_EQ(snapshots(*rig.voice).size(), 4u);

    ASSERT_EQ(rig.voice->setLoopWindow(200, 700), EngineStatus::ok);
    // Read with no render in between: the window call itself brings the notes inside.
    for (std::uint8_t note : {60, 67})
    {
        const double frame = noteSnapshot(*rig.voice, note)->positionSeconds * VoiceRig::rateHz;
        EXPECT_GE(frame, 200.0) << int(note);
        EXPECT_LT(frame, 700.0) << int(note);
    }

    ASSERT_EQ(rig.voice->clearAudio(), EngineStatus::ok);
    EXPECT_EQ(snapshots(*rig.voice).size(), 2u);
    // A new note, so that the load below has one to end.
    rig.voice->noteOn(60);
    rig.render(1);
    std::vector<double> audio(500, 0.25);
    ASSERT_EQ(rig.voice->loadAudio(audio.data(), audio.data(), 500), EngineStatus::ok);
    EXPECT_EQ(snapshots(*rig.voice).size(), 2u);
}

TEST(VoiceTapeStop, ModesGlideTheRateDownOnStopAndUpOnStart)
{
    constexpr double slowest = TapeStopRamp::minSpeedFactor;
    struct Case
    {
        std::uint8_t mode;
        double rateAfterStartFrame, rateAfterStopGlide, rateAfterRestartFrame;
    };
    // Fade time 0.5 s: a glide lasts 24000 frames.
    const Case cases[] = {
        {TapeStopRamp::modeNone, 1.0, 1.0, 1.0},
        {TapeStopRamp::modeStart, slowest, 1.0, slowest},
        {TapeStopRamp::modeStop, 1.0, slowest, 1.0},
        {TapeStopRamp::modeStartAndStop, slowest, slowest, slowest},
    };
    for (const Case& c : cases)
    {
        VoiceRig rig(96000, 0, 96000, 0.5);
        rig.voice->values().setTapeStopMode(c.mode);
        rig.voice->setPlaybackEnabled(true);
        // One frame shows the first factor of a start glide, before it has climbed noticeably.
        rig.render(1);
        EXPECT_NEAR(rig.voice->getActiveRate(), c.rateAfterStartFrame, 1e-12) << int(c.mode);
        // 1 + 23999 frames complete the glide, which ends on exactly 1.0.
        rig.render(23999);
        EXPECT_EQ(rig.voice->getActiveRate(), 1.0) << int(c.mode);

        rig.voice->setPlaybackEnabled(false);
        // The halfway factor belongs to the frame at index 12000, which is the 12001st rendered.
        // The 11999 frames further down make up the full 24000.
        rig.render(12001);
        if (c.rateAfterStopGlide != 1.0)
        {
            // Halfway in time is halfway in the logarithm.
            EXPECT_NEAR(rig.voice->getActiveRate(), std::sqrt(slowest), 1e-9) << int(c.mode);
        }
        rig.render(11999);
        EXPECT_EQ(rig.voice->getActiveRate(), c.rateAfterStopGlide) << int(c.mode);

        rig.voice->setPlaybackEnabled(true);
        rig.render(1);
        // A restart takes its factor from the mode, not from where the stop left the rate:
        // modeStart drops from 1.0 to the slowest, and modeStop goes straight from the slowest to
        // 1.0.
        EXPECT_NEAR(rig.voice->getActiveRate(), c.rateAfterRestartFrame, 1e-12) << int(c.mode);
    }
}

TEST(VoiceChain, PostFilterAndTapeSettingsReachTheSound)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*apply)(VoiceValues);
        double expectedDb, toleranceDb;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Static, because a lambda without captures can still read a static local.
    static double notANumber = nan;
    // At its cutoff a filter halves the amplitude, which is -6.02 dB. With Q 2 the gain there is 2
    // squared, and 20 log10(4) = 12.04 dB. A pregain of 2 gives 6.02 dB.
    const Case cases[] = {
        {"1 kHz low-pass", [](VoiceValues v) { v.setPostLowpassHz(1000.0); }, -6.02, 0.02},
        {"1 kHz high-pass", [](VoiceValues v) { v.setPostHighpassHz(1000.0); }, -6.02, 0.02},
        {"low-pass Q 2", [](VoiceValues v) { v.setPostLowpassHz(1000.0), v.setPostLowpassQ(2.0); }, 12.04,
         0.05},
        {"NaN cutoff is neutral", [](VoiceValues v) { v.setPostLowpassHz(notANumber); }, 0.0, 1e-9},
        {"pregain 2", [](VoiceValues v) { v.setTapePregain(2.0); }, 6.02, 0.02},
        {"bass boost far above", [](VoiceValues v) { v.setTapeBassBoostDb(12.0); }, 0.0, 0.02},
    };
    // A quiet 1 kHz loop, so the saturations stay linear; each setting against the untouched voice.
    auto renderDb = [](void (*apply)(VoiceValues))
    {
        VoiceRig rig(4800, 0, 4800, 0.0);
        // 1 kHz is 48 frames a cycle, so the 4800-frame loop holds 100 whole cycles and has no
        // step at its seam.
        fillSine(rig, 1000.0, 0.001);
        if (apply != nullptr)
            apply(rig.voice->values());
        rig.voice->setPlaybackEnabled(true);
        rig.render(9600);
        // The first pass of the loop lets the filters settle, and the second, again 100 whole
        // cycles, is measured.
        return 20.0 * std::log10(rmsOf(rig.outLeft, 4800));
    };
    // Taking the difference cancels whatever the rest of the chain does to 1 kHz.
    const double untouchedDb = renderDb(nullptr);
    for (const Case& c : cases)
        EXPECT_NEAR(renderDb(c.apply) - untouchedDb, c.expectedDb, c.toleranceDb) << c.what;

    VoiceRig silent(4800, 0, 4800);
    // Loud audio, so that exact zeros at the output can come only from the pregain.
    fillSine(silent, 1000.0, 0.5);
    silent.voice->values().setTapePregain(0.0);
    silent.voice->setPlaybackEnabled(true);
    silent.render(2000);
    EXPECT_TRUE(std::all_of(silent.outLeft.begin(), silent.outLeft.end(), [](double v) { return v == 0.0; }));
}

TEST(VoiceChain, NonFiniteLoopAudioNeverLatches)
{
    const double poisons[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (double poison : poisons)
    {
        VoiceRig rig(4800, 0, 4800, 0.0);
        fillSine(rig, 1000.0, 0.5);
        rig.left[1000] = poison;
        // Filters feed their own past output back in, so a single NaN kept in their memory would
        // spoil the frames that follow.
        rig.voice->values().setPostHighpassHz(100.0);
        rig.voice->values().setPostLowpassHz(5000.0);
        rig.voice->values().setTapeBias(1.0);
        rig.voice->setPlaybackEnabled(true);
        useNoteMode(*rig.voice, mellotron);
        // At double speed the note meets the bad frame about every 2400 frames and the loop about
        // every 4800, so the chain is hit repeatedly.
        rig.voice->noteOn(72);
        rig.render(9600);
        for (size_t i = 0; i < rig.outLeft.size(); ++i)
            ASSERT_TRUE(std::isfinite(rig.outLeft[i]) && std::isfinite(rig.outRight[i]))
                << poison << " frame " << i;
        // Finite output could also be silence. From frame 8000 on, the last meeting with the bad
        // frame (the note's, near 7700) is past, so the sine must be back.
        EXPECT_GT(rmsOf(rig.outLeft, 8000), 0.1) << poison;
    }
}
