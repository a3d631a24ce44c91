#include "engine/PlayHeadPair.h"

#include "engine/CatmullRom.h"
#include "engine/DefaultSampleRate.h"
#include "engine/FramePosition.h"
#include "engine/VoiceDebugTrace.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <numbers>
#include <utility>

namespace vorl
{
namespace
{
constexpr double minimumFadeRate = 0.000001; // a head at rate 0 still crawls through its crossfade
// A fade this close to 0 or 1 has arrived: accumulated steps of 1/N must end after exactly N frames.
constexpr double fadeSnap = 1e-12;
} // namespace

const char* playHeadStateName(PlayHeadState state) noexcept
{
    switch (state)
    {
    case PlayHeadState::Stopped: return "Stopped";
    case PlayHeadState::FadeIn: return "FadeIn";
    case PlayHeadState::Playing: return "Playing";
    case PlayHeadState::FadeOut: return "FadeOut";
    }
    return "Unknown";
}

bool headDebugEnabled() noexcept
{
    static const bool enabled = []
    {
        const char* value = std::getenv("VORL_DEBUG_HEADS");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return enabled;
}

double PlayHeadPair::gain(double fade) noexcept
{
    if (fade >= 1.0)
        return 1.0;
    if (fade <= 0.0)
        return 0.0;
    return std::sin(std::numbers::pi / 2.0 * (3.0 - 2.0 * fade) * fade * fade);
}

void PlayHeadPair::updateFadeFrames() noexcept
{
    const double rate = sampleRate > 1.0 ? sampleRate : defaultSampleRateHz;
    fadeFrameCount = std::max(1.0, rate * fadeSeconds);
}

bool PlayHeadPair::fullStop() const noexcept
{
    return !(playRequestedFlag || heads[0].state != PlayHeadState::Stopped ||
             heads[1].state != PlayHeadState::Stopped);
}

void PlayHeadPair::refreshStep(PlayHead& head) const noexcept
{
    // A stop fades in fadeFrames output frames whatever the rate; crossfades span crossfadeFrames frames of
    // travel.
    if (!playRequestedFlag && head.state == PlayHeadState::FadeOut)
        head.fadeStep = 1.0 / fadeFrames();
    else
        head.fadeStep = std::max(std::abs(head.rate), minimumFadeRate) / crossfadeFrames();
}

void PlayHeadPair::refreshSteps() noexcept
{
    refreshStep(heads[0]);
    refreshStep(heads[1]);
}

void PlayHeadPair::swapRoles() noexcept
{
    std::swap(activeIndex, inactiveIndex);
}

void PlayHeadPair::fadeOutFromLevel(PlayHead& head) noexcept
{
    const bool heard = !(head.state == PlayHeadState::FadeIn && head.fade == 0.0);
    head.state = heard ? PlayHeadState::FadeOut : PlayHeadState::Stopped;
    refreshStep(head);
}

void PlayHeadPair::startFadeOut(PlayHead& head, const PlayHead& other) noexcept
{
    fadeOutFromLevel(head);
    if (head.state == PlayHeadState::FadeOut && other.state != PlayHeadState::Stopped)
        head.fade = 1.0;
}

void PlayHeadPair::startFadeIn(PlayHead& head, double position, double rate) noexcept
{
    head.state = PlayHeadState::FadeIn;
    head.position = position;
    head.rate = rate;
    head.fade = 0.0;
    refreshStep(head);
}

void PlayHeadPair::setup(std::uint32_t capacityFrames, std::uint32_t start, std::uint32_t end, double rate,
                         double seconds) noexcept
{
    capacity = capacityFrames;
    windowStart = start;
    windowEnd = std::min(capacityFrames, end);
    if (windowEnd <= start)
        windowEnd = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::max<std::uint32_t>(capacityFrames, 1), std::uint64_t{start} + 1));
    sampleRate = rate > 1.0 ? rate : defaultSampleRateHz;
    fadeSeconds = std::clamp(seconds, 0.0, maxFadeSeconds);
    updateFadeFrames();
    heads[0] = PlayHead{};
    heads[1] = PlayHead{};
    activeIndex = 0;
    inactiveIndex = 1;
    activeHead() = PlayHead{PlayHeadState::Playing, static_cast<double>(windowStart), 1.0, 1.0, 0.0};
    inactiveHead() = PlayHead{PlayHeadState::Stopped, static_cast<double>(windowStart), 1.0, 0.0, 0.0};
    audibleFlag = true;
    playRequestedFlag = true;
    holdValid = false;
    heldPosition = 0.0;
    holdIsJumpTarget = false;
    startPending = false;
    wrapFadeLimit = noWrapFit;
    refreshSteps();
}

void PlayHeadPair::setWindow(std::uint32_t start, std::uint32_t end) noexcept
{
    if (capacity == 0)
    {
        windowStart = 0;
        windowEnd = 1;
        return;
    }
    windowStart = std::min(capacity - 1, start);
    windowEnd = std::min(capacity, end);
    if (windowStart >= windowEnd)
        windowEnd = std::min(capacity, windowStart + 1);
}

void PlayHeadPair::changeActiveRate(double clamped) noexcept
{
    activeHead().rate = clamped;
    refreshSteps();
}

void PlayHeadPair::setFadeSeconds(double seconds) noexcept
{
    fadeSeconds = std::clamp(seconds, 0.0, maxFadeSeconds);
    updateFadeFrames();
    refreshSteps();
}

std::uint32_t PlayHeadPair::readSteady(const double* left, const double* right, std::uint32_t capacityFrames,
                                       std::uint32_t maxFrames, double* outLeft, double* outRight,
                                       double* positions) noexcept
{
    PlayHead& head = heads[activeIndex];
    const double rate = head.rate;
    double position = head.position;
    // The same steps as tick: the edge test on the next position, the read at the present one.
    std::uint32_t frames = 0;
    if (rate >= 0.0)
    {
        for (; frames < maxFrames; ++frames)
        {
            const double next = position + rate;
            if (next >= windowEnd)
                break;
            positions[frames] = position;
            position = next;
        }
    }
    else
    {
        for (; frames < maxFrames; ++frames)
        {
            const double next = position + rate;
            if (next <= windowStart)
                break;
            positions[frames] = position;
            position = next;
        }
    }
    if (frames == 0)
        return 0;
    head.position = position;
    heads[inactiveIndex].fade = 0.0;

    // Positions move one way, so the ends bound every tap: when no tap leaves the buffer, the four frames
    // around a position are the ones after its whole part, with no wrap to test.
    const double lowest = std::min(positions[0], positions[frames - 1]);
    const double highest = std::max(positions[0], positions[frames - 1]);
    if (lowest >= 1.0 && std::floor(highest) + 2.0 < static_cast<double>(capacityFrames))
    {
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            // Positive: truncation is the floor, and the fraction lies in 0..1.
            const auto at = static_cast<std::int64_t>(positions[k]);
            const double t = positions[k] - static_cast<double>(at);
            outLeft[k] = catmullRomInside(left[at - 1], left[at], left[at + 1], left[at + 2], t);
            outRight[k] = catmullRomInside(right[at - 1], right[at], right[at + 1], right[at + 2], t);
        }
        return frames;
    }
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        const CatmullRomTaps taps(capacityFrames, positions[k]);
        outLeft[k] = taps.read(left);
        outRight[k] = taps.read(right);
    }
    return frames;
}

PlayHeadTick PlayHeadPair::tickGeneral(const double* left, const double* right,
                                       std::uint32_t capacityFrames) noexcept
{
    PlayHeadTick result;
    if (!audibleFlag || left == nullptr || right == nullptr || capacityFrames == 0)
        return result;
    settle();

    const bool sounding[2] = {heads[0].state != PlayHeadState::Stopped,
                              heads[1].state != PlayHeadState::Stopped};
    const std::uint32_t activeBefore = activeIndex;
    for (int h = 0; h < 2; ++h)
    {
        if (!sounding[h])
            continue;
        const double g = gain(heads[h].fade);
        const CatmullRomTaps taps(capacityFrames, heads[h].position);
        result.left += g * taps.read(left);
        result.right += g * taps.read(right);
    }

    bool crossed[2] = {false, false};
    for (int h = 0; h < 2; ++h)
    {
        if (!sounding[h])
            continue;
        PlayHead& head = heads[h];
        head.position += head.rate;
        crossed[h] = head.rate >= 0.0 ? head.position >= windowEnd : head.position <= windowStart;
        if (head.state == PlayHeadState::FadeIn)
        {
            head.fade = std::clamp(head.fade + head.fadeStep, 0.0, 1.0);
            if (head.fade >= 1.0 - fadeSnap)
            {
                head.fade = 1.0;
                head.state = PlayHeadState::Playing;
                refreshStep(head);
            }
        }
        else if (head.state == PlayHeadState::FadeOut)
        {
            head.fade = std::clamp(head.fade - head.fadeStep, 0.0, 1.0);
            if (head.fade <= fadeSnap)
            {
                head.fade = 0.0;
                head.state = PlayHeadState::Stopped;
                refreshStep(head);
            }
        }
    }

    result.crossed = crossed[activeBefore];
    result.wrapped = result.crossed && playRequestedFlag;
    if (result.wrapped)
        wrapCut();
    if (activeHead().state == PlayHeadState::Stopped && inactiveHead().state != PlayHeadState::Stopped)
        swapRoles();
    if (inactiveHead().state == PlayHeadState::Stopped)
        inactiveHead().fade = 0.0;
    if (!playRequestedFlag && heads[0].state == PlayHeadState::Stopped &&
        heads[1].state == PlayHeadState::Stopped)
    {
        audibleFlag = false;
        park();
    }
    return result;
}

void PlayHeadPair::wrapCut() noexcept
{
    const PlayHead oldActive = activeHead();
    const PlayHeadState oldInactiveState = inactiveHead().state;
    const double rate = activeHead().rate;
    // The overshoot past the edge is dropped: the new head starts exactly on the edge.
    const double target = rate >= 0.0 ? windowStart : windowEnd;
    wrapFadeLimit = noWrapFit;
    if (activeHead().state != PlayHeadState::Stopped)
        startFadeOut(activeHead(), inactiveHead());
    startFadeIn(inactiveHead(), target, rate);
    swapRoles();
    if (headDebugEnabled())
        traceCut("wrap", target, oldActive, oldInactiveState);
}

void PlayHeadPair::fitWrapFade(double framesPastEdge, double shortestSeconds) noexcept
{
    // The shortest fade counts output frames: at any rate a wrap fades at least as slowly as the take's own
    // edges were faded when it was recorded.
    const double travel = std::max(std::abs(activeHead().rate), minimumFadeRate);
    wrapFadeLimit = wrapFadeReach(framesPastEdge, shortestSeconds, sampleRate, travel);
    refreshSteps();
}

void PlayHeadPair::cut(double target, double rate) noexcept
{
    const double wrapped = wrapIntoBuffer(target, capacity);
    const PlayHead oldActive = activeHead();
    const PlayHeadState oldInactiveState = inactiveHead().state;
    wrapFadeLimit = noWrapFit;
    if (audibleFlag && !playRequestedFlag)
    {
        // The stop fades on from its present level; a head faded in here would play on with playback off,
        // past every window edge.
        holdValid = true;
        heldPosition = wrapped;
        holdIsJumpTarget = true;
        if (headDebugEnabled())
            traceCut("explicit", target, oldActive, oldInactiveState);
        return;
    }
    if (audibleFlag && activeNotYetHeard())
    {
        // A start that has not sounded has nothing to fade out: it starts at the target instead, and a head
        // that fades out beside it fades on.
        startFadeIn(activeHead(), wrapped, rate);
        if (inactiveHead().state == PlayHeadState::Stopped)
            inactiveHead() = PlayHead{PlayHeadState::Stopped, wrapped, rate, 0.0, 0.0};
        refreshSteps();
        if (headDebugEnabled())
            traceCut("explicit", target, oldActive, oldInactiveState);
        return;
    }
    if (audibleFlag)
    {
        if (activeHead().state != PlayHeadState::Stopped)
            startFadeOut(activeHead(), inactiveHead());
        // Taking over the inactive head silences whatever it was still fading out.
        startFadeIn(inactiveHead(), wrapped, rate);
        swapRoles();
        if (headDebugEnabled())
            traceCut("explicit", target, oldActive, oldInactiveState);
        return;
    }
    activeHead() = PlayHead{PlayHeadState::Stopped, wrapped, rate, 0.0, 0.0};
    inactiveHead() = activeHead();
    refreshSteps();
    if (headDebugEnabled())
    {
        VoiceDebugRecord record;
        record.kind = VoiceDebugRecord::Kind::silentCut;
        record.target = target;
        record.active = oldActive;
        record.inactive = activeHead();
        record.newInactive = inactiveHead();
        VoiceDebugTrace::record(record);
    }
}

bool PlayHeadPair::activeNotYetHeard() const noexcept
{
    const PlayHead& head = heads[activeIndex];
    return playRequestedFlag && head.state == PlayHeadState::FadeIn && head.fade == 0.0;
}

void PlayHeadPair::setPlaybackEnabled(bool on) noexcept
{
    if (on)
    {
        if (audibleFlag && !playRequestedFlag)
        {
            // What the stop's head can do depends on the window and rate the rest of the block brings.
            startPending = true;
            return;
        }
        playRequestedFlag = true;
        holdValid = false;
        // On a playing pair nothing changes: reviving the outgoing head of a wrap crossfade would leave it
        // playing on past the window edge.
        if (!audibleFlag)
        {
            wrapFadeLimit = noWrapFit;
            activeHead().state = PlayHeadState::FadeIn;
            inactiveHead() =
                PlayHead{PlayHeadState::Stopped, activeHead().position, activeHead().rate, 0.0, 0.0};
            audibleFlag = true;
        }
        heldPosition = 0.0;
        holdIsJumpTarget = false;
        refreshSteps();
        return;
    }

    if (std::exchange(startPending, false))
        return; // the stop fades on as it was
    if (playRequestedFlag)
    {
        holdValid = true;
        heldPosition = activeHead().position;
        // A head never heard is where the loop was just sent (a jump, initLoopWindow's start, a wrap): a play
        // starts there, not with the stop's head.
        holdIsJumpTarget = activeNotYetHeard();
    }
    playRequestedFlag = false;
    wrapFadeLimit = noWrapFit;
    // A stop needs no third head: whatever sounds fades out from where it is, both heads of a crossfade too.
    for (PlayHead& head : heads)
        if (head.state == PlayHeadState::Playing || head.state == PlayHeadState::FadeIn)
            fadeOutFromLevel(head);
    // A start never heard is gone at once; the head still sounding leads, as a tick would make it.
    if (activeHead().state == PlayHeadState::Stopped && inactiveHead().state != PlayHeadState::Stopped)
        swapRoles();
    refreshSteps();
    if (heads[0].state == PlayHeadState::Stopped && heads[1].state == PlayHeadState::Stopped)
    {
        audibleFlag = false;
        park();
    }
}

void PlayHeadPair::startDuringStop() noexcept
{
    startPending = false;
    wrapFadeLimit = noWrapFit;
    playRequestedFlag = true;
    holdValid = false;
    PlayHead& stopHead = activeHead();
    const double rate = stopHead.rate;
    const bool comesBack =
        !holdIsJumpTarget && stopHead.state == PlayHeadState::FadeOut &&
        wrapIntoTravel(stopHead.position, windowStart, windowEnd, rate) == stopHead.position;
    if (comesBack)
    {
        stopHead.state = PlayHeadState::FadeIn;
    }
    else
    {
        startFadeIn(inactiveHead(), wrapIntoTravel(heldPosition, windowStart, windowEnd, rate), rate);
        swapRoles();
    }
    heldPosition = 0.0;
    holdIsJumpTarget = false;
    refreshSteps();
}

void PlayHeadPair::settle() noexcept
{
    if (startPending && audibleFlag)
        startDuringStop();
    PlayHead& head = activeHead();
    if (head.state == PlayHeadState::FadeIn && head.fade == 0.0)
        head.position = wrapIntoTravel(head.position, windowStart, windowEnd, head.rate);
}

void PlayHeadPair::park() noexcept
{
    if (!holdValid)
        return;
    activeHead() =
        PlayHead{PlayHeadState::Stopped, wrapIntoBuffer(heldPosition, capacity), activeHead().rate, 0.0, 0.0};
    inactiveHead() = activeHead();
    holdValid = false;
    holdIsJumpTarget = false;
    refreshSteps();
}

void PlayHeadPair::stopWithoutFade() noexcept
{
    startPending = false;
    audibleFlag = false;
    playRequestedFlag = false;
    wrapFadeLimit = noWrapFit;
    // While a stop fades the loop stands where the stop holds it (or where a jump sent it), not at its head.
    heldPosition = publishedPosition();
    holdValid = true;
    park();
}

void PlayHeadPair::traceCut(const char* kind, double target, const PlayHead& oldActive,
                            PlayHeadState oldInactiveState) const noexcept
{
    VoiceDebugRecord record;
    record.kind = VoiceDebugRecord::Kind::cut;
    record.cutKind = kind;
    record.audible = audibleFlag;
    record.target = target;
    record.active = oldActive;
    record.oldInactiveState = oldInactiveState;
    record.inactive = active();
    record.newInactive = inactive();
    VoiceDebugTrace::record(record);
}
} // namespace vorl
