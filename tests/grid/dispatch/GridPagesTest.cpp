// The tile pages as tables of key -> what the engine does: notes, slices, pan and level, rate, and the LFOs
// the pages start. Tile 0 of a 16 x 8 grid plays loop 1; page keys are its columns 1 to 7.

#include "GridFixture.h"

#include "controls/ParameterKind.h"

#include <cmath>
#include <functional>

namespace vorl::test
{
namespace
{
class GridPages : public GridFixture
{
  protected:
    // Menu rows 1 to 3 choose a page; a corner tap returns to the note keyboard.
    void showPage(int menuRow) { tap(0, menuRow); }

    ParameterLfo lfo(ParameterKind kind)
    {
        advance(0.1); // the control state is published at the next due snapshot
        const auto controls = processor->getPublishedLoopControls(loop(1));
        EXPECT_TRUE(controls);
        return controls ? controls->lfos[kindIndex(kind)] : ParameterLfo{};
    }

    LoopState state() { return processor->getEngine().getLoopState(loop(1)); }
};

TEST_F(GridPages, NoteKeyboardPlaysItsNotesAndLeavingItReleasesThemAndTheirKeys)
{
    struct Case
    {
        int lx;
        int ly;
        int note;
    };
    const Case cases[] = {{1, 7, 36}, {4, 2, 60}, {7, 0, 79}};
    for (const auto& c : cases)
    {
        key(c.lx, c.ly, true);
        const auto sounding = notes(1);
        ASSERT_TRUE(sounding.count(c.note)) << c.note;
        EXPECT_FALSE(sounding.at(c.note)) << c.note << " is held";
        const auto bound =
            processor->gridModel().findMonomeEnvelopeBinding(loop(1), static_cast<std::uint8_t>(c.note));
        ASSERT_TRUE(bound) << c.note;
        EXPECT_EQ(bound->x, c.lx);
        EXPECT_EQ(bound->y, c.ly);
    }

    showPage(3); // Rate, with the three keys still held
    const auto released = notes(1);
    for (const auto& c : cases)
    {
        ASSERT_TRUE(released.count(c.note) == 0 || released.at(c.note)) << c.note << " got its note-off";
        EXPECT_FALSE(
            processor->gridModel().findMonomeEnvelopeBinding(loop(1), static_cast<std::uint8_t>(c.note)))
            << "the tile's bindings went with the page";
    }
    for (const auto& c : cases)
        key(c.lx, c.ly, false); // releases on the rate page change nothing
    EXPECT_EQ(processor->gridModel().getGridTilePageMode(0), GridPageMode::Rate);
}

TEST_F(GridPages, SliceTapJumpsAndAHeldKeyWithATapSetsTheWindow)
{
    showPage(1);
    tap(4, 0);
    EXPECT_NEAR(state().regionFraction, 3.0 / 55.0, 1e-6);

    key(1, 0, true);
    tap(7, 7);
    const auto window = processor->getEngine().getLoopWindowFractions(loop(1));
    ASSERT_EQ(window.status, EngineStatus::ok);
    EXPECT_NEAR(window.start, 0.0, 1e-9);
    EXPECT_NEAR(window.end, 1.0, 1e-9);
    key(1, 0, false); // the held key's own cut, at 0
    EXPECT_NEAR(state().regionFraction, 0.0, 1e-6);
}

// A span's window stays the loop's window: a later change of another value, from each entrance that changes
// values, leaves the engine playing the span.
TEST_F(GridPages, SpanWindowOutlastsLaterPanChanges)
{
    const auto one = loop(1);
    processor->requestActiveLoop(one);
    // Recorded, so that the region stays where the recording was: nothing then clamps the loop's stored window
    // into the span, and only a push of that window would bring it back.
    ASSERT_TRUE(processor->startRecording(one));
    renderSine(*processor, 2 * 48000, 512);
    ASSERT_TRUE(processor->finishRecording(one));
    advance(0.1);
    const auto before = processor->getEngine().getLoopWindowSeconds(one);
    showPage(1);
    key(2, 1, true);
    tap(5, 3); // the span from key 8 to key 25 of 55
    key(2, 1, false);
    const auto span = processor->getEngine().getLoopWindowSeconds(one);
    ASSERT_EQ(span.status, EngineStatus::ok);
    ASSERT_GT(std::fabs(span.end - span.start - (before.end - before.start)), 1e-3) << "the span moved it";

    auto editorChange = [this, one](double pan)
    {
        LoopValueChange change;
        change.loop = one;
        change.set(ParameterKind::pan, pan);
        ASSERT_NE(processor->submitLoopValueChange(change), 0u);
    };
    auto editorCopy = [this, one](double pan)
    {
        auto copy = processor->getLoopControls(one).value();
        copy.parameters.pan = pan;
        processor->requestLoopControls(one, copy);
    };
    const struct
    {
        const char* entrance;
        std::function<void(double)> setPan;
        double pan;
    } cases[] = {{"host lane", [this](double pan) { processor->setParameterValue(0, pan); }, -0.4},
                 {"editor change", editorChange, 0.3},
                 {"editor's whole block", editorCopy, 0.7}};
    for (const auto& c : cases)
    {
        c.setPan(c.pan);
        for (int i = 0; i < 3; ++i)
            advance(0.1);
        EXPECT_NEAR(state().panTarget, c.pan, 1e-6) << c.entrance;
        const auto window = processor->getEngine().getLoopWindowSeconds(one);
        EXPECT_NEAR(window.start, span.start, 1e-9) << c.entrance;
        EXPECT_NEAR(window.end, span.end, 1e-9) << c.entrance;
    }
}

TEST_F(GridPages, PanLevelTapSetsBothAndAChordSweepsPan)
{
    showPage(2);
    tap(4, 7);
    for (int i = 0; i < 60; ++i)
        block(); // past the 0.5 s ramps
    EXPECT_NEAR(state().panTarget, 0.0, 1e-9);
    EXPECT_NEAR(state().gainDbCurrent, LooperEngine::silenceDb, 1e-9) << "the bottom row is silence";
    EXPECT_FALSE(lfo(ParameterKind::pan).enabled);
    EXPECT_FALSE(lfo(ParameterKind::volume).enabled);

    key(1, 2, true);
    tap(7, 2);
    const auto pan = lfo(ParameterKind::pan);
    EXPECT_TRUE(pan.enabled);
    EXPECT_DOUBLE_EQ(pan.min, -1.0);
    EXPECT_DOUBLE_EQ(pan.max, 1.0);
    EXPECT_FALSE(lfo(ParameterKind::volume).enabled) << "both keys are at 0 dB";
    key(1, 2, false);
    EXPECT_TRUE(lfo(ParameterKind::pan).enabled) << "letting go of the chord leaves the sweep running";

    tap(4, 2);
    EXPECT_FALSE(lfo(ParameterKind::pan).enabled) << "a single tap stops it";
}

// A pan/level key is one change of the loop's values: the engine takes it in the block that took the key, and
// pan and level move over the grid's half-second ramp, which the loop's settings show.
TEST_F(GridPages, PanLevelKeyReachesTheEngineInItsBlockOverTheGridRamp)
{
    showPage(2);
    tap(1, 0); // pan -1 at +6 dB; the release is the key
    EXPECT_DOUBLE_EQ(state().panTarget, -1.0);
    for (int i = 0; i < 11; ++i)
        block();
    EXPECT_NEAR(state().panCurrent, -12.0 * 512.0 / (0.5 * 48000.0), 0.01) << "twelve blocks into 0.5 s";

    advance(0.1); // the settings are published at the next due snapshot
    const auto settings = processor->getLoopControls(loop(1));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->parameters.pan, -1.0);
    EXPECT_EQ(settings->parameters.volumeDb, 6.0);
    EXPECT_EQ(settings->panRampSeconds, 0.5);
    EXPECT_EQ(settings->volumeRampSeconds, 0.5);
}

TEST_F(GridPages, RateKeysSetTheirQuantisedRates)
{
    showPage(3);
    struct Case
    {
        int lx;
        int ly;
        double rate;
    };
    const Case cases[] = {{1, 0, 0.0}, {7, 0, 2.0}, {4, 4, -std::exp2(-337.0 / 120.0)}};
    for (const auto& c : cases)
    {
        tap(c.lx, c.ly);
        advance(0.1); // the settings are published at the next due snapshot
        EXPECT_NEAR(state().currentRate, c.rate, 1e-9) << c.lx << "," << c.ly;
        const auto settings = processor->getLoopControls(loop(1));
        ASSERT_TRUE(settings);
        EXPECT_NEAR(settings->parameters.playbackRate, c.rate, 1e-9);
    }
    EXPECT_NEAR(quantizeGridRate(2.0 * (3.0 / 6.0)), 1.0, 1e-12);
    EXPECT_NEAR(gridRateValue(2, 0), 0.3337, 1e-4);
    EXPECT_NEAR(gridRateValue(6, 0), 1.6625, 1e-4);
}

TEST(GridPageMaps, NoteKeyboardTableAndOverlayPlacement)
{
    // The note keyboard's row 0 and row 7.
    const int top[] = {48, 53, 59, 64, 69, 74, 79};
    const int bottom[] = {36, 41, 47, 52, 57, 62, 67};
    for (int lx = 1; lx <= 7; ++lx)
    {
        EXPECT_EQ(gridLiveIsoNote(lx, 0), top[lx - 1]);
        EXPECT_EQ(gridLiveIsoNote(lx, 7), bottom[lx - 1]);
    }
    // Note 48 is on (1, 0), (2, 3) and (3, 6): a note without a key shows on the lowest of them.
    const auto& keys = gridIsoNoteKeys();
    EXPECT_EQ(keys.keyCount[48], 3);
    EXPECT_EQ(keys.defaultKey[48].lx, 3);
    EXPECT_EQ(keys.defaultKey[48].ly, 6);

    EXPECT_EQ(gridPanColumn(16, -1.0), 0);
    EXPECT_EQ(gridPanColumn(16, 1.0), 14);
    EXPECT_EQ(gridPanColumn(16, 0.0), 7);
    EXPECT_EQ(gridLevelRow(8, 0.0), 3);
    EXPECT_EQ(gridLevelRow(8, -std::numeric_limits<double>::infinity()), 6);
    EXPECT_EQ(gridLevelRow(8, 12.0), 0);
    EXPECT_EQ(gridLevelRow(1, 0.0), 0);
}
} // namespace
} // namespace vorl::test
