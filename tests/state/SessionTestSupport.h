#pragma once

// Shared by the preset and session tests: an editor without a window, loops with known audio, and Python as
// the outside builder and reader of archives.

#include "../processor/ProcessorHarness.h"
#include "state/PresetStore.h"
#include "state/SessionArchiveJobs.h"
#include "state/SessionEditor.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // the framework's own, on Linux
}

namespace vorl::sessiontest
{
// The editor's state as presets and sessions see it, with a record of what they asked of the window.
class WindowlessEditor : public SessionEditor, public PresetEditor
{
  public:
    explicit WindowlessEditor(VORLProcessor& p) : processor(p) {}

    EditorGlobalValues& getEditorGlobalValues() override { return globals; }
    LoopControlsMap& getSessionLoopControls() override { return records; }
    LoopControls captureCurrentLoopControls() override { return editFields; }
    bool isLoopMode() override { return selected.has_value(); }
    void validateSelectedLoopParameter() override { ++validations; }
    void pushGlobalControls() override
    {
        GlobalControls controls;
        controls.overrides = makeGlobalControlUpdate(globals);
        processor.requestGlobalControls(controls);
        ++globalPushes;
    }
    std::optional<VoiceHandle> getSelectedLoop() override { return selected; }
    void reconcileLoopViews() override { ++refreshes; }
    void selectLoop(VoiceHandle loop) override { selected = loop; }
    void pruneRemovedLoops() override {}
    void pushSelectedLoopSettings() override {}
    void repaintEditor() override { ++repaints; }
    void showActionToast(const juce::String& verb, const juce::String& noun, ActionOutcome outcome,
                         ToastBurst) override
    {
        toasts.push_back(
            (verb + " " + noun + (outcome == ActionOutcome::failed ? " failed" : "")).toStdString());
    }
    void showMessageToast(const juce::String& text, ToastTone tone, double) override
    {
        messages.push_back((tone == ToastTone::error ? "error: " : "") + text.toStdString());
    }
    void presetLoopsReplaced() override { ++loopReplacements; }

    VORLProcessor& processor;
    EditorGlobalValues globals;
    LoopControlsMap records;
    LoopControls editFields;
    std::optional<VoiceHandle> selected;
    std::vector<std::string> toasts;
    std::vector<std::string> messages;
    int validations = 0;
    int globalPushes = 0;
    int refreshes = 0;
    int repaints = 0;
    int loopReplacements = 0;
};

// A distinct, non-repeating signal per loop number, so that swapped or shifted audio shows.
inline double testSample(int loopNumber, std::size_t frame, int channel)
{
    const double phase =
        static_cast<double>((frame * 7919u + static_cast<std::size_t>(loopNumber) * 104729u) % 4099u);
    return (channel == 0 ? 1.0 : -0.5) * (phase / 4099.0 - 0.5) * (loopNumber / 8.0);
}

// A loop of the given number and length whose whole buffer holds testSample, window [start, end) frames.
inline VoiceHandle makeLoopWithAudio(VORLProcessor& p, int loopNumber, std::uint32_t frames,
                                     std::uint32_t start, std::uint32_t end)
{
    const auto loop = p.loopList().createLoop(frames, std::nullopt, std::nullopt, loopNumber).loop.value();
    std::vector<double> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        left[i] = testSample(loopNumber, i, 0);
        right[i] = testSample(loopNumber, i, 1);
    }
    EXPECT_EQ(p.getEngine().loadLoopDump(
                  loop, {left.data(), right.data(), frames, start, end, 0, frames, 48000, 48000}),
              EngineStatus::ok);
    return loop;
}

inline std::vector<int> loopNumbers(const VORLProcessor& p)
{
    std::vector<int> numbers;
    for (const auto handle : p.getVoiceHandles())
        numbers.push_back(p.lookupLoopNumber(handle).value_or(0));
    return numbers;
}

// The message loop and the jobs' poll, as the editor's timer runs it, until every job has finished; false
// after a minute.
inline bool runSessionJobs(SessionArchiveJobs& jobs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (!jobs.isIdle())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        for (int i = 0; i < 100 && juce::detail::dispatchNextMessageOnSystemQueue(true); ++i)
        {
        }
        jobs.poll();
        if (!jobs.isIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline settingstest::ProcessResult runTool(const juce::StringArray& command)
{
    juce::ChildProcess child;
    if (!child.start(command))
        return {};
    settingstest::ProcessResult result;
    result.output = child.readAllProcessOutput().toStdString();
    child.waitForProcessToFinish(120000);
    result.exitCode = static_cast<int>(child.getExitCode());
    return result;
}
} // namespace vorl::sessiontest
