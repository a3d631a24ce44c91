/*
 * Checks the plain records behind the controls: the LFO cell's formula, the per-loop controls and
 * the global settings. The loop tests follow values through the ways into a record (a new loop, a
 * stored parameter set, a named change) and pin which of them are limited on the way and which are
 * kept as given. The global test does the same for an update of optional fields. Each test builds
 * its own records, so nothing carries over between them.
 */
#include "controls/GlobalControls.h"
#include "controls/LoopControls.h"
#include "controls/LoopValueStore.h"
#include "controls/ParameterLfo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorl
{
namespace
{
// Sets enabled and initialized as well as the swing, because evaluateLfo answers 0 for a cell that
// is not initialized.
ParameterLfo initializedLfo(double min, double max, double period, double phase)
{
    ParameterLfo lfo;
    lfo.enabled = true;
    lfo.initialized = true;
    lfo.min = min;
    lfo.max = max;
    lfo.period = period;
    lfo.phase = phase;
    return lfo;
}

TEST(EvaluateLfo, SwingsBetweenTheEndsWhicheverIsLarger)
{
    // Period 0 counts as 1 ms, so 0.25 ms is a quarter cycle: the top of the swing.
    EXPECT_NEAR(evaluateLfo(initializedLfo(3.0, 1.0, 0.0, 0.0), 0.00025), 3.0, 1e-9);
    // 3 s of a 4 s period is three quarters of a cycle, where the sine is -1: the middle 2 minus
    // the half swing 1 gives 1.
    EXPECT_NEAR(evaluateLfo(initializedLfo(1.0, 3.0, 4.0, 0.0), 3.0), 1.0, 1e-9);
    // The phase is added to the sine's argument in radians.
    EXPECT_NEAR(evaluateLfo(initializedLfo(-1.0, 1.0, 2.0, M_PI / 2.0), 0.0), 1.0, 1e-12);
}

TEST(EvaluateLfo, EqualEndsGiveThatValueAtEveryTime)
{
    // Compared exactly: with no distance between the ends, the sine must not add even a rounding
    // error to 0.4.
    const auto lfo = initializedLfo(0.4, 0.4, 2.0, 1.0);
    for (double t : {0.0, 0.3, 17.9})
        EXPECT_EQ(evaluateLfo(lfo, t), 0.4);
}

TEST(EvaluateLfo, UninitializedCellGivesZero)
{
    auto lfo = initializedLfo(5.0, 9.0, 1.0, 0.0);
    // With the flag set, a quarter of the 1 s period would give the top of the swing, 9; the 0
    // therefore comes from the flag alone.
    lfo.initialized = false;
    EXPECT_EQ(evaluateLfo(lfo, 0.25), 0.0);
}

TEST(LoopControlsRecord, NewLoopsLimitModesAndLiveInput)
{
    VoiceParameters p;
    p.inputLivePercent = 250.0;
    p.tapeStopMode = 9;
    p.midiChannelMode = -4;
    p.noteMode = 3;
    p.volumeDb = -170.0;
    p.loopInputPercentByLoopNumber[2] = 40.0;

    // The limits change p in place, so they must run before the controls are made from it.
    limitModesAndLiveInput(p);
    const auto s = makeLoopControls(p);
    EXPECT_EQ(s.parameters.inputLivePercent, 100.0);
    EXPECT_EQ(s.parameters.tapeStopMode, 3);
    EXPECT_EQ(s.parameters.midiChannelMode, 0);
    EXPECT_EQ(s.parameters.noteMode, 1);
    // Only modes and live input are limited here: -170 dB passes, though clampVolumeDb would raise
    // it to -160.
    EXPECT_EQ(s.parameters.volumeDb, -170.0);
    EXPECT_EQ(s.panRampSeconds, 0.05);
    EXPECT_EQ(s.volumeRampSeconds, 0.05);
    EXPECT_EQ(s.parameters.loopInputPercentByLoopNumber[2], 40.0);
}

TEST(LoopControlsRecord, ParametersInRangePassTheLimitsUnchanged)
{
    VoiceParameters p;
    p.pan = -0.25;
    p.tapeBassFrequency = 98.0;
    p.resetToPercent = 12.0;
    p.dawSyncEnabled = true;
    p.loopInputPercentByLoopNumber[15] = 7.0;
    // The whole record is compared with the untouched p, so a limit that alters a field beyond its
    // task shows up even if it is not named above.
    auto limited = p;
    limitModesAndLiveInput(limited);
    EXPECT_EQ(limited, p);
}

TEST(LoopControlsRecord, StoringParametersKeepsTheWindow)
{
    VoiceParameters s;
    s.loopStartSeconds = 10.0;
    s.loopLengthSeconds = 4.0;
    VoiceParameters p;
    p.loopStartSeconds = 99.0;
    p.loopLengthSeconds = 1.0;
    p.volumeDb = -170.0;
    p.recordMode = 5;
    p.postLowpassQ = 0.3;

    // The target keeps its own window of 10 s and 4 s against the 99 and 1 offered. Record mode is
    // limited on the way (5 becomes 1), while the volume of -170 dB is stored as given.
    storeParametersExceptWindow(s, p);
    EXPECT_EQ(s.loopStartSeconds, 10.0);
    EXPECT_EQ(s.loopLengthSeconds, 4.0);
    EXPECT_EQ(s.volumeDb, -170.0);
    EXPECT_EQ(s.recordMode, 1);
    EXPECT_EQ(s.postLowpassQ, 0.3);
}

TEST(LoopControlsRecord, ChangeWritesOnlyTheValuesItNamesWithTheirLimits)
{
    // Pan and fade time get values that the change does not name; they must come out untouched.
    std::optional<LoopControls> s = LoopControls{};
    s->parameters.pan = 0.5;
    s->parameters.fadeTimeSeconds = 3.0;

    LoopValueChange change;
    change.set(ParameterKind::midiChannel, 40);
    change.set(ParameterKind::noteMode, -2);
    change.set(ParameterKind::recordKeepFrequency, 5.0);
    change.set(ParameterKind::inputLive, -5.0);
    change.volumeRampSeconds = 0.2;
    change.set(ParameterKind::rate, -2.0);
    applyChangeForReader(s, change, {});

    // Limits differ by kind: MIDI channel mode 40 ends at 17, note mode -2 at 0 and live input -5
    // at 0, while a negative rate is kept.
    EXPECT_EQ(s->parameters.midiChannelMode, 17);
    EXPECT_EQ(s->parameters.noteMode, 0);
    EXPECT_EQ(s->parameters.bufferKeepFilterCutoffHz, 5.0) << "as a host lane gives it; the engine limits it";
    EXPECT_EQ(s->parameters.inputLivePercent, 0.0);
    EXPECT_EQ(s->volumeRampSeconds, 0.2);
    EXPECT_EQ(s->parameters.playbackRate, -2.0);
    EXPECT_EQ(s->parameters.pan, 0.5);
    EXPECT_EQ(s->parameters.fadeTimeSeconds, 3.0);
    EXPECT_EQ(s->panRampSeconds, 0.05);
}

TEST(LoopControlsRecord, DefaultEqualsControlsOfDefaultParameters)
{
    // Code that makes a record with LoopControls{} and code that goes through makeLoopControls
    // must start from the same values.
    EXPECT_EQ(LoopControls{}, makeLoopControls(VoiceParameters{}));
    const auto controls = makeLoopControls(VoiceParameters{});
    EXPECT_FALSE(controls.pushPending);
    EXPECT_EQ(controls.lfos[46], ParameterLfo{});
}

TEST(GlobalControlRecords, UpdateStoresPresentFieldsAndLimitsTempoAndThreshold)
{
    GlobalSettings s;
    // Fields left unset in the update are absent, not zero: the dry level and the reverb lowpass
    // below keep the settings' own defaults of -6 dB and 15000 Hz.
    GlobalControlUpdate u;
    u.lengthQuantizeBpm = 121.5;
    u.recordThresholdDb = -200.0;
    u.wetDb = 3.0;
    u.rateScaleMode = 9; // stored as given; the mode clamps belong to the readers
    u.autoTruncationEnabled = true;
    storeGlobalControlUpdate(s, u);

    EXPECT_EQ(s.lengthQuantizeBpm, 122.0);
    EXPECT_EQ(s.recordThresholdDb, -120.0);
    EXPECT_EQ(s.wetDb, 3.0);
    EXPECT_EQ(s.rateScaleMode, 9);
    EXPECT_TRUE(s.autoTruncationEnabled);
    EXPECT_EQ(s.dryDb, -6.0);
    EXPECT_EQ(s.reverbInputLowpassHz, 15000.0);
}
} // namespace
} // namespace vorl
