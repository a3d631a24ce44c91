#include "LoopEngineFixture.h"

#include "engine/LoopContinuation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace
{
using vorl::EngineEventKind;
using vorl::EngineStatus;
using vorl::VoiceHandle;

const double windowsTestInfinity = std::numeric_limits<double>::infinity();
const double windowsTestNaN = std::numeric_limits<double>::quiet_NaN();

class LoopWindows : public LoopEngineFixture
{
  protected:
    // A loop's seconds are at the rate its audio was recorded at.
    void expectWindowFrames(VoiceHandle loop, std::uint32_t start, std::uint32_t end)
    {
        const auto window = engine->getLoopWindowSeconds(loop);
        ASSERT_EQ(window.status, EngineStatus::ok);
        const double loopRate = sampleRate * engine->getLoopState(loop).sourceRateRatio;
        EXPECT_NEAR(window.start * loopRate, start, 1e-6);
        EXPECT_NEAR(window.end * loopRate, end, 1e-6);
    }

    // Loads audio holding 1..capacity so that a dump restores its own window and region.
    vorl::LoopAudioDump dumpOf(std::uint32_t frames)
    {
        dumpAudio.resize(frames);
        for (std::uint32_t k = 0; k < frames; ++k)
            dumpAudio[k] = k + 1.0;
        vorl::LoopAudioDump dump;
        dump.left = dumpAudio.data();
        dump.right = dumpAudio.data();
        dump.frameCount = frames;
        dump.sampleRate = 48000;
        return dump;
    }

    // A loop whose length is its whole buffer, of its own frames; the buffers stay with the fixture.
    vorl::VoiceHandleResult createWholeBufferLoop(std::uint32_t frames, double fadeSeconds)
    {
        auto& buffers = loopBuffers.emplace_back(std::make_unique<LoopBuffers>());
        buffers->left.resize(frames);
        buffers->right.resize(frames);
        vorl::LoopCreateRequest made;
        made.left = buffers->left.data();
        made.right = buffers->right.data();
        made.capacityFrames = frames;
        made.lengthSeconds = seconds(frames);
        made.fadeSeconds = fadeSeconds;
        return engine->createLoop(made);
    }

    std::vector<double> dumpAudio;
};
} // namespace

TEST_F(LoopWindows, WindowChangesAreCheckedWhenQueuedAndApplyAtTheNextBlock)
{
    const VoiceHandle loop = createLoop(0, 4800);
    render(1);
    drain();
    struct Case
    {
        double start, end;
    };
    const Case refused[] = {
        {seconds(200), seconds(200)},        {seconds(300), seconds(200)},
        {-seconds(1), seconds(200)},         {0.0, 1000.0},
        {windowsTestNaN, seconds(200)},      {0.0, windowsTestInfinity},
        {seconds(100), seconds(100) + 1e-9}, // the same frame
    };
    for (const Case& c : refused)
        EXPECT_EQ(engine->setLoopWindowSeconds(loop, c.start, c.end), EngineStatus::invalid_argument)
            << c.start << " .. " << c.end;

    ASSERT_EQ(engine->setLoopWindowSeconds(loop, seconds(100), seconds(4800)), EngineStatus::ok);
    expectWindowFrames(loop, 0, 4800); // not before the block
    render(1);
    expectWindowFrames(loop, 100, 4800);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u); // nothing was queued by the refused calls
    EXPECT_EQ(events[0].kind, EngineEventKind::LoopWindowApplied);
    EXPECT_EQ(events[0].sampleTime, 256u);
}

TEST_F(LoopWindows, WindowCanBeMovedAndResizedWithinTheBuffer)
{
    const VoiceHandle loop = createLoop(1000, 1000);
    struct Case
    {
        std::function<EngineStatus()> change;
        EngineStatus status;
        std::uint32_t start, end; // after the next block
    };
    const Case cases[] = {
        {[&] { return engine->setLoopStartSeconds(loop, seconds(2000)); }, EngineStatus::ok, 2000, 3000},
        {[&] { return engine->setLoopStartSeconds(loop, 10.0); }, EngineStatus::ok, 3800, 4800}, // last fit
        {[&] { return engine->setLoopStartSeconds(loop, windowsTestInfinity); },
         EngineStatus::invalid_argument, 3800, 4800},
        {[&] { return engine->setLoopStartSeconds(loop, -0.5); }, EngineStatus::invalid_argument, 3800, 4800},
        {[&] { return engine->setLoopStartSeconds(loop, 0.0); }, EngineStatus::ok, 0, 1000},
        {[&] { return engine->setLoopLengthSeconds(loop, seconds(4800)); }, EngineStatus::ok, 0, 4800},
        {[&] { return engine->setLoopLengthSeconds(loop, seconds(4801)); }, EngineStatus::invalid_argument, 0,
         4800},
        {[&] { return engine->setLoopLengthSeconds(loop, 0.0); }, EngineStatus::invalid_argument, 0, 4800},
        {[&] { return engine->setLoopWindowFractions(loop, 0.5, 0.25); }, EngineStatus::invalid_argument, 0,
         4800},
        {[&] { return engine->setLoopWindowFractions(loop, 0.25, 0.5); }, EngineStatus::ok, 1200, 2400},
        {[&] { return engine->setLoopWindowFractions(loop, -1.0, 2.0); }, EngineStatus::ok, 1200, 2400},
        {[&] { return engine->setLoopWindowFractions(loop, windowsTestNaN, 1.0); },
         EngineStatus::invalid_argument, 1200, 2400},
        {[&] { return engine->initLoopWindow(loop, seconds(10), seconds(4791)); },
         EngineStatus::invalid_argument, 1200, 2400},
        {[&] { return engine->initLoopWindow(loop, seconds(10), seconds(4790)); }, EngineStatus::ok, 10,
         4800},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(cases[i].change(), cases[i].status) << "case " << i;
        render(1);
        expectWindowFrames(loop, cases[i].start, cases[i].end);
    }
    EXPECT_DOUBLE_EQ(engine->getLoopWindowLength(loop).value, seconds(4790));
}

TEST_F(LoopWindows, WindowFractionsAreOfTheRegionOnceAudioIsLoaded)
{
    const VoiceHandle fresh = createLoop(1000, 1000);
    auto fractions = engine->getLoopWindowFractions(fresh);
    EXPECT_EQ(fractions.status, EngineStatus::ok);
    EXPECT_EQ(fractions.start, 0.0);
    EXPECT_EQ(fractions.end, 1.0);

    const VoiceHandle loaded = createLoop();
    auto dump = dumpOf(4000);
    dump.windowStart = 1000;
    dump.windowEnd = 2000;
    dump.recordedStart = 0;
    dump.recordedEnd = 4000;
    ASSERT_EQ(engine->loadLoopDump(loaded, dump), EngineStatus::ok);
    render(1);
    fractions = engine->getLoopWindowFractions(loaded);
    EXPECT_DOUBLE_EQ(fractions.start, 0.25);
    EXPECT_DOUBLE_EQ(fractions.end, 0.5);
    // A position inside the window is a fraction of the window, whatever the region around it.
    EXPECT_EQ(engine->setPlaybackPositionInWindow(loaded, 0.25), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(engine->getLoopState(loaded).positionSeconds, seconds(1250));
    EXPECT_DOUBLE_EQ(engine->getLoopState(loaded).phase, 0.25);

    ASSERT_EQ(engine->setLoopWindowFractions(loaded, -1.0, 2.0), EngineStatus::ok);
    render(1);
    expectWindowFrames(loaded, 0, 4000);
    EXPECT_EQ(engine->setPlaybackPositionInWindow(loaded, 1.5), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(engine->getLoopState(loaded).positionSeconds, seconds(4000)); // the window's end
}

TEST_F(LoopWindows, LoadedAudioReplacesTheBufferAndStopsTheLoop)
{
    const VoiceHandle loop = createLoop(100, 200);
    buffersOf(0).fill(0.5);
    engine->applyTransportAction(loop, vorl::TransportAction::PlayAndRecord);
    std::vector<double> left(1000, 0.25), right(1000, -0.25);
    EXPECT_EQ(engine->loadLoopAudio(loop, {left.data(), nullptr, 1000, 0.0}), EngineStatus::null_pointer);
    EXPECT_EQ(engine->loadLoopAudio(loop, {left.data(), right.data(), 0, 0.0}),
              EngineStatus::invalid_argument);
    EXPECT_EQ(engine->loadLoopAudio(loop, {left.data(), right.data(), capacityFrames + 1, 0.0}),
              EngineStatus::invalid_argument);
    EXPECT_TRUE(engine->getLoopState(loop).isPlaying); // refused loads stop nothing

    ASSERT_EQ(engine->loadLoopAudio(loop, {left.data(), right.data(), 1000, 44100.0}), EngineStatus::ok);
    auto state = engine->getLoopState(loop);
    EXPECT_FALSE(state.isPlaying);
    EXPECT_FALSE(state.isRecording);
    EXPECT_DOUBLE_EQ(state.sourceRateRatio, 0.91875);
    EXPECT_EQ(state.positionSeconds, 0.0);
    EXPECT_DOUBLE_EQ(state.regionEndSeconds, 1000 / 44100.0) << "the loop's own seconds";
    expectWindowFrames(loop, 0, 1000); // at once, not only after the block
    EXPECT_EQ(buffersOf(0).left[999], 0.25);
    EXPECT_EQ(buffersOf(0).left[1000], 0.0);
    render(1);
    expectWindowFrames(loop, 0, 1000);
}

// A duplicate's audio is copied into the new loop's own buffers before the loop exists: the placement takes it
// where it lies, and any other samples are refused.
TEST_F(LoopWindows, PlacedDumpKeepsTheAudioInTheLoopsOwnBuffers)
{
    const VoiceHandle loop = createLoop(100, 200);
    auto& own = buffersOf(0);
    for (std::uint32_t k = 0; k < capacityFrames; ++k)
        own.left[k] = own.right[k] = k + 1.0;
    auto dump = dumpOf(capacityFrames);
    dump.windowStart = 1000;
    dump.windowEnd = 2000;
    dump.recordedEnd = 3000;
    EXPECT_EQ(engine->placeLoopDump(loop, dump), EngineStatus::invalid_argument) << "not the loop's buffers";

    dump.left = own.left.data();
    dump.right = own.right.data();
    ASSERT_EQ(engine->placeLoopDump(loop, dump), EngineStatus::ok);
    render(1);
    expectWindowFrames(loop, 1000, 2000);
    EXPECT_FALSE(engine->getLoopState(loop).isPlaying);
    EXPECT_EQ(own.left[1000], 1001.0);
    EXPECT_EQ(own.right[2999], 3000.0);
}

TEST_F(LoopWindows, DumpsAreCheckedAndAShortDumpHoldsOnlyItsRecordedRange)
{
    const VoiceHandle loop = createLoop();
    struct Case
    {
        std::uint32_t frames, windowStart, windowEnd, recordedStart, recordedEnd, sampleRate;
        EngineStatus status;
    };
    const Case cases[] = {
        {0, 0, 10, 0, 10, 48000, EngineStatus::invalid_argument},
        {100, 0, 10, 0, 10, 0, EngineStatus::invalid_argument},
        {100, 10, 10, 0, 50, 48000, EngineStatus::invalid_argument},
        {100, 10, 20, 20, 20, 48000, EngineStatus::invalid_argument},
        {100, 5, 20, 10, 50, 48000, EngineStatus::invalid_argument},  // window starts before the recording
        {100, 10, 60, 10, 50, 48000, EngineStatus::invalid_argument}, // and ends after it
        {100, 150, 160, 140, 230, 48000, EngineStatus::invalid_argument}, // short, but 90 frames recorded
        {100, 150, 160, 140, 240, 48000, EngineStatus::ok},
    };
    for (const Case& c : cases)
    {
        auto dump = dumpOf(std::max(c.frames, 1u));
        dump.frameCount = c.frames;
        dump.windowStart = c.windowStart;
        dump.windowEnd = c.windowEnd;
        dump.recordedStart = c.recordedStart;
        dump.recordedEnd = c.recordedEnd;
        dump.sampleRate = c.sampleRate;
        EXPECT_EQ(engine->loadLoopDump(loop, dump), c.status) << c.frames << " " << c.windowStart;
    }
    auto nullDump = dumpOf(10);
    nullDump.left = nullptr;
    EXPECT_EQ(engine->loadLoopDump(loop, nullDump), EngineStatus::null_pointer);

    auto shifted = dumpOf(2400);
    shifted.recordedStart = 4800;
    shifted.recordedEnd = 7200;
    shifted.windowStart = 5000;
    shifted.windowEnd = 6000;
    ASSERT_EQ(engine->loadLoopDump(loop, shifted), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(engine->getLoopState(loop).positionSeconds, seconds(200));
    render(1);
    expectWindowFrames(loop, 200, 1200);
    const auto state = engine->getLoopState(loop);
    EXPECT_EQ(state.regionStartSeconds, 0.0);
    EXPECT_DOUBLE_EQ(state.regionEndSeconds, seconds(2400));
    EXPECT_EQ(buffersOf(0).left[0], 1.0);
}

TEST_F(LoopWindows, GrowingWindowSilencesOldAudioBeyondTheRecordedRange)
{
    const VoiceHandle loop = createLoop(1000, 1000);
    buffersOf(0).fill(0.5); // audio that was never recorded into this loop
    render(1);
    ASSERT_EQ(engine->setLoopWindowSeconds(loop, seconds(500), seconds(2500)), EngineStatus::ok);
    render(1);
    for (std::uint32_t k = 0; k < capacityFrames; ++k)
    {
        const bool exposed = (k >= 500 && k < 1000) || (k >= 2000 && k < 2500);
        ASSERT_EQ(buffersOf(0).left[k], exposed ? 0.0 : 0.5) << k;
    }
}

// A loop made over audio its caller put in its buffers may hold audio all over its first window, which is its
// recorded range: a narrower window and then a wider one between takes give none of that audio up.
TEST_F(LoopWindows, ANarrowedWindowKeepsTheAudioALoopWasMadeOver)
{
    const auto made = request(0, capacityFrames);
    LoopBuffers& own = *loopBuffers.back();
    for (std::uint32_t k = 0; k < capacityFrames; ++k)
        own.left[k] = own.right[k] = k + 1.0;
    const auto created = engine->createLoop(made);
    ASSERT_EQ(created.status, EngineStatus::ok);
    render(1);
    ASSERT_EQ(engine->setLoopWindowSeconds(created.handle, seconds(1000), seconds(2000)), EngineStatus::ok);
    render(1);
    ASSERT_EQ(engine->setLoopWindowSeconds(created.handle, 0.0, seconds(capacityFrames)), EngineStatus::ok);
    render(1);
    expectWindowFrames(created.handle, 0, capacityFrames);
    const auto state = engine->getLoopState(created.handle);
    EXPECT_NEAR(state.recordedStartSeconds * sampleRate, 0.0, 1e-6);
    EXPECT_NEAR(state.recordedEndSeconds * sampleRate, capacityFrames, 1e-6);
    for (std::uint32_t k = 0; k < capacityFrames; ++k)
    {
        ASSERT_EQ(own.left[k], k + 1.0) << k;
        ASSERT_EQ(own.right[k], k + 1.0) << k;
    }
}

// A loop made with a long window gets short audio. A dump brings the loop's whole placement, so the windows
// queued before it never land; those queued before plain audio still land ahead of the loaded window. Either
// way the load leaves silence outside the audio it keeps (the recorded range, and as far past it as a wrap's
// shortest fade reads, where the dump holds audio), and the next block silences nothing: a frame that the load
// left silent keeps what is written there afterwards.
TEST_F(LoopWindows, LoadsLeaveTheNextBlockNothingToSilence)
{
    enum class Load
    {
        audio,
        dump,
        placedDump,
    };
    struct Case
    {
        const char* name;
        Load load;
        std::size_t windowsApplied;
        std::uint32_t windowStart, windowEnd, recordedStart, recordedEnd;
        std::uint32_t keptStart, keptEnd; // the frames that hold audio after the load
    };
    // The dump's 2400 frames lie within a wrap's shortest reach (1922 frames at 48 kHz) of its recorded range;
    // a placement fills only the recorded range.
    const Case cases[] = {
        {"audio", Load::audio, 2, 0, 1200, 0, 1200, 0, 1200},
        {"dump", Load::dump, 1, 800, 1600, 600, 1800, 0, 2400},
        {"placed dump", Load::placedDump, 1, 800, 1600, 600, 1800, 600, 1800},
    };
    constexpr std::uint32_t silentFrame = 3000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const VoiceHandle loop = createLoop(0, capacityFrames);
        LoopBuffers& own = *loopBuffers.back();
        const auto expectAudio = [&](double atSilentFrame)
        {
            for (std::uint32_t k = 0; k < capacityFrames; ++k)
            {
                const bool kept = k >= c.keptStart && k < c.keptEnd;
                const double expected = k == silentFrame ? atSilentFrame : kept ? k + 1.0 : 0.0;
                ASSERT_EQ(own.left[k], expected) << k;
                ASSERT_EQ(own.right[k], expected) << k;
            }
        };

        auto dump = dumpOf(c.load == Load::audio ? c.recordedEnd : 2400);
        dump.windowStart = c.windowStart;
        dump.windowEnd = c.windowEnd;
        dump.recordedStart = c.recordedStart;
        dump.recordedEnd = c.recordedEnd;
        EngineStatus loaded = EngineStatus::ok;
        switch (c.load)
        {
        case Load::audio:
            loaded = engine->loadLoopAudio(loop, {dump.left, dump.right, dump.frameCount, 48000.0});
            break;
        case Load::dump: loaded = engine->loadLoopDump(loop, dump); break;
        case Load::placedDump:
            for (std::uint32_t k = c.recordedStart; k < c.recordedEnd; ++k)
                own.left[k] = own.right[k] = k + 1.0;
            dump.left = own.left.data();
            dump.right = own.right.data();
            dump.frameCount = capacityFrames;
            loaded = engine->placeLoopDump(loop, dump);
            break;
        }
        ASSERT_EQ(loaded, EngineStatus::ok);
        expectAudio(0.0);

        drain();
        own.left[silentFrame] = own.right[silentFrame] = 0.5;
        render(1);
        EXPECT_EQ(drainKind(EngineEventKind::LoopWindowApplied).size(), c.windowsApplied);
        expectWindowFrames(loop, c.windowStart, c.windowEnd);
        expectAudio(0.5);
        engine->destroyLoop(loop);
    }
}

// A longer window silences the frames it brings in only where they may hold audio: not in buffers made
// silent, nor beyond the frames a load filled.
TEST_F(LoopWindows, LongerWindowSilencesOnlyFramesThatMayHoldAudio)
{
    struct Case
    {
        const char* name;
        vorl::LoopBufferContents contents;
        std::uint32_t loadedFrames;
        double afterLongerWindow;
    };
    const Case cases[] = {
        {"silent buffers", vorl::LoopBufferContents::silent, 0, 0.5},
        {"audio loaded into the first frames", vorl::LoopBufferContents::unknown, 1000, 0.5},
        {"buffers that may hold anything", vorl::LoopBufferContents::unknown, 0, 0.0},
    };
    constexpr std::uint32_t silentFrame = 3000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto made = request(0, 1000);
        made.contents = c.contents;
        const auto created = engine->createLoop(made);
        ASSERT_EQ(created.status, EngineStatus::ok);
        LoopBuffers& own = *loopBuffers.back();
        if (c.loadedFrames > 0)
        {
            const auto dump = dumpOf(c.loadedFrames);
            ASSERT_EQ(engine->loadLoopAudio(created.handle, {dump.left, dump.right, c.loadedFrames, 48000.0}),
                      EngineStatus::ok);
        }
        render(1);

        own.left[silentFrame] = own.right[silentFrame] = 0.5;
        ASSERT_EQ(engine->setLoopWindowSeconds(created.handle, 0.0, seconds(4000)), EngineStatus::ok);
        render(1);
        expectWindowFrames(created.handle, 0, 4000);
        EXPECT_EQ(own.left[silentFrame], c.afterLongerWindow);
        EXPECT_EQ(own.right[silentFrame], c.afterLongerWindow);
        engine->destroyLoop(created.handle);
    }
}

// A copy of another loop's whole buffers, placed over its recorded range, may hold audio wherever its source
// may: a longer window later silences such frames in the copy as it would in the source.
TEST_F(LoopWindows, ACopyMayHoldAudioWhereItsSourceMay)
{
    constexpr std::uint32_t staleFrame = 3000; // outside the placed recorded range
    for (const bool takesSourcesFrames : {true, false})
    {
        SCOPED_TRACE(takesSourcesFrames ? "the source's frames taken" : "the placement alone");
        const VoiceHandle source = createLoop(0, capacityFrames); // buffers that may hold anything
        auto made = request(0, 1000);
        made.contents = vorl::LoopBufferContents::silent;
        const auto copy = engine->createLoop(made);
        ASSERT_EQ(copy.status, EngineStatus::ok);
        LoopBuffers& own = *loopBuffers.back();
        auto dump = dumpOf(1000);
        for (std::uint32_t k = 0; k < 1000; ++k)
            own.left[k] = own.right[k] = dumpAudio[k];
        dump.left = own.left.data();
        dump.right = own.right.data();
        dump.windowEnd = dump.recordedEnd = 1000;
        ASSERT_EQ(engine->placeLoopDump(copy.handle, dump), EngineStatus::ok);
        if (takesSourcesFrames)
        {
            ASSERT_EQ(engine->takeAudioFramesOf(copy.handle, source), EngineStatus::ok);
        }
        own.left[staleFrame] = own.right[staleFrame] = 0.5; // copied from the source
        render(1);

        ASSERT_EQ(engine->setLoopWindowSeconds(copy.handle, 0.0, seconds(4000)), EngineStatus::ok);
        render(1);
        EXPECT_EQ(own.left[staleFrame], takesSourcesFrames ? 0.0 : 0.5);
        engine->destroyLoop(copy.handle);
        engine->destroyLoop(source);
    }
    EXPECT_EQ(engine->takeAudioFramesOf(vorl::invalidVoiceHandle, vorl::invalidVoiceHandle),
              EngineStatus::invalid_voice_id);
}

namespace
{
enum class LoopEvent
{
    play,
    stop,
    window,          // frames first .. second
    windowFractions, // of the region
    loopStart,       // frame first
    jump,            // fraction first of the window
    slice,           // fraction first of the window, through its seconds (a slice key)
    initWindow,      // start frame first, length second
    rate,            // first
    record,          // overdub on
    resetEvery,      // seconds first, to the percentage second of the window
};

// When a step comes: at a frame of the case, some fade times after the step before it, or once the playing head
// has travelled a share of the window in its direction, or comes within some fades of travel of the edge it
// leaves by.
struct StepTime
{
    enum class Kind
    {
        frame,
        fadesLater,
        headTravelled,
        headNearTheEnd,
    };
    constexpr StepTime(std::uint32_t frame) : kind(Kind::frame), value(frame) {}
    constexpr StepTime(Kind k, double v) : kind(k), value(v) {}
    Kind kind;
    double value;
};

constexpr StepTime fadesLater(double fades)
{
    return {StepTime::Kind::fadesLater, fades};
}

constexpr StepTime headTravelled(double share)
{
    return {StepTime::Kind::headTravelled, share};
}

constexpr StepTime headNearTheEnd(double fades)
{
    return {StepTime::Kind::headNearTheEnd, fades};
}

struct LoopStep
{
    StepTime when;
    LoopEvent event;
    double first = 0.0;
    double second = 0.0;
};

// How a case's loop sounds and is rendered: its fade time, the rate it starts at, the host's block length and
// what it holds (a constant level, or a sine of that amplitude).
struct LoopSetting
{
    double fadeSeconds;
    double rate = 1.0;
    std::uint32_t blockFrames = 256;
    double sineHz = 0.0;
    // Laid out as an import lays a file: silence, then the audio in the first window, then silence, the pads
    // then continued from the audio. The sine then starts on its peak in the window.
    bool importLayout = false;
};

// Half a cycle more than a whole number between the first window's edges and the buffer's start: they lie on
// the sine's peaks, where a step at the edge is largest.
constexpr double sineAtPeaksOnTheEdges = 50.5;
// A whole number of cycles in the first window: an imported file cut to repeat seamlessly, on its peaks at both
// ends, far off silence.
constexpr double sineRepeatingInTheWindow = 51.0;

// One loop of 2 s, driven through events. Every output frame is checked for a step: two heads at most, each
// moving along the signal at the case's fastest rate and through its fade at its fastest step, move the output
// by no more. After every block it checks that no head fades in or plays outside the window in force, and
// that a stopped loop would start inside it. A play that starts a stopped or stopping loop starts where the
// loop was last sent (a jump, a slice key, initLoopWindow), or, where nothing sent it since it was last heard,
// brings back the stop's head or starts where the stop held it: checked after the block that makes the start,
// and a few fades later when nothing came after it.
class WindowsAroundAStop : public LoopWindows
{
  protected:
    static constexpr std::uint32_t loopFrames = 96000;
    static constexpr double level = 0.5;

    // A loop through its steps and past their fades; each case ends playing.
    void playCase(const LoopSetting& setting, const std::vector<LoopStep>& steps)
    {
        createLoop(setting, steps);
        for (const LoopStep& step : steps)
            take(step);
        renderPastTheFades();
        EXPECT_TRUE(engine->getLoopState(loop).isPlaying);
        if (started && steadyTravel && !faulted)
            expectPlayingFrom(started->from + started->rate * (now - started->at),
                              ::testing::Message()
                                  << "a few fades after the start it made at frame " << started->at);
        engine->destroyLoop(loop);
        loopBuffers.pop_back(); // hundreds of cases would otherwise hold a loop's buffers each
    }

    // Seeded sequences of random gestures from firstSeed, each at a random rate and fade time, in blocks of one
    // frame; one gesture in inOneBlockOneIn comes in the block of the one before.
    enum class Layout
    {
        audioEverywhere,
        imported,
    };
    void playRandomSequences(std::uint64_t firstSeed, std::uint64_t inOneBlockOneIn,
                             Layout layout = Layout::audioEverywhere);

    // With blocks of one frame, a step in a block that takes a cut (a jump, a slice key, a window), or that follows
    // a wrap, is the two-head rule's, not a fault, where two heads sounded before the block that cut or wrapped;
    // so is one in a block whose play starts a stopping loop where it was sent, as that start is a third head. A
    // wrap from one head, a stop, and a play that brings the stop's head back need no third head: none is
    // excused.
    bool twoHeadsMayStep = false;

  private:
    // Plays from 24,000 in the window 24,000 .. 72,000 at frame 0 of the case (in reverse, from its end).
    void createLoop(const LoopSetting& setting, const std::vector<LoopStep>& steps)
    {
        const auto created = createWholeBufferLoop(loopFrames, setting.fadeSeconds);
        ASSERT_EQ(created.status, EngineStatus::ok);
        loop = created.handle;
        std::vector<double> audio(loopFrames, level);
        if (setting.sineHz > 0.0)
            for (std::uint32_t k = 0; k < loopFrames; ++k)
                audio[k] = level * std::sin(2.0 * std::numbers::pi * setting.sineHz * k / sampleRate);
        if (setting.importLayout)
        {
            std::fill(audio.begin(), audio.end(), 0.0);
            for (std::uint32_t k = 24000; k < 72000; ++k)
                audio[k] =
                    level * std::cos(2.0 * std::numbers::pi * setting.sineHz * (k - 24000) / sampleRate);
            vorl::continueLoopPastItsEdges(audio.data(), audio.data(), loopFrames, 24000, 72000);
        }
        ASSERT_EQ(engine->loadLoopAudio(loop, {audio.data(), audio.data(), loopFrames, sampleRate}),
                  EngineStatus::ok);
        ASSERT_EQ(engine->setPlaybackRate(loop, setting.rate), EngineStatus::ok);
        ASSERT_EQ(engine->initLoopWindow(loop, seconds(24000), seconds(48000)), EngineStatus::ok);
        render(1);
        now = 0;
        stepAt = 0;
        caseBlockFrames = setting.blockFrames;
        fadeFrames = std::max(1.0, setting.fadeSeconds * sampleRate);
        double fastestRate = std::abs(setting.rate);
        for (const LoopStep& step : steps)
            if (step.event == LoopEvent::rate)
                fastestRate = std::max(fastestRate, std::abs(step.first));
        const double signalStep = setting.sineHz * 2.0 * std::numbers::pi / sampleRate * fastestRate;
        // The equal-power gain rises at most 3 pi / 4 for a unit of fade; a stop steps its fade by one over the
        // fade frames at any rate.
        const double gainStep = 0.75 * std::numbers::pi * std::max(fastestRate, 1.0) / fadeFrames;
        stepBound = centrePanGain * 2.0 * level * (signalStep + gainStep) + 1e-4 * level;
        lastLeft = 0.0;
        faulted = false;
        steadyTravel =
            std::none_of(steps.begin(), steps.end(),
                         [](const LoopStep& step)
                         { return step.event == LoopEvent::rate || step.event == LoopEvent::resetEvery; });
        cutSinceLastBlock = false;
        settleAllowance = 0.0;
        wrapsSeen = 0;
        wrappedTwoHeadsLastBlock = false;
        sentTo.reset();
        windowsAsked.clear();
        startAsked.reset();
        started.reset();
    }

    // Renders until the step's time, then applies it.
    void take(const LoopStep& step)
    {
        switch (step.when.kind)
        {
        case StepTime::Kind::frame: renderUntil(static_cast<std::uint32_t>(step.when.value)); break;
        case StepTime::Kind::fadesLater:
            renderUntil(stepAt + static_cast<std::uint32_t>(std::lround(step.when.value * fadeFrames)));
            break;
        case StepTime::Kind::headTravelled: renderUntilHeadReaches(step.when.value, 0.0); break;
        case StepTime::Kind::headNearTheEnd: renderUntilHeadReaches(1.0, step.when.value * fadeFrames); break;
        }
        stepAt = now;
        apply(step);
    }

    // A jump, a slice key or a window: a cut, where the two-head rule may silence a third head.
    static bool movesTheLoop(LoopEvent event)
    {
        using enum LoopEvent;
        return event == jump || event == slice || event == window || event == windowFractions ||
               event == loopStart || event == initWindow;
    }

    void apply(const LoopStep& step)
    {
        // Noted before the step: a play ends the stop it would start from.
        const bool startsWhereSent =
            step.event == LoopEvent::play && sentTo && !engine->getLoopState(loop).isPlaying;
        noteWhereItIsSent(step);
        if (movesTheLoop(step.event) || startsWhereSent)
            cutSinceLastBlock = true;
        EngineStatus status = EngineStatus::ok;
        switch (step.event)
        {
        case LoopEvent::play: status = engine->applyTransportAction(loop, vorl::TransportAction::Play); break;
        case LoopEvent::stop: status = engine->applyTransportAction(loop, vorl::TransportAction::Stop); break;
        case LoopEvent::window:
            status = engine->setLoopWindowSeconds(loop, seconds(step.first), seconds(step.second));
            break;
        case LoopEvent::windowFractions:
            status = engine->setLoopWindowFractions(loop, step.first, step.second);
            break;
        case LoopEvent::loopStart: status = engine->setLoopStartSeconds(loop, seconds(step.first)); break;
        case LoopEvent::jump: status = engine->setPlaybackPositionFraction(loop, step.first); break;
        case LoopEvent::slice: status = engine->setPlaybackPositionInWindow(loop, step.first); break;
        case LoopEvent::initWindow:
            status = engine->initLoopWindow(loop, seconds(step.first), seconds(step.second));
            break;
        case LoopEvent::rate: status = engine->setPlaybackRate(loop, step.first); break;
        case LoopEvent::record:
            status = engine->applyTransportAction(loop, vorl::TransportAction::PlayAndRecord);
            break;
        case LoopEvent::resetEvery:
        {
            vorl::LoopParameterPatch patch;
            patch.note.emplace();
            patch.note->resetEverySeconds = step.first;
            patch.note->resetToPercent = step.second;
            status = engine->applyLoopParameters(loop, patch);
            break;
        }
        }
        EXPECT_EQ(status, EngineStatus::ok);
    }

    // Before the step: where a jump, a slice key or initLoopWindow sends the loop, in the window in force as it
    // is asked (a jump's fraction is of that window), and what a play that starts the loop may start from.
    void noteWhereItIsSent(const LoopStep& step)
    {
        if (step.event != LoopEvent::play)
            started.reset();
        const auto [start, end] = windowFrames();
        switch (step.event)
        {
        case LoopEvent::jump: sentTo = start + step.first * (end - start); break;
        case LoopEvent::slice: sentTo = start + std::clamp(step.first, 0.0, 1.0) * (end - start); break;
        case LoopEvent::initWindow:
            sentTo = step.first;
            windowsAsked.push_back({step.first, step.first + step.second});
            break;
        case LoopEvent::window: windowsAsked.push_back({step.first, step.second}); break;
        case LoopEvent::windowFractions:
        {
            const auto state = engine->getLoopState(loop);
            const double regionStart = state.regionStartSeconds * sampleRate;
            const double region = state.regionEndSeconds * sampleRate - regionStart;
            windowsAsked.push_back({regionStart + step.first * region, regionStart + step.second * region});
            break;
        }
        case LoopEvent::loopStart:
        {
            const double length = end - start;
            const double first = std::min(step.first, loopFrames - length);
            windowsAsked.push_back({first, first + length});
            break;
        }
        case LoopEvent::play:
        {
            const auto state = engine->getLoopState(loop);
            if (state.isPlaying || startAsked)
                break;
            StartAsked asked{state.positionSeconds * sampleRate, {}};
            const auto count = engine->getPlayHeadSnapshots(loop, heads.data(), heads.size()).count;
            if (count > 0 && heads[0].state != stopped)
                asked.stopHead = heads[0].positionSeconds * sampleRate;
            startAsked = asked;
            break;
        }
        default: break;
        }
    }

    // After the block that takes a play: the active head began the block where the loop was sent, or, with
    // nothing sent, where the stop's head was or where the stop held the loop.
    void judgeStart(std::uint32_t frames)
    {
        const StartAsked asked = *std::exchange(startAsked, std::nullopt);
        if (!engine->getLoopState(loop).isPlaying)
            return; // stopped again in the same block
        const auto count = engine->getPlayHeadSnapshots(loop, heads.data(), heads.size()).count;
        if (count == 0 || heads[0].state == stopped)
        {
            fault(now, ::testing::Message() << "nothing plays after a play");
            return;
        }
        const double rate = heads[0].rate;
        const double from = heads[0].positionSeconds * sampleRate - rate * frames;
        std::vector<double> places;
        if (sentTo)
            places.push_back(*sentTo);
        else
        {
            places.push_back(asked.held);
            if (asked.stopHead)
                places.push_back(*asked.stopHead);
        }
        for (const double place : places)
            if (apartInTheWindow(from, place) <= placeTolerance(rate))
            {
                started = Started{place, now - frames, rate};
                return;
            }
        fault(now, ::testing::Message()
                       << "the loop plays from " << from << ", not from "
                       << (sentTo ? "where it was sent, " : "the stop's place, ") << places.front());
    }

    void expectPlayingFrom(double place, const ::testing::Message& when)
    {
        engine->getPlayHeadSnapshots(loop, heads.data(), heads.size());
        const double at = heads[0].positionSeconds * sampleRate;
        if (apartInTheWindow(at, place) > placeTolerance(heads[0].rate))
            fault(now, ::testing::Message()
                           << "the head plays at " << at << ", not at " << place << " (" << when << ")");
    }

    static double wrappedInto(double place, double start, double end)
    {
        if (place >= start && place < end)
            return place;
        const double offset = std::fmod(place - start, end - start);
        return start + (offset < 0.0 ? offset + (end - start) : offset);
    }

    // Frames between two places as heads travel them round the window in force.
    double apartInTheWindow(double a, double b) const
    {
        const auto [start, end] = windowFrames();
        const double length = end - start;
        const double apart = std::fmod(std::abs(a - b), length);
        return std::min(apart, length - apart);
    }

    // A wrap drops what a head went past the edge, less than a frame's travel, and a ramp of the rate moves
    // it a little off its steady travel.
    static double placeTolerance(double rate) { return 4.0 * (std::abs(rate) + 1.0); }

    // Renders up to frame target of the case; stops at the first fault.
    void renderUntil(std::uint32_t target)
    {
        while (now < target && !faulted)
            renderBlock(std::min(caseBlockFrames, target - now));
    }

    // Past the last step's fades (a crossfade at half speed takes two) and the wrap they may lead to.
    void renderPastTheFades() { renderUntil(now + static_cast<std::uint32_t>(2.0 * fadeFrames) + 4800); }

    vorl::VoiceHandle loop;
    std::uint32_t now = 0;
    double stepBound = 0.0;

    static constexpr double centrePanGain = 0.7071067811865476;

    void renderBlock(std::uint32_t frames)
    {
        // Where two heads already sound, a third discontinuity (a cut or a wrap) silences the older one: the
        // block's first frame may step. The heads are counted before the block that cuts or wraps, as every wrap
        // leaves two; a wrap's step shows in the block after it. The frames after it are judged too, each allowed
        // what the tape stage's DC blocker moves on by as it recovers from that step (see settleShare).
        const bool twoHeadsBefore = twoHeadsMayStep && twoHeadsSounding();
        const bool twoHeadsSound =
            (std::exchange(cutSinceLastBlock, false) && twoHeadsBefore) || wrappedTwoHeadsLastBlock;
        ASSERT_EQ(engine->processBlock({in.data(), in.data(), outLeft.data(), outRight.data(), frames}),
                  EngineStatus::ok);
        const std::uint64_t wraps = engine->getLoopWrapCount(loop).count;
        wrappedTwoHeadsLastBlock = wraps != wrapsSeen && twoHeadsBefore;
        wrapsSeen = wraps;
        for (std::uint32_t k = 0; k < frames && !faulted; ++k)
        {
            const double step = std::abs(outLeft[k] - lastLeft);
            const double bound = stepBound + settleAllowance;
            settleAllowance *= tapeDcCoefficient;
            if (step > bound && twoHeadsSound && k == 0)
                settleAllowance = settleShare * step;
            else if (step > bound)
                fault(now + k, ::testing::Message()
                                   << "the output steps from " << lastLeft << " to " << outLeft[k]
                                   << " (at most " << bound << " without a fault)");
            lastLeft = outLeft[k];
        }
        now += frames;
        checkHeads();
        // The block took its requests, then its windows in turn: each that leaves a place outside wraps it in.
        for (const auto& [start, end] : std::exchange(windowsAsked, {}))
        {
            if (sentTo)
                sentTo = wrappedInto(*sentTo, start, end);
            if (startAsked)
                startAsked->held = wrappedInto(startAsked->held, start, end);
        }
        if (startAsked && !faulted)
            judgeStart(frames);
        startAsked.reset();
        if (engine->getLoopState(loop).isPlaying)
            sentTo.reset();
    }

    // Blocks until the active head has gone share of the window, less some frames, from the edge it entered by.
    void renderUntilHeadReaches(double share, double lessFrames)
    {
        const std::uint32_t giveUp = now + 4 * loopFrames;
        while (!faulted && !headReached(share, lessFrames))
        {
            if (now >= giveUp)
            {
                fault(now, ::testing::Message() << "the head never reached " << share << " of the window");
                return;
            }
            renderBlock(caseBlockFrames);
        }
    }

    bool headReached(double share, double lessFrames)
    {
        const auto window = windowFrames();
        const auto count = engine->getPlayHeadSnapshots(loop, heads.data(), heads.size()).count;
        if (count == 0 || heads[0].state == stopped)
            return false;
        const double position = heads[0].positionSeconds * sampleRate;
        const double travel = share * (window.second - window.first) - lessFrames;
        return heads[0].rate >= 0.0 ? position >= window.first + travel : position <= window.second - travel;
    }

    bool twoHeadsSounding()
    {
        const auto count = engine->getPlayHeadSnapshots(loop, heads.data(), heads.size()).count;
        return count >= 2 && heads[0].state != stopped && heads[1].state != stopped;
    }

    std::pair<double, double> windowFrames() const
    {
        const auto window = engine->getLoopWindowSeconds(loop);
        return {window.start * sampleRate, window.end * sampleRate};
    }

    // One failure a case: a fault goes on for thousands of frames.
    void fault(std::uint32_t frame, const ::testing::Message& what)
    {
        ADD_FAILURE() << "frame " << frame << ": " << what;
        faulted = true;
    }

    // A head moving forwards leaves the window at its end; one moving backwards at its first frame, so it may
    // stand on the end, where a reverse wrap puts it.
    void checkHeads()
    {
        const auto [start, end] = windowFrames();
        const auto outside = [&](double seconds, double rate)
        {
            const double frame = seconds * sampleRate;
            return frame < start - 1e-6 || (rate >= 0.0 ? frame >= end : frame > end + 1e-6);
        };
        const auto count = engine->getPlayHeadSnapshots(loop, heads.data(), heads.size()).count;
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(count, 2); ++k)
        {
            const bool sounding = heads[k].state == fadingIn || heads[k].state == playing;
            if (sounding && outside(heads[k].positionSeconds, heads[k].rate))
                fault(now, ::testing::Message() << "a head plays at " << heads[k].positionSeconds * sampleRate
                                                << ", outside " << start << " .. " << end);
        }
        // A stopped loop on either edge starts on the one its direction enters by.
        const auto state = engine->getLoopState(loop);
        const double held = state.positionSeconds * sampleRate;
        if (!state.isPlaying && (held < start - 1e-6 || held > end + 1e-6))
            fault(now, ::testing::Message()
                           << "the loop would start at " << state.positionSeconds * sampleRate << ", outside "
                           << start << " .. " << end);
    }

    static constexpr std::uint8_t stopped = 0;
    static constexpr std::uint8_t fadingIn = 1;
    static constexpr std::uint8_t playing = 2;
    std::array<vorl::PlayHeadSnapshot, vorl::Voice::maxPlayHeadSnapshots> heads;
    std::vector<double> in = std::vector<double>(blockFrames, 0.0);
    std::vector<double> outLeft = std::vector<double>(blockFrames);
    std::vector<double> outRight = std::vector<double>(blockFrames);
    std::uint32_t caseBlockFrames = blockFrames;
    std::uint32_t stepAt = 0;
    double fadeFrames = 1.0;
    double lastLeft = 0.0;
    bool faulted = false;
    bool steadyTravel = true; // no step changes the rate or resets the head
    bool cutSinceLastBlock = false;
    // After an allowed step of D, the tape stage's DC blocker moves its output back towards 0 by (1 - c) D c^n
    // in the nth frame (c = 0.99); twice that leaves room for the saturators on either side of it. A click
    // there steps by a share of D, not by a hundredth.
    static constexpr double tapeDcCoefficient = 0.99; // TapeStage's DC blocker
    static constexpr double settleShare = 2.0 * (1.0 - tapeDcCoefficient);
    double settleAllowance = 0.0;
    std::uint64_t wrapsSeen = 0;
    bool wrappedTwoHeadsLastBlock = false; // the last block wrapped where two heads sounded before it

    // Where the loop was last sent, until a block plays it.
    std::optional<double> sentTo;
    // The windows asked for since the last block, in frames.
    std::vector<std::pair<double, double>> windowsAsked;
    // A play on a stopped or stopping loop, judged after the next block.
    struct StartAsked
    {
        double held;                    // where the stop holds the loop
        std::optional<double> stopHead; // the stop's head, still sounding
    };
    std::optional<StartAsked> startAsked;
    // The start that block made, with nothing after it but plays: where and when it began, at which rate.
    struct Started
    {
        double from;
        std::uint32_t at;
        double rate;
    };
    std::optional<Started> started;
};
} // namespace

// Stops, jumps, new windows and starts, timed inside and after the stop's fade and in one block.
TEST_F(WindowsAroundAStop, AStoppedOrStoppingLoopStartsAgainInsideItsWindow)
{
    using enum LoopEvent;
    struct Case
    {
        const char* name;
        double fadeSeconds;
        std::vector<LoopStep> steps;
    };
    // A stop at frame 2,000 leaves the loop to start again at 26,000. A window from 48,005 has a start whose
    // seconds turn back into a frame a hair before it.
    const Case cases[] = {
        {"window by fractions while the stop fades, play while it fades",
         0.01,
         {{0, play}, {2000, stop}, {2100, windowFractions, 0.6, 0.7}, {2250, play}}},
        {"window while the stop fades, play after it",
         0.005,
         {{0, play}, {2000, stop}, {2160, window, 40000, 60000}, {2400, play}}},
        {"stop and window in one block, play while the stop fades",
         0.05,
         {{0, play}, {2000, stop}, {2000, window, 40000, 60000}, {3000, play}}},
        {"jump then window while the stop fades, play after it",
         0.05,
         {{0, play}, {2000, stop}, {2500, jump, 0.1}, {3000, window, 40000, 64000}, {6000, play}}},
        {"jump then window while the stop fades, play while it fades",
         0.5,
         {{0, play}, {2000, stop}, {3000, jump, 0.1}, {4000, window, 40000, 64000}, {5000, play}}},
        {"window and play in one block while the stop fades",
         0.5,
         {{0, play}, {2000, stop}, {4000, window, 40000, 64000}, {4000, play}}},
        {"window at rest, play later",
         0.01,
         {{0, play}, {2000, stop}, {3000, window, 40000, 60000}, {4000, play}}},
        {"window and play in one block at rest",
         0.005,
         {{0, play}, {2000, stop}, {3000, window, 40000, 60000}, {3000, play}}},
        {"loop start and play in one block at rest",
         0.05,
         {{0, play}, {2000, stop}, {8000, loopStart, 30000}, {8000, play}}},
        {"initLoopWindow and play in one block at rest",
         0.5,
         {{0, play}, {2000, stop}, {30000, initWindow, 48005, 20000}, {30000, play}}},
        {"initLoopWindow while the stop fades, play after it",
         0.01,
         {{0, play}, {2000, stop}, {2100, initWindow, 48005, 20000}, {3000, play}}},
        {"initLoopWindow and play in one block while playing",
         0.05,
         {{0, play}, {2000, initWindow, 48005, 20000}, {2000, play}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        playCase({c.fadeSeconds}, c.steps);
    }
}

// Starts and jumps at the window's edges and plays while a stop fades, each at several rates and fade times, on a
// sine: no output frame steps after any of them. The loop starts in the window, so until the first step below
// one head sounds alone.
TEST_F(WindowsAroundAStop, StartsAndJumpsAtTheEdgesAndPlaysWhileAStopFadesNeverStep)
{
    using enum LoopEvent;
    struct Case
    {
        const char* name;
        std::vector<double> rates;
        std::vector<double> fadeSeconds;
        std::uint32_t blockFrames;
        std::vector<LoopStep> steps;
    };
    const std::vector<double> reverse = {-0.5, -1.0, -2.0};
    const std::vector<double> fades = {0.005, 0.05, 0.5};
    const Case cases[] = {
        // The window's first frame is where a head moving backwards leaves it.
        {"jump to the window's first frame while playing",
         reverse,
         fades,
         64,
         {{0, play}, {headTravelled(0.6), jump, 0.0}}},
        {"slice key on the window's first frame while playing",
         {-1.0, 2.0},
         {0.005, 0.05},
         1,
         {{0, play}, {headTravelled(0.6), slice, 0.0}}},
        {"jump to the window's end while playing",
         {1.0, 2.0, -1.0},
         {0.05},
         256,
         {{0, play}, {headTravelled(0.6), jump, 1.0}}},
        {"initLoopWindow at rest, then play",
         reverse,
         {0.005, 0.5},
         256,
         {{0, play},
          {headTravelled(0.6), stop},
          {fadesLater(1.5), initWindow, 30000, 40000},
          {fadesLater(0.2), play}}},
        {"jump to the window's first frame at rest, then play",
         reverse,
         {0.05},
         1,
         {{0, play}, {headTravelled(0.6), stop}, {fadesLater(1.5), jump, 0.0}, {fadesLater(0.1), play}}},
        // A start while a stop fades: the stop's head fades on, and a head never heard is not cut from full level.
        {"jump while the stop fades, then play and a window in one block",
         {1.0, -1.0},
         {0.05, 0.5},
         64,
         {{0, play},
          {headTravelled(0.6), stop},
          {fadesLater(0.2), jump, 0.1},
          {fadesLater(0.2), play},
          {fadesLater(0.0), window, 50000, 90000}}},
        {"play and a window that leaves the stop's head outside in one block",
         {1.0, 0.5},
         {0.05, 0.5},
         256,
         {{0, play},
          {headTravelled(0.6), stop},
          {fadesLater(0.6), play},
          {fadesLater(0.0), window, 30000, 50000}}},
        {"play and a loop start that leaves the stop's head outside in one block",
         {1.0},
         {0.005, 0.05},
         1,
         {{0, play}, {headTravelled(0.6), stop}, {fadesLater(0.6), play}, {fadesLater(0.0), loopStart, 2000}}},
        // Half a fade of travel from the end, so that the stop's head has passed it when play comes, and that a
        // head started where the stop was is alone once it gets there.
        {"play after the rate turned while the stop's head ran past the window's end",
         {1.0, 2.0},
         {0.05, 0.5},
         64,
         {{0, play}, {headNearTheEnd(0.5), stop}, {fadesLater(0.8), rate, -1.0}, {fadesLater(0.05), play}}},
        {"play after the stop's head ran past the window's end",
         {1.0, -2.0},
         {0.05, 0.5},
         256,
         {{0, play}, {headNearTheEnd(0.5), stop}, {fadesLater(0.8), play}}},
        // One head sounding alone never jumps to full level as it fades out.
        {"play from rest just before the window's end",
         {1.0, -0.5},
         {0.05, 0.5},
         64,
         {{0, play}, {headTravelled(0.97), stop}, {fadesLater(1.5), play}}},
        {"initLoopWindow and play in one block while a start from rest fades in",
         {-0.5, 1.0},
         {0.05, 0.5},
         64,
         {{0, play}, {fadesLater(0.35), initWindow, 15248, 47521}, {fadesLater(0.0), play}}},
        {"stop while a start from rest fades in, then play",
         {1.0, -1.0},
         {0.005, 0.5},
         64,
         {{0, play}, {fadesLater(0.3), stop}, {fadesLater(1.5), play}}},
        // A reset every 0.25 s of play to the window's first frame, while overdubbing: the write head follows the
        // head that the reset starts on the window's end.
        {"reset to the window's first frame while overdubbing",
         reverse,
         fades,
         64,
         {{0, play}, {0, record}, {0, resetEvery, 0.25, 0.0}, {30000, play}}},
    };
    for (const Case& c : cases)
        for (const double rate : c.rates)
            for (const double fade : c.fadeSeconds)
            {
                SCOPED_TRACE(::testing::Message() << c.name << ", rate " << rate << ", fade " << fade
                                                  << " s, blocks of " << c.blockFrames);
                playCase({fade, rate, c.blockFrames, sineAtPeaksOnTheEdges}, c.steps);
            }
}

namespace
{
// The gestures of a loop playing forwards, for one playing backwards: places mirrored about the middle of the
// window 24,000 .. 72,000.
std::vector<LoopStep> mirrored(std::vector<LoopStep> steps)
{
    for (LoopStep& step : steps)
        if (step.event == LoopEvent::jump)
            step.first = 1.0 - step.first;
        else if (step.event == LoopEvent::initWindow)
            step.first = 96000.0 - step.first - step.second;
    return steps;
}
} // namespace

// A loop playing is sent 8,000 frames back from its head and stopped and played around it, in one block or
// while the stop fades: it plays from where it was sent, at every rate, fade time and block length. The head
// has travelled half the window, to 48,000. A jump sends it to 40,000; initLoopWindow to the start of
// 40,000 .. 72,000 (in reverse, mirrored: 56,000, the end of 24,000 .. 56,000). From there the new head's
// crossfade ends before it reaches the window's edge, even at the longest fade.
TEST_F(WindowsAroundAStop, APlayStartsWhereTheLoopWasLastSent)
{
    using enum LoopEvent;
    constexpr double back = 1.0 / 3.0;
    struct Case
    {
        const char* name;
        std::vector<LoopStep> steps; // playing forwards
    };
    const Case cases[] = {
        {"a jump and a stop in one block, play while the stop fades",
         {{0, play}, {headTravelled(0.5), jump, back}, {fadesLater(0.0), stop}, {fadesLater(0.4), play}}},
        {"a stop, a jump and a play in one block while playing",
         {{0, play}, {headTravelled(0.5), stop}, {fadesLater(0.0), jump, back}, {fadesLater(0.0), play}}},
        {"a jump, a stop and a play in one block while playing",
         {{0, play}, {headTravelled(0.5), jump, back}, {fadesLater(0.0), stop}, {fadesLater(0.0), play}}},
        {"initLoopWindow and play in one block while the playing head lies inside the new window",
         {{0, play}, {headTravelled(0.5), initWindow, 40000, 32000}, {fadesLater(0.0), play}}},
        // These two played from where the loop was sent before: the stop's fade has ended, or the jump came
        // while it faded.
        {"a jump and a stop in one block, play after the stop's fade",
         {{0, play}, {headTravelled(0.5), jump, back}, {fadesLater(0.0), stop}, {fadesLater(1.5), play}}},
        {"a stop, then a jump and a play in one block while it fades",
         {{0, play}, {headTravelled(0.5), stop}, {fadesLater(0.4), jump, back}, {fadesLater(0.0), play}}},
    };
    // One thread renders and gestures: the thread checker has nothing to look at, and blocks of one frame take
    // it a minute.
#if defined(__SANITIZE_THREAD__)
    const std::uint32_t blockLengths[] = {64, 256};
#else
    const std::uint32_t blockLengths[] = {1, 64, 256};
#endif
    for (const Case& c : cases)
        for (const double rate : {1.0, -1.0, 2.0, -2.0})
            for (const double fade : {0.005, 0.05, 0.5})
                for (const std::uint32_t blockFrames : blockLengths)
                {
                    SCOPED_TRACE(::testing::Message() << c.name << ", rate " << rate << ", fade " << fade
                                                      << " s, blocks of " << blockFrames);
                    playCase({fade, rate, blockFrames, sineAtPeaksOnTheEdges},
                             rate > 0.0 ? c.steps : mirrored(c.steps));
                }
}

namespace
{
// Eight random gestures after a play, a few fade times apart or, one in inOneBlockOneIn, in the block of the
// gesture before; a play at the end.
std::vector<LoopStep> randomGestures(std::mt19937_64& random, std::uint64_t inOneBlockOneIn)
{
    using enum LoopEvent;
    const auto uniform = [&random] { return std::uniform_real_distribution<double>(0.0, 1.0)(random); };
    const auto pick = [&random](std::initializer_list<double> values)
    { return values.begin()[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)]; };
    std::vector<LoopStep> steps = {{0, play}};
    for (int g = 0; g < 8; ++g)
    {
        const bool inOneBlock = random() % inOneBlockOneIn == 0;
        LoopStep step{fadesLater(inOneBlock ? 0.0 : 1.5 * uniform()), play};
        const double edgeOrAnywhere = random() % 3 == 0 ? pick({0.0, 1.0}) : uniform();
        switch (random() % 8)
        {
        case 0: break;
        case 1: step.event = stop; break;
        case 2: step = {step.when, jump, edgeOrAnywhere}; break;
        case 3: step = {step.when, slice, random() % 2 == 0 ? 0.0 : uniform()}; break;
        case 4:
        {
            const double start = std::floor(2000.0 + 40000.0 * uniform());
            step = {step.when, window, start, start + std::floor(30000.0 + 20000.0 * uniform())};
            break;
        }
        case 5: step = {step.when, loopStart, std::floor(45000.0 * uniform())}; break;
        case 6:
            step = {step.when, initWindow, std::floor(40000.0 * uniform()),
                    std::floor(30000.0 + 20000.0 * uniform())};
            break;
        default: step = {step.when, LoopEvent::rate, pick({-2.0, -1.0, -0.5, 0.5, 1.0, 2.0})}; break;
        }
        steps.push_back(step);
    }
    steps.push_back({fadesLater(0.5), play});
    return steps;
}

void WindowsAroundAStop::playRandomSequences(std::uint64_t firstSeed, std::uint64_t inOneBlockOneIn,
                                             Layout layout)
{
    twoHeadsMayStep = true;
    // One thread renders and gestures: the thread checker has nothing to look at, and takes a minute for 80.
#if defined(__SANITIZE_THREAD__)
    constexpr std::uint64_t sequences = 8;
#else
    constexpr std::uint64_t sequences = 80;
#endif
    for (std::uint64_t seed = firstSeed; seed < firstSeed + sequences; ++seed)
    {
        std::mt19937_64 random(seed);
        const auto pick = [&random](std::initializer_list<double> values)
        { return values.begin()[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)]; };
        const double rate = pick({-2.0, -1.0, -0.5, 0.5, 1.0, 2.0});
        const double fade = pick({0.005, 0.05, 0.2, 0.5});
        const std::vector<LoopStep> steps = randomGestures(random, inOneBlockOneIn);
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << ", rate " << rate << ", fade " << fade << " s");
        if (layout == Layout::imported)
            playCase({fade, rate, 1, sineRepeatingInTheWindow, true}, steps);
        else
            playCase({fade, rate, 1, sineAtPeaksOnTheEdges}, steps);
    }
}
} // namespace

// Seeded random gestures, a few fade times apart or in one block, at every rate, fade time and window. Blocks of
// one frame let every frame be judged against the heads that sounded before it.
TEST_F(WindowsAroundAStop, RandomGesturesNeverStepWhereOneHeadSounds)
{
    playRandomSequences(1, 4);
}

// As above, with a third of the gestures in the block of the one before, where requests of every kind meet: every
// play starts where the loop was last sent, or where the stop left it when nothing sent it elsewhere.
TEST_F(WindowsAroundAStop, RandomGesturesInOneBlockPlayFromWhereTheLoopWasSent)
{
    playRandomSequences(1001, 3);
}

// As the first, on a loop laid out as an import lays a file that ends far off silence: wraps, jumps and windows
// that reach past the audio read the pads, which hold the loop's continuation.
TEST_F(WindowsAroundAStop, RandomGesturesOnAnImportedLoopNeverStep)
{
    playRandomSequences(2001, 4, Layout::imported);
}

namespace
{
enum class Crossfade
{
    wrap,
    jump,
    slice,
};

// A loop of a sine at 0.5 in the window 24,000 .. 72,000 of a 2 s buffer, played from frame 0 of the case in
// blocks of 64 frames; a stop comes a share of the fade time into a crossfade, and a play may follow it.
class StopsDuringCrossfades : public LoopWindows
{
  protected:
    struct Case
    {
        Crossfade crossfade;
        double rate;
        double fadeSeconds;
        double share; // of the crossfade gone when the stop comes
        bool playAfter;
    };

    // Every output frame from the start: no step beyond twice the sine's own largest step, heard alone before
    // the crossfade; without a play, both heads are silent one fade (and a block) after the stop.
    void stopDuringCrossfade(const Case& c)
    {
        createSineLoop(c.rate, c.fadeSeconds);
        ASSERT_FALSE(HasFatalFailure());
        crossfadeFrom.reset();
        stopAt.reset();
        heard.clear();
        fadeFrames = c.fadeSeconds * sampleRate;
        while (!stopAt || heard.size() < *stopAt + 2 * fadeFrames)
        {
            ASSERT_LT(heard.size(), 4 * loopFrames) << "no stop";
            gesture(c);
            renderBlock(c.crossfade);
            ASSERT_FALSE(HasFatalFailure());
        }
        // The sine's own largest step, heard alone between the start's fade and the crossfade.
        double ownStep = 0.0;
        for (std::uint64_t k = static_cast<std::uint64_t>(fadeFrames) + block; k + block < *crossfadeFrom;
             ++k)
            ownStep = std::max(ownStep, std::abs(heard[k] - heard[k - 1]));
        ASSERT_GT(ownStep, 0.01);
        for (std::uint64_t k = 1; k < heard.size(); ++k)
            ASSERT_LE(std::abs(heard[k] - heard[k - 1]), 2.0 * ownStep)
                << "frame " << k << ", " << static_cast<std::int64_t>(k - *stopAt) << " after the stop";
        engine->destroyLoop(loop);
        loopBuffers.pop_back();
    }

  private:
    static constexpr std::uint32_t loopFrames = 96000;
    static constexpr std::uint32_t block = 64;
    static constexpr double sineHz = 437.3; // 437.3 periods a window: the two heads of a wrap differ in phase
    static constexpr std::uint32_t cutAt = 36032; // on a block's edge, past the longest start fade

    void createSineLoop(double rate, double fadeSeconds)
    {
        const auto created = createWholeBufferLoop(loopFrames, fadeSeconds);
        ASSERT_EQ(created.status, EngineStatus::ok);
        loop = created.handle;
        std::vector<double> sine(loopFrames);
        for (std::uint32_t k = 0; k < loopFrames; ++k)
            sine[k] = 0.5 * std::sin(2.0 * std::numbers::pi * sineHz * k / sampleRate);
        ASSERT_EQ(engine->loadLoopAudio(loop, {sine.data(), sine.data(), loopFrames, sampleRate}),
                  EngineStatus::ok);
        ASSERT_EQ(engine->setPlaybackRate(loop, rate), EngineStatus::ok);
        ASSERT_EQ(engine->initLoopWindow(loop, seconds(24000), seconds(48000)), EngineStatus::ok);
        ASSERT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::Play), EngineStatus::ok);
        drain();
    }

    // Before the block that starts at frame heard.size() of the case.
    void gesture(const Case& c)
    {
        const std::uint64_t now = heard.size();
        if (!crossfadeFrom && c.crossfade != Crossfade::wrap && now == cutAt)
        {
            // Places from which the new head's crossfade ends before the window's edge.
            const bool forwards = c.rate > 0.0;
            ASSERT_EQ(c.crossfade == Crossfade::jump
                          ? engine->setPlaybackPositionFraction(loop, forwards ? 0.2 : 0.8)
                          : engine->setPlaybackPositionInWindow(loop, forwards ? 0.3 : 0.7),
                      EngineStatus::ok);
            crossfadeFrom = now;
        }
        if (crossfadeFrom && !stopAt && now >= *crossfadeFrom + c.share * fadeFrames)
        {
            ASSERT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::Stop), EngineStatus::ok);
            stopAt = now;
        }
        if (c.playAfter && stopAt && now >= *stopAt + 0.25 * fadeFrames &&
            now < *stopAt + 0.25 * fadeFrames + block)
        {
            ASSERT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::Play), EngineStatus::ok);
        }
        if (!c.playAfter && stopAt && now >= *stopAt + fadeFrames + block)
        {
            ASSERT_FALSE(engine->getLoopState(loop).isPlaying);
            std::array<vorl::PlayHeadSnapshot, vorl::Voice::maxPlayHeadSnapshots> heads;
            const auto count = engine->getPlayHeadSnapshots(loop, heads.data(), heads.size()).count;
            for (std::uint64_t k = 0; k < std::min<std::uint64_t>(count, 2); ++k)
                ASSERT_EQ(heads[k].state, 0) << "head " << k << " one fade after the stop";
        }
    }

    void renderBlock(Crossfade crossfade)
    {
        const std::uint64_t now = heard.size();
        ASSERT_EQ(engine->processBlock({in.data(), in.data(), out.data(), outRight.data(), block}),
                  EngineStatus::ok);
        heard.insert(heard.end(), out.begin(), out.end());
        const auto wraps = drainKind(vorl::EngineEventKind::LoopWrapped);
        if (!crossfadeFrom && crossfade == Crossfade::wrap && !wraps.empty())
            crossfadeFrom = now + wraps.front().sampleOffset + 1;
    }

    VoiceHandle loop;
    double fadeFrames = 1.0;
    std::vector<double> heard;
    std::optional<std::uint64_t> crossfadeFrom;
    std::optional<std::uint64_t> stopAt;
    std::vector<double> in = std::vector<double>(block, 0.0);
    std::vector<double> out = std::vector<double>(block);
    std::vector<double> outRight = std::vector<double>(block);
};
} // namespace

// A stop a quarter, half or three quarters into the crossfade of a wrap, a jump or a slice key, with or without a
// play a quarter fade after it: every sounding head fades from the level it has, so no output frame steps.
TEST_F(StopsDuringCrossfades, EveryHeadFadesFromItsLevel)
{
    for (const Crossfade crossfade : {Crossfade::wrap, Crossfade::jump, Crossfade::slice})
        for (const double rate : {1.0, -1.0})
            for (const double fadeSeconds : {0.05, 0.1, 0.5})
                for (const double share : {0.25, 0.5, 0.75})
                    for (const bool playAfter : {false, true})
                    {
                        SCOPED_TRACE(::testing::Message()
                                     << "crossfade " << static_cast<int>(crossfade) << ", rate " << rate
                                     << ", fade " << fadeSeconds << " s, stop " << share << " in, play after "
                                     << playAfter);
                        stopDuringCrossfade({crossfade, rate, fadeSeconds, share, playAfter});
                    }
}
