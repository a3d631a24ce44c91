/*
 * Moves and reports a loop's window. Setters work out the new window in the caller's thread, test
 * it and queue it as a command in seconds; applyWindowCommand later turns it into frames and hands
 * it to the voice and the buffer registry. Until then the getters, and the setters that build on
 * the present window, still see the old one, so two changes made in a row do not add up. The frame
 * arithmetic uses the loop's own frame rate, which need not equal the engine's sample rate.
 */
#include "engine/LoopWindows.h"

#include "engine/LoopWindowFrames.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
EngineStatus LoopWindows::setLoopWindowSeconds(VoiceHandle handle, double startSeconds,
                                               double endSeconds) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    const std::uint64_t queuedAt = clock();
    const double frameRate = slots.loopFrameRate(handle.index);
    // Tested in whole frames, so a window that rounds to nothing is refused: at 48000 frames per
    // second, 1 s to 1.000005 s lands on frame 48000 at both ends.
    const FrameWindow window =
        framesOfWindow(startSeconds, endSeconds, frameRate, slots.voice(handle.index).getCapacityFrames());
    if (!(frameRate > 0.0) || !window.valid)
        return EngineStatus::invalid_argument;

    // The command carries seconds, so the frames worked out above serve only as a test and
    // applyWindowCommand converts again. A full queue reports queue_overflow and the window stays
    // as it is.
    EngineCommand command;
    command.kind = EngineCommandKind::SetLoopWindow;
    command.voice = handle;
    command.sampleTime = queuedAt;
    command.windowStartSeconds = startSeconds;
    command.windowEndSeconds = endSeconds;
    return commands.pushCommand(command) ? EngineStatus::ok : EngineStatus::queue_overflow;
}

// The frames survive the trip through seconds because the conversion back rounds to the nearest
// frame, and the division's error is far below half a frame. The caller must have checked the
// handle, since its index is used here before setLoopWindowSeconds checks it.
EngineStatus LoopWindows::queueWindowFrames(VoiceHandle handle, std::int64_t startFrame,
                                            std::int64_t endFrame) noexcept
{
    const double frameRate = slots.loopFrameRate(handle.index);
    return setLoopWindowSeconds(handle, static_cast<double>(startFrame) / frameRate,
                                static_cast<double>(endFrame) / frameRate);
}

EngineStatus LoopWindows::setLoopWindowFractions(VoiceHandle handle, double startFraction,
                                                 double endFraction) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    if (!(slots.sampleRate() > 0.0) || !std::isfinite(startFraction) || !std::isfinite(endFraction))
        return EngineStatus::invalid_argument;
    // Limits reaching outside are cut to the edge: -0.2 to 0.5 becomes 0 to 0.5. Two limits beyond
    // the same edge meet there and are refused below.
    startFraction = std::clamp(startFraction, 0.0, 1.0);
    endFraction = std::clamp(endFraction, 0.0, 1.0);
    if (startFraction >= endFraction)
        return EngineStatus::invalid_argument;

    // The fractions are of the region if it has a length, otherwise of the voice's present window.
    // Without a region, asking for 0 to 0.5 again once the first change is in force therefore
    // halves the window again.
    const Voice& voice = slots.voice(handle.index);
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
    const double frameRate = slots.loopFrameRate(handle.index);
    const double baseStartSeconds = baseStart / frameRate;
    const double lengthSeconds = (baseEnd - baseStart) / frameRate;
    if (!(lengthSeconds > 0.0))
        return EngineStatus::invalid_state;
    // With a region from 2 s to 10 s, the fractions 0.25 and 0.5 give a window from 4 s to 6 s.
    return setLoopWindowSeconds(handle, baseStartSeconds + lengthSeconds * startFraction,
                                baseStartSeconds + lengthSeconds * endFraction);
}

// Moves the window without changing its length in frames.
EngineStatus LoopWindows::setLoopStartSeconds(VoiceHandle handle, double seconds) noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return checked;
    if (!(slots.sampleRate() > 0.0) || !(seconds >= 0.0) || !std::isfinite(seconds))
        return EngineStatus::invalid_argument;
    const FrameRangeResult window = windowInForce(handle.index);
    const std::uint32_t capacity = slots.voice(handle.index).getCapacityFrames();
    // A window longer than the buffer must be turned away here, or the unsigned subtraction for
    // latestStart would wrap.
    if (window.status != EngineStatus::ok || window.start >= window.end ||
        capacity < window.end - window.start)
        return EngineStatus::invalid_state;
    const std::uint32_t length = window.end - window.start;
    // Past the end of the buffer the window stops where it still fits.
    const std::uint32_t latestStart = capacity - length;
    // The seconds are known to be finite and not negative, so an empty answer means too late a
    // start. With 100000 frames and a window of 30000, a start at frame 90000 becomes 70000.
    const std::uint32_t start =
        nearestFrameWithin(seconds, slots.loopFrameRate(handle.index), latestStart).value_or(latestStart);
    return queueWindowFrames(handle, start, std::int64_t{start} + length);
}

// Shared by the setter and the check, so both judge a length by the same rules. The setter can
// still fail afterwards on a full queue.
LoopWindows::LengthWindow LoopWindows::windowOfLength(VoiceHandle handle, double seconds) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, 0, 0};
    if (!(slots.sampleRate() > 0.0) || !(seconds > 0.0))
        return {EngineStatus::invalid_argument, 0, 0};
    const FrameRangeResult window = windowInForce(handle.index);
    if (window.status != EngineStatus::ok)
        return {EngineStatus::invalid_state, 0, 0};
    const std::uint32_t loopStart = window.start;
    const std::uint32_t capacity = slots.voice(handle.index).getCapacityFrames();
    const auto length = nearestFrameWithin(seconds, slots.loopFrameRate(handle.index), capacity);
    // A length that does not fit is refused, not shortened. From frame 60000 in a buffer of 96000,
    // 36000 frames fit exactly and 36001 do not. The sum is taken in 64 bits so it cannot wrap.
    if (!length || *length == 0 || std::uint64_t{loopStart} + *length > capacity)
        return {EngineStatus::invalid_argument, 0, 0};
    return {EngineStatus::ok, loopStart, *length};
}

EngineStatus LoopWindows::setLoopLengthSeconds(VoiceHandle handle, double seconds) noexcept
{
    const LengthWindow window = windowOfLength(handle, seconds);
    if (window.status != EngineStatus::ok)
        return window.status;
    return queueWindowFrames(handle, window.start, std::int64_t{window.start} + window.length);
}

EngineStatus LoopWindows::checkLoopLengthSeconds(VoiceHandle handle, double seconds) const noexcept
{
    return windowOfLength(handle, seconds).status;
}

FrameRangeResult LoopWindows::windowInForce(std::uint32_t slot) const noexcept
{
    return slots.buffers().getLoopWindow(slot);
}

LoopWindowResult LoopWindows::getLoopWindowSeconds(VoiceHandle handle) const noexcept
{
    if (const EngineStatus checked = slots.check(handle); checked != EngineStatus::ok)
        return {checked, 0.0, 0.0};
    const FrameRangeResult window = windowInForce(handle.index);
    if (window.status != EngineStatus::ok)
        return {window.status, 0.0, 0.0};
    const double frameRate = slots.loopFrameRate(handle.index);
    return {EngineStatus::ok, window.start / frameRate, window.end / frameRate};
}

// The reverse of setLoopWindowFractions: a window from 4 s to 6 s in a region from 2 s to 10 s
// reads 0.25 and 0.5. Without a region the window is measured against itself and reads 0 and 1.
// Nothing is clamped, so a window reaching outside the region gives fractions below 0 or above 1.
LoopWindowResult LoopWindows::getLoopWindowFractions(VoiceHandle handle) const noexcept
{
    const LoopWindowResult window = getLoopWindowSeconds(handle);
    if (window.status != EngineStatus::ok)
        return {window.status, 0.0, 1.0};
    double baseStart = window.start;
    double baseEnd = window.end;
    const Voice& voice = slots.voice(handle.index);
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

EngineValueResult LoopWindows::getLoopWindowLength(VoiceHandle handle) const noexcept
{
    const LoopWindowResult window = getLoopWindowSeconds(handle);
    if (window.status != EngineStatus::ok)
        return {window.status, 0.0};
    return {EngineStatus::ok, window.end - window.start};
}

// Puts a queued window into force, offset frames into the block. The command's slot index is used
// without a check, so the caller must know that the handle still names a live loop. False means
// that a step refused the window, and no event is sent.
bool LoopWindows::applyWindowCommand(const EngineCommand& command, std::uint32_t offset) noexcept
{
    const std::uint32_t slot = command.voice.index;
    Voice& voice = slots.voice(slot);
    // Converted afresh with the voice's present frame rate and capacity.
    const FrameWindow window = framesOfWindow(command.windowStartSeconds, command.windowEndSeconds,
                                              voice.getLoopFrameRate(), voice.getCapacityFrames());
    if (!window.valid)
        return false;
    // The voice goes first; if it refuses, the registry is left alone.
    if (voice.setLoopWindow(window.start, window.end) != EngineStatus::ok)
        return false;
    // What the registry may silence as the window grows counts as written, for copies made beside audio.
    if (const FrameRangeResult before = slots.buffers().getLoopWindow(slot);
        before.status == EngineStatus::ok)
    {
        // Growing from 1000..2000 to 500..2500 notes 500..1000 here and 2000..2500 below. On a
        // side that did not grow the end is not past the start, as in 1200 and 1000, and the voice
        // must take that as empty.
        voice.noteWrittenFrames(window.start, std::min(before.start, window.end));
        // The maximum keeps a gap out of the range: moving from 1000..2000 to 3000..4000 notes
        // 3000..4000, not 2000..4000.
        voice.noteWrittenFrames(std::max(before.end, window.start), window.end);
    }
    if (slots.buffers().clearExposed(slot, window.start, window.end) != EngineStatus::ok)
        return false;
    // A full event ring loses only the report: the window is in force and the block still renders.
    commands.pushEvent({EngineEventKind::LoopWindowApplied, slot, offset, clock() + offset});
    return true;
}
} // namespace vorl
