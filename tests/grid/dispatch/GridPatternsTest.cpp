// Grid patterns on the test clock: recorded times, quantisation, playback block by block, the notes a stopped
// pattern leaves, and a pattern that travels through saved state.

#include "GridFixture.h"

#include "state/StateChunk.h"

#include <cstdio>
#include <fstream>

namespace vorl::test
{
namespace
{
constexpr int patternRecordRow = 4;
constexpr int patternPlayRow = 5;

juce::var parseJson(const std::string& text)
{
    return juce::JSON::parse(juce::String(text));
}

// Reads a document with the system's Python json module; returns what the script prints.
std::string pythonJson(const std::string& document, const std::string& expression)
{
    const auto file = juce::File::createTempFile(".json");
    file.replaceWithText(juce::String(document));
    const std::string command =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(" + expression + ")' " +
        file.getFullPathName().toStdString() + " 2>&1";
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, got);
        ::pclose(pipe);
    }
    file.deleteFile();
    return output;
}

class GridPatterns : public GridFixture
{
  protected:
    // Presses and releases a key at the clock's time, each in its own short block.
    void tapAt(double seconds, int x, int y)
    {
        TestClock::seconds = seconds;
        tap(x, y);
    }

    juce::var pattern(int tile)
    {
        const auto document = processor->writeGridPatternsJson();
        return document.getProperty(juce::Identifier(juce::String(tile)), juce::var());
    }

    std::vector<double> eventTimes(int tile)
    {
        std::vector<double> times;
        const auto recorded = pattern(tile);
        if (const auto* events = recorded["events"].getArray())
            for (const auto& event : *events)
                times.push_back(event["timeSeconds"]);
        return times;
    }

    void setQuantize(std::uint8_t mode, double bpm)
    {
        GlobalControlUpdate update;
        update.lengthQuantizeMode = mode;
        update.lengthQuantizeBpm = bpm;
        processor->controlEdge().applyGlobalControlUpdate(update);
        block();
    }
};

TEST_F(GridPatterns, RecordedTimesStartAtTheFirstActionAndLastUntilTheStop)
{
    tap(0, 1); // the slice page: each release is a recorded cut
    tapAt(1005.0, 0, patternRecordRow);
    tapAt(1010.0, 1, 0);
    tapAt(1010.5, 2, 0);
    tapAt(1011.2, 3, 0);
    tapAt(1012.0, 0, patternRecordRow);
    const auto times = eventTimes(0);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 0.0, 1e-9);
    EXPECT_NEAR(times[1], 0.5, 1e-9);
    EXPECT_NEAR(times[2], 1.2, 1e-6);
    EXPECT_NEAR(static_cast<double>(pattern(0)["durationSeconds"]), 2.0, 1e-6);
}

TEST_F(GridPatterns, QuantisedToAQuarterBarAt120Bpm)
{
    setQuantize(4, 120.0); // 1/4 bar: 0.5 s
    tap(0, 1);
    tapAt(1005.0, 0, patternRecordRow);
    tapAt(1010.0, 1, 0);
    tapAt(1010.26, 2, 0);
    tapAt(1011.1, 0, patternRecordRow);
    const auto times = eventTimes(0);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[1], 0.5, 1e-9);
    EXPECT_NEAR(static_cast<double>(pattern(0)["durationSeconds"]), 1.5, 1e-9);
}

TEST_F(GridPatterns, StoppingPlaybackReleasesThePatternsNote)
{
    processor->readGridPatternsJson(
        parseJson(R"({"0":{"durationSeconds":1.0,"events":[{"timeSeconds":0,"type":0,"midiNote":60}]}})"));
    tap(0, patternPlayRow);
    ASSERT_TRUE(notes(1).count(60));
    EXPECT_FALSE(notes(1).at(60)) << "the pattern's note sounds";
    tap(0, patternPlayRow);
    const auto after = notes(1);
    EXPECT_TRUE(after.count(60) == 0 || after.at(60)) << "stopping sent its note-off";
}

TEST_F(GridPatterns, ADurationReadBelowAMillisecondIsAMillisecond)
{
    processor->readGridPatternsJson(
        parseJson(R"({"3":{"durationSeconds":0,"events":[{"timeSeconds":1e-8,"type":9,"midiNote":300}]},)"
                  R"("1":{"events":[{"timeSeconds":-1,"type":0}]}, "40":{"events":[{"timeSeconds":0}]}})"));
    const auto third = pattern(3);
    EXPECT_NEAR(static_cast<double>(third["durationSeconds"]), 0.001, 1e-12);
    EXPECT_EQ(static_cast<int>(third["events"][0]["type"]), 3);
    EXPECT_EQ(static_cast<int>(third["events"][0]["midiNote"]), 127);
    EXPECT_TRUE(pattern(1).isVoid()) << "every event dropped: no pattern";
    EXPECT_TRUE(pattern(40).isVoid());
    EXPECT_TRUE(log.contains("[monome] pattern of tile 40 skipped"));
}

// A recorded pattern travels through the host's state: the document parses with Python's json, and a new
// processor plays the same events.
TEST_F(GridPatterns, SurvivesSaveAndRestoreIntoANewProcessor)
{
    tap(0, 1);
    tapAt(1005.0, 0, patternRecordRow);
    tapAt(1010.0, 4, 0);
    tapAt(1010.25, 7, 6);
    tapAt(1011.0, 0, patternRecordRow);
    const auto document = juce::JSON::toString(processor->writeGridPatternsJson(), true).toStdString();

    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    StateChunk chunk;
    ASSERT_EQ(decodeStateChunk(saved.getData(), saved.getSize(), chunk), StateChunkError::none);
    EXPECT_EQ(pythonJson(chunk.gridPatternsJson,
                         R"(d["0"]["durationSeconds"], len(d["0"]["events"]), )"
                         R"(d["0"]["events"][1]["timeSeconds"], d["0"]["events"][1]["type"])"),
              "1.0 2 0.25 2\n");

    processor.reset(); // the grid goes with it
    auto restored = makePreparedProcessor();
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(juce::JSON::toString(restored->writeGridPatternsJson(), true).toStdString(), document);

    // Played back, the cuts land where cuts to the keys' positions land.
    const auto loop1 = restored->findLoopByNumber(1);
    ASSERT_TRUE(loop1);
    auto& engine = restored->getEngine();
    const auto position = [&] { return engine.getLoopState(*loop1).positionSeconds; };
    renderSilence(*restored, 512); // the restored window lands
    restored->queueGridInput(0, patternPlayRow, true);
    renderSilence(*restored, 512);
    const double first = position();
    for (int i = 0; i < 25; ++i)
        renderSilence(*restored, 512); // past 0.25 s
    const double second = position();
    restored->queueGridInput(0, patternPlayRow, false);
    restored->queueGridInput(0, patternPlayRow, true); // stop
    renderSilence(*restored, 512);
    ASSERT_NE(first, second);
    engine.setPlaybackPositionInWindow(*loop1, 3.0 / 55.0);
    renderSilence(*restored, 512);
    EXPECT_NEAR(position(), first, 1e-9);
    engine.setPlaybackPositionInWindow(*loop1, 48.0 / 55.0);
    renderSilence(*restored, 512);
    EXPECT_NEAR(position(), second, 1e-9);
}

class GridPatternBlocks : public GridPatterns
{
  protected:
    static constexpr int blockFrames = 19200; // 0.4 s

    GridPatternBlocks() { preparedBlockFrames = blockFrames; }
};

// Duration 1.0 with one cut at 0, played in blocks of 0.4 s: the cut lands in blocks 1, 3, 6 and 8 (pattern
// times 0, 1, 2 and 3 s), never twice in one block.
TEST_F(GridPatternBlocks, PlaybackFiresAtPatternTimesBlockByBlock)
{
    processor->readGridPatternsJson(parseJson(
        R"({"0":{"durationSeconds":1.0,"events":[{"timeSeconds":0,"type":2,"normalizedA":0.5}]}})"));
    auto& engine = processor->getEngine();
    std::vector<int> fired;
    for (int blockNumber = 1; blockNumber <= 8; ++blockNumber)
    {
        engine.setPlaybackPositionInWindow(loop(1), 0.0); // lands before the block's pattern actions
        if (blockNumber == 1)
            processor->queueGridInput(0, patternPlayRow, true);
        if (blockNumber == 2)
            processor->queueGridInput(0, patternPlayRow, false);
        renderSilence(*processor, blockFrames);
        if (std::abs(engine.getLoopState(loop(1)).regionFraction - 0.5) < 1e-6)
            fired.push_back(blockNumber);
    }
    EXPECT_EQ(fired, (std::vector<int>{1, 3, 6, 8}));
}
} // namespace
} // namespace vorl::test
