#pragma once

// What presets and session archives need of the processor that owns the loop list: the loops to read and
// copy, and the few steps that rebuild them. The processor implements it; state never sees the processor.

#include "controls/LoopControls.h"
#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"
#include "engine/LoopExport.h"
#include "engine/LooperEngine.h"
#include "engine/VoiceHandle.h"
#include "state/LoopPreset.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vorl
{
// A loop's whole buffers as an export writes them, with their placement and the loop's number.
struct LoopExportCopy
{
    EngineStatus status = EngineStatus::ok;
    std::vector<double> left;
    std::vector<double> right;
    LoopExportPlacement placement;
    int loopNumber = 0;
    // The loop's region in frames of the copy, as the loop stood when it was copied; equal when unknown.
    std::uint32_t regionStart = 0;
    std::uint32_t regionEnd = 0;
};

class LoopListOwner
{
  public:
    virtual bool isEngineReady() const noexcept = 0;
    virtual LooperEngine& getEngine() noexcept = 0;

    // Any thread: the published loop list.
    virtual std::vector<VoiceHandle> getVoiceHandles() const = 0;
    virtual std::optional<int> lookupLoopNumber(VoiceHandle loop) const = 0;
    // Any thread but the audio thread: a loop's newest values, its changes not yet published included.
    virtual std::optional<LoopControls> getLoopControls(VoiceHandle loop) const = 0;
    // Any thread but the audio thread, while audio keeps running.
    virtual LoopExportCopy copyLoopForExport(VoiceHandle loop) = 0;

    // Message thread. Every loop destroyed and one created per entry; outcome (when given) receives "ok" or
    // one error line per entry that failed.
    virtual bool replaceLoopsFromPreset(const std::vector<LoopPreset>& loopPresets,
                                        juce::String* outcome) = 0;

    // A loop's two buffers of this many frames, zero, their pages the process's (spares of loops taken away
    // first); false when memory ran out. While audio runs, before a session load's swap.
    virtual bool makeSilentLoopBuffers(std::uint32_t frames, std::vector<double>& left,
                                       std::vector<double>& right) = 0;
    // A session load's swap: change runs with audio held off and must be short (buffers are made before).
    virtual void runStructuralHandOver(const std::function<void()>& change) = 0;
    // Inside the hand-over: the loop list rebuilt over decoded buffers, its values and transport.
    virtual void clearAllLoops() = 0;
    // The buffers are silent outside the recorded range that fitPlacement gives. failure starts with
    // "engine.loadLoopDump" when the engine refused the audio.
    virtual std::optional<VoiceHandle> createLoopOverBuffers(std::vector<double>&& left,
                                                             std::vector<double>&& right,
                                                             const LoopAudioDump& placement,
                                                             std::optional<int> loopNumber,
                                                             juce::String* failure) = 0;
    // The loop's values to the engine and into its value block, window included.
    virtual void restoreLoopValues(VoiceHandle loop, const VoiceParameters& values) = 0;
    virtual bool startRecording(VoiceHandle loop) = 0;
    virtual bool stopRecording(VoiceHandle loop) = 0;
    virtual void publishControlStateNow() = 0;
    virtual void refreshInputRouting() = 0;

    // The grid's documents, as a session's global state carries them.
    virtual juce::var writeGridPatternsJson() = 0;
    virtual void readGridPatternsJson(const juce::var& document) = 0;
    virtual juce::var writeGridTileAssignmentsJson() = 0;
    virtual void readGridTileAssignmentsJson(const juce::var& document) = 0;

  protected:
    ~LoopListOwner() = default;
};
} // namespace vorl
