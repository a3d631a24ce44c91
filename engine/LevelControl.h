#pragma once

#include "engine/EngineStatus.h"
#include "engine/LinearSmoother.h"

#include <atomic>
#include <cstdint>

namespace vorl
{
// A global level in dB: set from any thread as a request, taken by the audio thread at the start of a block
// and ramped from there frame by frame.
class LevelControl
{
  public:
    static constexpr double maxLevelDb = 24.0;

    // Any thread. NaN is refused, anything above maxLevelDb becomes maxLevelDb, minus infinity is silence.
    EngineStatus request(double db) noexcept;
    // Any thread. The ramp time of the next level changes; NaN, negative or infinite times are refused.
    EngineStatus requestSlew(double seconds) noexcept;
    double levelDb() const noexcept { return requestedDb.load(std::memory_order_relaxed); }

    // Audio thread, or while audio is suspended: the level at once, requests dropped.
    void resetTo(double db) noexcept;
    // Audio thread.
    void takeRequests(double sampleRate) noexcept;
    double step() noexcept { return smoother.step(); }

  private:
    static constexpr std::uint32_t levelChanged = 1u;
    static constexpr std::uint32_t slewChanged = 2u;

    std::atomic<double> requestedDb{0.0};
    std::atomic<double> slewSeconds{0.0};
    std::atomic<std::uint32_t> pendingChanges{0};
    LinearSmoother smoother; // audio thread
};
} // namespace vorl
