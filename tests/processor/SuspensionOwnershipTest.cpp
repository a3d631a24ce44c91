#include "AudioHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorl::test
{
namespace
{
// One thread holds a structural change and writes a loop's values and the recording state meanwhile; another
// thread (an editor key, a runtime call) asks to record and to change the loop's settings. Only the thread that
// suspended audio may touch that state: the other thread's requests take effect after the change, never under
// the owner's feet.
class SuspensionOwnership : public ::testing::TestWithParam<bool>
{
  protected:
    std::unique_ptr<VORLProcessor> processor = makePreparedProcessor();
    VoiceHandle loop = processor->getVoiceHandles().front();
    VoiceHandle other = *processor->addLoop();

    bool audioRuns() const { return GetParam(); }
    bool recording(VoiceHandle handle) { return processor->getEngine().getLoopState(handle).isRecording; }

    void silence()
    {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        runBlock(*processor, buffer, midi);
        TestClock::seconds += 512 / 48000.0;
    }
};

TEST_P(SuspensionOwnership, AnotherThreadsRequestsWaitForTheOwnerOfTheSuspension)
{
    if (!audioRuns())
        processor->releaseResources(); // no block would carry out a queued request

    std::atomic<bool> changeOpen{false};
    std::atomic<bool> calling{false};
    std::atomic<bool> toggled{false};
    bool recordedDuringChange = false;
    bool toggleTaken = false;
    bool settingsTaken = false;

    std::thread owner(
        [&]
        {
            const VORLProcessor::StructuralChange change(*processor);
            changeOpen = true;
            // While audio runs the other thread's record request returns at once; without audio it may wait for
            // this change to end, so the owner only waits until it has begun.
            const auto& until = audioRuns() ? toggled : calling;
            LoopValueChange fade;
            fade.loop = loop;
            for (int i = 0; !until.load() || i < 200; ++i)
            {
                fade.set(ParameterKind::fadeTime, 0.01 * (i % 10 + 1));
                processor->submitLoopValueChange(fade);
                if (i % 2 == 0)
                    processor->startRecording(other);
                else
                    processor->stopRecording(other);
            }
            recordedDuringChange = recording(loop);
        });
    std::thread requester(
        [&]
        {
            while (!changeOpen.load())
                std::this_thread::yield();
            calling = true;
            toggleTaken = processor->toggleRecord(loop);
            toggled = true;
            LoopValueChange pan;
            pan.loop = loop;
            pan.origin = ChangeOrigin::runtime;
            pan.set(ParameterKind::pan, 0.25);
            settingsTaken = processor->submitLoopValueChange(pan);
        });
    owner.join();
    requester.join();

    EXPECT_TRUE(toggleTaken);
    EXPECT_TRUE(settingsTaken);
    EXPECT_FALSE(recordedDuringChange) << "the request was carried out inside another thread's change";
    if (!audioRuns())
    {
        EXPECT_EQ(processor->getLoopControls(loop)->parameters.pan, 0.25)
            << "without audio the settings apply at once";
    }

    for (int block = 0; block < 4; ++block)
        silence();
    EXPECT_TRUE(recording(loop));
    EXPECT_EQ(processor->getLoopControls(loop)->parameters.pan, 0.25);
    EXPECT_EQ(processor->getEngine().getLoopState(loop).panTarget, 0.25);
}

INSTANTIATE_TEST_SUITE_P(AudioRunningOrNot, SuspensionOwnership, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AudioRuns" : "NoAudio"; });
} // namespace
} // namespace vorl::test
