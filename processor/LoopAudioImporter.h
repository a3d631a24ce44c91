#pragma once

#include "controls/LoopValueDoor.h"
#include "controls/VoiceParameters.h"
#include "engine/LooperEngine.h"
#include "processor/LoopRecord.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorl
{
// What an import answers: the loop that holds the file's audio, or a sentence for the user saying why not (the
// loop and its audio then stay as they were).
struct LoopImportResult
{
    std::optional<VoiceHandle> loop; // the target, or its new handle when its buffers were made again
    juce::String error;

    bool imported() const noexcept { return loop.has_value(); }
};

// What an import needs of the processor that owns the loops.
class LoopImportHost
{
  public:
    virtual bool isEngineReady() const noexcept = 0;
    virtual double loopCreationSampleRate() const = 0;
    virtual LoopRecord* findLoop(VoiceHandle loop) = 0;
    // Audio processing held suspended between the two, nested as the processor's structural changes are.
    virtual void beginStructuralChange() = 0;
    virtual void endStructuralChange() = 0;
    // Suspended: the loop destroyed and forgotten; false when the engine kept it.
    virtual bool takeLoopAway(VoiceHandle loop) = 0;
    // Suspended: a loop with the number over buffers made beforehand, its window where a new loop's starts.
    virtual std::optional<VoiceHandle> createLoopOverImport(std::vector<double>&& left,
                                                            std::vector<double>&& right, double lengthSeconds,
                                                            int loopNumber) = 0;
    // Suspended: the loop's value block made afresh from its values in force, so its LFO cells start again.
    virtual void restartLoopValueBlock(VoiceHandle loop) = 0;
    virtual void refreshInputRouting() = 0;
    virtual void publishControlStateNow() = 0;

  protected:
    ~LoopImportHost() = default;
};

// Audio files into loops. The calling thread (the message thread, or the processor's construction) decodes
// while audio keeps playing and the loop stays untouched, so that running out of memory loses nothing; only
// the exchange of the loop's buffers and audio holds audio processing suspended, on the same thread.
class LoopAudioImporter
{
  public:
    LoopAudioImporter(LooperEngine& engine, LoopValueDoor& door, LoopImportHost& host) noexcept
        : engine(engine), door(door), host(host)
    {
    }
    LoopAudioImporter(const LoopAudioImporter&) = delete;
    LoopAudioImporter& operator=(const LoopAudioImporter&) = delete;

    // The loop takes the file's audio between two pads that continue it, with its window on the audio; values
    // (when given) become the loop's values, its window apart.
    LoopImportResult importFile(const juce::File& file, VoiceHandle loop,
                                const std::optional<VoiceParameters>& values = std::nullopt);
    LoopImportResult importFrom(juce::AudioFormatReader& reader, VoiceHandle loop,
                                const std::optional<VoiceParameters>& values = std::nullopt);
    // The standalone app's first start: the embedded flute into the first loop, once per machine.
    void importFirstRunSample(std::optional<VoiceHandle> firstLoop);

    // The most one import may hold at its peak; 0 restores half the machine's physical memory. Any thread.
    void setMemoryBudget(std::uint64_t bytes) noexcept
    {
        memoryBudget.store(bytes, std::memory_order_relaxed);
    }

  private:
    // The file's audio and, when the loop's size changes, its new buffers: all made before anything changes.
    struct DecodedImport
    {
        std::vector<double> left;
        std::vector<double> right;
        std::uint32_t frames = 0; // audio plus both pads
        std::uint32_t padFrames = 0;
        std::int64_t audioFrames = 0;
        double fileRate = 0.0;
        double engineRate = 0.0; // the rate the pads and a new loop's length are counted at
        int loopNumber = 0;
        bool wasPlaying = false;
        std::optional<LoopBuffers> newBuffers;
    };
    struct DecodeOutcome
    {
        std::optional<DecodedImport> decoded;
        juce::String error;
    };
    // Audio running: the checks, the decode and the new buffers.
    DecodeOutcome decode(juce::AudioFormatReader& reader, VoiceHandle loop);
    // Suspended: the buffers exchanged and the audio loaded.
    LoopImportResult install(DecodedImport& decoded, VoiceHandle loop,
                             const std::optional<VoiceParameters>& values);

    LooperEngine& engine;
    LoopValueDoor& door;
    LoopImportHost& host;
    std::atomic<std::uint64_t> memoryBudget{0}; // 0: the default
};
} // namespace vorl
