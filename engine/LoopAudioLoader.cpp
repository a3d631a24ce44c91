/*
 * Loads samples into a stopped loop and brings the voice, the buffer registry and the window queue
 * into agreement on where the audio lies. Plain audio and dumps meet in one path that takes a
 * frame layout plus two choices: copy or adopt in place, and keep or drop windows already queued.
 * Dumps are first checked and, if they hold just their recorded range, rebased to frame 0. A step
 * that fails returns its status at once, and the steps before it are not undone.
 */
#include "engine/LoopAudioLoader.h"

#include "engine/WrapReach.h"

namespace vorl
{
// Publishes the position the voice already shows, so that stopping alone does not move it; load
// publishes the window's start once everything is placed.
EngineStatus LoopAudioLoader::stopForLoading(VoiceHandle handle) noexcept
{
    Voice& voice = slots.voice(handle.index);
    voice.setRecordEnabled(false);
    voice.setPlaybackEnabled(false);
    return publish(handle, voice.getPublishedPositionSeconds());
}

EngineStatus LoopAudioLoader::loadLoopAudio(VoiceHandle handle, const LoopAudioSource& source) noexcept
{
    const LoadedFrames whole{0, source.frameCount, 0, source.frameCount, 0, source.frameCount};
    return load(handle, source, whole, AudioArrival::copied, EarlierWindows::land);
}

EngineStatus LoopAudioLoader::load(VoiceHandle handle, const LoopAudioSource& source,
                                   const LoadedFrames& frames, AudioArrival arrival,
                                   EarlierWindows earlier) noexcept
{
    // The checks on handle, pointers, length and buffer identity come before the stop, so a
    // request refused by them leaves a playing loop untouched.
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    if (source.left == nullptr || source.right == nullptr)
        return EngineStatus::null_pointer;
    Voice& voice = slots.voice(handle.index);
    if (source.frameCount == 0 || source.frameCount > voice.getCapacityFrames())
        return EngineStatus::invalid_argument;
    if (arrival == AudioArrival::inPlace && !voice.holdsBuffers(source.left, source.right))
        return EngineStatus::invalid_argument;

    stopForLoading(handle);
    const EngineStatus loaded = arrival == AudioArrival::inPlace
                                    ? voice.adoptAudio(source.frameCount)
                                    : voice.loadAudio(source.left, source.right, source.frameCount);
    if (loaded != EngineStatus::ok)
        return loaded;
    if (const EngineStatus placed = voice.setLoadedRecordedRange(frames.recordedStart, frames.recordedEnd,
                                                                 frames.regionStart, frames.regionEnd);
        placed != EngineStatus::ok)
        return placed;
    const double sampleRate = slots.sampleRate();
    // A rate of 0, below 0 or NaN means the engine's own. A 44100 Hz source in a 48000 Hz engine
    // gives a ratio of 0.91875.
    const double sourceRate = source.sourceSampleRate > 0.0 ? source.sourceSampleRate : sampleRate;
    voice.values().setSourceRateRatio(sourceRate / sampleRate);

    const std::uint32_t slot = handle.index;
    // Done before the loaded window is queued, or that window would be dropped with the earlier
    // ones.
    if (earlier == EarlierWindows::dropped)
        windows.discardQueued(slot);
    LoopBufferRegistry& buffers = slots.buffers();
    // The window is set before settleAudioFrames because the registry joins the current window to
    // the audio range it records there; an old window would widen that range.
    if (const EngineStatus set = buffers.setLoopWindow(slot, frames.windowStart, frames.windowEnd);
        set != EngineStatus::ok)
        return set;
    if (const EngineStatus queued = windows.queueWindowFrames(handle, frames.windowStart, frames.windowEnd);
        queued != EngineStatus::ok)
        return queued;
    if (const EngineStatus set = buffers.setRecordedRange(slot, frames.recordedStart, frames.recordedEnd);
        set != EngineStatus::ok)
        return set;
    if (const EngineStatus settled = settleAudioFrames(slot, frames, source.frameCount, sourceRate, arrival);
        settled != EngineStatus::ok)
        return settled;
    publish(handle, frames.windowStart / slots.loopFrameRate(slot));
    return EngineStatus::ok;
}

EngineStatus LoopAudioLoader::settleAudioFrames(std::uint32_t slot, const LoadedFrames& frames,
                                                std::uint32_t frameCount, double sourceRate,
                                                AudioArrival arrival) noexcept
{
    LoopBufferRegistry& buffers = slots.buffers();
    // A wrap's shortest fade reads past the recorded range, so what the save held there stays: an overdub's
    // images before a take that began on the window's start, the spline's frames beyond a tail.
    const AudioSpan kept =
        loadedAudioAround(frames.recordedStart, frames.recordedEnd, frameCount, sourceRate);
    // The caller of a placement has silenced the rest; a copy zeroed the buffers beyond its audio.
    if (arrival == AudioArrival::inPlace)
        return buffers.setAudioFrames(slot, kept.start, kept.end);
    // A copy first counts as audio from 0 to frameCount, so that keepAudioWithin then knows which
    // samples outside the kept span to silence.
    if (const EngineStatus set = buffers.setAudioFrames(slot, 0, frameCount); set != EngineStatus::ok)
        return set;
    return buffers.keepAudioWithin(slot, kept.start, kept.end);
}

EngineStatus LoopAudioLoader::loadLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept
{
    return loadDump(handle, dump, AudioArrival::copied);
}

EngineStatus LoopAudioLoader::placeLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept
{
    return loadDump(handle, dump, AudioArrival::inPlace);
}

EngineStatus LoopAudioLoader::loadDump(VoiceHandle handle, const LoopAudioDump& dump,
                                       AudioArrival arrival) noexcept
{
    if (dump.left == nullptr || dump.right == nullptr)
        return EngineStatus::null_pointer;
    // The source's own rate wins when given, but sampleRate must still be nonzero.
    const std::uint32_t sourceRate = dump.sourceSampleRate != 0 ? dump.sourceSampleRate : dump.sampleRate;
    if (dump.frameCount == 0 || dump.sampleRate == 0 || sourceRate == 0)
        return EngineStatus::invalid_argument;
    LoadedFrames frames{dump.windowStart, dump.windowEnd,   dump.recordedStart,
                        dump.recordedEnd, dump.regionStart, dump.regionEnd};
    // The window must lie within the recorded range, which also keeps the unsigned subtractions
    // below from wrapping.
    if (frames.recordedStart >= frames.recordedEnd || frames.windowStart >= frames.windowEnd ||
        frames.windowStart < frames.recordedStart || frames.windowEnd > frames.recordedEnd)
        return EngineStatus::invalid_argument;
    // A dump without a region of its own (an older save), or with one outside its recorded range, has its
    // recorded range for one: the audio loads all the same.
    if (frames.regionStart >= frames.regionEnd || frames.regionStart < frames.recordedStart ||
        frames.regionEnd > frames.recordedEnd)
    {
        frames.regionStart = frames.recordedStart;
        frames.regionEnd = frames.recordedEnd;
    }
    // A recorded range of 1000 to 5000 and a window of 2000 to 4000 with 4000 samples cannot be
    // positions in the samples, since 5000 exceeds 4000. The recorded length matches, so the
    // window becomes 1000 to 3000 and the recorded range 0 to 4000.
    if (frames.windowEnd > dump.frameCount || frames.recordedEnd > dump.frameCount)
    {
        // The dump holds only its recorded range: frame 0 of the samples is recordedStart.
        if (frames.recordedEnd - frames.recordedStart != dump.frameCount)
            return EngineStatus::invalid_argument;
        // recordedStart is subtracted from the other positions before it is set to 0 itself.
        frames.windowStart -= frames.recordedStart;
        frames.windowEnd -= frames.recordedStart;
        frames.regionStart -= frames.recordedStart;
        frames.regionEnd -= frames.recordedStart;
        frames.recordedStart = 0;
        frames.recordedEnd = dump.frameCount;
        if (frames.windowStart >= frames.windowEnd || frames.windowEnd > dump.frameCount)
            return EngineStatus::invalid_argument;
    }

    const LoopAudioSource source{dump.left, dump.right, dump.frameCount, static_cast<double>(sourceRate)};
    return load(handle, source, frames, arrival, EarlierWindows::dropped);
}
} // namespace vorl
