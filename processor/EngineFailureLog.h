#pragma once

#include "engine/EngineStatus.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

namespace vorl
{
// Engine blocks that failed inside the audio callback. The audio thread only counts them (no allocation, no
// lock); the message thread writes one log line per flush at most, a few times a second, so a failing engine
// is reported without flooding the log.
class EngineFailureLog : private juce::Timer
{
  public:
    static constexpr int flushIntervalMs = 250;

    EngineFailureLog() { startTimer(flushIntervalMs); }
    ~EngineFailureLog() override { stopTimer(); }

    // Audio thread.
    void noteFailure(EngineStatus status, int frames) noexcept;

    // Message thread: logs what failed since the last flush; nothing when nothing failed.
    void flush();

  private:
    void timerCallback() override { flush(); }

    std::atomic<std::uint64_t> failedCalls{0};
    std::atomic<std::uint64_t> failedFrames{0};
    std::atomic<std::uint8_t> lastStatus{0};
    std::uint64_t reportedCalls = 0; // message thread
    std::uint64_t reportedFrames = 0;
};
} // namespace vorl
