#include "WrapLevels.h"
#include "engine/LooperEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using vorl::EngineStatus;

// A take of a chord recorded through the engine, then played: after every wrap the loop's level dips no longer
// than a crossfade over the audio that lies past the crossed edge needs, and no output frame steps more than
// two heads crossfading over the take's own record fade can.
class TakeWraps : public ::testing::Test
{
  protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr std::uint32_t blockFrames = 512;
    static constexpr std::uint32_t takeFrames = 47'000; // about 1 s
    // Room for the longest tail here on either side of the window.
    static constexpr std::uint32_t padFrames = 110'000;
    static constexpr std::uint32_t bufferFrames = takeFrames + 2 * padFrames;
    // Periods that divide no loop; the loudest tone outweighs the others, so their beats never cancel it.
    static constexpr std::array<double, 3> chordHz{440.0, 554.37, 659.26};
    static constexpr std::array<double, 3> chordLevels{0.4, 0.15, 0.1};
    static constexpr double centrePanGain = 0.7071067811865476;
    static constexpr double takeRecordFadeSeconds = 0.01; // every take fades in and out over it

    struct Case
    {
        double recordRate;
        double playRate;
        double recordFadeSeconds; // the fade in force while the take was recorded: its post-roll
        double fadeSeconds;       // the fade in force while it plays
    };

    using Figures = vorl::test::WrapFigures;

    static double chord(std::uint64_t frame)
    {
        double value = 0.0;
        for (std::size_t i = 0; i < chordHz.size(); ++i)
            value += chordLevels[i] * std::sin(2.0 * std::numbers::pi * chordHz[i] * frame / sampleRate);
        return value;
    }

    // Renders blocks of the chord (or silence) and keeps the left output and the frames of the wraps.
    void render(std::uint32_t frames, bool chordIn)
    {
        std::vector<double> in(blockFrames), outLeft(blockFrames), outRight(blockFrames);
        std::vector<vorl::EngineEvent> events(vorl::EngineCommandQueue::eventCapacity);
        for (std::uint32_t done = 0; done < frames;)
        {
            const std::uint32_t n = std::min(blockFrames, frames - done);
            for (std::uint32_t k = 0; k < n; ++k)
                in[k] = chordIn ? chord(output.size() + k) : 0.0;
            ASSERT_EQ(engine->processBlock({in.data(), in.data(), outLeft.data(), outRight.data(), n}),
                      EngineStatus::ok);
            output.insert(output.end(), outLeft.begin(), outLeft.begin() + n);
            const auto drained = engine->drainEvents(events.data(), events.size());
            for (std::uint64_t e = 0; e < drained.count; ++e)
                if (events[e].kind == vorl::EngineEventKind::LoopWrapped)
                    wrapFrames.push_back(events[e].sampleTime);
            done += n;
        }
    }

    // Records the take and leaves it playing with the fade and rate of the case.
    vorl::VoiceHandle recordTake(const Case& c)
    {
        engine = std::make_unique<vorl::LooperEngine>();
        EXPECT_EQ(engine->prepare({sampleRate, 1, blockFrames}), EngineStatus::ok);
        output.clear();
        wrapFrames.clear();
        left.assign(bufferFrames, 0.0);
        right.assign(bufferFrames, 0.0);
        vorl::LoopCreateRequest made;
        made.left = left.data();
        made.right = right.data();
        made.capacityFrames = bufferFrames;
        made.startSeconds = padFrames / sampleRate;
        made.lengthSeconds = takeFrames / sampleRate;
        made.fadeSeconds = c.recordFadeSeconds;
        made.inputGainLeft = made.inputGainRight = 1.0;
        made.contents = vorl::LoopBufferContents::silent;
        const auto created = engine->createLoop(made);
        EXPECT_EQ(created.status, EngineStatus::ok);
        const auto loop = created.handle;

        // A take one window long, its post-roll the fade in force, as a loop-length recording makes it.
        EXPECT_EQ(engine->setRecordFadeTime(loop, c.recordFadeSeconds), EngineStatus::ok);
        EXPECT_EQ(engine->setFreeLengthRecording(loop, false), EngineStatus::ok);
        EXPECT_EQ(engine->setRecordTargetFrames(loop, takeFrames), EngineStatus::ok);
        EXPECT_EQ(engine->setPlaybackRate(loop, c.recordRate), EngineStatus::ok);
        render(blockFrames * 20, false); // the rate settles before the take
        EXPECT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::PlayAndRecord), EngineStatus::ok);
        const auto tailFrames = static_cast<std::uint32_t>(c.recordFadeSeconds * sampleRate) + 2 * 480;
        render(takeFrames + tailFrames + blockFrames, true);

        EXPECT_EQ(engine->setFadeTime(loop, c.fadeSeconds), EngineStatus::ok);
        EXPECT_EQ(engine->setPlaybackRate(loop, c.playRate), EngineStatus::ok);
        return loop;
    }

    Figures recordPlayAndMeasure(const Case& c)
    {
        const auto loop = recordTake(c);
        const auto cycleFrames = static_cast<std::uint32_t>(takeFrames / std::abs(c.playRate));
        render(3 * cycleFrames, false); // the rate turns, and a crossfade of the fade in force ends
        const std::uint64_t measuredFrom = output.size();
        render(4 * cycleFrames, false);
        engine->destroyLoop(loop);

        Figures f;
        f.deepestDipDb = 0.0;
        for (const std::uint64_t wrap : wrapFrames)
        {
            const std::uint64_t middle = wrap - cycleFrames / 2;
            const std::uint64_t before = 8 * vorl::test::wrapLevelWindowFrames;
            if (middle < measuredFrom || wrap + cycleFrames / 2 > output.size())
                continue;
            ++f.wraps;
            // The loop's own level: a tenth of a second in the middle of the cycle before.
            const double own = vorl::test::rmsOf(output, middle - 2400, 4800);
            f.longestDipSeconds = std::max(
                f.longestDipSeconds, vorl::test::longestWrapDip(output, wrap - before, wrap + cycleFrames / 2,
                                                                own, sampleRate, f.deepestDipDb));
        }

        // The step rule: two heads, each moving along the chord at the play rate and through an equal-power fade
        // (at most 3 pi / 4 a unit of fade) no shorter than the take's own record fade.
        double peak = 0.0, slope = 0.0;
        for (std::size_t i = 0; i < chordHz.size(); ++i)
        {
            peak += chordLevels[i];
            slope += chordLevels[i] * 2.0 * std::numbers::pi * chordHz[i] / sampleRate;
        }
        const double gainStep = 0.75 * std::numbers::pi / (takeRecordFadeSeconds * sampleRate);
        f.stepBound = centrePanGain * 2.0 * (slope * std::abs(c.playRate) + peak * gainStep);
        for (std::uint64_t k = measuredFrom + 1; k < output.size(); ++k)
            f.largestStep = std::max(f.largestStep, std::abs(output[k] - output[k - 1]));
        return f;
    }

    std::unique_ptr<vorl::LooperEngine> engine;
    std::vector<double> left, right;
    std::vector<double> output;
    std::vector<std::uint64_t> wrapFrames;
};
} // namespace

// Recorded either way, played either way, with the fade it was recorded with or one raised after it.
TEST_F(TakeWraps, AWrapDipsOnlyAsLongAsTheAudioPastTheEdgeRequires)
{
    std::vector<Case> cases;
    for (const double recordRate : {1.0, -1.0})
        for (const double playRate : {1.0, -1.0})
        {
            for (const double fade : {0.1, 0.5})
                cases.push_back({recordRate, playRate, fade, fade});
            for (const double raised : {0.1, 0.5, 2.0})
                cases.push_back({recordRate, playRate, 0.01, raised});
        }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "recorded at rate " << c.recordRate << " with fade " << c.recordFadeSeconds
                     << " s, played at rate " << c.playRate << " with fade " << c.fadeSeconds << " s");
        const Figures f = recordPlayAndMeasure(c);
        EXPECT_GE(f.wraps, 3);
        EXPECT_LE(f.longestDipSeconds, vorl::test::longestWrapDipSeconds)
            << "deepest " << f.deepestDipDb << " dB";
        EXPECT_LE(f.largestStep, f.stepBound);
    }
}

// A held note reads the loop as a head does and wraps the same way: a fade raised after the take holds it down
// no longer than a play head.
TEST_F(TakeWraps, ANoteWrapDipsNoLongerThanAHeadWrap)
{
    for (const double rate : {1.0, -1.0})
    {
        SCOPED_TRACE(::testing::Message() << "played by a note at rate " << rate);
        const Case c{1.0, rate, 0.01, 0.5};
        const auto loop = recordTake(c);
        EXPECT_EQ(engine->applyTransportAction(loop, vorl::TransportAction::Stop), EngineStatus::ok);
        render(takeFrames, false);
        EXPECT_EQ(engine->noteOn(loop, 60, 127), EngineStatus::ok);
        render(takeFrames, false);
        const std::uint64_t measuredFrom = output.size();
        render(4 * takeFrames, false);
        // No wrap event marks a note's wraps: the whole stretch is judged against its middle level.
        std::vector<double> levels;
        for (std::uint64_t at = measuredFrom; at + vorl::test::wrapLevelWindowFrames <= output.size();
             at += vorl::test::wrapLevelWindowFrames)
            levels.push_back(vorl::test::rmsOf(output, at, vorl::test::wrapLevelWindowFrames));
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        Figures f;
        const double dip = vorl::test::longestWrapDip(output, measuredFrom, output.size(),
                                                      levels[levels.size() / 2], sampleRate, f.deepestDipDb);
        EXPECT_LE(dip, vorl::test::longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
    }
}
