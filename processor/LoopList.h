#pragma once

#include "controls/AtomicSharedPtr.h"
#include "controls/LoopValueDoor.h"
#include "controls/LoopValueStore.h"
#include "engine/LooperEngine.h"
#include "grid/GridModel.h"
#include "processor/LoopAudioCopier.h"
#include "processor/LoopBufferReserve.h"
#include "processor/LoopDuplicateAudio.h"
#include "processor/LoopRecord.h"
#include "processor/LoopRegistry.h"
#include "processor/RecordingControl.h"
#include "processor/StructuralChanges.h"
#include "state/CreatedLoop.h"
#include "state/LoopListOwner.h"
#include "state/LoopPreset.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vorl
{
// What the loop list asks of the processor that owns it. Message thread, or the thread in a structural change.
class LoopListHost
{
  public:
    virtual bool isShuttingDown() const noexcept = 0;
    virtual double loopCreationSampleRate() const = 0;
    virtual bool startRecording(VoiceHandle loop) = 0;
    virtual bool stopRecording(VoiceHandle loop) = 0;
    // Not the audio thread: a loop's newest values, its changes not yet published on top of the published
    // block (input slots as the published list names them).
    virtual std::optional<LoopControls> getNewestLoopControls(VoiceHandle loop) const = 0;
    // Any thread: a whole value block merged at the next block.
    virtual std::uint64_t requestLoopControls(VoiceHandle loop, const LoopControls& controls) = 0;
    // Inside a structural change: the changes other threads submitted so far, merged into the live blocks.
    virtual void mergePendingControlChanges() = 0;
    // Any thread but the audio thread.
    virtual LoopExportCopy copyLoopForExport(VoiceHandle loop) = 0;
    // After the engine loaded a loop's audio with its window: the window into the loop's value block.
    virtual void storeLoadedWindow(VoiceHandle loop) = 0;
    virtual void refreshInputRouting() = 0;
    virtual void publishControlStateNow() = 0;
    virtual void noteSettingsChanged() = 0;
    virtual bool isGridConnected() const = 0;

  protected:
    ~LoopListHost() = default;
};

// The loop list's structural changes: loops created, added, removed, duplicated and cleared, with their value
// blocks, the grid's and recording's records of them and the published handle list. New loops' buffers come
// from the buffer reserve, made before audio is suspended.
//
// Presets and session archives reach the loops through it (state/LoopListOwner.h).
//
// Threads: addLoop, removeLoop, duplicateLoop (and its two steps), applyGridLoopRequests and
// replaceLoopsFromPreset run on the message thread and hold a structural hand-over only for the exchange. The
// calls under "Inside a structural change" need their caller to hold one. getVoiceHandlesSnapshot is for any
// thread.
class LoopList final : public LoopListOwner
{
  public:
    struct Parts
    {
        LooperEngine& engine;
        LoopRegistry& loops;
        LoopBufferReserve& reserve;
        StructuralChanges& structural;
        LoopAudioCopier& copier;
        LoopValueStore& values;
        LoopValueDoor& door;
        GridModel& grid;
        RecordingControl& recording;
        LoopListHost& host;
        const std::atomic<bool>& engineReady;
        const std::atomic<double>& engineSampleRate;
    };
    // newLoopNote: the note envelope a new loop starts with.
    LoopList(const Parts& parts, const NoteEnvelopeSettings& newLoopNote);
    LoopList(const LoopList&) = delete;
    LoopList& operator=(const LoopList&) = delete;

    //==================================================================================================
    // Message thread
    std::optional<VoiceHandle> addLoop();
    bool removeLoop(VoiceHandle loop);
    std::optional<VoiceHandle> duplicateLoop(VoiceHandle source);
    // duplicateLoop's two steps (processor/LoopDuplicateAudio.h): the copy's audio made while audio runs, then
    // finishDuplicate takes it back in the hand-over, matching the source as the hand-over finds it.
    std::optional<DuplicateSource> prepareDuplicate(VoiceHandle source);
    std::optional<VoiceHandle> finishDuplicate(VoiceHandle source, DuplicateSource& audio);
    // Carries out the grid's structural requests made since the last call.
    void applyGridLoopRequests();
    // Presets: every loop destroyed and one created per entry, over buffers made beforehand, in one hand-over;
    // outcome (when given) receives "ok" or one error line per entry that failed.
    bool replaceLoopsFromPreset(const std::vector<LoopPreset>& loopPresets, juce::String* outcome) override;
    // A session load's swap, in one hand-over.
    void runStructuralHandOver(const std::function<void()>& change) override;
    bool makeSilentLoopBuffers(std::uint32_t frames, std::vector<double>& left,
                               std::vector<double>& right) override;

    //==================================================================================================
    // Inside a structural change
    CreatedLoop createLoop(std::uint32_t requiredFrames, std::optional<double> lengthSeconds,
                           std::optional<double> windowStartSeconds, std::optional<int> loopNumber);
    // The same over buffers the caller made, so that a failed allocation happens before anything changes. The
    // buffers move into the loop only when it is created; on failure the caller still has them. contents says
    // whether the caller knows them to be zero.
    CreatedLoop createLoopOver(std::vector<double>&& left, std::vector<double>&& right,
                               std::optional<double> lengthSeconds, std::optional<double> windowStartSeconds,
                               std::optional<int> loopNumber, LoopBufferContents contents);
    // Session loads: a loop that takes over buffers the caller filled while audio ran (every sample finite,
    // silence outside the recorded range that fitPlacement gives), so that nothing is allocated, copied or
    // zeroed while audio is suspended; window and recorded range come from placement, fitted to the audio. A
    // requested number already in use falls back to the first free one. failure starts with
    // "engine.loadLoopDump" when the engine refused the audio.
    std::optional<VoiceHandle> createLoopOverBuffers(std::vector<double>&& left, std::vector<double>&& right,
                                                     const LoopAudioDump& placement,
                                                     std::optional<int> loopNumber,
                                                     juce::String* failure) override;
    void clearAllLoops() override;
    // The loop's values to the engine and into its value block, window included.
    void restoreLoopValues(VoiceHandle loop, const VoiceParameters& values) override;
    // Undoes a loop created for audio that the engine then refused.
    void takeBackLoop(VoiceHandle loop);
    // Drops the loop's value block and what recording and the grid hold of it.
    void forgetLoop(VoiceHandle loop);
    // After any change of the list: the handles for other threads, the grid's list, the settings.
    void publishVoiceHandles();

    // Any thread
    std::shared_ptr<const std::vector<VoiceHandle>> getVoiceHandlesSnapshot() const
    {
        return publishedVoiceHandles.load();
    }

    //==================================================================================================
    // The rest of what presets and sessions ask (state/LoopListOwner.h)
    bool isEngineReady() const noexcept override { return engineReady.load(std::memory_order_acquire); }
    LooperEngine& getEngine() noexcept override { return engine; }
    std::vector<VoiceHandle> getVoiceHandles() const override;
    // Reads the list directly: only the message thread, in a structural change or not, changes it.
    std::optional<int> lookupLoopNumber(VoiceHandle loop) const override { return loops.getLoopNumber(loop); }
    std::optional<LoopControls> getLoopControls(VoiceHandle loop) const override
    {
        return host.getNewestLoopControls(loop);
    }
    LoopExportCopy copyLoopForExport(VoiceHandle loop) override { return host.copyLoopForExport(loop); }
    bool startRecording(VoiceHandle loop) override { return host.startRecording(loop); }
    bool stopRecording(VoiceHandle loop) override { return host.stopRecording(loop); }
    void publishControlStateNow() override { host.publishControlStateNow(); }
    void refreshInputRouting() override { host.refreshInputRouting(); }
    juce::var writeGridPatternsJson() override { return grid.writeGridPatternsJson(); }
    void readGridPatternsJson(const juce::var& document) override { grid.readGridPatternsJson(document); }
    juce::var writeGridTileAssignmentsJson() override { return grid.writeGridTileAssignmentsJson(); }
    void readGridTileAssignmentsJson(const juce::var& document) override
    {
        grid.readGridTileAssignmentsJson(document);
    }

    // What the engine creates a new loop over the given buffers with.
    static LoopCreateRequest makeLoopCreateRequest(double* left, double* right, std::uint32_t capacityFrames,
                                                   double startSeconds, double lengthSeconds,
                                                   const NoteEnvelopeSettings& note);

  private:
    // A new loop's buffer length at the engine's rate.
    std::uint32_t newLoopFrames() const;
    // The ready pair, else a pair made here and now (never while suspended); the next pair is made meanwhile.
    std::optional<LoopBuffers> takeNewLoopBuffers(std::uint32_t frames);
    // A loop from the reserve's buffers in a hand-over; the buffers go back to the reserve when it fails.
    std::optional<VoiceHandle> handOverNewLoop(std::optional<int> loopNumber);
    std::optional<VoiceHandle> duplicateLoopSuspended(VoiceHandle source, DuplicateSource& audio);

    LooperEngine& engine;
    LoopRegistry& loops;
    LoopBufferReserve& reserve;
    StructuralChanges& structural;
    LoopValueStore& values;
    LoopValueDoor& door;
    GridModel& grid;
    RecordingControl& recording;
    LoopListHost& host;
    const std::atomic<bool>& engineReady;
    const std::atomic<double>& engineSampleRate;
    const NoteEnvelopeSettings newLoopNote;

    // A duplicate's audio, copied while audio runs (message thread).
    LoopDuplicateAudio duplicateAudio;
    // The loops' handles for other threads; written with every change of the list.
    AtomicSharedPtr<const std::vector<VoiceHandle>> publishedVoiceHandles;
};
} // namespace vorl

bool isDebugDuplicateEnabled();
