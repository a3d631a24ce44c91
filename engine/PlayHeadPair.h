#pragma once

#include "engine/CatmullRom.h"
#include "engine/DefaultSampleRate.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vorl
{
enum class PlayHeadState : std::uint8_t
{
    Stopped = 0,
    FadeIn = 1,
    Playing = 2,
    FadeOut = 3,
};

// "Stopped", "FadeIn", "Playing", "FadeOut", else "Unknown"; used by the head debug lines.
const char* playHeadStateName(PlayHeadState state) noexcept;

// True while VORL_DEBUG_HEADS is set to a value whose first character is not '0' (read once per process).
bool headDebugEnabled() noexcept;

struct PlayHead
{
    PlayHeadState state = PlayHeadState::Stopped;
    double position = 0.0; // frames; may lie outside the window, reads wrap it into the buffer
    double rate = 1.0;     // frames per output frame, -4..4
    double fade = 0.0;     // 0 silent .. 1 full
    double fadeStep = 0.0; // change of fade per output frame
};

struct PlayHeadTick
{
    double left = 0.0;
    double right = 0.0;
    // The active head passed the window edge in its direction of travel: forwards it reads [loopStart, loopEnd),
    // backwards (loopStart, loopEnd], so that a cycle passes the window's length either way.
    bool crossed = false;
    // The crossing made a wrap: a crossfade of the fade in force until fitWrapFade shortens it.
    bool wrapped = false;
};

// Two crossfading play heads of one voice: every discontinuity (wrap, jump, reset, window change, start,
// stop) is an equal-power crossfade lasting the voice's fade time, a wrap's no longer than the audio past its
// edge lasts (fitWrapFade). Audio-thread state; not shared.
class PlayHeadPair
{
  public:
    static constexpr double maxFadeSeconds = 10.0;
    static constexpr double maxRate = 4.0;

    // Equal-power gain of a fade value: two heads whose fades sum to 1 keep constant power.
    static double gain(double fade) noexcept;

    void setup(std::uint32_t capacityFrames, std::uint32_t loopStart, std::uint32_t loopEnd,
               double sampleRate, double fadeSeconds) noexcept;
    void setWindow(std::uint32_t start, std::uint32_t end) noexcept;
    // Called every frame: a steady rate returns at once, the fade steps follow only a change.
    void setActiveRate(double rate) noexcept
    {
        const double clamped = std::clamp(rate, -maxRate, maxRate);
        if (clamped != activeHead().rate)
            changeActiveRate(clamped);
    }
    void setFadeSeconds(double seconds) noexcept;

    // One output frame read from the voice's buffers.
    PlayHeadTick tick(const double* left, const double* right, std::uint32_t capacityFrames) noexcept
    {
        // The steady case in line: one head playing at full gain, the other stopped. A wrap or anything else
        // takes the general path.
        PlayHead& head = heads[activeIndex];
        if (audibleFlag && head.state == PlayHeadState::Playing && head.fade >= 1.0 &&
            heads[inactiveIndex].state == PlayHeadState::Stopped && left != nullptr && right != nullptr &&
            capacityFrames != 0)
        {
            const double next = head.position + head.rate;
            const bool crosses = head.rate >= 0.0 ? next >= windowEnd : next <= windowStart;
            if (!crosses)
            {
                const CatmullRomTaps taps(capacityFrames, head.position);
                PlayHeadTick result;
                result.left = taps.read(left);
                result.right = taps.read(right);
                head.position = next;
                heads[inactiveIndex].fade = 0.0;
                return result;
            }
        }
        return tickGeneral(left, right, capacityFrames);
    }

    // The state tick takes in line: one head playing at full gain, the other stopped.
    bool steady() const noexcept
    {
        const PlayHead& head = heads[activeIndex];
        return audibleFlag && head.state == PlayHeadState::Playing && head.fade >= 1.0 &&
               heads[inactiveIndex].state == PlayHeadState::Stopped;
    }
    // Up to maxFrames ticks of the steady state, stopping before the first frame that would carry the active
    // head across the window edge; the head's position before each frame goes to positions. Returns the
    // frames read. The buffers are not null and capacityFrames is not 0.
    std::uint32_t readSteady(const double* left, const double* right, std::uint32_t capacityFrames,
                             std::uint32_t maxFrames, double* outLeft, double* outRight,
                             double* positions) noexcept;

    // Explicit cut to target (wrapped into the buffer) at rate (already clamped to -4..4). While a stop fades it
    // only moves where playback starts again; before a start is heard it moves that start.
    void cut(double target, double rate) noexcept;
    void wrapCut() noexcept;
    // Right after the tick that wrapped: the outgoing head reads on past the edge it crossed, so its crossfade
    // lasts no more travel than framesPastEdge, the audio that lies there, but no fewer output frames than
    // shortestSeconds, and never longer than the fade in force. Jumps, starts and stops keep the whole fade.
    void fitWrapFade(double framesPastEdge, double shortestSeconds) noexcept;
    // The travel a wrap's crossfade is held to, for a head moving travelPerFrame a frame: the audio past the
    // edge, but no fewer output frames than shortestSeconds. The note heads' wraps keep the same rule.
    static double wrapFadeReach(double framesPastEdge, double shortestSeconds, double sampleRate,
                                double travelPerFrame) noexcept
    {
        return std::max(std::max(framesPastEdge, 0.0),
                        std::max(1.0, sampleRate * shortestSeconds) * travelPerFrame);
    }
    // Switched on while a stop fades, playback starts at the next frame's settle, with the window and the rate
    // that are in force by then.
    void setPlaybackEnabled(bool on) noexcept;
    // Before a frame is read (tick does it too): a start asked for while a stop fades is made, and a head that
    // has not been heard yet is wrapped into the window for its direction of travel, so that it does not cross
    // an edge at its first frame.
    void settle() noexcept;
    void park() noexcept;
    // Silences at once and parks where the loop stands: its head, or the place a stop's fade holds (configure
    // with playback off).
    void stopWithoutFade() noexcept;

    // False while a start asked for during a stop's fade waits for settle: the stop still holds its position.
    bool playRequested() const noexcept { return playRequestedFlag; }
    // A start asked for during a stop's fade is made at the next settle.
    bool startWaits() const noexcept { return startPending; }
    bool audible() const noexcept { return audibleFlag; }
    bool fullStop() const noexcept;
    double publishedPosition() const noexcept { return holdValid ? heldPosition : active().position; }

    const PlayHead& active() const noexcept { return heads[activeIndex]; }
    const PlayHead& inactive() const noexcept { return heads[inactiveIndex]; }
    std::uint32_t loopStart() const noexcept { return windowStart; }
    std::uint32_t loopEnd() const noexcept { return windowEnd; }
    double fadeFrames() const noexcept { return fadeFrameCount; }
    // The travel of the crossfade under way: the fade's, or less where a wrap's was fitted to its edge.
    double crossfadeFrames() const noexcept { return std::min(fadeFrameCount, wrapFadeLimit); }

  private:
    PlayHeadTick tickGeneral(const double* left, const double* right, std::uint32_t capacityFrames) noexcept;
    PlayHead& activeHead() noexcept { return heads[activeIndex]; }
    PlayHead& inactiveHead() noexcept { return heads[inactiveIndex]; }
    void changeActiveRate(double clamped) noexcept;
    void refreshStep(PlayHead& head) const noexcept;
    void refreshSteps() noexcept;
    void updateFadeFrames() noexcept;
    void swapRoles() noexcept;
    // The active head fades in and no frame of it has been read.
    bool activeNotYetHeard() const noexcept;
    // A head fades out from the level it has (a stop); one never heard stops at once.
    void fadeOutFromLevel(PlayHead& head) noexcept;
    // A cut or wrap: where two heads already sound, the one entering FadeOut starts from full level, as the
    // other's place is about to be taken; a head sounding alone fades out from where it is.
    void startFadeOut(PlayHead& head, const PlayHead& other) noexcept;
    // The start asked for while a stop fades: the stop's head comes back when no jump target is held and it
    // lies in the window; otherwise a new head fades in at the held position and the stop's head fades on.
    void startDuringStop() noexcept;
    void startFadeIn(PlayHead& head, double position, double rate) noexcept;
    void traceCut(const char* kind, double target, const PlayHead& oldActive,
                  PlayHeadState oldInactiveState) const noexcept;

    PlayHead heads[2];
    std::uint32_t activeIndex = 0;
    std::uint32_t inactiveIndex = 1;
    std::uint32_t capacity = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
    double sampleRate = defaultSampleRateHz;
    double fadeSeconds = 0.0;
    double fadeFrameCount = 1.0; // max(1, rate x fadeSeconds): crossfade length in frames of travel
    // Frames of travel a wrap's crossfade is fitted to; every cut, start and stop lifts it.
    static constexpr double noWrapFit = std::numeric_limits<double>::infinity();
    double wrapFadeLimit = noWrapFit;
    bool audibleFlag = false;
    bool playRequestedFlag = false;
    bool holdValid = false;
    double heldPosition = 0.0;
    // heldPosition is where the loop was sent (a jump during the stop's fade, or a cut not yet heard when the stop
    // came), not where the stop found it.
    bool holdIsJumpTarget = false;
    bool startPending = false; // playback switched on while the stop fades, made at settle
};
} // namespace vorl
