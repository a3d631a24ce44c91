#pragma once

// The host's save and restore: the state chunk built from the loops, the control state and the grid's
// documents, and the loops and controls rebuilt from one.

#include "controls/LoopValueStore.h"
#include "controls/GlobalControls.h"
#include "controls/VoiceParameters.h"
#include "engine/PageMemory.h"
#include "engine/LooperEngine.h"
#include "state/CreatedLoop.h"
#include "state/StateChunk.h"
#include "state/StateDocument.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vorl
{
// One loop of the processor's list as a save reads it.
struct ListedLoopAudio
{
    VoiceHandle handle;
    std::uint8_t loopNumber = 0;
    std::span<const double> left;
    std::span<const double> right;
};

// A listed loop's whole buffers to copy into a saved chunk, and where the loop stood when the copy matched them.
struct ListedLoopCopy
{
    VoiceHandle loop;
    // Little-endian float32 pairs (left, right), room for all of them, zero; offset bytes into the chunk.
    std::span<std::uint8_t> floatPairs;
    std::size_t offset = 0;
    bool copied = false;
    LoopState state;
    LoopWindowResult window;
    LoopTakeSoFar take;
};

// What host save and restore need of the processor that owns them. Called on the host's state thread (or the
// message thread): a restore with audio processing suspended, a save with the loop list held while audio runs.
class HostStateOwner
{
  public:
    // Suspends audio processing and keeps other structural changes out until the matching end.
    virtual void beginStructuralChange() = 0;
    virtual void endStructuralChange() = 0;
    // Keeps loops from coming and going (other structural changes wait) while audio runs, until the matching
    // end.
    virtual void beginLoopListHold() = 0;
    virtual void endLoopListHold() = 0;
    // Listed loops' whole buffers copied side by side while audio runs, each into its floatPairs (frames silent
    // in the loop stay as they are); state, window and take say where the loop and its first take stood when its
    // copy matched its buffers, at the end of one block. Not copied when the loop is not listed or the sizes
    // differ; its floatPairs is then zero again. The chunk's pages are made ready as the copies need them
    // (chunkPages): the audio thread never faults one in.
    virtual void copyListedLoopsAudio(std::span<ListedLoopCopy> copies, pages::ReadyPieces& chunkPages) = 0;

    // The loop list, in list order.
    virtual std::size_t listedLoopCount() const = 0;
    virtual ListedLoopAudio listedLoopAudio(std::size_t index) const = 0;
    virtual double loopCreationSampleRate() const = 0;
    // Whether a free take's stop keeps only what was recorded: a save keeps a take under way as its stop would.
    virtual bool autoTruncationInForce() const = 0;
    virtual CreatedLoop createLoop(std::uint32_t requiredFrames, std::optional<double> lengthSeconds,
                                   std::optional<double> windowStartSeconds,
                                   std::optional<int> loopNumber) = 0;
    // Undoes a loop created for a snapshot that the engine then refused.
    virtual void takeBackLoop(VoiceHandle loop) = 0;
    virtual void storeLoadedWindow(VoiceHandle loop) = 0;
    virtual void clearAllLoops() = 0;
    virtual bool stopRecording(VoiceHandle loop) = 0;

    // The control state
    virtual std::shared_ptr<const PublishedControlState> loadPublishedControlState() const = 0;
    virtual std::optional<VoiceParameters> makeVoiceParameters(VoiceHandle loop) const = 0;
    virtual GlobalSettings globalSettingsInForce() const = 0;
    virtual void applyDecodedControlState(std::optional<VoiceHandle> activeLoop, const GlobalControls& global,
                                          const LoopControlsTable& loopControls) = 0;
    virtual void publishControlStateNow() = 0;
    // The same while audio runs: audio is held off for the merge alone.
    virtual void publishControlStateBesideAudio() = 0;
    virtual void refreshInputRouting() = 0;
    virtual void showRestoredValuesOnHostParameters() = 0;
    virtual void cancelStartupPresetAutoApply() = 0;

    // The grid's documents
    virtual juce::var writeGridPatternsJson() = 0;
    virtual void readGridPatternsJson(const juce::var& document) = 0;
    virtual juce::var writeGridTileAssignmentsJson() = 0;
    virtual void readGridTileAssignmentsJson(const juce::var& document) = 0;

  protected:
    ~HostStateOwner() = default;
};

class HostState
{
  public:
    // The VST3 wrapper passes the chunk on with a signed 32-bit size after adding a few bytes of its own.
    static constexpr std::uint64_t maxHostStateChunkBytes = 0x7fffffffull - 64 * 1024;

    HostState(LooperEngine& engine, HostStateOwner& owner) : engine(engine), owner(owner) {}
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    // The host's entry points, logged: a save with the loop list held while audio runs (no block is held off
    // for longer than a short hand-over), a restore inside one structural change.
    void getStateInformation(juce::MemoryBlock& destData);
    void setStateInformation(const void* data, int sizeInBytes);

    // The chunk is sized, its memory made and its texts written while loops may come and go; the loop list is
    // held only while the loops' audio is copied straight into it.
    bool encodeStateChunk(juce::MemoryBlock& destData, std::uint64_t maxChunkBytes = maxHostStateChunkBytes);
    bool decodeStateChunk(const void* data, int size, StateChunk& out);
    bool applyStateChunk(const StateChunk& chunk);
    // The audio of one loop after another on its way into the loops' buffers: memory asked for once a restore.
    struct RestoreScratch
    {
        std::vector<double> left, right;
    };
    // On failure, failure (when given) receives the reason. region: where the state document carried one.
    bool restoreLoopFromSnapshot(const LoopAudioSnapshot& snapshot, VoiceHandle& out, RestoreScratch& scratch,
                                 juce::String* failure = nullptr,
                                 const std::optional<SavedRegionFrames>& region = std::nullopt);
    void readStateJson(const juce::String& text);

  private:
    struct SavedLoop;
    struct ChunkPlan;
    struct CopiedLoops;
    // With the loop list held: the listed loops and the control state published for them.
    ChunkPlan planChunk();
    bool listStillMatches(const ChunkPlan& plan) const;
    // With the loop list held: each loop's audio copied into its record, a record after the last one kept.
    CopiedLoops copyLoops(const ChunkPlan& plan, std::uint8_t* chunk, std::uint64_t headBytes,
                          pages::ReadyPieces& chunkPages);

    LooperEngine& engine;
    HostStateOwner& owner;
};
} // namespace vorl
