#include "state/HostState.h"

#include "engine/DefaultSampleRate.h"
#include "state/LoopPlacement.h"
#include "state/StateDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
constexpr int gridJsonDecimalPlaces = 15;

void logSave(const juce::String& text)
{
    juce::Logger::writeToLog("[save] " + text);
}

// Loops kept from coming and going, while audio runs, for a whole save.
class LoopListHold
{
  public:
    explicit LoopListHold(HostStateOwner& owner) : owner(owner) { owner.beginLoopListHold(); }
    ~LoopListHold() { owner.endLoopListHold(); }
    LoopListHold(const LoopListHold&) = delete;
    LoopListHold& operator=(const LoopListHold&) = delete;

  private:
    HostStateOwner& owner;
};

// Audio processing suspended, and other structural changes kept out, for a whole restore.
class StructuralChange
{
  public:
    explicit StructuralChange(HostStateOwner& owner) : owner(owner) { owner.beginStructuralChange(); }
    ~StructuralChange() { owner.endStructuralChange(); }
    StructuralChange(const StructuralChange&) = delete;
    StructuralChange& operator=(const StructuralChange&) = delete;

  private:
    HostStateOwner& owner;
};

// Nearest whole Hz, halves away from zero, limited to 1 .. 2^32 - 1 before any conversion.
std::uint32_t roundedRateHz(double rate)
{
    return static_cast<std::uint32_t>(std::clamp(std::round(rate), 1.0, 4294967295.0));
}

std::uint32_t secondsToClampedFrame(double seconds, double sampleRate, std::uint32_t lo, std::uint32_t hi)
{
    if (!(sampleRate > 0.0) || !std::isfinite(seconds))
        return std::min(lo, hi);
    // Compared as doubles first, so that a product beyond 64 bits never reaches llround.
    const double frames = seconds * sampleRate;
    if (frames < static_cast<double>(lo))
        return lo;
    if (frames > static_cast<double>(hi))
        return hi;
    const long long rounded = std::llround(frames);
    if (rounded < static_cast<long long>(lo))
        return lo;
    if (rounded > static_cast<long long>(hi))
        return hi;
    return static_cast<std::uint32_t>(rounded);
}
// De-interleaves the snapshot into temporary buffers and hands them to the engine, which copies the audio
// into the loop's own buffers; the temporaries go when this returns.
bool loadSnapshotIntoLoop(LooperEngine& engine, VoiceHandle loop, const LoopAudioSnapshot& snapshot,
                          juce::String& failure)
{
    const std::uint32_t n = snapshot.frameCount;
    std::vector<double> left, right;
    try
    {
        left.resize(n);
        right.resize(n);
    }
    catch (const std::bad_alloc&)
    {
        failure = "no memory for its audio";
        return false;
    }
    for (std::uint32_t i = 0; i < n; ++i)
    {
        left[i] = snapshot.samples[2 * static_cast<std::size_t>(i)];
        right[i] = snapshot.samples[2 * static_cast<std::size_t>(i) + 1];
    }

    // Fitted so that any saved positions give a non-empty window inside a non-empty recorded range.
    LoopAudioDump saved;
    saved.windowStart = snapshot.loopStartFrame;
    saved.windowEnd = snapshot.loopEndFrame;
    saved.recordedStart = snapshot.recordedStartFrame;
    saved.recordedEnd = snapshot.recordedEndFrame;
    LoopAudioDump dump = fitPlacement(saved, n);
    dump.left = left.data();
    dump.right = right.data();
    dump.sampleRate = std::max(snapshot.sampleRateHz, 1u);
    dump.sourceSampleRate = std::max(snapshot.sourceSampleRateHz, 1u);
    const auto status = engine.loadLoopDump(loop, dump);
    if (status == EngineStatus::ok)
        return true;
    failure = juce::String("engine.loadLoopDump status=") + engineStatusName(status);
    return false;
}
} // namespace

//==================================================================================================
// Capture and restore of one loop

bool HostState::captureLoopAudioSnapshot(const ListedLoopAudio& record, LoopAudioSnapshot& out)
{
    out = LoopAudioSnapshot{};
    const std::size_t n = std::min(record.left.size(), record.right.size());
    if (n == 0 || n > std::numeric_limits<std::uint32_t>::max())
        return false;

    const double rate = owner.loopCreationSampleRate();
    if (!std::isfinite(rate))
        return false;
    try
    {
        out.samples.resize(2 * n);
    }
    catch (const std::bad_alloc&)
    {
        out = LoopAudioSnapshot{};
        return false;
    }
    // Audio, window and state as they stood together at the end of one block.
    LoopState state;
    LoopWindowResult window;
    if (!owner.copyListedLoopAudio(record.handle, out.samples, state, window) ||
        window.status != EngineStatus::ok || state.status != EngineStatus::ok)
    {
        out = LoopAudioSnapshot{};
        return false;
    }

    const auto frames = static_cast<std::uint32_t>(n);
    out.frameCount = frames;
    out.sampleRateHz = roundedRateHz(rate);
    double source = state.sourceRateRatio * rate;
    if (!(source > 0.0) || !std::isfinite(source))
        source = rate;
    out.sourceSampleRateHz = roundedRateHz(source);

    // The engine gives a loop's seconds at the rate its audio was recorded at.
    out.recordedStartFrame = secondsToClampedFrame(state.regionStartSeconds, source, 0, frames - 1);
    out.recordedEndFrame =
        secondsToClampedFrame(state.regionEndSeconds, source, out.recordedStartFrame + 1, frames);
    out.loopStartFrame =
        secondsToClampedFrame(window.start, source, out.recordedStartFrame, out.recordedEndFrame - 1);
    out.loopEndFrame =
        secondsToClampedFrame(window.end, source, out.loopStartFrame + 1, out.recordedEndFrame);
    out.loopNumber = record.loopNumber;
    out.wasPlaying = state.isPlaying;
    return true;
}

bool HostState::restoreLoopFromSnapshot(const LoopAudioSnapshot& snapshot, VoiceHandle& out,
                                        juce::String* failure)
{
    out = invalidVoiceHandle;
    const std::uint32_t n = snapshot.frameCount;
    if (n == 0 || snapshot.samples.size() != 2 * static_cast<std::size_t>(n))
    {
        if (failure != nullptr)
            *failure = "no audio";
        return false;
    }
    // Restored, it could not be saved again: the next save would lose it, or with it every other loop.
    if (!isStateChunkSourceRate(snapshot.sourceSampleRateHz))
    {
        if (failure != nullptr)
            *failure = stateChunkErrorName(StateChunkError::sourceRateOutOfRange);
        return false;
    }

    std::optional<int> requestedNumber;
    if (snapshot.loopNumber >= 1 && snapshot.loopNumber <= maxLoopCount)
        requestedNumber = static_cast<int>(snapshot.loopNumber);
    auto created = owner.createLoop(n, std::nullopt, std::nullopt, requestedNumber);
    if (!created.loop && requestedNumber)
    {
        if (failure != nullptr)
            *failure = created.message;
        created = owner.createLoop(n, std::nullopt, std::nullopt, std::nullopt);
    }
    if (!created.loop)
    {
        if (failure != nullptr)
            *failure = created.message;
        return false;
    }
    const auto handle = created.loop;

    juce::String loadFailure;
    if (!loadSnapshotIntoLoop(engine, *handle, snapshot, loadFailure))
    {
        owner.takeBackLoop(*handle);
        if (failure != nullptr)
            *failure = loadFailure;
        return false;
    }
    owner.storeLoadedWindow(*handle);
    out = *handle;
    return true;
}

//==================================================================================================
// State document

juce::String HostState::writeStateJson() const
{
    const auto published = owner.loadPublishedControlState();
    if (published == nullptr)
        return {};
    std::vector<StateDocumentLoop> listed;
    listed.reserve(owner.listedLoopCount());
    for (std::size_t i = 0; i < owner.listedLoopCount(); ++i)
    {
        const auto record = owner.listedLoopAudio(i);
        listed.push_back({record.handle, record.loopNumber, std::nullopt});
    }
    return writeStateDocument(*published, listed);
}

void HostState::readStateJson(const juce::String& text)
{
    std::vector<StateDocumentLoop> listed;
    listed.reserve(owner.listedLoopCount());
    for (std::size_t i = 0; i < owner.listedLoopCount(); ++i)
    {
        const auto record = owner.listedLoopAudio(i);
        listed.push_back({record.handle, record.loopNumber, owner.makeVoiceParameters(record.handle)});
    }

    StateDocumentBase base;
    if (const auto published = owner.loadPublishedControlState())
        base.publishedGlobal = published->global;
    base.settingsInForce = owner.globalSettingsInForce();
    base.loops = listed;

    if (auto decoded = readStateDocument(text, base))
        owner.applyDecodedControlState(decoded->activeLoop, decoded->global, decoded->loops);
}

//==================================================================================================
// Chunk

bool HostState::encodeStateChunk(juce::MemoryBlock& destData, std::uint64_t maxChunkBytes)
{
    try
    {
        StateChunk chunk;
        chunk.stateJson = writeStateJson().toStdString();
        if (chunk.stateJson.empty())
            return false;
        chunk.gridPatternsJson =
            juce::JSON::toString(owner.writeGridPatternsJson(), true, gridJsonDecimalPlaces).toStdString();
        chunk.gridTileAssignmentsJson =
            juce::JSON::toString(owner.writeGridTileAssignmentsJson(), true, gridJsonDecimalPlaces)
                .toStdString();

        // Checked before any loop audio is copied, so an oversized save costs nothing.
        std::uint64_t predicted = stateChunkEncodedBytes(chunk);
        for (std::size_t i = 0; i < owner.listedLoopCount(); ++i)
        {
            const auto record = owner.listedLoopAudio(i);
            predicted += stateChunkLoopRecordBytes(static_cast<std::uint32_t>(
                std::min<std::size_t>(std::min(record.left.size(), record.right.size()), 0xffffffffu)));
        }
        if (predicted > maxChunkBytes)
        {
            logSave("get_state chunk too large bytes=" + juce::String(predicted) +
                    " limit=" + juce::String(maxChunkBytes));
            return false;
        }

        chunk.snapshots.reserve(owner.listedLoopCount());
        for (std::size_t i = 0; i < owner.listedLoopCount(); ++i)
        {
            const auto record = owner.listedLoopAudio(i);
            LoopAudioSnapshot snapshot;
            const juce::String skipped =
                "get_state skipped loop number=" + juce::String(record.loopNumber) + ": ";
            if (!captureLoopAudioSnapshot(record, snapshot))
                logSave(skipped + "its audio could not be captured");
            else if (const auto problem = checkLoopRecord(snapshot); problem != StateChunkError::none)
                logSave(skipped + stateChunkErrorName(problem));
            else
                chunk.snapshots.push_back(std::move(snapshot));
        }

        destData.reset();
        destData.setSize(static_cast<std::size_t>(stateChunkEncodedBytes(chunk)));
        const auto error =
            writeStateChunk(chunk, {static_cast<std::uint8_t*>(destData.getData()), destData.getSize()});
        if (error != StateChunkError::none)
        {
            logSave(juce::String("get_state encode refused: ") + stateChunkErrorName(error));
            return false;
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool HostState::decodeStateChunk(const void* data, int size, StateChunk& out)
{
    const auto error = vorl::decodeStateChunk(data, size > 0 ? static_cast<std::size_t>(size) : 0, out);
    if (error == StateChunkError::none)
        return true;
    logSave(juce::String("set_state refused: ") + stateChunkErrorName(error));
    return false;
}

bool HostState::applyStateChunk(const StateChunk& chunk)
{
    try
    {
        owner.clearAllLoops();

        struct RestoredLoop
        {
            VoiceHandle handle;
            bool wasPlaying;
        };
        std::vector<RestoredLoop> restored;
        restored.reserve(chunk.snapshots.size());
        for (const auto& snapshot : chunk.snapshots)
        {
            VoiceHandle handle;
            juce::String failure;
            if (restoreLoopFromSnapshot(snapshot, handle, &failure))
                restored.push_back({handle, snapshot.wasPlaying});
            else
                logSave("set_state skipped loop number=" + juce::String(snapshot.loopNumber) + ": " +
                        failure);
        }

        if (!chunk.stateJson.empty())
            readStateJson(
                juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
        owner.publishControlStateNow();
        owner.refreshInputRouting();
        owner.readGridPatternsJson(juce::JSON::parse(juce::String::fromUTF8(
            chunk.gridPatternsJson.data(), static_cast<int>(chunk.gridPatternsJson.size()))));
        owner.readGridTileAssignmentsJson(juce::JSON::parse(juce::String::fromUTF8(
            chunk.gridTileAssignmentsJson.data(), static_cast<int>(chunk.gridTileAssignmentsJson.size()))));

        for (const auto& loop : restored)
        {
            owner.stopRecording(loop.handle);
            engine.applyTransportAction(loop.handle,
                                        loop.wasPlaying ? TransportAction::Play : TransportAction::Stop);
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

//==================================================================================================
// Host entry points

void HostState::getStateInformation(juce::MemoryBlock& destData)
{
    logSave("get_state begin loops=" + juce::String(owner.listedLoopCount()));
    const LoopListHold hold(owner);
    owner.publishControlStateBesideAudio();
    if (encodeStateChunk(destData))
    {
        logSave("get_state ok bytes=" + juce::String(destData.getSize()));
        return;
    }
    destData.reset();
    logSave("get_state failed");
    juce::Logger::writeToLog("[VORL] V2 state chunk encode failed.");
}

void HostState::setStateInformation(const void* data, int sizeInBytes)
{
    logSave("set_state begin bytes=" + juce::String(sizeInBytes));
    owner.cancelStartupPresetAutoApply();
    logSave("set_state startup_preset_auto_apply=0");

    const StructuralChange change(owner);
    StateChunk chunk;
    bool decoded = false;
    try
    {
        decoded = decodeStateChunk(data, sizeInBytes, chunk);
    }
    catch (...)
    {
        decoded = false;
    }

    if (!decoded)
    {
        logSave("set_state decode_failed");
        logSave("set_state apply_failed");
        juce::Logger::writeToLog("[VORL] V2 state restore failed.");
    }
    else
    {
        logSave("set_state decoded loops=" + juce::String(chunk.snapshots.size()));
        if (applyStateChunk(chunk))
        {
            logSave("set_state apply_ok loops=" + juce::String(chunk.snapshots.size()));
            owner.publishControlStateNow();
            owner.showRestoredValuesOnHostParameters();
        }
        else
        {
            logSave("set_state apply_failed");
            juce::Logger::writeToLog("[VORL] V2 state restore failed.");
        }
    }
    owner.publishControlStateNow();
}
} // namespace vorl
