#pragma once

#include <cstdint>

namespace vorl
{
// Tape-stop and tape-start glide of a voice's speed: a smoothstep in the logarithm of the speed factor, so the
// pitch falls or rises exponentially over the voice's fade time. The voice multiplies its rate by the factor.
class TapeStopRamp
{
  public:
    // Tape-stop modes as users see them: "None", "Start", "Stop", "Start+Stop".
    static constexpr std::uint8_t modeNone = 0;
    static constexpr std::uint8_t modeStart = 1;
    static constexpr std::uint8_t modeStop = 2;
    static constexpr std::uint8_t modeStartAndStop = 3;

    static constexpr double minSpeedFactor = 1.0 / 128.0;
    static constexpr double maxSpeedFactor = 1.0;

    // Values other than the four modes act as "None". Choosing "None" ends any glide at full speed.
    void setMode(std::uint8_t mode) noexcept;
    std::uint8_t getMode() const noexcept { return mode; }

    // Applies the mode when the voice's playback switch changes value: a stop glides down to 1/128 in the stop
    // modes, a start glides up from 1/128 in the start modes and jumps to full speed otherwise.
    void playbackSwitched(bool playbackOn, double fadeSeconds, double sampleRateHz) noexcept;

    // Glides from one factor to another over fadeSeconds; jumps when there is no time to glide.
    void start(double from, double to, double fadeSeconds, double sampleRateHz) noexcept;
    void setSpeedFactor(double factor) noexcept;

    // Idle at full speed; the mode is kept.
    void reset() noexcept { setSpeedFactor(maxSpeedFactor); }

    // Once per frame: the speed factor of this frame.
    double advance() noexcept
    {
        if (ramping != 0)
            step();
        return speedFactor;
    }

    double getSpeedFactor() const noexcept { return speedFactor; }
    bool isRamping() const noexcept { return ramping != 0; }

  private:
    void step() noexcept;

    std::uint8_t mode = modeNone;
    double speedFactor = 1.0;
    double rampProgress = 1.0;
    double rampStep = 1.0;
    double logStart = 0.0;
    double logRange = 0.0;
    double rampTarget = 1.0;
    std::uint8_t ramping = 0;
};
} // namespace vorl
