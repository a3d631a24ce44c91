#pragma once

#include "engine/DefaultSampleRate.h"
#include "engine/EngineStatus.h"

#include <cstdint>
#include <limits>

namespace vorl
{
enum class RecordState : std::uint8_t
{
    Idle = 0,
    Recording = 1,
    Finishing = 2, // post-roll, then the end fade
};

// What one frame writes: keep gain on the old material, new gain on the input.
struct RecordFrameGains
{
    RecordState state = RecordState::Idle; // the state the gains were computed for
    double keepGain = 1.0;
    double newGain = 0.0;
    bool stopped = false;  // this frame performed the stop
    bool reversed = false; // the rate was negative at the stop
    std::uint64_t stopFrame = 0;
};

// Frame-by-frame record state machine of one voice: a short fade in, recording until disarmed or a fixed
// length, a post-roll, a short fade out. Audio-thread state; the voice hands it its settings.
class RecordController
{
  public:
    static constexpr double fadeSeconds = 0.01;
    static constexpr double maxPostRollSeconds = 20.0;

    EngineStatus setSampleRate(double sampleRate) noexcept;
    void setArmed(bool on) noexcept { armedFlag = on; }
    // As setArmed, except that a disarm while recording is a stop the next step carries out even when the
    // recorder is armed again before it: the re-arm then starts a new recording once the stop has finished, as
    // arming while finishing does. A record switch turned off and on between two steps so ends the take.
    void switchArmed(bool on) noexcept
    {
        if (!on && currentState == RecordState::Recording)
            stopOwed = true;
        rearmAfterStop = on && stopOwed;
        armedFlag = on && !stopOwed;
    }
    // A disarm that the next step carries out as a stop is waiting (switchArmed).
    bool isStopOwed() const noexcept { return stopOwed; }
    void setFreeLength(bool on) noexcept { freeLength = on; }
    EngineStatus setTargetFrames(std::uint64_t frames) noexcept;
    void setPostRollSeconds(double seconds) noexcept;
    void setGains(double keep, double fresh) noexcept
    {
        keepGain = keep;
        newGain = fresh;
    }

    RecordFrameGains step(double rate) noexcept
    {
        // The two steady states in line: recording past the fade in, and idle.
        if (currentState == RecordState::Recording && armedFlag && fadeInDone &&
            (freeLength || frameCount - startFrame < target))
        {
            RecordFrameGains result;
            result.state = RecordState::Recording;
            result.keepGain = keepGain;
            result.newGain = newGain;
            ++frameCount;
            return result;
        }
        if (currentState == RecordState::Idle && !armedFlag)
        {
            ++frameCount;
            return {};
        }
        return stepGeneral(rate);
    }
    // How many frames from now step stays in one of its two steady states (recording past the fade in, or
    // idle and disarmed), where a frame only counts; 0 when it is in neither.
    std::uint64_t steadyFrames() const noexcept
    {
        if (currentState == RecordState::Recording && armedFlag && fadeInDone)
        {
            if (freeLength)
                return std::numeric_limits<std::uint64_t>::max();
            const std::uint64_t done = frameCount - startFrame;
            return done < target ? target - done : 0;
        }
        return currentState == RecordState::Idle && !armedFlag ? std::numeric_limits<std::uint64_t>::max()
                                                               : 0;
    }
    // What step does over frames frames in a steady state: it only counts them.
    void passSteadyFrames(std::uint64_t frames) noexcept { frameCount += frames; }
    double keepGainSetting() const noexcept { return keepGain; }
    double newGainSetting() const noexcept { return newGain; }
    // What step does over frames frames while idle and disarmed: it only counts them.
    void passIdleFrames(std::uint64_t frames) noexcept { frameCount += frames; }
    // Ends a running start fade at once (the loop wrapped before it was over).
    void endFadeIn() noexcept;

    RecordState state() const noexcept { return currentState; }
    bool armed() const noexcept { return armedFlag; }
    // A free take, which records until it is disarmed; otherwise one of the target length.
    bool untilStopped() const noexcept { return freeLength; }
    double postRollSeconds() const noexcept { return postRoll; }
    double sampleRate() const noexcept { return rate; }
    std::uint64_t fadeFrames() const noexcept { return fadeLength; }
    std::uint64_t targetFrames() const noexcept { return target; }

  private:
    RecordFrameGains stepGeneral(double rate) noexcept;
    double progress(std::uint64_t counter) const noexcept;

    double rate = defaultSampleRateHz;
    bool freeLength = true;
    bool armedFlag = false;
    double postRoll = 0.0;
    double newGain = 0.0;
    double keepGain = 0.0;
    std::uint64_t target = 1;
    RecordState currentState = RecordState::Idle;
    std::uint64_t frameCount = 0;
    std::uint64_t startFrame = 0;
    std::uint64_t fadeLength = 480;
    bool fadeInDone = true;
    std::uint64_t fadeInCounter = 0;
    double startKeepGain = 1.0;
    double startNewGain = 1.0;
    std::uint64_t stopFrame = 0;
    bool reversed = false;
    bool fadeOutStarted = false;
    std::uint64_t postRollFrames = 1;
    std::uint64_t postRollCounter = 0;
    std::uint64_t fadeOutCounter = 0;
    double stopKeepGain = 1.0;
    double stopNewGain = 1.0;
    bool stopOwed = false;
    bool rearmAfterStop = false;
};
} // namespace vorl
