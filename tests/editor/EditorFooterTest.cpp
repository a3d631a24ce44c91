/*
 * Checks the editor's footer and overlays through keys, hover, snapshots and a clock that the
 * tests move themselves. A key or typed value changes a parameter or LFO cell in the editor, an
 * audio block carries it to the engine, and the published controls show what arrived. The overlay
 * tests compare exact geometry, then paint the same frame with and without stored pictures and
 * count how often a picture is made. Most tests open loops and select one first, because the
 * selection decides which parameter kinds the footer and the grid offer.
 */
#include "EditorHarness.h"
#include "editor/FooterWaveform.h"
#include "editor/ParameterGrid.h"
#include "editor/ParameterKindTable.h"

#include <clocale>
#include <functional>
#include <utility>

namespace
{
using namespace vorl;
using editortest::EditorFixture;

class EditorFooterTest : public EditorFixture
{
  protected:
    // Right until the footer shows the kind; false when it never does.
    bool selectKind(int kind)
    {
        // The kind is checked before each press, so a kind already shown costs no key. The check
        // after the loop covers the position reached by the 48th press.
        for (int i = 0; i < 48; ++i)
        {
            if (editor->getSelectedParameterKind() == kind)
                return true;
            pressCode(juce::KeyPress::rightKey);
        }
        return editor->getSelectedParameterKind() == kind;
    }
};

// Switching the LFO on must not be heard as a jump. The range is laid evenly around the current
// level, -6 plus and minus 3.6, and the phase is chosen so that the LFO yields -6 at that very
// instant. The editor's cell, the engine's target and the published copy are each checked against
// that level.
TEST_F(EditorFooterTest, VolumeLfoFromTheKeysWithoutAJump)
{
    open(1);
    const auto loop = loops()[0];
    editor->selectLoop(loop);
    ASSERT_TRUE(selectKind(1));
    editor->setParameterFromText(1, -6.0);
    block();

    ASSERT_TRUE(press('l'));
    const auto& cell = editor->lfoCellOf(1);
    EXPECT_TRUE(cell.enabled);
    EXPECT_NEAR(cell.min, -9.6, 1e-12);
    EXPECT_NEAR(cell.max, -2.4, 1e-12);
    // The period is not a fixed value, so only its bounds can be checked: 20 s included, 40 s
    // excluded.
    EXPECT_GE(cell.period, 20.0);
    EXPECT_LT(cell.period, 40.0);
    // The instant is kept because the published copy is evaluated later, after the clock has
    // moved; only at this time is the expected level -6.
    const double switchedAt = editor->nowSeconds();
    EXPECT_NEAR(evaluateLfo(cell, switchedAt), -6.0, 1e-9);
    block(64); // runs at the instant of switching
    EXPECT_NEAR(processor->getEngine().getLoopState(loop).volumeDbTarget, -6.0, 1e-9)
        << "the processor's level at the moment of switching is the level before";
    advance(0.05); // past the publication interval
    block(64);
    const auto published = processor->getPublishedLoopControls(loop);
    ASSERT_TRUE(published.has_value());
    EXPECT_TRUE(published->lfos[1].enabled);
    EXPECT_NEAR(evaluateLfo(published->lfos[1], switchedAt), -6.0, 1e-9);

    // The key raises the upper end of the range by 1 dB, from -2.4 to -1.4.
    ASSERT_TRUE(press('w'));
    EXPECT_NEAR(editor->lfoCellOf(1).max, -1.4, 1e-12);
    LoopValueChange longer;
    longer.loop = loop;
    LfoCellPatch period;
    // Close below 120 s, so that the next step has to land on exactly 120 and not beyond it.
    period.period = 119.95;
    longer.editLfo(ParameterKind::volume, period);
    processor->submitLoopValueChange(longer);
    advance(1.0); // out of the repeat series
    ASSERT_TRUE(pressCode(juce::KeyPress::upKey));
    EXPECT_EQ(editor->lfoCellOf(1).period, 120.0);
    EXPECT_NEAR(editor->getParameterValue(1), -6.0, 1e-12) << "Up changed the period, not the level";
}

// The return value of the key press is not checked, only that no LFO came on. Loop kinds are tried
// with a loop selected, and global kinds after the selection is cleared.
TEST_F(EditorFooterTest, KindsWithoutAnLfoIgnoreL)
{
    open(1);
    editor->selectLoop(loops()[0]);
    for (const int kind : {9, 12, 24, 25, 26, 27})
    {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(selectKind(kind));
        press('l');
        EXPECT_FALSE(editor->lfoCellOf(kind).enabled);
    }
    editor->clearLoopSelection();
    for (const int kind : {47, 48, 49, 62, 63, 64})
    {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(selectKind(kind)) << "global rows";
        press('l');
        EXPECT_FALSE(editor->lfoCellOf(kind).enabled);
    }
}

// One step up on a global kind has to reach the pan and volume cells (kinds 0 and 1) of all three
// loops, which gives six periods to collect.
TEST_F(EditorFooterTest, GlobalLfoStartsEveryLoopsPanAndVolume)
{
    open(3);
    editor->clearLoopSelection();
    ASSERT_TRUE(selectKind(62));
    ASSERT_TRUE(pressCode(juce::KeyPress::upKey));
    block();
    // The clock moves on and a second block runs so that the changed cells are in the published
    // controls read below.
    advance(0.1);
    block();
    std::vector<double> periods;
    for (const auto loop : loops())
    {
        const auto controls = processor->getPublishedLoopControls(loop);
        ASSERT_TRUE(controls.has_value());
        for (const int kind : {0, 1})
        {
            EXPECT_TRUE(controls->lfos[static_cast<std::size_t>(kind)].enabled);
            periods.push_back(controls->lfos[static_cast<std::size_t>(kind)].period);
        }
    }
    // Sorting puts equal periods next to each other, so finding no equal neighbours proves that
    // all six differ.
    std::sort(periods.begin(), periods.end());
    EXPECT_EQ(std::adjacent_find(periods.begin(), periods.end()), periods.end())
        << "each cell its own period";
}

// The kinds must be selected with the keys first, since Up acts on the kind the footer shows.
// Pauses of 1 s end a repeat series, so the press after one is a plain first step.
TEST_F(EditorFooterTest, StepsAndTypedValuesThroughTheFooter)
{
    open(1);
    editor->selectLoop(loops()[0]);
    ASSERT_TRUE(selectKind(1));
    editor->setParameterFromText(1, 0.0);
    advance(1.0);
    pressCode(juce::KeyPress::upKey);
    advance(0.05);
    pressCode(juce::KeyPress::upKey);
    EXPECT_NEAR(editor->getParameterValue(1), 2.25, 1e-12) << "1 dB, then 1.25 dB within the repeat window";

    ASSERT_TRUE(selectKind(4));
    // Up from 1.999 must stop at 2.0; a 0.1 step taken from here would give 2.099. From 2.0 on,
    // the step is 0.1.
    editor->setParameterFromText(4, 1.999);
    advance(1.0);
    pressCode(juce::KeyPress::upKey);
    EXPECT_NEAR(editor->getParameterValue(4), 2.0, 1e-12);
    advance(1.0);
    pressCode(juce::KeyPress::upKey);
    EXPECT_NEAR(editor->getParameterValue(4), 2.1, 1e-12);

    // Loop Length opened at 1.5 s shows milliseconds; the field's text goes back through the same rules.
    editor->setParameterFromText(4, 1.5);
    ASSERT_TRUE(editor->beginValueEntry());
    EXPECT_EQ(editor->getValueEditor().getText(), "1500");
    // The field opened in milliseconds, so the typed 500 is read as 500 ms and stored as 0.5 s.
    editor->getValueEditor().setText("500", false);
    editor->commitValueEntry();
    EXPECT_NEAR(editor->getParameterValue(4), 0.5, 1e-12);

    // Under a comma-decimal locale the point is still the decimal sign.
    ASSERT_TRUE(selectKind(1));
    // Copied into a string because the pointer from setlocale may be overwritten by the next call.
    // The German locale must be installed for the test to go on.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    ASSERT_TRUE(editor->beginValueEntry());
    editor->getValueEditor().setText("1.5", false);
    editor->commitValueEntry();
    // The numeric locale belongs to the whole process, so the old one is put back as soon as the
    // value has been committed.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(editor->getParameterValue(1), 1.5);

    // The field opens only for typed kinds whose LFO is off.
    ASSERT_TRUE(selectKind(9));
    EXPECT_FALSE(editor->beginValueEntry()) << "Tape Stop takes no typed value";
    ASSERT_TRUE(selectKind(1));
    press('l');
    EXPECT_FALSE(editor->beginValueEntry()) << "Volume with its LFO on";
    press('l');
    EXPECT_TRUE(editor->beginValueEntry());
    editor->cancelValueEntry();
}

// Fixes the layout of the grid, the key help and the footer waveform in pixels, for a window of
// 840 by 760. Hovering a tile also selects its kind, and the same tile stands for different kinds
// with and without a selected loop.
TEST_F(EditorFooterTest, OverlayGeometryAt840By760)
{
    open(1);
    editor->selectLoop(loops()[0]);

    ctrlDown = true;
    editor->updateParameterGridVisibility();
    ASSERT_TRUE(editor->isParameterGridVisible());
    // The panel is centred: (840 - 744) / 2 = 48 and (760 - 744) / 2 = 8. Tiles start 20 inside
    // it, six to a row, 109 wide with gaps of 10: 6 * 109 + 5 * 10 + 2 * 20 = 744.
    EXPECT_EQ(editor->getParameterGridPanel(), juce::Rectangle<float>(48, 8, 744, 744));
    EXPECT_EQ(editor->getParameterGridTile(0), juce::Rectangle<float>(68, 28, 109, 109));
    // Tile 7 is the second tile of the second row, one pitch of 119 from tile 0 both ways: 68 +
    // 119 = 187 and 28 + 119 = 147.
    EXPECT_EQ(editor->getParameterGridTile(7).getPosition(), juce::Point<float>(187, 147));
    const auto snapshot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    EXPECT_NE(snapshot.getPixelAt(60, 400), editor->getThemeColours().background) << "the panel is drawn";

    editor->updateParameterGridHover({190, 150});
    EXPECT_EQ(editor->getParameterGridHover(), 7);
    EXPECT_EQ(editor->getSelectedParameterKind(), 2) << "Record Keep";

    // The pointer position is the same as before and still meets tile 7; only the cleared
    // selection changes the kind behind it.
    editor->clearLoopSelection();
    editor->updateParameterGridHover({190, 150});
    EXPECT_EQ(editor->getSelectedParameterKind(), 52) << "Input";
    const auto bpmTile = editor->getParameterGridTile(2).getCentre();
    editor->updateParameterGridHover(bpmTile);
    // A dimmed tile takes the hover but does not change the selected kind, so 52 stays from the
    // tile before.
    EXPECT_EQ(editor->getParameterGridHover(), 2);
    EXPECT_EQ(editor->getSelectedParameterKind(), 52) << "Quantize BPM is dimmed while unquantised";
    ctrlDown = false;
    editor->updateParameterGridVisibility();
    EXPECT_FALSE(editor->isParameterGridVisible());
    EXPECT_EQ(editor->getParameterGridHover(), -1);

    ASSERT_TRUE(press('h'));
    // Twenty timer ticks let the panel finish fading in; the exact pixel colour below needs it
    // fully opaque.
    for (int i = 0; i < 20; ++i)
        editor->timerCallback();
    // Centred as well: (840 - 680) / 2 = 80 and (760 - 520) / 2 = 120. The close button, 24 wide,
    // sits 10 from the top and right edges: 760 - 10 - 24 = 726.
    EXPECT_EQ(editor->getKeybindingsPanelBounds(), juce::Rectangle<int>(80, 120, 680, 520));
    EXPECT_EQ(editor->getKeybindingsCloseBounds(), juce::Rectangle<int>(726, 130, 24, 24));
    EXPECT_EQ(editor->countVisibleHelpRows(), 18) << "every row";
    const auto help = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(help.getPixelAt(90, 400), editor->getThemeColours().background.withAlpha(1.0f))
        << "the panel fills with the background colour";
    ctrlDown = true;
    editor->updateParameterGridVisibility();
    EXPECT_FALSE(editor->isParameterGridVisible()) << "not over the key help";
    ctrlDown = false;

    const auto middle = editor->computeFooterLayout().middle;
    // Both forms share the bottom edge at 727, so expanding grows the waveform upward from 20 to
    // 200 pixels. A middle area only 35 wide is too narrow and yields no waveform.
    EXPECT_EQ(getFooterWaveformBounds(middle, false), juce::Rectangle<int>(292, 707, 256, 20));
    EXPECT_EQ(getFooterWaveformBounds(middle, true), juce::Rectangle<int>(292, 527, 256, 200));
    EXPECT_FALSE(getFooterWaveformBounds({0, 0, 35, 100}, false).has_value());
    const FooterWaveformView compact{{292, 707, 256, 20}, 0.2f, 0.6f, false};
    const FooterWaveformView expanded{{292, 527, 256, 200}, 0.2f, 0.6f, true};
    // The compact view spans the whole source, so halfway through a window from 0.2 to 0.6 lies at
    // 0.4 of the width. The expanded view shows the window alone, and the same phase falls in its
    // middle. Dividing by 255 measures from the first pixel column to the last.
    EXPECT_NEAR((compact.phaseToX(0.5) - 292.0f) / 255.0f, 0.4f, 1e-5f);
    EXPECT_NEAR((expanded.phaseToX(0.5) - 292.0f) / 255.0f, 0.5f, 1e-5f);
    // The tick row lies 4 below the waveform's bottom edge at 727.
    EXPECT_EQ(compact.tickRowY(), 731);
}

// The grid and the help panel copy their unchanging parts from pictures; a frame must look as one painted
// without them, at any display scale, and follow every change of what the pictures hold.
class OverlayPictureTest : public EditorFooterTest
{
  protected:
    // Blending a picture made on a transparent ground rounds differently from blending each part in turn.
    static constexpr int tolerance = 2;

    // Paints the editor's current state at the given scale, with or without stored pictures. The
    // switch goes back on afterwards, so later frames use pictures again.
    juce::Image frame(float scale, bool pictures)
    {
        editor->cacheOverlayPictures = pictures;
        auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, scale);
        editor->cacheOverlayPictures = true;
        return image;
    }

    // The largest difference of any channel of any pixel.
    static int largestDifference(const juce::Image& a, const juce::Image& b)
    {
        // One more than two 8-bit channels can differ, so images of unequal size fail a tolerance
        // check and pass a check that something changed.
        if (a.getBounds() != b.getBounds())
            return 256;
        const juce::Image::BitmapData first(a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData second(b, juce::Image::BitmapData::readOnly);
        int largest = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = first.getPixelColour(x, y), q = second.getPixelColour(x, y);
                for (const auto& [u, v] :
                     {std::pair{p.getRed(), q.getRed()}, std::pair{p.getGreen(), q.getGreen()},
                      std::pair{p.getBlue(), q.getBlue()}, std::pair{p.getAlpha(), q.getAlpha()}})
                    largest = std::max(largest, std::abs(static_cast<int>(u) - static_cast<int>(v)));
            }
        return largest;
    }

    // A frame with the pictures as one without them; returns the frame.
    juce::Image expectSameAsWithout(float scale, const char* what)
    {
        // Only the first of the two frames may make a picture, which is why callers expect the
        // render count to rise by at most one per call.
        auto cached = frame(scale, true);
        EXPECT_LE(largestDifference(cached, frame(scale, false)), tolerance) << what << " at scale " << scale;
        return cached;
    }
};

// A picture that is never remade would show old contents, and one remade for each frame would save
// nothing, so pixels and render counts are checked together.
TEST_F(OverlayPictureTest, GridPaintsAsWithoutItsPictureAndFollowsChanges)
{
    open(1);
    const auto loop = loops()[0];
    editor->selectLoop(loop);
    ASSERT_TRUE(selectKind(1));
    ctrlDown = true;
    editor->updateParameterGridVisibility();
    ASSERT_TRUE(editor->isParameterGridVisible());
    editor->updateParameterGridHover({190, 150});
    const auto& layer = editor->getParameterGridLayer();

    for (const float scale : {1.0f, 2.0f})
    {
        // Read afresh for each scale, so the expected rise of one does not depend on how often the
        // picture was made before.
        const int made = layer.getRenderCount();
        const auto first = expectSameAsWithout(scale, "hovered tile");
        EXPECT_EQ(layer.getRenderCount(), made + 1) << "made for the new scale";
        EXPECT_EQ(largestDifference(frame(scale, true), first), 0);
        EXPECT_EQ(layer.getRenderCount(), made + 1) << "kept while nothing changed";
        EXPECT_EQ(first.getWidth(), juce::roundToInt(840 * scale));
    }

    // Each change shows up in the next frame, and that frame still matches one painted without pictures.
    struct Change
    {
        const char* what;
        std::function<void()> apply;
        // False only for the value, which is painted over the picture each time. The hover, the
        // chosen kind, the theme and the size are part of the picture itself.
        bool remakesPicture;
    };
    const Change changes[] = {
        {"a value", [&] { editor->setParameterFromText(1, -12.5); }, false},
        {"the hover alone (an empty tile selects nothing)",
         [&] { editor->updateParameterGridHover(editor->getParameterGridTile(33).getCentre()); }, true},
        {"the chosen kind",
         [&] { editor->updateParameterGridHover(editor->getParameterGridTile(20).getCentre()); }, true},
        {"the theme", [&] { editor->setTheme(EditorTheme::light, VORLEditor::ThemeChoice::forThisWindow); },
         true},
        {"the size",
         [&]
         {
             editor->setSize(900, 700);
             editor->updateParameterGridVisibility();
         },
         true},
    };
    // The loop above ended at scale 2, so this frame makes the picture again at scale 1. Without
    // it that render would be counted against the first change, which expects none.
    auto before = frame(1.0f, true);
    for (const auto& change : changes)
    {
        const int made = layer.getRenderCount();
        change.apply();
        const auto after = expectSameAsWithout(1.0f, change.what);
        // The limit lies far above the tolerance of 2, so rounding cannot pass for a visible
        // change. After a resize the images differ in size and the comparison returns 256.
        EXPECT_GT(largestDifference(after, before), 64) << change.what << " shows up";
        EXPECT_EQ(layer.getRenderCount(), made + (change.remakesPicture ? 1 : 0)) << change.what;
        // Each change is compared with the frame just before it, since the changes build on one
        // another.
        before = after;
    }
}

// One timer tick leaves the panel partly transparent, and in that state it has to be painted
// without a picture. The render count stays 0 until the fade has ended.
TEST_F(OverlayPictureTest, HelpPanelPaintsAsWithoutItsPicture)
{
    open(1);
    editor->selectLoop(loops()[0]);
    ASSERT_TRUE(press('h'));
    editor->timerCallback();
    const auto& layer = editor->getKeybindingsLayer();
    ASSERT_GT(editor->getHelpOverlayAlpha(), 0.0f);
    ASSERT_LT(editor->getHelpOverlayAlpha(), 1.0f);
    expectSameAsWithout(1.0f, "fading in");
    EXPECT_EQ(layer.getRenderCount(), 0) << "no picture while the panel fades";

    for (int i = 0; i < 20; ++i)
        editor->timerCallback();
    ASSERT_EQ(editor->getHelpOverlayAlpha(), 1.0f);
    for (const float scale : {1.0f, 2.0f, 1.0f})
        expectSameAsWithout(scale, "shown");
    // The scales 1, 2 and 1 cost three renders: only the latest scale is kept, so going back to 1
    // makes the picture again. Painting at 1 once more then adds none.
    EXPECT_EQ(layer.getRenderCount(), 3);
    frame(1.0f, true);
    EXPECT_EQ(layer.getRenderCount(), 3);

    const auto before = frame(1.0f, true);
    editor->setTheme(EditorTheme::light, VORLEditor::ThemeChoice::forThisWindow);
    EXPECT_GT(largestDifference(expectSameAsWithout(1.0f, "the new theme"), before), 64);
    // The frame taken before the theme change reused the picture, so the fourth render comes from
    // the new theme alone.
    EXPECT_EQ(layer.getRenderCount(), 4);
}

// The second toast follows with no timer tick in between, so its 56 particles join the 64 still
// present and the total is 120. A failed action bursts with fewer particles than a successful one.
TEST_F(EditorFooterTest, ToastBursts)
{
    open(1);
    editor->showActionToast("loading", "audio", ActionOutcome::succeeded, ToastBurst::particles);
    EXPECT_EQ(editor->getHintOverlay().getParticleCount(), 64u);
    editor->showActionToast("loading", "audio", ActionOutcome::failed, ToastBurst::particles);
    EXPECT_EQ(editor->getHintOverlay().getParticleCount(), 64u + 56u);
}
} // namespace
