/*
 * Counts failures in atomics on the audio side, and on flush logs only the growth since the last
 * report.
 */
#include "processor/EngineFailureLog.h"

namespace vorl
{
void EngineFailureLog::noteFailure(EngineStatus status, int frames) noexcept
{
    lastStatus.store(static_cast<std::uint8_t>(status), std::memory_order_relaxed);
    // A negative count adds 0; cast to unsigned it would add a huge number.
    failedFrames.fetch_add(static_cast<std::uint64_t>(std::max(frames, 0)), std::memory_order_relaxed);
    // Incremented last with release, paired with the acquire load in flush: whoever sees this call
    // also sees its frames and status.
    failedCalls.fetch_add(1, std::memory_order_release);
}

void EngineFailureLog::flush()
{
    const auto calls = failedCalls.load(std::memory_order_acquire);
    if (calls == reportedCalls)
        return;
    // May already include a failure whose call is counted only in the next line.
    const auto frames = failedFrames.load(std::memory_order_relaxed);
    const auto status = lastStatus.load(std::memory_order_relaxed);
    juce::Logger::writeToLog(juce::String("[VORL] engine block failed: status=") + engineStatusName(status) +
                             " (" + juce::String(status) + ") calls=" + juce::String(calls - reportedCalls) +
                             " frames=" + juce::String(frames - reportedFrames) +
                             "; those frames are silent");
    reportedCalls = calls;
    reportedFrames = frames;
}
} // namespace vorl
