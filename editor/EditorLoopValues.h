#pragma once

#include "controls/LoopValueStore.h"
#include "engine/VoiceHandle.h"
#include "state/LoopDocumentValues.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
// The loop values the editor shows and edits. It keeps no values of its own: each tick (and after each of
// its edits) it reads the selected loop's newest values from the loop-value store, the published snapshot
// with the changes not yet published on top, so an edit shows at once and a change from elsewhere within a
// tick. An edit submits a change that names only the kinds and cells it changed. What it holds is the UI's:
// which loop it shows, the pan and volume drags, the unsent part of a window drag, the wait for a selection.
// Message thread only.
class EditorLoopValues
{
  public:
    EditorLoopValues(VORLEditor& editor, VORLProcessor& processor);

    // Reading
    std::optional<LoopControls> newestOf(VoiceHandle loop) const;
    // The selected loop's block as the footer shows it (defaults without a loop), as loopDocumentValues holds
    // it, its cells included.
    const LoopControls& shown() const noexcept { return shownValues; }
    const ParameterLfo& cellOf(int loopKind) const;
    std::optional<VoiceHandle> getLoadedLoop() const noexcept { return loadedLoop; }
    // Reads the selected loop's newest values; true when what the footer shows changed.
    bool refresh();

    // Editing the selected loop. A staged kind or cell shows at once; sendStaged submits them as one change.
    void stageValue(int kind, double value);
    void stageCell(int loopKind, const ParameterLfo& cell);
    void sendStaged();
    // After a window kind was staged by a drag: sent at most every 1/8 s and only once it moved by 2048
    // frames; ending the drag sends what is left.
    void sendStagedWindowPaced(double nowSeconds);
    void endWindowDrag();

    // Any loop
    bool submitCell(VoiceHandle loop, int loopKind, const ParameterLfo& cell);
    bool setLoopRate(VoiceHandle loop, double rate);
    std::optional<double> rateOf(VoiceHandle loop) const;
    // The Global LFO switch: every loop's pan and volume LFOs on (each from where its value is) or off.
    void setEveryPanVolumeLfo(bool on);

    // A pan and volume drag on the selected loop's ring, each step with what it moved: one host gesture
    // while it moves, a running LFO of a moved value paused and, 0.2 s after the last move, running again from
    // the dragged value.
    void setSelectedLoopPanAndVolume(std::optional<double> pan, std::optional<double> volumeDb);
    void flushPanVolumeGestures(double nowSeconds);
    bool hasPanVolumeGesture(VoiceHandle loop) const;

    // The tick: follows the published active loop, places the rings and reads the values.
    void syncFromProcessor();
    void pruneRemovedLoops();
    // After the loop area's selection changed: the new loop's values, the processor's active loop.
    void syncSelectedLoop();
    // Asks the processor to make the selected loop active and sends a window drag's unsent part.
    void pushSelection();

    // Session documents take and give every loop's block: built from the store when asked, and the selected
    // loop's block goes back to the store whole on pushSessionRecord (after a load).
    LoopControlsMap& sessionRecords();
    void pushSessionRecord();

  private:
    InputSlotSources sourcesOf(VoiceHandle loop) const;
    void limitForFooter(LoopControls& controls) const;
    bool submit(LoopValueChange& change);
    void followPublishedActiveLoop();
    void placeRings();
    bool isLoaded(VoiceHandle loop) const;

    VORLEditor& editor;
    VORLProcessor& processor;
    std::optional<VoiceHandle> loadedLoop;
    LoopControls shownValues;
    std::optional<VoiceHandle> shownLoop; // whose values shownValues holds

    // The edit not yet sent (a window drag's between its paced sends), and when and where a drag last sent.
    LoopValueChange staged;
    bool hasStaged = false;
    bool windowPushedInDrag = false;
    double lastWindowPushSeconds = 0.0, lastPushedStart = 0.0, lastPushedLength = 0.0;

    struct PanVolumeGesture
    {
        bool active = false;
        bool panHeld = false; // the drag has moved it
        bool volumeHeld = false;
        bool panLfoWasOn = false; // when the drag first moved it
        bool volumeLfoWasOn = false;
        double lastChangeSeconds = 0.0;
    };
    std::unordered_map<std::uint64_t, PanVolumeGesture> panVolumeGestures;

    // A selection the editor asked for: followPublishedActiveLoop leaves it until the snapshot shows it.
    bool awaitingSelection = false;
    std::optional<VoiceHandle> requestedSelection;
    std::optional<VoiceHandle> lastPublishedActiveLoop;
    bool applyingProcessorSelection = false;

    LoopControlsMap sessionScratch;
};
} // namespace vorl
