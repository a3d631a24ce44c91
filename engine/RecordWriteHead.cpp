#include "engine/RecordWriteHead.h"

#include "engine/CatmullRom.h"
#include "engine/DefaultSampleRate.h"
#include "engine/FramePosition.h"
#include "engine/StereoPair.h"
#include "engine/WrapReach.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vorl
{
namespace
{
constexpr double antiAliasSetupFraction = 0.48; // of the sample rate
constexpr double antiAliasRateFraction = 0.5;   // of the sample rate, divided by the rate
constexpr double minKeepFilterHz = 20.0;
constexpr double maxKeepFilterHz = 20000.0;
constexpr double tinyStep = RecordResampler::tinyStep;

std::uint32_t mirrorFrames(double postRollSeconds, double sampleRate) noexcept
{
    if (!(postRollSeconds > 0.0) || !(sampleRate > 0.0))
        return 1;
    const double frames = std::round(postRollSeconds * sampleRate);
    constexpr double largest = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(std::clamp(frames, 1.0, largest));
}
} // namespace

void AntiAliasLowpass::setup(double rate) noexcept
{
    left = {};
    right = {};
    sampleRate = rate > 0.0 ? rate : defaultSampleRateHz;
    cutoffHz = 0.0;
    design(antiAliasSetupFraction * sampleRate);
}

void AntiAliasLowpass::design(double requestedHz) noexcept
{
    const double c = std::min(antiAliasSetupFraction * sampleRate, std::max(20.0, requestedHz));
    if (std::abs(c - cutoffHz) < 0.5)
        return;
    cutoffHz = c;
    const double g = std::tan(std::numbers::pi * c / sampleRate);
    const double k = std::numbers::sqrt2;
    const double d = g / (1.0 + g * (g + k));
    c0 = d;
    c1 = 2.0 * (g + k) * d;
    c2 = g * d;
    c3 = 2.0 * d;
}

void KeepFilter::setup(double rate) noexcept
{
    *this = KeepFilter{};
    sampleRate = rate;
}

void KeepFilter::design(double requestedHz) noexcept
{
    const bool on = requestedHz > 0.0 && std::isfinite(requestedHz);
    if (!on)
    {
        cutoffHz = 0.0;
        alpha = 1.0;
        return;
    }
    const double hz = std::clamp(requestedHz, minKeepFilterHz, maxKeepFilterHz);
    if (cutoffHz > 0.0 && std::isfinite(cutoffHz) && std::abs(hz - cutoffHz) < 0.5)
        return;
    cutoffHz = hz;
    alpha = std::clamp(1.0 - std::exp(-2.0 * std::numbers::pi * hz / sampleRate), 0.0, 1.0);
}

void KeepFilter::filter(double& oldLeft, double& oldRight, double requestedHz) noexcept
{
    design(requestedHz);
    yLeft = hasLeft ? yLeft + alpha * (oldLeft - yLeft) : oldLeft;
    yRight = hasRight ? yRight + alpha * (oldRight - yRight) : oldRight;
    hasLeft = true;
    hasRight = true;
    oldLeft = yLeft;
    oldRight = yRight;
}

std::uint32_t RecordResampler::resample(double x) noexcept
{
    if (step <= tinyStep)
    {
        output[0] = x;
        return 1;
    }
    const double d = accumulator + step;
    const double whole = std::floor(d);
    if (step > 1.0)
    {
        const auto count = static_cast<std::uint32_t>(std::min(whole, static_cast<double>(maxOutputs)));
        if (historyCount == 4)
        {
            double f = (1.0 - accumulator) * inverseStep;
            for (std::uint32_t j = 0; j < count; ++j, f += inverseStep)
                output[j] = catmullRom(recent(3), recent(2), recent(1), recent(0), f);
        }
        else
        {
            std::fill_n(output.begin(), count, x);
        }
        accumulator = d - whole;
        return count;
    }
    if (whole >= 1.0)
    {
        if (historyCount == 4)
        {
            const double c = (1.0 - accumulator) * inverseStep;
            if (c > 0.000000001 && 1.0 - c > 0.000000001)
                x = catmullRom(recent(3), recent(2), recent(1), x, c);
        }
        output[0] = x;
        accumulator = d - whole;
        return 1;
    }
    accumulator = d;
    return 0;
}

namespace
{
// The resampler passes every value through unchanged: rate 1 on whole frames.
bool unitStep(const RecordResampler& r) noexcept
{
    return r.step == 1.0 && r.accumulator == 0.0;
}

// What frames pushes leave in a resampler at unit step: the last four values in its history.
void passUnitStep(RecordResampler& r, const double* x, std::uint32_t frames) noexcept
{
    const std::uint32_t skipped = frames > 4 ? frames - 4 : 0;
    r.newest = (r.newest + skipped) % 4;
    r.historyCount = std::min<std::uint32_t>(r.historyCount + skipped, 4);
    for (std::uint32_t k = skipped; k < frames; ++k)
        r.push(x[k]);
}
} // namespace

std::uint32_t RecordResampler::pushPair(RecordResampler& a, RecordResampler& b, double xa, double xb) noexcept
{
    if (a.step != b.step || a.inverseStep != b.inverseStep || a.accumulator != b.accumulator ||
        a.newest != b.newest || a.historyCount != b.historyCount)
        return std::min(a.push(xa), b.push(xb));
    const std::uint64_t newest = (a.newest + 1) % 4;
    a.newest = newest;
    b.newest = newest;
    a.history[newest] = xa;
    b.history[newest] = xb;
    const std::uint32_t historyCount = std::min<std::uint32_t>(a.historyCount + 1, 4);
    a.historyCount = historyCount;
    b.historyCount = historyCount;
    const double step = a.step;
    const double accumulator = a.accumulator;
    if ((step == 1.0 && accumulator == 0.0) || step <= tinyStep)
    {
        a.output[0] = xa;
        b.output[0] = xb;
        return 1;
    }
    const double d = accumulator + step;
    const double whole = std::floor(d);
    if (step > 1.0)
    {
        const auto count = static_cast<std::uint32_t>(std::min(whole, static_cast<double>(maxOutputs)));
        if (historyCount == 4)
        {
            double f = (1.0 - accumulator) * a.inverseStep;
            for (std::uint32_t j = 0; j < count; ++j, f += a.inverseStep)
            {
                a.output[j] = catmullRom(a.recent(3), a.recent(2), a.recent(1), a.recent(0), f);
                b.output[j] = catmullRom(b.recent(3), b.recent(2), b.recent(1), b.recent(0), f);
            }
        }
        else
        {
            std::fill_n(a.output.begin(), count, xa);
            std::fill_n(b.output.begin(), count, xb);
        }
        a.accumulator = d - whole;
        b.accumulator = d - whole;
        return count;
    }
    if (whole >= 1.0)
    {
        if (historyCount == 4)
        {
            const double c = (1.0 - accumulator) * a.inverseStep;
            if (c > 0.000000001 && 1.0 - c > 0.000000001)
            {
                xa = catmullRom(a.recent(3), a.recent(2), a.recent(1), xa, c);
                xb = catmullRom(b.recent(3), b.recent(2), b.recent(1), xb, c);
            }
        }
        a.output[0] = xa;
        b.output[0] = xb;
        a.accumulator = d - whole;
        b.accumulator = d - whole;
        return 1;
    }
    a.accumulator = d;
    b.accumulator = d;
    return 0;
}

void RecordedRange::include(std::uint64_t frame, std::uint32_t capacityFrames) noexcept
{
    start = static_cast<std::uint32_t>(std::min<std::uint64_t>(start, frame));
    end = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(end, std::min<std::uint64_t>(capacityFrames, frame + 1)));
}

void RecordWriteHead::setup(double* leftBuffer, double* rightBuffer, std::uint32_t capacityFrames,
                            std::uint32_t start, std::uint32_t end, double rate) noexcept
{
    left = leftBuffer;
    right = rightBuffer;
    capacity = capacityFrames;
    loopStart = start;
    loopEnd = end;
    setWindow(start, end);
    sampleRate = rate > 0.0 ? rate : defaultSampleRateHz;
    wrapReachFrames = shortestWrapReachFrames(sampleRate);
    writeIndex = 0;
    writeFraction = 0.0;
    currentRate = 1.0;
    writeDirection = 1.0;
    writePositionValid = false;
    writtenIndexCount = 0;
    writeActive = false;
    antiAlias.setup(sampleRate);
    antiAliasSpeed = 0.0;
    keepFilter.setup(sampleRate);
    for (KeepFilter& filter : imageFilters)
        filter.setup(sampleRate);
    nextImage = {-1, -1};
    overdubbing = false;
    resamplerLeft = RecordResampler{};
    resamplerRight = RecordResampler{};
    written.clear();
    pendingSilence.cancel();
}

void RecordWriteHead::setWindow(std::uint32_t start, std::uint32_t end) noexcept
{
    if (capacity == 0)
    {
        loopStart = 0;
        loopEnd = 1;
        return;
    }
    loopStart = std::min(capacity - 1, start);
    loopEnd = std::min(capacity, end);
    if (loopStart >= loopEnd)
        loopEnd = std::min(capacity, loopStart + 1);
}

void RecordWriteHead::mixedWrite(std::uint32_t frame, double inLeft, double inRight, double keep,
                                 double fresh, double keepFilterHz) noexcept
{
    noteWrite(frame);
    if (keep > 0.0)
    {
        double oldLeft = left[frame];
        double oldRight = right[frame];
        keepFilter.process(oldLeft, oldRight, keepFilterHz);
        // Keep 1 and new 0 with the keep filter off leave the frame as it is (old + 0 x a finite input):
        // nothing to write.
        const bool keepFilterOn = keepFilterHz > 0.0 && std::isfinite(keepFilterHz);
        if (keep == 1.0 && fresh == 0.0 && !keepFilterOn && std::isfinite(inLeft) && std::isfinite(inRight))
            return;
        left[frame] = oldLeft * keep + fresh * inLeft;
        right[frame] = oldRight * keep + fresh * inRight;
        return;
    }
    left[frame] = fresh * inLeft;
    right[frame] = fresh * inRight;
}

inline void RecordWriteHead::followPlayHead(double playPosition, double direction, double length) noexcept
{
    const double target = wrapPosition(playPosition - framesBehindHead * direction);
    // Both ends lie in the window, so the difference is already within one length of 0.
    double drift = target - writePositionFrames();
    if (drift > length / 2.0)
        drift -= length;
    else if (drift < -length / 2.0)
        drift += length;
    if (!writePositionValid || direction != writeDirection || std::abs(drift) > 2.0)
    {
        const double whole = std::floor(target);
        writeIndex = static_cast<std::int64_t>(whole);
        writeFraction = target - whole;
        writeDirection = direction;
        writePositionValid = true;
        ++repositionCount;
    }
}

inline double RecordWriteHead::prepareWriteSpeed() noexcept
{
    // Above rate 1 the write squeezes the input into fewer buffer frames: keep it below the new Nyquist. The
    // filter runs in every written frame so that its state is current when the rate rises.
    const double speed = std::abs(currentRate);
    if (speed > 1.0 && speed != antiAliasSpeed)
    {
        // The design follows the speed alone; a steady speed spares the division and the checks.
        antiAlias.design(antiAliasRateFraction * antiAlias.sampleRate / std::max(speed, 0.000001));
        antiAliasSpeed = speed;
    }
    resamplerLeft.setStep(speed);
    resamplerRight.setStep(speed);
    return speed;
}

void RecordWriteHead::writeFrame(double playPosition, double playRate, double inLeft, double inRight,
                                 double keep, double fresh, double keepFilterHz) noexcept
{
    writtenIndexCount = 0;
    if (!writeActive || !hasBuffers())
        return;

    const double speed = prepareWriteSpeed();
    const double direction = playRate >= 0.0 ? 1.0 : -1.0;
    writeResampled(playPosition, direction, inLeft, inRight, speed, keep, fresh, keepFilterHz);
    // A take starts in a frame of its own, and fades in over many more, so its first write lands here.
    if (firstTake.open && !firstTake.started && writtenIndexCount > 0)
    {
        firstTake.started = true;
        firstTake.direction = direction;
        firstTake.onset = playPosition;
        firstTake.first = writtenIndices[0];
        firstTake.windowStart = loopStart;
        firstTake.windowEnd = loopEnd;
        firstTake.repositions = repositionCount;
    }
}

inline std::uint32_t RecordWriteHead::writeResampled(double playPosition, double direction, double inLeft,
                                                     double inRight, double speed, double keep, double fresh,
                                                     double keepFilterHz) noexcept
{
    const double lowLeft = antiAlias.process(antiAlias.left, inLeft);
    const double lowRight = antiAlias.process(antiAlias.right, inRight);
    const double filteredLeft = speed > 1.0 ? lowLeft : inLeft;
    const double filteredRight = speed > 1.0 ? lowRight : inRight;

    const std::uint32_t count =
        RecordResampler::pushPair(resamplerLeft, resamplerRight, filteredLeft, filteredRight);
    if (count == 0)
        return 0;

    followPlayHead(playPosition, direction, static_cast<double>(loopEnd) - loopStart);

    for (std::uint32_t j = 0; j < count; ++j)
    {
        const std::uint32_t frame = takeWriteFrame(direction);
        writtenIndices[writtenIndexCount++] = frame;
        mixedWrite(frame, resamplerLeft.output[j], resamplerRight.output[j], keep, fresh, keepFilterHz);
    }
    return count;
}

void RecordWriteHead::writeSteady(const double* playPositions, double playRate, const double* inLeft,
                                  const double* inRight, std::uint32_t frames, double keep, double fresh,
                                  double keepFilterHz, bool copy, double postRollSeconds,
                                  double rateHz) noexcept
{
    if (frames == 0)
        return;
    writtenIndexCount = 0;
    if (!writeActive || !hasBuffers())
        return;
    // What writeFrame checks every frame holds for all of them: one speed, one direction, one mirror span.
    const double speed = prepareWriteSpeed();
    const double direction = playRate >= 0.0 ? 1.0 : -1.0;
    const MirrorSpan mirror =
        copy && (mirrorEnabled || overdubbing) ? mirrorSpan(postRollSeconds, rateHz) : MirrorSpan{};
    if (speed == 1.0 && unitStep(resamplerLeft) && unitStep(resamplerRight))
    {
        writeUnitSpeed(playPositions, direction, inLeft, inRight, frames, keep, fresh, keepFilterHz, mirror);
        return;
    }
    if (resampledRunReady())
    {
        writeResampledRun(playPositions, direction, inLeft, inRight, frames, speed, keep, fresh, keepFilterHz,
                          mirror);
        return;
    }
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        writtenIndexCount = 0;
        const std::uint32_t count = writeResampled(playPositions[k], direction, inLeft[k], inRight[k], speed,
                                                   keep, fresh, keepFilterHz);
        if (count == 0)
            continue;
        lastWrittenValid = true;
        lastWrittenIndex = writtenIndices[count - 1];
        for (std::uint32_t j = 0; j < count; ++j)
            mirrorWrite(writtenIndices[j], resamplerLeft.output[j], resamplerRight.output[j], keep, fresh,
                        keepFilterHz, mirror);
    }
}

void RecordWriteHead::resetTail(std::uint32_t tailPosition) noexcept
{
    tail = StopTail{};
    tail.position = tailPosition;
    // A clear, a load or a new configuration: what a take wrote before it no longer tells what the loop holds.
    firstTake.broken = true;
    clearMirror();
}

void RecordWriteHead::clearMirror() noexcept
{
    passWritten = passWritten || lastWrittenValid;
    mirrorEnabled = false;
    mirrorReversed = false;
    mirrorLength = 0;
    tail.atWindowEdge = false;
    tail.edgeCount = 0;
    lastWrittenValid = false;
    lastWrittenIndex = 0;
}

void RecordWriteHead::startRecording(double rate, double postRollSeconds, double rateHz,
                                     bool overdub) noexcept
{
    clearMirror();
    passWritten = false;
    mirrorReversed = rate < 0.0;
    mirrorLength = mirrorFrames(postRollSeconds, rateHz);
    overdubbing = overdub;
    nextImage = {-1, -1};
    firstTake = FirstTake{};
    firstTake.open = !overdub;
}

void RecordWriteHead::stopSetup(bool stoppedInReverse, double positionBefore, double postRollSeconds,
                                double rateHz) noexcept
{
    // The tail goes on the way the recording wrote: its continuation lies past the edge the writes went
    // towards, whichever way the play head turns in the stop's frame (a rate that turns in the stop's block).
    const bool reversed = passWritten || lastWrittenValid ? writeDirection < 0.0 : stoppedInReverse;
    beginTail(reversed);
    mirrorReversed = reversed;
    mirrorLength = mirrorFrames(postRollSeconds, rateHz);

    // The tail starts where the play head stood: 8 frames past the last frame the write head wrote.
    const std::int64_t direction = reversed ? -1 : 1;
    if (lastWrittenValid && loopStart < loopEnd)
    {
        tail.position = static_cast<std::uint32_t>(
            wrapIndex(static_cast<std::int64_t>(lastWrittenIndex) + direction * 8));
    }
    else if (capacity == 0)
    {
        tail.position = 0;
    }
    else
    {
        tail.position = tailStartNextTo(positionBefore, reversed);
    }

    tail.start = tail.position;
    // The seven frames between the last written frame and the tail start, in write order.
    for (std::int64_t k = 7; k >= 1; --k)
        tail.gapFrames[tail.gapCount++] =
            static_cast<std::uint32_t>(wrapIndex(static_cast<std::int64_t>(tail.position) - direction * k));

    // A take's tail runs on past the edge as its post-roll; an overdub's goes on in the loop (writeTail).
    tail.atWindowEdge =
        !overdubbing &&
        (reversed ? tail.position == loopStart : loopEnd != 0 && std::uint64_t{tail.position} + 1 == loopEnd);
    if (firstTake.open && !firstTake.tailStarted)
    {
        firstTake.tailStarted = true;
        firstTake.tailStart = tail.position;
        // From the stop on the range is the take and what its tail has written so far, as it will be once the
        // tail ends: a save while the tail runs keeps the take, not the new loop's silent window.
        narrowToFirstTake(static_cast<std::uint32_t>(std::ceil(RecordController::fadeSeconds * rateHz)) + 2);
    }
    else
    {
        firstTake.broken = true;
    }
}

void RecordWriteHead::beginTail(bool reversed) noexcept
{
    tail.gapRead = 0;
    tail.gapCount = 0;
    tail.atWindowEdge = false;
    tail.edgeCount = 0;
    tail.active = true;
    tail.reversed = reversed;
}

std::uint32_t RecordWriteHead::tailStartNextTo(double playPosition, bool reversed) const noexcept
{
    const double behind = wrapPosition(playPosition + (reversed ? 1.0 : -1.0));
    return static_cast<std::uint32_t>(std::floor(wrapIntoBuffer(behind, capacity)));
}

void RecordWriteHead::restartTail(bool reversed, double playPosition) noexcept
{
    firstTake.broken = true;
    beginTail(reversed);
    tail.position = tailStartNextTo(playPosition, reversed);
    tail.start = tail.position;
}

bool RecordWriteHead::tailOwesRecordedFrames() const noexcept
{
    // Only a first take's stop holds the range out past what it wrote; an overdub's pads hold the loop already,
    // and its tail, which goes on in the loop across the edge, may run for seconds.
    if (!tail.active || overdubbing)
        return false;
    // The tail sets out a trail past the take's last frame, which lies up to a trail at the fastest rate from the
    // window's edge; the range reaches a wrap's shortest fade at rate 1 past that edge.
    const std::uint32_t trail = static_cast<std::uint32_t>(framesBehindHead) + 1;
    const std::uint64_t owedReach = static_cast<std::uint64_t>(
        std::ceil(RecordController::fadeSeconds * sampleRate) + 2 + (fastestPlayRate + 1.0) * trail);
    if (!tail.reversed)
        return tail.position < recorded.end && std::uint64_t{recorded.end} - tail.start <= owedReach;
    return tail.position >= recorded.start && tail.start >= recorded.start &&
           std::uint64_t{tail.start} + 1 - recorded.start <= owedReach;
}

RecordWriteHead::TakeSoFar RecordWriteHead::takeSoFar(bool recording) const noexcept
{
    const FirstTake& take = firstTake;
    if (!take.open || !take.started || take.repositions != repositionCount || loopStart >= loopEnd)
        return {};
    TakeSoFar so;
    so.reversed = take.direction < 0.0;
    so.onset = take.onset;
    if (recording && !take.tailStarted && lastWrittenValid)
    {
        so.reached = so.reversed ? lastWrittenIndex : lastWrittenIndex + 1;
        so.unbroken = firstTakeWhole() && firstTakeBegin(lastWrittenIndex).has_value();
    }
    else if (take.tailStarted && tailOwesRecordedFrames())
    {
        // The gap's frames come first, in write order, then the tail's from where it set out.
        const std::uint32_t next = gapPending() ? tail.gapFrames[tail.gapRead] : tail.position;
        so.reached = so.reversed ? next + 1 : next;
        so.stopped = true;
    }
    else
    {
        return {};
    }
    so.open = true;
    return so;
}

void RecordWriteHead::growEdge() noexcept
{
    if (!tail.atWindowEdge)
        return;
    ++tail.edgeCount;
    if (tail.reversed)
    {
        recorded.start = std::min(recorded.start, loopStart - std::min(loopStart, tail.edgeCount));
        return;
    }
    if (loopEnd < capacity)
    {
        const std::uint64_t grown =
            std::min<std::uint64_t>(capacity, std::uint64_t{loopEnd} + tail.edgeCount);
        recorded.end = static_cast<std::uint32_t>(std::max<std::uint64_t>(recorded.end, grown));
    }
}

// A wrap reads the recorded range as the audio that lies past the edge it crosses. A new or cleared loop's range
// starts as its whole window, all silence, and a take trimmed to what was played would otherwise leave that
// silence past its edges for a wrap to fade into. Frames outside the loop's writes are silent (the loop held no
// take), so the range narrows to the window in force and the run of the take's writes. Only a take that starts
// on the window's edge loses anything: its first few frames land past the other edge, as the write head trails
// the play head, and they are the first frames of its fade-in from silence, which no wrap should read there.
void RecordWriteHead::finishTake(std::uint32_t shortestReachFrames) noexcept
{
    narrowToFirstTake(shortestReachFrames);
    firstTake = FirstTake{};
}

bool RecordWriteHead::firstTakeWhole() const noexcept
{
    const FirstTake& take = firstTake;
    return take.open && take.started && !take.broken && take.repositions == repositionCount &&
           loopStart < loopEnd;
}

std::optional<std::uint64_t> RecordWriteHead::firstTakeBegin(std::uint32_t reached) const noexcept
{
    const FirstTake& take = firstTake;
    const std::uint32_t trail = static_cast<std::uint32_t>(framesBehindHead) + 1;
    if (take.direction > 0.0)
    {
        if (take.first <= reached)
            return take.first;
        if (std::uint64_t{take.first} + trail >= take.windowEnd && reached >= take.windowStart)
            return take.windowStart;
        return std::nullopt;
    }
    if (take.first >= reached)
        return std::uint64_t{take.first} + 1;
    if (take.first < std::uint64_t{take.windowStart} + trail && reached < take.windowEnd)
        return take.windowEnd;
    return std::nullopt;
}

void RecordWriteHead::narrowToFirstTake(std::uint32_t shortestReachFrames) noexcept
{
    const FirstTake& take = firstTake;
    if (!firstTakeWhole() || !take.tailStarted || !tail.active)
        return;
    const auto begin = firstTakeBegin(take.tailStart);
    if (!begin)
        return;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (take.direction > 0.0)
    {
        low = *begin;
        high = tail.position; // the next frame the tail would have written
        if (high < take.tailStart)
            return;
    }
    else
    {
        high = *begin;
        low = std::uint64_t{tail.position} + 1;
        if (low > std::uint64_t{take.tailStart} + 1)
            return;
    }
    // Never wider than it was, never narrower than the window and the shortest reach of a wrap past it: a wrap
    // never fades shorter, so an overdub's images go as far as the outgoing head reads.
    low = std::min<std::uint64_t>(low, loopStart - std::min(loopStart, shortestReachFrames));
    high = std::max<std::uint64_t>(
        high, std::min<std::uint64_t>(capacity, std::uint64_t{loopEnd} + shortestReachFrames));
    recorded.start = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(recorded.start, std::min<std::uint64_t>(loopStart, low)));
    recorded.end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(recorded.end, std::max<std::uint64_t>(loopEnd, high)));
}

void RecordWriteHead::writeAndRecord(std::uint32_t frame, double inLeft, double inRight, double keep,
                                     double fresh, double keepFilterHz) noexcept
{
    if (!hasBuffers() || frame >= capacity)
        return;
    mixedWrite(frame, inLeft, inRight, keep, fresh, keepFilterHz);
    // An overdub's stop goes into the pads as its recording did, and like its recording leaves the recorded
    // range as it is: the loop's audio past the edges stays what a wrap fades over.
    if (!overdubbing)
        recorded.include(frame, capacity);
    else if (frame >= loopStart && frame < loopEnd)
    {
        const MirrorSpan m = mirrorSpan(0.0, sampleRate);
        mirrorWrite(frame, inLeft, inRight, keep, fresh, keepFilterHz, m);
    }
}

bool RecordWriteHead::writeGap(double inLeft, double inRight, double keep, double fresh,
                               double keepFilterHz) noexcept
{
    if (tail.gapRead >= tail.gapCount)
        return false;
    const std::uint32_t frame = tail.gapFrames[tail.gapRead++];
    writeAndRecord(frame, inLeft, inRight, keep, fresh, keepFilterHz);
    return true;
}

void RecordWriteHead::writeTail(double inLeft, double inRight, double keep, double fresh,
                                double keepFilterHz) noexcept
{
    if (!tail.active)
        return;
    writeAndRecord(tail.position, inLeft, inRight, keep, fresh, keepFilterHz);
    // The tail ignores the rate: one frame per output frame. A take's runs on past the window, up to the ends
    // of the buffer, as its post-roll; an overdub's goes on in the loop across the edge, as its recording did,
    // so that the window's other edge holds it too and the pads (its images) continue the frames they mirror.
    if (overdubbing && tail.position + 1 == loopEnd && !tail.reversed)
    {
        tail.position = loopStart;
        return;
    }
    if (overdubbing && tail.position == loopStart && tail.reversed)
    {
        tail.position = loopEnd - 1;
        return;
    }
    if (!tail.reversed)
    {
        if (std::uint64_t{tail.position} + 1 < capacity)
            ++tail.position;
        else
            tail.active = false;
        return;
    }
    if (tail.position > 0)
        --tail.position;
    else
        tail.active = false;
}

// Rate 1 on whole frames: every input value is written as it is to one frame, so the resampler only keeps
// its history and the anti-alias filter only its state. The same arithmetic as writeResampled, frame by frame.
void RecordWriteHead::writeUnitSpeed(const double* playPositions, double direction, const double* inLeft,
                                     const double* inRight, std::uint32_t frames, double keep, double fresh,
                                     double keepFilterHz, const MirrorSpan& mirror) noexcept
{
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        antiAlias.process(antiAlias.left, inLeft[k]);
        antiAlias.process(antiAlias.right, inRight[k]);
    }
    passUnitStep(resamplerLeft, inLeft, frames);
    passUnitStep(resamplerRight, inRight, frames);

    const double length = static_cast<double>(loopEnd) - loopStart;
    const bool keepFilterOn = keepFilterHz > 0.0 && std::isfinite(keepFilterHz);
    const bool keepsAll = keep == 1.0 && fresh == 0.0 && !keepFilterOn;
    const bool readsOld = keep > 0.0;
    double lastOldLeft = 0.0;
    double lastOldRight = 0.0;
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        followPlayHead(playPositions[k], direction, length);
        const std::uint32_t frame = takeWriteFrame(direction);
        noteWrite(frame);

        const double x = inLeft[k];
        const double y = inRight[k];
        if (!readsOld)
        {
            left[frame] = fresh * x;
            right[frame] = fresh * y;
        }
        else if (keepFilterOn)
        {
            double oldLeft = left[frame];
            double oldRight = right[frame];
            keepFilter.process(oldLeft, oldRight, keepFilterHz);
            left[frame] = oldLeft * keep + fresh * x;
            right[frame] = oldRight * keep + fresh * y;
        }
        else
        {
            // The filter is off: its memory only follows the old frames, so the last one is all it keeps.
            lastOldLeft = left[frame];
            lastOldRight = right[frame];
            if (!(keepsAll && std::isfinite(x) && std::isfinite(y)))
            {
                left[frame] = lastOldLeft * keep + fresh * x;
                right[frame] = lastOldRight * keep + fresh * y;
            }
        }
        if (frame < mirror.nearStart || frame >= mirror.nearEnd)
            mirrorWrite(frame, x, y, keep, fresh, keepFilterHz, mirror);
        writtenIndices[0] = frame;
    }
    writtenIndexCount = 1;
    lastWrittenValid = true;
    lastWrittenIndex = writtenIndices[0];
    if (readsOld && !keepFilterOn)
        keepFilter.process(lastOldLeft, lastOldRight, keepFilterHz);
}

bool RecordWriteHead::resampledRunReady() const noexcept
{
    const RecordResampler& a = resamplerLeft;
    const RecordResampler& b = resamplerRight;
    return a.step == b.step && a.inverseStep == b.inverseStep && a.accumulator == b.accumulator &&
           a.newest == b.newest && a.historyCount == 4 && b.historyCount == 4 && a.step > tinyStep;
}

// A steady run at a speed other than 1 (or off whole frames) as passes over pieces of it: the anti-alias filter,
// then the resampled values of every frame, then the writes. Each value goes through the arithmetic of
// writeResampled and RecordResampler::pushPair, in the same order.
void RecordWriteHead::writeResampledRun(const double* playPositions, double direction, const double* inLeft,
                                        const double* inRight, std::uint32_t frames, double speed,
                                        double keep, double fresh, double keepFilterHz,
                                        const MirrorSpan& mirror) noexcept
{
    constexpr std::uint32_t pieceFrames = 64;
    constexpr std::uint32_t maxOutputs = RecordResampler::maxOutputs;
    RecordResampler& resampledLeft = resamplerLeft;
    RecordResampler& resampledRight = resamplerRight;
    const double length = static_cast<double>(loopEnd) - loopStart;
    const double step = resampledLeft.step;
    const double inverseStep = resampledLeft.inverseStep;
    // The step is positive and at most 4 (the clamped rate): truncation is the floor.
    const double stepFloor = static_cast<double>(static_cast<std::uint32_t>(step));
    const bool filtered = speed > 1.0;
    const AntiAliasLowpass& filter = antiAlias;
    StereoPair previousInput = {filter.left.prevInput, filter.right.prevInput};
    StereoPair s1 = {filter.left.s1, filter.right.s1};
    StereoPair s2 = {filter.left.s2, filter.right.s2};
    const bool keepFilterOn = keepFilterHz > 0.0 && std::isfinite(keepFilterHz);
    const bool keepsAll = keep == 1.0 && fresh == 0.0 && !keepFilterOn;
    const bool readsOld = keep > 0.0;
    double lastOldLeft = 0.0;
    double lastOldRight = 0.0;
    bool keptOld = false;
    const bool mirrors = mirror.nearStart > loopStart || mirror.nearEnd < loopEnd;

    for (std::uint32_t done = 0; done < frames;)
    {
        const std::uint32_t n = std::min(pieceFrames, frames - done);
        const double* positions = playPositions + done;

        // The resampler's input: its three newest history values, then each frame's value through the filter,
        // worked out as the frame comes, so that the filter's recursion and the resampler's run side by side.
        std::array<StereoPair, pieceFrames + 3> history;
        for (std::uint32_t i = 0; i < 3; ++i)
            history[i] = StereoPair{resampledLeft.recent(2 - i), resampledRight.recent(2 - i)};
        // The values each frame gives the buffer: history[k + 3] is the frame's own, the newest.
        std::array<StereoPair, pieceFrames * maxOutputs> values;
        std::array<std::uint8_t, pieceFrames> counts;
        std::uint32_t valueCount = 0;
        double accumulator = resampledLeft.accumulator;
        for (std::uint32_t k = 0; k < n; ++k)
        {
            const StereoPair x = {inLeft[done + k], inRight[done + k]};
            const StereoPair a = x + previousInput - 2.0 * s2;
            const StereoPair y = filter.c2 * a + filter.c3 * s1 + s2;
            s1 = s1 + filter.c0 * a - filter.c1 * s1;
            s2 = y;
            previousInput = x;
            history[k + 3] = filtered ? y : x;

            const StereoPair* h = history.data() + k;
            if (step == 1.0 && accumulator == 0.0)
            {
                values[valueCount++] = h[3];
                counts[k] = 1;
                continue;
            }
            const double d = accumulator + step;
            // The accumulator lies in 0..1, so d in [stepFloor, stepFloor + 2): its floor is one of three
            // values (the third only if the sum rounds up), picked without a round trip through an integer.
            const double whole =
                d >= stepFloor + 2.0 ? stepFloor + 2.0 : (d >= stepFloor + 1.0 ? stepFloor + 1.0 : stepFloor);
            if (step > 1.0)
            {
                const auto count =
                    static_cast<std::uint32_t>(std::min(whole, static_cast<double>(maxOutputs)));
                double f = (1.0 - accumulator) * inverseStep;
                for (std::uint32_t j = 0; j < count; ++j, f += inverseStep)
                    values[valueCount++] = catmullRom(h[0], h[1], h[2], h[3], f);
                counts[k] = static_cast<std::uint8_t>(count);
                accumulator = d - whole;
                continue;
            }
            if (whole >= 1.0)
            {
                StereoPair v = h[3];
                const double c = (1.0 - accumulator) * inverseStep;
                if (c > 0.000000001 && 1.0 - c > 0.000000001)
                    v = catmullRom(h[0], h[1], h[2], v, c);
                values[valueCount++] = v;
                counts[k] = 1;
                accumulator = d - whole;
                continue;
            }
            counts[k] = 0;
            accumulator = d;
        }
        resampledLeft.accumulator = accumulator;
        resampledRight.accumulator = accumulator;
        for (std::uint32_t k = n > 4 ? n - 4 : 0; k < n; ++k)
        {
            resampledLeft.remember(history[k + 3][0]);
            resampledRight.remember(history[k + 3][1]);
        }

        // The writes, frame by frame behind the play head; mixedWrite's arithmetic, its choices made once.
        const StereoPair* value = values.data();
        for (std::uint32_t k = 0; k < n; ++k)
        {
            const std::uint32_t count = counts[k];
            writtenIndexCount = count;
            if (count == 0)
                continue;
            followPlayHead(positions[k], direction, length);
            for (std::uint32_t j = 0; j < count; ++j, ++value)
            {
                const std::uint32_t frame = takeWriteFrame(direction);
                writtenIndices[j] = frame;
                noteWrite(frame);
                const double x = (*value)[0];
                const double y = (*value)[1];
                if (!readsOld)
                {
                    left[frame] = fresh * x;
                    right[frame] = fresh * y;
                }
                else if (keepFilterOn)
                {
                    mixedWrite(frame, x, y, keep, fresh, keepFilterHz);
                }
                else
                {
                    // The filter is off: its memory only follows the old frames, so the last one is all it keeps.
                    lastOldLeft = left[frame];
                    lastOldRight = right[frame];
                    keptOld = true;
                    if (!(keepsAll && std::isfinite(x) && std::isfinite(y)))
                    {
                        left[frame] = lastOldLeft * keep + fresh * x;
                        right[frame] = lastOldRight * keep + fresh * y;
                    }
                }
            }
            lastWrittenValid = true;
            lastWrittenIndex = writtenIndices[count - 1];
            if (mirrors)
            {
                const StereoPair* written = value - count;
                for (std::uint32_t j = 0; j < count; ++j)
                    mirrorWrite(writtenIndices[j], written[j][0], written[j][1], keep, fresh, keepFilterHz,
                                mirror);
            }
        }
        done += n;
    }
    antiAlias.left = {previousInput[0], s1[0], s2[0]};
    antiAlias.right = {previousInput[1], s1[1], s2[1]};
    if (keptOld)
        keepFilter.process(lastOldLeft, lastOldRight, keepFilterHz);
}

RecordWriteHead::MirrorSpan RecordWriteHead::mirrorSpan(double postRollSeconds, double rateHz) const noexcept
{
    MirrorSpan m;
    if (!hasBuffers() || loopStart >= loopEnd)
        return m;

    const std::uint32_t length = loopEnd - loopStart;
    const std::uint32_t copied =
        std::min(length, mirrorLength != 0 ? mirrorLength : mirrorFrames(postRollSeconds, rateHz));
    // A wrap's outgoing head reads a fade's travel past the edge, and the spline's two frames beyond it: the
    // travel at the rate the loop plays at later, no shorter than at rate 1 however slowly this records.
    const double travel = std::ceil(fadeFrames * std::max(1.0, std::abs(currentRate))) + 2.0;
    const std::uint32_t read =
        travel < static_cast<double>(length) ? static_cast<std::uint32_t>(travel) : length;
    const std::uint32_t span = std::max(copied, read);
    const std::uint32_t pastEnd = loopEnd < capacity ? std::min(span, capacity - loopEnd) : 0;
    const std::uint32_t beforeStart = std::min(span, loopStart);
    m.nearStart = loopStart + pastEnd;
    m.nearEnd = loopEnd - beforeStart;
    m.length = length;
    const AudioSpan overdub = spanAround(recorded.start, recorded.end, capacity, wrapReachFrames);
    m.overdubStart = recorded.start < loopStart ? overdub.start : loopStart;
    m.overdubEnd = recorded.end > loopEnd ? overdub.end : loopEnd;
    if (!mirrorEnabled)
        return m;
    m.copyPastEnd = !mirrorReversed;
    m.copyStart = mirrorReversed ? loopEnd - std::min(copied, beforeStart) : loopStart;
    m.copyEnd = mirrorReversed ? loopEnd : loopStart + std::min(copied, pastEnd);
    return m;
}

// Past an edge where the recorded range goes on (a take's pre- or post-roll, an import's continuation, an
// earlier copy), an overdub's image keeps what the frame holds as the window frame keeps its own, with the same
// input on top, as far as a wrap's shortest fade reads beyond the range: the pad goes on from the window's edge
// as the loop sounded there, and a take's silent pre-roll stays silence under the overdub, as its fade-in on the
// edge leads into it. Where the range stops on the edge nothing of the loop's own lies past it, and the image is
// the window frame as just written, the loop's continuation. Neither widens the recorded range, so overdubs never
// move what a wrap fades over. Each side's keep filter runs along its images in write order, as the window's runs
// along the window, and starts from the window's where a run of images begins: a pad past the end is smoothed as
// if the write head had gone on past the end, one before the start leads into the start as the window's end
// does, and no image is smoothed towards the material at the other edge.
void RecordWriteHead::writeImage(std::uint32_t source, std::uint64_t image, int side, double x, double y,
                                 double keep, double fresh, double keepFilterHz, const MirrorSpan& m) noexcept
{
    if (image >= capacity)
        return;
    const auto frame = static_cast<std::uint32_t>(image);
    if (overdubbing)
    {
        noteWrite(frame);
        if (frame < m.overdubStart || frame >= m.overdubEnd)
        {
            left[frame] = left[source];
            right[frame] = right[source];
            return;
        }
        const auto at = static_cast<std::int64_t>(frame);
        KeepFilter& filter = imageFilters[static_cast<std::size_t>(side)];
        if (at != nextImage[static_cast<std::size_t>(side)])
            filter = keepFilter;
        nextImage[static_cast<std::size_t>(side)] = at + (writeDirection < 0.0 ? -1 : 1);
        if (keep > 0.0)
        {
            double oldLeft = left[frame];
            double oldRight = right[frame];
            filter.process(oldLeft, oldRight, keepFilterHz);
            left[frame] = oldLeft * keep + fresh * x;
            right[frame] = oldRight * keep + fresh * y;
            return;
        }
        left[frame] = fresh * x;
        right[frame] = fresh * y;
        return;
    }
    // While a first take records, the mirror copies the window frame where nothing holds audio, and that copy
    // holds audio from then on.
    if ((side == 0) != m.copyPastEnd || source < m.copyStart || source >= m.copyEnd)
        return;
    noteWrite(frame);
    left[frame] = left[source];
    right[frame] = right[source];
    recorded.include(frame, capacity);
}

void RecordWriteHead::mirrorWritten(double keep, double fresh, double keepFilterHz, double postRollSeconds,
                                    double rateHz) noexcept
{
    const MirrorSpan m = mirrorSpan(postRollSeconds, rateHz);
    // The frame's writes took the resamplers' outputs in order, one to each written index.
    for (std::uint32_t i = 0; i < writtenIndexCount; ++i)
        mirrorWrite(writtenIndices[i], resamplerLeft.output[i], resamplerRight.output[i], keep, fresh,
                    keepFilterHz, m);
}
} // namespace vorl
