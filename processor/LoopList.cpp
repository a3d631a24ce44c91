/*
 * Makes, removes, duplicates and replaces loops, keeping four places in step: the engine's voices,
 * the registry with its buffers, the control blocks, and the lists published to other readers. New
 * loops go through createLoopOver, which asks the engine first and enters the loop everywhere else
 * once it has agreed. The methods follow one pattern: slow work such as making buffers comes
 * first, while audio runs, and the change itself is made inside a short
 * StructuralChanges::HandOver. After a change of the list, publishVoiceHandles must run so that
 * readers see it.
 */
#include "processor/LoopList.h"

#include "controls/ControlClamps.h"
#include "engine/DefaultSampleRate.h"
#include "engine/PageMemory.h"
#include "grid/GridKeyDispatch.h"
#include "processor/LoopDumpLayout.h"
#include "state/LoopPlacement.h"
#include "state/MemoryBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace vorl
{
namespace
{
// A new loop's fade, not the bare voice's 0.01 s (see VoiceParameters.h).
constexpr double newLoopFadeSeconds = 0.1;
// Floor for the source ratio in the diagnostics of a duplicate.
constexpr double smallestRateRatio = 0.000001;
// The largest 32-bit count, kept as a double so that a frame count can be limited before it is
// converted.
constexpr double largestFrameCount = 4294967295.0;
// Two channels of doubles, 16 bytes a frame: 48000 frames take 768000 bytes.
constexpr std::uint64_t loopBufferBytesPerFrame = 2 * sizeof(double);

std::uint32_t framesForSeconds(double seconds, double sampleRate)
{
    // The fraction is cut off, not rounded, and the result is at least one frame.
    return static_cast<std::uint32_t>(std::max(1.0, seconds * sampleRate));
}

// A frame count as a whole number, also beyond the 64-bit range.
juce::String wholeNumberText(double value)
{
    // The largest double has 309 digits before the point, so the text fits with its sign.
    char text[400];
    std::snprintf(text, sizeof(text), "%.0f", value);
    return text;
}

CreatedLoop failedLoop(const juce::String& reason)
{
    return {std::nullopt, reason};
}
} // namespace

// The duplicate side is built from the same registry, reserve and structural changes as the list
// itself, so both work on one set of loops.
LoopList::LoopList(const Parts& parts, const NoteEnvelopeSettings& note)
    : engine(parts.engine), loops(parts.loops), reserve(parts.reserve), structural(parts.structural),
      values(parts.values), door(parts.door), grid(parts.grid), recording(parts.recording), host(parts.host),
      engineReady(parts.engineReady), engineSampleRate(parts.engineSampleRate), newLoopNote(note),
      duplicateAudio(parts.loops, parts.structural, parts.copier, parts.reserve, parts.engineReady,
                     parts.engineSampleRate)
{
}

// The request carries bare pointers, so the caller must keep the buffers alive for as long as the
// engine's loop uses them. What the buffers hold is left for the caller to set.
LoopCreateRequest LoopList::makeLoopCreateRequest(double* left, double* right, std::uint32_t capacityFrames,
                                                  double startSeconds, double lengthSeconds,
                                                  const NoteEnvelopeSettings& note)
{
    LoopCreateRequest request;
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
    request.note = note;
    request.tapeStopMode = 0;
    request.keepFilterHz = 0.0;
    return request;
}

//======================================================================================================
// Inside a structural change

CreatedLoop LoopList::createLoop(std::uint32_t requiredFrames, std::optional<double> lengthSeconds,
                                 std::optional<double> windowStartSeconds, std::optional<int> loopNumber)
{
    if (!isEngineReady())
        return failedLoop("engine-not-ready");
    if (requiredFrames == 0)
        return failedLoop("required-frames-zero");

    // Buffers of a loop taken away in this change, or kept spare, before new memory: a restore brings back
    // loops of the lengths it replaces.
    LoopBuffers buffers;
    try
    {
        // A retired pair may still hold its old loop's audio, so it is zeroed here; a spare comes
        // zeroed from the reserve.
        if (auto retired = loops.takeRetiredPair(requiredFrames))
        {
            buffers = std::move(*retired);
            std::fill(buffers.left.begin(), buffers.left.end(), 0.0);
            std::fill(buffers.right.begin(), buffers.right.end(), 0.0);
        }
        else if (auto spare = reserve.take(requiredFrames))
        {
            buffers = std::move(*spare);
        }
        else if (!makeZeroed(buffers.left, requiredFrames) || !makeZeroed(buffers.right, requiredFrames))
        {
            return failedLoop("buffer-allocation-bad_alloc");
        }
    }
    catch (const std::exception& e)
    {
        return failedLoop("buffer-allocation-exception(" + juce::String(e.what()) + ")");
    }
    catch (...)
    {
        return failedLoop("buffer-allocation-unknown-exception");
    }

    // All three sources give zeroed buffers, which is what allows them to be declared silent.
    return createLoopOver(std::move(buffers.left), std::move(buffers.right), lengthSeconds,
                          windowStartSeconds, loopNumber, LoopBufferContents::silent);
}

// The vectors are moved from only after the engine has accepted the loop. On each failure before
// that the caller still has its buffers, and handOverNewLoop relies on this to give them back to
// the reserve.
CreatedLoop LoopList::createLoopOver(std::vector<double>&& left, std::vector<double>&& right,
                                     std::optional<double> lengthSeconds,
                                     std::optional<double> windowStartSeconds, std::optional<int> loopNumber,
                                     LoopBufferContents contents)
{
    const auto requiredFrames = static_cast<std::uint32_t>(std::min(left.size(), right.size()));
    if (!isEngineReady())
        return failedLoop("engine-not-ready");
    // The count is the shorter channel, so it cannot exceed the left one: testing the left size is
    // enough to know that the cast above lost nothing.
    if (requiredFrames == 0 || left.size() > 0xFFFFFFFFu)
        return failedLoop("required-frames-zero");

    int number = 0;
    if (loopNumber)
    {
        // A number asked for must be in range and free, or the loop is refused; nothing is
        // substituted here.
        if (*loopNumber < 1 || *loopNumber > static_cast<int>(maxLoopCount))
            return failedLoop("invalid-loop-number");
        if (loops.isLoopNumberInUse(*loopNumber))
            return failedLoop("loop-number-in-use");
        number = *loopNumber;
    }
    else
    {
        // The lowest free number is taken: with 1, 2 and 4 in use, the new loop gets 3.
        for (int candidate = 1; candidate <= static_cast<int>(maxLoopCount) && number == 0; ++candidate)
            if (!loops.isLoopNumberInUse(candidate))
                number = candidate;
        if (number == 0)
            return failedLoop("no-free-loop-number");
    }

    // Read before the loop is added, since the list is no longer empty afterwards.
    const bool wasFirst = loops.empty();
    const double sr = host.loopCreationSampleRate();
    // A given length is raised to one frame if shorter; without one, the usual new loop's length
    // applies.
    const double length = lengthSeconds ? std::max(*lengthSeconds, 1.0 / sr) : newLoopLengthSeconds;
    const auto lengthFrames = std::max<std::int64_t>(std::llround(length * sr), 1);
    // The window is cut to the buffer, so a preset's short buffers get a window as short as they
    // are.
    const auto windowFrames = std::min<std::int64_t>(requiredFrames, lengthFrames);
    std::int64_t startFrames = 0;
    if (windowStartSeconds)
        startFrames = std::clamp<std::int64_t>(std::llround(*windowStartSeconds * sr), 0,
                                               static_cast<std::int64_t>(requiredFrames) - windowFrames);

    // The seconds are worked out again from whole frames, so that the engine and the control
    // values below describe the same window.
    auto request = makeLoopCreateRequest(left.data(), right.data(), requiredFrames,
                                         static_cast<double>(startFrames) / sr,
                                         static_cast<double>(windowFrames) / sr, newLoopNote);
    request.contents = contents;
    const auto created = engine.createLoop(request);
    // Up to here neither the list nor the control values have changed, so a refusal needs no
    // undoing.
    if (created.status != EngineStatus::ok)
    {
        const auto code = static_cast<int>(created.status);
        return failedLoop(juce::String("engine.createLoop status=") + engineStatusName(created.status) +
                          " (" + juce::String(code) + ")");
    }
    const auto handle = created.handle;
    engine.setRecordFadeTime(handle, newLoopFadeSeconds);

    VoiceParameters parameters;
    parameters.loopStartSeconds = static_cast<double>(startFrames) / sr;
    parameters.loopLengthSeconds = static_cast<double>(windowFrames) / sr;
    // The first loop of an empty list gets another channel mode than the later ones.
    parameters.midiChannelMode = wasFirst ? 1 : 0;
    if (!loops.empty())
        if (const auto* last = values.liveLoopControls.find(voiceHandleKey(loops.back().handle)))
            parameters.dawSyncEnabled = last->parameters.dawSyncEnabled;

    // The loop's value block comes with the loop and goes with it (forgetLoop).
    const auto key = voiceHandleKey(handle);
    limitModesAndLiveInput(parameters);
    values.liveLoopControls.insertOrAssign(key, makeLoopControls(parameters));
    values.markControlStateDirty();

    LoopRecord record;
    record.handle = handle;
    record.loopNumber = static_cast<std::uint8_t>(number);
    // Moving a vector hands over its storage, so the pointers the engine was given in the request
    // stay good.
    record.left = std::move(left);
    record.right = std::move(right);
    loops.add(std::move(record));

    // Comes after the add, because the published lists are built from the registry.
    publishVoiceHandles();
    recording.prunePendingTransport();
    host.refreshInputRouting();
    return {handle, {}};
}

// Takes over buffers that already hold audio. The loop is created with a default window first, and
// then the engine is told where the audio lies. The reason for a failure is written only if the
// caller passed a place for it.
std::optional<VoiceHandle> LoopList::createLoopOverBuffers(std::vector<double>&& left,
                                                           std::vector<double>&& right,
                                                           const LoopAudioDump& placement,
                                                           std::optional<int> loopNumber,
                                                           juce::String* failure)
{
    auto fail = [failure](const juce::String& reason) -> std::optional<VoiceHandle>
    {
        if (failure != nullptr)
            *failure = reason;
        return std::nullopt;
    };
    if (!isEngineReady())
        return fail("engine-not-ready");
    const std::size_t frames = left.size();
    // Both channels must have the same length here, whereas createLoopOver would settle for the
    // shorter.
    if (frames == 0 || frames != right.size() || frames > 0xFFFFFFFFu)
        return fail("no audio");
    const auto n = static_cast<std::uint32_t>(frames);

    int number = 0;
    // The number is a wish: if it is out of range or taken, the lowest free one is used. Asking
    // for 3 while 3 is in use and 1 is free gives 1.
    if (loopNumber && *loopNumber >= 1 && *loopNumber <= static_cast<int>(maxLoopCount) &&
        !loops.isLoopNumberInUse(*loopNumber))
        number = *loopNumber;
    for (int candidate = 1; candidate <= static_cast<int>(maxLoopCount) && number == 0; ++candidate)
        if (!loops.isLoopNumberInUse(candidate))
            number = candidate;
    if (number == 0)
        return fail("no-free-loop-number");

    // The buffers move into the new loop, their storage stays where the engine points.
    const auto created = createLoopOver(std::move(left), std::move(right), std::nullopt, std::nullopt, number,
                                        LoopBufferContents::unknown);
    if (!created.loop)
        return fail(created.message);
    const auto handle = *created.loop;
    const auto* record = loops.findLoop(handle);

    // The audio is already in the loop's own buffers: the engine only places it.
    LoopAudioDump dump = fitPlacement(placement, n);
    dump.left = record->left.data();
    dump.right = record->right.data();
    // Rates of zero are raised to 1.
    dump.sampleRate = std::max(placement.sampleRate, 1u);
    dump.sourceSampleRate = std::max(placement.sourceSampleRate, 1u);
    if (const auto status = engine.placeLoopDump(handle, dump); status != EngineStatus::ok)
    {
        // The loop is already in the list by now and has to be taken out of every place again. The
        // caller's vectors have been moved from, so the audio does not return to them.
        takeBackLoop(handle);
        return fail(juce::String("engine.loadLoopDump status=") + engineStatusName(status));
    }
    host.storeLoadedWindow(handle);
    return handle;
}

void LoopList::restoreLoopValues(VoiceHandle loop, const VoiceParameters& values)
{
    // The argument hides the member of the same name: these are the values to restore, not the
    // live blocks. The push carries the window along, and the request to the host then covers the
    // whole control block.
    door.pushLoopValues(loop, values, LoopWindowMode::setStartAndLength);
    host.requestLoopControls(loop, makeLoopControls(values));
}

// Empties the list inside a structural change. Each loop's grid notes are released before the
// engine destroys it. The records stay until the walk over them is done and are then cleared
// together, so that the lists are published once, not once for every loop.
void LoopList::clearAllLoops()
{
    recording.resetRecordChain();
    recording.clearArmedMarks();
    for (const auto& record : loops)
    {
        grid.releaseGridNotesForVoice(record.handle);
        engine.destroyLoop(record.handle);
        forgetLoop(record.handle);
        values.forgetLoopControls(record.handle);
    }
    loops.clear();
    recording.forgetAllRecordingState();
    grid.forgetGridNotes();
    grid.resetGridState();
    grid.clearMonomeEnvelopeBindings();
    publishVoiceHandles();
    recording.prunePendingTransport();
}

// Undoes a loop that was just created, inside the same structural change. Unlike removeLoop it
// does not ask whether the engine agreed; the loop goes from the list in any case. The engine lets
// go first, before the record with the buffers is erased.
void LoopList::takeBackLoop(VoiceHandle loop)
{
    engine.destroyLoop(loop);
    forgetLoop(loop);
    values.forgetLoopControls(loop);
    loops.eraseIf([loop](const LoopRecord& r) { return sameVoiceHandle(r.handle, loop); });
    publishVoiceHandles();
    recording.prunePendingTransport();
}

// Drops what is kept beside the list for one loop. The engine's voice, the registry's record and
// forgetLoopControls are left to the caller, as clearAllLoops needs its records to stay until its
// walk ends.
void LoopList::forgetLoop(VoiceHandle loop)
{
    const auto key = voiceHandleKey(loop);
    values.liveLoopControls.erase(key);
    values.markControlStateDirty();
    recording.forgetRecordingStateOf(loop);
    grid.forgetGridNotesOfVoice(loop);
    grid.removeMonomeEnvelopeBindingsForVoice(key);
}

void LoopList::publishVoiceHandles()
{
    grid.pruneGridTileAssignments();
    // A fresh vector is built and then stored whole, so anyone still holding the earlier one keeps
    // a complete list that does not change under them. The grid's list is handed over in the same
    // way.
    auto handles = std::make_shared<std::vector<VoiceHandle>>();
    handles->reserve(loops.size());
    for (const auto& record : loops)
        handles->push_back(record.handle);
    publishedVoiceHandles.store(std::move(handles));
    auto gridLoops = std::make_shared<::GridLoopList>();
    gridLoops->reserve(loops.size());
    for (const auto& record : loops)
        gridLoops->push_back({record.handle, record.loopNumber});
    grid.publishGridLoops(std::move(gridLoops));
    host.noteSettingsChanged();
}

std::vector<VoiceHandle> LoopList::getVoiceHandles() const
{
    const auto snapshot = getVoiceHandlesSnapshot();
    // Gives the caller a copy of its own, empty if nothing has been published yet.
    return snapshot != nullptr ? *snapshot : std::vector<VoiceHandle>{};
}

//======================================================================================================
// Message thread

void LoopList::runStructuralHandOver(const std::function<void()>& change)
{
    // The hand-over lasts until the end of this scope, so the change runs wholly inside it and
    // should be kept short.
    const StructuralChanges::HandOver handOver(structural);
    change();
}

bool LoopList::makeSilentLoopBuffers(std::uint32_t frames, std::vector<double>& left,
                                     std::vector<double>& right)
{
    auto buffers = reserve.take(frames);
    if (!buffers)
        buffers = makeLoopBuffers(frames);
    // On failure the caller's vectors are left as they were. No further pair is ordered here,
    // unlike in takeNewLoopBuffers.
    if (!buffers)
        return false;
    left = std::move(buffers->left);
    right = std::move(buffers->right);
    return true;
}

// The reserve matches pairs by exact length, so the order for a pair and the later take must both
// get their count here. After a change of the engine's rate the count differs, and a pair made for
// the old rate no longer fits.
std::uint32_t LoopList::newLoopFrames() const
{
    const double rate = engineSampleRate.load(std::memory_order_relaxed);
    const double sr = rate > 0.0 ? rate : defaultSampleRateHz;
    return framesForSeconds(allocationSecondsFor(newLoopLengthSeconds), sr);
}

std::optional<LoopBuffers> LoopList::takeNewLoopBuffers(std::uint32_t frames)
{
    auto buffers = reserve.take(frames);
    if (!buffers)
        buffers = makeLoopBuffers(frames);
    // Ordered after the take: before it the old pair would still count as ready, and no new one
    // would be made.
    reserve.keepReady(frames);
    return buffers;
}

std::optional<VoiceHandle> LoopList::handOverNewLoop(std::optional<int> loopNumber)
{
    // The buffers are made before the hand-over, so that an allocation does not lengthen it.
    auto buffers = takeNewLoopBuffers(newLoopFrames());
    if (!buffers)
        return std::nullopt;
    CreatedLoop created;
    {
        const StructuralChanges::HandOver handOver(structural);
        created = createLoopOver(std::move(buffers->left), std::move(buffers->right), newLoopLengthSeconds,
                                 newLoopWindowStartSeconds, loopNumber, LoopBufferContents::silent);
        // Published inside the hand-over, so that the new loop's values are out before audio goes
        // on.
        host.publishControlStateNow();
    }
    // The buffers are still here and still zero when the creation failed, as the reserve expects
    // of a pair given back. This waits until the hand-over is over.
    if (!created.loop)
        reserve.giveBack(std::move(*buffers));
    return created.loop;
}

std::optional<VoiceHandle> LoopList::addLoop()
{
    if (!isEngineReady())
        return std::nullopt;
    return handOverNewLoop(std::nullopt);
}

bool LoopList::removeLoop(VoiceHandle loop)
{
    if (!isEngineReady() || loops.findLoop(loop) == nullptr)
        return false;

    // The loop's buffers are freed when the hand-over ends.
    const StructuralChanges::HandOver handOver(structural);
    // Released while the loop's voice still exists in the engine.
    grid.releaseGridNotesForVoice(loop);
    const bool destroyed = engine.destroyLoop(loop) == EngineStatus::ok;
    // If the engine refuses, the loop stays in the list with its values, and only its grid notes
    // have ended.
    if (destroyed)
    {
        forgetLoop(loop);
        values.forgetLoopControls(loop);
        loops.eraseIf([loop](const LoopRecord& r) { return sameVoiceHandle(r.handle, loop); });
        publishVoiceHandles();
        recording.prunePendingTransport();
        host.refreshInputRouting();
    }
    host.publishControlStateNow();
    return destroyed;
}

// Both halves in one call, for a caller that can wait for the copying. The halves are also
// separate methods, so that the wait and the hand-over can be done apart.
std::optional<VoiceHandle> LoopList::duplicateLoop(VoiceHandle source)
{
    auto audio = prepareDuplicate(source);
    if (!audio)
        return std::nullopt;
    return finishDuplicate(source, *audio);
}

std::optional<DuplicateSource> LoopList::prepareDuplicate(VoiceHandle source)
{
    return duplicateAudio.prepare(source);
}

std::optional<VoiceHandle> LoopList::finishDuplicate(VoiceHandle source, DuplicateSource& audio)
{
    // Each round tries to take the copy back in a hand-over of its own. That scope ends before the
    // wait, because the copy catches up beside running audio. The loop ends with a matching copy
    // or with a source that has gone from the engine.
    for (;;)
    {
        {
            const StructuralChanges::HandOver handOver(structural);
            if (duplicateAudio.takeBack(audio))
            {
                const auto copy = duplicateLoopSuspended(source, audio);
                host.publishControlStateNow();
                return copy;
            }
        }
        // A block rewrote more of the source than a share: the copy catches up beside audio first.
        if (!duplicateAudio.waitUntilMatching(audio))
            return std::nullopt;
    }
}

std::optional<VoiceHandle> LoopList::duplicateLoopSuspended(VoiceHandle source, DuplicateSource& audio)
{
    // Read now, as the vectors are moved away below.
    const auto frames = static_cast<std::uint32_t>(audio.buffers.left.size());

    // The copy takes the source's newest values, changes submitted since the last block included, with its LFO
    // cells: the rate it is set to play at, not the engine's rate of the moment (a tape stop's glide, a step of
    // an LFO).
    host.mergePendingControlChanges();
    LoopControls sourceControls = makeLoopControls(VoiceParameters{});
    // The block is copied, not pointed at, because createLoopOver inserts another block into the
    // same collection. A source without a block gives default values.
    if (const auto* block = values.liveLoopControls.find(voiceHandleKey(source)))
        sourceControls = *block;

    // Taken once and used for the placement, the window, the position and the transport, so that
    // all of them describe the same moment.
    const auto state = engine.getLoopState(source);
    const auto window = engine.getLoopWindowSeconds(source);
    // The buffers become the copy's own; the engine places the audio in them without another pass over them.
    const auto created =
        createLoopOver(std::move(audio.buffers.left), std::move(audio.buffers.right), std::nullopt,
                       std::nullopt, std::nullopt, LoopBufferContents::unknown);
    const auto copy = created.loop;
    if (!copy || loops.findLoop(*copy) == nullptr)
        return std::nullopt;
    // From here on a failed step answers none but keeps the copy in the list.
    const auto* copyRecord = loops.findLoop(*copy);

    auto parameters = sourceControls.parameters;

    if (state.status != EngineStatus::ok)
        return std::nullopt;

    const double frameRate = duplicateAudio.frameRate();
    // Serves the diagnostics line alone; the placement works from the state's own ratio.
    const double ratio = std::max(state.sourceRateRatio, smallestRateRatio);

    if (window.status != EngineStatus::ok)
        return std::nullopt;

    // Seconds become frames at the source's own rate. With a ratio of 0.5 and an engine at 48000,
    // a window starting at 2 s starts at frame 48000.
    auto dump = describeLoopDump(state, window, frames, frameRate);
    dump.left = copyRecord->left.data();
    dump.right = copyRecord->right.data();
    if (engine.placeLoopDump(*copy, dump) != EngineStatus::ok)
        return std::nullopt;
    // The copy holds all of the source's buffers, audio left outside its recorded range included.
    engine.takeAudioFramesOf(*copy, source);

    // The window comes from the engine's report, not from the stored values; the rest of the
    // parameters are the source's.
    parameters.loopStartSeconds = window.start;
    parameters.loopLengthSeconds = clampLoopLengthSeconds(window.end - window.start);
    door.pushLoopValues(*copy, parameters, LoopWindowMode::setStartAndLength);
    // The push takes only the parameters, so the LFO cells are copied by hand into the block that
    // createLoopOver made.
    if (auto* copied = values.liveLoopControls.find(voiceHandleKey(*copy)))
        copied->lfos = sourceControls.lfos;
    host.refreshInputRouting();

    // The position is set before play and record, so that the copy starts where the source stands.
    if (engine.setPlaybackPositionSeconds(*copy, state.positionSeconds) != EngineStatus::ok)
        return std::nullopt;
    if (state.isPlaying)
        engine.applyTransportAction(*copy, TransportAction::Play);
    if (state.isRecording)
        host.startRecording(*copy);

    if (isDebugDuplicateEnabled())
        duplicateAudio.logDiagnostics(engine, *copy, state.sourceRateRatio, state.currentRate,
                                      parameters.playbackRate, ratio * frameRate);
    return copy;
}

void LoopList::applyGridLoopRequests()
{
    if (host.isShuttingDown())
        return;

    // Removals first, as the grid handles a held removal before new assignments within a block.
    loops.takeGridLoopRemovals([this](VoiceHandle loop) { removeLoop(loop); });

    const auto creations = loops.takeGridLoopCreations();
    for (int number = 1; number <= static_cast<int>(maxLoopCount); ++number)
    {
        // Bit number - 1 stands for a loop number: a value of 5 asks for loops 1 and 3. Requests
        // for a number already in use are dropped, and each loop made gets its own hand-over.
        if ((creations & (1u << (number - 1))) == 0 || !isEngineReady() || loops.isLoopNumberInUse(number))
            continue;
        handOverNewLoop(number);
    }

    // A grid can ask for a loop at any moment: its buffers wait ready.
    if (isEngineReady() && host.isGridConnected())
        reserve.keepReady(newLoopFrames());
}

// Works in two passes: buffers for the entries are made first while the old loops play on, then
// one hand-over clears the list and fills it again. The old loops go even if entries fail, and the
// entries that succeed stay. An empty preset thus leaves an empty list and counts as success.
bool LoopList::replaceLoopsFromPreset(const std::vector<LoopPreset>& loopPresets, juce::String* outcome)
{
    if (!isEngineReady())
    {
        if (outcome != nullptr)
            *outcome = "engine-not-ready";
        return false;
    }

    const double rate = host.loopCreationSampleRate();
    // The length of one frame, the least an entry may ask for. The inner limit keeps the division
    // away from zero.
    const double minAllocation = 1.0 / std::max(rate, 1.0);
    juce::Logger::writeToLog(
        "[presets][debug] replaceLoopsFromPreset begin requestedLoops=" +
        juce::String(static_cast<int>(loopPresets.size())) + " sampleRate=" + juce::String(rate, 3) +
        " minAllocationSeconds=" + juce::String(minAllocation, 9) +
        " engineConfiguredSampleRate=" + juce::String(engineSampleRate.load(std::memory_order_relaxed), 3));

    // Every loop's buffers are made while audio runs. On Linux an allocation beyond memory succeeds and the
    // process dies when the pages are touched, so the buffers of the whole preset are counted against the
    // budget before each one is made. Entries beyond the sixteen loop numbers get no buffers.
    struct PreparedLoop
    {
        double allocation = 0.0;
        double requestedFrames = 0.0;
        std::uint32_t requiredFrames = 0;
        std::optional<LoopBuffers> buffers;
        juce::String failure;
    };
    std::vector<PreparedLoop> prepared(loopPresets.size());
    const std::uint64_t budget = getMemoryBudgetBytes();
    std::uint64_t allocatedBytes = 0;
    std::size_t madeLoops = 0;
    for (std::size_t i = 0; i < loopPresets.size(); ++i)
    {
        const auto& entry = loopPresets[i];
        auto& loop = prepared[i];
        const double asked =
            std::isfinite(entry.allocationSeconds) ? entry.allocationSeconds : defaultAllocationSeconds;
        loop.allocation = std::max(asked, minAllocation);
        loop.requestedFrames = std::round(loop.allocation * rate);
        // Limited while still a double, because converting one beyond 32 bits is undefined. An
        // entry of 10 s at 48000 needs 480000 frames, or 7680000 bytes.
        loop.requiredFrames =
            static_cast<std::uint32_t>(std::clamp(loop.requestedFrames, 1.0, largestFrameCount));
        const auto bytes = static_cast<std::uint64_t>(loop.requiredFrames) * loopBufferBytesPerFrame;
        // Only pairs really made count towards the total, so a smaller entry after one that was
        // too large may still fit.
        if (bytes > budget || allocatedBytes + bytes > budget)
            loop.failure = "buffer-allocation-over-budget";
        else if (madeLoops < maxLoopCount)
        {
            loop.buffers = makeLoopBuffers(loop.requiredFrames);
            if (!loop.buffers)
                loop.failure = "buffer-allocation-bad_alloc";
            else
            {
                allocatedBytes += bytes;
                ++madeLoops;
            }
        }
    }

    juce::StringArray errors;
    {
        // Only the exchange is left: the audio thread waits for it instead of losing blocks.
        const StructuralChanges::HandOver handOver(structural);
        clearAllLoops();

        for (std::size_t i = 0; i < loopPresets.size(); ++i)
        {
            const auto& entry = loopPresets[i];
            auto& made = prepared[i];
            // A failure from the first pass is carried in here, so that such an entry skips the
            // attempts below and is reported.
            CreatedLoop created{std::nullopt, made.failure};
            if (made.buffers)
                created =
                    createLoopOver(std::move(made.buffers->left), std::move(made.buffers->right),
                                   std::nullopt, std::nullopt, std::nullopt, LoopBufferContents::silent);
            else if (created.message.isEmpty() && loops.size() >= maxLoopCount)
                created.message = "no-free-loop-number";
            else if (created.message.isEmpty())
                // Beyond the buffers made, a number that an entry which failed below gave back.
                created = createLoop(made.requiredFrames, std::nullopt, std::nullopt, std::nullopt);
            if (!created.loop)
            {
                errors.add("loop[" + juce::String(static_cast<int>(i)) +
                           "]: failed to allocate loop (reason=" +
                           (created.message.isEmpty() ? juce::String("unknown") : created.message) +
                           ", requested_allocation_seconds=" + juce::String(entry.allocationSeconds, 9) +
                           ", clamped_allocation_seconds=" + juce::String(made.allocation, 9) +
                           ", requested_frames=" + wholeNumberText(made.requestedFrames) +
                           ", required_frames=" + juce::String(made.requiredFrames) +
                           ", sample_rate=" + juce::String(rate, 3) + ")");
                // One failed entry does not stop the others.
                continue;
            }

            const auto loop = *created.loop;
            const auto applied =
                door.pushLoopValues(loop, entry.parameters, LoopWindowMode::setStartAndLength);
            // A loop whose values were refused is not left half set up: its notes end first, then
            // it is taken back and its number is free for the next entry.
            if (!applied.ok())
            {
                errors.add("loop[" + juce::String(static_cast<int>(i)) + "]: apply failed (" +
                           juce::String(applied.describe()) + ")");
                grid.releaseGridNotesForVoice(loop);
                takeBackLoop(loop);
                continue;
            }
        }
        // Done once for the whole exchange, after the last entry, and still inside the hand-over.
        host.refreshInputRouting();
        host.publishControlStateNow();
    }

    if (outcome != nullptr)
        *outcome = errors.isEmpty() ? juce::String("ok") : errors.joinIntoString("\n");
    return errors.isEmpty();
}
} // namespace vorl
