#pragma once

#include "processor/VORLProcessor.h"
#include "../support/TestLogHub.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorl::test
{
// Runs one block as the plug-in wrappers do: under the processor's callback lock, and cleared instead of
// processed while processing is suspended.
inline void runBlock(juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    const juce::ScopedLock lock(processor.getCallbackLock());
    if (processor.isSuspended())
    {
        buffer.clear();
        return;
    }
    processor.processBlock(buffer, midi);
}

// Renders one silent block of the given length through the wrapper path, so that queued engine commands
// apply.
inline void renderSilence(juce::AudioProcessor& processor, int frames = 64)
{
    juce::AudioBuffer<float> buffer(2, frames);
    buffer.clear();
    runBlock(processor, buffer);
}

// The loop window as the engine holds it, in frames of the loop's buffer (its seconds are at the rate the
// loop was recorded at).
inline std::pair<long long, long long> windowFrames(VORLProcessor& processor, VoiceHandle loop)
{
    const auto window = processor.getEngine().getLoopWindowSeconds(loop);
    const double rate =
        processor.getEngineSampleRate() * processor.getEngine().getLoopState(loop).sourceRateRatio;
    return {std::llround(window.start * rate), std::llround(window.end * rate)};
}

// Samples a test writes straight into a loop's buffers, placed as the loop's recorded audio with its window
// kept, so that the engine knows of them as of audio recorded there (copies pass over frames it knows to be
// silent). Not while blocks render; the loop stops.
inline void placeWrittenAudio(VORLProcessor& processor, VoiceHandle loop)
{
    const auto& record = *processor.findLoop(loop);
    const auto [start, end] = windowFrames(processor, loop);
    LoopAudioDump dump;
    dump.left = record.left.data();
    dump.right = record.right.data();
    dump.frameCount = static_cast<std::uint32_t>(record.left.size());
    dump.windowStart = static_cast<std::uint32_t>(start);
    dump.windowEnd = static_cast<std::uint32_t>(end);
    dump.recordedEnd = dump.frameCount;
    dump.sampleRate = static_cast<std::uint32_t>(std::lround(processor.getEngineSampleRate()));
    processor.getEngine().placeLoopDump(loop, dump);
}

// A processor built as a given plug-in format builds it.
inline std::unique_ptr<VORLProcessor>
makeProcessor(juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto processor = std::make_unique<VORLProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Collects the framework logger's lines while it lives.
class LogCapture : public juce::Logger
{
  public:
    LogCapture()
    {
        auto& hub = testLogHub();
        if (!hub.isInstalled())
            juce::Logger::setCurrentLogger(&hub); // a program whose main did not install it
        hub.add(this, [this](const juce::String& line) { logMessage(line); });
    }
    ~LogCapture() override { testLogHub().remove(this); }

    void logMessage(const juce::String& message) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(message.toStdString());
        if (onLine)
            onLine(lines.back());
    }

    std::vector<std::string> all() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }

    // Lines that contain the text.
    std::vector<std::string> matching(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const auto& line : all())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

    bool contains(const std::string& text) const { return !matching(text).empty(); }

    // Index of the first line equal to the text, or -1.
    int indexOf(const std::string& text) const
    {
        const auto copy = all();
        for (std::size_t i = 0; i < copy.size(); ++i)
            if (copy[i] == text)
                return static_cast<int>(i);
        return -1;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        lines.clear();
    }

    std::function<void(const std::string&)> onLine;

  private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// Sets an environment variable for the scope and restores the previous value afterwards.
class ScopedEnvironment
{
  public:
    ScopedEnvironment(const char* variableName, const char* value) : name(variableName)
    {
        if (const char* previous = std::getenv(name))
            saved = std::string(previous);
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    ~ScopedEnvironment()
    {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

  private:
    const char* name;
    std::optional<std::string> saved;
};
} // namespace vorl::test
