#include "engine/LoopAudioLoader.h"

namespace vorl
{
EngineStatus LoopAudioLoader::stopForLoading(VoiceHandle handle) noexcept
{
    Voice& voice = slots.voice(handle.index);
    voice.setRecordEnabled(false);
    voice.setPlaybackEnabled(false);
    return publish(handle, voice.getPublishedPositionSeconds());
}

EngineStatus LoopAudioLoader::loadLoopAudio(VoiceHandle handle, const LoopAudioSource& source) noexcept
{
    return loadLoopSource(handle, source, AudioArrival::copied);
}

EngineStatus LoopAudioLoader::loadLoopSource(VoiceHandle handle, const LoopAudioSource& source,
                                             AudioArrival arrival) noexcept
{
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
    const double sampleRate = slots.sampleRate();
    const double sourceRate = source.sourceSampleRate > 0.0 ? source.sourceSampleRate : sampleRate;
    voice.values().setSourceRateRatio(sourceRate / sampleRate);

    const std::uint32_t slot = handle.index;
    if (const EngineStatus set = slots.buffers().setLoopWindow(slot, 0, source.frameCount);
        set != EngineStatus::ok)
        return set;
    if (const EngineStatus queued = windows.queueWindowFrames(handle, 0, source.frameCount);
        queued != EngineStatus::ok)
        return queued;
    if (const EngineStatus set = slots.buffers().setRecordedRange(slot, 0, source.frameCount);
        set != EngineStatus::ok)
        return set;
    publish(handle, 0.0);
    return EngineStatus::ok;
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
    const std::uint32_t sourceRate = dump.sourceSampleRate != 0 ? dump.sourceSampleRate : dump.sampleRate;
    if (dump.frameCount == 0 || dump.sampleRate == 0 || sourceRate == 0)
        return EngineStatus::invalid_argument;
    std::uint32_t windowStart = dump.windowStart;
    std::uint32_t windowEnd = dump.windowEnd;
    std::uint32_t recordedStart = dump.recordedStart;
    std::uint32_t recordedEnd = dump.recordedEnd;
    if (recordedStart >= recordedEnd || windowStart >= windowEnd || windowStart < recordedStart ||
        windowEnd > recordedEnd)
        return EngineStatus::invalid_argument;
    if (windowEnd > dump.frameCount || recordedEnd > dump.frameCount)
    {
        // The dump holds only its recorded range: frame 0 of the samples is recordedStart.
        if (recordedEnd - recordedStart != dump.frameCount)
            return EngineStatus::invalid_argument;
        windowStart -= recordedStart;
        windowEnd -= recordedStart;
        recordedStart = 0;
        recordedEnd = dump.frameCount;
        if (windowStart >= windowEnd || windowEnd > dump.frameCount)
            return EngineStatus::invalid_argument;
    }

    const LoopAudioSource source{dump.left, dump.right, dump.frameCount, static_cast<double>(sourceRate)};
    if (const EngineStatus loaded = loadLoopSource(handle, source, arrival); loaded != EngineStatus::ok)
        return loaded;
    const std::uint32_t slot = handle.index;
    if (const EngineStatus set = slots.buffers().setLoopWindow(slot, windowStart, windowEnd);
        set != EngineStatus::ok)
        return set;
    if (const EngineStatus queued = windows.queueWindowFrames(handle, windowStart, windowEnd);
        queued != EngineStatus::ok)
        return queued;
    if (const EngineStatus set = slots.buffers().setRecordedRange(slot, recordedStart, recordedEnd);
        set != EngineStatus::ok)
        return set;
    publish(handle, windowStart / slots.loopFrameRate(slot));
    return EngineStatus::ok;
}
} // namespace vorl
