/*
 * Checks that a processor moved to a new host sample rate keeps its loops at the rate they were
 * recorded at. The first test gives two loops audio, settings and a play state at 48 kHz, calls
 * prepareToPlay at 44.1 kHz, then looks the loops up again by number and compares what came
 * across. The second changes rate twice and ends at the recorded one.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace vorl::test
{
namespace
{
// A ramp written straight into the first loop's buffers, inside its window.
void writeRamp(LoopRecord& record, std::size_t from, std::size_t frames)
{
    // Nothing here checks bounds, so from + frames must fit both channels. The right channel is
    // the left negated, so swapped channels would show.
    for (std::size_t i = 0; i < frames; ++i)
    {
        record.left[from + i] = static_cast<double>(i) / static_cast<double>(frames);
        record.right[from + i] = -static_cast<double>(i) / static_cast<double>(frames);
    }
}

TEST(HostSampleRate, EngineFollowsTheHostAndLoopsComeBackWithTheirRecordedRate)
{
    const auto processor = makeProcessor();
    const auto first = processor->getVoiceHandles().front();
    const auto second = processor->loopList().createLoop(48000 * 4, 2.0, 1.0, 7).loop.value();
    constexpr std::size_t rampStart = 10 * 48000 + 100;
    writeRamp(*processor->findLoop(first), rampStart, 2048);
    // Only the second loop plays, so the later checks can tell a carried-over play state from one
    // applied to both loops.
    processor->getEngine().applyTransportAction(second, TransportAction::Play);

    LoopValueChange change;
    change.loop = second;
    change.set(ParameterKind::reverbSend, 0.5);
    change.set(ParameterKind::pan, 0.3);
    change.set(ParameterKind::midiChannel, 4);
    processor->submitLoopValueChange(change);
    // The control block is what the audio thread pushes; keep it in step with the stored settings.
    processor->requestLoopControls(second, makeLoopControls(processor->getLoopControls(second)->parameters));
    processor->requestActiveLoop(second);
    // Published before the rate change, so there is an active loop and a control block that must
    // afterwards answer to the second loop's new handle.
    processor->publishControlStateNow();

    processor->prepareToPlay(44100.0, 512);
    EXPECT_EQ(processor->getEngineSampleRate(), 44100.0);

    const auto handles = processor->getVoiceHandles();
    ASSERT_EQ(handles.size(), 2u);
    const auto movedFirst = processor->findLoopByNumber(1).value();
    const auto movedSecond = processor->findLoopByNumber(7).value();
    // Fetched after prepareToPlay, because the rate change brings in a new engine.
    auto& engine = processor->getEngine();
    renderSilence(*processor);

    // Recorded at 48 kHz, so it plays 48000/44100 frames per output frame: same pitch, same duration.
    for (const auto loop : {movedFirst, movedSecond})
        EXPECT_DOUBLE_EQ(engine.getLoopState(loop).sourceRateRatio, 48000.0 / 44100.0);
    // Positions stay in recorded frames: 10 s is still frame 480000, not 441000.
    EXPECT_EQ(windowFrames(*processor, movedFirst), std::pair(10LL * 48000, 70LL * 48000))
        << "the window keeps its frames";
    EXPECT_EQ(windowFrames(*processor, movedSecond).first, 48000LL);

    const auto& record = *processor->findLoop(movedFirst);
    ASSERT_EQ(record.left.size(), 80u * 48000u) << "the buffer stays the loop's own";
    // Exact comparison works because i / 2048 has no rounding in a double; resampled audio would
    // hold other values at these frames.
    for (std::size_t i = 0; i < 2048; i += 211)
    {
        EXPECT_EQ(record.left[rampStart + i], static_cast<double>(i) / 2048.0);
        EXPECT_EQ(record.right[rampStart + i], -static_cast<double>(i) / 2048.0);
    }

    EXPECT_TRUE(engine.getLoopState(movedSecond).isPlaying);
    EXPECT_FALSE(engine.getLoopState(movedFirst).isPlaying);
    const auto settings = processor->getLoopControls(movedSecond);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->parameters.sendBus1, 0.5);
    EXPECT_EQ(settings->parameters.midiChannelMode, 4);
    EXPECT_EQ(engine.getLoopState(movedSecond).panTarget, 0.3) << "the stored values reach the new engine";
    EXPECT_TRUE(processor->getPublishedLoopControls(movedSecond).has_value());
    ASSERT_TRUE(processor->getPublishedActiveLoop().has_value());
    EXPECT_TRUE(sameVoiceHandle(*processor->getPublishedActiveLoop(), movedSecond));

    const auto fresh = processor->addLoop().value();
    renderSilence(*processor);
    EXPECT_DOUBLE_EQ(engine.getLoopState(fresh).sourceRateRatio, 1.0) << "a loop made at 44.1 kHz";
    // The same 80 s take 3528000 frames here, against 3840000 in the loop recorded at 48 kHz.
    EXPECT_EQ(processor->findLoop(fresh)->left.size(), 80u * 44100u);
}

TEST(HostSampleRate, BackAtTheRecordedRateTheRatioIsOneAgain)
{
    const auto processor = makeProcessor();
    processor->prepareToPlay(96000.0, 256);
    // At 96 kHz the ratio would be 48000 / 96000 = 0.5; coming back must give 1 with nothing left
    // over from that step.
    processor->prepareToPlay(48000.0, 256);
    const auto loop = processor->getVoiceHandles().front();
    EXPECT_DOUBLE_EQ(processor->getEngine().getLoopState(loop).sourceRateRatio, 1.0);
    EXPECT_EQ(processor->getEngineMaxBlockSize(), 1024u) << "host blocks are rendered in engine-sized pieces";
}
} // namespace
} // namespace vorl::test
