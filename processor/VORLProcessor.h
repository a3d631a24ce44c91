#pragma once

#include "controls/GlobalControls.h"
#include "controls/LoopControls.h"
#include "controls/LoopKeyedTable.h"
#include "controls/LoopValueDoor.h"
#include "controls/LoopValueStore.h"
#include "controls/MidiControlMap.h"
#include "controls/ParameterTable.h"
#include "controls/SnapshotPublisher.h"
#include "controls/VoiceParameters.h"
#include "engine/DefaultSampleRate.h"
#include "engine/LooperEngine.h"
#include "grid/GridEvents.h"
#include "grid/GridModel.h"
#include "processor/ControlEdge.h"
#include "processor/DebugSwitches.h" // the processor's files and its callers read these with it
#include "processor/BlockRenderer.h"
#include "processor/GridHost.h"
#include "processor/LoopAudioImporter.h"
#include "processor/LoopBufferReserve.h"
#include "processor/LoopAudioCopier.h"
#include "processor/LoopList.h"
#include "processor/LoopRecord.h"
#include "processor/LoopRegistry.h"
#include "processor/MidiNoteState.h"
#include "processor/RecordingControl.h"
#include "processor/SampleRateFollower.h"
#include "processor/SelectedLoopOverview.h"
#include "processor/StructuralChanges.h"
#include "processor/WaveformOverview.h"
#include "processor/WrapperTypeName.h" // as DebugSwitches.h
#include "state/HostState.h"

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

class QuonRuntimeHost;

// The host-facing audio processor. The implementation is split by area over VORLProcessor*.cpp.
//
// Threads: the audio thread owns the engine's per-block work, the live control state and the per-loop
// settings; the message thread (and the host's state thread) change the loop list, the engine's loops and
// everything else only while audio processing is suspended. Other threads read published immutable copies.
class VORLProcessor : public juce::AudioProcessor,
                      private vorl::ControlEdgeHost,
                      private vorl::RecordingHost,
                      private vorl::GridHostOwner,
                      private vorl::HostStateOwner,
                      private vorl::LoopListHost,
                      private vorl::LoopImportHost,
                      private vorl::SampleRateFollowerHost
{
  public:
    using PublishedControlState = vorl::PublishedControlState;

    static constexpr int loopParameterCount = vorl::HostLoopParameters::count;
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
    // The host's bypass: the input passes through, and copies and clears under way go on as in played blocks.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;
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
    // The editor sits above the processor: the plug-in's entry says how to build it. Without a factory the
    // processor has no editor. Message thread, before the host asks for one.
    using EditorFactory = std::function<juce::AudioProcessorEditor*(VORLProcessor&)>;
    void setEditorFactory(EditorFactory factory) { editorFactory = std::move(factory); }
    bool isQuonRuntimeAllowed() const;
    void maybeStartQuonRuntime();
    void requestMicrophonePermission();
    bool consumeStartupPresetAutoApply();
    void readControlProfile();
    std::uint8_t getControlProfile() const noexcept override
    {
        return controlProfile.load(std::memory_order_relaxed);
    }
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
    std::uint32_t getEngineMaxBlockSize() const noexcept override { return engineMaxBlockSize; }
    vorl::LooperEngine& getEngine() noexcept { return engine; }
    // Structural changes of the loop list (processor/StructuralChanges.h).
    vorl::StructuralChanges& structuralChanges() noexcept { return structural; }

    //==================================================================================================
    // The control edge (processor/ControlEdge.h): the block's control intake, MIDI input, the global settings,
    // the host parameters, the pushes of a loop's values to the engine and the loop-value store's published
    // snapshot. Each of its calls says its thread.
    vorl::ControlEdge& controlEdge() noexcept { return controls; }
    const vorl::ControlEdge& controlEdge() const noexcept { return controls; }
    // The door of a loop's values to the engine (processor/EngineValueDoor.h).
    vorl::EngineValueDoor& engineDoor() noexcept { return valueDoor; }

    // The calls of the editor, the runtime and saved state, kept on the processor (see ControlEdge).
    std::uint64_t submitLoopValueChange(const vorl::LoopValueChange& change)
    {
        return controls.submitLoopValueChange(change);
    }
    void requestGlobalSettings(const vorl::GlobalControlUpdate& update)
    {
        controls.requestGlobalSettings(update);
    }
    void requestActiveLoop(std::optional<vorl::VoiceHandle> loop) { controls.requestActiveLoop(loop); }
    std::uint64_t requestGlobalChange(const vorl::GlobalControlsChange& change)
    {
        return controls.requestGlobalChange(change);
    }
    std::uint64_t requestGlobalControls(const vorl::GlobalControls& global)
    {
        return controls.requestGlobalControls(global);
    }
    std::uint64_t requestLoopControls(vorl::VoiceHandle loop, const vorl::LoopControls& block)
    {
        return controls.requestLoopControls(loop, block);
    }
    void applyDecodedControlState(std::optional<vorl::VoiceHandle> activeLoop,
                                  const vorl::GlobalControls& global,
                                  const vorl::LoopControlsTable& loopControls) override
    {
        controls.applyDecodedControlState(activeLoop, global, loopControls);
    }
    void publishControlStateNow() override { controls.publishControlStateNow(); }
    std::shared_ptr<const PublishedControlState> loadPublishedControlState() const override
    {
        return controls.loadPublishedControlState();
    }
    std::optional<vorl::VoiceHandle> getPublishedActiveLoop() const
    {
        return controlState.getPublishedActiveLoop();
    }
    vorl::GlobalControls getPublishedGlobalControls() const
    {
        return controlState.getPublishedGlobalControls();
    }
    std::optional<vorl::LoopControls> getPublishedLoopControls(vorl::VoiceHandle loop) const
    {
        return controlState.getPublishedLoopControls(loop);
    }
    std::optional<vorl::LoopControls> getLoopControls(vorl::VoiceHandle loop) const
    {
        return controls.getLoopControls(loop);
    }
    vorl::GlobalSettings getGlobalSettings() const { return controls.getGlobalSettings(); }
    vorl::GlobalSettings getNewestGlobalSettings() const { return controls.getNewestGlobalSettings(); }
    std::vector<vorl::VoiceHandle> getVoiceHandles() const { return loopListChanges.getVoiceHandles(); }
    // A loop's newest values for a thread that submits changes: the published block with its changes not yet
    // published on top (LoopValueStore::newestLoopControls).
    std::optional<vorl::LoopControls> getNewestLoopControls(vorl::VoiceHandle loop,
                                                            const vorl::InputSlotSources& sources) const
    {
        return controlState.newestLoopControls(loop, sources);
    }
    // The same, the input slots naming the loops as the published loop list does.
    std::optional<vorl::LoopControls> getNewestLoopControls(vorl::VoiceHandle loop) const override;
    double getCpuLoadPercent() const { return renderer.loadPercent(); }
    juce::String getRuntimeWebUiUrl();

    // The 47 per-loop host parameters by index, for the editor; indexes above 46 are ignored. Gestures and the
    // pan and volume pair: controlEdge().hostParameters().
    double getParameterValue(int index) const { return controls.hostParameters().value(index); }
    void setParameterValue(int index, double value) { controls.hostParameters().setValue(index, value); }

    // Holds audio processing suspended for a structural change (the loop list, the engine's loops, a state
    // restore); processor/StructuralChanges.h says how changes nest and what they keep out.
    class StructuralChange : public vorl::StructuralChanges::Scope
    {
      public:
        explicit StructuralChange(VORLProcessor& processor) : Scope(processor.structural) {}
    };

    //==================================================================================================
    // Loop list (processor/LoopList.h says each call's thread)
    vorl::LoopList& loopList() noexcept { return loopListChanges; }
    // The editor, the grid and the runtime change the list through these; message thread.
    std::optional<vorl::VoiceHandle> addLoop() { return loopListChanges.addLoop(); }
    bool removeLoop(vorl::VoiceHandle loop) { return loopListChanges.removeLoop(loop); }
    std::optional<vorl::VoiceHandle> duplicateLoop(vorl::VoiceHandle source)
    {
        return loopListChanges.duplicateLoop(source);
    }
    // Inside a structural change (host restore, presets).
    vorl::CreatedLoop createLoop(std::uint32_t requiredFrames, std::optional<double> lengthSeconds,
                                 std::optional<double> windowStartSeconds,
                                 std::optional<int> loopNumber) override
    {
        return loopListChanges.createLoop(requiredFrames, lengthSeconds, windowStartSeconds, loopNumber);
    }
    void clearAllLoops() override { loopListChanges.clearAllLoops(); }
    // Export copies while audio keeps running (processor/LoopAudioCopier.h); any thread but the audio thread.
    vorl::LoopExportCopy copyLoopForExport(vorl::VoiceHandle loop) override
    {
        return audioCopier.copyForExport(loop);
    }
    vorl::EngineStatus exportLoopSnapshot(vorl::VoiceHandle loop, const std::string& wavPath,
                                          const std::string& jsonPath)
    {
        return audioCopier.exportSnapshot(loop, wavPath, jsonPath);
    }
    vorl::LoopAudioCopier& loopAudioCopier() noexcept { return audioCopier; }

    // Lookups read the list directly: it changes only while audio processing is suspended, never on the audio
    // thread, so the audio thread and the thread that changes it may both use them.
    vorl::LoopRecord* findLoop(vorl::VoiceHandle loop) override { return loops.findLoop(loop); }
    const vorl::LoopRecord* findLoop(vorl::VoiceHandle loop) const { return loops.findLoop(loop); }
    std::optional<vorl::VoiceHandle> findLoopByNumber(int loopNumber) const
    {
        return loops.findLoopByNumber(loopNumber);
    }
    std::optional<int> getLoopNumber(vorl::VoiceHandle loop) const { return loops.getLoopNumber(loop); }
    bool isLoopNumberInUse(int loopNumber) const { return loops.isLoopNumberInUse(loopNumber); }
    bool hasLoops() const { return !loops.empty(); }
    // Any thread, as getLoopControls: a host restore may replace the list on its own thread meanwhile.
    bool isLoopArmed(vorl::VoiceHandle loop) const { return controls.isLoopArmed(loop); }
    std::optional<int> lookupLoopNumber(vorl::VoiceHandle loop) const { return controls.loopNumberOf(loop); }
    std::optional<int> getInputSourceLoopNumber(vorl::VoiceHandle loop, int slot) const
    {
        return controls.inputSourceLoopNumber(loop, slot);
    }

    //==================================================================================================
    // Audio-file import into a loop (processor/LoopAudioImporter.h says each call's thread).
    vorl::LoopAudioImporter& audioImporter() noexcept { return importer; }

    //==================================================================================================
    // Waveform overview of the selected loop, for the editor's footer (processor/SelectedLoopOverview.h says
    // each call's thread).
    void setWaveformOverviewLoop(std::optional<vorl::VoiceHandle> loop) noexcept
    {
        waveformOverview.select(loop);
    }
    void updateWaveformOverview() { waveformOverview.update(nowSeconds(), getSampleRate()); }
    std::optional<vorl::WaveformOverview> getWaveformOverview(vorl::VoiceHandle loop) const
    {
        return waveformOverview.get(loop);
    }

    // A loop's values in its value block, and the routing rebuilt from the blocks (saved state's calls).
    std::optional<vorl::VoiceParameters> makeVoiceParameters(vorl::VoiceHandle loop) const override
    {
        return valueDoor.makeVoiceParameters(loop);
    }
    void refreshInputRouting() override { valueDoor.refreshInputRouting(); }

    //==================================================================================================
    // The grid side (processor/GridHost.h): the grid model, the grid controller and what the grid asks of
    // the processor.
    vorl::GridHost& gridHost() noexcept { return gridSide; }
    void queueGridInput(int x, int y, bool pressed) { gridSide.queueGridInput(x, y, pressed); }
    // The grid's pages, notes, envelope bindings, patterns and control events; each call says its thread.
    vorl::GridModel& gridModel() noexcept { return gridSide.model(); }
    const vorl::GridModel& gridModel() const noexcept { return gridSide.model(); }
    // The grid status line the editor shows; message thread.
    MonomeStatusText getMonomeStatus() const { return gridSide.getMonomeStatus(); }
    // The grid's patterns and tile assignments as saved state carries them; message or host state thread.
    juce::var writeGridPatternsJson() override { return gridSide.model().writeGridPatternsJson(); }
    void readGridPatternsJson(const juce::var& document) override
    {
        gridSide.model().readGridPatternsJson(document);
    }
    juce::var writeGridTileAssignmentsJson() override
    {
        return gridSide.model().writeGridTileAssignmentsJson();
    }
    void readGridTileAssignmentsJson(const juce::var& document) override
    {
        gridSide.model().readGridTileAssignmentsJson(document);
    }

    //==================================================================================================
    // Audio callback
    // Where wall-clock seconds come from: the LFOs and the pace of publication follow it. Tests replace it;
    // null restores the high-resolution clock.
    using ClockFunction = double (*)();
    void setClock(ClockFunction source) noexcept;
    double nowSeconds() const override;
    // The audio callback's rendering, load measure and engine failure log (processor/BlockRenderer.h).
    vorl::BlockRenderer& blockRenderer() noexcept { return renderer; }

    bool applyGridControlEvents(double nowSeconds) override
    {
        return gridSide.applyGridControlEvents(nowSeconds);
    }

    //==================================================================================================
    // Recording control. The audio thread, and the thread that holds audio processing suspended, act at once;
    // other threads' requests are carried out at the start of the next block, and their answer then says
    // whether the request was taken (the loop exists and the queue had room). While no audio is prepared, a
    // request made during another thread's structural change waits for that change to end and acts then.
    bool toggleRecord(vorl::VoiceHandle loop) override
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
    bool isRecordThresholdActive() const { return recording.isRecordThresholdActive(); }

    //==================================================================================================
    // Host state chunk and state document (state/HostState.h); the host's thread, while audio runs (loops are
    // copied beside it).
    static constexpr std::uint64_t maxHostStateChunkBytes = vorl::HostState::maxHostStateChunkBytes;
    bool encodeStateChunk(juce::MemoryBlock& destData, std::uint64_t maxChunkBytes = maxHostStateChunkBytes)
    {
        return hostState.encodeStateChunk(destData, maxChunkBytes);
    }

  private:
    void takeBackLoop(vorl::VoiceHandle loop) override { loopListChanges.takeBackLoop(loop); }
    // What following the host's sample rate asks of the processor
    void mergeWaitingLoopValues() override;
    void storeEngineSampleRate(double sampleRate) override;
    vorl::LoopCreateRequest loopRecreateRequest(double* left, double* right, std::uint32_t capacityFrames,
                                                double startSeconds, double lengthSeconds) const override;
    void sendGlobalValuesToNewEngine() override;
    void publishLoopList() override;
    void showRestoredValuesOnHostParameters() override;
    void importFirstRunSample();
    // What an import asks of the processor
    bool takeLoopAway(vorl::VoiceHandle loop) override;
    std::optional<vorl::VoiceHandle> createLoopOverImport(std::vector<double>&& left,
                                                          std::vector<double>&& right, double lengthSeconds,
                                                          int loopNumber) override;
    void restartLoopValueBlock(vorl::VoiceHandle loop) override;
    void resizeBlockScratch(int frames);

    // Audio callback
    double blockSampleRate() const;

    // What the control edge asks of the processor (the rest is public)
    bool onAudioThread() const noexcept override { return inAudioCallback; }
    bool isAudioPrepared() const noexcept override { return audioPrepared.load(std::memory_order_acquire); }
    void runSuspended(const std::function<void()>& work) override;

    // What recording control asks of the processor
    bool ownsRecordingState() const override;
    // True on the thread that suspended processing (in a structural change, or by suspendProcessing alone),
    // never on another thread meanwhile.
    bool holdsSuspendedProcessing() const override { return structural.holdsSuspendedProcessing(); }
    // The road of the recording entrances (see Recording control).
    bool requestRecording(bool (vorl::RecordingControl::*entrance)(vorl::VoiceHandle),
                          vorl::VoiceHandle loop);
    bool recordChainInForce() const override;
    bool autoTruncationInForce() const override;
    double recordThresholdInForceDb() const override;
    std::span<vorl::LoopRecord> listedLoops() override { return {loops.data(), loops.size()}; }
    std::optional<vorl::VoiceParameters> loopValuesInForce(vorl::VoiceHandle loop) const override;
    void storeLoopWindow(vorl::VoiceHandle loop, double startSeconds, double lengthSeconds) override;

    void followHostTransport();
    // After the engine loaded a loop's audio with its window: the window into the loop's value block.
    void storeLoadedWindow(vorl::VoiceHandle loop) override;
    void noteSettingsChanged() override { controls.noteSettingsChanged(); }
    void mergePendingControlChanges() override;
    double loopCreationSampleRate() const override;
    bool isGridConnected() const override { return gridSide.isGridConnected(); }
    void logLifecycle(const juce::String& text) const;

    // What host save and restore ask of the processor
    void beginStructuralChange() override { structural.begin(); }
    void endStructuralChange() override { structural.end(); }
    void beginLoopListHold() override;
    void endLoopListHold() override;
    void publishControlStateBesideAudio() override;
    void copyListedLoopsAudio(std::span<vorl::ListedLoopCopy> copies,
                              vorl::pages::ReadyPieces& chunkPages) override;
    std::size_t listedLoopCount() const override { return loops.size(); }
    vorl::ListedLoopAudio listedLoopAudio(std::size_t index) const override;
    vorl::GlobalSettings globalSettingsInForce() const override { return controls.globalSettingsInForce(); }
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

    // Whether the host runs audio (between prepareToPlay and releaseResources).
    std::atomic<bool> audioPrepared{false};

    // The loop list and the grid's structural requests
    vorl::LoopRegistry loops;
    // The next new loop's buffers, made off the audio thread and outside any suspension.
    vorl::LoopBufferReserve loopBufferReserve;
    // Structural changes: one at a time, audio suspended from the outermost one's start to its end.
    vorl::StructuralChanges structural{*this, loops, loopBufferReserve};
    // Loops copied while audio runs (saves, exports, duplicates); the audio thread copies a share after each
    // block.
    vorl::LoopAudioCopier audioCopier{engine, loops, structural, *this, engineReady, audioPrepared};

    // The block's rendering in engine-sized pieces, its load and the engine's failures; audio thread.
    vorl::BlockRenderer renderer{engine, recording, controls, controlState};

    // Recording control (audio thread, or suspended processing)
    vorl::RecordingControl recording{engine, *this};

    // Host save (the loop list held, audio running) and restore (audio suspended), on the host's state thread
    vorl::HostState hostState{engine, *this};

    // Where the audio callback's wall-clock seconds come from
    std::atomic<ClockFunction> clock{nullptr};

    // The grid side: the grid model, the grid controller and the grid's requests
    vorl::GridHost gridSide{
        {engine, loops, structural, controlState, controls, valueDoor, loopListChanges, *this}};

    // The loop list's structural changes and the loop handles published for other threads
    vorl::LoopList loopListChanges{{engine, loops, loopBufferReserve, structural, audioCopier, controlState,
                                    valueDoor, gridSide.model(), recording, *this, engineReady,
                                    engineSampleRate},
                                   vorl::EngineValueDoor::noteSettingsOf(vorl::VoiceParameters{})};

    // Timing
    std::atomic<double> engineSampleRate{constructionSampleRate};

    // The loops' values (live blocks and ramps, pending changes, the published snapshot) and the global
    // controls beside them
    vorl::LoopValueStore controlState;
    std::atomic<std::uint8_t> controlProfile{0};
    // The door of the loops' values to the engine, and the control edge over them: intake, MIDI, global
    // settings, host parameters, publication.
    vorl::EngineValueDoor valueDoor{engine, loops, controlState, *this};
    vorl::ControlEdge controls{engine, loops, controlState, valueDoor, recording, *this};

    // Editor
    std::atomic<bool> startupPresetAutoApplyPending{true};
    EditorFactory editorFactory;
    vorl::SelectedLoopOverview waveformOverview{engine, loops, structural.lock()};

    // Audio files into loops (decoded while audio runs), and the host's rate followed (audio suspended)
    vorl::LoopAudioImporter importer{engine, valueDoor, *this};
    vorl::SampleRateFollower sampleRateFollower{engine,           loops,     controlState, recording,
                                                gridSide.model(), valueDoor, *this};

    // Services, stopped first in the destructor's body: the runtime host, then the grid controller.
    std::unique_ptr<QuonRuntimeHost> quonRuntimeHost;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VORLProcessor)
};
