#pragma once

#include "engine/DefaultSampleRate.h"
#include "engine/FramePosition.h"
#include "engine/FrameSpans.h"
#include "engine/PendingSilence.h"
#include "engine/WrittenFrames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vorl
{
// Two-pole low-pass (trapezoidal, Q 1/sqrt(2), unit gain at 0 Hz) on the record input for rates above 1.
struct AntiAliasLowpass
{
    struct Channel
    {
        double prevInput = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
    };

    Channel left;
    Channel right;
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
    double sampleRate = defaultSampleRateHz;
    double cutoffHz = 0.0; // 0 until first designed

    void setup(double rate) noexcept;
    void design(double requestedHz) noexcept;
    double process(Channel& channel, double x) const noexcept
    {
        const double a = x + channel.prevInput - 2.0 * channel.s2;
        const double y = c2 * a + c3 * channel.s1 + channel.s2;
        channel.s1 = channel.s1 + c0 * a - c1 * channel.s1;
        channel.s2 = y;
        channel.prevInput = x;
        return y;
    }
};

// One-pole low-pass on the kept material; it runs along the frames in write order, so every overdub pass
// smooths the kept audio once more.
struct KeepFilter
{
    double yLeft = 0.0;
    bool hasLeft = false;
    double yRight = 0.0;
    bool hasRight = false;
    double sampleRate = defaultSampleRateHz;
    double cutoffHz = 0.0; // 0 = off
    double alpha = 1.0;

    void setup(double rate) noexcept;
    // Filters an old frame pair in place with the voice's cutoff (0 or not finite = pass unchanged).
    void process(double& oldLeft, double& oldRight, double requestedHz) noexcept
    {
        if (requestedHz > 0.0 && std::isfinite(requestedHz))
        {
            filter(oldLeft, oldRight, requestedHz);
            return;
        }
        // Off: the memory follows the old frames, so switching on starts from the last one.
        yLeft = oldLeft;
        yRight = oldRight;
        hasLeft = true;
        hasRight = true;
        cutoffHz = 0.0;
        alpha = 1.0;
    }

  private:
    void filter(double& oldLeft, double& oldRight, double requestedHz) noexcept;
    void design(double requestedHz) noexcept;
};

// Turns one input value per output frame into |rate| buffer values per output frame (at most 8), by
// Catmull-Rom interpolation over the last four inputs.
struct RecordResampler
{
    static constexpr std::uint32_t maxOutputs = 8;
    static constexpr double tinyStep = 0.000000000001; // below this the input passes one value a frame

    std::array<double, 4> history{};
    std::array<double, maxOutputs> output{};
    std::uint64_t newest = 0;
    std::uint32_t historyCount = 0;
    double accumulator = 0.0;
    double step = 1.0;
    double inverseStep = 1.0;

    void setStep(double rateMagnitude) noexcept
    {
        if (rateMagnitude == step)
            return; // the inverse follows the step alone: spare the division in every frame
        step = rateMagnitude;
        inverseStep = rateMagnitude <= tinyStep ? 0.0 : 1.0 / rateMagnitude;
    }
    // The history part of push alone.
    void remember(double x) noexcept
    {
        newest = (newest + 1) % 4;
        history[newest] = x;
        historyCount = std::min<std::uint32_t>(historyCount + 1, 4);
    }
    // The value pushed back pushes ago (0 = the newest).
    double recent(std::uint32_t back) const noexcept { return history[(newest + 4 - back) % 4]; }
    // Returns how many values of output the push produced.
    std::uint32_t push(double x) noexcept
    {
        remember(x);
        // Rate exactly 1 on whole frames: one output a frame, the input itself (resample gives the same
        // value, fraction 1, without interpolating).
        if (step == 1.0 && accumulator == 0.0)
        {
            output[0] = x;
            return 1;
        }
        return resample(x);
    }

    // push on the two resamplers of a stereo pair. Pushed together, they keep one step and one position, so
    // one frame's count and fractions serve both; each channel's values are what its own push gives.
    static std::uint32_t pushPair(RecordResampler& a, RecordResampler& b, double xa, double xb) noexcept;

  private:
    // The rest of push, once x is in the history.
    std::uint32_t resample(double x) noexcept;
};

// The recorded range [start, end): frames that hold recorded audio.
struct RecordedRange
{
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    void include(std::uint64_t frame, std::uint32_t capacityFrames) noexcept;
};

// Everything a recording voice writes into its buffers: the write head that follows the active play head 8
// frames behind at the play rate, the stop tail that writes on after a stop, and the mirror that writes what the
// head writes near an edge into the frames one window length away, past the other edge, which a wrap's outgoing
// head reads. Keeps the voice's recorded range. Audio-thread state.
class RecordWriteHead
{
  public:
    static constexpr std::uint32_t writtenIndexCapacity = 2048;
    static constexpr std::uint32_t gapCapacity = 8;
    static constexpr double framesBehindHead = 8.0;

    void setup(double* left, double* right, std::uint32_t capacityFrames, std::uint32_t loopStart,
               std::uint32_t loopEnd, double sampleRate) noexcept;
    // Clamped into the capacity like the play heads' window.
    void setWindow(std::uint32_t start, std::uint32_t end) noexcept;

    void setCurrentRate(double rate) noexcept { currentRate = std::clamp(rate, -4.0, 4.0); }
    void setWriteActive(bool on) noexcept { writeActive = on; }

    // keep x (old frame through the keep filter) + fresh x input, at frame k.
    void mixedWrite(std::uint32_t frame, double inLeft, double inRight, double keep, double fresh,
                    double keepFilterHz) noexcept;

    // The write synchronous with the play heads; playPosition and playRate are the active head's before its
    // tick.
    void writeFrame(double playPosition, double playRate, double inLeft, double inRight, double keep,
                    double fresh, double keepFilterHz) noexcept;

    // writeFrame then mirrorFrame(copy, ...) for frames frames of steady recording at one rate: the active
    // head's position before each frame in playPositions, one input pair a frame. The caller has made sure
    // that nothing written here is read by a play head later in the same frames.
    void writeSteady(const double* playPositions, double playRate, const double* inLeft,
                     const double* inRight, std::uint32_t frames, double keep, double fresh,
                     double keepFilterHz, bool copy, double postRollSeconds, double sampleRate) noexcept;
    // What writeFrame leaves when it writes nothing (not recording).
    void clearWritten() noexcept { writtenIndexCount = 0; }
    std::uint32_t windowStart() const noexcept { return loopStart; }
    std::uint32_t windowEnd() const noexcept { return loopEnd; }

    // Stop tail, mirror and last-written bookkeeping.
    void resetTail(std::uint32_t tailPosition) noexcept;
    void clearMirror() noexcept;
    // overdub: the loop held a take when this recording started, so the pads take it from its first frame.
    void startRecording(double rate, double postRollSeconds, double sampleRate, bool overdub) noexcept;
    void enableMirror() noexcept
    {
        mirrorEnabled = true;
        firstTake.broken = true;
    }
    // The play heads' crossfade in frames of travel: how far past an edge a wrap's outgoing head reads, over
    // the rate.
    void setFadeFrames(double frames) noexcept { fadeFrames = frames; }
    void stopSetup(bool reversed, double positionBefore, double postRollSeconds, double sampleRate) noexcept;
    // After a forced cut while finishing: the tail goes on from the new play position.
    void restartTail(bool reversed, double playPosition) noexcept;
    void growEdge() noexcept;
    // A take ended: after a first take, the recorded range narrows to the window and the take's writes, with at
    // least shortestReachFrames past each edge.
    void finishTake(std::uint32_t shortestReachFrames) noexcept;
    // Writes the next pending gap frame; false when none was pending.
    bool writeGap(double inLeft, double inRight, double keep, double fresh, double keepFilterHz) noexcept;
    void writeTail(double inLeft, double inRight, double keep, double fresh, double keepFilterHz) noexcept;
    // Notes the frame's last written index; when copy is set (the frame changed what it wrote), the frame's
    // writes go into the pads with the frame's gains.
    void mirrorFrame(bool copy, double keep, double fresh, double keepFilterHz, double postRollSeconds,
                     double sampleRate) noexcept
    {
        if (writtenIndexCount > 0)
        {
            lastWrittenValid = true;
            lastWrittenIndex = writtenIndices[writtenIndexCount - 1];
        }
        if (copy && (mirrorEnabled || overdubbing))
            mirrorWritten(keep, fresh, keepFilterHz, postRollSeconds, sampleRate);
    }

    RecordedRange recorded;
    // Every frame written here, for copies of the buffers made beside audio.
    WrittenFrames written;
    // The frames written since the engine last took them: they may hold audio from now on.
    FrameSpans writtenSpans;
    // What a clear has yet to zero; a write zeroes its chunk first, so no later share wipes fresh audio.
    PendingSilence pendingSilence;

    // Whether the stop tail has yet to write frames the recorded range already holds: it set out within a wrap's
    // shortest reach of the range's edge (a take's stop holds the range out that far, narrowToFirstTake) and has
    // not reached the edge. Only while a first take's tail writes.
    bool tailOwesRecordedFrames() const noexcept;
    // A first take whose writes are not all in place yet: it records (recording, from the record state machine),
    // or its stop's tail owes frames the recorded range holds. reached is where its writes have got to, in its
    // direction: the first frame not written yet, or in reverse the last one written. unbroken: they run from its
    // first frame on without a wrap or a jump.
    struct TakeSoFar
    {
        bool open = false;
        bool stopped = false;
        bool reversed = false;
        bool unbroken = false;
        double onset = 0.0; // the play position it began at
        std::uint32_t reached = 0;
    };
    TakeSoFar takeSoFar(bool recording) const noexcept;
    bool tailActive() const noexcept { return tail.active; }
    bool gapPending() const noexcept { return tail.gapRead < tail.gapCount; }
    bool mirrorOn() const noexcept { return mirrorEnabled; }
    double writePositionFrames() const noexcept
    {
        return static_cast<double>(wrapIndex(writeIndex)) + writeFraction;
    }
    std::uint32_t writtenCount() const noexcept { return writtenIndexCount; }
    std::uint32_t writtenIndex(std::uint32_t i) const noexcept { return writtenIndices[i]; }

  private:
    // Where the mirror writes. A window frame below nearStart has its image one length on, past the end; one at
    // or above nearEnd one length back, before the start. An overdub's image takes the write as the window frame
    // does within [overdubStart, overdubEnd) and a copy of the window frame elsewhere; a first take's image takes
    // a copy only where the mirror copies (written frames in [copyStart, copyEnd), on the side the recording
    // started towards).
    struct MirrorSpan
    {
        std::uint32_t nearStart = 0;
        std::uint32_t nearEnd = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t length = 0;
        std::uint32_t copyStart = 0;
        std::uint32_t copyEnd = 0;
        bool copyPastEnd = true;
        // The recorded range and, past an edge it reaches beyond, as far on as a wrap's shortest fade reads at the
        // fastest rate, which a load keeps too.
        std::uint32_t overdubStart = 0;
        std::uint32_t overdubEnd = 0;
    };
    MirrorSpan mirrorSpan(double postRollSeconds, double sampleRate) const noexcept;
    // finishTake's narrowing for the first take so far: at its stop, and as its tail ends.
    void narrowToFirstTake(std::uint32_t shortestReachFrames) noexcept;
    // Whether the first take's writes so far make one run from its first frame on.
    bool firstTakeWhole() const noexcept;
    // Where that run begins, for writes that reached frame `reached`: its first frame (one past it in reverse), or
    // the window's start (end) when the take began on that edge and its first frames, which trail the play head,
    // landed before the other one. None when the writes make no such run.
    std::optional<std::uint64_t> firstTakeBegin(std::uint32_t reached) const noexcept;
    // The images of one written window frame, which took (x, y) with the gains.
    void mirrorWrite(std::uint32_t frame, double x, double y, double keep, double fresh, double keepFilterHz,
                     const MirrorSpan& m) noexcept
    {
        if (frame < m.nearStart)
            writeImage(frame, frame + m.length, 0, x, y, keep, fresh, keepFilterHz, m);
        if (frame >= m.nearEnd)
            writeImage(frame, frame - m.length, 1, x, y, keep, fresh, keepFilterHz, m);
    }
    void writeImage(std::uint32_t source, std::uint64_t image, int side, double x, double y, double keep,
                    double fresh, double keepFilterHz, const MirrorSpan& m) noexcept;
    // The resampled frames of one input pair written at the play position; returns how many.
    // Keeps the write position a fixed distance behind the play head; jumps to it when they drift apart.
    void followPlayHead(double playPosition, double direction, double length) noexcept;
    // The write's speed, with the resamplers' step and the anti-alias filter set for it.
    double prepareWriteSpeed() noexcept;
    std::uint32_t writeResampled(double playPosition, double direction, double inLeft, double inRight,
                                 double speed, double keep, double fresh, double keepFilterHz) noexcept;
    // Whether writeResampledRun may take the run: both resamplers in step with a full history, at a speed
    // that interpolates.
    bool resampledRunReady() const noexcept;
    void writeResampledRun(const double* playPositions, double direction, const double* inLeft,
                           const double* inRight, std::uint32_t frames, double speed, double keep,
                           double fresh, double keepFilterHz, const MirrorSpan& mirror) noexcept;
    void writeUnitSpeed(const double* playPositions, double direction, const double* inLeft,
                        const double* inRight, std::uint32_t frames, double keep, double fresh,
                        double keepFilterHz, const MirrorSpan& mirror) noexcept;
    std::int64_t wrapIndex(std::int64_t x) const noexcept
    {
        if (x >= loopStart && x < loopEnd)
            return x;
        const std::int64_t length = static_cast<std::int64_t>(loopEnd) - loopStart;
        if (length <= 0)
            return loopStart;
        std::int64_t offset = (x - loopStart) % length;
        if (offset < 0)
            offset += length;
        return loopStart + offset;
    }
    // The frame the write head is on, then one frame on in its direction.
    std::uint32_t takeWriteFrame(double direction) noexcept
    {
        const auto frame = static_cast<std::uint32_t>(wrapIndex(writeIndex));
        writeIndex = wrapIndex(writeIndex + (direction < 0.0 ? -1 : 1));
        return frame;
    }
    void mirrorWritten(double keep, double fresh, double keepFilterHz, double postRollSeconds,
                       double sampleRate) noexcept;
    double wrapPosition(double x) const noexcept { return wrapIntoWindow(x, loopStart, loopEnd); }
    bool hasBuffers() const noexcept { return left != nullptr && right != nullptr && capacity > 0; }
    void beginTail(bool reversed) noexcept;
    // The buffer frame one behind the play position in the direction of travel.
    std::uint32_t tailStartNextTo(double playPosition, bool reversed) const noexcept;
    // Every write site's first step, before it reads or replaces the frame.
    void noteWrite(std::uint32_t frame) noexcept
    {
        pendingSilence.zeroChunkOf(frame);
        written.note(frame);
        writtenSpans.add(frame, frame + 1);
    }
    void writeAndRecord(std::uint32_t frame, double inLeft, double inRight, double keep, double fresh,
                        double keepFilterHz) noexcept;

    AntiAliasLowpass antiAlias;
    double antiAliasSpeed = 0.0; // the speed of the last design; 0 = none since setup
    KeepFilter keepFilter;
    double* left = nullptr;
    double* right = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    double sampleRate = defaultSampleRateHz;
    // How far past the recorded range an overdub's images go: a wrap's shortest reach, worked out once.
    std::uint32_t wrapReachFrames = 2;
    double currentRate = 1.0;
    bool writeActive = false;
    // The write position as a whole frame and a fraction: it moves a whole frame at a time, and a double that
    // carried both would round its fraction away where its step doubles (at 2^19 frames a position of
    // x.99999999994 plus one gives x + 2) and pass over a frame.
    std::int64_t writeIndex = 0;
    double writeFraction = 0.0;
    double writeDirection = 1.0;
    bool writePositionValid = false;
    RecordResampler resamplerLeft;
    RecordResampler resamplerRight;
    std::array<std::uint32_t, writtenIndexCapacity> writtenIndices{};
    std::uint32_t writtenIndexCount = 0;

    struct StopTail
    {
        bool active = false;
        bool reversed = false;
        std::uint32_t position = 0;
        std::uint32_t start = 0; // where it set out
        std::array<std::uint32_t, gapCapacity> gapFrames{};
        std::uint32_t gapRead = 0;
        std::uint32_t gapCount = 0;
        bool atWindowEdge = false;
        std::uint32_t edgeCount = 0;
    };
    StopTail tail;
    bool mirrorEnabled = false;
    bool mirrorReversed = false;
    std::uint32_t mirrorLength = 0;
    bool overdubbing = false;
    double fadeFrames = 1.0;
    // The keep filter of each side's images (0 past the end, 1 before the start), and the image each expects
    // next in write order.
    std::array<KeepFilter, 2> imageFilters{};
    std::array<std::int64_t, 2> nextImage{-1, -1};
    bool lastWrittenValid = false;
    std::uint32_t lastWrittenIndex = 0;
    // The write head wrote since the recording started (lastWrittenValid only since the mirror was last cleared).
    bool passWritten = false;

    // Where a first take (one on a loop that held none) wrote, as one run from its first frame to where its
    // stop tail ended. A wrap while it records breaks the run (the wrap turns the mirror on, enableMirror, which
    // marks it), and so do a jump of the write head (repositionCount moves) and a second stop or a cut of the
    // tail; the range then stays as it is. Read from state the writes keep anyway, so no fast write path does
    // more per frame.
    struct FirstTake
    {
        bool open = false;
        bool started = false;
        bool broken = false;
        bool tailStarted = false;
        double direction = 1.0;
        double onset = 0.0; // the play position at its first write
        std::uint32_t first = 0;
        std::uint32_t tailStart = 0;
        std::uint32_t windowStart = 0;
        std::uint32_t windowEnd = 0;
        std::uint64_t repositions = 0;
    };
    FirstTake firstTake;
    // How often the write head was put where the play head is, instead of moving on from its last frame.
    std::uint64_t repositionCount = 0;
};
} // namespace vorl
