// The host's start and length lanes read the active loop's window in force, as the engine, the editor's
// published values and the saved state do, whichever entrance asked for a length the loop's region cannot hold.
#include "AudioHarness.h"

#include "grid/GridEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace vorl::test
{
namespace
{
constexpr int hostBlockFrames = 512;
const int startLane = *hostParameterIndexForKind(ParameterKind::loopStart);
const int lengthLane = *hostParameterIndexForKind(ParameterKind::loopLength);
constexpr double laneTolerance = 1e-3; // the lanes are floats
constexpr double windowTolerance = 1e-4;

// An active loop of 4 s of recorded audio whose window is 1-3 s, with the host's lanes showing that window.
struct LoopInARegion
{
    static constexpr double regionSeconds = 4.0;

    std::unique_ptr<VORLProcessor> processor = makePreparedProcessor(hostBlockFrames);
    VoiceHandle loop = processor->getVoiceHandles().front();
    std::vector<double> audio = std::vector<double>(static_cast<std::size_t>(regionSeconds * 48000), 0.25);

    LoopInARegion()
    {
        LoopAudioDump dump;
        dump.left = dump.right = audio.data();
        dump.frameCount = static_cast<std::uint32_t>(audio.size());
        dump.windowStart = 48000;
        dump.windowEnd = 3 * 48000;
        dump.recordedEnd = dump.frameCount;
        dump.sampleRate = 48000;
        EXPECT_EQ(processor->getEngine().loadLoopDump(loop, dump), EngineStatus::ok);
        processor->requestActiveLoop(loop);
        settle();
        processor->setParameterValue(startLane, 1.0);
        processor->setParameterValue(lengthLane, 2.0);
        settle();
    }

    // The block that takes a change, one publication interval, then the lanes' turn on the message thread.
    void settle()
    {
        const auto intervalFrames =
            static_cast<long long>(std::ceil(LoopValueStore::publishIntervalSeconds * 48000.0));
        renderSine(*processor, hostBlockFrames + intervalFrames, hostBlockFrames);
        processor->hostWindowLanes().showWindowInForce();
    }

    void askLengthAsTheEditorDoes(double seconds) const
    {
        // The footer's window edit: the change, then the host's lane.
        LoopValueChange change;
        change.loop = loop;
        change.origin = ChangeOrigin::editor;
        change.set(ParameterKind::loopLength, seconds);
        processor->submitLoopValueChange(change);
        processor->controlEdge().hostParameters().beginGesture(lengthLane);
        processor->setParameterValue(lengthLane, seconds);
        processor->controlEdge().hostParameters().endGesture(lengthLane);
    }

    void askLengthAsTheRuntimeDoes(double seconds) const
    {
        LoopValueChange change;
        change.loop = loop;
        change.origin = ChangeOrigin::runtime;
        change.set(ParameterKind::loopLength, seconds);
        processor->submitLoopValueChange(change);
    }

    void askLengthFromTheGrid(double seconds) const
    {
        auto change = gridLoopChange(loop);
        change.set(ParameterKind::loopLength, seconds);
        processor->gridModel().pushGridControlEvent(change);
    }

    // The engine, the lanes, the editor's published block and the saved state, restored into a new processor.
    void expectEveryReaderReads(double start, double length, const std::string& what) const
    {
        const auto window = processor->getEngine().getLoopWindowSeconds(loop);
        ASSERT_NEAR(window.start, start, windowTolerance) << what;
        ASSERT_NEAR(window.end - window.start, length, windowTolerance) << what;
        EXPECT_NEAR(processor->getParameterValue(startLane), start, laneTolerance) << what << ": start lane";
        EXPECT_NEAR(processor->getParameterValue(lengthLane), length, laneTolerance)
            << what << ": length lane";
        const auto published = processor->getPublishedLoopControls(loop)->parameters;
        EXPECT_NEAR(published.loopStartSeconds, start, windowTolerance) << what << ": published";
        EXPECT_NEAR(published.loopLengthSeconds, length, windowTolerance) << what << ": published";

        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        auto restored = makeProcessor();
        restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        const auto restoredLoop = restored->getVoiceHandles().front();
        const auto restoredWindow = restored->getEngine().getLoopWindowSeconds(restoredLoop);
        EXPECT_NEAR(restoredWindow.start, start, windowTolerance) << what << ": restored";
        EXPECT_NEAR(restoredWindow.end - restoredWindow.start, length, windowTolerance)
            << what << ": restored";
        EXPECT_NEAR(restored->getLoopControls(restoredLoop)->parameters.loopLengthSeconds, length,
                    windowTolerance)
            << what << ": restored";
        EXPECT_NEAR(restored->getParameterValue(lengthLane), length, laneTolerance)
            << what << ": restored lane";
        EXPECT_NEAR(restored->getParameterValue(startLane), start, laneTolerance)
            << what << ": restored lane";
    }
};

using Ask = std::function<void(LoopInARegion&, double seconds)>;
// One entrance a length comes in by, named for the failure message.
struct AskedFrom
{
    const char* source;
    Ask ask;
};

// As a host writes its lane: on the parameter, past the processor's own setter.
void hostWritesLane(VORLProcessor& processor, int lane, double seconds)
{
    auto& parameter = *dynamic_cast<juce::AudioParameterFloat*>(processor.getParameters()[lane]);
    parameter.setValueNotifyingHost(parameter.convertTo0to1(static_cast<float>(seconds)));
}

const Ask askFromTheHostLane = [](LoopInARegion& l, double seconds)
{ hostWritesLane(*l.processor, lengthLane, seconds); };
const Ask askFromTheEditor = [](LoopInARegion& l, double seconds) { l.askLengthAsTheEditorDoes(seconds); };
const Ask askFromTheGrid = [](LoopInARegion& l, double seconds) { l.askLengthFromTheGrid(seconds); };
const Ask askFromTheRuntime = [](LoopInARegion& l, double seconds) { l.askLengthAsTheRuntimeDoes(seconds); };

TEST(HostWindowLanes, ALengthTheRegionCannotHoldReadsAsTheWindowInForceEverywhere)
{
    const AskedFrom cases[] = {
        {"host lane", askFromTheHostLane},
        {"editor", askFromTheEditor},
        {"grid", askFromTheGrid},
        {"runtime", askFromTheRuntime},
    };
    for (const auto& c : cases)
    {
        LoopInARegion l;
        ASSERT_NEAR(l.processor->getParameterValue(lengthLane), 2.0, laneTolerance) << c.source;
        ASSERT_NEAR(l.processor->getEngine().getLoopWindowSeconds(l.loop).start, 1.0, windowTolerance)
            << c.source;
        c.ask(l, 7.0);
        l.settle();
        // The region holds 4 s: the window takes all of it.
        l.expectEveryReaderReads(0.0, LoopInARegion::regionSeconds, c.source);
    }
}

TEST(HostWindowLanes, TheLanesShownValueDoesNotUndoAChangeMadeBeforeTheIntakeSawIt)
{
    const AskedFrom cases[] = {
        {"runtime", askFromTheRuntime},
        {"grid", askFromTheGrid},
    };
    for (const auto& c : cases)
    {
        LoopInARegion l;
        askFromTheHostLane(l, 7.0);
        l.settle(); // the lane now shows 4 s, which no block has seen yet
        ASSERT_NEAR(l.processor->getParameterValue(lengthLane), LoopInARegion::regionSeconds, laneTolerance)
            << c.source;
        c.ask(l, 3.0);
        l.settle();
        l.expectEveryReaderReads(0.0, 3.0, c.source);
    }
}

// A host move over a shown value before any block took it: the shown value is then forgotten, so that the host
// can later ask for that very value.
TEST(HostWindowLanes, AShownValueTheHostOverwroteIsNotTakenForItsEchoLater)
{
    LoopInARegion l;
    askFromTheHostLane(l, 7.0);
    l.settle(); // the lane shows 4 s
    askFromTheHostLane(l, 2.5);
    l.settle();
    l.expectEveryReaderReads(0.0, 2.5, "the host's move over the shown value");
    askFromTheHostLane(l, LoopInARegion::regionSeconds);
    l.settle();
    l.expectEveryReaderReads(0.0, LoopInARegion::regionSeconds, "the host asks for the value once shown");
}

// The lanes shown on the message thread beside a running audio thread, while the runtime and the host lane
// keep asking for lengths (for ThreadSanitizer); once both stop, every reader agrees on the last one.
TEST(HostWindowLanes, TheLanesAreShownBesideARunningAudioThread)
{
    LoopInARegion l;
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            while (running.load())
                renderSine(*l.processor, hostBlockFrames, hostBlockFrames);
        });
    for (int turn = 0; turn < 200; ++turn)
    {
        if (turn % 2 == 0)
            askFromTheRuntime(l, 2.0 + (turn % 5) * 0.5);
        else
            askFromTheHostLane(l, 7.0);
        l.processor->hostWindowLanes().showWindowInForce();
        std::this_thread::yield();
    }
    running = false;
    audio.join();
    l.settle(); // the host lane's last move, taken
    askFromTheRuntime(l, 3.0);
    l.settle();
    l.expectEveryReaderReads(0.0, 3.0, "after the race");
}
} // namespace
} // namespace vorl::test
