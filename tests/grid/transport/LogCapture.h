/*
 * Installs itself as JUCE's current logger so that lines written through it land in a list that
 * tests can count, copy or wait on. One mutex guards the list: logMessage adds under it and then
 * wakes the waiters, whose condition looks through the list again.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Collects the framework's log lines while it lives, from any thread.
class LogCapture : public juce::Logger
{
  public:
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    // Leaves no logger set rather than the earlier one, so two captures must not overlap in time.
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }

    void logMessage(const juce::String& message) override
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            lines.push_back(message.toStdString());
        }
        // Comes after the lock is let go, so a woken waiter can take the mutex straight away.
        changed.notify_all();
    }

    std::size_t count(const std::string& text) const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        std::size_t found = 0;
        for (const auto& line : lines)
            found += line.find(text) != std::string::npos ? 1 : 0;
        return found;
    }

    // Waits until `wanted` lines hold the text; false at the deadline.
    bool waitFor(const std::string& text, std::size_t wanted = 1, int timeoutMs = 3000) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition recounts the whole list, so lines logged before the call count too.
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&]
                                {
                                    std::size_t found = 0;
                                    for (const auto& line : lines)
                                        found += line.find(text) != std::string::npos ? 1 : 0;
                                    return found >= wanted;
                                });
    }

    std::vector<std::string> all() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }

  private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> lines;
};
