#pragma once

#include "../engine/WrapLevels.h"
#include "AudioHarness.h"
#include "ProcessorHarness.h"
#include "UniqueFolder.h"
#include "state/SessionArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace vorl::test
{
// A take of a chord as a musician records it: a new loop, "keep only what was recorded", a record press at the
// window's start and a stop about a second later, which trims the window to the take. Played on, every wrap must
// sound the take and not the silence the window held before it was trimmed, and go on doing so wherever the
// loop's audio goes next: into the host's project and back, into a session archive and back, into a copy, into
// the standalone app's settings and back. A rig plays on a processor of its own; the standalone's test plays on the
// app's.
class TakeWrapRig : public ::testing::Test
{
  protected:
    static constexpr double sampleRate = 48000.0;
    // The host's block, and a take of about 1 s in such blocks: a rig may set both before it records.
    int blockFrames = 512;
    int takeBlocks = 94;
    // A "one loop length" take ends this many frames before the end of its last block.
    int takeFramesShortOfBlock = 0;
    // Periods that divide no loop; the loudest tone outweighs the others, so their beats never cancel it.
    static constexpr std::array<double, 3> chordHz{440.0, 554.37, 659.26};
    static constexpr std::array<double, 3> chordLevels{0.4, 0.15, 0.1};
    static constexpr double overdubHz = 370.0;
    static constexpr double quietOverdubLevel = 0.15;
    static constexpr double loudOverdubLevel = 0.6;
    static constexpr double overdubbedTakeLevel = 0.3;
    static constexpr double shortestWrapFadeSeconds = 0.01; // every take fades in and out over it

    enum class Input
    {
        silence,
        chord,
        overdub,
        chordIntoOverdub, // the chord until overdubFromFrame, then over 20 ms into the overdub's tone
    };

    // Where the loop's audio goes between its recording and its playing.
    enum class Road
    {
        session,                  // it stays where it was recorded
        hostRestore,              // the host saves the project and a new instance restores it
        hostRestoreAtAnotherRate, // the same, the new instance running at 44.1 kHz
        hostRestoreTwice,   // the host saves and restores, then saves the restored project and restores it
        archive,            // a session archive is saved and loaded into a new instance
        duplicate,          // the loop is duplicated and the copy plays alone
        sampleRateFollower, // the host runs the same instance on at 44.1 kHz
        standaloneRestart,  // the standalone app quits and starts again (a rig of the app's own)
    };

    struct Case
    {
        const char* name;
        double recordFadeSeconds; // the loop's fade while the take records
        double fadeSeconds;       // raised to this after the take
        bool overdub;             // a forward overdub of another tone over 2.5 cycles before playing
        double playRate;
        int blocksPlayedFirst = 0; // the take starts this far into the window
        Road road = Road::session;
        double overdubLevel = quietOverdubLevel;
        double overdubRate = 1.0;
        double fadeRaisedDuringOverdub = 0.0; // raised to this once the overdub has started, when above 0
        double recordRate = 1.0;
        bool oneLoopLength = false; // a one-second window recorded in "one loop length", not trimmed
        // Blocks of the chord after the stop, before the overdub or the road; by default blocksThroughTail().
        std::optional<int> blocksAfterStop = std::nullopt;
    };

    // A take's or an overdub's input plays on through its stop's whole tail (the record fade's post-roll and
    // its end fade) at any block size: cut inside it, the tail records the cut as a step, and every wrap that
    // reads the tail hears it.
    static constexpr int framesThroughTail = 20 * 512;

    VORLProcessor* processor = nullptr; // where the loop plays
    std::unique_ptr<VORLProcessor> ownProcessor;
    VoiceHandle loop;
    std::vector<double> output;
    std::vector<std::uint64_t> wrapFrames;
    std::uint64_t inputFrame = 0;
    std::uint64_t overdubFromFrame = 0;
    double hostRate = sampleRate; // the rate the processor playing the loop runs at
    double overdubLevel = quietOverdubLevel;

    LooperEngine& engine() { return processor->getEngine(); }
    int blocksThroughTail() const { return (framesThroughTail + blockFrames - 1) / blockFrames; }
    int oneLoopLengthFrames() const { return takeBlocks * blockFrames - takeFramesShortOfBlock; }

    // A new session on a new processor, which the host has prepared at 48 kHz.
    virtual void openSession()
    {
        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
    }

    virtual void runOneBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        runBlock(*processor, buffer, midi);
    }

    virtual void restartStandalone() { ADD_FAILURE() << "this rig runs no standalone app"; }

    double tone(const Input input, std::uint64_t frame) const
    {
        double value = 0.0;
        const double t = static_cast<double>(frame) / sampleRate;
        if (input == Input::chord)
            for (std::size_t i = 0; i < chordHz.size(); ++i)
                value += chordLevels[i] * std::sin(2.0 * std::numbers::pi * chordHz[i] * t);
        if (input == Input::overdub)
            value = overdubLevel * std::sin(2.0 * std::numbers::pi * overdubHz * t);
        if (input == Input::chordIntoOverdub)
        {
            const double into = frame < overdubFromFrame
                                    ? 0.0
                                    : std::min(1.0, (frame - overdubFromFrame) / (0.02 * sampleRate));
            value = (1.0 - into) * tone(Input::chord, frame) + into * tone(Input::overdub, frame);
        }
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
            runOneBlock(buffer, midi);
            TestClock::seconds += blockFrames / hostRate;
            output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockFrames);
            if (engine().getLoopWrapCount(loop).count == wrapsBefore)
                continue;
            const auto state = engine().getLoopState(loop);
            const auto window = engine().getLoopWindowSeconds(loop);
            const double sinceWrap = (state.currentRate >= 0.0 ? state.positionSeconds - window.start
                                                               : window.end - state.positionSeconds) /
                                     std::abs(state.currentRate / state.sourceRateRatio);
            wrapFrames.push_back(output.size() -
                                 static_cast<std::uint64_t>(std::llround(sinceWrap * hostRate)));
        }
    }

    template <typename Change> void changeLoopControls(Change&& change, Input input = Input::silence)
    {
        auto controls = *processor->getPublishedLoopControls(loop);
        change(controls);
        processor->requestLoopControls(loop, controls);
        render(1, input);
    }

    void setFade(double seconds)
    {
        changeLoopControls([&](LoopControls& controls) { controls.parameters.fadeTimeSeconds = seconds; });
    }

    void setRate(double rate)
    {
        changeLoopControls([&](LoopControls& controls) { controls.parameters.playbackRate = rate; });
    }

    // The loop plays alone on the road's processor, with the controls it came with.
    void takeRoad(Road road)
    {
        if (road == Road::session)
            return;
        if (road == Road::standaloneRestart)
        {
            restartStandalone();
            const auto again = processor->findLoopByNumber(1);
            ASSERT_TRUE(again.has_value());
            loop = *again;
        }
        else if (road == Road::duplicate)
        {
            const auto copy = processor->duplicateLoop(loop);
            ASSERT_TRUE(copy.has_value());
            EXPECT_EQ(engine().applyTransportAction(loop, TransportAction::Stop), EngineStatus::ok);
            loop = *copy;
        }
        else if (road == Road::sampleRateFollower)
        {
            hostRate = 44100.0;
            processor->prepareToPlay(hostRate, blockFrames);
            renderSilence(*processor);
            const auto again = processor->findLoopByNumber(1);
            ASSERT_TRUE(again.has_value());
            loop = *again;
        }
        else if (road == Road::hostRestoreTwice)
        {
            takeRoad(Road::hostRestore);
            takeRoad(Road::hostRestore);
            return;
        }
        else
        {
            auto next = makePreparedProcessor(blockFrames);
            if (road == Road::hostRestoreAtAnotherRate)
            {
                hostRate = 44100.0;
                next->prepareToPlay(hostRate, blockFrames);
            }
            if (road == Road::hostRestore || road == Road::hostRestoreAtAnotherRate)
            {
                juce::MemoryBlock state;
                processor->getStateInformation(state);
                next->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            }
            else
            {
                const TemporaryFolder temporary{"vorl-take-wrap-test"};
                const auto archive = temporary.folder.getChildFile("session.zip");
                juce::String error;
                ASSERT_TRUE(SessionArchive::write(processor->loopList(), archive, {}, &error)) << error;
                SessionArchiveLoadResult read;
                ASSERT_TRUE(SessionArchive::read(next->loopList(), archive, read)) << read.errorText;
            }
            playOn(std::move(next));
            return;
        }
        startPlaying();
    }

    // The loop plays alone on a processor that opened it.
    void playOn(std::unique_ptr<VORLProcessor> next)
    {
        ownProcessor = std::move(next);
        processor = ownProcessor.get();
        renderSilence(*processor);
        const auto again = processor->findLoopByNumber(1);
        ASSERT_TRUE(again.has_value());
        loop = *again;
        startPlaying();
    }

    void startPlaying()
    {
        if (!engine().getLoopState(loop).isPlaying)
        {
            EXPECT_EQ(engine().applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
        }
        render(1, Input::silence);
    }

    // A new session set up for the case's take, up to its record press; answers where the window starts.
    double prepareTake(const Case& c)
    {
        openSession();
        loop = processor->getVoiceHandles().front();
        output.clear();
        wrapFrames.clear();
        overdubLevel = c.overdubLevel;
        hostRate = sampleRate;
        GlobalControls globals;
        globals.overrides.autoTruncationEnabled = true;
        processor->requestGlobalControls(globals);
        // One request: a request starts from the published controls, which lag the last request by up to a
        // publication interval, so a second request would take back what the first asked.
        changeLoopControls(
            [&](LoopControls& controls)
            {
                controls.parameters.fadeTimeSeconds = c.recordFadeSeconds;
                controls.parameters.playbackRate = c.recordRate;
                if (!c.oneLoopLength)
                    return;
                controls.parameters.recordMode = static_cast<std::int32_t>(RecordMode::loopLength);
                controls.parameters.loopLengthSeconds = oneLoopLengthFrames() / sampleRate;
                controls.loopLengthChanged = true;
            });
        if (c.recordRate != 1.0)
            render(20, Input::silence); // the rate settles before the take
        return engine().getLoopWindowSeconds(loop).start;
    }

    // Records the case's take (and overdub) with the processor's own record press and stop; answers the length
    // of the take's window in seconds.
    double recordTake(const Case& c)
    {
        const double windowStart = prepareTake(c);
        if (c.blocksPlayedFirst > 0)
        {
            EXPECT_EQ(engine().applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
            render(c.blocksPlayedFirst, Input::silence);
        }
        EXPECT_TRUE(processor->startRecording(loop));
        render(takeBlocks, Input::chord);
        EXPECT_TRUE(processor->finishRecording(loop));
        render(c.blocksAfterStop.value_or(blocksThroughTail()), Input::chord);
        const auto window = engine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.start, windowStart + c.blocksPlayedFirst * blockFrames / sampleRate, 0.02)
            << "the window starts with the take";
        EXPECT_NEAR(window.end - window.start, takeBlocks * blockFrames / sampleRate, 0.02)
            << "the window is trimmed to the take";
        const double cycleSeconds = window.end - window.start;
        const auto cycleBlocks = static_cast<int>(cycleSeconds * sampleRate / blockFrames);
        if (c.overdub)
        {
            if (c.overdubRate != c.recordRate)
            {
                setRate(c.overdubRate);
                render(cycleBlocks, Input::silence);
            }
            const int overdubBlocks = static_cast<int>(cycleBlocks * 5 / 2 / std::abs(c.overdubRate));
            // A fade raised during the overdub starts from the shortest, which the overdub's record fade takes.
            if (c.fadeRaisedDuringOverdub > 0.0)
                setFade(shortestWrapFadeSeconds);
            EXPECT_TRUE(processor->startRecording(loop));
            if (c.fadeRaisedDuringOverdub > 0.0)
            {
                render(overdubBlocks / 5, Input::overdub);
                changeLoopControls([&](LoopControls& controls)
                                   { controls.parameters.fadeTimeSeconds = c.fadeRaisedDuringOverdub; },
                                   Input::overdub);
                render(overdubBlocks - overdubBlocks / 5 - 1, Input::overdub);
            }
            else
            {
                render(overdubBlocks, Input::overdub);
            }
            EXPECT_TRUE(processor->finishRecording(loop));
            render(blocksThroughTail(), Input::overdub);
        }
        return cycleSeconds;
    }

    // Records the case's take (and overdub), takes the case's road, and plays it.
    WrapFigures recordPlayAndMeasure(const Case& c)
    {
        const double cycleSeconds = recordTake(c);
        takeRoad(c.road);
        return playAndMeasure(c, cycleSeconds);
    }

    // Plays the loop at the case's fade and rate, and judges its wraps.
    WrapFigures playAndMeasure(const Case& c, double cycleSeconds)
    {
        const auto cycleBlocks = static_cast<int>(cycleSeconds * hostRate / blockFrames);
        setFade(c.fadeSeconds);
        setRate(c.playRate);
        render(2 * cycleBlocks, Input::silence); // the rate turns, and the crossfades of the changes end
        const auto playing = engine().getLoopState(loop);
        EXPECT_NEAR(playing.currentRate / playing.sourceRateRatio, c.playRate, 1e-9);
        const std::uint64_t measuredFrom = output.size();
        wrapFrames.clear();
        // Three cycles, the stretch the judge reads before a cycle's middle and the cycle's frames the whole
        // blocks leave out: two whole cycles lie between the judged wraps' bounds whatever phase the loop plays
        // at, in blocks of any size.
        constexpr int judgedHalfFrames = 2400;
        render(3 * cycleBlocks + std::max(10, judgedHalfFrames / blockFrames + 5), Input::silence);

        WrapFigures f;
        const auto cycleFrames = static_cast<std::uint64_t>(cycleSeconds * hostRate / std::abs(c.playRate));
        double ownStep = 0.0, ownPeak = 0.0;
        for (const std::uint64_t wrap : wrapFrames)
        {
            const std::uint64_t middle = wrap - cycleFrames / 2;
            if (middle < measuredFrom + judgedHalfFrames || wrap + cycleFrames / 2 > output.size())
                continue;
            ++f.wraps;
            // The loop's own level and largest step: a tenth of a second in the middle of the cycle before.
            const double own = rmsOf(output, middle - judgedHalfFrames, 2 * judgedHalfFrames);
            for (std::uint64_t k = middle - judgedHalfFrames; k < middle + judgedHalfFrames; ++k)
            {
                ownStep = std::max(ownStep, std::abs(output[k] - output[k - 1]));
                ownPeak = std::max(ownPeak, std::abs(output[k]));
            }
            f.longestDipSeconds = std::max(
                f.longestDipSeconds, longestWrapDip(output, wrap - 8 * wrapLevelWindowFrames,
                                                    wrap + cycleFrames / 2, own, hostRate, f.deepestDipDb));
        }

        // The step rule: two heads at equal-power gains, each moving along the material as it steps on its own,
        // and each gain moving at most 3 pi / 4 of the loop's peak a unit of the shortest fade a wrap fits.
        const double gainStep = 0.75 * std::numbers::pi / (shortestWrapFadeSeconds * hostRate);
        f.stepBound = 2.0 * (ownStep + ownPeak * gainStep);
        f.materialStep = ownStep;
        for (std::uint64_t k = measuredFrom + 1; k < output.size(); ++k)
            f.largestStep = std::max(f.largestStep, std::abs(output[k] - output[k - 1]));
        return f;
    }
};

} // namespace vorl::test
