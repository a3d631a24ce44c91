#pragma once

#include "controls/LoopValueStore.h"
#include "grid/GridKeyDispatch.h"
#include "grid/GridModel.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class MonomeGridController;

namespace vorl
{
class ControlEdge;
class EngineValueDoor;
class LoopList;
class LoopRegistry;
class LoopValueStore;
class StructuralChanges;

// What the grid side asks of the processor that owns it.
class GridHostOwner
{
  public:
    virtual bool isEngineReady() const noexcept = 0;
    virtual double nowSeconds() const = 0;
    // The processor's recording entrance, as the editor's record key takes it.
    virtual bool toggleRecord(VoiceHandle loop) = 0;

  protected:
    ~GridHostOwner() = default;
};

// The processor's grid side: the grid model, the grid controller (serialosc or serial) and what the grid asks
// of the processor. Threads: the block's grid steps and the grid's changes of loop values run on the audio
// thread; the controller's keys and LED frames on the grid thread; the controller's start, the status line and
// the loop requests' timer on the message thread.
class GridHost final : public GridDispatchHost, public GridLoopList
{
  public:
    // Room the grid control-event queue and the audio thread's batch keep.
    static constexpr std::size_t gridControlBatchCapacity = 256;

    struct Parts
    {
        LooperEngine& engine;
        LoopRegistry& loops;
        StructuralChanges& structural;
        LoopValueStore& controlState;
        ControlEdge& controls;
        EngineValueDoor& valueDoor;
        LoopList& loopList;
        GridHostOwner& owner;
    };
    explicit GridHost(Parts parts);
    ~GridHost() override;
    GridHost(const GridHost&) = delete;
    GridHost& operator=(const GridHost&) = delete;

    GridModel& model() noexcept { return grid; }
    const GridModel& model() const noexcept { return grid; }

    // Message thread: the timer that carries the grid's structural requests to the loop list.
    void startRequestPolling();
    void stopRequestPolling();
    // The plug-in's factory lets its processors look for a grid; a processor built directly (tests,
    // benchmarks) never looks, so that a serialosc daemon or grid on the machine cannot change it.
    void enableGridSearch();
    // Looks for a grid, once the processor may: called when audio is prepared and when the editor opens, never
    // by the processor's constructor, so that a host that only scans the plug-in leaves the grid to whoever
    // holds it. Host's or message thread.
    void ensureGridController();
    // Ends the controller's grid thread; message thread, before the parts it calls into go.
    void releaseGridController();

    // Sizes the grid's queues and the batch so that no key or control event allocates; outside the callback.
    void reserveQueues();
    // Audio thread: the block's grid service (connection, key dispatch, key changes, pattern playback).
    void runGridSteps(double now, double blockSeconds);
    // Audio thread: the block's grid control events into the loops' value blocks; true when one changed one.
    bool applyGridControlEvents(double nowSeconds);
    bool isGridConnected() const;

    // Grid thread. While a structural change rebuilds the engine's loops the LED frame is left as it was.
    void queueGridInput(int x, int y, bool pressed);
    void renderGridLedFrame(int width, int height, std::vector<float>& levels);
    // Message thread.
    MonomeStatusText getMonomeStatus() const;

    // GridLoopList and GridDispatchHost (audio thread)
    bool isLoopNumberInUse(int loopNumber) const override;
    bool isGridEngineReady() const override;
    void requestGridLoopCreation(int loopNumber) noexcept override;
    void requestGridLoopRemoval(VoiceHandle loop) noexcept override;
    void selectGridLoop(VoiceHandle loop) override;
    void toggleGridLoopRecord(VoiceHandle loop) override;
    void toggleGridLoopPlay(VoiceHandle loop) override;
    GridLengthQuantize getGridLengthQuantize() const override;
    double gridNowSeconds() const override;
    bool isGridDebugEnabled() const override;
    void logMonomePattern(const juce::String& text) override;

  private:
    // The grid's changes of loop values: each is written into the loop's value block. Keys dispatched after
    // the block's intake have their blocks pushed at once, so that the engine hears a key in the block that
    // took it.
    bool applyGridLoopChange(const LoopValueChange& change, double nowSeconds);
    void applyGridKeyChanges(double nowSeconds);

    class RequestTimer : public juce::Timer
    {
      public:
        explicit RequestTimer(LoopList& list) : loopList(list) {}
        void timerCallback() override;

      private:
        LoopList& loopList;
    };

    LooperEngine& engine;
    LoopRegistry& loops;
    StructuralChanges& structural;
    LoopValueStore& controlState;
    ControlEdge& controls;
    EngineValueDoor& valueDoor;
    GridHostOwner& owner;

    GridModel grid;
    // The batch the grid control events are taken into, sized outside the callback (audio thread).
    std::vector<LoopValueChange> gridControlBatch;
    RequestTimer requestTimer;

    // The controller is made by the first ensureGridController (host's or message thread, under
    // controllerMutex), which comes before any block, so the audio thread reads it without the lock.
    std::mutex controllerMutex;
    bool gridSearchEnabled = false; // guarded by controllerMutex
    std::unique_ptr<MonomeGridController> gridController;
};
} // namespace vorl
