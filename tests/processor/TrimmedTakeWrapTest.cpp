#include "../engine/WrapLevels.h"
#include "AudioHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace vorl::test
{
namespace
{
// A take of a chord as a musician records it: a new loop, "keep only what was recorded", a record press at the
// window's start and a stop about a second later, which trims the window to the take. Played on, every wrap must
// sound the take and not the silence the window held before it was trimmed.
class TrimmedTakeWraps : public ::testing::Test
{
  protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockFrames = 512;
    static constexpr int takeBlocks = 94; // about 1 s
    // Periods that divide no loop; the loudest tone outweighs the others, so their beats never cancel it.
    static constexpr std::array<double, 3> chordHz{440.0, 554.37, 659.26};
    static constexpr std::array<double, 3> chordLevels{0.4, 0.15, 0.1};
    static constexpr double overdubHz = 370.0;
    static constexpr double overdubLevel = 0.15;
    static constexpr double shortestWrapFadeSeconds = 0.01; // every take fades in and out over it

    enum class Input
    {
        silence,
        chord,
        overdub
    };

    struct Case
    {
        const char* name;
        double recordFadeSeconds; // the loop's fade while the take records
        double fadeSeconds;       // raised to this after the take
        bool overdub;             // a forward overdub of another tone over 2.5 cycles before playing
        double playRate;
        int blocksPlayedFirst = 0; // the take starts this far into the window
    };

    struct Figures
    {
        int wraps = 0;
        double longestDipSeconds = 0.0;
        double deepestDipDb = 0.0;
        double largestStep = 0.0;
        double stepBound = 0.0;
    };

    std::unique_ptr<VORLProcessor> processor;
    VoiceHandle loop;
    std::vector<double> output;
    std::vector<std::uint64_t> wrapFrames;
    std::uint64_t inputFrame = 0;

    LooperEngine& engine() { return processor->getEngine(); }

    static double tone(const Input input, std::uint64_t frame)
    {
        double value = 0.0;
        const double t = static_cast<double>(frame) / sampleRate;
        if (input == Input::chord)
            for (std::size_t i = 0; i < chordHz.size(); ++i)
                value += chordLevels[i] * std::sin(2.0 * std::numbers::pi * chordHz[i] * t);
        if (input == Input::overdub)
            value = overdubLevel * std::sin(2.0 * std::numbers::pi * overdubHz * t);
        return value;
    }

    // Blocks of the input, keeping the left output; a wrap's frame is placed from where the head stands after
    // the block that holds it.
    void render(int blocks, Input input)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer(2, blockFrames);
        for (int b = 0; b < blocks; ++b)
        {
            const auto wrapsBefore = engine().getLoopWrapCount(loop).count;
            for (int k = 0; k < blockFrames; ++k)
            {
                const auto value =
                    static_cast<float>(tone(input, inputFrame + static_cast<std::uint64_t>(k)));
                buffer.setSample(0, k, value);
                buffer.setSample(1, k, value);
            }
            inputFrame += blockFrames;
            runBlock(*processor, buffer, midi);
            TestClock::seconds += blockFrames / sampleRate;
            output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockFrames);
            if (engine().getLoopWrapCount(loop).count == wrapsBefore)
                continue;
            const auto state = engine().getLoopState(loop);
            const auto window = engine().getLoopWindowSeconds(loop);
            const double sinceWrap = (state.currentRate >= 0.0 ? state.positionSeconds - window.start
                                                               : window.end - state.positionSeconds) /
                                     std::abs(state.currentRate);
            wrapFrames.push_back(output.size() -
                                 static_cast<std::uint64_t>(std::llround(sinceWrap * sampleRate)));
        }
    }

    template <typename Change> void changeLoopControls(Change&& change)
    {
        auto controls = *processor->getPublishedLoopControls(loop);
        change(controls);
        processor->requestLoopControls(loop, controls);
        render(1, Input::silence);
    }

    void setFade(double seconds)
    {
        changeLoopControls([&](LoopControls& controls) { controls.parameters.fadeTimeSeconds = seconds; });
    }

    // Records the case's take (and overdub) with the processor's own record press and stop, and plays it.
    Figures recordPlayAndMeasure(const Case& c)
    {
        processor = makePreparedProcessor(blockFrames);
        loop = processor->getVoiceHandles().front();
        output.clear();
        wrapFrames.clear();
        GlobalControls globals;
        globals.overrides.autoTruncationEnabled = true;
        processor->requestGlobalControls(globals);
        setFade(c.recordFadeSeconds);
        const double windowStart = engine().getLoopWindowSeconds(loop).start;

        if (c.blocksPlayedFirst > 0)
        {
            EXPECT_EQ(engine().applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
            render(c.blocksPlayedFirst, Input::silence);
        }
        EXPECT_TRUE(processor->startRecording(loop));
        render(takeBlocks, Input::chord);
        EXPECT_TRUE(processor->finishRecording(loop));
        render(20, Input::chord); // the chord rings on through the stop's tail
        const auto window = engine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.start, windowStart + c.blocksPlayedFirst * blockFrames / sampleRate, 0.02)
            << "the window starts with the take";
        EXPECT_NEAR(window.end - window.start, takeBlocks * blockFrames / sampleRate, 0.02)
            << "the window is trimmed to the take";
        const double cycleSeconds = window.end - window.start;
        const auto cycleBlocks = static_cast<int>(cycleSeconds * sampleRate / blockFrames);
        if (c.overdub)
        {
            EXPECT_TRUE(processor->startRecording(loop));
            render(cycleBlocks * 5 / 2, Input::overdub);
            EXPECT_TRUE(processor->finishRecording(loop));
            render(20, Input::overdub);
        }
        setFade(c.fadeSeconds);
        changeLoopControls([&](LoopControls& controls) { controls.parameters.playbackRate = c.playRate; });
        render(2 * cycleBlocks, Input::silence); // the rate turns, and the crossfades of the changes end
        EXPECT_EQ(engine().getLoopState(loop).currentRate, c.playRate);
        const std::uint64_t measuredFrom = output.size();
        wrapFrames.clear();
        render(3 * cycleBlocks + 10, Input::silence);

        Figures f;
        const auto cycleFrames = static_cast<std::uint64_t>(cycleSeconds * sampleRate);
        double ownStep = 0.0, ownPeak = 0.0;
        for (const std::uint64_t wrap : wrapFrames)
        {
            const std::uint64_t middle = wrap - cycleFrames / 2;
            if (middle < measuredFrom + 2400 || wrap + cycleFrames / 2 > output.size())
                continue;
            ++f.wraps;
            // The loop's own level and largest step: a tenth of a second in the middle of the cycle before.
            const double own = rmsOf(output, middle - 2400, 4800);
            for (std::uint64_t k = middle - 2400; k < middle + 2400; ++k)
            {
                ownStep = std::max(ownStep, std::abs(output[k] - output[k - 1]));
                ownPeak = std::max(ownPeak, std::abs(output[k]));
            }
            f.longestDipSeconds = std::max(
                f.longestDipSeconds, longestWrapDip(output, wrap - 8 * wrapLevelWindowFrames,
                                                    wrap + cycleFrames / 2, own, sampleRate, f.deepestDipDb));
        }

        // The step rule: two heads at equal-power gains, each moving along the material as it steps on its own,
        // and each gain moving at most 3 pi / 4 of the loop's peak a unit of the shortest fade a wrap fits.
        const double gainStep = 0.75 * std::numbers::pi / (shortestWrapFadeSeconds * sampleRate);
        f.stepBound = 2.0 * (ownStep + ownPeak * gainStep);
        for (std::uint64_t k = measuredFrom + 1; k < output.size(); ++k)
            f.largestStep = std::max(f.largestStep, std::abs(output[k] - output[k - 1]));
        return f;
    }
};
} // namespace

// Forward and in reverse, at the fade the take was recorded with and at fades raised after it, and after an
// overdub: every wrap fades over the take's own audio past the edge.
TEST_F(TrimmedTakeWraps, AWrapOfATrimmedTakeDipsOnlyAsLongAsItsAudioPastTheEdgeRequires)
{
    const Case cases[] = {
        {"as recorded, forward", 0.1, 0.1, false, 1.0},
        {"as recorded, in reverse", 0.1, 0.1, false, -1.0},
        {"raised to 0.5 s, forward", 0.01, 0.5, false, 1.0},
        {"raised to 0.5 s, in reverse", 0.01, 0.5, false, -1.0},
        {"raised to 2 s, forward", 0.01, 2.0, false, 1.0},
        {"raised to 2 s, in reverse", 0.01, 2.0, false, -1.0},
        {"overdubbed, forward", 0.1, 0.1, true, 1.0},
        {"overdubbed, in reverse", 0.1, 0.1, true, -1.0},
        {"started 0.5 s in, in reverse", 0.1, 0.1, false, -1.0, 47},
        {"started 0.5 s in, raised to 2 s, in reverse", 0.01, 2.0, false, -1.0, 47},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Figures f = recordPlayAndMeasure(c);
        EXPECT_GE(f.wraps, 2);
        EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
        EXPECT_LE(f.largestStep, f.stepBound);
    }
}
} // namespace vorl::test
