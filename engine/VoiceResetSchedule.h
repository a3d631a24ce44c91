#pragma once

#include <cstdint>
#include <limits>

namespace vorl
{
// The periodic reset of a playing voice ("reset every"): every period frames of playback the play head jumps
// back to the reset point. Counts the frames played since playback started. Audio-thread state.
struct VoiceResetSchedule
{
    std::uint64_t counter = 0;
    std::uint64_t nextFrame = 0; // 0 = no reset scheduled
    std::uint64_t period = 0;    // frames; 0 = no period

    // Frames of a period of seconds at sampleRate, at least 1; 0 (no period) for no seconds or no rate.
    static std::uint64_t periodFrames(double seconds, double sampleRate) noexcept;

    // The next reset at the next whole period of the count.
    void schedule() noexcept { nextFrame = period == 0 ? 0 : counter + period - counter % period; }
    void restart() noexcept
    {
        counter = 0;
        schedule();
    }

    // One frame of playback; true when the play head resets in it.
    bool step() noexcept
    {
        ++counter;
        if (period == 0 || nextFrame == 0 || counter < nextFrame)
            return false;
        while (nextFrame <= counter)
            nextFrame += period;
        return true;
    }
    void passFrames(std::uint64_t frames) noexcept { counter += frames; }

    // Frames of playback that pass before the frame whose count reaches the next reset.
    std::uint64_t framesBeforeNext() const noexcept
    {
        if (period == 0 || nextFrame == 0)
            return std::numeric_limits<std::uint64_t>::max();
        return counter + 1 >= nextFrame ? 0 : nextFrame - counter - 1;
    }
};
} // namespace vorl
