/*
 * Carries out play, record, position and note requests by checking the handle, driving the loop's
 * voice and, where the position matters to readers, publishing it to the slot registry. Jumps go
 * to the voice first and are published only if it accepts them. Positions given as a fraction of
 * the window are turned into seconds and take the same path as positions in seconds. Setting up a
 * window anew also needs LoopWindows, which queues the window while the position moves at once.
 */
#include "engine/LoopTransport.h"

#include "engine/LoopWindowFrames.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
EngineStatus LoopTransport::applyTransportAction(VoiceHandle handle, TransportAction action) noexcept
{
    // Values above StopRecording are refused, so an action added after it in the enumeration also
    // needs this bound moved.
    if (static_cast<std::uint8_t>(action) > static_cast<std::uint8_t>(TransportAction::StopRecording))
        return EngineStatus::invalid_argument;
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    Voice& voice = slots.voice(handle.index);
    // Both switches are read once, before anything changes, so the branches below decide on the
    // state at entry.
    const bool playing = voice.isPlaybackEnabled();
    const bool recording = voice.isRecordEnabled();
    switch (action)
    {
    // While recording, the first toggle ends only the recording and the loop plays on; the next
    // one stops it.
    case TransportAction::TogglePlay:
        if (!playing)
            voice.setPlaybackEnabled(true);
        else if (recording)
            voice.setRecordEnabled(false);
        else
            voice.setPlaybackEnabled(false);
        break;
    // Ends a recording with the loop left playing, or starts one, switching playback on first if
    // the loop was stopped.
    case TransportAction::ToggleRecord:
        if (recording)
        {
            voice.setRecordEnabled(false);
            voice.setPlaybackEnabled(true);
            break;
        }
        if (!playing)
            voice.setPlaybackEnabled(true);
        voice.setRecordEnabled(true);
        break;
    case TransportAction::Play: voice.setPlaybackEnabled(true); break;
    // Goes through the method below so that the stopped position is published too.
    case TransportAction::Stop: return setPlaybackEnabled(handle, false);
    case TransportAction::PlayAndRecord:
        voice.setPlaybackEnabled(true);
        voice.setRecordEnabled(true);
        break;
    case TransportAction::StopRecording: voice.setRecordEnabled(false); break;
    }
    return EngineStatus::ok;
}

EngineStatus LoopTransport::setPlaybackEnabled(VoiceHandle handle, bool enabled) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    Voice& voice = slots.voice(handle.index);
    voice.setPlaybackEnabled(enabled);
    if (!enabled)
        publish(handle, voice.getPublishedPositionSeconds());
    return EngineStatus::ok;
}

EngineStatus LoopTransport::setPlaybackPositionFraction(VoiceHandle handle, double fraction) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    if (!std::isfinite(fraction))
        return EngineStatus::invalid_argument;
    Voice& voice = slots.voice(handle.index);
    if (const EngineStatus jumped = voice.jumpToFraction(fraction); jumped != EngineStatus::ok)
        return jumped;
    // Read back from the voice, which turned the fraction into a position.
    return publish(handle, voice.getActivePositionSeconds());
}

EngineStatus LoopTransport::setPlaybackPositionInWindow(VoiceHandle handle, double fraction) noexcept
{
    // Must precede the clamp below, which would accept an infinity as an edge and let NaN through.
    if (!std::isfinite(fraction))
        return EngineStatus::invalid_argument;
    // The window, not the region: a slice key jumps under the finger, where the grid shows the position as
    // a fraction of the window.
    const LoopWindowResult window = windows.getLoopWindowSeconds(handle);
    if (window.status != EngineStatus::ok)
        return window.status;
    const double length = window.end - window.start;
    if (!(length > 0.0))
        return EngineStatus::invalid_state;
    // In a window from 2 s to 6 s, 0.25 jumps to 3 s, and 1.5 is held at 1 and jumps to 6 s.
    return setPlaybackPositionSeconds(handle, window.start + std::clamp(fraction, 0.0, 1.0) * length);
}

EngineStatus LoopTransport::setPlaybackPositionSeconds(VoiceHandle handle, double seconds) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    if (!std::isfinite(seconds))
        return EngineStatus::invalid_argument;
    Voice& voice = slots.voice(handle.index);
    // Only finiteness is tested here; whether the position suits the loop is the voice's decision,
    // and a refused jump publishes nothing.
    if (const EngineStatus jumped = voice.jumpToSeconds(seconds, voice.getActiveRate());
        jumped != EngineStatus::ok)
        return jumped;
    return publish(handle, seconds);
}

EngineStatus LoopTransport::noteOn(VoiceHandle handle, std::uint8_t note, std::uint8_t) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    return slots.voice(handle.index).noteOn(note);
}

EngineStatus LoopTransport::noteOff(VoiceHandle handle, std::uint8_t note) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    return slots.voice(handle.index).noteOff(note);
}

EngineStatus LoopTransport::initLoopWindow(VoiceHandle handle, double startSeconds,
                                           double lengthSeconds) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    Voice& voice = slots.voice(handle.index);
    const std::uint32_t capacity = voice.getCapacityFrames();
    const double frameRate = voice.getLoopFrameRate();
    const auto start = nearestFrameWithin(startSeconds, frameRate, capacity);
    const auto length = nearestFrameWithin(lengthSeconds, frameRate, capacity);
    // The comparisons are written so that NaN fails them, and the sum is taken in 64 bits so it
    // cannot wrap. With 96000 frames at 48000 per second, a start of 1.5 s and a length of 0.5 s
    // give 72000 + 24000 and just fit; 0.6 s gives 28800 and is refused. Everything is tested
    // before the loop is stopped, so a refusal here leaves it running.
    if (!(slots.sampleRate() > 0.0) || !(startSeconds >= 0.0) || !(lengthSeconds > 0.0) || !start ||
        !length || *length == 0 || std::uint64_t{*start} + *length > capacity)
        return EngineStatus::invalid_argument;

    voice.setRecordEnabled(false);
    voice.setPlaybackEnabled(false);
    publish(handle, voice.getPublishedPositionSeconds());
    // The window waits in the queue while the jump below acts now. If the queue is full, the loop
    // is already stopped but its window and position stay put.
    if (const EngineStatus queued = windows.queueWindowFrames(handle, *start, std::int64_t{*start} + *length);
        queued != EngineStatus::ok)
        return queued;
    // The frame itself: its seconds turned back into frames may land just before the window, which would
    // move the loop to the window's end.
    if (const EngineStatus jumped = voice.jumpToFrame(*start, voice.getActiveRate());
        jumped != EngineStatus::ok)
        return jumped;
    return publish(handle, *start / frameRate);
}

} // namespace vorl
