// The ring views and the loop manager: where rings are, what they draw, and the gestures on them.
#include "EditorTestFixture.h"

#include "processor/JuceRuntimeHostApi.h"

#include <cmath>
#include <functional>
#include <optional>

namespace
{
using namespace vorl;
using vorl::editortest::EditorClock;
using vorl::editortest::EditorTest;

juce::Point<float> centreOf(const Loop& view)
{
    // In the parent's coordinates, so the result can be compared with positions on the field.
    return view.getBounds().toFloat().getCentre();
}

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    // Each channel is compared on its own and alpha is left out, as the snapshots compared here
    // are opaque.
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

juce::Colour over(juce::Colour top, float alpha, juce::Colour below)
{
    // Moves from the lower colour towards the upper by alpha: 0.22 gives 22 % of the top and 78 %
    // of what lies below, for an opaque lower colour.
    return below.interpolatedWith(top, alpha);
}

using LoopRingsTest = EditorTest;

TEST_F(LoopRingsTest, StoppedSixtySecondLoopSitsInTheMiddleWithItsOutlineWhereTheShapeSays)
{
    open();
    tick();
    auto& ring = view(loops().front());
    EXPECT_EQ(ring.getWidth(), 512);
    EXPECT_EQ(centreOf(ring), juce::Point<float>(420.0f, 380.0f));
    EXPECT_NEAR(ring.getRingRadius(), 158.93, 0.01);

    // Dark theme: a white line on black. Along the ray to 3 o'clock the first bright pixel is the stroke's
    // inner edge.
    const float expected = ring.getRingRadiusAt(ring.getRingRadius(), 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    const auto image = snapshot();
    // Stays -1 if the ray meets no bright pixel, which the assertion below reports before the
    // distance is worked out.
    int first = -1;
    for (int x = 430; x < 840 && first < 0; ++x)
        if (image.getPixelAt(x, 380).getBrightness() > 0.5f)
            first = x;
    ASSERT_GE(first, 0);
    // Subtracting the centre's x turns the column into a radius. The 2 px leave room for half the
    // stroke's width and its soft edge.
    EXPECT_NEAR(first - 420, expected, 2.0);
}

TEST_F(LoopRingsTest, PanAndVolumePlaceTheRingOnTheField)
{
    open();
    tick();
    const auto loop = loops().front();
    // Pan -1 is the left edge and +12 dB the top, so the ring's centre lands in the corner (0, 0)
    // with part of the view outside the window.
    editor->setSelectedLoopPanAndVolume(-1.0, 12.0);
    tick();
    EXPECT_EQ(centreOf(view(loop)), juce::Point<float>(0.0f, 0.0f)) << "placed where the editor put it";
    // The first check sees the position right after the edit. Time and audio then move on, so that
    // the second sees what the view takes back from the engine; a stale value there would pull the
    // ring away.
    EditorClock::seconds += 1.0;
    runBlocks(0.3);
    tick();
    EXPECT_EQ(centreOf(view(loop)), juce::Point<float>(0.0f, 0.0f)) << "and where the engine has it";
}

TEST_F(LoopRingsTest, SmileHaloTakesThePaletteColourOfTheSlot)
{
    // The argument counts the loops added to the one a processor starts with, so this gives two.
    open(1, EditorTheme::smile);
    tick();
    const juce::Colour background(0xFFFBF8CC);
    // Move the second ring away, so that each centre shows one loop's fills.
    const auto second = loops()[1];
    // The pan and volume edit below goes to the selected loop, so the second has to be selected
    // first.
    editor->getLoopManager().selectLoop(second);
    tick();
    // Puts the centre near (672, 570), some 315 px from the first ring's at (420, 380).
    editor->setSelectedLoopPanAndVolume(0.6, -6.0);
    tick();
    const auto moved = snapshot();
    for (const auto loop : loops())
    {
        // The palette has ten colours and repeats: slots 2 and 12 would look alike.
        const auto palette = juce::Colour(loopColourPalette[loop.index % 10]);
        const auto expected = over(palette, 0.22f, over(palette, 0.95f, background));
        // The selected ring's fill is stronger. Either strength is accepted, since this test is
        // about the hue and not about which ring is highlighted.
        const auto highlighted = over(palette, 0.32f, over(palette, 0.95f, background));
        const auto at = centreOf(view(loop)).toInt();
        const auto seen = moved.getPixelAt(at.x, at.y);
        EXPECT_TRUE(near(seen, expected, 4) || near(seen, highlighted, 4))
            << "slot " << loop.index << ": " << seen.toDisplayString(false) << " wanted near "
            << highlighted.toDisplayString(false);
    }
    // Without two different palette entries, a halo that ignored its slot could pass the loop
    // above.
    EXPECT_NE(loops()[0].index % 10, loops()[1].index % 10);
}

TEST_F(LoopRingsTest, RecordingShowsTheDotAndStoppedTheArrow)
{
    open();
    tick();
    const auto loop = loops().front();
    auto& ring = view(loop);
    // Four points 4 px around the drawn head: all inside a 12 px dot, not all inside an 8 px arrow.
    const auto allBright = [&]
    {
        // A new snapshot for each call, because the same lambda looks at the ring before and after
        // recording starts.
        const auto image = snapshot();
        // The head point is in the view's own coordinates; adding the view's position takes it to
        // the snapshot's.
        const auto head = ring.getHeadPoint(ring.getDrawnPhase()) + ring.getPosition().toFloat();
        for (const auto offset : {juce::Point<float>(4, 0), juce::Point<float>(-4, 0),
                                  juce::Point<float>(0, 4), juce::Point<float>(0, -4)})
        {
            const auto p = (head + offset).roundToInt();
            if (image.getPixelAt(p.x, p.y).getBrightness() < 0.9f)
                return false;
        }
        return true;
    };
    // The stopped state is the control: if the four points were bright already, the check after
    // recording would show nothing.
    EXPECT_FALSE(allBright());
    ASSERT_TRUE(processor->toggleRecord(loop));
    // The engine takes the request up in a block, and the view reads the engine's state at a tick,
    // so both are needed in this order.
    runBlocks();
    tick();
    // Asserted first, so a failure of the last check is one of drawing and not of recording.
    ASSERT_TRUE(processor->getEngine().getLoopState(loop).isRecording);
    EXPECT_TRUE(allBright());
}

TEST_F(LoopRingsTest, ShapeDependsOnTheHandleAndTheTimeOnly)
{
    // Seeded once and not before each draw: a shape that took numbers from this generator would
    // find it at another place the second time, and the two equal handles would likely differ.
    juce::Random::getSystemRandom().setSeed(7);
    const auto draw = [](VoiceHandle handle)
    {
        // A ring can be drawn without a parent or a processor; only its handle, size and time are
        // given.
        Loop ring(nullptr, handle);
        ring.setBounds(0, 0, 512, 512);
        ring.setAnimationTime(3.25f);
        return ring.createComponentSnapshot(ring.getLocalBounds(), false, 1.0f);
    };
    const auto same = [](const juce::Image& a, const juce::Image& b)
    {
        // Exact equality of every pixel, alpha included, since the same inputs must repeat the
        // same drawing.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };
    const auto first = draw({3, 1});
    // The first pair has equal handles; the next two change one number of the handle each, and
    // either alone must give another shape.
    EXPECT_TRUE(same(first, draw({3, 1})));
    EXPECT_FALSE(same(first, draw({4, 1})));
    EXPECT_FALSE(same(first, draw({3, 2})));
}

// Sixteen loops over the field in the smile theme, one selected: the ring's own fill drawn only past the halo
// looks as the fill over the whole ring did, at the display scales a window meets.
TEST_F(LoopRingsTest, SmileRingFillTrimmedToTheHaloLooksTheSame)
{
    open(15, EditorTheme::smile);
    const auto handles = loops();
    ASSERT_EQ(handles.size(), 16u);
    for (std::size_t i = 0; i < handles.size(); ++i)
    {
        auto controls = processor->getPublishedLoopControls(handles[i]).value_or(LoopControls{});
        // Four columns by four rows: pans -0.9, -0.3, 0.3 and 0.9, volumes 9, 3, -3 and -9 dB.
        // Lengths run over five values, so they shift from row to row: loop 6 gets pan 0.3, 3 dB
        // and 24 s.
        controls.parameters.pan = -0.9 + 1.8 * static_cast<double>(i % 4) / 3.0;
        controls.parameters.volumeDb = 9.0 - 6.0 * static_cast<double>(i / 4);
        controls.parameters.loopLengthSeconds = 4.0 + 20.0 * static_cast<double>(i % 5);
        processor->requestLoopControls(handles[i], controls);
    }
    // The requested controls have to pass through the audio before the tick can place the rings by
    // them.
    runBlocks(0.2);
    tick();
    manager().selectLoop(handles[5]);
    tick();
    // Spread the halos' drift and breathing: each ring at its own moment.
    for (std::size_t i = 0; i < handles.size(); ++i)
        view(handles[i]).setAnimationTime(1.7f + 9.3f * static_cast<float>(i));

    for (const float scale : {1.0f, 2.0f})
    {
        // Draws the same scene twice with only this switch changed, so whatever differs between
        // the images comes from the trimming.
        const auto draw = [&](bool trimmed)
        {
            for (const auto loop : handles)
                view(loop).setHaloTrimsRingFill(trimmed);
            return editor->createComponentSnapshot(editor->getLocalBounds(), true, scale);
        };
        const auto whole = draw(false);
        const auto trimmed = draw(true);
        // The loops below read both images by the first one's width and height, so the sizes must
        // agree.
        ASSERT_EQ(whole.getBounds(), trimmed.getBounds());
        const juce::Image::BitmapData a(whole, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b(trimmed, juce::Image::BitmapData::readOnly);
        int largest = 0;
        std::int64_t changed = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
            {
                const auto p = a.getPixelColour(x, y), q = b.getPixelColour(x, y);
                const int d =
                    std::max({std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                              std::abs(p.getBlue() - q.getBlue())});
                // The worst channel of the worst pixel is kept: an average would hide a thin seam
                // along the halo's edge.
                largest = std::max(largest, d);
                changed += d > 0 ? 1 : 0;
            }
        EXPECT_LE(largest, 5) << "at scale " << scale; // 1.6 % of black under the halo
        // Identical images would pass the limit above as well, so at least one pixel must differ
        // to prove that the switch does something.
        EXPECT_GT(changed, 0) << "the trimmed fill was drawn at scale " << scale;
    }
}

// The drawn outline is worked out point by point in a faster way than getRingRadiusAt (one phase turn per
// harmonic, lattice values kept): both give the same shape, for the line and the halo, at any moment.
TEST(LoopRingOutline, PathPointsLieAtTheShapesRadius)
{
    const struct
    {
        // The line's rows use neutral scale and offsets; the halo's rows change them all, with a
        // negative seed offset and a late time among them.
        VoiceHandle handle;
        float time, scale, seedOffset, timeScale, timeOffset;
    } cases[] = {
        {{0, 1}, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f},       // the line
        {{3, 1}, 3.25f, 1.0f, 0.0f, 1.0f, 0.0f},      //
        {{7, 2}, 118.4f, 1.03f, 5.1f, 0.88f, 4.0f},   // a halo
        {{12, 9}, 977.7f, 1.03f, -2.3f, 0.88f, 4.0f}, //
    };
    const juce::Point<float> centre(256.0f, 256.0f);
    for (const auto& row : cases)
    {
        Loop ring(nullptr, row.handle);
        // The centre above, (256, 256), is the middle of a view of this size.
        ring.setBounds(0, 0, 512, 512);
        ring.setAnimationTime(row.time);
        const float base = ring.getRingRadius();
        const auto path =
            ring.buildRingPath(centre, base, row.scale, row.seedOffset, row.timeScale, row.timeOffset);
        juce::Path::Iterator point(path);
        int index = 0;
        double largest = 0.0;
        while (point.next())
        {
            // Closing the path adds no point, so it must not advance the index from which the
            // angle is worked out.
            if (point.elementType == juce::Path::Iterator::closePath)
                continue;
            // Points are taken to start at 3 o'clock and to be evenly spaced: the one at a quarter
            // of the segments belongs to angle pi / 2.
            const float angle =
                static_cast<float>(index) / Loop::outlineSegments * juce::MathConstants<float>::twoPi;
            const float wanted =
                ring.getRingRadiusAt(base, angle, row.scale, row.seedOffset, row.timeScale, row.timeOffset);
            // x1 and y1 are the end point only for a move or a straight line; with curves in the
            // outline they would be a control point. Only the distance from the centre is
            // compared, not the direction.
            largest = std::max(largest, static_cast<double>(
                                            std::abs(centre.getDistanceFrom({point.x1, point.y1}) - wanted)));
            ++index;
        }
        // One starting point and one more for each segment, so the last lies at the full turn, on
        // the first.
        EXPECT_EQ(index, Loop::outlineSegments + 1);
        EXPECT_LT(largest, 1.0e-3) << "handle " << row.handle.index << " at " << row.time << " s";
    }
}

TEST_F(LoopRingsTest, ViewSizesAndWhereNewViewsStart)
{
    // There is no editor here: the manager is made directly on a processor, and views change only
    // when the test reconciles them.
    processor = test::makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    // A new processor already holds a loop; it is removed so that the three below are the only
    // views.
    for (const auto loop : processor->getVoiceHandles())
        ASSERT_TRUE(processor->removeLoop(loop));
    LoopManager area(*processor);
    area.setSize(800, 600);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(processor->addLoop().has_value());
    area.reconcileLoopViews();
    const auto handles = processor->getVoiceHandles();
    ASSERT_EQ(area.getLoopViews().size(), 3u);
    // Each new view starts 22 px right of and below the one before, the first in the middle of the
    // 800 x 600 area.
    const juce::Point<float> starts[] = {{400, 300}, {422, 322}, {444, 344}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(area.getLoopViews()[i]->getWidth(), 512);
        EXPECT_EQ(centreOf(*area.getLoopViews()[i]), starts[i]);
    }

    const struct
    {
        // The side is the smallest of 512, the width and the height, but at least 1: 300 x 700
        // gives 300, and a height of 0 gives 1.
        int width, height, side;
    } sizes[] = {{800, 600, 512}, {300, 700, 300}, {400, 0, 1}};
    for (const auto& row : sizes)
    {
        area.setSize(row.width, row.height);
        for (const auto& view : area.getLoopViews())
            EXPECT_EQ(view->getWidth(), row.side) << row.width << "x" << row.height;
    }

    // The middle loop leaves: its view goes, the others keep their order, a selection on it ends once.
    area.setSize(800, 600);
    int selectionChanges = 0;
    // Starts true, so the check for false at the end passes only if the callback really reported
    // it.
    bool lastHasSelection = true;
    area.onSelectionChanged = [&](bool has)
    {
        ++selectionChanges;
        lastHasSelection = has;
    };
    area.selectLoop(handles[1]);
    // Selecting the loop may itself have called back; from here on only the removal is counted.
    selectionChanges = 0;
    ASSERT_TRUE(processor->removeLoop(handles[1]));
    area.reconcileLoopViews();
    ASSERT_EQ(area.getLoopViews().size(), 2u);
    // The survivors are compared by handle, as two views in the wrong order would still give the
    // right count.
    EXPECT_TRUE(sameVoiceHandle(area.getLoopViews()[0]->getVoiceHandle(), handles[0]));
    EXPECT_TRUE(sameVoiceHandle(area.getLoopViews()[1]->getVoiceHandle(), handles[2]));
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_FALSE(lastHasSelection);
}

// Rings overlap where loops share a pan and volume (new loops and copies start at pan 0 and 0 dB): a click takes
// the ring painted on top of those drawn where it lands (the selected one, else the newest); where none is
// drawn, the nearest centre of the rings' wider pick areas.
TEST_F(LoopRingsTest, AClickTakesTheRingPaintedOnTop)
{
    processor = test::makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(processor->addLoop().has_value());
    // The handles come in the order the loops were made, which the names below rely on; the
    // processor's first loop is the oldest.
    const auto handles = processor->getVoiceHandles();
    ASSERT_EQ(handles.size(), 3u);
    const auto oldest = handles[0], middle = handles[1], newest = handles[2];
    LoopManager area(*processor);
    area.setSize(800, 600);
    area.reconcileLoopViews();
    const float R = area.findLoop(oldest)->getRingRadius();
    // Both helpers take a point of the manager's area and subtract the view's position, as the
    // views test points in their own coordinates. This one asks where the ring is drawn, the next
    // one asks for the wider pick area.
    const auto covers = [&](VoiceHandle loop, juce::Point<int> point)
    {
        const auto& view = *area.findLoop(loop);
        return view.coversPoint((point - view.getPosition()).toFloat());
    };
    const auto inPickArea = [&](VoiceHandle loop, juce::Point<int> point)
    {
        const auto& view = *area.findLoop(loop);
        return view.containsPickPoint((point - view.getPosition()).toFloat());
    };
    // Comparing x alone is enough, because the centres and the tested points all lie on the row y
    // = 300.
    const auto nearer = [](juce::Point<int> point, float x, float otherX)
    { return std::abs(static_cast<float>(point.x) - x) < std::abs(static_cast<float>(point.x) - otherX); };

    struct Case
    {
        const char* what;
        std::optional<VoiceHandle> selected;
        float newestOffset; // px right of the others
        std::function<bool(juce::Point<int>)> where;
        VoiceHandle expected;
    };
    const auto middleOfField = [](juce::Point<int> p) { return p.x == 400; };
    // At 1.2 radii two rings overlap; at 2.4 their circles leave a gap of about 0.4 radii, where
    // only the wider pick areas meet.
    const float beside = 1.2f * R, apart = 2.4f * R;
    // Where the expected ring is the middle one, it shares its place with the oldest, and being
    // made later it is painted over it.
    const Case cases[] = {
        {"all in the middle, none selected: the newest", std::nullopt, 0.0f, middleOfField, newest},
        {"all in the middle, the oldest selected", oldest, 0.0f, middleOfField, oldest},
        {"all in the middle, the middle one selected", middle, 0.0f, middleOfField, middle},
        {"where the newest beside is drawn over the others, nearer their centre", std::nullopt, beside,
         [&](auto p) { return covers(oldest, p) && covers(newest, p) && nearer(p, 400, 400 + beside); },
         newest},
        {"where only the others are drawn, in the newest's pick area", std::nullopt, beside,
         [&](auto p) { return covers(oldest, p) && !covers(newest, p) && inPickArea(newest, p); }, middle},
        {"where none is drawn, the nearest centre", std::nullopt, apart,
         [&](auto p)
         {
             return !covers(oldest, p) && !covers(newest, p) && inPickArea(oldest, p) &&
                    inPickArea(newest, p) && nearer(p, 400, 400 + apart);
         },
         middle},
    };
    for (const auto theme : {EditorTheme::dark, EditorTheme::smile})
        for (const auto& c : cases)
        {
            // The test point is searched for again under each theme, as the drawn area a ring
            // covers need not be the same in both.
            area.setTheme(theme);
            area.placeLoop(oldest, 0.0, 0.0);
            area.placeLoop(middle, 0.0, 0.0);
            // Half the area's width is 400 px and stands for a pan of 1, so dividing by 400 moves
            // the ring by exactly the offset wanted.
            area.placeLoop(newest, c.newestOffset / 400.0, 0.0);
            // Clears the previous case's selection before the stacking is rebuilt, so no case
            // depends on the one before it.
            area.setSelection(std::nullopt);
            for (const auto loop : handles) // in the order they were made, as new loops come on top
                area.findLoop(loop)->toFront(false);
            // Selected after the stacking: bringing the others to the front later would lay them
            // over the selected ring.
            if (c.selected)
                area.setSelection(c.selected);
            juce::Point<int> point{-1, 300};
            // Takes the first point from the left that fits the case. Fixed coordinates would not
            // do, as each outline bulges in its own way.
            for (int x = 0; x < 800 && point.x < 0; ++x)
                if (c.where({x, 300}))
                    point.x = x;
            SCOPED_TRACE(juce::String(c.what) + (theme == EditorTheme::smile ? ", smile" : ", dark") +
                         " at " + point.toString());
            ASSERT_GE(point.x, 0) << "no such point on the middle row";
            const auto* picked = area.pickLoopAt(point);
            ASSERT_NE(picked, nullptr);
            EXPECT_TRUE(sameVoiceHandle(picked->getVoiceHandle(), c.expected))
                << "slot " << picked->getVoiceHandle().index << " instead of " << c.expected.index;
        }
}

TEST(LoopField, VolumeAndVerticalFraction)
{
    const struct
    {
        // The upper half is linear in dB, 24 dB over the whole height, and the lower half in gain:
        // -6.0206 dB is a gain of 0.5, so 1 - 0.5 / 2 = 0.75. Values past the ends are held there,
        // and NaN goes to the middle, 0 dB.
        double volumeDb, y;
    } toY[] = {{12, 0}, {0, 0.5}, {-6.0206, 0.75}, {-160, 1}, {20, 0}, {std::nan(""), 0.5}, {-INFINITY, 1}};
    for (const auto& row : toY)
        EXPECT_NEAR(volumeDbToFieldY(row.volumeDb), row.y, 1e-4) << row.volumeDb;
    const struct
    {
        // The way back, with the bottom giving the finite floor of -160 dB and not minus infinity.
        double y, volumeDb;
    } toDb[] = {{0, 12}, {0.25, 6}, {0.5, 0}, {1, -160}, {0.75, -6.0206}};
    for (const auto& row : toDb)
        EXPECT_NEAR(fieldYToVolumeDb(row.y), row.volumeDb, 1e-4) << row.y;
}

TEST(LoopRingParts, RampsAndTrails)
{
    LinearRamp ramp(0.0, 9);
    ramp.setTarget(0.9);
    double value = 0.0;
    for (int i = 0; i < 9; ++i)
        value = ramp.next();
    // Exact on purpose: nine added steps of a tenth need not sum to 0.9 in doubles, so the last
    // step has to land on the target itself. The next call must then stay there.
    EXPECT_EQ(value, 0.9);
    EXPECT_EQ(ramp.next(), 0.9);

    // Seeded so that anything drawn from JUCE's system generator repeats from run to run and the
    // count below is stable.
    juce::Random::getSystemRandom().setSeed(11);
    // Below 10 px/s nothing is shed; at 110 px/s about 8 particles a second.
    HeadTrail slow, fast;
    // 240 steps of 1/120 s make 2 s, longer than a particle lives, so the fast trail has reached
    // its steady count.
    for (int i = 0; i < 240; ++i)
    {
        slow.update({9.0f * static_cast<float>(i) / 120.0f, 0.0f}, 1.0f / 120.0f);
        fast.update({110.0f * static_cast<float>(i) / 120.0f, 0.0f}, 1.0f / 120.0f);
    }
    EXPECT_TRUE(slow.getParticles().empty());
    // Alive after 2 s: those of the last 1.25 s, 8 a second.
    EXPECT_NEAR(static_cast<double>(fast.getParticles().size()), 10.0, 2.0);
}

//==================================================================================================
// Gestures through the window's peer

class RingGestureTest : public EditorTest
{
  protected:
    // Two loops. The window must be on the desktop before any gesture, since the mouse events go
    // through its peer, and the tick gives the loops their views.
    void SetUp() override
    {
        EditorTest::SetUp();
        open(1);
        putOnDesktop();
        tick();
    }
};

TEST_F(RingGestureTest, DraggingTheSelectedRingSetsPanAndVolume)
{
    const auto loop = loops().front();
    // The gesture differs for an unselected ring, whose first press selects it, so the starting
    // state is checked.
    ASSERT_TRUE(sameVoiceHandle(*manager().getSelectedLoop(), loop));
    press({420, 380});
    mouse({525, 285}, true, 16);
    mouse({630, 190}, true, 16);
    // x = 630 is (630 - 420) / 420 = 0.5 of pan; y = 190 is a quarter of 760, which gives 12 - 24
    // x 0.25 = 6 dB.
    EXPECT_EQ(centreOf(view(loop)), juce::Point<float>(630, 190));
    EXPECT_NEAR(editor->getEditFields().parameters.pan, 0.5, 1e-9);
    EXPECT_NEAR(editor->getEditFields().parameters.volumeDb, 6.0, 1e-9);
    // The host's parameters must follow while the button is still down; they are compared more
    // loosely than the editor's own fields.
    EXPECT_NEAR(processor->controlEdge().hostParameters().value(0), 0.5, 1e-3);
    EXPECT_NEAR(processor->controlEdge().hostParameters().value(1), 6.0, 1e-2);
    // The window is 760 px high, so this lies well below it, and the volume is held at its floor.
    mouse({630, 900}, true, 16);
    EXPECT_EQ(editor->getEditFields().parameters.volumeDb, -160.0) << "past the bottom is silence";
    release({630, 900});
}

// A drag sends what it moves: an upward drag the volume. A pan that MIDI or Lua set within the tick, before
// the ring could show it, stays, in the loop's values and in the engine.
TEST_F(RingGestureTest, AnUpwardDragLeavesAPanSetElsewhereInTheTick)
{
    const auto loop = loops().front();
    runBlocks();
    tick();
    JuceRuntimeHostApi lua(*processor, std::make_shared<quon::HostCallGate>());
    struct Road
    {
        const char* what;
        std::function<void()> setPan;
    };
    // The roads run one after the other on the same loop: the first takes the pan from 0 to about
    // 0.5, the second from there to -0.5, so each is a change the ring has not shown.
    const Road roads[] = {
        {"midi controller 10 at 96",
         [&]
         {
             juce::MidiBuffer midi;
             midi.addEvent(juce::MidiMessage::controllerEvent(1, 10, 96), 0);
             juce::AudioBuffer<float> buffer(2, 512);
             buffer.clear();
             test::runBlock(*processor, buffer, midi);
         }},
        {"o.set(1, {pan = -0.5})",
         [&]
         {
             LoopValueChange change;
             change.set(ParameterKind::pan, -0.5);
             ASSERT_TRUE(lua.setLoopProperties(1, change).ok);
         }},
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE(road.what);
        const double volumeBefore = processor->getLoopControls(loop)->parameters.volumeDb;
        road.setPan();
        // Blocks without a tick: the engine has the new pan while the editor still holds the old
        // one, which the assertion below makes sure of.
        runBlocks(0.02);
        const double pan = processor->getEngine().getLoopState(loop).panTarget;
        ASSERT_GT(std::abs(pan - editor->getEditFields().parameters.pan), 0.4)
            << "the ring shows the old pan";

        // The grab starts at the ring's drawn centre, which still stands at the old pan.
        const auto from = centreOf(view(loop));
        press(from);
        // x stays the same, so the drag moves the volume alone; had it sent both values, the old
        // pan would overwrite the new one. The 80 px up are 80 / 760 x 24, about 2.5 dB.
        mouse(from - juce::Point<float>(0, 40), true, 16);
        mouse(from - juce::Point<float>(0, 80), true, 16);
        release(from - juce::Point<float>(0, 80));
        // Two rounds, so that the dragged values reach the engine and the editor then reads back
        // what is in force there.
        runBlocks(0.1);
        tick();
        runBlocks(0.1);
        tick();

        // Compared exactly with the value read before the drag: a pan sent again, even rounded,
        // would show here.
        EXPECT_EQ(processor->getLoopControls(loop)->parameters.pan, pan);
        EXPECT_EQ(processor->getEngine().getLoopState(loop).panTarget, pan);
        EXPECT_EQ(editor->getEditFields().parameters.pan, pan);
        EXPECT_GT(processor->getLoopControls(loop)->parameters.volumeDb, volumeBefore + 1.0) << "it moved up";
    }
}

// The framework reports a release away from the last move with the release alone: that position is the drag's
// last step, for a ring (pan and volume) as for the empty area (the footer's value).
TEST_F(RingGestureTest, AReleaseAwayFromTheLastMoveIsTheDragsLastStep)
{
    const int rate = static_cast<int>(ParameterKind::rate);
    // Steps through the loop parameters until rate is selected, as a drag on the empty area
    // changes the selected one. The bound ends the search if rate is never reached.
    for (int i = 0; i < 47 && editor->getSelectedParameterKind() != rate; ++i)
        editor->selectNextLoopParameter(1);
    ASSERT_EQ(editor->getSelectedParameterKind(), rate);
    struct Case
    {
        const char* what;
        juce::Point<float> from, move, to;
        std::function<double()> value;
        double expected;
    };
    // The order matters: the first case leaves the ring at (630, 190), where the second takes hold
    // of it. There the release at y = 95 gives 12 - 24 x 95 / 760 = 9 dB, while the move before it
    // stood at 3 dB.
    const Case cases[] = {
        {"ring pan",
         {420, 380},
         {525, 285},
         {630, 190},
         [&] { return editor->getEditFields().parameters.pan; },
         0.5},
        {"ring volume",
         {630, 190},
         {525, 285},
         {630, 95},
         [&] { return editor->getEditFields().parameters.volumeDb; },
         9.0},
        // Rate 4 - 8 y / 760: 0.5 at y = 332.5, about -0.2 at the move's y.
        {"footer rate",
         {60, 500},
         {60, 400},
         {60, 332.5f},
         [&] { return editor->getParameterValue(rate); },
         0.5},
    };
    for (const auto& c : cases)
    {
        press(c.from);
        mouse(c.move, true, 16);
        // Makes sure that the release is what brings the value: if the move had already given it,
        // a lost release would pass unseen.
        ASSERT_GT(std::abs(c.value() - c.expected), 0.1) << c.what << ": the move alone is elsewhere";
        release(c.to);
        EXPECT_NEAR(c.value(), c.expected, 1e-9) << c.what;
        // Lets the views catch up before the next case presses at the place this one left the
        // ring.
        tick();
    }
}

// A new loop lies on the others in the middle and is drawn over them: a drag from the middle moves it.
TEST_F(RingGestureTest, ADragFromTheMiddleMovesTheRingDrawnOnTop)
{
    // In this theme the halo fills the ring's middle, so a press on the centre lands where the
    // rings are drawn.
    editor->setTheme(EditorTheme::smile, VORLEditor::ThemeChoice::forThisWindow);
    ASSERT_TRUE(processor->addLoop().has_value());
    const auto all = loops();
    ASSERT_EQ(all.size(), 3u);
    // The new loop is both selected and the newest, so it is on top by either rule.
    editor->selectLoop(all[2]);
    runBlocks();
    tick();
    ASSERT_TRUE(sameVoiceHandle(*manager().getSelectedLoop(), all[2]));
    press({420, 380});
    mouse({630, 190}, true, 16);
    release({630, 190});
    EXPECT_EQ(centreOf(view(all[2])), juce::Point<float>(630, 190));
    // The two rings underneath were pressed through and must not have moved.
    EXPECT_EQ(centreOf(view(all[0])), juce::Point<float>(420, 380));
    EXPECT_EQ(centreOf(view(all[1])), juce::Point<float>(420, 380));
}

TEST_F(RingGestureTest, ClickOnTheSelectedRingsLineJumpsWithinTwelvePixels)
{
    const auto loop = loops().front();
    // Alone on the field: the other ring, of its own shape in the same place, takes a click where it is drawn.
    ASSERT_TRUE(processor->removeLoop(loops()[1]));
    // The removed loop's view goes at the tick; until then it could still take the click.
    tick();
    auto& ring = view(loop);
    // The outline is uneven, so the distance to the line is asked for at angle 0, the direction in
    // which both clicks are made.
    const float line = ring.getRingRadiusAt(ring.getRingRadius(), 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    runBlocks();
    ASSERT_NEAR(processor->getEngine().getLoopState(loop).phase, 0.0, 1e-6);

    click({420.0f + line + 13.0f, 380.0f});
    // A jump takes effect in the audio, so a block must run before the phase can show one, or show
    // that there was none.
    runBlocks(0.01);
    EXPECT_NEAR(processor->getEngine().getLoopState(loop).phase, 0.0, 1e-6) << "13 px off: no jump";
    EXPECT_EQ(centreOf(ring), juce::Point<float>(420, 380));

    // The limit itself still counts: 12 px jumps and 13 px does not. Phase 0 is at the top and
    // runs clockwise.
    click({420.0f + line + 12.0f, 380.0f});
    runBlocks(0.01);
    EXPECT_NEAR(processor->getEngine().getLoopState(loop).phase, 0.25, 0.01) << "3 o'clock is a quarter";
}

TEST_F(RingGestureTest, FirstClickOnAnUnselectedRingSelectsAndDrags)
{
    const auto first = loops()[0];
    const auto second = loops()[1];
    // Both rings start in the middle; take the selected one away first.
    press({420, 380});
    mouse({630, 190}, true, 16);
    release({630, 190});
    tick();
    auto& ring = view(second);
    const float line = ring.getRingRadiusAt(ring.getRingRadius(), 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    // Right on the line, where a selected ring would jump. This ring is not selected yet, so the
    // press selects it, already before the mouse moves.
    press({420.0f + line, 380.0f});
    EXPECT_TRUE(sameVoiceHandle(*manager().getSelectedLoop(), second));
    mouse({420.0f + line - 100.0f, 380.0f}, true, 16);
    EXPECT_EQ(centreOf(ring), juce::Point<float>(320, 380)) << "a drag, not a jump";
    release({420.0f + line - 100.0f, 380.0f});
    runBlocks(0.01);
    // The phase is still 0 after a block: the press on the line was used for the selection and the
    // drag, not for a jump to a quarter.
    EXPECT_NEAR(processor->getEngine().getLoopState(second).phase, 0.0, 1e-6);
    EXPECT_FALSE(sameVoiceHandle(*manager().getSelectedLoop(), first));
}

TEST_F(RingGestureTest, BackgroundDragStartsAtEightPixelsAndDoubleClickDeselects)
{
    std::vector<double> fractions;
    int ends = 0;
    // These replace the handlers the manager had, so the test sees what the manager reports and no
    // parameter follows the drag.
    manager().onBackgroundDrag = [&](double f) { fractions.push_back(f); };
    manager().onBackgroundDragEnd = [&] { ++ends; };
    // About 380 px from the rings' common centre, outside both of them, so the press belongs to
    // the empty area.
    press({60, 500});
    mouse({60, 505}, true, 16);
    EXPECT_TRUE(fractions.empty());
    // 5 px from the press reported nothing and 8 px does. The fraction sent is the pointer's place
    // in the window's height, 508 / 760 or about 0.668, and not the distance dragged.
    mouse({60, 508}, true, 16);
    ASSERT_EQ(fractions.size(), 1u);
    EXPECT_NEAR(fractions.front(), 508.0 / 760.0, 1e-9);
    release({60, 508});
    EXPECT_EQ(ends, 1);

    // A loop drag never ends a background drag.
    press({420, 380});
    mouse({430, 390}, true, 16);
    release({430, 390});
    EXPECT_EQ(ends, 1);

    // Without a selection to begin with, the final check would pass even if the double click did
    // nothing.
    ASSERT_TRUE(manager().getSelectedLoop().has_value());
    click({60, 500}, 400);
    // The second click at the same place follows closely enough to make a double click of the two.
    click({60, 500}, 50);
    EXPECT_FALSE(manager().getSelectedLoop().has_value());
}
} // namespace
