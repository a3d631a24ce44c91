#pragma once

#include "controls/GlobalControls.h"
#include "controls/LoopControls.h"
#include "controls/LoopKeyedTable.h"
#include "controls/LoopSettings.h"
#include "controls/LoopValueDoor.h"
#include "controls/LoopValueStore.h"
#include "controls/MidiControlMap.h"
#include "controls/ParameterTable.h"
#include "controls/PublishedSettings.h"
#include "controls/SettingsRequests.h"
#include "controls/SnapshotPublisher.h"
#include "controls/VoiceParameters.h"
#include "engine/DefaultSampleRate.h"
#include "engine/LooperEngine.h"
#include "grid/GridEvents.h"
#include "grid/GridModel.h"
#include "processor/EngineFailureLog.h"
#include "processor/HostBlockRendering.h"
#include "processor/LoopBufferReserve.h"
#include "processor/LoopDuplicateAudio.h"
#include "processor/LoopExportCopier.h"
#include "processor/LoopRecord.h"
#include "processor/LoopRegistry.h"
#include "processor/MidiNoteState.h"
#include "processor/RecordingControl.h"
#include "processor/SelectedLoopOverview.h"
#include "processor/WaveformOverview.h"
#include "state/HostState.h"
#include "state/LoopListOwner.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

class MonomeGridController;

namespace juce
{
class AudioFormatReader;
}
class QuonRuntimeHost;

// The host-facing audio processor. The implementation is split by area over VORLProcessor*.cpp.
//
// Threads: the audio thread owns the engine's per-block work, the live control state and the per-loop
// settings; the message thread (and the host's state thread) change the loop list, the engine's loops and
// everything else only while audio processing is suspended. Other threads read published immutable copies.
class VORLProcessor : public juce::AudioProcessor,
                      public vorl::LoopValueDoor,
                      private vorl::RecordingHost,
                      private vorl::GridLoopList,
                      private GridDispatchHost,
                      private vorl::HostStateOwner,
                      public vorl::LoopListOwner
{
  public:
    using PublishedControlState = vorl::PublishedControlState;

    static constexpr int loopParameterCount = 47;
    static constexpr double constructionSampleRate = vorl::defaultSampleRateHz;
    static constexpr int constructionMaxBlockSize = 1024;
    static constexpr double newLoopLengthSeconds = vorl::newLoopLengthSeconds;
    static constexpr double newLoopWindowStartSeconds = vorl::newLoopWindowStartSeconds;
    // Room the grid key queue and the audio thread's batch keep, so that no key allocates in steady state.
    static constexpr std::size_t gridInputQueueReserve = vorl::GridModel::gridInputQueueReserve;

    VORLProcessor();
    ~VORLProcessor() override;

    //==================================================================================================
    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorFactory != nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==================================================================================================
    // Lifecycle and policies
    bool prepareEngine(double sampleRate, int maxBlockSize);
    // Looks for a grid, once this processor may (see enableGridSearch): called when audio is prepared and when
    // the editor opens, never by the constructor, so that a host that only scans the plug-in leaves the grid
    // to whoever holds it.
    void ensureGridController();
    // The plug-in's factory lets its processors look for a grid; a processor built directly (tests,
    // benchmarks) never looks, so that a serialosc daemon or grid on the machine cannot change it.
    void enableGridSearch();
    // The editor sits above the processor: the plug-in's entry says how to build it. Without a factory the
    // processor has no editor. Message thread, before the host asks for one.
    using EditorFactory = std::function<juce::AudioProcessorEditor*(VORLProcessor&)>;
    void setEditorFactory(EditorFactory factory) { editorFactory = std::move(factory); }
    bool isQuonRuntimeAllowed() const;
    void maybeStartQuonRuntime();
    void requestMicrophonePermission();
    bool consumeStartupPresetAutoApply();
    void readControlProfile();
    std::uint8_t getControlProfile() const noexcept { return controlProfile.load(std::memory_order_relaxed); }
    WrapperType getResolvedWrapperType() const;
    // Set first thing in the destructor and never cleared; the runtime's host interface reads it.
    bool isShuttingDown() const noexcept { return shuttingDown.load(std::memory_order_acquire); }
    // The rate the engine runs at; the processor converts seconds to engine frames with it.
    double getEngineSampleRate() const noexcept override
    {
        return engineSampleRate.load(std::memory_order_relaxed);
    }
    bool isEngineReady() const noexcept override { return engineReady.load(std::memory_order_acquire); }
    // Longest block the engine takes in one call; longer host blocks are rendered in pieces.
    std::uint32_t getEngineMaxBlockSize() const noexcept { return engineMaxBlockSize; }
    vorl::LooperEngine& getEngine() noexcept override { return engine; }

    //==================================================================================================
    // Control records
    void applyGlobalControlUpdate(const vorl::GlobalControlUpdate& update);
    void setRecordChainEnabled(bool enabled);
    void setAutoTruncationEnabled(bool enabled);
    void setRecordThresholdDb(double dB);
    // A change of a loop's values from any thread, by the one road: merged into the loop-value store at once
    // on the audio thread, on the thread that holds processing suspended, and while no audio runs (not
    // prepared to play; after another thread's structural change ends), otherwise by the audio thread at the
    // start of its next block; the block then goes to the engine. Never allocates while audio runs. Answers
    // the change's sequence number, which the published snapshots echo once they hold its values; 0 when it
    // could not be taken (too many loops waiting).
    std::uint64_t submitLoopValueChange(const vorl::LoopValueChange& change);
    void requestGlobalSettings(const vorl::GlobalControlUpdate& update);

    //==================================================================================================
    // Control hand-offs onto the loop-value store. Writers run on any thread; readers never block.
    // The global and loop requests answer their sequence number (0: dropped), which the published snapshots
    // echo once the audio thread has merged the request (`requestEcho`).
    void requestActiveLoop(std::optional<vorl::VoiceHandle> loop);
    std::uint64_t requestGlobalControls(const vorl::GlobalControls& controls);
    // A whole block (the editor's copy, a session's loop), merged at the next block. Adapter onto the store.
    std::uint64_t requestLoopControls(vorl::VoiceHandle loop, const vorl::LoopControls& controls);
    void forgetLoopControls(vorl::VoiceHandle loop);
    void applyDecodedControlState(std::optional<vorl::VoiceHandle> activeLoop,
                                  const vorl::GlobalControls& global,
                                  const vorl::LoopControlsTable& loopControls) override;
    // Audio thread at block start, or the thread that holds audio processing suspended.
    bool rebuildControlState();
    void markControlStateDirty() { controlState.markControlStateDirty(); }
    void publishControlState();
    void publishControlStateNow() override;
    // Audio thread, once per block: publishes the control state and the settings when changed and due.
    void publishDueSnapshots(double nowSeconds);
    std::shared_ptr<const PublishedControlState> loadPublishedControlState() const override;

    std::optional<vorl::VoiceHandle> getPublishedActiveLoop() const;
    vorl::GlobalControls getPublishedGlobalControls() const;
    std::optional<vorl::LoopControls> getPublishedLoopControls(vorl::VoiceHandle loop) const;
    // A loop's newest values for a thread that submits changes: the published block with its changes not yet
    // published on top (LoopValueStore::newestLoopControls).
    std::optional<vorl::LoopControls> getNewestLoopControls(vorl::VoiceHandle loop,
                                                            const vorl::InputSlotSources& sources) const
    {
        return controlState.newestLoopControls(loop, sources);
    }
    std::vector<vorl::VoiceHandle> getVoiceHandles() const override;
    // The newest request sequence that the published settings and the published control state show. Read
    // it before the values: the values are then at least as new.
    std::uint64_t getPublishedSettingsRequestEcho() const;
    std::uint64_t getPublishedControlsRequestEcho() const;
    // The newest loop change (submitLoopValueChange) whose values both the published settings and the
    // published control state show.
    std::uint64_t getPublishedLoopSettingsRequestEcho() const;
    // Other threads read the published copies (at most 1/30 s behind the audio thread); inside the audio
    // callback these read the values in force.
    std::optional<vorl::LoopSettings> getLoopSettings(vorl::VoiceHandle loop) const override;
    vorl::GlobalSettings getGlobalSettings() const;
    bool isAutoTruncationEnabled() const;
    bool isRecordChainEnabled() const;
    double getRecordThresholdDb() const;
    double getCpuLoadPercent() const;
    juce::String getRuntimeWebUiUrl();

    // The 47 per-loop host parameters by index, for the editor; indexes above 46 are ignored.
    double getParameterValue(int index) const;
    double getPanParameterValue() const { return getParameterValue(0); }
    double getVolumeParameterValue() const { return getParameterValue(1); }
    void setParameterValue(int index, double value);
    void setPanVolumeParameterValues(double pan, double volumeDb);
    void beginParameterGesture(int index);
    void endParameterGesture(int index);
    void beginPanVolumeGesture();
    void endPanVolumeGesture();

    // Holds audio processing suspended for a structural change (the loop list, the engine's loops, a state
    // restore) and keeps structural changes of the message thread and of a host's state thread from
    // overlapping. Nested scopes on one thread resume processing only when the outermost one ends; the
    // buffers of loops taken away meanwhile are then freed on the buffer reserve's thread.
    class StructuralChange
    {
      public:
        explicit StructuralChange(VORLProcessor& processor);
        ~StructuralChange();
        StructuralChange(const StructuralChange&) = delete;
        StructuralChange& operator=(const StructuralChange&) = delete;

      private:
        const juce::ScopedLock hold;
        VORLProcessor& owner;
    };

    // A structural change whose work is bounded and short (a loop's ready buffers handed over, a loop taken
    // away): it also holds the callback lock throughout, so a block due meanwhile waits for it (far less than
    // a block) instead of finding processing suspended and coming out silent.
    class StructuralHandOver
    {
      public:
        explicit StructuralHandOver(VORLProcessor& processor);
        StructuralHandOver(const StructuralHandOver&) = delete;
        StructuralHandOver& operator=(const StructuralHandOver&) = delete;

      private:
        const juce::ScopedLock structural; // before the callback lock, as every structural change takes them
        const juce::ScopedLock callback;
        const StructuralChange change;
    };

    //==================================================================================================
    // Loop registry. createLoop relies on its caller to hold a StructuralChange; addLoop, removeLoop and
    // duplicateLoop make every buffer first and hold a StructuralHandOver only for the exchange.
    std::optional<vorl::VoiceHandle> createLoop(std::uint32_t requiredFrames, juce::String* message,
                                                std::optional<double> lengthSeconds,
                                                std::optional<double> windowStartSeconds,
                                                std::optional<int> loopNumber) override;
    // The same over buffers the caller made, so that a failed allocation happens before anything changes. The
    // buffers move into the loop only when it is created; on failure the caller still has them.
    std::optional<vorl::VoiceHandle> createLoopOver(std::vector<double>&& left, std::vector<double>&& right,
                                                    juce::String* message,
                                                    std::optional<double> lengthSeconds,
                                                    std::optional<double> windowStartSeconds,
                                                    std::optional<int> loopNumber);
    std::optional<vorl::VoiceHandle> addLoop();
    // Presets: every loop destroyed and one created per entry, over buffers made beforehand, in one hand-over;
    // outcome (when given) receives "ok" or one error line per entry that failed. Message thread.
    bool replaceLoopsFromPreset(const std::vector<vorl::LoopPreset>& loopPresets,
                                juce::String* outcome) override;
    // Export copies while audio keeps running (processor/LoopExportCopier.h); any thread but the audio thread.
    vorl::LoopExportCopy copyLoopForExport(vorl::VoiceHandle loop) override
    {
        return exportCopier.copy(loop);
    }
    vorl::EngineStatus exportLoopSnapshot(vorl::VoiceHandle loop, const std::string& wavPath,
                                          const std::string& jsonPath)
    {
        return exportCopier.exportSnapshot(loop, wavPath, jsonPath);
    }
    bool removeLoop(vorl::VoiceHandle loop);
    std::optional<vorl::VoiceHandle> duplicateLoop(vorl::VoiceHandle source);
    // duplicateLoop's two steps (processor/LoopDuplicateAudio.h): the copy's audio made while audio runs, then
    // finishDuplicate copies again in the hand-over whatever a block wrote since.
    using DuplicateSource = vorl::DuplicateSource;
    std::optional<DuplicateSource> prepareDuplicate(vorl::VoiceHandle source);
    std::optional<vorl::VoiceHandle> finishDuplicate(vorl::VoiceHandle source, DuplicateSource& audio);
    void clearAllLoops() override;
    void forgetLoopId(vorl::VoiceHandle loop);
    void sortLoops() { loops.sortLoops(); }

    // Lookups read the list directly: it changes only while audio processing is suspended, never on the audio
    // thread, so the audio thread and the thread that changes it may both use them.
    vorl::LoopRecord* findLoop(vorl::VoiceHandle loop) override { return loops.findLoop(loop); }
    const vorl::LoopRecord* findLoop(vorl::VoiceHandle loop) const { return loops.findLoop(loop); }
    std::optional<vorl::VoiceHandle> findLoopByNumber(int loopNumber) const
    {
        return loops.findLoopByNumber(loopNumber);
    }
    std::optional<int> getLoopNumber(vorl::VoiceHandle loop) const { return loops.getLoopNumber(loop); }
    std::optional<int> lookupLoopNumber(vorl::VoiceHandle loop) const override { return getLoopNumber(loop); }
    bool isLoopNumberInUse(int loopNumber) const override { return loops.isLoopNumberInUse(loopNumber); }
    std::optional<int> getInputSourceLoopNumber(vorl::VoiceHandle loop, int slot) const
    {
        return loops.getInputSourceLoopNumber(loop, slot);
    }
    bool hasLoops() const { return !loops.empty(); }
    // Any thread, as getLoopSettings.
    bool isLoopArmed(vorl::VoiceHandle loop) const;

    // The grid's structural requests. The grid asks on the audio thread; the loop is created or removed on
    // the message thread with audio processing suspended, so the audio thread neither allocates a loop's
    // buffers nor frees them while other threads may read them.
    void requestGridLoopCreation(int loopNumber) noexcept override
    {
        loops.requestGridLoopCreation(loopNumber);
    }
    void requestGridLoopRemoval(vorl::VoiceHandle loop) noexcept override
    {
        loops.requestGridLoopRemoval(loop);
    }
    // Message thread: carries out the requests made since the last call.
    void applyGridLoopRequests();

    //==================================================================================================
    // Audio-file import (message thread, or construction). Decoding runs while audio plays; only the buffer
    // exchange suspends processing. On failure error (when given) receives a sentence for the user and the
    // loop and its audio stay as they were.
    bool importAudioFile(const juce::File& file, vorl::VoiceHandle loop, vorl::VoiceHandle* outLoop = nullptr,
                         const vorl::VoiceParameters* parameters = nullptr, juce::String* error = nullptr);
    bool importAudioIntoLoop(juce::AudioFormatReader& reader, vorl::VoiceHandle loop,
                             vorl::VoiceHandle* outLoop = nullptr,
                             const vorl::VoiceParameters* parameters = nullptr,
                             juce::String* error = nullptr);
    // The most one import may hold at its peak; 0 restores half the machine's physical memory.
    void setImportMemoryBudget(std::uint64_t bytes) noexcept;

    //==================================================================================================
    // Waveform overview of the selected loop, for the editor's footer (processor/SelectedLoopOverview.h says
    // each call's thread).
    void setWaveformOverviewLoop(std::optional<vorl::VoiceHandle> loop) noexcept
    {
        waveformOverview.select(loop);
    }
    void updateWaveformOverview() { waveformOverview.update(nowSeconds(), getSampleRate()); }
    void rebuildWaveformOverview() { waveformOverview.rebuild(getSampleRate()); }
    std::optional<vorl::WaveformOverview> getWaveformOverview(vorl::VoiceHandle loop) const
    {
        return waveformOverview.get(loop);
    }

    //==================================================================================================
    // Loop values to engine (controls/LoopValueDoor.h)
    vorl::LoopPushOutcome pushLoopValues(vorl::VoiceHandle loop, const vorl::VoiceParameters& values,
                                         vorl::LoopWindowMode mode) override;
    vorl::LoopPushOutcome pushWindow(vorl::VoiceHandle loop, vorl::LoopWindow window,
                                     vorl::LoopWindowMode mode) override;
    std::optional<vorl::VoiceParameters> makeVoiceParameters(vorl::VoiceHandle loop) const override;
    void refreshInputRouting() override;
    void applyLoopInputRouting(vorl::VoiceHandle loop, const vorl::VoiceParameters& parameters);
    void applyLoopFeeds(const vorl::LoopRecord& loop, const vorl::VoiceParameters& parameters);

    //==================================================================================================
    // Grid model (grid/GridModel.h) and the published loop-handle list
    void queueGridInput(int x, int y, bool pressed);
    // Grid thread. While a structural change rebuilds the engine's loops the frame is left as it was.
    void renderGridLedFrame(int width, int height, std::vector<float>& levels);
    void publishVoiceHandles();
    std::shared_ptr<const std::vector<vorl::VoiceHandle>> getVoiceHandlesSnapshot() const;
    // The grid's pages, notes, envelope bindings, patterns and control events; each call says its thread.
    vorl::GridModel& gridModel() noexcept { return grid; }
    const vorl::GridModel& gridModel() const noexcept { return grid; }
    // The grid status line the editor shows; message thread.
    MonomeStatusText getMonomeStatus() const;
    // The grid's patterns and tile assignments as saved state carries them; message or host state thread.
    juce::var writeGridPatternsJson() override { return grid.writeGridPatternsJson(); }
    void readGridPatternsJson(const juce::var& document) override { grid.readGridPatternsJson(document); }
    juce::var writeGridTileAssignmentsJson() override { return grid.writeGridTileAssignmentsJson(); }
    void readGridTileAssignmentsJson(const juce::var& document) override
    {
        grid.readGridTileAssignmentsJson(document);
    }

    //==================================================================================================
    // Audio callback
    // Where wall-clock seconds come from: the LFOs and the pace of publication follow it. Tests replace it;
    // null restores the high-resolution clock.
    using ClockFunction = double (*)();
    void setClock(ClockFunction source) noexcept;
    double nowSeconds() const;
    // Message thread: logs the engine failures of the audio callback since the last call (a timer calls it
    // too).
    void flushEngineFailureLog();

    //==================================================================================================
    // Per-block control intake (audio thread)
    // A loop's value block, the one store of its values; null when the loop is gone. Audio thread, or
    // suspended processing.
    vorl::LoopControls* loopValueBlock(vorl::VoiceHandle loop);
    const vorl::LoopControls* loopValueBlock(vorl::VoiceHandle loop) const;
    // The block to the engine as one patch (with the window command the mode asks for); clears pushPending.
    bool pushLoopValueBlock(vorl::VoiceHandle loop, vorl::LoopControls& block,
                            vorl::LoopWindowMode windowMode);
    bool applyHostParameterChanges();
    bool applyGridControlEvents(double nowSeconds);
    bool advanceLfos(std::uint32_t frames, double sampleRate);
    bool applyLoopLfos(vorl::VoiceHandle loop, vorl::LoopControls& controls, double nowSeconds,
                       double windowStepSeconds, double minPushIntervalSeconds);
    bool applyGlobalLfosAndControls(double nowSeconds);
    // Sends the present level and reverb values to the engine; the engine clamps, statuses are not reported.
    void sendGlobalValuesToEngine(const vorl::GlobalControlUpdate& values);

    //==================================================================================================
    // MIDI input (audio thread)
    void handleMidiMessage(const juce::MidiMessage& message, bool& controlsChanged);

    //==================================================================================================
    // Recording control. The audio thread, and the thread that holds audio processing suspended, act at once;
    // other threads' requests are carried out at the start of the next block, and their answer then says
    // whether the request was taken (the loop exists and the queue had room). While no audio is prepared, a
    // request made during another thread's structural change waits for that change to end and acts then.
    bool toggleRecord(vorl::VoiceHandle loop)
    {
        return requestRecording(&vorl::RecordingControl::toggleRecord, loop);
    }
    bool startRecording(vorl::VoiceHandle loop) override
    {
        return requestRecording(&vorl::RecordingControl::startRecording, loop);
    }
    bool finishRecording(vorl::VoiceHandle loop)
    {
        return requestRecording(&vorl::RecordingControl::finishRecording, loop);
    }
    bool stopRecording(vorl::VoiceHandle loop) override // no truncation
    {
        return requestRecording(&vorl::RecordingControl::stopRecording, loop);
    }
    void resetRecordChain() { recording.resetRecordChain(); }
    void clearArmedMarks() { recording.clearArmedMarks(); }
    void prunePendingTransport() { recording.prunePendingTransport(); }
    bool isRecordThresholdActive() const { return recording.isRecordThresholdActive(); }
    double getRecordThresholdGain() const { return recording.getRecordThresholdGain(); }
    int getRecordMode(vorl::VoiceHandle loop) const
    {
        return static_cast<int>(recording.getRecordMode(loop));
    }
    // Frames a one-length recording of the loop takes: its window length at its play rate.
    std::uint64_t loopLengthFrames(vorl::VoiceHandle loop) const { return recording.loopLengthFrames(loop); }

    //==================================================================================================
    // Host state chunk and state document (state/HostState.h); the host's thread, with audio processing
    // suspended.
    static constexpr std::uint64_t maxHostStateChunkBytes = vorl::HostState::maxHostStateChunkBytes;
    bool encodeStateChunk(juce::MemoryBlock& destData, std::uint64_t maxChunkBytes = maxHostStateChunkBytes)
    {
        return hostState.encodeStateChunk(destData, maxChunkBytes);
    }
    bool decodeStateChunk(const void* data, int size, vorl::StateChunk& out)
    {
        return hostState.decodeStateChunk(data, size, out);
    }
    bool applyStateChunk(const vorl::StateChunk& chunk) { return hostState.applyStateChunk(chunk); }
    bool captureLoopAudioSnapshot(const vorl::LoopRecord& record, vorl::LoopAudioSnapshot& out);
    // On failure, failure (when given) receives the reason.
    bool restoreLoopFromSnapshot(const vorl::LoopAudioSnapshot& snapshot, vorl::VoiceHandle& out,
                                 juce::String* failure = nullptr)
    {
        return hostState.restoreLoopFromSnapshot(snapshot, out, failure);
    }
    // Session loads: a loop that takes over buffers the caller filled while audio ran (every sample finite),
    // so that nothing is allocated or copied while audio is suspended; window and recorded range come from
    // placement, clamped into the audio. A requested number already in use falls back to the first free one.
    // The caller holds a StructuralChange. failure starts with "engine.loadLoopDump" when the engine refused
    // the audio.
    std::optional<vorl::VoiceHandle> createLoopOverBuffers(std::vector<double>&& left,
                                                           std::vector<double>&& right,
                                                           const vorl::LoopAudioDump& placement,
                                                           std::optional<int> loopNumber,
                                                           juce::String* failure) override;
    void restoreLoopValues(vorl::VoiceHandle loop, const vorl::VoiceParameters& values) override;
    void runStructuralHandOver(const std::function<void()>& change) override;
    juce::String writeStateJson() const { return hostState.writeStateJson(); }
    void readStateJson(const juce::String& text) { hostState.readStateJson(text); }

    // The engine's note block of a loop's values.
    static vorl::NoteEnvelopeSettings noteSettingsOf(const vorl::VoiceParameters& parameters);
    // What the engine creates a new loop over the given buffers with.
    static vorl::LoopCreateRequest makeLoopCreateRequest(double* left, double* right,
                                                         std::uint32_t capacityFrames, double startSeconds,
                                                         double lengthSeconds);

  private:
    void addLoopParameters();
    void takeBackLoop(vorl::VoiceHandle loop) override;
    void followHostSampleRate(double sampleRate);
    void reapplyLoopValues(vorl::VoiceHandle loop);
    void showRestoredValuesOnHostParameters() override;
    void importFirstRunSample();
    void releaseMidiState();
    void resizeBlockScratch(int frames);

    // Audio callback
    double blockSampleRate() const;
    void runControlIntake(std::uint32_t frames, double sampleRate, double now);
    // The thread that owns the settings: carries out the waiting settings requests.
    void applySettingsRequests();
    void applyGlobalSettingsRequest(const vorl::GlobalControlUpdate& update);
    bool settingsRequestsApplyAtOnce() const;
    void applySettingsRequestsNow();
    void runGridSteps(double now, double blockSeconds);
    void renderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void reportOverrun(double callStart, int frames, double sampleRate);
    vorl::InputSlotSources inputSlotSources(vorl::VoiceHandle loop) const;
    void keepWindowInsideRegion(vorl::VoiceHandle loop, vorl::LoopControls& controls) const;
    // MIDI reaches a loop by the channel mode in its value block.
    bool loopAcceptsMidiChannel(vorl::VoiceHandle loop, int channel) const;
    void releaseNoteOnChannelLoops(int channel, int note);
    void applyMidiControlToLoop(const vorl::LoopRecord& loop, const vorl::MidiControlMapping& mapping,
                                bool& controlsChanged);

    // What recording control asks of the processor
    bool ownsRecordingState() const override;
    // True on the thread that suspended processing (in a structural change, or by suspendProcessing alone),
    // never on another thread meanwhile.
    bool holdsSuspendedProcessing() const;
    // The road of the recording entrances (see Recording control).
    bool requestRecording(bool (vorl::RecordingControl::*entrance)(vorl::VoiceHandle),
                          vorl::VoiceHandle loop);
    bool recordChainInForce() const override;
    bool autoTruncationInForce() const override;
    double recordThresholdInForceDb() const override;
    std::span<vorl::LoopRecord> listedLoops() override { return {loops.data(), loops.size()}; }
    std::optional<vorl::VoiceParameters> loopValuesInForce(vorl::VoiceHandle loop) const override;
    void storeLoopWindow(vorl::VoiceHandle loop, double startSeconds, double lengthSeconds) override;

    // What the grid asks of the processor (audio thread)
    bool isGridEngineReady() const override { return isEngineReady(); }
    void selectGridLoop(vorl::VoiceHandle loop) override;
    void toggleGridLoopRecord(vorl::VoiceHandle loop) override;
    void toggleGridLoopPlay(vorl::VoiceHandle loop) override;
    GridLengthQuantize getGridLengthQuantize() const override;
    double gridNowSeconds() const override { return nowSeconds(); }
    bool isGridDebugEnabled() const override;
    void logMonomePattern(const juce::String& text) override;
    // The grid's changes of loop values: each is written into the loop's value block. Keys dispatched after
    // the block's intake have their blocks pushed at once, so that the engine hears a key in the block that
    // took it.
    bool applyGridLoopChange(const GridControlEvent& change, double nowSeconds);
    void applyGridKeyChanges(double nowSeconds);

    void followHostTransport();
    // A new loop's buffer length at the engine's rate.
    std::uint32_t newLoopFrames() const;
    // The ready pair, else a pair made here and now (never while suspended); the next pair is made meanwhile.
    std::optional<vorl::LoopBuffers> takeNewLoopBuffers(std::uint32_t frames);
    std::optional<vorl::VoiceHandle> duplicateLoopSuspended(vorl::VoiceHandle source, DuplicateSource& audio);
    enum class PushedValues
    {
        windowOnly,
        every,
    };
    vorl::LoopPushOutcome sendLoopValuesToEngine(vorl::VoiceHandle loop, const vorl::VoiceParameters& values,
                                                 vorl::LoopWindowMode windowMode, PushedValues pushed);
    void storePushedParameters(vorl::VoiceHandle loop, const vorl::VoiceParameters& values,
                               vorl::LoopWindowMode windowMode, PushedValues pushed, double clampedLength,
                               vorl::LoopSlews ramps);
    std::optional<vorl::LoopSettings> readLiveLoopSettings(vorl::VoiceHandle loop) const;
    // After the engine loaded a loop's audio with its window: the window into the loop's value block.
    void storeLoadedWindow(vorl::VoiceHandle loop) override;
    vorl::ListedLoopKeys listedLoopKeys() const;
    void fillPublishedSettings(vorl::PublishedSettings& snapshot) const;
    void publishSettings();
    void noteSettingsChanged() override;
    double loopCreationSampleRate() const override;
    void logLifecycle(const juce::String& text) const;

    // What host save and restore ask of the processor
    void beginStructuralChange() override;
    void endStructuralChange() override;
    std::size_t listedLoopCount() const override { return loops.size(); }
    vorl::ListedLoopAudio listedLoopAudio(std::size_t index) const override;
    vorl::GlobalSettings globalSettingsInForce() const override { return globalSettings; }
    void cancelStartupPresetAutoApply() override { startupPresetAutoApplyPending = false; }

    //==================================================================================================
    // Engine. Declared first so that it is destroyed last, after the loops whose buffers it refers to.
    vorl::LooperEngine engine;

    // Lifecycle
    std::atomic<bool> shuttingDown{false};
    bool micPermissionRequested = false;
    std::atomic<bool> engineReady{false};
    std::uint32_t engineMaxBlockSize = 0;

    // True on the thread that is running processBlock, while it runs.
    static thread_local bool inAudioCallback;

    // The loop list and the grid's structural requests
    vorl::LoopRegistry loops;
    // The next new loop's buffers, made off the audio thread and outside any suspension.
    vorl::LoopBufferReserve loopBufferReserve;
    // A duplicate's audio, copied while audio runs.
    vorl::LoopDuplicateAudio duplicateAudio{engine, loops, engineReady, engineSampleRate};

    // Audio-callback scratch, sized outside the callback: the engine's block buffers (the engine's longest
    // block) and the batch the grid control events are taken into.
    vorl::EngineBlockScratch blockScratch;
    std::vector<GridControlEvent> gridControlBatch;

    // MIDI keys and pedals (audio thread, and the host's lifecycle calls while no block runs)
    vorl::MidiNoteState midiNotes;

    // Recording control (audio thread, or suspended processing)
    vorl::RecordingControl recording{engine, *this};

    // Host save and restore (the host's state thread, audio suspended)
    vorl::HostState hostState{engine, *this};

    // Audio callback timing and failures
    std::atomic<ClockFunction> clock{nullptr};
    double nextOverrunReportTime = 0.0;
    vorl::EngineFailureLog engineFailures;

    // Global settings changes other threads asked for, waiting for the audio thread; and whether the host runs
    // audio (between prepareToPlay and releaseResources).
    vorl::SettingsRequests settingsRequests;
    std::atomic<bool> audioPrepared{false};

    // Grid model, and the loop handles published for other threads
    vorl::GridModel grid{engine, *this, *this};
    vorl::AtomicSharedPtr<const std::vector<vorl::VoiceHandle>> publishedVoiceHandles;

    // Globals in force (audio thread, or suspended processing); other threads read publishedSettings.
    vorl::GlobalSettings globalSettings;
    vorl::SnapshotPublisher<vorl::PublishedSettings> publishedSettings;
    bool settingsNeedPublish = false;
    // The newest request whose values the settings hold (the intake applies merged blocks in the same
    // block), and the one the last published settings showed. Audio thread, or suspended processing.
    std::uint64_t appliedRequestSequence = 0;
    std::uint64_t settingsRequestEcho = 0;
    // The newest loop change that the last published settings showed (the applied one is
    // controlState.mergedRequestSequence).
    std::uint64_t loopSettingsRequestEcho = 0;
    double nextSettingsPublishTime = 0.0;

    // Load
    juce::AudioProcessLoadMeasurer loadMeasurer;

    // Timing
    std::atomic<double> engineSampleRate{constructionSampleRate};

    // The loops' values (live blocks and ramps, pending changes, the published snapshot) and the global
    // controls beside them
    vorl::LoopValueStore controlState;
    std::atomic<std::uint8_t> controlProfile{0};

    // Editor
    std::atomic<bool> startupPresetAutoApplyPending{true};
    EditorFactory editorFactory;
    vorl::SelectedLoopOverview waveformOverview{engine, loops, structuralLock};
    std::atomic<std::uint64_t> importMemoryBudget{0}; // 0: the default

    // Host parameters, owned by the framework once added
    std::array<juce::AudioParameterFloat*, loopParameterCount> loopParameters{};

    // Structural changes: one at a time, audio suspended from the outermost one's start to its end. The thread
    // that holds the lock owns the audio thread's state meanwhile; other threads act as while audio runs.
    juce::CriticalSection structuralLock;
    int structuralDepth = 0; // guarded by structuralLock
    // Loops copied for export; the audio thread copies a share after each block.
    vorl::LoopExportCopier exportCopier{engine, loops, structuralLock, getCallbackLock(), engineReady};
    void copyPendingExportShare(int blockFrames) noexcept { exportCopier.copyPendingShare(blockFrames); }
    // Held by the thread that changes the engine's loops or prepares the engine, from the outermost structural
    // change's start to its end; the grid thread only tries it, around an LED frame, so that it never reads
    // the engine while it is rebuilt. The audio thread never takes it.
    std::mutex engineRebuildGate;

    // Carries the grid's structural requests to the message thread.
    class GridRequestTimer : public juce::Timer
    {
      public:
        explicit GridRequestTimer(VORLProcessor& owner) : processor(owner) {}
        void timerCallback() override { processor.applyGridLoopRequests(); }

      private:
        VORLProcessor& processor;
    };
    GridRequestTimer gridRequestTimer{*this};

    // Services, destroyed first: the runtime host in the destructor's body, then the grid controller. The
    // controller is made by the first ensureGridController (host's or message thread, under
    // gridControllerMutex), which comes before any block, so the audio thread reads it without the lock.
    std::unique_ptr<QuonRuntimeHost> quonRuntimeHost;
    std::mutex gridControllerMutex;
    bool gridSearchEnabled = false; // guarded by gridControllerMutex
    std::unique_ptr<MonomeGridController> gridController;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VORLProcessor)
};

// Log text of a framework wrapper-type code: JUCE's description in lower case ("vst3", "standalone"),
// "undefined" for a code it does not know. Not for the audio thread: the first call makes the texts.
const char* getWrapperTypeName(int wrapperType) noexcept;
bool isDebugOverrunsEnabled();
bool isDebugDuplicateEnabled();
bool isDebugMonomePatternEnabled();
