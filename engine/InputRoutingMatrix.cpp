/*
 * Mixes slot inputs from two parts: the engine input scaled by the slot's own gains, and the
 * outputs of other slots scaled by one gain per destination and source pair. Setters store clamped
 * gains into atomics, which the mix reads afresh each block. Feeds depend on state left by the
 * previous block: a stored length and a stale flag per slot. The order within a block is therefore
 * mix, render into the output tables, then storeHistory.
 */
#include "engine/InputRoutingMatrix.h"

#include "engine/SafeClamp.h"

#include <algorithm>

namespace vorl
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

double clampGain(double gain) noexcept
{
    return clampOrDefault(gain, 0.0, 1.0, 0.0);
}
} // namespace

// Left and right are two separate atomic reads, so a concurrent store can yield the new left with
// the old right; each value is still whole.
StereoGain InputRoutingMatrix::SharedGain::load() const noexcept
{
    return {left.load(relaxed), right.load(relaxed)};
}

void InputRoutingMatrix::SharedGain::store(double newLeft, double newRight) noexcept
{
    left.store(newLeft, relaxed);
    right.store(newRight, relaxed);
}

// make_unique value-initialises the arrays, so gains begin at 0 and no slot begins stale. The
// square is computed in size_t because 70000 slots would already overflow 32 bits.
InputRoutingMatrix::InputRoutingMatrix(std::uint32_t slotCount)
    : count(slotCount), inputGains(std::make_unique<SharedGain[]>(slotCount)),
      feedGains(std::make_unique<SharedGain[]>(std::size_t{slotCount} * slotCount)),
      historyStale(std::make_unique<std::atomic<bool>[]>(slotCount))
{
}

StereoGainResult InputRoutingMatrix::getInputGain(std::uint32_t index) const noexcept
{
    if (!isSlot(index))
        return {EngineStatus::invalid_voice_id, 0.0, 0.0};
    const StereoGain gain = inputGains[index].load();
    return {EngineStatus::ok, gain.left, gain.right};
}

EngineStatus InputRoutingMatrix::setInputGain(std::uint32_t index, double left, double right) noexcept
{
    if (!isSlot(index))
        return EngineStatus::invalid_voice_id;
    inputGains[index].store(clampGain(left), clampGain(right));
    return EngineStatus::ok;
}

EngineStatus InputRoutingMatrix::setFeedGain(std::uint32_t destination, std::uint32_t source, double left,
                                             double right) noexcept
{
    if (!isSlot(destination) || !isSlot(source))
        return EngineStatus::invalid_voice_id;
    if (destination == source)
        return EngineStatus::invalid_argument;
    feedGains[feedIndex(destination, source)].store(clampGain(left), clampGain(right));
    return EngineStatus::ok;
}

void InputRoutingMatrix::clearSlot(std::uint32_t index) noexcept
{
    if (!isSlot(index))
        return;
    inputGains[index].store(0.0, 0.0);
    // Zeroed gains alone would not be enough: the slot may be routed again before the next stored
    // block, and this flag keeps mix from passing on the old samples until storeHistory lowers it.
    historyStale[index].store(true, relaxed);
    for (std::uint32_t other = 0; other < count; ++other)
    {
        feedGains[feedIndex(index, other)].store(0.0, 0.0);
        feedGains[feedIndex(other, index)].store(0.0, 0.0);
    }
}

EngineStatus InputRoutingMatrix::mix(std::uint64_t, std::uint32_t n, const double* gainedLeft,
                                     const double* gainedRight, double* const* outputLeft,
                                     double* const* outputRight, double* const* inputLeft,
                                     double* const* inputRight, const std::uint32_t* list,
                                     std::uint32_t listLength, const std::uint8_t* unheard) noexcept
{
    if (n == 0)
        return EngineStatus::ok;
    if (gainedLeft == nullptr || gainedRight == nullptr || outputLeft == nullptr || outputRight == nullptr ||
        inputLeft == nullptr || inputRight == nullptr)
        return EngineStatus::null_pointer;
    // The tables are checked for every slot, listed or not, and the list is checked before
    // anything is written, so a refused call leaves the inputs as they were.
    for (std::uint32_t slot = 0; slot < count; ++slot)
        if (outputLeft[slot] == nullptr || outputRight[slot] == nullptr || inputLeft[slot] == nullptr ||
            inputRight[slot] == nullptr)
            return EngineStatus::null_pointer;
    const std::uint32_t participants = list != nullptr ? listLength : count;
    if (list != nullptr)
        for (std::uint32_t i = 0; i < listLength; ++i)
            if (!isSlot(list[i]))
                return EngineStatus::invalid_voice_id;
    auto participant = [&](std::uint32_t i) { return list != nullptr ? list[i] : i; };

    // Destinations are independent of each other (they read only last block's outputs), so each is built
    // whole: the external share first, then the sources in list order.
    for (std::uint32_t d = 0; d < participants; ++d)
    {
        const std::uint32_t destination = participant(d);
        if (unheard != nullptr && unheard[destination] != 0)
            continue;
        const StereoGain external = inputGains[destination].load();
        double* left = inputLeft[destination];
        double* right = inputRight[destination];
        for (std::uint32_t frame = 0; frame < n; ++frame)
        {
            // Assigned, not added: this overwrites what the input buffer held and gives the feeds
            // below a fresh base to add to.
            left[frame] = gainedLeft[frame] * external.left;
            right[frame] = gainedRight[frame] * external.right;
        }
        if (historyLength == 0)
            continue; // no block rendered yet: feeds have nothing to give
        for (std::uint32_t s = 0; s < participants; ++s)
        {
            const std::uint32_t source = participant(s);
            if (source == destination || historyStale[source].load(relaxed))
                continue;
            const StereoGain gain = feedGains[feedIndex(destination, source)].load();
            if (gain.left == 0.0 && gain.right == 0.0)
                continue;
            addFeed(n, outputLeft[source], outputRight[source], gain, left, right);
        }
    }
    return EngineStatus::ok;
}

// Adds one source onto an input that already holds its external share. historyLength must be above
// 0, which mix ensures, since the held frame is read at historyLength - 1. With 256 stored frames
// and n of 512, frames 0 to 255 are added one by one and 256 to 511 repeat frame 255.
void InputRoutingMatrix::addFeed(std::uint32_t n, const double* sourceLeft, const double* sourceRight,
                                 StereoGain gain, double* left, double* right) const noexcept
{
    const std::uint32_t stored = std::min(n, historyLength);
    for (std::uint32_t frame = 0; frame < stored; ++frame)
    {
        left[frame] += sourceLeft[frame] * gain.left;
        right[frame] += sourceRight[frame] * gain.right;
    }
    // A block longer than the last one holds the source's last frame.
    const double lastLeft = sourceLeft[historyLength - 1] * gain.left;
    const double lastRight = sourceRight[historyLength - 1] * gain.right;
    for (std::uint32_t frame = stored; frame < n; ++frame)
    {
        left[frame] += lastLeft;
        right[frame] += lastRight;
    }
}

// Belongs after the render, once the output tables hold the new block: lowering the stale flags
// lets every slot feed again. A length of 0 makes the next mix skip all feeds.
void InputRoutingMatrix::storeHistory(double* const*, double* const*, std::uint32_t n) noexcept
{
    historyLength = n;
    for (std::uint32_t slot = 0; slot < count; ++slot)
        historyStale[slot].store(false, relaxed);
}
} // namespace vorl
