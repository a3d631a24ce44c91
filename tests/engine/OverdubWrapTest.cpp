#include "engine/LoopContinuation.h"
#include "engine/LooperEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
using vorl::EngineEventKind;
using vorl::EngineStatus;
using vorl::TransportAction;

struct Tone
{
    double hz;
    double level;
};

// An engine at 48 kHz in 512-frame blocks with one loop, recorded or imported, then overdubbed and played as a
// performer would: the take keeps only what was recorded, the record fade is the loop's fade, so a take's
// post-roll holds as much as a wrap's outgoing head reads.
class OverdubWraps : public ::testing::Test
{
  protected:
    static constexpr double rateHz = 48000.0;
    static constexpr std::uint32_t block = 512;
    static constexpr double fadeSeconds = 0.1;
    static constexpr double centrePanGain = 0.7071067811865476;
    // A chord whose periods divide no loop length here, and the tone overdubbed over it.
    static constexpr std::array<Tone, 3> chord{{{233.08, 0.15}, {293.66, 0.15}, {349.23, 0.15}}};
    static constexpr Tone overdubTone{493.88, 0.15};
    // The import: a chord with whole cycles in its second of audio, so that it repeats seamlessly.
    static constexpr std::array<Tone, 3> seamlessChord{{{233.0, 0.15}, {294.0, 0.15}, {349.0, 0.15}}};
    static constexpr std::uint32_t importFrames = 48000;
    static constexpr std::uint32_t importPad = 24000;
    static constexpr double takeOnsetSeconds = 0.25; // the take starts inside the loop's first window
    static constexpr double reverseTakeOnsetSeconds = 1.5;

    enum class Take
    {
        recorded,
        recordedInReverse,
        imported
    };
    struct Case
    {
        const char* name;
        Take take;
        double overdubRate;
        double playRate;
    };

    void SetUp() override { ASSERT_EQ(engine->prepare({rateHz, 1, block}), EngineStatus::ok); }

    static double sound(const Tone* tones, std::size_t count, std::uint64_t t)
    {
        double v = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            v += tones[i].level *
                 std::sin(2.0 * std::numbers::pi * tones[i].hz * static_cast<double>(t) / rateHz);
        return v;
    }

    // The largest step a frame of the tones can take at the rate, as many times as layers.
    static double largestStep(const Tone* tones, std::size_t count, double rate, double layers = 1.0)
    {
        double step = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            step += tones[i].level * 2.0 * std::numbers::pi * tones[i].hz / rateHz;
        return layers * step * std::abs(rate);
    }

    // One block with the input the source gives (nullptr: silence); the output and the wraps are kept.
    template <typename Input> void renderBlock(Input input)
    {
        std::vector<double> in(block), outLeft(block), outRight(block);
        for (std::uint32_t k = 0; k < block; ++k)
            in[k] = input(clock + k);
        ASSERT_EQ(engine->processBlock({in.data(), in.data(), outLeft.data(), outRight.data(), block}),
                  EngineStatus::ok);
        heard.insert(heard.end(), outLeft.begin(), outLeft.end());
        clock += block;
        std::vector<vorl::EngineEvent> events(vorl::EngineCommandQueue::eventCapacity);
        const auto drained = engine->drainEvents(events.data(), events.size());
        for (std::uint64_t i = 0; i < drained.count; ++i)
        {
            if (events[i].kind == EngineEventKind::LoopWrapped)
                wraps.push_back(events[i].sampleTime);
            if (events[i].kind == EngineEventKind::RecordFinished)
                finished = true;
        }
    }

    template <typename Input> void renderSeconds(double seconds, Input input)
    {
        const auto blocks = static_cast<std::uint32_t>(std::ceil(seconds * rateHz / block));
        for (std::uint32_t b = 0; b < blocks; ++b)
            renderBlock(input);
    }

    // Records until the take (or overdub) has finished, the input sounding on through its post-roll and fade.
    template <typename Input> void finishRecording(Input input)
    {
        finished = false;
        for (int b = 0; b < 100 && !finished; ++b)
            renderBlock(input);
        ASSERT_TRUE(finished);
        renderSeconds(0.05, input);
    }

    static double silence(std::uint64_t) { return 0.0; }

    vorl::VoiceHandle makeLoop(std::uint32_t capacity)
    {
        left.assign(capacity, 0.0);
        right.assign(capacity, 0.0);
        vorl::LoopCreateRequest made;
        made.left = left.data();
        made.right = right.data();
        made.capacityFrames = capacity;
        made.lengthSeconds = capacity / rateHz;
        made.fadeSeconds = fadeSeconds;
        made.inputGainLeft = 1.0;
        made.inputGainRight = 1.0;
        const auto created = engine->createLoop(made);
        EXPECT_EQ(created.status, EngineStatus::ok);
        EXPECT_EQ(engine->setRecordFadeTime(created.handle, fadeSeconds), EngineStatus::ok);
        return created.handle;
    }

    // A take of about a second of the chord, started a quarter second into a fresh loop's window (in reverse, at
    // a second and a half) and kept as a performer's looper keeps it: the window from where it began to where it
    // stopped.
    vorl::VoiceHandle recordTake(double rate)
    {
        const auto loop = makeLoop(4 * 48000);
        const auto chordInput = [](std::uint64_t t) { return sound(chord.data(), chord.size(), t); };
        const double onsetSeconds = rate > 0.0 ? takeOnsetSeconds : reverseTakeOnsetSeconds;
        EXPECT_EQ(engine->setPlaybackRate(loop, rate), EngineStatus::ok);
        EXPECT_EQ(engine->setPlaybackPositionSeconds(loop, onsetSeconds), EngineStatus::ok);
        EXPECT_EQ(engine->applyTransportAction(loop, TransportAction::PlayAndRecord), EngineStatus::ok);
        // About a second, stopped where the chord stands far from silence: the take's end is loud, its start
        // fades in.
        for (int b = 0; b < 93; ++b)
            renderBlock(chordInput);
        const double stopSeconds = engine->getLoopState(loop).positionSeconds;
        EXPECT_EQ(engine->applyTransportAction(loop, TransportAction::StopRecording), EngineStatus::ok);
        EXPECT_EQ(engine->setLoopWindowSeconds(loop, std::min(onsetSeconds, stopSeconds),
                                               std::max(onsetSeconds, stopSeconds)),
                  EngineStatus::ok);
        finishRecording(chordInput);
        return loop;
    }

    // A seamless second of the chord between two pads that continue it, as an import lays it out.
    vorl::VoiceHandle importLoop()
    {
        const std::uint32_t capacity = importFrames + 2 * importPad;
        const auto loop = makeLoop(capacity);
        std::vector<double> audio(capacity, 0.0);
        for (std::uint32_t k = 0; k < importFrames; ++k)
            audio[importPad + k] = sound(seamlessChord.data(), seamlessChord.size(), k);
        std::vector<double> audioRight(audio);
        vorl::continueLoopPastItsEdges(audio.data(), audioRight.data(), capacity, importPad,
                                       importPad + importFrames);
        EXPECT_EQ(engine->loadLoopAudio(loop, {audio.data(), audioRight.data(), capacity, rateHz}),
                  EngineStatus::ok);
        EXPECT_EQ(engine->setLoopWindowSeconds(loop, importPad / rateHz, (importPad + importFrames) / rateHz),
                  EngineStatus::ok);
        EXPECT_EQ(engine->setPlaybackPositionSeconds(loop, importPad / rateHz), EngineStatus::ok);
        EXPECT_EQ(engine->applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
        renderSeconds(0.1, silence);
        return loop;
    }

    // The tone overdubbed over two and a half cycles (or as many as given), from a third of the way into a cycle.
    void overdub(vorl::VoiceHandle loop, double rate, double cycleSeconds, double cyclesRecorded = 2.5)
    {
        const auto toneInput = [](std::uint64_t t) { return sound(&overdubTone, 1, t); };
        EXPECT_EQ(engine->setPlaybackRate(loop, rate), EngineStatus::ok);
        EXPECT_EQ(engine->applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
        renderSeconds(2.0 * cycleSeconds, silence);
        const double position = engine->getLoopState(loop).phase;
        renderSeconds(std::fmod(1.0 + (rate > 0.0 ? 1.0 / 3.0 - position : position - 1.0 / 3.0), 1.0) *
                          cycleSeconds,
                      silence);
        EXPECT_EQ(engine->applyTransportAction(loop, TransportAction::PlayAndRecord), EngineStatus::ok);
        renderSeconds(cyclesRecorded * cycleSeconds, toneInput);
        EXPECT_EQ(engine->applyTransportAction(loop, TransportAction::StopRecording), EngineStatus::ok);
        finishRecording(toneInput);
    }

    // Plays the loop at the case's rate for three and a half cycles and judges every frame's step against the
    // material's own largest step, as heard away from the wraps.
    void playAndJudge(vorl::VoiceHandle loop, const Case& c, double cycleSeconds, const Tone* take,
                      std::size_t takeTones)
    {
        EXPECT_EQ(engine->setPlaybackRate(loop, c.playRate), EngineStatus::ok);
        renderSeconds(1.0, silence); // the rate settles
        heard.clear();
        const std::uint64_t first = clock;
        renderSeconds(3.5 * cycleSeconds, silence);
        EXPECT_GE(wraps.size(), 3u);

        const double fadeFrames = fadeSeconds * rateHz;
        const auto nearAWrap = [&](std::uint64_t t)
        {
            return std::any_of(wraps.begin(), wraps.end(),
                               [&](std::uint64_t w)
                               { return t + 2 >= w && t < w + static_cast<std::uint64_t>(fadeFrames) + 2; });
        };
        double material = 0.0, worst = 0.0, peak = 0.0;
        std::uint64_t worstAt = 0;
        for (std::size_t k = 1; k < heard.size(); ++k)
        {
            const double step = std::abs(heard[k] - heard[k - 1]);
            peak = std::max(peak, std::abs(heard[k]));
            if (!nearAWrap(first + k))
                material = std::max(material, step);
            if (step > worst)
            {
                worst = step;
                worstAt = first + k;
            }
        }
        // The material heard away from the wraps is the recording itself: no more than the chord and four
        // layers of the tone could step.
        EXPECT_LE(material, centrePanGain * (largestStep(take, takeTones, c.playRate) +
                                             largestStep(&overdubTone, 1, c.playRate, 4.0)));
        // At a wrap two heads sound, at equal-power gains that sum to at most sqrt 2, each moving along the
        // material no faster than it moves by itself, and each gain moving at most pi / 2 a fade.
        const double bound = std::numbers::sqrt2 * material + std::numbers::pi * peak / fadeFrames;
        EXPECT_LE(worst, bound) << c.name << ": frame " << worstAt << " steps " << worst / material
                                << " times the material's own largest step (" << material << ")";
    }

    std::unique_ptr<vorl::LooperEngine> engine = std::make_unique<vorl::LooperEngine>();
    std::vector<double> left, right;
    std::vector<double> heard;
    std::vector<std::uint64_t> wraps;
    std::uint64_t clock = 0;
    bool finished = false;
};
} // namespace

// An overdub that crosses the loop's edges goes into what lies past them as into the window, so that a wrap in
// either direction reads on past its edge into the loop's own continuation, overdub included.
TEST_F(OverdubWraps, EveryWrapAfterAnOverdubStepsNoMoreThanTheMaterial)
{
    const Case cases[] = {
        {"a forward overdub played forward", Take::recorded, 1.0, 1.0},
        {"a forward overdub played in reverse", Take::recorded, 1.0, -1.0},
        {"a reverse overdub played forward", Take::recorded, -1.0, 1.0},
        // The take's fade-in lies on the window's end, its silent pre-roll past it.
        {"a reverse take overdubbed forward, played forward", Take::recordedInReverse, 1.0, 1.0},
        {"a reverse take overdubbed forward, played in reverse", Take::recordedInReverse, 1.0, -1.0},
        {"an import overdubbed forward, played in reverse", Take::imported, 1.0, -1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine = std::make_unique<vorl::LooperEngine>();
        SetUp();
        heard.clear();
        wraps.clear();
        clock = 0;
        const bool imported = c.take == Take::imported;
        const auto loop =
            imported ? importLoop() : recordTake(c.take == Take::recordedInReverse ? -1.0 : 1.0);
        const auto window = engine->getLoopWindowSeconds(loop);
        ASSERT_EQ(window.status, EngineStatus::ok);
        const double cycleSeconds = window.end - window.start;
        overdub(loop, c.overdubRate, cycleSeconds);
        const auto& take = imported ? seamlessChord : chord;
        playAndJudge(loop, c, cycleSeconds, take.data(), take.size());
    }
}

// A loaded loop with nothing of its own past its edges: an overdub through its wraps leaves there the loop's
// continuation, the window's frames at the other edge as the overdub left them, one content all along each pad,
// and the recorded range where it was, since the overdub wrote nothing new there. So does one whose stop's
// post-roll runs on past an edge: it goes on in the loop, across the edge, as the loop plays on.
TEST_F(OverdubWraps, AnOverdubContinuesALoadedLoopPastEdgesThatHoldNothing)
{
    struct Stop
    {
        const char* name;
        double rate;
        double cyclesRecorded; // from a third of a cycle on: where in the cycle it stops
    };
    const Stop stops[] = {
        {"stopped well inside the window", 1.0, 2.5},
        {"stopped a twentieth of a cycle before the end", 1.0, 2.62},
        {"at rate 1.37, stopped a twentieth of a cycle before the end", 1.37, 1.62},
        {"in reverse, stopped a twentieth of a cycle after the start", -1.0, 2.28},
        {"in reverse at rate 0.8, stopped a twentieth of a cycle after the start", -0.8, 2.29},
    };
    const std::uint32_t capacity = importFrames + 2 * importPad;
    const std::uint32_t start = importPad;
    const std::uint32_t end = importPad + importFrames;
    for (const Stop& stop : stops)
    {
        SCOPED_TRACE(stop.name);
        engine = std::make_unique<vorl::LooperEngine>();
        SetUp();
        const auto loop = makeLoop(capacity);
        std::vector<double> audio(capacity, 0.0);
        for (std::uint32_t k = 0; k < importFrames; ++k)
            audio[start + k] = sound(seamlessChord.data(), seamlessChord.size(), k);
        const vorl::LoopAudioDump dump{audio.data(), audio.data(), capacity, start, end, start, end, 48000};
        ASSERT_EQ(engine->loadLoopDump(loop, dump), EngineStatus::ok);
        overdub(loop, stop.rate, importFrames / rateHz / std::abs(stop.rate), stop.cyclesRecorded);

        // As far as a wrap's outgoing head reads at the loop's fade: the first frame of each pad that is not
        // the frame it continues.
        const auto padFrames = static_cast<std::uint32_t>(fadeSeconds * rateHz);
        std::uint32_t pastEnd = 0;
        while (pastEnd < padFrames && left[end + pastEnd] == left[start + pastEnd])
            ++pastEnd;
        std::uint32_t beforeStart = 0;
        while (beforeStart < padFrames && left[start - 1 - beforeStart] == left[end - 1 - beforeStart])
            ++beforeStart;
        EXPECT_EQ(pastEnd, padFrames) << "past the end: " << left[end + pastEnd]
                                      << " where the window's start has " << left[start + pastEnd];
        EXPECT_EQ(beforeStart, padFrames) << "before the start: " << left[start - 1 - beforeStart]
                                          << " where the window's end has " << left[end - 1 - beforeStart];
        const auto state = engine->getLoopState(loop);
        EXPECT_NEAR(state.recordedStartSeconds * rateHz, start, 1e-6);
        EXPECT_NEAR(state.recordedEndSeconds * rateHz, end, 1e-6);
    }
}

// An overdub owes no frames to a save: past the edges its pads hold the loop already. Its tail, which goes on in
// the loop across the edge, may run for seconds; a copy that waited for it would hold a save as long.
TEST_F(OverdubWraps, AnOverdubsStopLeavesASaveNothingToWaitFor)
{
    const std::uint32_t capacity = importFrames + 2 * importPad;
    const std::uint32_t start = importPad;
    const std::uint32_t end = importPad + importFrames;
    const auto loop = makeLoop(capacity);
    std::vector<double> audio(capacity, 0.0);
    for (std::uint32_t k = 0; k < importFrames; ++k)
        audio[start + k] = sound(seamlessChord.data(), seamlessChord.size(), k);
    const vorl::LoopAudioDump dump{audio.data(), audio.data(), capacity, start, end, start, end, 48000};
    ASSERT_EQ(engine->loadLoopDump(loop, dump), EngineStatus::ok);
    ASSERT_EQ(engine->setRecordFadeTime(loop, 1.0), EngineStatus::ok);
    ASSERT_EQ(engine->applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
    renderSeconds(0.25, silence);
    ASSERT_EQ(engine->applyTransportAction(loop, TransportAction::PlayAndRecord), EngineStatus::ok);
    // Stopped within a wrap's shortest reach of the window's end, where the recorded range ends too.
    constexpr std::uint32_t fewFrames = 32;
    std::vector<double> in(fewFrames, 0.0), out(fewFrames);
    for (int b = 0; b < 2000 && engine->getLoopState(loop).phase < 0.992; ++b)
        ASSERT_EQ(engine->processBlock({in.data(), in.data(), out.data(), out.data(), fewFrames}),
                  EngineStatus::ok);
    ASSERT_GE(engine->getLoopState(loop).phase, 0.992);
    ASSERT_EQ(engine->applyTransportAction(loop, TransportAction::StopRecording), EngineStatus::ok);
    finished = false;
    renderBlock(silence);
    renderBlock(silence);
    EXPECT_FALSE(engine->isLoopTakeEndPending(loop).value) << "two blocks after the stop";
    EXPECT_FALSE(finished) << "the tail still writes";
}
