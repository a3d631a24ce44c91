// Structural changes of the loop list: creating, adding, removing, duplicating and clearing loops, and carrying
// out the grid's structural requests.
#include "engine/DefaultSampleRate.h"
#include "processor/VORLProcessor.h"

#include "controls/ControlClamps.h"
#include "grid/MonomeGridController.h"
#include "processor/LoopDumpLayout.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace
{
// A new loop's fade, not the bare voice's 0.01 s (see VoiceParameters.h).
constexpr double newLoopFadeSeconds = 0.1;
constexpr double smallestRateRatio = 0.000001;

std::uint32_t framesForSeconds(double seconds, double sampleRate)
{
    return static_cast<std::uint32_t>(std::max(1.0, seconds * sampleRate));
}

} // namespace

vorl::LoopCreateRequest VORLProcessor::makeLoopCreateRequest(double* left, double* right,
                                                             std::uint32_t capacityFrames,
                                                             double startSeconds, double lengthSeconds)
{
    vorl::LoopCreateRequest request;
    request.left = left;
    request.right = right;
    request.capacityFrames = capacityFrames;
    request.lengthSeconds = lengthSeconds;
    request.fadeSeconds = newLoopFadeSeconds;
    request.inputGainLeft = 1.0;
    request.inputGainRight = 1.0;
    request.recordNewGain = 1.0;
    request.recordKeepGain = 1.0;
    request.startSeconds = startSeconds;
    request.note = noteSettingsOf(vorl::VoiceParameters{});
    request.tapeStopMode = 0;
    request.keepFilterHz = 0.0;
    return request;
}

VORLProcessor::StructuralChange::StructuralChange(VORLProcessor& processor)
    : hold(processor.structuralLock), owner(processor)
{
    if (owner.structuralDepth++ == 0)
    {
        owner.suspendProcessing(true);
        owner.engineRebuildGate.lock();
    }
}

VORLProcessor::StructuralChange::~StructuralChange()
{
    if (--owner.structuralDepth != 0)
        return;
    owner.engineRebuildGate.unlock();
    owner.suspendProcessing(false);
    owner.loopBufferReserve.release(owner.loops.takeRetiredBuffers());
}

VORLProcessor::StructuralHandOver::StructuralHandOver(VORLProcessor& processor)
    : structural(processor.structuralLock), callback(processor.getCallbackLock()), change(processor)
{
}

double VORLProcessor::loopCreationSampleRate() const
{
    if (getEngineSampleRate() > 0.0)
        return getEngineSampleRate();
    if (getSampleRate() > 0.0)
        return getSampleRate();
    return vorl::defaultSampleRateHz;
}

std::optional<vorl::VoiceHandle> VORLProcessor::createLoop(std::uint32_t requiredFrames,
                                                           juce::String* message,
                                                           std::optional<double> lengthSeconds,
                                                           std::optional<double> windowStartSeconds,
                                                           std::optional<int> loopNumber)
{
    auto fail = [message](const juce::String& reason) -> std::optional<vorl::VoiceHandle>
    {
        if (message != nullptr)
            *message = reason;
        return std::nullopt;
    };

    if (!isEngineReady())
        return fail("engine-not-ready");
    if (requiredFrames == 0)
        return fail("required-frames-zero");

    vorl::LoopBuffers buffers;
    try
    {
        buffers.left.assign(requiredFrames, 0.0);
        buffers.right.assign(requiredFrames, 0.0);
    }
    catch (const std::bad_alloc&)
    {
        return fail("buffer-allocation-bad_alloc");
    }
    catch (const std::exception& e)
    {
        return fail("buffer-allocation-exception(" + juce::String(e.what()) + ")");
    }
    catch (...)
    {
        return fail("buffer-allocation-unknown-exception");
    }

    return createLoopOver(std::move(buffers.left), std::move(buffers.right), message, lengthSeconds,
                          windowStartSeconds, loopNumber);
}

std::optional<vorl::VoiceHandle>
VORLProcessor::createLoopOver(std::vector<double>&& left, std::vector<double>&& right, juce::String* message,
                              std::optional<double> lengthSeconds, std::optional<double> windowStartSeconds,
                              std::optional<int> loopNumber)
{
    auto fail = [message](const juce::String& reason) -> std::optional<vorl::VoiceHandle>
    {
        if (message != nullptr)
            *message = reason;
        return std::nullopt;
    };

    const auto requiredFrames = static_cast<std::uint32_t>(std::min(left.size(), right.size()));
    if (!isEngineReady())
        return fail("engine-not-ready");
    if (requiredFrames == 0 || left.size() > 0xFFFFFFFFu)
        return fail("required-frames-zero");

    int number = 0;
    if (loopNumber)
    {
        if (*loopNumber < 1 || *loopNumber > static_cast<int>(vorl::maxLoopCount))
            return fail("invalid-loop-number");
        if (isLoopNumberInUse(*loopNumber))
            return fail("loop-number-in-use");
        number = *loopNumber;
    }
    else
    {
        for (int candidate = 1; candidate <= static_cast<int>(vorl::maxLoopCount) && number == 0; ++candidate)
            if (!isLoopNumberInUse(candidate))
                number = candidate;
        if (number == 0)
            return fail("no-free-loop-number");
    }

    const bool wasFirst = loops.empty();
    const double sr = loopCreationSampleRate();
    const double length = lengthSeconds ? std::max(*lengthSeconds, 1.0 / sr) : newLoopLengthSeconds;
    const auto lengthFrames = std::max<std::int64_t>(std::llround(length * sr), 1);
    const auto windowFrames = std::min<std::int64_t>(requiredFrames, lengthFrames);
    std::int64_t startFrames = 0;
    if (windowStartSeconds)
        startFrames = std::clamp<std::int64_t>(std::llround(*windowStartSeconds * sr), 0,
                                               static_cast<std::int64_t>(requiredFrames) - windowFrames);

    const auto request =
        makeLoopCreateRequest(left.data(), right.data(), requiredFrames,
                              static_cast<double>(startFrames) / sr, static_cast<double>(windowFrames) / sr);
    const auto created = engine.createLoop(request);
    if (created.status != vorl::EngineStatus::ok)
    {
        const auto code = static_cast<int>(created.status);
        return fail(juce::String("engine.createLoop status=") + vorl::engineStatusName(created.status) +
                    " (" + juce::String(code) + ")");
    }
    const auto handle = created.handle;
    engine.setRecordFadeTime(handle, newLoopFadeSeconds);

    vorl::VoiceParameters parameters;
    parameters.loopStartSeconds = static_cast<double>(startFrames) / sr;
    parameters.loopLengthSeconds = static_cast<double>(windowFrames) / sr;
    parameters.midiChannelMode = wasFirst ? 1 : 0;
    if (!loops.empty())
        if (const auto* last = loopValueBlock(loops.back().handle))
            parameters.dawSyncEnabled = last->parameters.dawSyncEnabled;

    // The loop's value block comes with the loop and goes with it (forgetLoopId).
    const auto key = vorl::voiceHandleKey(handle);
    const auto settings = vorl::makeDefaultLoopSettings(parameters);
    controlState.liveLoopControls.insertOrAssign(key,
                                                 vorl::makeLoopControls(vorl::voiceParametersOf(settings)));
    controlState.liveRamps.insertOrAssign(key, vorl::slewsOf(settings));
    markControlStateDirty();

    vorl::LoopRecord record;
    record.handle = handle;
    record.loopNumber = static_cast<std::uint8_t>(number);
    record.left = std::move(left);
    record.right = std::move(right);
    loops.add(std::move(record));

    publishVoiceHandles();
    prunePendingTransport();
    refreshInputRouting();
    return handle;
}

std::uint32_t VORLProcessor::newLoopFrames() const
{
    const double sr = getEngineSampleRate() > 0.0 ? getEngineSampleRate() : vorl::defaultSampleRateHz;
    return framesForSeconds(vorl::allocationSecondsFor(newLoopLengthSeconds), sr);
}

std::optional<vorl::LoopBuffers> VORLProcessor::takeNewLoopBuffers(std::uint32_t frames)
{
    auto buffers = loopBufferReserve.take(frames);
    if (!buffers)
        buffers = vorl::makeLoopBuffers(frames);
    loopBufferReserve.keepReady(frames);
    return buffers;
}

std::optional<vorl::VoiceHandle> VORLProcessor::addLoop()
{
    if (!isEngineReady())
        return std::nullopt;
    auto buffers = takeNewLoopBuffers(newLoopFrames());
    if (!buffers)
        return std::nullopt;

    std::optional<vorl::VoiceHandle> handle;
    {
        const StructuralHandOver handOver(*this);
        handle = createLoopOver(std::move(buffers->left), std::move(buffers->right), nullptr,
                                newLoopLengthSeconds, newLoopWindowStartSeconds, std::nullopt);
        publishControlStateNow();
    }
    if (!handle)
        loopBufferReserve.giveBack(std::move(*buffers));
    return handle;
}

bool VORLProcessor::removeLoop(vorl::VoiceHandle loop)
{
    if (!isEngineReady() || findLoop(loop) == nullptr)
        return false;

    // The loop's buffers are freed when the hand-over ends.
    const StructuralHandOver handOver(*this);
    grid.releaseGridNotesForVoice(loop);
    const bool destroyed = engine.destroyLoop(loop) == vorl::EngineStatus::ok;
    if (destroyed)
    {
        forgetLoopId(loop);
        forgetLoopControls(loop);
        loops.eraseIf([loop](const vorl::LoopRecord& r) { return vorl::sameVoiceHandle(r.handle, loop); });
        publishVoiceHandles();
        prunePendingTransport();
        refreshInputRouting();
    }
    publishControlStateNow();
    return destroyed;
}

std::optional<vorl::VoiceHandle> VORLProcessor::duplicateLoop(vorl::VoiceHandle source)
{
    auto audio = prepareDuplicate(source);
    if (!audio)
        return std::nullopt;
    return finishDuplicate(source, *audio);
}

std::optional<VORLProcessor::DuplicateSource> VORLProcessor::prepareDuplicate(vorl::VoiceHandle source)
{
    return duplicateAudio.prepare(source, [this](vorl::VoiceHandle loop) { return isLoopArmed(loop); });
}

std::optional<vorl::VoiceHandle> VORLProcessor::finishDuplicate(vorl::VoiceHandle source,
                                                                DuplicateSource& audio)
{
    std::optional<vorl::VoiceHandle> copy;
    {
        const StructuralHandOver handOver(*this);
        copy = duplicateLoopSuspended(source, audio);
        publishControlStateNow();
    }
    return copy;
}

std::optional<vorl::VoiceHandle> VORLProcessor::duplicateLoopSuspended(vorl::VoiceHandle source,
                                                                       DuplicateSource& audio)
{
    const auto frames = static_cast<std::uint32_t>(audio.buffers.left.size());
    if (!duplicateAudio.catchUp(source, audio))
        return std::nullopt;

    const auto state = engine.getLoopState(source);
    const auto window = engine.getLoopWindowSeconds(source);
    // The buffers become the copy's own; the engine places the audio in them without another pass over them.
    const auto copy = createLoopOver(std::move(audio.buffers.left), std::move(audio.buffers.right), nullptr,
                                     std::nullopt, std::nullopt, std::nullopt);
    if (!copy || findLoop(*copy) == nullptr)
        return std::nullopt;
    // From here on a failed step answers none but keeps the copy in the list.
    const auto* copyRecord = findLoop(*copy);

    vorl::VoiceParameters parameters;
    if (const auto* block = loopValueBlock(source))
        parameters = block->parameters;

    if (state.status != vorl::EngineStatus::ok)
        return std::nullopt;

    const double frameRate = duplicateAudio.frameRate();
    const double ratio = std::max(state.sourceRateRatio, smallestRateRatio);
    parameters.playbackRate = state.currentRate / ratio;

    if (window.status != vorl::EngineStatus::ok)
        return std::nullopt;

    auto dump = vorl::describeLoopDump(state, window, frames, frameRate);
    dump.left = copyRecord->left.data();
    dump.right = copyRecord->right.data();
    if (engine.placeLoopDump(*copy, dump) != vorl::EngineStatus::ok)
        return std::nullopt;

    parameters.loopStartSeconds = window.start;
    parameters.loopLengthSeconds = vorl::clampLoopLengthSeconds(window.end - window.start);
    pushLoopValues(*copy, parameters, vorl::LoopWindowMode::setStartAndLength);
    refreshInputRouting();

    if (engine.setPlaybackPositionSeconds(*copy, state.positionSeconds) != vorl::EngineStatus::ok)
        return std::nullopt;
    if (state.isPlaying)
        engine.applyTransportAction(*copy, vorl::TransportAction::Play);
    if (state.isRecording)
        startRecording(*copy);

    if (isDebugDuplicateEnabled())
        duplicateAudio.logDiagnostics(*copy, state.sourceRateRatio, state.currentRate,
                                      parameters.playbackRate, ratio * frameRate);
    return copy;
}

void VORLProcessor::clearAllLoops()
{
    resetRecordChain();
    clearArmedMarks();
    for (const auto& record : loops)
    {
        grid.releaseGridNotesForVoice(record.handle);
        engine.destroyLoop(record.handle);
        forgetLoopId(record.handle);
        forgetLoopControls(record.handle);
    }
    loops.clear();
    recording.forgetAllRecordingState();
    grid.forgetGridNotes();
    grid.resetGridState();
    grid.clearMonomeEnvelopeBindings();
    publishVoiceHandles();
    prunePendingTransport();
}

void VORLProcessor::forgetLoopId(vorl::VoiceHandle loop)
{
    const auto key = vorl::voiceHandleKey(loop);
    controlState.liveLoopControls.erase(key);
    controlState.liveRamps.erase(key);
    markControlStateDirty();
    recording.forgetRecordingStateOf(loop);
    grid.forgetGridNotesOfVoice(loop);
    grid.removeMonomeEnvelopeBindingsForVoice(key);
}

void VORLProcessor::publishVoiceHandles()
{
    grid.pruneGridTileAssignments();
    auto handles = std::make_shared<std::vector<vorl::VoiceHandle>>();
    handles->reserve(loops.size());
    for (const auto& record : loops)
        handles->push_back(record.handle);
    publishedVoiceHandles.store(std::move(handles));
    auto gridLoops = std::make_shared<::GridLoopList>();
    gridLoops->reserve(loops.size());
    for (const auto& record : loops)
        gridLoops->push_back({record.handle, record.loopNumber});
    grid.publishGridLoops(std::move(gridLoops));
    noteSettingsChanged();
}

std::shared_ptr<const std::vector<vorl::VoiceHandle>> VORLProcessor::getVoiceHandlesSnapshot() const
{
    return publishedVoiceHandles.load();
}

//======================================================================================================
// The grid's structural requests

void VORLProcessor::applyGridLoopRequests()
{
    if (isShuttingDown())
        return;

    // Removals first, as the grid handles a held removal before new assignments within a block.
    loops.takeGridLoopRemovals([this](vorl::VoiceHandle loop) { removeLoop(loop); });

    const auto creations = loops.takeGridLoopCreations();
    for (int number = 1; number <= static_cast<int>(vorl::maxLoopCount); ++number)
    {
        if ((creations & (1u << (number - 1))) == 0 || !isEngineReady() || isLoopNumberInUse(number))
            continue;
        auto buffers = takeNewLoopBuffers(newLoopFrames());
        if (!buffers)
            continue;
        std::optional<vorl::VoiceHandle> created;
        {
            const StructuralHandOver handOver(*this);
            created = createLoopOver(std::move(buffers->left), std::move(buffers->right), nullptr,
                                     newLoopLengthSeconds, newLoopWindowStartSeconds, number);
            publishControlStateNow();
        }
        if (!created)
            loopBufferReserve.giveBack(std::move(*buffers));
    }

    // A grid can ask for a loop at any moment: its buffers wait ready.
    if (isEngineReady() && gridController != nullptr && gridController->getStatus().connected)
        loopBufferReserve.keepReady(newLoopFrames());
}
