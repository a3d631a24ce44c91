// LED frames as the fake serialosc daemon receives them: the tiles' menus and pages, the assignment overlay,
// and frames drawn while the host changes its sample rate.

#include "AudioFileFixtures.h"
#include "GridFixture.h"
#include "UniqueFolder.h"

#include <set>
#include <utility>

namespace vorl::test
{
namespace
{
class GridLedFrame64 : public GridFixture
{
  protected:
    FakeSerialOsc::Device gridDevice() const override { return {"m64", "monome 64", 8, 8, "/monome"}; }
};

using GridLedFrame128 = GridFixture;

// The keys of tile 0's page (columns 1 to 7) lit at full level.
std::set<std::pair<int, int>> litPageKeys(const std::function<int(int, int)>& led)
{
    std::set<std::pair<int, int>> lit;
    for (int y = 0; y < 8; ++y)
        for (int x = 1; x < 8; ++x)
            if (led(x, y) == 15)
                lit.insert({x, y});
    return lit;
}

TEST_F(GridLedFrame64, NoteKeyboardOfAPlayingLoop)
{
    tap(0, 7); // play loop 1
    ASSERT_TRUE(playing(1));
    const std::set<std::pair<int, int>> lit{{0, 0}, {0, 7}};
    const std::set<std::pair<int, int>> cKeys{{1, 0}, {2, 3}, {3, 6}, {1, 7}, {4, 2}, {5, 5}, {6, 1}, {7, 4}};
    const auto expected = [&](int x, int y) { return lit.count({x, y}) ? 15 : cKeys.count({x, y}) ? 4 : 0; };
    const bool shown = waitForLeds(
        [&](const std::vector<int>&)
        {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    if (led(x, y) != expected(x, y))
                        return false;
            return true;
        });
    EXPECT_TRUE(shown);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(led(x, y), expected(x, y)) << x << "," << y;
}

TEST_F(GridLedFrame128, OverlayShowsTheLoopsOnTheBottomRowAndTheHeldTilesLoop)
{
    ASSERT_TRUE(processor->addLoop());
    ASSERT_TRUE(processor->addLoop());
    ASSERT_TRUE(processor->removeLoop(loop(2))); // loops 1 and 3
    block();
    openOverlay(); // tile 0 plays loop 1
    const auto held = processor->getEngine().getLoopState(loop(1));
    const int column = gridPanColumn(16, held.panCurrent);
    const int row = gridLevelRow(8, held.gainDbCurrent);
    const int bottom[16] = {15, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const bool shown = waitForLeds(
        [&](const std::vector<int>&)
        {
            for (int x = 0; x < 16; ++x)
                if (led(x, 7) != bottom[x])
                    return false;
            return led(column, row) == 15 && led(column + 1, row + 1) == 15;
        });
    EXPECT_TRUE(shown);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(led(x, 7), bottom[x]) << x;
    EXPECT_EQ(led(column, row), 15) << "the held tile's loop";
    key(0, 0, false);
}

TEST_F(GridLedFrame128, PanLevelPageShowsCentrePanAndSilenceOnItsBottomRow)
{
    tap(0, 2); // tile 0's pan and level page
    tap(4, 7); // pan 0, silence
    for (int i = 0; i < 60; ++i)
        block(); // past the ramps
    const bool shown = waitForLeds([&](const std::vector<int>&)
                                   { return led(0, 2) == 15 && led(4, 7) == 15 && led(8, 0) == 15; });
    EXPECT_TRUE(shown);
    EXPECT_EQ(led(0, 0), 0) << "the page indicator moved to menu row 2";
    EXPECT_EQ(led(8, 0), 15) << "tile 1 shows its note page indicator only";
    EXPECT_EQ(led(9, 0), 0);
}

// An imported file's loop window lies inside its region (ten seconds of silence pad each side); narrowed from the
// page, it lies inside it again. Either way a tap puts the position at its key's fraction of the window, and
// the key that shows the position is the one tapped.
TEST_F(GridLedFrame128, SliceTapsLandUnderTheFingerAndLightTheTappedKey)
{
    TemporaryFolder files;
    const auto wav = files.folder.getChildFile("two.wav");
    ASSERT_TRUE(sox({"-n", "-r", "48000", "-c", "2", wav.getFullPathName(), "synth", "2", "sine", "440"}));
    const auto import = processor->audioImporter().importFile(wav, loop(1));
    ASSERT_TRUE(import.imported()) << import.error;
    block();
    tap(0, 1); // tile 0's slice page

    auto& engine = processor->getEngine();
    const auto tapsLandUnderTheFinger = [&](const char* stage)
    {
        const std::pair<int, int> keys[] = {{4, 0}, {1, 0}, {3, 5}, {6, 2}, {7, 7}};
        for (const auto& [lx, ly] : keys)
        {
            tap(lx, ly);
            const auto window = engine.getLoopWindowSeconds(loop(1));
            ASSERT_EQ(window.status, EngineStatus::ok);
            const double fraction = (ly * 7 + lx - 1) / 55.0;
            EXPECT_NEAR(engine.getLoopState(loop(1)).positionSeconds,
                        window.start + fraction * (window.end - window.start), 1e-6)
                << stage << ": key " << lx << "," << ly;
            const std::set<std::pair<int, int>> tapped{{lx, ly}};
            const auto ledAt = [this](int x, int y) { return led(x, y); };
            EXPECT_TRUE(waitForLeds([&](const std::vector<int>&) { return litPageKeys(ledAt) == tapped; }))
                << stage << ": key " << lx << "," << ly;
        }
    };

    const auto imported = engine.getLoopWindowFractions(loop(1));
    ASSERT_GT(imported.start, 0.3) << "the window lies inside its region";
    tapsLandUnderTheFinger("as imported");
    key(2, 0, true); // hold, tap: the window becomes a span of the region's
    tap(5, 1);
    key(2, 0, false);
    const auto narrowed = engine.getLoopWindowFractions(loop(1));
    EXPECT_NEAR(narrowed.start, 1.0 / 55.0, 1e-9);
    EXPECT_NEAR(narrowed.end, 11.0 / 55.0, 1e-9);
    tapsLandUnderTheFinger("narrowed");
}

// The host changes its rate again and again while the grid thread draws a frame every 16 ms. Each change
// builds the engine anew, which no frame may read meanwhile (ThreadSanitizer watches this test); after each,
// the LEDs follow a page change and show the loop still playing.
TEST_F(GridLedFrame128, FramesStayClearOfTheEngineWhileTheHostChangesItsRate)
{
    tap(0, 7); // play loop 1
    ASSERT_TRUE(playing(1));
    int page = 0;
    for (const double rate : {44100.0, 96000.0, 48000.0, 88200.0, 44100.0, 48000.0})
    {
        processor->prepareToPlay(rate, 512);
        block();
        EXPECT_EQ(processor->getEngineSampleRate(), rate);
        EXPECT_TRUE(playing(1)) << rate;
        page = page == 0 ? 1 : 0;
        tap(0, page); // the slice page, or back to the notes with a corner tap
        EXPECT_TRUE(waitForLeds([&](const std::vector<int>&)
                                { return led(0, page) == 15 && led(0, 1 - page) == 0 && led(0, 7) == 15; }))
            << rate;
    }
}
} // namespace
} // namespace vorl::test
