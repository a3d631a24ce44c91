#include "TakeWrapRig.h"
#include "state/StateChunk.h"
#include "state/StateDocument.h"
#include "state/ZipArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorl::test
{
namespace
{
// The region as the grid reads and sets it, and as the window clamp reads it: the region itself, the window as
// fractions of it (the row of window lights), the window the span gesture across the whole row sets, and the
// window a length at its maximum leaves.
struct RegionFigures
{
    double start = 0.0;
    double end = 0.0;
    double windowFractionStart = 0.0;
    double windowFractionEnd = 0.0;
};

class LoopRegionRoads : public TakeWrapRig
{
  protected:
    static constexpr double oneFrame = 1.0 / sampleRate; // the loop's own seconds are at the take's rate

    RegionFigures region()
    {
        const auto state = engine().getLoopState(loop);
        const auto fractions = engine().getLoopWindowFractions(loop);
        EXPECT_EQ(fractions.status, EngineStatus::ok);
        return {state.regionStartSeconds, state.regionEndSeconds, fractions.start, fractions.end};
    }

    LoopWindowResult spanWholeRow()
    {
        EXPECT_EQ(engine().setLoopWindowFractions(loop, 0.0, 1.0), EngineStatus::ok);
        render(1, Input::silence);
        return engine().getLoopWindowSeconds(loop);
    }

    LoopWindowResult lengthAtItsMaximum()
    {
        changeLoopControls(
            [](LoopControls& controls)
            {
                controls.parameters.loopLengthSeconds = 60.0;
                controls.loopLengthChanged = true;
            });
        render(1, Input::silence);
        return engine().getLoopWindowSeconds(loop);
    }

    void trimInsideTheTake(double fromSeconds, double toSeconds)
    {
        const double takeStart = engine().getLoopWindowSeconds(loop).start;
        changeLoopControls(
            [&](LoopControls& controls)
            {
                controls.parameters.loopStartSeconds = takeStart + fromSeconds;
                controls.parameters.loopLengthSeconds = toSeconds - fromSeconds;
                controls.loopStartChanged = true;
                controls.loopLengthChanged = true;
            });
        render(1, Input::silence);
    }

    static void expectSameRegion(const RegionFigures& after, const RegionFigures& session)
    {
        EXPECT_NEAR(after.start, session.start, oneFrame);
        EXPECT_NEAR(after.end, session.end, oneFrame);
        EXPECT_NEAR(after.windowFractionStart, session.windowFractionStart, 1e-4);
        EXPECT_NEAR(after.windowFractionEnd, session.windowFractionEnd, 1e-4);
    }
};

// A loop as it opens, in its own seconds.
struct OpenedLoop
{
    double windowStart = 0.0;
    double windowEnd = 0.0;
    double regionStart = 0.0;
    double regionEnd = 0.0;
    double recordedStart = 0.0;
    double recordedEnd = 0.0;
};

using RegionMembers = std::optional<std::pair<std::int64_t, std::int64_t>>;

// Sets a loop's region members in its element of a document, or takes them out.
void setRegionMembers(juce::DynamicObject& element, const RegionMembers& members)
{
    element.removeProperty("regionStartFrame");
    element.removeProperty("regionEndFrame");
    if (!members)
        return;
    element.setProperty("regionStartFrame", static_cast<juce::int64>(members->first));
    element.setProperty("regionEndFrame", static_cast<juce::int64>(members->second));
}

// A take trimmed to 0.2 s .. 0.8 s inside itself, saved, then opened from the save with its region members
// changed by hand, and from the same save without them (an older save).
class HandEditedRegions : public LoopRegionRoads
{
  protected:
    static constexpr double withinAFrame = 0.1 * oneFrame;

    OpenedLoop opened()
    {
        const auto window = engine().getLoopWindowSeconds(loop);
        const auto state = engine().getLoopState(loop);
        return {window.start,
                window.end,
                state.regionStartSeconds,
                state.regionEndSeconds,
                state.recordedStartSeconds,
                state.recordedEndSeconds};
    }

    void openLoopOne()
    {
        renderSilence(*processor);
        const auto restored = processor->findLoopByNumber(1);
        ASSERT_TRUE(restored.has_value());
        loop = *restored;
    }

    std::vector<std::uint8_t> chunkWith(StateChunk chunk, const RegionMembers& members)
    {
        auto document = juce::JSON::parse(
            juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
        for (auto& element : *document.getProperty("loops", {}).getArray())
            if (auto* object = element.getDynamicObject(); object != nullptr)
                setRegionMembers(*object, members);
        chunk.stateJson = juce::JSON::toString(document).toStdString();
        std::vector<std::uint8_t> bytes(stateChunkEncodedBytes(chunk));
        EXPECT_EQ(writeStateChunk(chunk, bytes), StateChunkError::none);
        return bytes;
    }

    OpenedLoop openChunk(const std::vector<std::uint8_t>& bytes)
    {
        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
        processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        openLoopOne();
        return opened();
    }

    static std::vector<char> readEntry(const ZipReader& reader, const std::string& name)
    {
        constexpr std::uint64_t anySize = 1ull << 32;
        auto entry = reader.read(name, anySize);
        EXPECT_EQ(entry.status, ZipEntryRead::Status::ok) << name;
        return std::move(entry.bytes);
    }

    static juce::var readManifest(const ZipReader& reader)
    {
        const auto bytes = readEntry(reader, "manifest.json");
        return juce::JSON::parse(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
    }

    // The archive's entries copied into a new archive, its manifest's region members set or taken out.
    static juce::File archiveWith(const juce::File& archive, const RegionMembers& members)
    {
        ZipReader reader;
        EXPECT_TRUE(reader.open(archive.getFullPathName().toStdString()));
        const auto read = [&](const std::string& name) { return readEntry(reader, name); };
        auto manifest = readManifest(reader);
        std::vector<std::string> names{manifest.getProperty("globalStatePath", {}).toString().toStdString()};
        for (auto& entry : *manifest.getProperty("loops", {}).getArray())
        {
            names.push_back(entry.getProperty("wavPath", {}).toString().toStdString());
            names.push_back(entry.getProperty("jsonPath", {}).toString().toStdString());
            setRegionMembers(*entry.getDynamicObject(), members);
        }

        const auto folder = archive.getSiblingFile(members ? "edited" : "without");
        EXPECT_TRUE(folder.createDirectory());
        const auto edited = folder.getChildFile("session.zip");
        ZipWriter writer;
        EXPECT_TRUE(writer.open(edited.getFullPathName().toStdString()));
        int fileNumber = 0;
        const auto add = [&](const std::string& name, const juce::MemoryBlock& bytes)
        {
            const auto file = folder.getChildFile("entry" + juce::String(fileNumber++));
            EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
            EXPECT_TRUE(writer.addFile(name, file.getFullPathName().toStdString()));
        };
        for (const auto& name : names)
        {
            const auto bytes = read(name);
            add(name, juce::MemoryBlock(bytes.data(), bytes.size()));
        }
        const auto text = juce::JSON::toString(manifest, true);
        add("manifest.json", juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
        EXPECT_TRUE(writer.close());
        return edited;
    }

    OpenedLoop openArchive(const juce::File& archive)
    {
        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
        SessionArchiveLoadResult read;
        EXPECT_TRUE(SessionArchive::read(processor->loopList(), archive, read)) << read.errorText;
        openLoopOne();
        return opened();
    }

    static void expectSameLoop(const OpenedLoop& opened, const OpenedLoop& expected)
    {
        EXPECT_NEAR(opened.windowStart, expected.windowStart, withinAFrame);
        EXPECT_NEAR(opened.windowEnd, expected.windowEnd, withinAFrame);
        EXPECT_NEAR(opened.regionStart, expected.regionStart, withinAFrame);
        EXPECT_NEAR(opened.regionEnd, expected.regionEnd, withinAFrame);
        EXPECT_NEAR(opened.recordedStart, expected.recordedStart, withinAFrame);
        EXPECT_NEAR(opened.recordedEnd, expected.recordedEnd, withinAFrame);
    }
};
} // namespace

// Wherever a loop's audio goes, its region stays the take: the grid's window lights read the same fractions, the
// span gesture across the row sets the take again, and a length at its maximum stops at the take's end, not at the
// end of what the take left past it.
TEST_F(LoopRegionRoads, ALoopKeepsItsRegionOnEveryRoad)
{
    struct Way
    {
        const char* name;
        Road road;
    };
    const Way roads[] = {{"in its session", Road::session},
                         {"after the host's save and restore", Road::hostRestore},
                         {"after two saves and restores", Road::hostRestoreTwice},
                         {"after a restore at 44.1 kHz", Road::hostRestoreAtAnotherRate},
                         {"after a session archive", Road::archive},
                         {"after a duplicate", Road::duplicate},
                         {"after the host's rate moved to 44.1 kHz", Road::sampleRateFollower}};
    for (const Way& way : roads)
        for (const bool trimmed : {false, true})
        {
            SCOPED_TRACE(::testing::Message()
                         << (trimmed ? "a take trimmed inside itself, " : "a take, ") << way.name);
            recordTake({"", 0.1, 0.1, false, 1.0});
            const auto take = engine().getLoopWindowSeconds(loop);
            if (trimmed)
                trimInsideTheTake(0.2, 0.8);
            const RegionFigures session = region();
            EXPECT_NEAR(session.start, take.start, oneFrame) << "the region is the take";
            EXPECT_NEAR(session.end, take.end, oneFrame);
            EXPECT_NEAR(session.windowFractionStart, trimmed ? 0.2 / (take.end - take.start) : 0.0, 1e-4);

            takeRoad(way.road);
            expectSameRegion(region(), session);
            const auto span = spanWholeRow();
            EXPECT_NEAR(span.start, take.start, oneFrame) << "the span gesture sets the take again";
            EXPECT_NEAR(span.end, take.end, oneFrame);
            const auto longest = lengthAtItsMaximum();
            EXPECT_NEAR(longest.end, take.end, oneFrame) << "the longest window ends with the take";
        }
}

// A save while the take's post-roll is still being written (an autosave, an app closed right after a stop) reopens
// as the take: its region and window are those the loop has once the post-roll ends, and it wraps cleanly both
// ways over what the post-roll had written by then.
TEST_F(LoopRegionRoads, ASaveDuringThePostRollReopensAsTheTake)
{
    constexpr int blocksIntoThePostRoll = 3; // 32 ms of a 0.1 s post-roll
    recordTake({"", 0.1, 0.1, false, 1.0, 0, Road::session, quietOverdubLevel, 1.0, 0.0, 1.0, false,
                blocksIntoThePostRoll});
    const auto take = engine().getLoopWindowSeconds(loop);
    const RegionFigures duringThePostRoll = region();
    EXPECT_NEAR(duringThePostRoll.start, take.start, oneFrame) << "in the session too";
    EXPECT_NEAR(duringThePostRoll.end, take.end, oneFrame);

    takeRoad(Road::hostRestore);
    expectSameRegion(region(), {take.start, take.end, 0.0, 1.0});
    const auto span = spanWholeRow();
    EXPECT_NEAR(span.start, take.start, oneFrame);
    EXPECT_NEAR(span.end, take.end, oneFrame);

    for (const double rate : {1.0, -1.0})
    {
        SCOPED_TRACE(::testing::Message() << "played at rate " << rate);
        const WrapFigures f =
            recordPlayAndMeasure({"", 0.1, 0.1, false, rate, 0, Road::hostRestore, quietOverdubLevel, 1.0,
                                  0.0, 1.0, false, blocksIntoThePostRoll});
        EXPECT_GE(f.wraps, 2);
        EXPECT_LE(f.longestDipSeconds, longestWrapDipSeconds) << "deepest " << f.deepestDipDb << " dB";
        EXPECT_LE(f.largestStep, f.stepBound);
    }
}

// A musician sets the window to the whole loop, overdubs over its wrap and saves, again and again: the region
// stays the take, however far the overdubs' pads reach past it.
TEST_F(LoopRegionRoads, OverdubsAndSavesInTurnLeaveTheRegionWhereItWas)
{
    const double cycleSeconds = recordTake({"", 0.1, 0.1, false, 1.0});
    const auto take = engine().getLoopWindowSeconds(loop);
    const auto cycleBlocks = static_cast<int>(cycleSeconds * sampleRate / blockFrames);
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        spanWholeRow();
        EXPECT_TRUE(processor->startRecording(loop));
        render(cycleBlocks * 3 / 2, Input::overdub);
        EXPECT_TRUE(processor->finishRecording(loop));
        render(20, Input::overdub);
        takeRoad(Road::hostRestore);
        const RegionFigures after = region();
        EXPECT_NEAR(after.start, take.start, oneFrame);
        EXPECT_NEAR(after.end, take.end, oneFrame);
    }
}

// A chunk saved before loops carried their regions opens as it did then: the region is the saved recorded range,
// the audio and the window are the take's, and the take wraps both ways as the table's rows judge them.
TEST_F(LoopRegionRoads, AChunkWithoutRegionsOpensAsBefore)
{
    for (const double rate : {1.0, -1.0})
    {
        SCOPED_TRACE(::testing::Message() << "played at rate " << rate);
        recordTake({"", 0.1, 0.1, false, 1.0});
        const auto take = engine().getLoopWindowSeconds(loop);
        const auto recorded = engine().getLoopState(loop);
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        StateChunk chunk;
        ASSERT_EQ(decodeStateChunk(saved.getData(), saved.getSize(), chunk), StateChunkError::none);
        auto document = juce::JSON::parse(
            juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
        int stripped = 0;
        for (auto& element : *document.getProperty("loops", {}).getArray())
            if (auto* object = element.getDynamicObject();
                object != nullptr && object->hasProperty("regionStartFrame"))
            {
                object->removeProperty("regionStartFrame");
                object->removeProperty("regionEndFrame");
                ++stripped;
            }
        EXPECT_EQ(stripped, 1) << "the loop's element carried its region";
        chunk.stateJson = juce::JSON::toString(document).toStdString();
        std::vector<std::uint8_t> older(stateChunkEncodedBytes(chunk));
        ASSERT_EQ(writeStateChunk(chunk, older), StateChunkError::none);

        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
        processor->setStateInformation(older.data(), static_cast<int>(older.size()));
        renderSilence(*processor);
        loop = processor->findLoopByNumber(1).value();
        const auto state = engine().getLoopState(loop);
        EXPECT_NEAR(state.regionStartSeconds, recorded.recordedStartSeconds, oneFrame);
        EXPECT_NEAR(state.regionEndSeconds, recorded.recordedEndSeconds, oneFrame);
        const auto window = engine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.start, take.start, oneFrame);
        EXPECT_NEAR(window.end, take.end, oneFrame);

        EXPECT_EQ(engine().applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
        setRate(rate);
        output.clear();
        wrapFrames.clear();
        const auto cycleBlocks = static_cast<int>((take.end - take.start) * sampleRate / blockFrames);
        render(3 * cycleBlocks, Input::silence);
        EXPECT_GE(wrapFrames.size(), 2u);
        double peak = 0.0;
        for (const double sample : output)
            peak = std::max(peak, std::abs(sample));
        EXPECT_GT(peak, 0.05) << "the take plays";
    }
}

// A damaged or hand-edited project whose loop carries a region that cannot be that loop's (beyond its audio,
// outside its recorded range, or not holding its window) opens as the same project saved without one: the
// window as saved, the recorded range for a region; and a line says which loop and why. A region that can be
// the loop's, however tight, is kept.
TEST_F(HandEditedRegions, ARegionThatCannotBeTheLoopsOpensAsAnOlderSave)
{
    recordTake({"", 0.1, 0.1, false, 1.0});
    trimInsideTheTake(0.2, 0.8);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    StateChunk chunk;
    ASSERT_EQ(decodeStateChunk(saved.getData(), saved.getSize(), chunk), StateChunkError::none);
    ASSERT_EQ(chunk.snapshots.size(), 1u);
    const auto& snapshot = chunk.snapshots.front();
    const auto regions = readSavedLoopRegions(
        juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
    ASSERT_EQ(regions.size(), 1u);
    const std::int64_t audio = snapshot.frameCount;
    const std::int64_t recordedStart = snapshot.recordedStartFrame;
    const std::int64_t recordedEnd = snapshot.recordedEndFrame;
    const std::int64_t windowStart = snapshot.loopStartFrame;
    const std::int64_t windowEnd = snapshot.loopEndFrame;
    const std::int64_t takeStart = regions.front().region.start;
    ASSERT_LT(recordedEnd, audio) << "the recorded range ends before the audio";
    ASSERT_GT(recordedStart, 1) << "the recorded range starts past the buffer's first frames";
    ASSERT_LT(takeStart + 1000, windowStart) << "the take's first 1,000 frames lie before the window";
    ASSERT_LT(audio, 3'900'000);

    const OpenedLoop older = openChunk(chunkWith(chunk, std::nullopt));
    EXPECT_NEAR(older.windowEnd - older.windowStart, 0.6, 2 * oneFrame) << "the window as saved";
    EXPECT_NEAR(older.regionStart, older.recordedStart, withinAFrame) << "the recorded range for a region";
    EXPECT_NEAR(older.regionEnd, older.recordedEnd, withinAFrame);

    const char* beyond = "beyond its audio";
    const char* outside = "outside its recorded range";
    const char* window = "does not hold its window";
    const char* olderForm = ""; // a form an older save gave already
    const char* kept = nullptr;
    struct Row
    {
        const char* name;
        std::int64_t start;
        std::int64_t end;
        const char* why;
    };
    const Row rows[] = {
        {"beyond the buffer", 1'000'000'000, 2'000'000'000, beyond},
        {"starting past the buffer's end", 3'900'000, 4'000'000, beyond},
        {"ten frames at the take's tenth frame", takeStart + 10, takeStart + 20, window},
        {"the buffer's first frame", 0, 1, outside},
        {"the take's first 1,000 frames", takeStart, takeStart + 1000, window},
        {"ending one past the buffer", takeStart, audio + 1, beyond},
        {"ending one past the recorded range", takeStart, recordedEnd + 1, outside},
        {"starting one before the recorded range", recordedStart - 1, recordedEnd, outside},
        {"starting one past the window's start", windowStart + 1, recordedEnd, window},
        {"ending one before the window's end", recordedStart, windowEnd - 1, window},
        {"of no length, at the window's start", windowStart, windowStart, olderForm},
        {"exactly the window", windowStart, windowEnd, kept},
        {"the recorded range", recordedStart, recordedEnd, kept},
        {"as saved", takeStart, regions.front().region.end, kept},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << "a region " << row.name << ": " << row.start << ".." << row.end);
        LogCapture log;
        const OpenedLoop opened = openChunk(chunkWith(chunk, std::make_pair(row.start, row.end)));
        const auto lines =
            log.matching("region " + std::to_string(row.start) + ".." + std::to_string(row.end));
        if (row.why == kept)
        {
            expectSameLoop(opened, {older.windowStart, older.windowEnd, row.start / sampleRate,
                                    row.end / sampleRate, older.recordedStart, older.recordedEnd});
            EXPECT_TRUE(lines.empty());
            continue;
        }
        expectSameLoop(opened, older);
        if (row.why == olderForm)
            continue;
        EXPECT_EQ(lines.size(), 1u) << "a line names the loop and why";
        for (const auto& line : lines)
        {
            EXPECT_NE(line.find("[save] set_state loop number=1"), std::string::npos) << line;
            EXPECT_NE(line.find(row.why), std::string::npos) << line;
        }
    }
}

// The same for a session archive: a manifest entry's region that does not hold the loop's window is left out.
TEST_F(HandEditedRegions, AnArchiveRegionThatCannotBeTheLoopsOpensAsAnOlderArchive)
{
    recordTake({"", 0.1, 0.1, false, 1.0});
    trimInsideTheTake(0.2, 0.8);
    const TemporaryFolder temporary{"vorl-region-archive-test"};
    const auto archive = temporary.folder.getChildFile("session.zip");
    juce::String error;
    ASSERT_TRUE(SessionArchive::write(processor->loopList(), archive, {}, &error)) << error;

    const OpenedLoop older = openArchive(archiveWith(archive, std::nullopt));
    EXPECT_NEAR(older.windowEnd - older.windowStart, 0.6, 2 * oneFrame) << "the window as saved";
    EXPECT_NEAR(older.regionStart, older.recordedStart, withinAFrame) << "the recorded range for a region";

    ZipReader reader;
    ASSERT_TRUE(reader.open(archive.getFullPathName().toStdString()));
    const auto entry = readManifest(reader).getProperty("loops", {})[0];
    ASSERT_TRUE(entry.hasProperty("regionStartFrame")) << "the archive carried the loop's region";
    const auto first =
        static_cast<std::int64_t>(static_cast<juce::int64>(entry.getProperty("regionStartFrame", {})));
    const RegionMembers members = std::make_pair(first, first + 1000);
    LogCapture log;
    const OpenedLoop opened = openArchive(archiveWith(archive, members));
    expectSameLoop(opened, older);
    const auto lines = log.matching("region " + std::to_string(first) + ".." + std::to_string(first + 1000));
    ASSERT_EQ(lines.size(), 1u) << "a line names the loop and why";
    EXPECT_NE(lines.front().find("[session_archive] loop[0] number=1"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("does not hold its window"), std::string::npos) << lines.front();
}
} // namespace vorl::test
