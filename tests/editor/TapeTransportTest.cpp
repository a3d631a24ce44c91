// The tape buttons: rates are the user's, whatever rate the loop's audio was recorded at.
#include "EditorTestFixture.h"

#include <cmath>

namespace
{
using namespace vorl;
using vorl::editortest::EditorClock;
using vorl::editortest::EditorTest;

class TapeTransportTest : public EditorTest
{
  protected:
    // Reads the rate from the controls the processor publishes, not from the editor, so it shows
    // what a button press really handed over. The result is dereferenced directly: the loop must
    // already have published controls.
    double publishedRate(VoiceHandle loop)
    {
        return processor->getPublishedLoopControls(loop)->parameters.playbackRate;
    }
};

TEST_F(TapeTransportTest, FastForwardStepsUserRatesAlsoForALoopRecordedAtAnotherRate)
{
    // Both passes expect the same 1.1, 1.2 and 1.3. If the source ratio leaked into the published
    // rate, the first press in the 44.1 kHz pass would give about 1.1 * 1.088 = 1.197.
    for (const bool foreignRate : {false, true})
    {
        SCOPED_TRACE(foreignRate ? "48 kHz loop in a 44.1 kHz host" : "48 kHz loop at 48 kHz");
        // The processor makes its loops at 48 kHz; a host at 44.1 kHz keeps their audio at that rate.
        open(0, EditorTheme::dark, foreignRate ? 44100.0 : 0.0);
        runBlocks();
        tick();
        const auto loop = loops().front();
        if (foreignRate)
        {
            ASSERT_NEAR(processor->getEngine().getLoopState(loop).sourceRateRatio, 48000.0 / 44100.0, 1e-9);
            // Playing at the user's rate 1 lights play, not fast-forward.
            processor->getEngine().applyTransportAction(loop, TransportAction::Play);
            runBlocks();
            tick();
            const auto lights = editor->getLoopTransportState(loop);
            EXPECT_TRUE(lights.playing);
            EXPECT_NEAR(lights.rate, 1.0, 1e-9);
            // Stops the loop again, so that in both passes the first fast-forward press meets a
            // stopped loop at user rate 1.
            editor->tapeStop();
            runBlocks();
            tick();
        }
        // The first press both starts playback and adds a step: 1.0 becomes 1.1, not 1.0.
        for (const double expected : {1.1, 1.2, 1.3})
        {
            editor->tapeFastForward();
            runBlocks();
            tick();
            EXPECT_NEAR(publishedRate(loop), expected, 1e-9);
            EXPECT_TRUE(processor->getEngine().getLoopState(loop).isPlaying);
            EXPECT_NEAR(editor->getLoopTransportState(loop).rate, expected, 1e-9);
        }
        // The editor refers to the processor, so it has to go first; the next pass opens a fresh
        // pair.
        editor.reset();
        processor.reset();
    }
}

TEST_F(TapeTransportTest, RewindStartsAtMinusOneThenSteps)
{
    open();
    runBlocks();
    tick();
    const auto loop = loops().front();
    // The first press jumps from 1 to -1 instead of stepping down to 0.9; later presses subtract
    // 0.1.
    for (const double expected : {-1.0, -1.1, -1.2})
    {
        editor->tapeRewind();
        runBlocks();
        tick();
        EXPECT_NEAR(publishedRate(loop), expected, 1e-9);
    }
    // Fast-forward on a loop playing backwards starts again at 1.1.
    editor->tapeFastForward();
    runBlocks();
    EXPECT_NEAR(publishedRate(loop), 1.1, 1e-9);
}

TEST_F(TapeTransportTest, PlayKeepsTheRateAndAQuickSecondPressResetsIt)
{
    open();
    runBlocks();
    tick();
    const auto loop = loops().front();
    editor->setLoopRate(loop, 1.5);
    runBlocks();
    tick();
    editor->tapePlay();
    runBlocks();
    tick();
    ASSERT_TRUE(processor->getEngine().getLoopState(loop).isPlaying);
    EXPECT_NEAR(publishedRate(loop), 1.5, 1e-9);

    // One second is past the 0.3 s limit, so this press counts as single. The next one, 0.2 s
    // later, completes a pair and resets the rate.
    EditorClock::seconds += 1.0;
    editor->tapePlay();
    runBlocks();
    EXPECT_NEAR(publishedRate(loop), 1.5, 1e-9) << "a single press leaves a playing loop's rate";
    EditorClock::seconds += 0.2;
    editor->tapePlay();
    runBlocks();
    EXPECT_NEAR(publishedRate(loop), 1.0, 1e-9) << "within 0.3 s: rate 1";
    editor->setLoopRate(loop, 1.5);
    // Only 0.1 s after the last press, but that press already closed a pair, so this one opens a
    // new count and leaves 1.5 alone.
    EditorClock::seconds += 0.1;
    editor->tapePlay();
    runBlocks();
    EXPECT_NEAR(publishedRate(loop), 1.5, 1e-9) << "a third quick press is single again";
}

TEST_F(TapeTransportTest, StopOnAStoppedLoopReturnsToTheWindowStart)
{
    open();
    runBlocks();
    tick();
    const auto loop = loops().front();
    // The loop was never started, so the jump to 0.5 moves a stopped head and the single tapeStop
    // below is already a stop on a stopped loop.
    processor->getEngine().setPlaybackPositionFraction(loop, 0.5);
    runBlocks();
    ASSERT_NEAR(processor->getEngine().getLoopState(loop).phase, 0.5, 1e-6);
    editor->tapeStop();
    runBlocks();
    EXPECT_NEAR(processor->getEngine().getLoopState(loop).phase, 0.0, 1e-6);
}

TEST_F(TapeTransportTest, WithoutSelectionTheButtonsActOnEveryLoopAndRecordDoesNothing)
{
    open(2);
    runBlocks();
    tick();
    manager().setSelection(std::nullopt);
    tick();
    editor->tapeFastForward();
    runBlocks();
    for (const auto loop : loops())
        EXPECT_NEAR(publishedRate(loop), 1.1, 1e-9);
    editor->tapeRecord();
    runBlocks();
    for (const auto loop : loops())
        EXPECT_FALSE(processor->getEngine().getLoopState(loop).isRecording);
}
} // namespace
