// The grid's LED frame: the loop-assignment overlay while a corner hold shows it, else each tile's menu column
// and page. Grid thread, every 16 ms; grid state is copied under the lock, engine queries come after it, and
// loops are known only from the published (handle, number) pairs.
#include "grid/GridModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
using Lock = vorl::ScopedSpinLock;

constexpr float levelLit = 1.0f;
constexpr float levelOtherLoop = 0.4666667f;
constexpr float levelMarked = 0.26666668f; // C keys, the slice window
constexpr float levelStacked = 0.2f;
constexpr float levelSounding = 0.13333334f;
// Paired with the half-cycle test in drawOverlay: a cycle lasts about 167 ms, half lit and half
// dark, so each half spans several 16 ms frames.
constexpr double removalBlinkHz = 6.0;
// Sits a hair above the -160 dB floor that nearestLevelRow clamps to, so the floor itself is sure
// to count as silence.
constexpr double silenceDb = -159.999999999;

// Writes into a frame of cols x rows levels, ignoring keys off the grid.
class Frame
{
  public:
    // Keeps a reference to the levels, which must already hold cols * rows values, because at()
    // does not check its index.
    Frame(std::vector<float>& frameLevels, int frameCols, int frameRows)
        : levels(frameLevels), cols(frameCols), rows(frameRows)
    {
    }

    bool contains(int x, int y) const noexcept { return x >= 0 && y >= 0 && x < cols && y < rows; }
    // Stored row by row: on 16 columns, key (3, 2) is element 35. Test contains() first.
    float& at(int x, int y) noexcept { return levels[static_cast<std::size_t>(x + y * cols)]; }
    // Keeps the brighter of the old and new level, so layers can be drawn in any order and a dim
    // mark never darkens a lit key.
    void raise(int x, int y, float level) noexcept
    {
        if (contains(x, y))
            at(x, y) = std::max(at(x, y), level);
    }
    // Overwrites, so unlike raise() it can darken a key.
    void set(int x, int y, float level) noexcept
    {
        if (contains(x, y))
            at(x, y) = level;
    }

  private:
    std::vector<float>& levels;
    int cols;
    int rows;
};

// Returns a column counted from 0, while gridPanLevelPan takes columns counted from 1, hence best
// + 1. The strict comparison gives a tie to the lower column.
int nearestPanColumn(double pan) noexcept
{
    int best = 0;
    for (int lx = 2; lx <= gridPageColumns; ++lx)
        if (std::abs(gridPanLevelPan(lx) - pan) < std::abs(gridPanLevelPan(best + 1) - pan))
            best = lx - 1;
    return best;
}

// Row 7 is kept for silence; any other gain goes to the nearest of rows 0 to 6, a tie to the lower
// row number.
int nearestLevelRow(double gainDb) noexcept
{
    // NaN would pass through the clamp and fail every comparison below, which would light row 0
    // whatever gain that row has.
    if (std::isnan(gainDb))
        gainDb = 0.0;
    gainDb = std::clamp(gainDb, -160.0, 12.0);
    if (gainDb <= silenceDb)
        return 7;
    int best = 0;
    for (int ly = 1; ly < 7; ++ly)
        if (std::abs(gridPanLevelDb(ly) - gainDb) < std::abs(gridPanLevelDb(best) - gainDb))
            best = ly;
    return best;
}

// Measures every key against the quantised rate and returns a key index counted across the rows;
// with seven columns, index 9 is column 3 of row 1. Of equally near keys the first wins.
int nearestRateKey(double rate) noexcept
{
    const double target = quantizeGridRate(rate);
    int best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int index = 0; index < gridPageKeys; ++index)
    {
        const double distance =
            std::abs(gridRateValue(index % gridPageColumns + 1, index / gridPageColumns) - target);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = index;
        }
    }
    return best;
}

// Checks the range while the index is still a long long, as llround returns it, and only then
// narrows it. An index off the page draws nothing.
void raiseSliceKey(Frame& frame, int ox, int oy, long long index, float level) noexcept
{
    if (index < 0 || index >= gridPageKeys)
        return;
    const int i = static_cast<int>(index);
    frame.raise(ox + 1 + i % gridPageColumns, oy + i / gridPageColumns, level);
}
} // namespace

// Takes and clears the bits in one step, so a bit set while this logs stays for the next frame.
// Bits 0 and 2 set give one line each for tiles 0 and 2.
void GridModel::reportPatternOverflow()
{
    const auto tiles = patternOverflowTiles.exchange(0, std::memory_order_relaxed);
    for (std::size_t tile = 0; tile < maxGridPatternTiles; ++tile)
        if ((tiles & (1u << tile)) != 0)
            juce::Logger::writeToLog("[monome] pattern of tile " + juce::String(static_cast<int>(tile)) +
                                     " is full (" + juce::String(static_cast<int>(gridPatternEventCapacity)) +
                                     " events): further actions are not recorded");
}

// The frame is zeroed before any early return, so an unknown size or a missing loop list gives a
// dark frame rather than the last one.
void GridModel::renderGridLedFrame(int width, int height, std::vector<float>& levels)
{
    // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
    // unsigned counts.
    levels.assign(
        static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)), 0.0f);
    if (width < 1 || height < 1)
        return;
    // The plain load spares the usual frame an atomic exchange.
    if (patternOverflowTiles.load(std::memory_order_relaxed) != 0)
        reportPatternOverflow();

    // One time value serves both the hold update and the blink. The update comes before the copy
    // below, so an overlay that falls due now shows in this frame.
    const double now = host.gridNowSeconds();
    dispatch.updateHoldState(now);
    // The shared pointer keeps this list alive and unchanged for the whole frame, even if a newer
    // one is published meanwhile.
    const auto loopList = getGridLoopsSnapshot();
    if (loopList == nullptr)
        return;

    // Partly filled tiles count too: 12 columns give (12 + 7) / 8 = 2 tiles, and Frame ignores
    // their keys that lie off the grid.
    const auto tilesAcross = static_cast<std::size_t>(gridTilesAcross(width));
    const auto tileCount =
        std::min(tilesAcross * static_cast<std::size_t>(gridTilesAcross(height)), maxGridTiles);
    // Grown before the lock is taken, so nothing allocates while it is held.
    if (frameTiles.size() < tileCount)
        frameTiles.resize(tileCount); // once per grid size

    OverlayFacts overlay;
    bool overlayShown = false;
    {
        const Lock hold(gridLock);
        overlayShown = gridState.holdActive && gridState.overlayShown;
        if (overlayShown)
        {
            overlay.holdTile = gridState.holdTile;
            // The held tile is checked before it is used as an index; out of range, it counts as
            // unassigned.
            overlay.assignedLoopNumber = isGridTileInRange(overlay.holdTile)
                                             ? gridTileAssignments[static_cast<std::size_t>(overlay.holdTile)]
                                             : 0;
            overlay.removalPending = gridState.removalPending;
            overlay.removalLoopNumber = gridState.removalLoopNumber;
            overlay.removalStartSeconds = gridState.removalStartSeconds;
        }
        else
        {
            for (std::size_t tile = 0; tile < tileCount; ++tile)
            {
                // tileCount is capped at maxGridTiles, the size of the page and assignment tables.
                // The pattern table has its own size, so it is checked separately.
                auto& facts = frameTiles[tile];
                facts.pageMode = gridTilePages[tile].pageMode;
                facts.assignedLoopNumber = gridTileAssignments[tile];
                facts.patternRecording = tile < gridPatterns.size() && gridPatterns[tile].recording;
                facts.patternPlaying = tile < gridPatterns.size() && gridPatterns[tile].playing;
            }
        }
    }

    if (overlayShown)
    {
        drawOverlay(overlay, width, height, now, *loopList, levels);
        return;
    }
    for (std::size_t tile = 0; tile < tileCount; ++tile)
        drawTile(static_cast<std::int32_t>(tile), frameTiles[tile], width, height, *loopList, levels);
}

// Draws in layers whose order matters: every loop adds to the cells, the held loop then replaces
// them, and the bottom row overwrites both.
void GridModel::drawOverlay(const OverlayFacts& overlay, int cols, int rows, double now,
                            const ::GridLoopList& loopList, std::vector<float>& levels)
{
    Frame frame(levels, cols, rows);
    // Draws a 2 x 2 block, testing each cell because a block at the edge can reach past the grid.
    // With add, overlapping blocks sum up to full brightness: two loops at 0.2 show 0.4.
    const auto raiseBlock = [&frame](int column, int row, float level, bool add)
    {
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
            {
                if (!frame.contains(column + dx, row + dy))
                    continue;
                float& cell = frame.at(column + dx, row + dy);
                cell = add ? std::min(cell + level, levelLit) : level;
            }
    };

    for (const auto& entry : loopList)
    {
        const auto state = engine.getLoopState(entry.handle);
        if (state.status != EngineStatus::ok)
            continue; // removed since the list was published
        raiseBlock(gridPanColumn(cols, state.panCurrent), gridLevelRow(rows, state.gainDbCurrent),
                   levelStacked, true);
    }

    // Stays 0 if the held tile has no loop or the engine no longer knows it; the loop row counts
    // from 1, so no key then matches.
    const auto* held = resolveGridTileEntry(&loopList, overlay.assignedLoopNumber, overlay.holdTile);
    std::int32_t heldLoopNumber = 0;
    if (held != nullptr)
    {
        const auto state = engine.getLoopState(held->handle);
        if (state.status == EngineStatus::ok)
        {
            heldLoopNumber = held->loopNumber;
            raiseBlock(gridPanColumn(cols, state.panCurrent), gridLevelRow(rows, state.gainDbCurrent),
                       levelLit, false);
        }
    }

    const int loopRow = rows - 1;
    // Dark in the second half of each cycle: at 10.10 s the phase is 60.6, so dark; at 10.05 s it
    // is 60.3, so lit.
    const bool blinkDark = std::fmod(now * removalBlinkHz, 1.0) >= 0.5;
    for (int column = 0; column < cols; ++column)
    {
        const std::int32_t loopNumber = column + 1;
        float level = 0.0f;
        if (column < gridLoopRowLoops)
        {
            const bool exists =
                std::any_of(loopList.begin(), loopList.end(),
                            [loopNumber](const auto& entry) { return entry.loopNumber == loopNumber; });
            if (exists)
                level = loopNumber == heldLoopNumber ? levelLit : levelOtherLoop;
            // Blinks only during the two-second hold; after that the key shows its normal level
            // for as long as the loop is listed.
            if (overlay.removalPending && overlay.removalLoopNumber == loopNumber &&
                now - overlay.removalStartSeconds < gridLoopRemovalHoldSeconds && blinkDark)
                level = 0.0f;
        }
        // Set rather than raised, so the row stays readable where a pan/level block reaches into
        // it; columns past the sixteenth go dark.
        frame.set(column, loopRow, level);
    }
}

// Finds the tile's corner from its number: on 16 columns there are two tiles across, so tile 3
// starts at (8, 8). A tile without a loop shows just its page key.
void GridModel::drawTile(std::int32_t tile, const TileFacts& facts, int cols, int rows,
                         const ::GridLoopList& loopList, std::vector<float>& levels)
{
    Frame frame(levels, cols, rows);
    const int across = gridTilesAcross(cols);
    const int ox = (tile % across) * gridTileSide;
    const int oy = (tile / across) * gridTileSide;
    // A stored mode past the last page is drawn as LiveIso, which keeps the page light within menu
    // rows 0 to 3.
    const auto page = static_cast<int>(facts.pageMode) <= 3 ? facts.pageMode : GridPageMode::LiveIso;
    frame.raise(ox, oy + static_cast<int>(page), levelLit);

    const auto* entry = resolveGridTileEntry(&loopList, facts.assignedLoopNumber, tile);
    if (entry == nullptr)
        return;
    const VoiceHandle loop = entry->handle;
    const auto state = engine.getLoopState(loop);
    const bool known = state.status == EngineStatus::ok;
    if (known && state.isPlaying)
        frame.raise(ox, oy + 7, levelLit);
    if (known && state.isRecording)
        frame.raise(ox, oy + 6, levelLit);
    if (facts.patternPlaying)
        frame.raise(ox, oy + 5, levelLit);
    if (facts.patternRecording)
        frame.raise(ox, oy + 4, levelLit);

    switch (page)
    {
    case GridPageMode::LiveIso:
    {
        for (int ly = 0; ly <= 7; ++ly)
            for (int lx = 1; lx <= gridPageColumns; ++lx)
                if (gridLiveIsoNote(lx, ly) % 12 == 0)
                    frame.raise(ox + lx, oy + ly, levelMarked);
        const auto taken = engine.getPlayHeadSnapshots(loop, frameSnapshots.data(), frameSnapshots.size());
        if (taken.status != EngineStatus::ok)
            break;
        const auto& noteKeys = gridIsoNoteKeys();
        std::bitset<gridBindingNotes> sounding;
        for (std::size_t i = 0; i < taken.count; ++i)
        {
            const auto& snapshot = frameSnapshots[i];
            if (snapshot.source != PlayHeadSnapshot::sourceNote)
                continue;
            // Seven bits keep the note within the tables and the bitset indexed by it.
            const std::uint8_t note = snapshot.note & 0x7Fu;
            sounding.set(note);
            const auto gain = static_cast<float>(std::clamp(snapshot.gain, 0.0, 1.0));
            // A binding holds whole-grid coordinates, so the tile's corner is not added; the
            // default key is relative to the tile. Several play heads on one note show the loudest
            // gain.
            if (const auto bound = findMonomeEnvelopeBinding(loop, note))
                frame.raise(bound->x, bound->y, gain);
            else if (const auto key = noteKeys.defaultKey[note]; key.lx > 0)
                frame.raise(ox + key.lx, oy + key.ly, gain);
        }
        // A second pass dimly lights all keys of a sounding note. Since raise() keeps the brighter
        // level, the key showing the gain is not dimmed.
        for (std::size_t note = 0; note < gridBindingNotes; ++note)
            if (sounding.test(note))
                for (std::size_t k = 0; k < noteKeys.keyCount[note]; ++k)
                    frame.raise(ox + noteKeys.keys[note][k].lx, oy + noteKeys.keys[note][k].ly,
                                levelSounding);
        break;
    }
    case GridPageMode::LiveSlice:
    {
        const auto window = engine.getLoopWindowFractions(loop);
        if (window.status == EngineStatus::ok)
        {
            // The 56 keys span 55 steps: fraction 0 is key 0, 0.5 rounds from 27.5 to key 28, and
            // 1 is key 55.
            const auto first = std::llround(std::clamp(window.start, 0.0, 1.0) * 55.0);
            const auto last = std::llround(std::clamp(window.end, 0.0, 1.0) * 55.0);
            // Ordering the ends lets a reversed window draw as well, and equal ends still mark one
            // key.
            for (auto i = std::min(first, last); i <= std::max(first, last); ++i)
                raiseSliceKey(frame, ox, oy, i, levelMarked);
        }
        // The position as the fraction of the window that a slice tap jumps to, so the tapped key lights; the
        // last key (the window's end) lights itself, not the first key the loop wraps to.
        const auto seconds = engine.getLoopWindowSeconds(loop);
        // An empty window is skipped because its length is the divisor. In a window from 2 s to 6
        // s, position 3 s is fraction 0.25, so 13.75 rounds to key 14.
        if (known && seconds.status == EngineStatus::ok && seconds.end > seconds.start)
        {
            const double fraction = (state.positionSeconds - seconds.start) / (seconds.end - seconds.start);
            raiseSliceKey(frame, ox, oy, std::llround(std::clamp(fraction, 0.0, 1.0) * 55.0), levelLit);
        }
        break;
    }
    case GridPageMode::PanLevel:
        if (known)
            frame.raise(ox + 1 + nearestPanColumn(state.panCurrent),
                        oy + nearestLevelRow(state.gainDbCurrent), levelLit);
        break;
    case GridPageMode::Rate:
        if (known)
        {
            const int index = nearestRateKey(state.currentRate);
            frame.raise(ox + 1 + index % gridPageColumns, oy + index / gridPageColumns, levelLit);
        }
        break;
    }
}
} // namespace vorl
