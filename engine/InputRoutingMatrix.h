#pragma once

#include "engine/EngineStatus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorl
{
struct StereoGain
{
    double left = 0.0;
    double right = 0.0;
};

struct StereoGainResult
{
    EngineStatus status = EngineStatus::ok;
    double left = 0.0;
    double right = 0.0;
};

// Builds each loop's record input once per block: the engine input scaled by the loop's external-input gains,
// plus other loops' outputs scaled by feed gains. Feeds read the previous block's outputs, so every hop of a
// chain adds exactly one block of delay whatever order the voices render in. A loop never feeds itself.
//
// Threads: the setters and getInputGain may be called from any thread (gains are atomics; a mix in progress
// may use the old or the new value of each). mix and storeHistory belong to the audio thread.
class InputRoutingMatrix
{
  public:
    // Every gain starts at 0: a new loop hears nothing until it is routed.
    explicit InputRoutingMatrix(std::uint32_t slotCount);

    StereoGainResult getInputGain(std::uint32_t index) const noexcept;
    // Gains clamp into [0, 1]; NaN counts as 0.
    EngineStatus setInputGain(std::uint32_t index, double left, double right) noexcept;
    // Gain of source's output into destination's input; a self-feed is refused with invalid_argument.
    EngineStatus setFeedGain(std::uint32_t destination, std::uint32_t source, double left,
                             double right) noexcept;
    // The slot's external gains and every feed into or out of it back to 0, for a slot whose loop is gone.
    // Until the next stored block the slot feeds nothing, so a loop that takes the slot never passes on the
    // old loop's last block.
    void clearSlot(std::uint32_t index) noexcept;

    // Writes the input of every listed slot (every slot when list is null) for n frames. The output tables
    // must still hold the previous block; frames beyond its length repeat its last frame. A slot flagged in
    // unheard (indexed by slot, may be null) gets no input written, since its loop will not read it; it still
    // feeds the others.
    EngineStatus mix(std::uint64_t blockStart, std::uint32_t n, const double* gainedLeft,
                     const double* gainedRight, double* const* outputLeft, double* const* outputRight,
                     double* const* inputLeft, double* const* inputRight, const std::uint32_t* list,
                     std::uint32_t listLength, const std::uint8_t* unheard = nullptr) noexcept;
    // Records how many frames of the output tables the next mix may read.
    void storeHistory(double* const* outputLeft, double* const* outputRight, std::uint32_t n) noexcept;

  private:
    struct SharedGain
    {
        std::atomic<double> left{0.0};
        std::atomic<double> right{0.0};

        StereoGain load() const noexcept;
        void store(double newLeft, double newRight) noexcept;
    };

    bool isSlot(std::uint32_t index) const noexcept { return index < count; }
    std::size_t feedIndex(std::uint32_t destination, std::uint32_t source) const noexcept
    {
        return std::size_t{destination} * count + source;
    }
    void addFeed(std::uint32_t n, const double* sourceLeft, const double* sourceRight, StereoGain gain,
                 double* left, double* right) const noexcept;

    std::uint32_t count = 0;
    std::unique_ptr<SharedGain[]> inputGains; // one per slot
    std::unique_ptr<SharedGain[]> feedGains;  // [destination x count + source]; the diagonal stays 0
    // Per slot: its stored block belonged to a loop now gone.
    std::unique_ptr<std::atomic<bool>[]> historyStale;
    std::uint32_t historyLength = 0; // audio thread; 0 until the first block has been rendered
};
} // namespace vorl
