#pragma once

#include "GridDevice.h"
#include "GridEvents.h"
#include "GridPageMaps.h"
#include "MonomeGridController.h"

#include "engine/EngineTypes.h"
#include "engine/SpinLock.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The page a tile shows in columns 1 to 7.
enum class GridPageMode : std::uint8_t
{
    LiveIso = 0, // note keyboard
    LiveSlice = 1,
    PanLevel = 2,
    Rate = 3,
};

// A page key held on the slice, pan/level or rate page: its press order (0: not held) and whether another key
// was held with it.
struct GridHeldKey
{
    std::uint32_t order = 0;
    bool chord = false;
};

// One tile's page. Fixed storage: a tile that was never touched shows LiveIso. Only the current page holds
// keys (a page change resets them), so one table of held keys serves the slice, pan/level and rate pages.
struct GridTilePage
{
    GridPageMode pageMode = GridPageMode::LiveIso;
    std::array<GridHeldKey, gridPageKeys> heldKeys{}; // by gridPageKeyIndex
    std::uint32_t nextSliceOrder = 1;
    std::uint32_t nextPanLevelOrder = 1;
    std::uint32_t nextRateOrder = 1;
    bool panLfoActive = false;
    bool levelLfoActive = false;
    bool rateLfoActive = false;
};

// A loop as the grid sees it: its handle and its number, published by the processor with every change of
// its loop list, so that no grid code reads the list itself.
struct GridLoopEntry
{
    vorl::VoiceHandle handle;
    std::int32_t loopNumber = 0;
};
using GridLoopList = std::vector<GridLoopEntry>; // in loop-number order

constexpr int gridTileSide = 8;
constexpr std::size_t maxGridTiles = static_cast<std::size_t>(maxGridSide / gridTileSide) *
                                     static_cast<std::size_t>(maxGridSide / gridTileSide);
// Tile index -> assigned loop number, 0 for none; fixed storage, guarded by the grid lock.
using GridTileAssignments = std::array<std::int32_t, maxGridTiles>;
using GridTilePages = std::array<GridTilePage, maxGridTiles>;
constexpr double gridOverlayHoldSeconds = 0.32;
constexpr double gridLoopRemovalHoldSeconds = 2.0;
constexpr int gridLoopRowLoops = 16;

constexpr std::uint64_t gridKeyId(std::int32_t x, std::int32_t y) noexcept
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
}

constexpr std::int32_t gridTilesAcross(std::int32_t cols) noexcept
{
    return cols < 1 ? 0 : (cols + gridTileSide - 1) / gridTileSide;
}

// Tiles are numbered across, then down; 0 while the width is unknown.
constexpr std::int32_t gridTileIndex(std::uint32_t x, std::uint32_t y, std::int32_t cols) noexcept
{
    if (cols < 1)
        return 0;
    return static_cast<std::int32_t>(x / gridTileSide +
                                     static_cast<std::uint32_t>(gridTilesAcross(cols)) * (y / gridTileSide));
}

// The processor's length-quantise setting in force: mode 0 is off.
struct GridLengthQuantize
{
    int mode = 0;
    double bpm = 120.0;
};

bool isGridTileInRange(std::int32_t tile) noexcept;
// The loop a tile plays: its assigned loop while that exists, else the loop at the tile's position in the list.
const GridLoopEntry* resolveGridTileEntry(const GridLoopList* loops, std::int32_t assignedLoopNumber,
                                          std::int32_t tile) noexcept;
// Drops assignments of loop numbers the list no longer has.
void pruneGridTileAssignments(GridTileAssignments& assignments, const GridLoopList* loops) noexcept;

// What the key dispatch hands to the grid model: the loops it knows, the notes, the pages' keys, the patterns
// and the loops' value changes. Audio thread, except getGridLoopsSnapshot (any thread).
class GridDispatchModel
{
  public:
    virtual std::shared_ptr<const GridLoopList> getGridLoopsSnapshot() const = 0;
    virtual vorl::LoopState getGridLoopState(vorl::VoiceHandle loop) const = 0;
    // Note-offs for every grid note, and no envelope binding left.
    virtual void releaseAllGridNotes() = 0;
    virtual void releaseGridNotesForTile(std::int32_t tile) = 0;
    virtual void removeMonomeEnvelopeBindingsForVoice(std::uint64_t voiceKey) = 0;
    virtual void handleGridPageKey(GridPageMode page, const GridInputEvent& event, int lx, int ly,
                                   vorl::VoiceHandle loop) = 0;
    // Menu rows 4 and 5 of a tile that has a loop.
    virtual void toggleGridPatternRecording(std::int32_t tile, double eventSeconds) = 0;
    virtual void toggleGridPatternPlayback(std::int32_t tile, double eventSeconds) = 0;
    virtual void pushGridControlEvent(const vorl::LoopValueChange& change) = 0;

  protected:
    ~GridDispatchModel() = default;
};

// What the grid asks of the processor. Every call comes on the audio thread, except gridNowSeconds and the
// debug log (the grid thread too).
class GridDispatchHost
{
  public:
    virtual ~GridDispatchHost() = default;

    virtual bool isGridEngineReady() const = 0;
    // Loops are created and removed on the message thread with processing suspended.
    virtual void requestGridLoopCreation(int loopNumber) noexcept = 0;
    virtual void requestGridLoopRemoval(vorl::VoiceHandle loop) noexcept = 0;
    // The loop becomes the active loop and the one whose waveform the editor shows.
    virtual void selectGridLoop(vorl::VoiceHandle loop) = 0;
    virtual void toggleGridLoopRecord(vorl::VoiceHandle loop) = 0;
    virtual void toggleGridLoopPlay(vorl::VoiceHandle loop) = 0;
    virtual GridLengthQuantize getGridLengthQuantize() const = 0;
    virtual double gridNowSeconds() const = 0;
    virtual bool isGridDebugEnabled() const = 0;
    virtual void logMonomePattern(const juce::String& text) = 0;
};

// Turns the grid's queued keys into actions on loops, once per audio block: the corner-key hold and the
// loop-assignment overlay, the menu column, the tile pages and the removal of a loop held for two seconds.
// Audio thread, except updateHoldState (also the LED frame on the grid thread) and reset (the message thread
// while processing is suspended). Its state and the tile assignments are guarded by the grid lock, held only
// for bookkeeping; nothing here allocates.
class GridKeyDispatch
{
  public:
    GridKeyDispatch(GridDispatchHost& host, GridDispatchModel& model, vorl::SpinLock& gridLock,
                    MonomeGridState& state, GridTileAssignments& tileAssignments, GridTilePages& tilePages);

    // Per-block follow-up of the connection; null status: no controller.
    void syncConnection(const MonomeGridStatus* status);
    void processPendingLoopRemoval(double nowSeconds);
    // Handles the batch in order and leaves it empty (its storage kept).
    void dispatch(std::vector<GridInputEvent>& batch, const MonomeGridStatus& status);
    void updateHoldState(double nowSeconds);
    void flushTilePages();

    std::optional<vorl::VoiceHandle> resolveTileVoice(const GridLoopList* loops, std::int32_t tile) const;
    // With the grid lock held.
    std::optional<vorl::VoiceHandle> resolveTileVoiceLocked(const GridLoopList* loops,
                                                            std::int32_t tile) const;
    static void resetPage(GridTilePage& page) noexcept;
    GridPageMode pageModeOf(std::int32_t tile) const;
    bool isConnectedSeen() const noexcept { return gridWasConnected; }

  private:
    void handleKey(const GridInputEvent& event, const GridLoopList* loops, const MonomeGridStatus& status);
    bool handleCornerKey(const GridInputEvent& event, int lx, int ly);
    void handleLoopRowKey(const GridInputEvent& event, const GridLoopList* loops);
    void handleOverlayKey(const GridInputEvent& event, const GridLoopList* loops,
                          const MonomeGridStatus& status);
    void handleMenuKey(const GridInputEvent& event, int ly, const GridLoopList* loops);
    void applyPendingAssignment(const GridLoopList* loops);
    // With the grid lock held.
    bool assignHeldTileLocked(std::int32_t loopNumber, const GridLoopList* loops, double eventSeconds);
    void resetGrid();

    GridDispatchHost& host;
    GridDispatchModel& model;
    vorl::SpinLock& lock;
    MonomeGridState& state;           // guarded by lock
    GridTileAssignments& assignments; // guarded by lock
    GridTilePages& pages;             // guarded by lock

    // Audio thread only.
    bool gridWasConnected = false;
    std::int32_t lastGridCols = 0;
    std::int32_t lastGridRows = 0;
    std::array<std::int32_t, maxGridTiles> lfoTiles{};
};
