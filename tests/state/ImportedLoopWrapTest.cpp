// A loop imported from a file that ends far off silence wraps without a click, and keeps doing so after the
// host's save and restore, a session archive's save and load, and a duplicate.

#include "../processor/AudioHarness.h"
#include "SessionTestSupport.h"
#include "state/SessionArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vorl::sessiontest
{
namespace
{
// A 375 Hz sine at 0.5 (128 frames a period) whose first and last frames stand on its peak: a loop cut to
// repeat seamlessly, but not at a zero crossing.
constexpr int wavFrames = 128 * 470 + 1;
constexpr int blockFrames = 512;

juce::File writtenByPython(const juce::File& folder)
{
    const auto wav = folder.getChildFile("peak.wav");
    const juce::String script = "import math, struct, sys, wave\n"
                                "w = wave.open(sys.argv[1], 'wb')\n"
                                "w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)\n"
                                "frames = bytearray()\n"
                                "for k in range(" +
                                juce::String(wavFrames) +
                                "):\n"
                                "    v = round(0.5 * math.cos(2 * math.pi * 375 * k / 48000) * 32767)\n"
                                "    frames += struct.pack('<hh', v, v)\n"
                                "w.writeframes(bytes(frames)); w.close()\n";
    const auto made = runTool({"python3", "-c", script, wav.getFullPathName()});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return wav;
}

// Plays the loop alone for several wraps and checks every output frame: none may move by more than twice the
// sine's own largest step in the same output, measured mid-cycle where one head plays (a wrap's crossfade adds
// two heads of the same phase: at most the square root of two of it, and the fades' slow gain).
void expectWrapsWithoutAStep(VORLProcessor& processor, VoiceHandle loop, const char* after)
{
    SCOPED_TRACE(after);
    processor.getEngine().applyTransportAction(loop, TransportAction::Play);
    const long long total = 4 * wavFrames + wavFrames / 2;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, blockFrames);
    for (long long done = 0; done < total; done += blockFrames)
    {
        buffer.clear();
        test::runBlock(processor, buffer);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockFrames);
    }
    double own = 0.0;
    for (int k = wavFrames + wavFrames / 3; k < wavFrames + 2 * wavFrames / 3; ++k)
        own = std::max(own, static_cast<double>(std::abs(out[k] - out[k - 1])));
    ASSERT_GT(own, 0.001) << "the loop does not play";
    for (std::size_t k = 1; k < out.size(); ++k)
        ASSERT_LE(std::abs(out[k] - out[k - 1]), 2.0 * own)
            << "frame " << k << " (" << static_cast<double>(k % wavFrames) / wavFrames
            << " of a cycle) steps from " << out[k - 1] << " to " << out[k];
}

void stopAndSettle(VORLProcessor& processor, VoiceHandle loop)
{
    processor.getEngine().applyTransportAction(loop, TransportAction::Stop);
    for (int k = 0; k < 48000 / 64; ++k)
        test::renderSilence(processor);
}
} // namespace

TEST(ImportedLoopWraps, AFileEndingOnAPeakWrapsWithoutAStepThroughEverySaveAndCopy)
{
    TemporaryFolder temporary{"vorl-import-wrap-test"};
    const auto wav = writtenByPython(temporary.folder);
    auto processor = test::makePreparedProcessor(blockFrames);
    const auto first = processor->findLoopByNumber(1);
    ASSERT_TRUE(first.has_value());
    const auto result = processor->audioImporter().importFile(wav, *first);
    ASSERT_TRUE(result.imported()) << result.error;
    const auto loop = *result.loop;
    test::renderSilence(*processor);
    expectWrapsWithoutAStep(*processor, loop, "imported");
    stopAndSettle(*processor, loop);

    {
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        auto restored = test::makePreparedProcessor(blockFrames);
        restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        test::renderSilence(*restored);
        const auto again = restored->findLoopByNumber(1);
        ASSERT_TRUE(again.has_value());
        expectWrapsWithoutAStep(*restored, *again, "the host's save and restore");
    }
    {
        const auto archive = temporary.folder.getChildFile("session.zip");
        juce::String error;
        ASSERT_TRUE(SessionArchive::write(processor->loopList(), archive, {}, &error)) << error;
        auto loaded = test::makePreparedProcessor(blockFrames);
        SessionArchiveLoadResult read;
        ASSERT_TRUE(SessionArchive::read(loaded->loopList(), archive, read)) << read.errorText;
        test::renderSilence(*loaded);
        const auto again = loaded->findLoopByNumber(1);
        ASSERT_TRUE(again.has_value());
        expectWrapsWithoutAStep(*loaded, *again, "a session archive's save and load");
    }
    const auto copy = processor->duplicateLoop(loop);
    ASSERT_TRUE(copy.has_value());
    test::renderSilence(*processor);
    expectWrapsWithoutAStep(*processor, *copy, "a duplicate");
}
} // namespace vorl::sessiontest
