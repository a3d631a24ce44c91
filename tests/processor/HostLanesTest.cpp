// The host's lanes are the host's input: what moves a loop elsewhere (the runtime, the grid, an LFO, a region too
// short for the length asked) leaves them alone, while the engine, the editor's published values and the saved
// state read the window in force; and a lane the host moves while no block runs applies once blocks run, while
// the plug-in's own writes there (a restore, the editor's gestures) move nothing of their own.
#include "../state/chunk/ChunkBytes.h"
#include "AudioHarness.h"
#include "AudioThreadWatch.h"

#include "grid/GridEvents.h"
#include "state/StateChunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // the framework's own, on Linux
}

namespace vorl::test
{
namespace
{
constexpr int hostBlockFrames = 512;
const int startLane = *hostParameterIndexForKind(ParameterKind::loopStart);
const int lengthLane = *hostParameterIndexForKind(ParameterKind::loopLength);
constexpr double laneTolerance = 1e-3; // the lanes are floats
constexpr double windowTolerance = 1e-4;

// Delivers what waits on the message queue (timers' calls among it).
void dispatchPendingMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// Stands in for the host: counts the edits and gestures the plug-in sends it, from any thread.
struct LaneEditCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++edits; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestures; }

    std::atomic<int> edits{0};
    std::atomic<int> gestures{0};
};

// An active loop of 4 s of recorded audio whose window is 1-3 s, with the host's lanes at that window.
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

    // The block that takes a change and one publication interval, with the message thread's turn after it.
    void settle()
    {
        const auto intervalFrames =
            static_cast<long long>(std::ceil(LoopValueStore::publishIntervalSeconds * 48000.0));
        renderSine(*processor, hostBlockFrames + intervalFrames, hostBlockFrames);
        dispatchPendingMessages();
    }

    // Blocks for the audio seconds given, each after `beforeBlock`, with the message thread dispatching between
    // them while real time passes at about a third of the audio's pace: a message-thread timer of the publication
    // interval gets some thirty turns.
    void renderWithMessageThread(double seconds, const std::function<void()>& beforeBlock)
    {
        const auto blocks = static_cast<int>(seconds * 48000.0 / hostBlockFrames);
        for (int block = 0; block < blocks; ++block)
        {
            beforeBlock();
            renderSine(*processor, hostBlockFrames, hostBlockFrames);
            dispatchPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a last turn for any timer
        dispatchPendingMessages();
    }

    void askLengthAsTheEditorDoes(double seconds) const
    {
        // The footer's window edit: the change, then the host's lane inside a gesture.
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

    // The engine, the editor's published block and the saved state, restored into a new processor whose lanes
    // take the restored window.
    void expectTheWindowInForce(double start, double length, const std::string& what) const
    {
        const auto window = processor->getEngine().getLoopWindowSeconds(loop);
        ASSERT_NEAR(window.start, start, windowTolerance) << what;
        ASSERT_NEAR(window.end - window.start, length, windowTolerance) << what;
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

    void expectLanes(double start, double length, const std::string& what) const
    {
        EXPECT_NEAR(processor->getParameterValue(startLane), start, laneTolerance) << what << ": start lane";
        EXPECT_NEAR(processor->getParameterValue(lengthLane), length, laneTolerance)
            << what << ": length lane";
    }
};

// As a host's automation writes its lane: on the parameter, which the wrapper does not report back as an edit.
void hostAutomationWrites(VORLProcessor& processor, int lane, double value)
{
    auto& parameter = *dynamic_cast<juce::AudioParameterFloat*>(processor.getParameters()[lane]);
    static_cast<juce::AudioProcessorParameter&>(parameter).setValue(
        parameter.convertTo0to1(static_cast<float>(value)));
}

using Ask = std::function<void(LoopInARegion&, double seconds)>;

// A length of 7 s, which the 4 s region cannot hold, from each entrance: the window takes the whole region, and the
// lanes hold what their owner last wrote there.
TEST(HostLanes, ALengthTheRegionCannotHoldLeavesTheLanesToTheirOwners)
{
    const struct
    {
        const char* source;
        Ask ask;
        double lengthLane; // the host's or the footer's 7 s, or the 2 s the host left
    } cases[] = {
        {"host lane", [](LoopInARegion& l, double s) { hostAutomationWrites(*l.processor, lengthLane, s); },
         7.0},
        {"editor", [](LoopInARegion& l, double s) { l.askLengthAsTheEditorDoes(s); }, 7.0},
        {"grid", [](LoopInARegion& l, double s) { l.askLengthFromTheGrid(s); }, 2.0},
        {"runtime", [](LoopInARegion& l, double s) { l.askLengthAsTheRuntimeDoes(s); }, 2.0},
    };
    for (const auto& c : cases)
    {
        LoopInARegion l;
        ASSERT_NEAR(l.processor->getEngine().getLoopWindowSeconds(l.loop).start, 1.0, windowTolerance)
            << c.source;
        c.ask(l, 7.0);
        l.settle();
        l.expectTheWindowInForce(0.0, LoopInARegion::regionSeconds, c.source);
        l.expectLanes(1.0, c.lengthLane, c.source);
    }
}

ParameterLfo windowLfo(double min, double max)
{
    ParameterLfo lfo;
    lfo.enabled = lfo.initialized = true;
    lfo.min = min;
    lfo.max = max;
    lfo.period = 1.0;
    return lfo;
}

// An LFO moves the active loop's window for 3 s of blocks while the message thread runs: the host hears of no
// edit and its lanes stay where it left them.
TEST(HostLanes, AnLfoOnTheActiveLoopsWindowSendsTheHostNoEdit)
{
    const struct
    {
        const char* what;
        ParameterKind kind;
        ParameterLfo lfo;
    } cases[] = {
        {"start", ParameterKind::loopStart, windowLfo(0.5, 1.5)},
        {"length, past what the region holds", ParameterKind::loopLength, windowLfo(1.0, 6.0)},
    };
    for (const auto& c : cases)
    {
        LoopInARegion l;
        auto controls = *l.processor->getPublishedLoopControls(l.loop);
        controls.lfos[static_cast<std::size_t>(c.kind)] = c.lfo;
        l.processor->requestLoopControls(l.loop, controls);
        LaneEditCounter host;
        l.processor->addListener(&host);
        std::set<std::pair<double, double>> windows;
        l.renderWithMessageThread(3.0,
                                  [&]
                                  {
                                      const auto window =
                                          l.processor->getEngine().getLoopWindowSeconds(l.loop);
                                      windows.insert({window.start, window.end});
                                  });
        l.processor->removeListener(&host);
        ASSERT_GE(windows.size(), 10u) << c.what << ": the LFO moves the window";
        EXPECT_EQ(host.edits.load(), 0) << c.what;
        EXPECT_EQ(host.gestures.load(), 0) << c.what;
        l.expectLanes(1.0, 2.0, c.what);
    }
}

// A project reopened with its active loop playing 4 s of audio in a 1-3 s window and the LFO given on the
// window: the raw chunk, as the host hands it back.
std::vector<std::uint8_t> windowLfoProject(ParameterKind kind, const ParameterLfo& lfo)
{
    constexpr std::uint32_t rate = 48000;
    constexpr auto frames = static_cast<std::uint32_t>(LoopInARegion::regionSeconds * rate);
    const auto document = R"({"schemaVersion":5,"activeLoopNumber":1,"loops":[{"loopNumber":1,)"
                          R"("loopStartSeconds":1,"loopLengthSeconds":2,"lfos":[{"index":)" +
                          std::to_string(kindIndex(kind)) + R"(,"enabled":true,"initialized":true,"min":)" +
                          std::to_string(lfo.min) + R"(,"max":)" + std::to_string(lfo.max) +
                          R"(,"period":1}]}]})";
    ChunkBytes b;
    b.header(4).text(document).text("{}").text("{}").u32(1);
    b.u32(frames).u32(rate).u32(rate).u32(rate).u32(3 * rate).u32(0).u32(frames).u32(1).u8(1);
    for (std::uint32_t i = 0; i < frames; ++i)
        b.f32({0.25f, 0.25f});
    return b.bytes;
}

// The LFO's first pushes come before the restored window's command has landed: a second of blocks still plays a
// window of the restored length (or from the restored start) inside the region, moving with the LFO, and the
// save writes the window in force.
TEST(HostLanes, AWindowLfoRestoredWithTheProjectMovesTheRestoredWindow)
{
    const struct
    {
        const char* what;
        ParameterKind kind;
        ParameterLfo lfo;
        double heldStart;  // the restored start the window keeps, or below 0 where the LFO moves it
        double heldLength; // likewise
    } cases[] = {
        {"start", ParameterKind::loopStart, windowLfo(0.5, 1.5), -1.0, 2.0},
        {"length", ParameterKind::loopLength, windowLfo(1.0, 2.5), 1.0, -1.0},
    };
    for (const auto& c : cases)
    {
        auto processor = makePreparedProcessor(hostBlockFrames);
        const auto project = windowLfoProject(c.kind, c.lfo);
        processor->setStateInformation(project.data(), static_cast<int>(project.size()));
        const auto loop = processor->getVoiceHandles().front();
        auto held = [&](const LoopWindowResult& w)
        {
            return (c.heldStart < 0.0 || std::fabs(w.start - c.heldStart) <= windowTolerance) &&
                   (c.heldLength < 0.0 || std::fabs(w.end - w.start - c.heldLength) <= windowTolerance) &&
                   w.start >= 0.0 && w.end <= LoopInARegion::regionSeconds + windowTolerance;
        };
        int blocksOffTheWindow = 0;
        LoopWindowResult lastOff{};
        std::set<std::pair<double, double>> windows;
        for (int block = 0; block < 94; ++block)
        {
            renderSine(*processor, hostBlockFrames, hostBlockFrames);
            const auto window = processor->getEngine().getLoopWindowSeconds(loop);
            windows.insert({window.start, window.end});
            if (!held(window))
            {
                ++blocksOffTheWindow;
                lastOff = window;
            }
        }
        EXPECT_EQ(blocksOffTheWindow, 0) << c.what << ": blocks playing another window, last "
                                         << lastOff.start << "-" << lastOff.end << " s";
        EXPECT_GE(windows.size(), 5u) << c.what << ": the LFO moves the window";

        const auto inForce = processor->getEngine().getLoopWindowSeconds(loop);
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        StateChunk chunk;
        ASSERT_EQ(decodeStateChunk(saved.getData(), saved.getSize(), chunk), StateChunkError::none) << c.what;
        ASSERT_EQ(chunk.snapshots.size(), 1u) << c.what;
        EXPECT_EQ(chunk.snapshots[0].loopStartFrame, std::lround(inForce.start * 48000.0))
            << c.what << ": saved";
        EXPECT_EQ(chunk.snapshots[0].loopEndFrame, std::lround(inForce.end * 48000.0)) << c.what << ": saved";
    }
}

// The host's automation asks 7 s before every block, which the 4 s region cannot hold: the lane keeps the host's
// value, no edit goes back, and the loop plays the whole region.
TEST(HostLanes, AnAutomatedLengthTheRegionCannotHoldStaysOnTheLane)
{
    LoopInARegion l;
    LaneEditCounter host;
    l.processor->addListener(&host);
    l.renderWithMessageThread(3.0, [&] { hostAutomationWrites(*l.processor, lengthLane, 7.0); });
    l.processor->removeListener(&host);
    EXPECT_EQ(host.edits.load(), 0);
    EXPECT_EQ(host.gestures.load(), 0);
    l.expectLanes(1.0, 7.0, "automation");
    l.expectTheWindowInForce(0.0, LoopInARegion::regionSeconds, "automation");
}

const int panLane = *hostParameterIndexForKind(ParameterKind::pan);
const int rateLane = *hostParameterIndexForKind(ParameterKind::rate);

// A project reopened: loop 1 active and playing a second of audio at 48 kHz, with the loop values the document
// gives (none: the defaults, pan 0 and rate 1).
std::vector<std::uint8_t> activeLoopProject(const std::string& loopValues = {})
{
    constexpr std::uint32_t rate = 48000;
    const auto document =
        R"({"schemaVersion":5,"activeLoopNumber":1,"loops":[{"loopNumber":1)" + loopValues + "}]}";
    ChunkBytes b;
    b.header(4).text(document).text("{}").text("{}").u32(1);
    b.u32(rate).u32(rate).u32(rate).u32(0).u32(rate).u32(0).u32(rate).u32(1).u8(1);
    for (std::uint32_t i = 0; i < rate; ++i)
        b.f32({0.1f, 0.1f});
    return b.bytes;
}

void reopenProject(VORLProcessor& processor, const std::vector<std::uint8_t>& project)
{
    processor.setStateInformation(project.data(), static_cast<int>(project.size()));
}

// The pan and rate a loop plays: its value block and what the engine was given, after a quarter of a second of
// blocks, which the rate's glide needs.
void expectLoopPlays(VORLProcessor& processor, VoiceHandle loop, double pan, double rate,
                     const std::string& what)
{
    const auto controls = processor.getNewestLoopControls(loop, {});
    ASSERT_TRUE(controls.has_value()) << what;
    EXPECT_NEAR(controls->parameters.pan, pan, laneTolerance) << what << ": the loop's pan";
    EXPECT_NEAR(controls->parameters.playbackRate, rate, laneTolerance) << what << ": the loop's rate";
    const auto state = processor.getEngine().getLoopState(loop);
    EXPECT_NEAR(state.panTarget, pan, laneTolerance) << what << ": the engine's pan";
    // A loop recorded at another rate than the engine's reads its frames that much faster.
    EXPECT_NEAR(state.currentRate / state.sourceRateRatio, rate, laneTolerance)
        << what << ": the engine's rate";
}

void renderQuarterSecond(VORLProcessor& processor, int blockFrames)
{
    renderSine(processor, 12000, blockFrames);
}

// The host sets pan 0.5 and rate 0.5 before the first block, the loop at pan 0 and rate 1 being active by then
// (the editor's selection, or a restored project): blocks play what the lanes show.
TEST(HostLanes, ALaneTheHostMovedBeforeTheFirstBlockApplies)
{
    const struct
    {
        const char* what;
        double hostRate; // prepared at it after the lanes moved
        int blockFrames;
        // Makes the loop active; the instance is built at 48 kHz and not prepared yet.
        std::function<void(VORLProcessor&)> activate;
    } cases[] = {
        {"the editor's selection", 48000.0, 64,
         [](VORLProcessor& p) { p.requestActiveLoop(p.getVoiceHandles().front()); }},
        {"the editor's selection, prepared at 44.1 kHz", 44100.0, 512,
         [](VORLProcessor& p) { p.requestActiveLoop(p.getVoiceHandles().front()); }},
        {"a restored project", 48000.0, 512, [](VORLProcessor& p) { reopenProject(p, activeLoopProject()); }},
        {"a restored project, prepared at 44.1 kHz", 44100.0, 64,
         [](VORLProcessor& p) { reopenProject(p, activeLoopProject()); }},
    };
    for (const auto& c : cases)
    {
        const int blockFrames = c.blockFrames;
        const auto what = std::string(c.what) + ", " + std::to_string(blockFrames) + "-frame blocks";
        auto processor = makeProcessor();
        processor->setClock(&TestClock::now);
        c.activate(*processor);
        hostAutomationWrites(*processor, panLane, 0.5);
        hostAutomationWrites(*processor, rateLane, 0.5);
        processor->prepareToPlay(c.hostRate, blockFrames);
        renderQuarterSecond(*processor, blockFrames);
        expectLoopPlays(*processor, processor->getVoiceHandles().front(), 0.5, 0.5, what);
        EXPECT_NEAR(processor->getParameterValue(panLane), 0.5, laneTolerance) << what << ": the lane";
    }
}

// A project reopened with loop 1 at pan -0.5 and rate 2: the lanes show it, the host writes every lane back with
// the value it reads there (as a host replays what it holds after a restore), before the first block and again
// once blocks run; nothing moves. The host's next move applies.
TEST(HostLanes, ARestoreThenTheHostReplayingTheRestoredValuesMovesNothing)
{
    const struct
    {
        const char* what;
        double hostRate;
        int blockFrames;
    } cases[] = {{"at 48 kHz", 48000.0, 64}, {"prepared at 44.1 kHz after the restore", 44100.0, 512}};
    for (const auto& c : cases)
    {
        const int blockFrames = c.blockFrames;
        const auto what = std::string(c.what) + ", " + std::to_string(blockFrames) + "-frame blocks";
        auto processor = makeProcessor();
        processor->setClock(&TestClock::now);
        reopenProject(*processor, activeLoopProject(R"(,"pan":-0.5,"playbackRate":2)"));
        ASSERT_NEAR(processor->getParameterValue(panLane), -0.5, laneTolerance) << what;
        ASSERT_NEAR(processor->getParameterValue(rateLane), 2.0, laneTolerance) << what;
        const auto replay = [&]
        {
            for (int lane = 0; lane < VORLProcessor::loopParameterCount; ++lane)
                hostAutomationWrites(*processor, lane, processor->getParameterValue(lane));
        };
        replay();
        processor->prepareToPlay(c.hostRate, blockFrames);
        replay();
        renderQuarterSecond(*processor, blockFrames);
        replay();
        renderQuarterSecond(*processor, blockFrames);
        const auto loop = processor->getVoiceHandles().front();
        expectLoopPlays(*processor, loop, -0.5, 2.0, what);
        const auto window = processor->getEngine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.start, 0.0, windowTolerance) << what << ": the window";
        EXPECT_NEAR(window.end, 1.0, windowTolerance) << what << ": the window";

        hostAutomationWrites(*processor, panLane, 0.25);
        renderQuarterSecond(*processor, blockFrames);
        expectLoopPlays(*processor, loop, 0.25, 2.0, what + ", then the host's pan");
    }
}

// Blocks ran with the loop active; the host stops calling and moves pan and rate meanwhile: once blocks run
// again, the loop plays what the lanes show.
TEST(HostLanes, ALaneTheHostMovedWhileSuspendedAppliesOnceBlocksRun)
{
    const struct
    {
        const char* what;
        int blockFrames;
        std::function<void(VORLProcessor&)> suspend;
        std::function<void(VORLProcessor&, int blockFrames)> resume;
    } cases[] = {
        {"processing suspended", 64, [](VORLProcessor& p) { p.suspendProcessing(true); },
         [](VORLProcessor& p, int) { p.suspendProcessing(false); }},
        {"released, prepared again", 512, [](VORLProcessor& p) { p.releaseResources(); },
         [](VORLProcessor& p, int blockFrames) { p.prepareToPlay(48000.0, blockFrames); }},
        {"released, prepared again at 44.1 kHz", 64, [](VORLProcessor& p) { p.releaseResources(); },
         [](VORLProcessor& p, int blockFrames) { p.prepareToPlay(44100.0, blockFrames); }},
    };
    for (const auto& c : cases)
    {
        const int blockFrames = c.blockFrames;
        const auto what = std::string(c.what) + ", " + std::to_string(blockFrames) + "-frame blocks";
        auto processor = makePreparedProcessor(blockFrames);
        reopenProject(*processor, activeLoopProject());
        renderQuarterSecond(*processor, blockFrames);
        c.suspend(*processor);
        renderSine(*processor, blockFrames, blockFrames); // a block the host clears while suspended
        hostAutomationWrites(*processor, panLane, 0.5);
        hostAutomationWrites(*processor, rateLane, 0.5);
        c.resume(*processor, blockFrames);
        renderQuarterSecond(*processor, blockFrames);
        expectLoopPlays(*processor, processor->getVoiceHandles().front(), 0.5, 0.5, what);
    }
}

// The editor's ring drag on a loop: the loop selected, its change, then the pan and volume lanes inside a gesture.
void dragRingAsTheEditorDoes(VORLProcessor& processor, VoiceHandle loop, double pan, double volumeDb)
{
    processor.requestActiveLoop(loop);
    LoopValueChange ring;
    ring.loop = loop;
    ring.origin = ChangeOrigin::editor;
    ring.set(ParameterKind::pan, pan);
    ring.set(ParameterKind::volume, volumeDb);
    processor.submitLoopValueChange(ring);
    auto& lanes = processor.controlEdge().hostParameters();
    lanes.beginPanVolumeGesture();
    lanes.setPanVolume(pan, volumeDb);
    lanes.endPanVolumeGesture();
}

// With no block running (before the first, or the host suspended), the editor selects loop 1, drags its ring (its
// change, then the pan and volume lanes inside a gesture) and selects loop 2, while the host sets the rate lane to
// 0.5: the editor's pan and volume stay loop 1's, and the host's rate goes to loop 2, the loop active once blocks
// run, whichever loop was active before.
TEST(HostLanes, TheEditorsOwnLaneWritesStayItsLoopsAsTheHostsMoveGoesToTheActiveLoop)
{
    const struct
    {
        const char* what;
        int activeBefore; // the loop the blocks ran with before the host suspended them; 0: no block ran
        int blockFrames;
    } cases[] = {{"before the first block", 0, 64},
                 {"with the host suspended, loop 1 active before", 1, 512},
                 {"with the host suspended, loop 2 active before", 2, 64}};
    for (const auto& c : cases)
    {
        const int blockFrames = c.blockFrames;
        const auto what = std::string(c.what) + ", " + std::to_string(blockFrames) + "-frame blocks";
        auto processor = makePreparedProcessor(blockFrames);
        const auto first = processor->getVoiceHandles().front();
        const auto second = processor->addLoop().value();
        if (c.activeBefore != 0)
        {
            processor->requestActiveLoop(c.activeBefore == 1 ? first : second);
            renderQuarterSecond(*processor, blockFrames);
            processor->suspendProcessing(true);
        }

        dragRingAsTheEditorDoes(*processor, first, -0.3, -6.0);
        processor->requestActiveLoop(second);
        hostAutomationWrites(*processor, rateLane, 0.5);

        processor->suspendProcessing(false);
        renderQuarterSecond(*processor, blockFrames);
        expectLoopPlays(*processor, first, -0.3, 1.0, what + ", loop 1");
        expectLoopPlays(*processor, second, 0.0, 0.5, what + ", loop 2");
        EXPECT_NEAR(processor->getNewestLoopControls(second, {})->parameters.volumeDb, 0.0, laneTolerance)
            << what << ": loop 2's volume";
    }
}

// The editor writes the pan lane inside its gesture again and again while the host writes it from another thread,
// and the intake reads it back to back: each move it takes is told as its writer's, whichever writes a read falls
// between. The editor's values lie below 0, the host's above. The editor gives way every few writes and the reads
// for a moment after a run that saw no move, so that both get their turns on a machine of few busy cores too.
TEST(HostLanes, EachMoveOfALaneIsToldAsItsWritersWhileBothWrite)
{
    auto processor = makePreparedProcessor(64);
    auto& lanes = processor->controlEdge().hostParameters();
    auto& hostSide = static_cast<juce::AudioProcessorParameter&>(
        *dynamic_cast<juce::AudioParameterFloat*>(processor->getParameters()[panLane]));
    constexpr int editorWrites = 100000;
    constexpr int wantedMoves = 500;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<int> moves{0};
    std::atomic<bool> editorDone{false};
    std::thread editor(
        [&]
        {
            lanes.beginGesture(panLane);
            for (int write = 0; write < editorWrites || moves.load() < wantedMoves; ++write)
            {
                if (std::chrono::steady_clock::now() > deadline)
                    break;
                lanes.setValue(panLane, write % 2 == 0 ? -0.2 : -0.8);
                if (write % 64 == 0)
                    std::this_thread::yield();
            }
            lanes.endGesture(panLane);
            editorDone.store(true);
        });
    std::thread host(
        [&]
        {
            for (int write = 0; !editorDone.load(); ++write)
                hostSide.setValue(write % 2 == 0 ? 0.6f : 0.9f); // pan 0.2 and 0.8
        });
    int misread = 0;
    int readsWithoutAMove = 0;
    float last = 0.0f;
    while (!editorDone.load())
    {
        const auto read = lanes.readLane(static_cast<std::size_t>(panLane));
        if (!read || std::fabs(read->value - last) <= HostLoopParameters::moveTolerance)
        {
            if (++readsWithoutAMove % 64 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        last = read->value;
        moves.fetch_add(1);
        if (read->own != (read->value < 0.0f))
            ++misread;
    }
    editor.join();
    host.join();
    EXPECT_EQ(misread, 0) << "of " << moves.load() << " moves";
    EXPECT_GE(moves.load(), wantedMoves) << "the reads fell between few writes in 30 s";
}

// Blocks run back to back on an audio thread while the editor, again and again, selects loop 1, drags its ring
// (the change, then the lanes inside a gesture) and selects loop 2: whichever block takes the lanes, loop 2 never
// plays loop 1's pan and volume; the host's rate, set once loop 2 is selected, goes to loop 2.
TEST(HostLanes, TheEditorsRingDragsWhileBlocksRunStayWithTheirLoop)
{
    constexpr int drags = 200;
    auto processor = makePreparedProcessor(64);
    const auto first = processor->getVoiceHandles().front();
    const auto second = processor->addLoop().value();
    processor->requestActiveLoop(first);
    renderQuarterSecond(*processor, 64);
    {
        AudioThreadWatch audio(*processor);
        for (int drag = 1; drag <= drags; ++drag)
        {
            dragRingAsTheEditorDoes(*processor, first, -0.5 * drag / drags, -6.0 * drag / drags);
            processor->requestActiveLoop(second);
            if (drag % 10 == 0)
            {
                ASSERT_TRUE(audio.renderMore(2));
            }
        }
        hostAutomationWrites(*processor, rateLane, 0.5);
        ASSERT_TRUE(audio.renderMore(4));
    }
    TestClock::seconds += 1.0;
    renderQuarterSecond(*processor, 64);
    expectLoopPlays(*processor, first, -0.5, 1.0, "loop 1");
    EXPECT_NEAR(processor->getNewestLoopControls(first, {})->parameters.volumeDb, -6.0, laneTolerance)
        << "loop 1's volume";
    expectLoopPlays(*processor, second, 0.0, 0.5, "loop 2");
    EXPECT_NEAR(processor->getNewestLoopControls(second, {})->parameters.volumeDb, 0.0, laneTolerance)
        << "loop 2's volume";
}
} // namespace
} // namespace vorl::test
