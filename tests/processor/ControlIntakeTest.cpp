/*
 * Checks how audio blocks take in values from the host's lanes, the editor's requests, grid events
 * and LFOs, and what then reaches the engine and the published controls. The fixture holds one
 * prepared processor and its first loop, and its helpers render after queuing a change, because a
 * change has no effect until a block runs. Time comes from TestClock, which both the LFOs and the
 * publication interval follow, so a test either jumps it with blockAt or lets the rendered blocks
 * carry it on.
 */
#include "AudioHarness.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
class ControlIntakeTest : public ::testing::Test
{
  protected:
    std::unique_ptr<VORLProcessor> processor = makePreparedProcessor();
    // Initialised from processor, so it has to stay declared after it: members are initialised in
    // declaration order.
    VoiceHandle loop = processor->getVoiceHandles().front();

    void blocks(int count, int frames = 256)
    {
        renderSine(*processor, static_cast<long long>(count) * frames, frames);
    }

    // One block at the given wall-clock time, late enough after the last publication to be published.
    void blockAt(double seconds)
    {
        TestClock::seconds = seconds;
        blocks(1);
    }

    // Copies the published controls, lets the caller edit them and sends the whole block back,
    // then renders once so that the request is taken. The loop must exist, since the optional is
    // dereferenced directly.
    template <typename Change> void changeLoopControls(Change&& change)
    {
        auto controls = *processor->getPublishedLoopControls(loop);
        change(controls);
        processor->requestLoopControls(loop, controls);
        blocks(1);
    }

    static ParameterLfo cell(double min, double max, double period)
    {
        ParameterLfo lfo;
        lfo.enabled = lfo.initialized = true;
        lfo.min = min;
        lfo.max = max;
        lfo.period = period;
        return lfo;
    }
};

TEST_F(ControlIntakeTest, HostAutomationActsOnTheActiveLoopOnceItsLanesAreKnown)
{
    processor->setParameterValue(0, 0.5);
    blockAt(TestClock::seconds + 1.0);
    EXPECT_EQ(processor->getLoopControls(loop)->parameters.pan, 0.0) << "no active loop: nothing moves";

    processor->requestActiveLoop(loop);
    blockAt(TestClock::seconds + 1.0);
    EXPECT_EQ(processor->getLoopControls(loop)->parameters.pan, 0.0)
        << "the first block only learns the lanes";

    // The lane has held 0.5 until now without moving the loop; this is the first move made after
    // the lanes were learned.
    processor->setParameterValue(0, -0.25);
    blockAt(TestClock::seconds + 1.0);
    EXPECT_NEAR(processor->getLoopControls(loop)->parameters.pan, -0.25, 1e-6);
}

TEST_F(ControlIntakeTest, StartAndLengthMovedTogetherSetTheWholeWindow)
{
    processor->requestActiveLoop(loop);
    // These blocks learn the lanes, so that the two moves below count as changes.
    blocks(2);
    processor->setParameterValue(2, 20.0); // "loop_start_seconds"
    processor->setParameterValue(3, 5.0);  // "loop_length_seconds"
    // Both lanes have moved before a block runs, so the intake meets them together: start 20 plus
    // length 5 gives a window of 20 to 25 s.
    blocks(2);
    const auto window = processor->getEngine().getLoopWindowSeconds(loop);
    EXPECT_NEAR(window.start, 20.0, 1e-4);
    EXPECT_NEAR(window.end, 25.0, 1e-4);
}

TEST_F(ControlIntakeTest, LoopLfoFollowsTheWallClock)
{
    const auto pan = cell(-1.0, 1.0, 2.0);
    changeLoopControls([&](LoopControls& c) { c.lfos[0] = pan; });
    // Divided by the period of 2 s, these times lie an eighth, a quarter and seven eighths into a
    // cycle counted from zero. The expected pan comes from evaluateLfo, so what is tested is the
    // time the intake feeds it.
    for (double seconds : {2000.25, 2000.5, 2001.75})
    {
        blockAt(seconds);
        EXPECT_NEAR(processor->getLoopControls(loop)->parameters.pan, evaluateLfo(pan, seconds), 1e-9)
            << seconds;
    }
}

TEST_F(ControlIntakeTest, LfoOnTheLoopStartMovesTheWindowOnlyAtTheProfilesPace)
{
    // 30 s of recorded audio, so that the window can move inside it.
    const std::vector<double> audio(30 * 48000, 0.25);
    LoopAudioDump dump;
    dump.left = dump.right = audio.data();
    dump.frameCount = static_cast<std::uint32_t>(audio.size());
    // The window opens at 10 to 12 s. With the start swept between 10 and 20 s and the length held
    // at 2 s, its end stays at or below 22 s, inside the 30 s recorded.
    dump.windowStart = 10 * 48000;
    dump.windowEnd = 12 * 48000;
    dump.recordedEnd = dump.frameCount;
    dump.sampleRate = 48000;
    ASSERT_EQ(processor->getEngine().loadLoopDump(loop, dump), EngineStatus::ok);
    changeLoopControls(
        [&](LoopControls& c)
        {
            c.parameters.loopLengthSeconds = 2.0;
            c.loopLengthChanged = true;
            c.lfos[5] = cell(10.0, 20.0, 4.0);
        });
    std::vector<double> starts;
    for (int block = 0; block < 750; ++block) // one second of 64-frame blocks
    {
        blocks(1, 64);
        const double start = processor->getEngine().getLoopWindowSeconds(loop).start;
        // Only changes are kept and the first entry is the opening position, so there is one push
        // fewer than entries. At one push per 0.125 s a second holds 8 pushes, or 9 entries,
        // within the limit of 10.
        if (starts.empty() || start != starts.back())
            starts.push_back(start);
    }
    EXPECT_GE(starts.size(), 4u);
    EXPECT_LE(starts.size(), 10u) << "at most one push per 0.125 s";
    // The smallest step, 2048 frames, is about 0.043 s; the 1e-9 absorbs rounding in the
    // subtraction.
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(std::abs(starts[i] - starts[i - 1]), 2048.0 / 48000.0 - 1e-9)
            << "each push moves a window step";
}

TEST_F(ControlIntakeTest, GridLfoTakesOverFromTheCurrentValue)
{
    changeLoopControls([](LoopControls& c) { c.parameters.pan = 0.5; });
    auto event = gridLoopChange(loop);
    LfoCellPatch sweep;
    sweep.enabled = true;
    sweep.min = -1.0;
    sweep.max = 1.0;
    // The patch gives no period, so the 2 s expected below are the cell's own.
    event.editLfo(ParameterKind::pan, sweep);
    processor->gridModel().pushGridControlEvent(event);
    blockAt(TestClock::seconds + 1.0);

    const auto controls = processor->getPublishedLoopControls(loop);
    EXPECT_TRUE(controls->lfos[0].enabled);
    EXPECT_DOUBLE_EQ(controls->lfos[0].period, 2.0) << "the cell keeps its period";
    // The value 0.5 lies three quarters of the way from -1 to 1, so the LFO has to join at a
    // matching phase; starting at a fixed phase could make the pan jump.
    EXPECT_NEAR(controls->parameters.pan, 0.5, 1e-9) << "no jump when the LFO takes over";

    auto off = gridLoopChange(loop);
    off.editLfo(ParameterKind::volume, stoppedGridSweep());
    processor->gridModel().pushGridControlEvent(off);
    blocks(1);
    EXPECT_FALSE(processor->getPublishedLoopControls(loop)->lfos[1].enabled);
}

TEST_F(ControlIntakeTest, GlobalTempoLfoTakesWholeValues)
{
    GlobalControls global;
    global.lfos[51] = cell(100.0, 101.0, 1.0);
    processor->requestGlobalControls(global);
    // Fifteen times, 0.07 s apart, sample one period of 1 s. An unrounded sweep from 100 to 101
    // would give fractions at some of them.
    for (double seconds = 3000.0; seconds < 3001.0; seconds += 0.07)
    {
        blockAt(seconds);
        const double bpm = processor->getGlobalSettings().lengthQuantizeBpm;
        EXPECT_TRUE(bpm == 100.0 || bpm == 101.0) << bpm;
        // The exact match shows that the whole number is what gets published, and not a fraction
        // rounded when the settings are read.
        EXPECT_EQ(*processor->getPublishedGlobalControls().overrides.lengthQuantizeBpm, bpm);
    }
}

TEST_F(ControlIntakeTest, ChangesEveryBlockArePublishedAtMostThirtyTimesASecond)
{
    int publications = 0;
    double lastPan = processor->getPublishedLoopControls(loop)->parameters.pan;
    for (int block = 0; block < 750; ++block) // one second of 64-frame blocks
    {
        auto controls = *processor->getPublishedLoopControls(loop);
        // The sign flips and the size grows with each block: 0.001, -0.002, 0.003 and so on to
        // -0.75. No two requests are equal, so a publication cannot hide behind an unchanged pan.
        controls.parameters.pan = (block % 2 == 0 ? 1.0 : -1.0) * (block + 1) / 1000.0;
        processor->requestLoopControls(loop, controls);
        blocks(1, 64);
        const double pan = processor->getPublishedLoopControls(loop)->parameters.pan;
        publications += pan != lastPan ? 1 : 0;
        lastPan = pan;
    }
    // A thirtieth of a second is 1600 frames, or 25 blocks of 64, so 750 blocks have room for 30
    // publications. The bounds allow one more and a few less.
    EXPECT_GE(publications, 25);
    EXPECT_LE(publications, 31);
}
} // namespace
} // namespace vorl::test
