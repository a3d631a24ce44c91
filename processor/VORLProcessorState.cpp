// The host's save and restore: the state chunk built from the loops and the control state, and the loops and
// controls rebuilt from one.

#include "engine/DefaultSampleRate.h"
#include "processor/VORLProcessor.h"

#include "controls/HostParameterValues.h"
#include "state/StateChunk.h"
#include "state/StateDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int gridJsonDecimalPlaces = 15;

void logSave(const juce::String& text)
{
    juce::Logger::writeToLog("[save] " + text);
}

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
bool loadSnapshotIntoLoop(vorl::LooperEngine& engine, vorl::VoiceHandle loop,
                          const vorl::LoopAudioSnapshot& snapshot, juce::String& failure)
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

    // Clamped so that any saved positions give a non-empty window inside a non-empty recorded range.
    const std::uint32_t recStart = std::min(snapshot.recordedStartFrame, n - 1);
    const std::uint32_t recEnd = std::min(n, std::max(snapshot.recordedEndFrame, recStart + 1));
    const std::uint32_t loopStart =
        snapshot.loopStartFrame < recStart ? recStart : std::min(snapshot.loopStartFrame, recEnd - 1);
    const std::uint32_t loopEnd = std::min(recEnd, std::max(snapshot.loopEndFrame, loopStart + 1));

    vorl::LoopAudioDump dump;
    dump.left = left.data();
    dump.right = right.data();
    dump.frameCount = n;
    dump.windowStart = loopStart;
    dump.windowEnd = loopEnd;
    dump.recordedStart = recStart;
    dump.recordedEnd = recEnd;
    dump.sampleRate = std::max(snapshot.sampleRateHz, 1u);
    dump.sourceSampleRate = std::max(snapshot.sourceSampleRateHz, 1u);
    const auto status = engine.loadLoopDump(loop, dump);
    if (status == vorl::EngineStatus::ok)
        return true;
    failure = juce::String("engine.loadLoopDump status=") + vorl::engineStatusName(status);
    return false;
}
} // namespace

//==================================================================================================
// Capture and restore of one loop

bool VORLProcessor::captureLoopAudioSnapshot(const vorl::LoopRecord& record, vorl::LoopAudioSnapshot& out)
{
    out = vorl::LoopAudioSnapshot{};
    const std::size_t n = std::min(record.left.size(), record.right.size());
    if (n == 0 || n > std::numeric_limits<std::uint32_t>::max())
        return false;

    const auto window = engine.getLoopWindowSeconds(record.handle);
    const auto state = engine.getLoopState(record.handle);
    if (window.status != vorl::EngineStatus::ok || state.status != vorl::EngineStatus::ok)
        return false;

    double rate = getEngineSampleRate();
    if (!(rate > 0.0))
        rate = getSampleRate() > 0.0 ? getSampleRate() : vorl::defaultSampleRateHz;
    if (!std::isfinite(rate))
        return false;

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

    try
    {
        out.samples.resize(2 * n);
    }
    catch (const std::bad_alloc&)
    {
        out = vorl::LoopAudioSnapshot{};
        return false;
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        out.samples[2 * i] = static_cast<float>(record.left[i]);
        out.samples[2 * i + 1] = static_cast<float>(record.right[i]);
    }
    return true;
}

bool VORLProcessor::restoreLoopFromSnapshot(const vorl::LoopAudioSnapshot& snapshot, vorl::VoiceHandle& out,
                                            juce::String* failure)
{
    out = vorl::invalidVoiceHandle;
    const std::uint32_t n = snapshot.frameCount;
    if (n == 0 || snapshot.samples.size() != 2 * static_cast<std::size_t>(n))
    {
        if (failure != nullptr)
            *failure = "no audio";
        return false;
    }
    // Restored, it could not be saved again: the next save would lose it, or with it every other loop.
    if (!vorl::isStateChunkSourceRate(snapshot.sourceSampleRateHz))
    {
        if (failure != nullptr)
            *failure = vorl::stateChunkErrorName(vorl::StateChunkError::sourceRateOutOfRange);
        return false;
    }

    std::optional<int> requestedNumber;
    if (snapshot.loopNumber >= 1 && snapshot.loopNumber <= vorl::maxLoopCount)
        requestedNumber = static_cast<int>(snapshot.loopNumber);
    auto handle = createLoop(n, failure, std::nullopt, std::nullopt, requestedNumber);
    if (!handle && requestedNumber)
        handle = createLoop(n, failure, std::nullopt, std::nullopt, std::nullopt);
    if (!handle)
        return false;

    juce::String loadFailure;
    if (!loadSnapshotIntoLoop(engine, *handle, snapshot, loadFailure))
    {
        takeBackLoop(*handle);
        if (failure != nullptr)
            *failure = loadFailure;
        return false;
    }
    storeLoadedWindow(*handle);
    out = *handle;
    return true;
}

// Undoes a loop created for a snapshot that the engine then refused.
void VORLProcessor::takeBackLoop(vorl::VoiceHandle loop)
{
    engine.destroyLoop(loop);
    forgetLoopId(loop);
    forgetLoopControls(loop);
    loops.eraseIf([loop](const vorl::LoopRecord& r) { return vorl::sameVoiceHandle(r.handle, loop); });
    publishVoiceHandles();
    prunePendingTransport();
}

//==================================================================================================
// State document

juce::String VORLProcessor::writeStateJson() const
{
    const auto published = loadPublishedControlState();
    if (published == nullptr)
        return {};
    std::vector<vorl::StateDocumentLoop> listed;
    listed.reserve(loops.size());
    for (const auto& record : loops)
        listed.push_back({record.handle, record.loopNumber, std::nullopt});
    return vorl::writeStateDocument(*published, listed);
}

void VORLProcessor::readStateJson(const juce::String& text)
{
    std::vector<vorl::StateDocumentLoop> listed;
    listed.reserve(loops.size());
    for (const auto& record : loops)
        listed.push_back({record.handle, record.loopNumber, makeVoiceParameters(record.handle)});

    vorl::StateDocumentBase base;
    if (const auto published = loadPublishedControlState())
        base.publishedGlobal = published->global;
    base.settingsInForce = globalSettings;
    base.loops = listed;

    if (auto decoded = vorl::readStateDocument(text, base))
        applyDecodedControlState(decoded->activeLoop, decoded->global, decoded->loops);
}

//==================================================================================================
// Chunk

bool VORLProcessor::encodeStateChunk(juce::MemoryBlock& destData, std::uint64_t maxChunkBytes)
{
    try
    {
        vorl::StateChunk chunk;
        chunk.stateJson = writeStateJson().toStdString();
        if (chunk.stateJson.empty())
            return false;
        chunk.gridPatternsJson =
            juce::JSON::toString(writeGridPatternsJson(), true, gridJsonDecimalPlaces).toStdString();
        chunk.gridTileAssignmentsJson =
            juce::JSON::toString(writeGridTileAssignmentsJson(), true, gridJsonDecimalPlaces).toStdString();

        // Checked before any loop audio is copied, so an oversized save costs nothing.
        std::uint64_t predicted = vorl::stateChunkEncodedBytes(chunk);
        for (const auto& record : loops)
            predicted += vorl::stateChunkLoopRecordBytes(static_cast<std::uint32_t>(
                std::min<std::size_t>(std::min(record.left.size(), record.right.size()), 0xffffffffu)));
        if (predicted > maxChunkBytes)
        {
            logSave("get_state chunk too large bytes=" + juce::String(predicted) +
                    " limit=" + juce::String(maxChunkBytes));
            return false;
        }

        chunk.snapshots.reserve(loops.size());
        for (const auto& record : loops)
        {
            vorl::LoopAudioSnapshot snapshot;
            const juce::String skipped =
                "get_state skipped loop number=" + juce::String(record.loopNumber) + ": ";
            if (!captureLoopAudioSnapshot(record, snapshot))
                logSave(skipped + "its audio could not be captured");
            else if (const auto problem = vorl::checkLoopRecord(snapshot);
                     problem != vorl::StateChunkError::none)
                logSave(skipped + vorl::stateChunkErrorName(problem));
            else
                chunk.snapshots.push_back(std::move(snapshot));
        }

        destData.reset();
        destData.setSize(static_cast<std::size_t>(vorl::stateChunkEncodedBytes(chunk)));
        const auto error = vorl::writeStateChunk(
            chunk, {static_cast<std::uint8_t*>(destData.getData()), destData.getSize()});
        if (error != vorl::StateChunkError::none)
        {
            logSave(juce::String("get_state encode refused: ") + vorl::stateChunkErrorName(error));
            return false;
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool VORLProcessor::decodeStateChunk(const void* data, int size, vorl::StateChunk& out)
{
    const auto error = vorl::decodeStateChunk(data, size > 0 ? static_cast<std::size_t>(size) : 0, out);
    if (error == vorl::StateChunkError::none)
        return true;
    logSave(juce::String("set_state refused: ") + vorl::stateChunkErrorName(error));
    return false;
}

bool VORLProcessor::applyStateChunk(const vorl::StateChunk& chunk)
{
    try
    {
        clearAllLoops();

        struct RestoredLoop
        {
            vorl::VoiceHandle handle;
            bool wasPlaying;
        };
        std::vector<RestoredLoop> restored;
        restored.reserve(chunk.snapshots.size());
        for (const auto& snapshot : chunk.snapshots)
        {
            vorl::VoiceHandle handle;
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
        publishControlStateNow();
        refreshInputRouting();
        readGridPatternsJson(juce::JSON::parse(juce::String::fromUTF8(
            chunk.gridPatternsJson.data(), static_cast<int>(chunk.gridPatternsJson.size()))));
        readGridTileAssignmentsJson(juce::JSON::parse(juce::String::fromUTF8(
            chunk.gridTileAssignmentsJson.data(), static_cast<int>(chunk.gridTileAssignmentsJson.size()))));

        for (const auto& loop : restored)
        {
            stopRecording(loop.handle);
            engine.applyTransportAction(loop.handle, loop.wasPlaying ? vorl::TransportAction::Play
                                                                     : vorl::TransportAction::Stop);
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

void VORLProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    logSave("get_state begin loops=" + juce::String(loops.size()));
    const StructuralChange change(*this);
    publishControlStateNow();
    if (encodeStateChunk(destData))
    {
        logSave("get_state ok bytes=" + juce::String(destData.getSize()));
        return;
    }
    destData.reset();
    logSave("get_state failed");
    juce::Logger::writeToLog("[VORL] V2 state chunk encode failed.");
}

void VORLProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    logSave("set_state begin bytes=" + juce::String(sizeInBytes));
    startupPresetAutoApplyPending = false;
    logSave("set_state startup_preset_auto_apply=0");

    const StructuralChange change(*this);
    vorl::StateChunk chunk;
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
            publishControlStateNow();
            showRestoredValuesOnHostParameters();
        }
        else
        {
            logSave("set_state apply_failed");
            juce::Logger::writeToLog("[VORL] V2 state restore failed.");
        }
    }
    publishControlStateNow();
}

// The host's lanes take the restored active loop's values, so the host shows and saves what the loop plays;
// the intake learns them as the values in force, so the host's echo moves nothing.
void VORLProcessor::showRestoredValuesOnHostParameters()
{
    auto& state = controlState;
    if (!state.activeLoop || findLoop(*state.activeLoop) == nullptr)
        return;
    const auto loop = *state.activeLoop;
    std::optional<vorl::VoiceParameters> parameters;
    if (const auto* live = state.liveLoopControls.find(vorl::voiceHandleKey(loop)))
        parameters = live->parameters;
    else
        parameters = makeVoiceParameters(loop);
    if (!parameters)
        return;
    // The restored loop keeps its saved window, which its stored settings hold.
    if (const auto* settings = loopSettings.find(vorl::voiceHandleKey(loop)))
    {
        parameters->loopStartSeconds = settings->loopStartSeconds;
        parameters->loopLengthSeconds = settings->loopLengthSeconds;
    }

    const auto sources = inputSlotSources(loop);
    for (int index = 0; index < loopParameterCount; ++index)
    {
        if (const auto kind = vorl::parameterKindOfHostParameter(static_cast<std::uint8_t>(index)))
            setParameterValue(index, vorl::readParameterKindValue(*parameters, *kind, sources));
        state.lastHostParameterValues[static_cast<std::size_t>(index)] =
            static_cast<float>(getParameterValue(index));
    }
    state.hostParameterBaselineValid = true;
}
