// Loop lifecycle, and the doors onto the loops' transport and readout.
#include "engine/LoopWindowFrames.h"
#include "engine/LooperEngine.h"

#include <algorithm>
#include <cstdint>

namespace vorl
{
namespace
{
// Folds each mode other than oneShotNoteMode to 0, so a created loop holds one of two values: 1
// stays 1, while 2 and 200 both become 0.
constexpr std::uint8_t normalisedNoteMode(std::uint8_t mode) noexcept
{
    return mode == NoteEnvelopeSettings::oneShotNoteMode ? NoteEnvelopeSettings::oneShotNoteMode : 0;
}

// Out-of-range modes become 0 instead of being clamped to the nearest one: 3 stays 3, but 4
// becomes 0.
constexpr std::uint8_t normalisedTapeStopMode(std::uint8_t mode) noexcept
{
    return mode >= 1 && mode <= 3 ? mode : 0;
}
} // namespace

// Checks the request, takes a slot, then sends the starting values through the same setters that
// later changes use, and places the window last. The caller gets either ok with a usable handle or
// a failure with invalidVoiceHandle; a loop that was only partly set up is destroyed before
// returning.
VoiceHandleResult LooperEngine::createLoop(const LoopCreateRequest& request) noexcept
{
    // Start and length are each held to the capacity on their own here; their sum is tested below.
    const auto startFrame = nearestFrameWithin(request.startSeconds, sampleRate, request.capacityFrames);
    const auto lengthFrames = nearestFrameWithin(request.lengthSeconds, sampleRate, request.capacityFrames);
    // The comparisons are negated so that NaN is refused too: NaN >= 0.0 is false, and its
    // negation is true. A positive length can still round to no frames (0.000001 s at 48000 Hz is
    // 0.048 frames), hence the separate test for 0. Both results are tested before they are
    // dereferenced, and the sum is taken in 64 bits so that it cannot wrap round and slip under
    // the capacity.
    if (!(sampleRate > 0.0) || !(request.startSeconds >= 0.0) || !(request.lengthSeconds > 0.0) ||
        !startFrame || !lengthFrames || *lengthFrames == 0 ||
        std::uint64_t{*startFrame} + *lengthFrames > request.capacityFrames)
        return {EngineStatus::invalid_argument, invalidVoiceHandle};

    VoiceHandle handle;
    // The slot has to come first, because the setters below find the loop through its handle. A
    // refusal returns directly; failures after this point go through destroyLoop.
    if (const EngineStatus allocated =
            slots.allocate(request, *startFrame, *startFrame + *lengthFrames, commandQueue, clock(), handle);
        allocated != EngineStatus::ok)
        return {allocated, invalidVoiceHandle};

    Voice& voice = slots.voice(handle.index);
    // Each later step runs only while status is ok, so the first refusal is the one reported and
    // nothing after it is tried.
    EngineStatus status = setLoopInputGain(handle, request.inputGainLeft, request.inputGainRight);
    if (status == EngineStatus::ok)
        status = setRecordNewGain(handle, request.recordNewGain);
    if (status == EngineStatus::ok)
        status = setRecordKeepGain(handle, request.recordKeepGain);
    if (status == EngineStatus::ok)
        status = setRecordKeepFilterHz(handle, request.keepFilterHz);
    if (status == EngineStatus::ok)
    {
        // The request is const, so the mode is normalised in a copy. These settings go straight
        // into the voice's values and not through applyLoopParameters.
        NoteEnvelopeSettings note = request.note;
        note.noteMode = normalisedNoteMode(note.noteMode);
        voice.values().setNoteEnvelopeSettings(note);
        voice.values().setTapeStopMode(normalisedTapeStopMode(request.tapeStopMode));
        status = initLoopWindow(handle, request.startSeconds, request.lengthSeconds);
    }
    if (status != EngineStatus::ok)
    {
        // The status of destroyLoop is dropped on purpose: the caller needs the reason the setup
        // failed.
        destroyLoop(handle);
        return {status, invalidVoiceHandle};
    }
    return {EngineStatus::ok, handle};
}

// The handle is checked before anything else, because the reverb send and the queued commands are
// addressed by index alone. A handle that fails the check must not touch what belongs to that
// index.
EngineStatus LooperEngine::destroyLoop(VoiceHandle handle) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    slots.release(handle);
    // The send is kept by index, so it is zeroed here and not left for the next loop that gets the
    // same slot.
    reverbBus.setLoopSend(handle.index, 0.0);
    // Otherwise they hold ring room until a block runs: restores with no block between them would fill it.
    commandQueue.discardCommandsFor(handle.index);
    return EngineStatus::ok;
}

// Only asks for the clear, and passes the handle on without a check of its own. The work is then
// moved on by advanceLoopClear or advanceLoopClears, or completed by finishLoopClear.
EngineStatus LooperEngine::clearLoop(VoiceHandle handle) noexcept
{
    return slots.requestClear(handle);
}

EngineStatus LooperEngine::finishLoopClear(VoiceHandle handle) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    return slots.voice(handle.index).finishClear();
}

// Does a bounded part of the clear, at most maxFrames. The flag means something only when the
// status is ok: a handle that fails the check also gives false.
EngineFlagResult LooperEngine::advanceLoopClear(VoiceHandle handle, std::uint64_t maxFrames) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, false};
    return {EngineStatus::ok, slots.voice(handle.index).advanceClear(maxFrames)};
}

EngineFlagResult LooperEngine::isLoopClearPending(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, false};
    return {EngineStatus::ok, slots.voice(handle.index).isClearPending()};
}

EngineFlagResult LooperEngine::isLoopTakeEndPending(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, false};
    return {EngineStatus::ok, slots.voice(handle.index).isTakeEndPending()};
}

// For a handle that fails the check, the result keeps its default values and only the status is
// replaced, so the status has to be read first.
LoopTakeSoFar LooperEngine::getLoopTakeSoFar(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
    {
        LoopTakeSoFar none;
        none.status = checked;
        return none;
    }
    return slots.voice(handle.index).getTakeSoFar();
}

// Moves the clears on by a share that grows with the block: a block of 512 frames allows 512 times
// shareFramesPerBlockFrame. The limit holds for each active loop separately, so the total work
// also grows with the number of loops. The product is taken in 64 bits.
void LooperEngine::advanceLoopClears(std::uint32_t blockFrames) noexcept
{
    // The slots are not looked at until prepared reads true.
    if (!prepared.load(std::memory_order_acquire))
        return;
    for (std::uint32_t i = 0; i < slots.capacity(); ++i)
        if (slots.isActive(i))
            slots.voice(i).advanceClear(std::uint64_t{blockFrames} * Voice::shareFramesPerBlockFrame);
}

// From here to noteOff the calls hand their arguments to transport unchanged and return its
// status; no handle check is made on this side.
EngineStatus LooperEngine::applyTransportAction(VoiceHandle handle, TransportAction action) noexcept
{
    return transport.applyTransportAction(handle, action);
}

EngineStatus LooperEngine::setPlaybackEnabled(VoiceHandle handle, bool enabled) noexcept
{
    return transport.setPlaybackEnabled(handle, enabled);
}

EngineStatus LooperEngine::setPlaybackPositionFraction(VoiceHandle handle, double fraction) noexcept
{
    return transport.setPlaybackPositionFraction(handle, fraction);
}

EngineStatus LooperEngine::setPlaybackPositionInWindow(VoiceHandle handle, double fraction) noexcept
{
    return transport.setPlaybackPositionInWindow(handle, fraction);
}

EngineStatus LooperEngine::setPlaybackPositionSeconds(VoiceHandle handle, double seconds) noexcept
{
    return transport.setPlaybackPositionSeconds(handle, seconds);
}

// Takes a start and a length, not a start and an end. createLoop uses it as its last step, and
// destroys the new loop if it fails.
EngineStatus LooperEngine::initLoopWindow(VoiceHandle handle, double startSeconds,
                                          double lengthSeconds) noexcept
{
    return transport.initLoopWindow(handle, startSeconds, lengthSeconds);
}

EngineStatus LooperEngine::noteOn(VoiceHandle handle, std::uint8_t note, std::uint8_t velocity) noexcept
{
    return transport.noteOn(handle, note, velocity);
}

EngineStatus LooperEngine::noteOff(VoiceHandle handle, std::uint8_t note) noexcept
{
    return transport.noteOff(handle, note);
}

LoopState LooperEngine::getLoopState(VoiceHandle handle) const noexcept
{
    return readout.getLoopState(handle);
}

// Returns a list by value and is not noexcept, unlike the overload below, which fills the caller's
// array.
PlayHeadSnapshotList LooperEngine::getPlayHeadSnapshots(VoiceHandle handle) const
{
    return readout.getPlayHeadSnapshots(handle);
}

EngineCountResult LooperEngine::getPlayHeadSnapshots(VoiceHandle handle, PlayHeadSnapshot* out,
                                                     std::uint64_t capacity) const noexcept
{
    return readout.getPlayHeadSnapshots(handle, out, capacity);
}

EngineCountResult LooperEngine::getLoopWrapCount(VoiceHandle handle) const noexcept
{
    return readout.getLoopWrapCount(handle);
}

EngineFlagResult LooperEngine::isRecordEnabled(VoiceHandle handle) const noexcept
{
    return readout.isRecordEnabled(handle);
}

LoopWriteState LooperEngine::getLoopWriteState(VoiceHandle handle) const noexcept
{
    return readout.getLoopWriteState(handle);
}

EngineStatus LooperEngine::exportLoopSnapshot(VoiceHandle handle, const std::string& wavPath,
                                              const std::string& jsonPath) const noexcept
{
    return readout.exportLoopSnapshot(handle, wavPath, jsonPath);
}

// Widens the copy's audio range and extent to take in the source's as well. Only this bookkeeping
// changes; no samples are moved here. A copy with audio in frames 100 to 200 and a source with 150
// to 400 leave the copy at 100 to 400.
EngineStatus LooperEngine::takeAudioFramesOf(VoiceHandle copy, VoiceHandle source) noexcept
{
    if (const EngineStatus checked = slots.check(copy); checked != EngineStatus::ok)
        return checked;
    if (const EngineStatus checked = slots.check(source); checked != EngineStatus::ok)
        return checked;
    const FrameRangeResult sourceAudio = slots.buffers().getAudioFrames(source.index);
    const FrameRangeResult copyAudio = slots.buffers().getAudioFrames(copy.index);
    // Either range being unreadable is reported as invalid_state, whatever the underlying status
    // was.
    if (sourceAudio.status != EngineStatus::ok || copyAudio.status != EngineStatus::ok)
        return EngineStatus::invalid_state;
    // A source without audio adds nothing, so the copy stays as it is and the call succeeds.
    if (sourceAudio.start >= sourceAudio.end)
        return EngineStatus::ok;
    // The start of an empty copy must stay out of the minimum: with a copy at 0 to 0 and a source
    // at 500 to 900, the range would otherwise begin at 0 and not at 500.
    const std::uint32_t start =
        copyAudio.start < copyAudio.end ? std::min(copyAudio.start, sourceAudio.start) : sourceAudio.start;
    const std::uint32_t end = std::max(copyAudio.end, sourceAudio.end);
    // Tighter: the copy's own extent after its placement, and the source's.
    AudioExtentResult extent = slots.buffers().getAudioExtent(copy.index);
    // The joined spans are built before setAudioFrames and stored after it, so they do not depend
    // on what that call does to the stored extent.
    extent.spans.add(slots.buffers().getAudioExtent(source.index).spans);
    if (const EngineStatus set = slots.buffers().setAudioFrames(copy.index, start, end);
        set != EngineStatus::ok)
        return set;
    return slots.buffers().setAudioExtent(copy.index, extent.spans);
}

AudioExtentResult LooperEngine::getLoopAudioExtent(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, {}};
    return slots.buffers().getAudioExtent(handle.index);
}

// The result carries no status on this path, so a handle that fails the check is answered with
// everything noted as written: the caller then does too much work, not too little.
WrittenFrames LooperEngine::takeWrittenFrames(VoiceHandle handle) noexcept
{
    if (slots.check(handle) != EngineStatus::ok)
    {
        WrittenFrames unknown;
        unknown.noteEverything();
        return unknown;
    }
    return slots.voice(handle.index).takeWrittenFrames();
}

LoopExportPlacement LooperEngine::getLoopExportPlacement(VoiceHandle handle) const noexcept
{
    return readout.getLoopExportPlacement(handle);
}
} // namespace vorl
