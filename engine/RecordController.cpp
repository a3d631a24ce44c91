/*
 * Steps a recording one frame at a time and gives each frame the gains for the kept and the new
 * material. An armed idle controller starts with a fade-in, records until it is disarmed or
 * reaches its target length, holds its gains for a post-roll, then fades out to idle. The frame
 * counter advances on every step, whatever the state, and recorded lengths are differences of it.
 */
#include "engine/RecordController.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorl
{
namespace
{
// The negated tests also catch NaN. 0.005 s at 48000 Hz gives 240 frames; a positive time that
// rounds to 0 still gives 1.
std::uint64_t framesAtLeastOne(double seconds, double sampleRate) noexcept
{
    if (!(seconds > 0.0) || !(sampleRate > 0.0))
        return 1;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(seconds * sampleRate)));
}

// Gain on the kept material while the new input's gain rises as sin(p x pi/2): the old material at weight
// cos^2 and the kept level at weight sin^2 sum to 1, so a fade never raises what is kept above both of its
// ends. The ends are exact: p = 0 gives 1, p = 1 the kept level, and a kept level of 1 stays exactly 1.
double keepDuringFade(double keptLevel, double p) noexcept
{
    if (p <= 0.0)
        return 1.0;
    if (p >= 1.0)
        return keptLevel;
    const double c = std::cos(p * std::numbers::pi / 2.0);
    // With a kept level of 0.5, halfway through the fade c * c is 0.5 and the gain is 0.75.
    return keptLevel + c * c * (1.0 - keptLevel);
}

double newDuringFade(double newLevel, double p) noexcept
{
    return std::sin(p * std::numbers::pi / 2.0) * newLevel;
}
} // namespace

EngineStatus RecordController::setSampleRate(double sampleRate) noexcept
{
    if (!(sampleRate > 0.0))
        return EngineStatus::invalid_argument;
    rate = sampleRate;
    fadeLength = framesAtLeastOne(fadeSeconds, sampleRate);
    return EngineStatus::ok;
}

EngineStatus RecordController::setTargetFrames(std::uint64_t frames) noexcept
{
    if (frames == 0)
        return EngineStatus::invalid_argument;
    target = frames;
    return EngineStatus::ok;
}

void RecordController::setPostRollSeconds(double seconds) noexcept
{
    // NaN is tested apart because std::clamp would hand it through.
    postRoll = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, maxPostRollSeconds);
}

double RecordController::progress(std::uint64_t counter) const noexcept
{
    if (fadeLength < 2)
        return 1.0;
    // Dividing by fadeLength - 1 makes the last frame of a fade land on 1: a length of 5 gives 0,
    // 0.25, 0.5, 0.75, 1. A length of 1 would divide by zero, hence the early return.
    const double p =
        static_cast<double>(std::min(counter, fadeLength - 1)) / static_cast<double>(fadeLength - 1);
    return std::clamp(p, 0.0, 1.0);
}

// Cuts a running fade-in short: the next step that still records uses the full keepGain and
// newGain. In other states it does nothing.
void RecordController::endFadeIn() noexcept
{
    if (currentState == RecordState::Recording && !fadeInDone)
    {
        fadeInCounter = fadeLength;
        fadeInDone = true;
    }
}

RecordFrameGains RecordController::stepGeneral(double frameRate) noexcept
{
    RecordFrameGains result;

    if (currentState == RecordState::Idle && armedFlag)
    {
        startFrame = frameCount;
        // The fade works towards the gains copied here; a gain changed meanwhile takes hold once
        // the fade is done.
        startKeepGain = keepGain;
        startNewGain = newGain;
        fadeInDone = false;
        fadeInCounter = 0;
        currentState = RecordState::Recording;
    }

    if (currentState == RecordState::Recording)
    {
        // With startFrame 100 and a target of 4, frames 100 to 103 record and frame 104 stops, so
        // stopFrame is one past the last recorded frame.
        const bool lengthReached = !freeLength && frameCount - startFrame >= target;
        if (!armedFlag || lengthReached)
        {
            // The stop uses up the arming unless a re-arm was asked for; then the flag stays set
            // through Finishing and the first Idle step starts a new recording.
            armedFlag = rearmAfterStop;
            stopOwed = false;
            rearmAfterStop = false;
            stopFrame = frameCount;
            currentState = RecordState::Finishing;
            postRollCounter = 0;
            reversed = frameRate < 0.0;
            // At least 1, so the stop frame itself still gets the held gains even when the
            // post-roll is 0 s.
            postRollFrames = framesAtLeastOne(postRoll, rate);
            fadeOutStarted = false;
            fadeOutCounter = 0;
            stopKeepGain = keepGain;
            stopNewGain = newGain;
            result.stopped = true;
            result.reversed = reversed;
            result.stopFrame = stopFrame;
        }
    }

    // Taken before the counters advance, so the last fade-out frame still reports Finishing and
    // Idle shows from the next step.
    result.state = currentState;
    if (currentState == RecordState::Recording)
    {
        if (fadeInDone)
        {
            result.keepGain = keepGain;
            result.newGain = newGain;
        }
        else
        {
            const double p = progress(fadeInCounter);
            result.keepGain = keepDuringFade(startKeepGain, p);
            result.newGain = newDuringFade(startNewGain, p);
        }
        if (!fadeInDone && ++fadeInCounter >= fadeLength)
            fadeInDone = true;
    }
    else if (currentState == RecordState::Finishing)
    {
        if (!fadeOutStarted)
        {
            result.keepGain = stopKeepGain;
            result.newGain = stopNewGain;
            if (++postRollCounter >= postRollFrames)
            {
                fadeOutStarted = true;
                fadeOutCounter = 0;
            }
        }
        else
        {
            // The start fade run backwards: it lands exactly on keep 1, new 0.
            const double p = 1.0 - progress(fadeOutCounter);
            result.keepGain = keepDuringFade(stopKeepGain, p);
            result.newGain = newDuringFade(stopNewGain, p);
            if (++fadeOutCounter >= fadeLength)
                currentState = RecordState::Idle;
        }
    }
    ++frameCount;
    return result;
}
} // namespace vorl
