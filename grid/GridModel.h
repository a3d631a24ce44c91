#pragma once

#include "controls/AtomicSharedPtr.h"
#include "controls/VoiceParameters.h"
#include "engine/LooperEngine.h"
#include "engine/PlayHeadSnapshot.h"
#include "engine/SpinLock.h"
#include "grid/GridEvents.h"
#include "grid/GridKeyDispatch.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <bitset>
#include <optional>
#include <memory>
#include <vector>

namespace vorl
{
// What the grid model asks of the loop list.
class GridLoopList
{
  public:
    virtual bool isLoopNumberInUse(int loopNumber) const = 0;

  protected:
    ~GridLoopList() = default;
};

// The key that shows a sounding note's envelope, in absolute grid coordinates.
struct MonomeEnvelopeBinding
{
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Room of the grid's fixed storage. Grids up to 16 x 16 have four tiles; larger grids get patterns on
// their first tiles only.
constexpr std::size_t maxActiveGridNotes = 1024;
constexpr std::size_t maxGridPatternTiles = 16;
constexpr std::size_t gridPatternEventCapacity = 1024;
constexpr std::size_t maxGridPlaybackActions = 256; // pattern actions carried out in one block
constexpr std::size_t gridBindingNotes = 128;

// The grid's state on the plug-in side: the key queue, the control-event queue, the key dispatch, the tile
// pages, the sounding grid notes, the envelope bindings, the tile assignments and the patterns, the published
// loop numbers, the LED frame, and the flags that tell the audio callback whether the grid has work. gridLock
// guards the tile assignments, the pages, the grid state and the patterns; the notes belong to the audio
// thread (or suspended processing). Everything the audio and grid threads touch is fixed storage, sized here.
class GridModel final : private GridDispatchModel
{
  public:
    // Room the key queue and the audio thread's batch keep, so that no key allocates in steady state.
    static constexpr std::size_t gridInputQueueReserve = 1024;

    GridModel(LooperEngine& engine, const GridLoopList& loops, GridDispatchHost& host);
    GridModel(const GridModel&) = delete;
    GridModel& operator=(const GridModel&) = delete;

    // Forgets everything, as a newly prepared engine needs.
    void reset();
    // Resets the hold and overlay state.
    void resetGridState();

    // Grid thread: queues a key; columns is the connected grid's width. Never drops a key: the queue grows
    // outside its lock.
    void queueGridInput(int x, int y, bool pressed, int columns, double timeSeconds);
    // Outside the audio thread: gives the key queue and the audio thread's batch their room.
    void reserveGridInput();
    // Grid thread: the LED levels 0..1 of every key, row by row. Allocates only when the size grows.
    void renderGridLedFrame(int width, int height, std::vector<float>& levels);
    // Drops tile assignments of loop numbers no longer in use.
    void pruneGridTileAssignments();

    // Tile pages; audio thread, from the key dispatch. A pan/level or rate key changes the loop's values by
    // one control event.
    void handleGridPageKey(GridPageMode page, const GridInputEvent& event, int lx, int ly,
                           VoiceHandle loop) override;
    void applyGridPatternAction(VoiceHandle loop, const GridPatternAction& action);

    void releaseGridNotesForVoice(VoiceHandle loop);
    // Note-offs for every grid and pattern note, and no envelope binding left.
    void releaseAllGridNotes() override;
    void releaseGridNotesForTile(std::int32_t tile) override;
    // Forgets the notes without releasing them, for loops the engine no longer has.
    void forgetGridNotes();
    void forgetGridNotesOfVoice(VoiceHandle loop);
    void updateGridNotesActiveFlag();

    // Bindings are atomics by voice slot and note, stamped with the loop's generation: the audio thread
    // publishes one by storing it, and a binding of a removed loop names nothing.
    void clearMonomeEnvelopeBindings();
    void removeMonomeEnvelopeBindingsForVoice(std::uint64_t voiceKey) override;
    void bindMonomeEnvelope(VoiceHandle loop, std::uint8_t note, std::int32_t x, std::int32_t y);
    std::optional<MonomeEnvelopeBinding> findMonomeEnvelopeBinding(VoiceHandle loop, std::uint8_t note) const;

    // The grid's one road into a loop's values: any thread pushes a change; the audio thread takes them, and the
    // processor applies each to the loop's value block in that block. Both keep room for capacity changes, so
    // neither allocates once reserved.
    void reserveGridControlEvents(std::size_t capacity);
    void pushGridControlEvent(const vorl::LoopValueChange& change) override;
    void takeGridControlEvents(std::vector<vorl::LoopValueChange>& out);

    // Patterns: recording and playback on the audio thread.
    void recordGridPatternAction(std::int32_t tile, const GridPatternAction& action, double timeSeconds);
    void toggleGridPatternRecording(std::int32_t tile, double eventSeconds) override;
    void toggleGridPatternPlayback(std::int32_t tile, double eventSeconds) override;
    double gridPatternQuantum() const;
    double quantizeGridPatternTime(double seconds) const;
    void updateGridPatternPlayingFlag();
    // The patterns and tile assignments as saved state carries them; message or host state thread.
    juce::var writeGridPatternsJson();
    void readGridPatternsJson(const juce::var& document);
    juce::var writeGridTileAssignmentsJson();
    void readGridTileAssignmentsJson(const juce::var& document);

    // The loops' handles with their numbers; written with every change of the loop list, read by any thread.
    void publishGridLoops(std::shared_ptr<const ::GridLoopList> list)
    {
        publishedGridLoops.store(std::move(list));
    }
    std::shared_ptr<const ::GridLoopList> getGridLoopsSnapshot() const override
    {
        return publishedGridLoops.load();
    }
    LoopState getGridLoopState(VoiceHandle loop) const override { return engine.getLoopState(loop); }
    GridPageMode getGridTilePageMode(int tile) const { return dispatch.pageModeOf(tile); }

    // The audio callback's grid service, when a grid is connected or has work pending. A null status: no
    // controller.
    void syncGridConnection(const MonomeGridStatus* status);
    void processGridPendingLoopRemoval(double nowSeconds);
    void dispatchGridEvents(const MonomeGridStatus& status);
    void applyGridPatternPlayback(double blockSeconds);

    // Whether the audio callback has grid work; any thread.
    bool isConnected() const noexcept { return gridConnected.load(std::memory_order_relaxed); }
    bool isInputPending() const noexcept { return gridInputPending.load(std::memory_order_relaxed); }
    bool isPatternPlaying() const noexcept { return gridPatternPlaying.load(std::memory_order_relaxed); }
    bool areNotesActive() const noexcept { return gridNotesActive.load(std::memory_order_relaxed); }

  private:
    struct ActiveGridNote
    {
        std::uint64_t cell = 0; // tile * 256 + note
        VoiceHandle loop;
    };

    // The notes a tile's pattern playback turned on, so that stopping it can turn them off.
    struct PatternNotes
    {
        std::bitset<gridBindingNotes> notes;
        VoiceHandle loop;
    };

    struct QueuedPatternAction
    {
        VoiceHandle loop;
        std::int32_t tile = 0;
        double timeSeconds = 0.0;
        double windowStart = 0.0; // the stretch of the pattern the block played
        double windowEnd = 0.0;
        GridPatternAction action;
    };

    // What a normal LED frame needs of a tile, gathered under the lock.
    struct TileFacts
    {
        GridPageMode pageMode = GridPageMode::LiveIso;
        std::int32_t assignedLoopNumber = 0;
        bool patternRecording = false;
        bool patternPlaying = false;
    };

    void pruneGridTileAssignmentsLocked();
    ActiveGridNote* findActiveGridNote(std::uint64_t cell);
    void eraseActiveGridNote(ActiveGridNote* note);

    void handleLiveIsoKey(const GridInputEvent& event, int lx, int ly, VoiceHandle loop);
    void handleLiveSliceKey(const GridInputEvent& event, int lx, int ly, VoiceHandle loop);
    void handlePanLevelKey(const GridInputEvent& event, int lx, int ly, VoiceHandle loop);
    void handleRateKey(const GridInputEvent& event, int lx, int ly, VoiceHandle loop);

    // With gridLock held; null for a tile beyond the patterns' room.
    GridPattern* patternOf(std::int32_t tile);
    void finishGridPatternRecording(GridPattern& pattern, bool keep) const;
    void stopGridPatternPlayback(GridPattern& pattern);
    bool anyGridPatternPlayingLocked() const;
    void releasePatternNotes(std::int32_t tile);
    void releaseAllPatternNotes();
    void playPatternAction(const QueuedPatternAction& queued);
    void logPatternRecording(std::int32_t tile, const GridPattern& pattern, bool keep);

    struct OverlayFacts
    {
        std::int32_t holdTile = 0;
        std::int32_t assignedLoopNumber = 0; // the held tile's
        bool removalPending = false;
        std::int32_t removalLoopNumber = 0;
        double removalStartSeconds = 0.0;
    };
    void drawOverlay(const OverlayFacts& overlay, int cols, int rows, double now,
                     const ::GridLoopList& loopList, std::vector<float>& levels);
    void drawTile(std::int32_t tile, const TileFacts& facts, int cols, int rows,
                  const ::GridLoopList& loopList, std::vector<float>& levels);
    void reportPatternOverflow();

    LooperEngine& engine;
    const GridLoopList& loops;

    vorl::SpinLock gridLock;
    GridTileAssignments gridTileAssignments{}; // guarded by gridLock
    MonomeGridState gridState;                 // guarded by gridLock
    GridTilePages gridTilePages{};             // guarded by gridLock
    // By tile index; each pattern's events keep gridPatternEventCapacity of room. Guarded by gridLock.
    std::array<GridPattern, maxGridPatternTiles> gridPatterns;

    // Audio thread (or suspended processing).
    std::array<ActiveGridNote, maxActiveGridNotes> activeGridNotes{};
    std::size_t activeGridNoteCount = 0;
    std::array<PatternNotes, maxGridPatternTiles> patternNotes{};
    std::array<QueuedPatternAction, maxGridPlaybackActions> playbackQueue{};

    // Tiles whose pattern recording ran out of room, reported by the grid thread.
    std::atomic<std::uint32_t> patternOverflowTiles{0};
    static_assert(maxGridPatternTiles <= 32);

    // Voice slot * 128 + note -> generation << 32 | bound bit | y << 12 | x; 0: none.
    std::array<std::atomic<std::uint64_t>, maxLoopCount * gridBindingNotes> monomeEnvelopeBindings{};
    bool monomeEnvelopeBound = false; // audio thread: some binding may be stored

    vorl::SpinLock gridInputLock;
    std::vector<GridInputEvent> gridInputEvents;
    vorl::SpinLock gridControlEventLock;
    std::vector<vorl::LoopValueChange> gridControlEvents; // at most 256, oldest dropped
    std::atomic<bool> gridConnected{false};
    std::atomic<bool> gridInputPending{false};
    std::atomic<bool> gridPatternPlaying{false};
    std::atomic<bool> gridNotesActive{false};
    std::vector<GridInputEvent> gridInputBatch; // audio thread: swapped with gridInputEvents, reserved outside
    AtomicSharedPtr<const ::GridLoopList> publishedGridLoops;

    // Grid thread: the LED frame's storage, reused.
    std::vector<TileFacts> frameTiles;
    std::array<PlayHeadSnapshot, Voice::maxPlayHeadSnapshots> frameSnapshots{};

    GridKeyDispatch dispatch; // after the state it guards
    GridDispatchHost& host;
};
} // namespace vorl
