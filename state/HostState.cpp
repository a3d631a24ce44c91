#include "state/HostState.h"

#include "engine/DefaultSampleRate.h"
#include "engine/PageMemory.h"
#include "state/LoopPlacement.h"
#include "state/StateDocument.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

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

// What a saved rate no device runs at gives: the rate loops are made at now. Restored at the saved one, the
// loop could not be saved again.
std::uint32_t sessionRateHz(double rate)
{
    const auto hz = std::isfinite(rate) ? roundedRateHz(rate) : 0;
    return isDeviceSampleRate(hz) ? hz : static_cast<std::uint32_t>(defaultSampleRateHz);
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
// The fields of a loop's record, from where the loop stood when its copy matched its buffers, and its region
// inside the record's recorded range: its audio is counted at the rate it was recorded at. False when the rate
// is not finite.
bool describeLoopRecord(std::uint32_t frames, double rate, const LoopState& state,
                        const LoopWindowResult& window, std::uint32_t loopNumber, LoopAudioSnapshot& out,
                        SavedRegionFrames& region)
{
    if (!std::isfinite(rate) || frames == 0)
        return false;
    out = LoopAudioSnapshot{};
    out.frameCount = frames;
    out.sampleRateHz = roundedRateHz(rate);
    double source = state.sourceRateRatio * rate;
    if (!(source > 0.0) || !std::isfinite(source))
        source = rate;
    out.sourceSampleRateHz = roundedRateHz(source);

    // The engine gives a loop's seconds at the rate its audio was recorded at.
    const SavedSeconds saved = savedRecordedSeconds(state);
    out.recordedStartFrame = secondsToClampedFrame(saved.start, source, 0, frames - 1);
    out.recordedEndFrame = secondsToClampedFrame(saved.end, source, out.recordedStartFrame + 1, frames);
    out.loopStartFrame =
        secondsToClampedFrame(window.start, source, out.recordedStartFrame, out.recordedEndFrame - 1);
    out.loopEndFrame =
        secondsToClampedFrame(window.end, source, out.loopStartFrame + 1, out.recordedEndFrame);
    region.start = secondsToClampedFrame(state.regionStartSeconds, source, out.recordedStartFrame,
                                         out.recordedEndFrame - 1);
    region.end =
        secondsToClampedFrame(state.regionEndSeconds, source, region.start + 1, out.recordedEndFrame);
    out.loopNumber = loopNumber;
    out.wasPlaying = state.isPlaying;
    return true;
}

// De-interleaves the snapshot into the restore's scratch buffers and hands them to the engine, which copies the
// audio into the loop's own buffers; the scratch serves the next loop without new memory.
bool loadSnapshotIntoLoop(LooperEngine& engine, VoiceHandle loop, const LoopAudioSnapshot& snapshot,
                          const std::optional<SavedRegionFrames>& region, std::uint32_t fallbackRateHz,
                          HostState::RestoreScratch& scratch, juce::String& failure)
{
    const std::uint32_t n = snapshot.frameCount;
    auto& left = scratch.left;
    auto& right = scratch.right;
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

    // Fitted so that any saved positions give a non-empty window inside a non-empty recorded range, at rates
    // audio devices run at.
    LoopAudioDump saved;
    saved.windowStart = snapshot.loopStartFrame;
    saved.windowEnd = snapshot.loopEndFrame;
    saved.recordedStart = snapshot.recordedStartFrame;
    saved.recordedEnd = snapshot.recordedEndFrame;
    saved.sampleRate = snapshot.sampleRateHz;
    saved.sourceSampleRate = snapshot.sourceSampleRateHz;
    if (region)
    {
        saved.regionStart = region->start;
        saved.regionEnd = region->end;
    }
    for (const auto& line : describeLeftOutFields(saved, n, fallbackRateHz))
        logSave("set_state loop number=" + juce::String(snapshot.loopNumber) + ": " + line);
    LoopAudioDump dump = fitRates(fitPlacement(saved, n), fallbackRateHz);
    dump.left = left.data();
    dump.right = right.data();
    const auto status = engine.loadLoopDump(loop, dump);
    if (status == EngineStatus::ok)
        return true;
    failure = juce::String("engine.loadLoopDump status=") + engineStatusName(status);
    return false;
}
// The document is written, and its room in the chunk sized, before the loops' audio is copied. A region that
// moved meanwhile (a take stopped) is written as its audio was copied where the document still fits its room,
// else left out, and that loop opens with its recorded range for a region, as one of an older save does. A
// shorter document is padded with spaces, which a reader passes over after the document's object.
void settleDocumentRegions(const PublishedControlState& published,
                           const std::vector<std::optional<SavedRegionFrames>>& copiedRegions,
                           const std::vector<StateDocumentLoop>& plannedLoops, std::string& stateJson)
{
    const auto moved = [&](std::size_t i)
    { return copiedRegions[i].has_value() && copiedRegions[i] != plannedLoops[i].region; };
    bool anyMoved = false;
    auto loops = plannedLoops;
    for (std::size_t i = 0; i < loops.size(); ++i)
        if (moved(i))
        {
            anyMoved = true;
            loops[i].region = copiedRegions[i];
        }
    if (!anyMoved)
        return;
    auto text = writeStateDocument(published, loops).toStdString();
    if (text.size() > stateJson.size())
    {
        for (std::size_t i = 0; i < loops.size(); ++i)
            if (moved(i))
                loops[i].region.reset();
        text = writeStateDocument(published, loops).toStdString();
    }
    if (text.size() > stateJson.size())
        return;
    text.append(stateJson.size() - text.size(), ' ');
    stateJson = std::move(text);
}
} // namespace

//==================================================================================================
// Restore of one loop

bool HostState::restoreLoopFromSnapshot(const LoopAudioSnapshot& snapshot, VoiceHandle& out,
                                        RestoreScratch& scratch, juce::String* failure,
                                        const std::optional<SavedRegionFrames>& region)
{
    out = invalidVoiceHandle;
    const std::uint32_t n = snapshot.frameCount;
    if (n == 0 || snapshot.samples.size() != 2 * static_cast<std::size_t>(n))
    {
        if (failure != nullptr)
            *failure = "no audio";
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
    if (!loadSnapshotIntoLoop(engine, *handle, snapshot, region,
                              sessionRateHz(owner.loopCreationSampleRate()), scratch, loadFailure))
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

void HostState::readStateJson(const juce::String& text)
{
    std::vector<StateDocumentLoop> listed;
    listed.reserve(owner.listedLoopCount());
    for (std::size_t i = 0; i < owner.listedLoopCount(); ++i)
    {
        const auto record = owner.listedLoopAudio(i);
        const auto state = engine.getLoopState(record.handle);
        LoopAudioFrames audio;
        const auto frames = std::min(record.left.size(), record.right.size());
        if (state.status == EngineStatus::ok && state.capacitySeconds > 0.0 &&
            frames <= std::numeric_limits<std::uint32_t>::max())
            audio = {static_cast<std::uint32_t>(frames), static_cast<double>(frames) / state.capacitySeconds};
        listed.push_back({record.handle, record.loopNumber, owner.makeVoiceParameters(record.handle),
                          std::nullopt, audio});
    }

    StateDocumentBase base;
    if (const auto published = owner.loadPublishedControlState())
        base.publishedGlobal = published->global;
    base.settingsInForce = owner.globalSettingsInForce();
    base.loops = listed;

    if (auto decoded = readStateDocument(text, base))
    {
        for (const auto& line : decoded->leftOut)
            logSave("set_state " + juce::String(line));
        owner.applyDecodedControlState(decoded->activeLoop, decoded->global, decoded->loops);
    }
}

//==================================================================================================
// Chunk

// A listed loop as a save finds it, and whether its audio fits a record.
struct HostState::SavedLoop
{
    ListedLoopAudio listed;
    std::uint32_t frames = 0; // 0: a record cannot hold it
    // Its region as the loop stood when the save was planned, for the document, which is written before the
    // audio is copied.
    std::optional<SavedRegionFrames> plannedRegion;
};

struct HostState::ChunkPlan
{
    std::shared_ptr<const PublishedControlState> published;
    std::vector<SavedLoop> loops;
};

struct HostState::CopiedLoops
{
    std::vector<std::pair<std::uint64_t, LoopAudioSnapshot>> records; // where each record starts, its fields
    std::uint64_t end = 0;                                            // the byte after the last one
    // Each loop's region as its audio was copied, in plan order; none for a loop not copied.
    std::vector<std::optional<SavedRegionFrames>> regions;
};

HostState::ChunkPlan HostState::planChunk()
{
    const LoopListHold hold(owner);
    owner.publishControlStateBesideAudio();
    ChunkPlan plan;
    plan.published = owner.loadPublishedControlState();
    plan.loops.reserve(owner.listedLoopCount());
    for (std::size_t i = 0; i < owner.listedLoopCount(); ++i)
    {
        SavedLoop loop;
        loop.listed = owner.listedLoopAudio(i);
        const std::size_t n = std::min(loop.listed.left.size(), loop.listed.right.size());
        if (n <= std::numeric_limits<std::uint32_t>::max())
            loop.frames = static_cast<std::uint32_t>(n);
        const auto state = engine.getLoopState(loop.listed.handle);
        const auto window = engine.getLoopWindowSeconds(loop.listed.handle);
        LoopAudioSnapshot fields;
        SavedRegionFrames region;
        if (loop.frames != 0 && state.status == EngineStatus::ok && window.status == EngineStatus::ok &&
            describeLoopRecord(loop.frames, owner.loopCreationSampleRate(), state, window, 0, fields, region))
            loop.plannedRegion = region;
        plan.loops.push_back(loop);
    }
    return plan;
}

bool HostState::listStillMatches(const ChunkPlan& plan) const
{
    if (owner.listedLoopCount() != plan.loops.size())
        return false;
    for (std::size_t i = 0; i < plan.loops.size(); ++i)
    {
        const auto listed = owner.listedLoopAudio(i);
        const auto& planned = plan.loops[i].listed;
        if (!sameVoiceHandle(listed.handle, planned.handle) || listed.loopNumber != planned.loopNumber ||
            listed.left.data() != planned.left.data() || listed.right.data() != planned.right.data() ||
            listed.left.size() != planned.left.size() || listed.right.size() != planned.right.size())
            return false;
    }
    return true;
}

HostState::CopiedLoops HostState::copyLoops(const ChunkPlan& plan, std::uint8_t* chunk,
                                            std::uint64_t headBytes, pages::ReadyPieces& chunkPages)
{
    const double rate = owner.loopCreationSampleRate();
    const bool keepOnlyWhatWasRecorded = owner.autoTruncationInForce();
    const auto skipped = [](const SavedLoop& loop, const juce::String& why)
    { logSave("get_state skipped loop number=" + juce::String(loop.listed.loopNumber) + ": " + why); };
    // Every record where it lies when every loop before it is saved; the loops are copied side by side.
    std::vector<ListedLoopCopy> copies;
    std::vector<const SavedLoop*> copiedLoops;
    copies.reserve(plan.loops.size());
    copiedLoops.reserve(plan.loops.size());
    std::uint64_t at = headBytes;
    for (const auto& loop : plan.loops)
    {
        if (loop.frames == 0 || !std::isfinite(rate))
        {
            skipped(loop, "its audio could not be captured");
            continue;
        }
        const std::uint64_t samplesAt = at + stateChunkLoopFieldBytes();
        ListedLoopCopy copy;
        copy.loop = loop.listed.handle;
        copy.floatPairs = {chunk + samplesAt, 2 * sizeof(float) * loop.frames};
        copy.offset = static_cast<std::size_t>(samplesAt);
        copies.push_back(copy);
        copiedLoops.push_back(&loop);
        at += stateChunkLoopRecordBytes(loop.frames);
    }
    owner.copyListedLoopsAudio(copies, chunkPages);

    CopiedLoops copied;
    copied.end = headBytes;
    copied.regions.resize(plan.loops.size());
    for (std::size_t i = 0; i < copies.size(); ++i)
    {
        const auto& copy = copies[i];
        const auto& loop = *copiedLoops[i];
        if (!copy.copied)
        {
            skipped(loop, "its audio could not be captured");
            continue;
        }
        // Audio, window and state as they stood together at the end of one block; a take whose writes were not
        // all in place then, as stopped where they had got to.
        const auto standing = describeTakeSoFar(copy.state, copy.window, copy.take, keepOnlyWhatWasRecorded,
                                                copy.state.sourceRateRatio * rate);
        LoopAudioSnapshot fields;
        SavedRegionFrames region;
        const bool described = standing.window.status == EngineStatus::ok &&
                               standing.state.status == EngineStatus::ok &&
                               describeLoopRecord(loop.frames, rate, standing.state, standing.window,
                                                  loop.listed.loopNumber, fields, region);
        const auto problem = described ? checkLoopRecordFields(fields) : StateChunkError::none;
        if (!described || problem != StateChunkError::none)
        {
            skipped(loop, described ? juce::String(stateChunkErrorName(problem))
                                    : juce::String("its audio could not be captured"));
            continue;
        }
        // A loop skipped before it: the record moves up, all its bytes, so nothing of another stays behind.
        const std::uint64_t samplesAt = copied.end + stateChunkLoopFieldBytes();
        if (samplesAt != copy.offset)
            std::memmove(chunk + samplesAt, copy.floatPairs.data(), copy.floatPairs.size());
        copied.records.emplace_back(copied.end, fields);
        copied.regions[static_cast<std::size_t>(&loop - plan.loops.data())] = region;
        copied.end += stateChunkLoopRecordBytes(loop.frames);
    }
    return copied;
}

bool HostState::encodeStateChunk(juce::MemoryBlock& destData, std::uint64_t maxChunkBytes)
{
    constexpr int attempts = 3;
    try
    {
        for (int attempt = 1; attempt <= attempts; ++attempt)
        {
            // A loop that came or went meanwhile starts the save again; the last try holds the list throughout.
            std::optional<LoopListHold> throughout;
            if (attempt == attempts)
                throughout.emplace(owner);
            const auto plan = planChunk();
            if (plan.published == nullptr)
                return false;

            StateChunk texts;
            std::vector<StateDocumentLoop> documentLoops;
            documentLoops.reserve(plan.loops.size());
            for (const auto& loop : plan.loops)
                documentLoops.push_back(
                    {loop.listed.handle, loop.listed.loopNumber, std::nullopt, loop.plannedRegion});
            texts.stateJson = writeStateDocument(*plan.published, documentLoops).toStdString();
            if (texts.stateJson.empty())
                return false;
            texts.gridPatternsJson =
                juce::JSON::toString(owner.writeGridPatternsJson(), true, gridJsonDecimalPlaces).toStdString();
            texts.gridTileAssignmentsJson =
                juce::JSON::toString(owner.writeGridTileAssignmentsJson(), true, gridJsonDecimalPlaces)
                    .toStdString();

            // Checked before any loop audio is copied, so an oversized save costs nothing.
            const std::uint64_t headBytes = stateChunkHeadBytes(texts);
            std::uint64_t predicted = headBytes;
            std::uint64_t planned = headBytes;
            for (const auto& loop : plan.loops)
            {
                predicted += stateChunkLoopRecordBytes(static_cast<std::uint32_t>(std::min<std::size_t>(
                    std::min(loop.listed.left.size(), loop.listed.right.size()), 0xffffffffu)));
                if (loop.frames != 0)
                    planned += stateChunkLoopRecordBytes(loop.frames);
            }
            if (predicted > maxChunkBytes)
            {
                logSave("get_state chunk too large bytes=" + juce::String(predicted) +
                        " limit=" + juce::String(maxChunkBytes));
                return false;
            }

            // Zero and untouched until written: the frames silent in a loop are never passed over. Small pages:
            // large ones came with direct compaction here, which made the first save of a run the slowest by far
            // (0.9 s of 1.4 s to make eight loops' pages ready, against 0.2 s with small ones). The copies make
            // the pages ready as they need them, on this thread, before the audio thread writes there.
            destData.reset();
            destData.setSize(static_cast<std::size_t>(planned), true);
            auto* const chunk = static_cast<std::uint8_t*>(destData.getData());
            pages::ReadyPieces chunkPages;
            if (!chunkPages.cover(chunk, static_cast<std::size_t>(planned)))
                return false;

            CopiedLoops copied;
            {
                const LoopListHold hold(owner);
                if (!listStillMatches(plan))
                    continue;
                copied = copyLoops(plan, chunk, headBytes, chunkPages);
            }
            settleDocumentRegions(*plan.published, copied.regions, documentLoops, texts.stateJson);

            const auto head = writeStateChunkHead(texts, static_cast<std::uint32_t>(copied.records.size()),
                                                  {chunk, static_cast<std::size_t>(headBytes)});
            if (head != StateChunkError::none)
            {
                logSave(juce::String("get_state encode refused: ") + stateChunkErrorName(head));
                return false;
            }
            for (const auto& [at, fields] : copied.records)
                writeLoopRecordFields(fields,
                                      {chunk + at, static_cast<std::size_t>(stateChunkLoopFieldBytes())});
            // Loops skipped leave room behind the last record.
            if (copied.end < planned)
                destData.setSize(static_cast<std::size_t>(copied.end));
            return true;
        }
        return false;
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
        RestoreScratch scratch;
        const auto regions = readSavedLoopRegions(
            juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
        for (const auto& snapshot : chunk.snapshots)
        {
            // A chunk without loop numbers has no regions either.
            std::optional<SavedRegionFrames> region;
            for (const auto& saved : regions)
                if (snapshot.loopNumber != 0 && saved.loopNumber == static_cast<int>(snapshot.loopNumber))
                    region = saved.region;
            VoiceHandle handle;
            juce::String failure;
            if (restoreLoopFromSnapshot(snapshot, handle, scratch, &failure, region))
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
