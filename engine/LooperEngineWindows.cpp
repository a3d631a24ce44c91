// Loop windows and loading audio into loops.
#include "engine/LoopWindowFrames.h"
#include "engine/LooperEngine.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
EngineStatus LooperEngine::setLoopWindowSeconds(VoiceHandle handle, double startSeconds,
                                                double endSeconds) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    const std::uint64_t queuedAt = clock();
    const double frameRate = loopFrameRate(handle.index);
    const FrameWindow window =
        framesOfWindow(startSeconds, endSeconds, frameRate, voices[handle.index].getCapacityFrames());
    if (!(frameRate > 0.0) || !window.valid)
        return EngineStatus::invalid_argument;

    EngineCommand command;
    command.kind = EngineCommandKind::SetLoopWindow;
    command.voice = handle;
    command.sampleTime = queuedAt;
    command.windowStartSeconds = startSeconds;
    command.windowEndSeconds = endSeconds;
    return commandQueue.pushCommand(command) ? EngineStatus::ok : EngineStatus::queue_overflow;
}

EngineStatus LooperEngine::queueWindowFrames(VoiceHandle handle, std::int64_t startFrame,
                                             std::int64_t endFrame) noexcept
{
    const double frameRate = loopFrameRate(handle.index);
    return setLoopWindowSeconds(handle, static_cast<double>(startFrame) / frameRate,
                                static_cast<double>(endFrame) / frameRate);
}

EngineStatus LooperEngine::setLoopWindowFractions(VoiceHandle handle, double startFraction,
                                                  double endFraction) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    if (!(sampleRate > 0.0) || !std::isfinite(startFraction) || !std::isfinite(endFraction))
        return EngineStatus::invalid_argument;
    startFraction = std::clamp(startFraction, 0.0, 1.0);
    endFraction = std::clamp(endFraction, 0.0, 1.0);
    if (startFraction >= endFraction)
        return EngineStatus::invalid_argument;

    const Voice& voice = voices[handle.index];
    std::uint32_t baseStart = voice.getLoopStart();
    std::uint32_t baseEnd = voice.getLoopEnd();
    if (voice.isRegionValid() && voice.getRegionStart() < voice.getRegionEnd())
    {
        baseStart = voice.getRegionStart();
        baseEnd = voice.getRegionEnd();
    }
    else if (baseStart >= baseEnd)
    {
        return EngineStatus::invalid_state;
    }
    const double frameRate = loopFrameRate(handle.index);
    const double baseStartSeconds = baseStart / frameRate;
    const double lengthSeconds = (baseEnd - baseStart) / frameRate;
    if (!(lengthSeconds > 0.0))
        return EngineStatus::invalid_state;
    return setLoopWindowSeconds(handle, baseStartSeconds + lengthSeconds * startFraction,
                                baseStartSeconds + lengthSeconds * endFraction);
}

EngineStatus LooperEngine::setLoopStartSeconds(VoiceHandle handle, double seconds) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    if (!(sampleRate > 0.0) || !(seconds >= 0.0) || !std::isfinite(seconds))
        return EngineStatus::invalid_argument;
    const Voice& voice = voices[handle.index];
    const std::uint32_t loopStart = voice.getLoopStart();
    const std::uint32_t loopEnd = voice.getLoopEnd();
    const std::uint32_t capacity = voice.getCapacityFrames();
    if (loopStart >= loopEnd || capacity < loopEnd - loopStart)
        return EngineStatus::invalid_state;
    const std::uint32_t length = loopEnd - loopStart;
    // Past the end of the buffer the window stops where it still fits.
    const std::uint32_t latestStart = capacity - length;
    const std::uint32_t start =
        nearestFrameWithin(seconds, loopFrameRate(handle.index), latestStart).value_or(latestStart);
    return queueWindowFrames(handle, start, std::int64_t{start} + length);
}

LooperEngine::LengthWindow LooperEngine::windowOfLength(VoiceHandle handle, double seconds) const noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return {checked, 0, 0};
    if (!(sampleRate > 0.0) || !(seconds > 0.0))
        return {EngineStatus::invalid_argument, 0, 0};
    const Voice& voice = voices[handle.index];
    const std::uint32_t loopStart = voice.getLoopStart();
    const std::uint32_t capacity = voice.getCapacityFrames();
    const auto length = nearestFrameWithin(seconds, loopFrameRate(handle.index), capacity);
    if (!length || *length == 0 || std::uint64_t{loopStart} + *length > capacity)
        return {EngineStatus::invalid_argument, 0, 0};
    return {EngineStatus::ok, loopStart, *length};
}

EngineStatus LooperEngine::setLoopLengthSeconds(VoiceHandle handle, double seconds) noexcept
{
    const LengthWindow window = windowOfLength(handle, seconds);
    if (window.status != EngineStatus::ok)
        return window.status;
    return queueWindowFrames(handle, window.start, std::int64_t{window.start} + window.length);
}

EngineStatus LooperEngine::checkLoopLengthSeconds(VoiceHandle handle, double seconds) const noexcept
{
    return windowOfLength(handle, seconds).status;
}

EngineStatus LooperEngine::initLoopWindow(VoiceHandle handle, double startSeconds,
                                          double lengthSeconds) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    Voice& voice = voices[handle.index];
    const std::uint32_t capacity = voice.getCapacityFrames();
    const double frameRate = voice.getLoopFrameRate();
    const auto start = nearestFrameWithin(startSeconds, frameRate, capacity);
    const auto length = nearestFrameWithin(lengthSeconds, frameRate, capacity);
    if (!(sampleRate > 0.0) || !(startSeconds >= 0.0) || !(lengthSeconds > 0.0) || !start || !length ||
        *length == 0 || std::uint64_t{*start} + *length > capacity)
        return EngineStatus::invalid_argument;

    voice.setRecordEnabled(false);
    voice.setPlaybackEnabled(false);
    publish(handle, voice.getPublishedPositionSeconds());
    if (const EngineStatus queued = queueWindowFrames(handle, *start, std::int64_t{*start} + *length);
        queued != EngineStatus::ok)
        return queued;
    return setPlaybackPositionSeconds(handle, *start / frameRate);
}

LoopWindowResult LooperEngine::getLoopWindowSeconds(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return {checked, 0.0, 0.0};
    const FrameRangeResult window = bufferRegistry->getLoopWindow(handle.index);
    if (window.status != EngineStatus::ok)
        return {window.status, 0.0, 0.0};
    const double frameRate = loopFrameRate(handle.index);
    return {EngineStatus::ok, window.start / frameRate, window.end / frameRate};
}

LoopWindowResult LooperEngine::getLoopWindowFractions(VoiceHandle handle) const noexcept
{
    const LoopWindowResult window = getLoopWindowSeconds(handle);
    if (window.status != EngineStatus::ok)
        return {window.status, 0.0, 1.0};
    double baseStart = window.start;
    double baseEnd = window.end;
    const Voice& voice = voices[handle.index];
    if (voice.isRegionValid() && voice.getRegionStart() < voice.getRegionEnd())
    {
        baseStart = voice.getRegionStart() / voice.getLoopFrameRate();
        baseEnd = voice.getRegionEnd() / voice.getLoopFrameRate();
    }
    const double length = baseEnd - baseStart;
    if (!(length > 0.0))
        return {EngineStatus::invalid_state, 0.0, 1.0};
    return {EngineStatus::ok, (window.start - baseStart) / length, (window.end - baseStart) / length};
}

EngineValueResult LooperEngine::getLoopWindowLength(VoiceHandle handle) const noexcept
{
    const LoopWindowResult window = getLoopWindowSeconds(handle);
    if (window.status != EngineStatus::ok)
        return {window.status, 0.0};
    return {EngineStatus::ok, window.end - window.start};
}

EngineStatus LooperEngine::stopForLoading(VoiceHandle handle) noexcept
{
    Voice& voice = voices[handle.index];
    voice.setRecordEnabled(false);
    voice.setPlaybackEnabled(false);
    return publish(handle, voice.getPublishedPositionSeconds());
}

EngineStatus LooperEngine::loadLoopAudio(VoiceHandle handle, const LoopAudioSource& source) noexcept
{
    return loadLoopSource(handle, source, AudioArrival::copied);
}

EngineStatus LooperEngine::loadLoopSource(VoiceHandle handle, const LoopAudioSource& source,
                                          AudioArrival arrival) noexcept
{
    if (const EngineStatus checked = checkLoop(handle); checked != EngineStatus::ok)
        return checked;
    if (source.left == nullptr || source.right == nullptr)
        return EngineStatus::null_pointer;
    Voice& voice = voices[handle.index];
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
    const double sourceRate = source.sourceSampleRate > 0.0 ? source.sourceSampleRate : sampleRate;
    voice.values().setSourceRateRatio(sourceRate / sampleRate);

    const std::uint32_t slot = handle.index;
    if (const EngineStatus set = bufferRegistry->setLoopWindow(slot, 0, source.frameCount);
        set != EngineStatus::ok)
        return set;
    if (const EngineStatus queued = queueWindowFrames(handle, 0, source.frameCount);
        queued != EngineStatus::ok)
        return queued;
    if (const EngineStatus set = bufferRegistry->setRecordedRange(slot, 0, source.frameCount);
        set != EngineStatus::ok)
        return set;
    publish(handle, 0.0);
    return EngineStatus::ok;
}

EngineStatus LooperEngine::loadLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept
{
    return loadDump(handle, dump, AudioArrival::copied);
}

EngineStatus LooperEngine::placeLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept
{
    return loadDump(handle, dump, AudioArrival::inPlace);
}

EngineStatus LooperEngine::loadDump(VoiceHandle handle, const LoopAudioDump& dump,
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
    if (const EngineStatus set = bufferRegistry->setLoopWindow(slot, windowStart, windowEnd);
        set != EngineStatus::ok)
        return set;
    if (const EngineStatus queued = queueWindowFrames(handle, windowStart, windowEnd);
        queued != EngineStatus::ok)
        return queued;
    if (const EngineStatus set = bufferRegistry->setRecordedRange(slot, recordedStart, recordedEnd);
        set != EngineStatus::ok)
        return set;
    publish(handle, windowStart / loopFrameRate(slot));
    return EngineStatus::ok;
}
} // namespace vorl
