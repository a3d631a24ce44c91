#pragma once

#include "controls/GlobalControls.h"
#include "controls/LoopControls.h"
#include "controls/LoopValueStore.h"
#include "controls/MidiControlMap.h"
#include "controls/VoiceParameters.h"
#include "engine/LooperEngine.h"
#include "processor/ControlEdgeHost.h"
#include "processor/EngineValueDoor.h"
#include "processor/HostLoopParameters.h"
#include "processor/LoopRecord.h"
#include "processor/LoopRegistry.h"
#include "processor/MidiNoteState.h"
#include "processor/RecordingControl.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace vorl
{
// The processor's control edge: the block's control intake (host lanes, grid events, LFOs, the merge of other
// threads' changes), MIDI input, the global settings in force and the requests for them, and the publication
// of the loop-value store's one snapshot (the loops' values, the loop list with numbers and armed flags, the
// global settings in force and the request echoes). A loop's values reach the engine through the door.
class ControlEdge
{
  public:
    ControlEdge(LooperEngine& engine, LoopRegistry& loops, LoopValueStore& store, EngineValueDoor& door,
                RecordingControl& recording, ControlEdgeHost& host) noexcept;
    ControlEdge(const ControlEdge&) = delete;
    ControlEdge& operator=(const ControlEdge&) = delete;

    //==================================================================================================
    // Any thread. Writers never block on the audio thread; readers read the published snapshot (on the audio
    // thread, inside its callback, the values in force).

    // A change of a loop's values, merged at once on the audio thread, on the thread that holds processing
    // suspended and while no audio runs; otherwise at the start of the next block. Answers the change's
    // sequence number, which the snapshot echoes once it holds the values; 0 when it could not be taken.
    std::uint64_t submitLoopValueChange(const LoopValueChange& change);
    void requestGlobalSettings(const GlobalControlUpdate& update);
    void requestActiveLoop(std::optional<VoiceHandle> loop);
    // The global values and cells a change names; the rest stay as they are, whichever road set them.
    std::uint64_t requestGlobalChange(const GlobalControlsChange& change)
    {
        return store.requestGlobalChange(change);
    }
    // A whole block (a session, a preset): every value it holds and every cell.
    std::uint64_t requestGlobalControls(const GlobalControls& controls)
    {
        return store.requestGlobalControls(controls);
    }
    // A whole block (the editor's copy, a session's loop), merged at the next block.
    std::uint64_t requestLoopControls(VoiceHandle loop, const LoopControls& controls);
    // A full removal list only delays the cleanup: the next merge drops blocks of loops that are gone.
    void forgetLoopControls(VoiceHandle loop) { store.forgetLoopControls(loop); }
    void applyDecodedControlState(std::optional<VoiceHandle> activeLoop, const GlobalControls& global,
                                  const LoopControlsTable& loopControls)
    {
        store.applyDecodedControlState(activeLoop, global, loopControls);
    }

    std::shared_ptr<const LoopValueSnapshot> loadPublishedControlState() const
    {
        return store.loadPublishedControlState();
    }
    // The newest request sequence that the snapshot's global settings show, and the newest merged into its
    // loop values and controls. Read it before the values: the values are then at least as new.
    std::uint64_t getPublishedSettingsRequestEcho() const;
    std::uint64_t getPublishedControlsRequestEcho() const;
    std::uint64_t getPublishedLoopSettingsRequestEcho() const;
    // A listed loop's value block: the live one on the audio thread, else the published one.
    std::optional<LoopControls> getLoopControls(VoiceHandle loop) const;
    GlobalSettings getGlobalSettings() const;
    // The global values as the newest changes of every road leave them: the settings in force at the last
    // publication, with the changes taken since and those still waiting on top, in the order the intake applies
    // them. Not for the audio thread: it waits for the writers' locks as they do for each other.
    GlobalSettings getNewestGlobalSettings() const;
    bool isLoopArmed(VoiceHandle loop) const;
    // A listed loop's number, and the loop number its input slot names; none for a loop not listed.
    std::optional<int> loopNumberOf(VoiceHandle loop) const;
    std::optional<int> inputSourceLoopNumber(VoiceHandle loop, int slot) const;
    // The newest intent: a pending request over the snapshot over the value in force.
    bool isAutoTruncationEnabled() const;
    bool isRecordChainEnabled() const;
    double getRecordThresholdDb() const;

    // Construction: adds the host's lanes to the processor and takes them as they stand, at their defaults, so
    // that a lane the host moves before the first block is a move.
    void addHostParameters(juce::AudioProcessor& processor);
    // The host's lanes; the editor sets values and gestures from the message thread.
    HostLoopParameters& hostParameters() noexcept { return parameters; }
    const HostLoopParameters& hostParameters() const noexcept { return parameters; }

    //==================================================================================================
    // Audio thread only.

    // Merges other threads' changes and the waiting settings requests, then the host lanes, the grid's events
    // and the LFOs, each once.
    void runControlIntake(double sampleRate, double nowSeconds);
    // Publishes the snapshot when something changed, at most every LoopValueStore::publishIntervalSeconds.
    void publishDueSnapshots(double nowSeconds) noexcept;
    // Between engine sub-blocks, so that each message takes effect at its own sample.
    void handleMidiMessage(const juce::MidiMessage& message, bool& controlsChanged);

    //==================================================================================================
    // Audio thread, or the thread that holds audio processing suspended (construction and the host's
    // lifecycle calls included, while no block runs).

    // The loop numbers a loop's input slots name: the other listed loops, in list order.
    InputSlotSources inputSlotSources(VoiceHandle loop) const;

    // Merges the pending changes; true when something changed. The audio thread merges only when no writer
    // holds the pending area; else the changes wait for its next block.
    bool rebuildControlState();
    // Publishes the snapshot now (merging first for publishControlStateNow); for threads that may allocate.
    void publishControlState();
    void publishControlStateNow();
    // A setting or flag in the snapshot changed: the audio thread publishes at its pace, others at once.
    void noteSettingsChanged();

    const GlobalSettings& globalSettingsInForce() const noexcept { return globalSettings; }
    void resetGlobalSettings() noexcept { globalSettings = GlobalSettings{}; }
    void applyGlobalControlUpdate(const GlobalControlUpdate& update);
    void setRecordThresholdDb(double dB);
    // Releases the notes still sounding, then forgets keys and pedals.
    void releaseMidiState();

  private:
    LoopControls* loopValueBlock(VoiceHandle loop);
    const LoopControls* loopValueBlock(VoiceHandle loop) const;
    ListedLoopKeys listedLoopKeys() const;
    void fillListing(LoopValueSnapshot& snapshot) const noexcept;

    // Intake
    bool applyHostParameterChanges();
    bool advanceLfos(double sampleRate);
    bool applyLoopLfos(VoiceHandle loop, LoopControls& controls, double nowSeconds, double windowStepSeconds,
                       double minPushIntervalSeconds);
    bool applyGlobalLfosAndControls(double nowSeconds);
    void keepWindowInsideRegion(VoiceHandle loop, LoopControls& controls) const;
    void setRecordChainEnabled(bool enabled);
    void setAutoTruncationEnabled(bool enabled);

    // Settings requests
    bool settingsRequestsApplyAtOnce() const;
    void applySettingsRequestsNow();

    // MIDI
    bool loopAcceptsMidiChannel(VoiceHandle loop, int channel) const;
    void releaseNoteOnChannelLoops(int channel, int note);
    void applyMidiControlToLoop(const LoopRecord& loop, const MidiControlMapping& mapping,
                                bool& controlsChanged);

    LooperEngine& engine;
    LoopRegistry& loops;
    LoopValueStore& store;
    EngineValueDoor& door;
    RecordingControl& recording;
    ControlEdgeHost& host;

    // Host lanes: read by the audio thread, set by the message thread through the framework.
    HostLoopParameters parameters;

    // Audio thread, or suspended processing.
    GlobalSettings globalSettings;
    // The newest request whose values the settings hold (the intake applies merged blocks in the same block).
    std::uint64_t appliedRequestSequence = 0;
    MidiNoteState midiNotes;
};
} // namespace vorl
