// The standalone app's first start brings the embedded flute into loop 1 and leaves a marker; later starts and
// plug-in instances leave loop 1 alone.
#include "../state/SettingsTestSupport.h"
#include "AudioHarness.h"
#include "resources/EmbeddedAssets.h"
#include "state/FirstRunMarker.h"

#include <gtest/gtest.h>

namespace
{
using namespace vorl::test;
using vorl::settingstest::runPython;
using vorl::settingstest::SettingsFolderTest;

// Searched for in the captured log, so a change to the wording of the import's messages has to be
// made here too.
constexpr const char* loadedLine = "[VORL] First-run embedded flute import loaded.";
constexpr const char* alreadyLine = "[VORL] First-run embedded flute import skipped (already completed).";
constexpr std::size_t fluteLoopFrames = 2383755; // 1,423,755 frames of flute between two ten-second pads
constexpr std::size_t newLoopFrames = 3840000;   // the constructor's 80 s loop

std::unique_ptr<VORLProcessor> makeStandalone()
{
    return makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
}

// Counts the frames of loop 1's left channel, or gives 0 when there is no loop 1, so that a
// missing loop fails the comparison and is not dereferenced.
std::size_t loopOneFrames(VORLProcessor& processor)
{
    const auto loop = processor.findLoopByNumber(1);
    return loop ? processor.findLoop(*loop)->left.size() : 0;
}

// Tells whether this build carries the flute. The tests that expect an import skip without it.
bool fluteEmbedded()
{
    int size = 0;
    return vorl::getNamedResource("flute_wav", size) != nullptr && size > 0;
}

class FirstRunSampleTest : public SettingsFolderTest
{
};

TEST_F(FirstRunSampleTest, PluginInstanceNeverImports)
{
    // Created before the processor, because the line is logged while the processor is being made.
    LogCapture log;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE(log.contains("[VORL] First-run embedded flute import skipped by startup policy. wrapper=vst3 "
                             "resolved_wrapper=vst3"));
    EXPECT_FALSE(log.contains(loadedLine));
    EXPECT_EQ(loopOneFrames(*processor), newLoopFrames);
    // A marker left by a plug-in instance would make the standalone app's first start take the
    // import as done.
    EXPECT_FALSE(settingsFile(vorl::firstRunMarkerFileName).exists());
}

TEST_F(FirstRunSampleTest, FirstStandaloneStartPlaysTheFluteOnce)
{
    if (!fluteEmbedded())
        GTEST_SKIP() << "the flute is not embedded in this build";
    {
        LogCapture log;
        auto processor = makeStandalone();
        EXPECT_EQ(log.indexOf(loadedLine) >= 0, true);
        EXPECT_EQ(loopOneFrames(*processor), fluteLoopFrames);
        renderSilence(*processor);
        const auto loop = *processor->findLoopByNumber(1);
        // At 48 kHz this is 15 to 25 s. The leading pad takes 480,000 frames, so the window opens
        // 240,000 frames, or 5 s, into the flute.
        EXPECT_EQ(windowFrames(*processor, loop), (std::pair<long long, long long>{720000, 1200000}));
        const auto& left = processor->findLoop(loop)->left;
        EXPECT_EQ(playStartFrame(*processor, loop, {left.begin() + 720000, left.begin() + 1200000}), 0);
    }
    const auto python = runPython(vorl::settingstest::readSettingsFileInPython,
                                  {settingsFile(vorl::firstRunMarkerFileName).getFullPathName()});
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, R"({"default_flute_loaded":true})");

    // The first processor is gone by now, so this is a second start with the marker in place, and
    // loop 1 keeps the constructor's length.
    LogCapture log;
    auto again = makeStandalone();
    EXPECT_TRUE(log.contains(alreadyLine));
    EXPECT_FALSE(log.contains(loadedLine));
    EXPECT_EQ(loopOneFrames(*again), newLoopFrames);
}

TEST_F(FirstRunSampleTest, MarkerThatIsNotTrueImportsAgain)
{
    if (!fluteEmbedded())
        GTEST_SKIP() << "the flute is not embedded in this build";
    // Only a JSON true under the key counts as done: an array, the number 1 and false all lead to
    // a new import.
    for (const char* marker : {"[]", "{\"default_flute_loaded\": 1}", "{\"default_flute_loaded\": false}"})
    {
        SCOPED_TRACE(marker);
        // Written anew each round, since a finished import leaves a marker of its own that would
        // make the next start skip.
        writeRaw(vorl::firstRunMarkerFileName, marker);
        LogCapture log;
        auto processor = makeStandalone();
        EXPECT_TRUE(log.contains(loadedLine));
        EXPECT_EQ(loopOneFrames(*processor), fluteLoopFrames);
    }
}

TEST(EmbeddedAssetsTest, FileNamesAreMatchedExactly)
{
    // Starts off non-zero, so that the 0 checked after each failed lookup can only come from the
    // lookup.
    int size = 123;
    EXPECT_EQ(vorl::getEmbeddedAssetByFileName("Flute.wav", size), nullptr);
    EXPECT_EQ(size, 0);
    size = 123;
    EXPECT_EQ(vorl::getEmbeddedAssetByFileName(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    const char* flute = vorl::getEmbeddedAssetByFileName("flute.wav", size);
    EXPECT_EQ(flute != nullptr, fluteEmbedded());
    if (flute != nullptr)
    {
        // The 1,423,755 frames at 4 bytes each make 5,695,020 bytes, and the 44 left over are the
        // size of a plain WAV header.
        EXPECT_EQ(size, 5695064);
    }
}
} // namespace
