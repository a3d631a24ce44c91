#pragma once

#include "controls/AtomicSharedPtr.h"
#include "engine/LooperEngine.h"
#include "grid/GridEvents.h"
#include "grid/GridKeyDispatch.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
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

struct MonomeEnvelopeBindingKey
{
    std::uint64_t voiceKey = 0; // voiceHandleKey of the loop
    std::uint8_t note = 0;
    bool operator==(const MonomeEnvelopeBindingKey&) const = default;
};

struct MonomeEnvelopeBinding
{
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct MonomeEnvelopeBindingKeyHash
{
    std::size_t operator()(const MonomeEnvelopeBindingKey& key) const noexcept;
};

using MonomeEnvelopeBindings =
    std::unordered_map<MonomeEnvelopeBindingKey, MonomeEnvelopeBinding, MonomeEnvelopeBindingKeyHash>;

// The grid's state on the plug-in side: the key queue, the control-event queue, the key dispatch, the
// sounding grid notes, the envelope bindings, the tile assignments and the patterns, the published loop
// numbers, and the flags that tell the audio callback whether the grid has work. gridLock guards the tile
// assignments, the grid state and the patterns; the notes and the bindings belong to the audio thread (or
// suspended processing).
class GridModel
{
  public:
    // Room the key queue and the audio thread's batch keep, so that no key allocates in steady state.
    static constexpr std::size_t gridInputQueueReserve = 1024;

    GridModel(LooperEngine& engine, const GridLoopList& loops, GridDispatchHost& host)
        : engine(engine), loops(loops), dispatch(host, gridLock, gridState, gridTileAssignments), host(host)
    {
    }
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
    void renderGridLedFrame(int width, int height, std::vector<float>& levels);
    // Drops tile assignments of loop numbers no longer in use.
    void pruneGridTileAssignments();

    void releaseGridNotesForVoice(VoiceHandle loop);
    // Note-offs for every grid note, and no envelope binding left.
    void releaseAllGridNotes();
    void releaseGridNotesForTile(std::int32_t tile);
    // Forgets the notes without releasing them, for loops the engine no longer has.
    void forgetGridNotes();
    void forgetGridNotesOfVoice(VoiceHandle loop);
    void updateGridNotesActiveFlag();

    void clearMonomeEnvelopeBindings();
    void removeMonomeEnvelopeBindingsForVoice(std::uint64_t voiceKey);
    void publishMonomeEnvelopeBindings();
    std::shared_ptr<const MonomeEnvelopeBindings> getMonomeEnvelopeBindings() const;

    // Any thread pushes; the audio thread takes. Both keep room for capacity events, so neither allocates
    // once reserved.
    void reserveGridControlEvents(std::size_t capacity);
    void pushGridControlEvent(const GridControlEvent& event);
    void takeGridControlEvents(std::vector<GridControlEvent>& out);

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
    std::shared_ptr<const ::GridLoopList> getGridLoopsSnapshot() const { return publishedGridLoops.load(); }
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
        VoiceHandle loop;
        std::uint8_t note = 0;
    };

    void pruneGridTileAssignmentsLocked();

    LooperEngine& engine;
    const GridLoopList& loops;

    juce::SpinLock gridLock;
    std::unordered_map<int, int> gridTileAssignments; // tile index -> loop number
    MonomeGridState gridState;
    std::map<int, GridPattern> gridPatterns; // by tile index
    std::unordered_map<std::uint64_t, ActiveGridNote>
        activeGridNotes;                           // grid key -> note and the loop playing it
    MonomeEnvelopeBindings monomeEnvelopeBindings; // audio thread
    AtomicSharedPtr<const MonomeEnvelopeBindings> publishedMonomeEnvelopeBindings;
    juce::SpinLock gridInputLock;
    std::vector<GridInputEvent> gridInputEvents;
    juce::SpinLock gridControlEventLock;
    std::vector<GridControlEvent> gridControlEvents; // at most 256, oldest dropped
    std::atomic<bool> gridConnected{false};
    std::atomic<bool> gridInputPending{false};
    std::atomic<bool> gridPatternPlaying{false};
    std::atomic<bool> gridNotesActive{false};
    std::vector<GridInputEvent> gridInputBatch; // audio thread: swapped with gridInputEvents, reserved outside
    AtomicSharedPtr<const ::GridLoopList> publishedGridLoops;
    GridKeyDispatch dispatch; // after the state it guards
    GridDispatchHost& host;
};
} // namespace vorl
