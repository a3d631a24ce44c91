/*
 * Records a take, sends it through saves, restores and other moves, and checks that its region,
 * window and recorded range come back as they were. The fixtures build on one another: the first
 * reads and moves one loop's window, the second rewrites saved chunks and archives, the third does
 * so for a session of two loops. They share the inherited processor and loop, which the opening
 * helpers point at a fresh processor, so a save has to be taken before the first opening. Tests of
 * edited saves open reference saves first, then compare a table of damaged ones with them and with
 * the log.
 */
#include "../state/SettingsTestSupport.h"
#include "TakeWrapRig.h"
#include "state/SessionDocuments.h"
#include "state/StateChunk.h"
#include "state/StateDocument.h"
#include "state/ZipArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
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
    // The order of the members matters: tests fill this by position, for example {take.start,
    // take.end, 0.0, 1.0} for a window that covers its whole region.
    double start = 0.0;
    double end = 0.0;
    double windowFractionStart = 0.0;
    double windowFractionEnd = 0.0;
};

// Helpers that change the loop render one block of silence before they return or read back, so a
// test sees the window after the engine has run with the change and not the values it asked for.
class LoopRegionRoads : public TakeWrapRig
{
  protected:
    // The tolerance for bounds compared in seconds: a position may come back one frame off after a
    // change of rate or a conversion, but no further.
    static constexpr double oneFrame = 1.0 / sampleRate; // the loop's own seconds are at the take's rate

    RegionFigures region()
    {
        // The region's bounds come from the loop's state and the window from its fractions, so the
        // two are read together with no block rendered between them.
        const auto state = engine().getLoopState(loop);
        const auto fractions = engine().getLoopWindowFractions(loop);
        EXPECT_EQ(fractions.status, EngineStatus::ok);
        return {state.regionStartSeconds, state.regionEndSeconds, fractions.start, fractions.end};
    }

    LoopWindowResult spanWholeRow()
    {
        // The fractions are parts of the region, so 0 to 1 puts the window on the region's own
        // bounds. The window read back therefore shows, in seconds, what the engine holds as the
        // region.
        EXPECT_EQ(engine().setLoopWindowFractions(loop, 0.0, 1.0), EngineStatus::ok);
        render(1, Input::silence);
        return engine().getLoopWindowSeconds(loop);
    }

    LoopWindowResult lengthAtItsMaximum()
    {
        changeLoopControls(
            [](LoopControls& controls)
            {
                // The 60 s are meant to be far more than the loop can give, so the clamp decides
                // the length. The start is not flagged as changed, so the window's end shows where
                // the engine stops it.
                controls.parameters.loopLengthSeconds = 60.0;
                controls.loopLengthChanged = true;
            });
        render(1, Input::silence);
        return engine().getLoopWindowSeconds(loop);
    }

    void trimInsideTheTake(double fromSeconds, double toSeconds)
    {
        // Offsets count from where the window starts now, so this has to be called while the
        // window still starts with the take. After a trim to 0.2 .. 0.8 a second call would count
        // from 0.2 s into the take.
        const double takeStart = engine().getLoopWindowSeconds(loop).start;
        changeLoopControls(
            [&](LoopControls& controls)
            {
                controls.parameters.loopStartSeconds = takeStart + fromSeconds;
                // The controls hold a start and a length, not an end: for 0.2 .. 0.8 the start is
                // the take's start plus 0.2 s and the length 0.6 s.
                controls.parameters.loopLengthSeconds = toSeconds - fromSeconds;
                // Both values are flagged in the same change, so no block runs with the new start
                // and the old length.
                controls.loopStartChanged = true;
                controls.loopLengthChanged = true;
            });
        render(1, Input::silence);
    }

    static void expectSameRegion(const RegionFigures& after, const RegionFigures& session)
    {
        // Bounds are seconds and are held to a frame; the fractions below have no unit and get a
        // tolerance of their own.
        EXPECT_NEAR(after.start, session.start, oneFrame);
        EXPECT_NEAR(after.end, session.end, oneFrame);
        EXPECT_NEAR(after.windowFractionStart, session.windowFractionStart, 1e-4);
        EXPECT_NEAR(after.windowFractionEnd, session.windowFractionEnd, 1e-4);
    }
};

// A loop as it opens, in its own seconds.
struct OpenedLoop
{
    // Filled by position in opened() and in the expected values of the region rows, so a new or
    // moved member must be followed there.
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
    // Both members go first, so no members leaves the element in the form of an older save, and a
    // half-written pair cannot remain.
    element.removeProperty("regionStartFrame");
    element.removeProperty("regionEndFrame");
    if (!members)
        return;
    // Stored as 64-bit integers, so the JSON shows them without a decimal point. Rows that want a
    // decimal point or a fraction set doubles instead of calling this.
    element.setProperty("regionStartFrame", static_cast<juce::int64>(members->first));
    element.setProperty("regionEndFrame", static_cast<juce::int64>(members->second));
}

// A take trimmed to 0.2 s .. 0.8 s inside itself, saved, then opened from the save with its region members
// changed by hand, and from the same save without them (an older save).
class HandEditedRegions : public LoopRegionRoads
{
  protected:
    // A tenth of a frame, ten times tighter than oneFrame: two openings of nearly the same save
    // must land on the same frame, and a difference of a single frame fails.
    static constexpr double withinAFrame = 0.1 * oneFrame;

    // Reads whatever loop the fixture's handle points at, so the handle must belong to the current
    // processor before this is called.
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
        // Audio runs before the lookup, so the loop is looked for, and its placement read, after
        // the restored state has met the render callback.
        renderSilence(*processor);
        const auto restored = processor->findLoopByNumber(1);
        ASSERT_TRUE(restored.has_value());
        // The handle held so far came from the processor that recorded the take. The new processor
        // gives its own, so the loop is found again by its number, which the save carries.
        loop = *restored;
    }

    // The chunk is taken by value, so each row starts from the same saved chunk and no edit
    // carries over into the next.
    std::vector<std::uint8_t> chunkWith(StateChunk chunk, const RegionMembers& members)
    {
        auto document = juce::JSON::parse(
            juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
        // The members are set in every loop element, which suits a save with one loop. Sessions of
        // two loops go through chunkEdited, which picks its element by number.
        for (auto& element : *document.getProperty("loops", {}).getArray())
            if (auto* object = element.getDynamicObject(); object != nullptr)
                setRegionMembers(*object, members);
        chunk.stateJson = juce::JSON::toString(document).toStdString();
        // The size is asked for after the state text was replaced, because the edited text can be
        // longer or shorter than the saved one and the buffer must fit it.
        std::vector<std::uint8_t> bytes(stateChunkEncodedBytes(chunk));
        EXPECT_EQ(writeStateChunk(chunk, bytes), StateChunkError::none);
        return bytes;
    }

    OpenedLoop openChunk(const std::vector<std::uint8_t>& bytes)
    {
        // A fresh processor for each opening keeps loops of an earlier one out of the result. The
        // assignment lets go of the processor owned before, so pointers and handles from it must
        // not be used afterwards.
        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
        processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        openLoopOne();
        return opened();
    }

    static std::vector<char> readEntry(const ZipReader& reader, const std::string& name)
    {
        // A size limit of 4,294,967,296 bytes, so that the limit plays no part in whether a test's
        // entry can be read.
        constexpr std::uint64_t anySize = 1ull << 32;
        auto entry = reader.read(name, anySize);
        EXPECT_EQ(entry.status, ZipEntryRead::Status::ok) << name;
        // The bytes are a member of a local, which a plain return would copy; the move hands the
        // buffer itself to the caller.
        return std::move(entry.bytes);
    }

    static juce::var readManifest(const ZipReader& reader)
    {
        // The manifest names the document of each loop, and in these tests it is also where an
        // archive keeps the region members.
        const auto bytes = readEntry(reader, "manifest.json");
        return juce::JSON::parse(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
    }

    // An archive's first loop changed by hand: its manifest entry, the engine and ui objects of its document,
    // then the document's text.
    struct ArchiveEdit
    {
        std::function<void(juce::DynamicObject& entry, juce::DynamicObject& engine, juce::DynamicObject& ui)>
            fields;
        // Runs on the finished text after the fields were written out, so it can leave something
        // that is no JSON at all, such as a NaN literal. An empty function in either member means
        // no change of that kind.
        std::function<void(std::string&)> text;
    };

    // The archive rebuilt beside it by Python's zipfile once for each edit, which is made to its first loop;
    // every entry stored.
    static std::vector<juce::File> archivesEdited(const juce::File& archive,
                                                  const std::vector<ArchiveEdit>& edits)
    {
        // The source archive is read once and its two JSON documents serve as templates. The
        // edited archives come back in the order of the edits, which callers rely on when they
        // index the result.
        ZipReader reader;
        EXPECT_TRUE(reader.open(archive.getFullPathName().toStdString()));
        const auto manifest = readManifest(reader);
        // The document's name is taken from the manifest's first loop, so the script replaces the
        // entry the archive itself points to.
        const auto documentName = manifest.getProperty("loops", {})[0].getProperty("jsonPath", {}).toString();
        const auto bytes = readEntry(reader, documentName.toStdString());
        const auto document =
            juce::JSON::parse(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));

        // The script's arguments: the source archive and the document's name, then three paths for
        // each edit. Two edits make 2 + 2 * 3 = 8 arguments.
        juce::StringArray arguments{archive.getFullPathName(), documentName};
        std::vector<juce::File> edited;
        for (const auto& edit : edits)
        {
            // A copied juce::var shares the object it refers to. The deep copies keep one edit
            // from showing in the next archive, or in the templates.
            auto editedManifest = manifest.clone();
            auto editedDocument = document.clone();
            if (edit.fields)
                edit.fields(*editedManifest.getProperty("loops", {})[0].getDynamicObject(),
                            *editedDocument.getProperty("engine", {}).getDynamicObject(),
                            *editedDocument.getProperty("ui", {}).getDynamicObject());
            // Written out even when no edit is made, so the "as saved" archive has passed through
            // the same JSON writer and zip script as those compared with it.
            auto documentText = juce::JSON::toString(editedDocument, true).toStdString();
            if (edit.text)
                edit.text(documentText);
            // Each edit gets a folder of its own beside the archive, since its files have the same
            // names each time. They go away with the folder the test keeps the archive in.
            const auto folder = archive.getParentDirectory().getNonexistentChildFile("edited", "");
            EXPECT_TRUE(folder.createDirectory());
            const auto manifestFile = folder.getChildFile("manifest.json");
            const auto documentFile = folder.getChildFile("document.json");
            EXPECT_TRUE(manifestFile.replaceWithText(juce::JSON::toString(editedManifest, true)));
            // Written as raw bytes, so the archive receives the document exactly as the text edit
            // left it.
            EXPECT_TRUE(documentFile.replaceWithData(documentText.data(), documentText.size()));
            // Only the path is made here; the script writes the archive there.
            edited.push_back(folder.getChildFile("session.zip"));
            arguments.addArray({edited.back().getFullPathName(), manifestFile.getFullPathName(),
                                documentFile.getFullPathName()});
        }
        // One run builds all the archives. The zip over three references to one iterator takes the
        // remaining arguments three at a time: target, manifest, document. Entries keep their
        // order and names, the two replaced ones get their new bytes, and the audio is copied as
        // read, with zipfile working out fresh checksums and sizes.
        constexpr const char* rebuild = R"(
import sys, zipfile
source, name = sys.argv[1:3]
with zipfile.ZipFile(source) as z:
    entries = [(info.filename, z.read(info.filename)) for info in z.infolist()]
for target, manifest, document in zip(*[iter(sys.argv[3:])] * 3):
    replaced = {'manifest.json': open(manifest, 'rb').read(), name: open(document, 'rb').read()}
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_STORED) as out:
        for entry, data in entries:
            out.writestr(entry, replaced.get(entry, data))
)";
        // A script that fails leaves archives missing, so its output is attached here, where the
        // cause shows, ahead of the read errors that would follow.
        const auto built = settingstest::runPython(rebuild, arguments);
        EXPECT_EQ(built.exitCode, 0) << built.output;
        return edited;
    }

    // The archive with its manifest's region members set or taken out.
    static juce::File archiveWith(const juce::File& archive, const RegionMembers& members)
    {
        // The lambda holds members by reference, which is sound because archivesEdited calls it
        // before it returns. With one edit the list has one archive, hence front().
        return archivesEdited(archive, {{[&](juce::DynamicObject& entry, juce::DynamicObject&,
                                             juce::DynamicObject&) { setRegionMembers(entry, members); },
                                         {}}})
            .front();
    }

    // The counterpart of openChunk for archives: the same fresh processor and the same lookup by
    // number, so the two kinds of save are judged by the same figures.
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
        // All six bounds are compared, not just the region, because a refused region must leave
        // the window and the recorded range where they were.
        EXPECT_NEAR(opened.windowStart, expected.windowStart, withinAFrame);
        EXPECT_NEAR(opened.windowEnd, expected.windowEnd, withinAFrame);
        EXPECT_NEAR(opened.regionStart, expected.regionStart, withinAFrame);
        EXPECT_NEAR(opened.regionEnd, expected.regionEnd, withinAFrame);
        EXPECT_NEAR(opened.recordedStart, expected.recordedStart, withinAFrame);
        EXPECT_NEAR(opened.recordedEnd, expected.recordedEnd, withinAFrame);
    }
};

// A loop as it opened: where it lies and the values it plays with.
struct OpenedFields
{
    // The placement is what the engine reports and the values are the published controls. Both are
    // kept, since an edit could reach one and not the other.
    OpenedLoop placement;
    VoiceParameters values;
};

// The two loops of a session as they opened; none for a loop that did not.
struct OpenedSession
{
    // Empty is a result in its own right: an archive's loop with an unreadable document does not
    // open, and the comparison expects that.
    std::optional<OpenedFields> take;  // loop 1
    std::optional<OpenedFields> other; // loop 2
};

// A chunk's loop 1 changed by hand: its record, its element in the state document, then the document's text.
struct ChunkEdit
{
    // The record handed over is a copy that chunkEdited writes into the encoded bytes, while the
    // element belongs to the parsed state document. An edit may change either or both.
    std::function<void(LoopAudioSnapshot& record, juce::DynamicObject& element)> fields;
    std::function<void(std::string&)> text;
};

// A session of two loops, the take trimmed inside itself (loop 1) and a loop made over audio of its own (loop 2),
// saved, then opened with one of loop 1's saved fields changed by hand, and from the same save without that
// field.
class HandEditedFields : public HandEditedRegions
{
  protected:
    // The length in frames of loop 2's audio and of the two buffers it is loaded from.
    static constexpr std::uint32_t otherFrames = 96000;

    void makeSession()
    {
        // The take is recorded before the second loop is made. The edits need it to be loop 1 and
        // the chunk's first record, which chunkEdited checks.
        recordTake({"", 0.1, 0.1, false, 1.0});
        trimInsideTheTake(0.2, 0.8);
        changeLoopControls(
            [](LoopControls& controls)
            {
                // Values a new loop is not expected to have, so that a lost field shows. Both
                // tests confirm this for the rate by checking that the save without it opens at
                // another rate.
                controls.parameters.playbackRate = 0.5;
                controls.parameters.pan = 0.3;
            });
        const auto other = processor->loopList().createLoop(otherFrames, std::nullopt, std::nullopt, 2).loop;
        ASSERT_TRUE(other.has_value());
        std::vector<double> left(otherFrames), right(otherFrames);
        for (std::uint32_t i = 0; i < otherFrames; ++i)
        {
            // A sine of about 628 frames a cycle, at a quarter of full scale, with the right
            // channel its negative.
            left[i] = 0.25 * std::sin(0.01 * i);
            right[i] = -left[i];
        }
        ASSERT_EQ(engine().loadLoopDump(*other, {left.data(), right.data(), otherFrames, 9600, 48000, 4800,
                                                 72000, 48000, 48000}),
                  EngineStatus::ok);
        // A block runs between loading the audio and reading the loop's published controls, which
        // the pan below is then written into.
        render(1, Input::silence);
        auto controls = processor->getPublishedLoopControls(*other);
        ASSERT_TRUE(controls.has_value());
        // Differs in sign and size from loop 1's 0.3, so values that end up on the wrong loop are
        // noticed.
        controls->parameters.pan = -0.4;
        // The handle is passed here instead of going through the fixture's loop, which stays on
        // the take.
        processor->requestLoopControls(*other, *controls);
        render(1, Input::silence);
    }

    std::optional<OpenedFields> openedFields(int loopNumber)
    {
        const auto found = processor->findLoopByNumber(loopNumber);
        if (!found)
            return std::nullopt;
        // Moves the fixture's handle, because opened() reads through it. After openedSession() it
        // therefore points at loop 2 if that opened, and a caller that wants loop 1 must look it
        // up again.
        loop = *found;
        const auto controls = processor->getPublishedLoopControls(loop);
        EXPECT_TRUE(controls.has_value());
        // Missing controls have already been reported above; the defaults let the comparison
        // finish.
        return OpenedFields{opened(), controls.value_or(LoopControls{}).parameters};
    }

    // After a few blocks, by which the intake has kept each window inside its region.
    OpenedSession openedSession()
    {
        for (int block = 0; block < 4; ++block)
            renderSilence(*processor, blockFrames);
        // Braces evaluate from left to right, so loop 1 is read first and loop 2 second, each with
        // the fixture's handle set for it.
        return {openedFields(1), openedFields(2)};
    }

    static std::uint32_t numberOf(const juce::var& element)
    {
        // An element without a number counts as 0, so it is not taken for loop 1.
        return static_cast<std::uint32_t>(static_cast<int>(element.getProperty("loopNumber", 0)));
    }

    // Loop 1's record comes first; its fields are written into the chunk's bytes, where the encoder would refuse
    // what a hand edit can give them.
    std::vector<std::uint8_t> chunkEdited(StateChunk chunk, const ChunkEdit& edit)
    {
        // The bytes patched below are those of the first record, so the edit would land on the
        // wrong loop if the take were not first.
        EXPECT_EQ(chunk.snapshots.front().loopNumber, 1u);
        // The edit changes this copy and the chunk keeps its valid record, so writeStateChunk can
        // still encode it. The changed fields go over the encoded bytes afterwards.
        auto record = chunk.snapshots.front();
        auto document = juce::JSON::parse(
            juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
        for (auto& element : *document.getProperty("loops", {}).getArray())
            if (numberOf(element) == 1 && edit.fields)
                edit.fields(record, *element.getDynamicObject());
        chunk.stateJson = juce::JSON::toString(document).toStdString();
        if (edit.text)
            edit.text(chunk.stateJson);
        // Sized and encoded only after both edits of the text, because the text is part of the
        // chunk and its length can have changed.
        std::vector<std::uint8_t> bytes(stateChunkEncodedBytes(chunk));
        EXPECT_EQ(writeStateChunk(chunk, bytes), StateChunkError::none);
        // The offset at which the first record's fields begin, taken from the chunk with its
        // edited text.
        auto at = static_cast<std::size_t>(stateChunkHeadBytes(chunk));
        // Seven fields of four bytes, 28 in all, in the order in which the encoder lays them out;
        // the list has to follow any change of that order. An edit that leaves the record alone
        // writes the same values back.
        for (const std::uint32_t field :
             {record.frameCount, record.sampleRateHz, record.sourceSampleRateHz, record.loopStartFrame,
              record.loopEndFrame, record.recordedStartFrame, record.recordedEndFrame})
            for (int shift = 0; shift < 32; shift += 8)
                bytes[at++] = static_cast<std::uint8_t>(field >> shift);
        return bytes;
    }

    OpenedSession openChunkSession(const std::vector<std::uint8_t>& bytes)
    {
        // Unlike openChunk, this does not demand that loop 1 opens. openedSession() reports a
        // missing loop as empty, which the save with an unreadable document may need.
        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
        processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        return openedSession();
    }

    // The session as an archive with the editor's ui states, as the editor saves one.
    juce::File writeArchive(const juce::File& folder)
    {
        // Reads the current processor, so it must run before an opening helper replaces that
        // processor.
        SessionArchiveWriteRequest request;
        request.loopUiStates = juce::var(new juce::DynamicObject());
        // The ui states are one object keyed by voice handle, the same key with which a test later
        // finds loop 1's ui in the load result.
        for (const auto handle : processor->getVoiceHandles())
            request.loopUiStates.getDynamicObject()->setProperty(
                juce::String(static_cast<juce::int64>(voiceHandleKey(handle))),
                buildLoopUiState(*processor->getPublishedLoopControls(handle),
                                 processor->findLoop(handle)->loopNumber, engine().getLoopState(handle)));
        // Named alike each time, so two archives written to one folder would replace each other.
        const auto archive = folder.getChildFile("session.zip");
        juce::String error;
        EXPECT_TRUE(SessionArchive::write(processor->loopList(), archive, request, &error)) << error;
        return archive;
    }

    OpenedSession openArchiveSession(const juce::File& archive, SessionArchiveLoadResult& read)
    {
        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
        // The result goes back to the caller as well, since the archive test checks its error list
        // and the ui states it read.
        EXPECT_TRUE(SessionArchive::read(processor->loopList(), archive, read)) << read.errorText;
        return openedSession();
    }

    static void expectSameFields(const std::optional<OpenedFields>& opened,
                                 const std::optional<OpenedFields>& expected)
    {
        // Two loops that both failed to open count as equal. If just one opened, the test stops
        // here before an empty value is read.
        ASSERT_EQ(opened.has_value(), expected.has_value()) << "the loop opens";
        if (!opened)
            return;
        expectSameLoop(opened->placement, expected->placement);
        const auto& values = opened->values;
        // Rate and pan must match exactly, while the start and length in seconds may differ by a
        // tenth of a frame.
        EXPECT_EQ(values.playbackRate, expected->values.playbackRate);
        EXPECT_EQ(values.pan, expected->values.pan);
        EXPECT_NEAR(values.loopStartSeconds, expected->values.loopStartSeconds, withinAFrame);
        EXPECT_NEAR(values.loopLengthSeconds, expected->values.loopLengthSeconds, withinAFrame);
    }

    // Every line about loop 1 that says why; none about another loop.
    static void expectLineFor(const LogCapture& log, const char* loopOne, const char* why)
    {
        // Checked for every row, also for those that expect no line of their own: an edit to loop
        // 1 must not make the log speak of loop 2.
        EXPECT_TRUE(log.matching("number=2").empty()) << "loop 2 opens as saved";
        if (why == nullptr)
            return;
        bool found = false;
        // The name of the loop and the reason must stand in the same line; a reason logged for
        // something else does not count.
        for (const auto& line : log.matching(why))
            found = found || line.find(loopOne) != std::string::npos;
        EXPECT_TRUE(found) << "a line names loop 1 and says: " << why;
    }
};

// A document's "name": value, its value replaced by text.
void replaceValue(std::string& document, const std::string& name, const std::string& text)
{
    // Finds the first place where the name stands as a key, quotes and colon included, so the same
    // word as a value is passed over. Where several loops have the key, the first in the text is
    // changed.
    const auto key = document.find("\"" + name + "\":");
    ASSERT_NE(key, std::string::npos) << name;
    // The key takes up the name and three more characters, two quotes and a colon: "pan": is six
    // long. Spaces after it are skipped, so compact and indented documents both work.
    const auto start = document.find_first_not_of(' ', key + name.size() + 3);
    // The value ends at the next comma, closing brace or newline. That fits numbers; a string
    // holding one of these characters would be cut short.
    const auto end = document.find_first_of(",}\n", start);
    document.replace(start, end - start, text);
}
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
    // Seven roads, each with a whole and a trimmed take, make 14 rounds. The trace names the round
    // in any failure.
    for (const Way& way : roads)
        for (const bool trimmed : {false, true})
        {
            SCOPED_TRACE(::testing::Message()
                         << (trimmed ? "a take trimmed inside itself, " : "a take, ") << way.name);
            // A new take for each round, so nothing a previous road did to the loop is carried
            // into this one.
            recordTake({"", 0.1, 0.1, false, 1.0});
            // Read before the trim, while the window is still the whole take; the bounds after the
            // road are judged against this.
            const auto take = engine().getLoopWindowSeconds(loop);
            if (trimmed)
                trimInsideTheTake(0.2, 0.8);
            const RegionFigures session = region();
            // Checked in the session first, so that a region already wrong before the road is not
            // blamed on the road.
            EXPECT_NEAR(session.start, take.start, oneFrame) << "the region is the take";
            EXPECT_NEAR(session.end, take.end, oneFrame);
            // The trimmed window starts 0.2 s into the take, so its fraction is 0.2 over the
            // take's length: 0.1 for a take of 2 s. Untrimmed it is 0.
            EXPECT_NEAR(session.windowFractionStart, trimmed ? 0.2 / (take.end - take.start) : 0.0, 1e-4);

            takeRoad(way.road);
            expectSameRegion(region(), session);
            // The span comes before the longest length, because it undoes the trim and puts the
            // window's start back on the take's start, from which the length is then stretched.
            const auto span = spanWholeRow();
            EXPECT_NEAR(span.start, take.start, oneFrame) << "the span gesture sets the take again";
            EXPECT_NEAR(span.end, take.end, oneFrame);
            const auto longest = lengthAtItsMaximum();
            // Audio recorded past the take is still there after the post-roll, so a clamp to the
            // end of the audio would let the window run on and fail here.
            EXPECT_NEAR(longest.end, take.end, oneFrame) << "the longest window ends with the take";
        }
}

// A save while the take's post-roll is still being written (an autosave, an app closed right after a stop) reopens
// as the take: its region and window are those the loop has once the post-roll ends, and it wraps cleanly both
// ways over what the post-roll had written by then.
TEST_F(LoopRegionRoads, ASaveDuringThePostRollReopensAsTheTake)
{
    constexpr int blocksIntoThePostRoll = 3; // 32 ms of a 0.1 s post-roll
    // The count of blocks comes last in the positional list, so the defaults before it have to be
    // spelled out.
    recordTake({"", 0.1, 0.1, false, 1.0, 0, Road::session, quietOverdubLevel, 1.0, 0.0, 1.0, false,
                blocksIntoThePostRoll});
    const auto take = engine().getLoopWindowSeconds(loop);
    const RegionFigures duringThePostRoll = region();
    EXPECT_NEAR(duringThePostRoll.start, take.start, oneFrame) << "in the session too";
    EXPECT_NEAR(duringThePostRoll.end, take.end, oneFrame);

    takeRoad(Road::hostRestore);
    // Compared with the take and not with the figures read during the post-roll. Nothing was
    // trimmed, so the window is the whole region, 0 to 1.
    expectSameRegion(region(), {take.start, take.end, 0.0, 1.0});
    const auto span = spanWholeRow();
    EXPECT_NEAR(span.start, take.start, oneFrame);
    EXPECT_NEAR(span.end, take.end, oneFrame);

    for (const double rate : {1.0, -1.0})
    {
        SCOPED_TRACE(::testing::Message() << "played at rate " << rate);
        // Records a new take for each direction and sends it down the same road, saved equally
        // early, before it is played and measured.
        const WrapFigures f =
            recordPlayAndMeasure({"", 0.1, 0.1, false, rate, 0, Road::hostRestore, quietOverdubLevel, 1.0,
                                  0.0, 1.0, false, blocksIntoThePostRoll});
        // Without at least two wraps the dip and the step below would say nothing about the wrap,
        // so they could pass for a loop that hardly played.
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
    // Whole blocks in one cycle, rounded down.
    const auto cycleBlocks = static_cast<int>(cycleSeconds * sampleRate / blockFrames);
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        spanWholeRow();
        EXPECT_TRUE(processor->startRecording(loop));
        // One and a half cycles, so the overdub crosses the wrap wherever in the loop it began.
        render(cycleBlocks * 3 / 2, Input::overdub);
        EXPECT_TRUE(processor->finishRecording(loop));
        // Input goes on for 20 blocks after the stop, so the save is not made at the very moment
        // the overdub ends.
        render(20, Input::overdub);
        takeRoad(Road::hostRestore);
        const RegionFigures after = region();
        // Each round goes on from the restored loop but is measured against the first take, so a
        // shift of one frame a round would add up and go over the tolerance by the later rounds.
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
        // Kept from before the save, since without its own members the region must fall back to
        // this recorded range and not to the take.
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
        // Makes sure there was something to take out. If saves stopped carrying regions, the rest
        // would still pass and prove nothing about older saves.
        EXPECT_EQ(stripped, 1) << "the loop's element carried its region";
        chunk.stateJson = juce::JSON::toString(document).toStdString();
        std::vector<std::uint8_t> older(stateChunkEncodedBytes(chunk));
        ASSERT_EQ(writeStateChunk(chunk, older), StateChunkError::none);

        ownProcessor = makePreparedProcessor(blockFrames);
        processor = ownProcessor.get();
        processor->setStateInformation(older.data(), static_cast<int>(older.size()));
        renderSilence(*processor);
        // value() throws when the loop is missing, which ends the test here.
        loop = processor->findLoopByNumber(1).value();
        const auto state = engine().getLoopState(loop);
        // The region is the wider recorded range here, while the window below is still the take.
        EXPECT_NEAR(state.regionStartSeconds, recorded.recordedStartSeconds, oneFrame);
        EXPECT_NEAR(state.regionEndSeconds, recorded.recordedEndSeconds, oneFrame);
        const auto window = engine().getLoopWindowSeconds(loop);
        EXPECT_NEAR(window.start, take.start, oneFrame);
        EXPECT_NEAR(window.end, take.end, oneFrame);

        EXPECT_EQ(engine().applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
        setRate(rate);
        // Cleared right before playing, so the wraps and the peak come from this pass and not from
        // the recording.
        output.clear();
        wrapFrames.clear();
        const auto cycleBlocks = static_cast<int>((take.end - take.start) * sampleRate / blockFrames);
        // Three cycles are rendered but two wraps are enough: the count of blocks was rounded
        // down, so the third wrap may fall just outside.
        render(3 * cycleBlocks, Input::silence);
        EXPECT_GE(wrapFrames.size(), 2u);
        // A silent loop would wrap without a fault, so the peak shows that audio was really heard.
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
    // Refers into the chunk, which stays as decoded because chunkWith works on a copy.
    const auto& snapshot = chunk.snapshots.front();
    const auto regions = readSavedLoopRegions(
        juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
    ASSERT_EQ(regions.size(), 1u);
    // Widened to signed 64 bits, so that one frame before or after a bound is plain arithmetic and
    // the rows can hold numbers far past the audio.
    const std::int64_t audio = snapshot.frameCount;
    const std::int64_t recordedStart = snapshot.recordedStartFrame;
    const std::int64_t recordedEnd = snapshot.recordedEndFrame;
    const std::int64_t windowStart = snapshot.loopStartFrame;
    const std::int64_t windowEnd = snapshot.loopEndFrame;
    const std::int64_t takeStart = regions.front().region.start;
    // Leaves room for a region that ends one frame past the recorded range and still lies inside
    // the audio, so that row tests the recorded range alone.
    ASSERT_LT(recordedEnd, audio) << "the recorded range ends before the audio";
    // Keeps the region 0 .. 1 wholly before the recorded range, and the frame before that range a
    // valid position.
    ASSERT_GT(recordedStart, 1) << "the recorded range starts past the buffer's first frames";
    ASSERT_LT(takeStart + 1000, windowStart) << "the take's first 1,000 frames lie before the window";
    // The rows use 3,900,000 as a start past the buffer's end, which holds only while the audio is
    // shorter.
    ASSERT_LT(audio, 3'900'000);

    // The reference for the refused rows: the same chunk with its region members taken out.
    const OpenedLoop older = openChunk(chunkWith(chunk, std::nullopt));
    EXPECT_NEAR(older.windowEnd - older.windowStart, 0.6, 2 * oneFrame) << "the window as saved";
    EXPECT_NEAR(older.regionStart, older.recordedStart, withinAFrame) << "the recorded range for a region";
    EXPECT_NEAR(older.regionEnd, older.recordedEnd, withinAFrame);

    // Parts of the reasons as the log words them; a change of those messages must be made here
    // too.
    const char* beyond = "beyond its audio";
    const char* outside = "outside its recorded range";
    const char* window = "does not hold its window";
    const char* olderForm = ""; // a form an older save gave already
    // Rows are told apart by comparing these pointers and not their text, so a row has to use the
    // variables themselves.
    const char* kept = nullptr;
    struct Row
    {
        const char* name;
        std::int64_t start;
        std::int64_t end;
        const char* why;
    };
    // Several rows break more than one rule, and the reason they expect fixes the order of the
    // checks: audio, then recorded range, then window. A region ending at audio + 1 also leaves
    // the recorded range but is called beyond the audio; 0 .. 1 also misses the window but is
    // called outside the recorded range. The last rows sit exactly on the bounds and show that
    // these are allowed.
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
        // Starts before the opening and lives for one row, so the lines counted below belong to
        // this row's region.
        LogCapture log;
        const OpenedLoop opened = openChunk(chunkWith(chunk, std::make_pair(row.start, row.end)));
        const auto lines =
            log.matching("region " + std::to_string(row.start) + ".." + std::to_string(row.end));
        if (row.why == kept)
        {
            // A kept region comes back as the row's frames turned into seconds, while the window
            // and the recorded range stay those of the older save.
            expectSameLoop(opened, {older.windowStart, older.windowEnd, row.start / sampleRate,
                                    row.end / sampleRate, older.recordedStart, older.recordedEnd});
            EXPECT_TRUE(lines.empty());
            continue;
        }
        expectSameLoop(opened, older);
        // An empty region opens like a save without one, but whether a line is logged for it is
        // left open.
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
    // Written while the processor that recorded the take is still in use; the openings below
    // replace it.
    ASSERT_TRUE(SessionArchive::write(processor->loopList(), archive, {}, &error)) << error;

    const OpenedLoop older = openArchive(archiveWith(archive, std::nullopt));
    EXPECT_NEAR(older.windowEnd - older.windowStart, 0.6, 2 * oneFrame) << "the window as saved";
    EXPECT_NEAR(older.regionStart, older.recordedStart, withinAFrame) << "the recorded range for a region";

    ZipReader reader;
    // Reads the archive as it was written, not the edited copies, to learn where the saved region
    // starts.
    ASSERT_TRUE(reader.open(archive.getFullPathName().toStdString()));
    const auto entry = readManifest(reader).getProperty("loops", {})[0];
    ASSERT_TRUE(entry.hasProperty("regionStartFrame")) << "the archive carried the loop's region";
    const auto first =
        static_cast<std::int64_t>(static_cast<juce::int64>(entry.getProperty("regionStartFrame", {})));
    // The window starts 0.2 s into the take, which is more than 1,000 frames at any rate above
    // 5,000 Hz, so a region of 1,000 frames from the take's start ends before the window begins.
    const RegionMembers members = std::make_pair(first, first + 1000);
    LogCapture log;
    const OpenedLoop opened = openArchive(archiveWith(archive, members));
    expectSameLoop(opened, older);
    const auto lines = log.matching("region " + std::to_string(first) + ".." + std::to_string(first + 1000));
    ASSERT_EQ(lines.size(), 1u) << "a line names the loop and why";
    EXPECT_NE(lines.front().find("[session_archive] loop[0] number=1"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("does not hold its window"), std::string::npos) << lines.front();
}
// A damaged or hand-edited project whose loop carries a field that cannot be that loop's (a window or recorded
// range that is not a span of its audio, a rate no audio device runs at, a rate or length its controls cannot
// take) opens as the same project saved without that field, and a line says which loop and why; the other loop
// opens as saved. Region members are read by the archive's number rule; a document that is no JSON is refused
// whole, as before.
TEST_F(HandEditedFields, AChunkFieldThatCannotBeTheLoopsOpensAsASaveWithoutIt)
{
    makeSession();
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    StateChunk chunk;
    ASSERT_EQ(decodeStateChunk(saved.getData(), saved.getSize(), chunk), StateChunkError::none);
    ASSERT_EQ(chunk.snapshots.size(), 2u);
    const auto& take = chunk.snapshots.front();
    ASSERT_EQ(take.loopNumber, 1u);
    // Parsed from the same text the edits later change, to learn where each loop's region lies;
    // the first belongs to loop 1.
    const auto regions = readSavedLoopRegions(
        juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size())));
    ASSERT_EQ(regions.size(), 2u);
    const auto region = regions.front().region;
    const std::uint32_t audio = take.frameCount;
    // Lets the row with a window 10 to 20 frames past the recorded range stay inside the audio, so
    // it is refused for the recorded range and not for the audio.
    ASSERT_LT(take.recordedEndFrame + 20, audio) << "the recorded range ends well before the audio";
    // If the window already filled its region, falling back to the region could not be told from
    // opening as saved.
    ASSERT_LT(region.start, take.loopStartFrame) << "the window is trimmed inside the take";

    using Record = LoopAudioSnapshot;
    using Element = juce::DynamicObject;
    const auto setWindow = [](std::uint32_t start, std::uint32_t end)
    {
        // The returned edit runs long after this call has ended, so it keeps the bounds by value.
        return [=](Record& record, Element&)
        {
            record.loopStartFrame = start;
            record.loopEndFrame = end;
        };
    };
    const auto setRecorded = [](std::uint32_t start, std::uint32_t end)
    {
        return [=](Record& record, Element&)
        {
            record.recordedStartFrame = start;
            record.recordedEndFrame = end;
        };
    };
    const auto setRates = [](std::uint32_t sampleRate, std::uint32_t sourceRate)
    {
        return [=](Record& record, Element&)
        {
            record.sampleRateHz = sampleRate;
            record.sourceSampleRateHz = sourceRate;
        };
    };
    const auto setValue = [](const char* key, double value)
    { return [=](Record&, Element& element) { element.setProperty(key, value); }; };
    const auto without = [](const char* key)
    { return [=](Record&, Element& element) { element.removeProperty(key); }; };
    // Doubles on purpose: a whole frame is then written as 9600.0 instead of 9600, which must
    // still be read as frame 9600, while 9600.5 is no frame and the members are left out.
    const auto regionMembers = [](double start, double end)
    {
        return [=](Record&, Element& element)
        {
            element.setProperty("regionStartFrame", start);
            element.setProperty("regionEndFrame", end);
        };
    };

    // What each form opens as: the same save without the field.
    std::map<std::string, ChunkEdit> references{
        {"as saved", {}},
        {"window on its region", {setWindow(region.start, region.end), {}}},
        {"window on its recorded range, no region",
         {[&](Record& record, Element& element)
          {
              // Reads the recorded range from the record it is editing, then takes the region out,
              // since a loop with a region would fall back to that instead.
              setWindow(record.recordedStartFrame, record.recordedEndFrame)(record, element);
              setRegionMembers(element, std::nullopt);
          },
          {}}},
        {"all its audio recorded", {setRecorded(0, audio), {}}},
        {"audio at 44.1 kHz", {setRates(44100, 44100), {}}},
        {"without its rate", {without("playbackRate"), {}}},
        {"without its length", {without("loopLengthSeconds"), {}}},
        {"without region members",
         {[](Record&, Element& element) { setRegionMembers(element, std::nullopt); }, {}}},
        {"no document", {{}, [](std::string& text) { text.clear(); }}},
    };
    std::map<std::string, OpenedSession> opened;
    // Each reference goes through the same encoder and reader as the damaged rows, so a difference
    // between them comes from the field alone.
    for (const auto& [name, edit] : references)
        opened[name] = openChunkSession(chunkEdited(chunk, edit));
    ASSERT_TRUE(opened["window on its region"].take.has_value());
    EXPECT_NEAR(opened["window on its region"].take->placement.windowStart, region.start / sampleRate,
                withinAFrame);
    // If the saved rate were the one a new loop has, the rows with a refused rate would pass even
    // when nothing was refused.
    EXPECT_NE(opened["as saved"].take->values.playbackRate,
              opened["without its rate"].take->values.playbackRate);

    struct Row
    {
        const char* name;
        ChunkEdit edit;
        const char* opensAs;
        const char* why; // a line names loop 1 and says it; none for forms an older build dropped silently too
    };
    const std::uint32_t start = take.loopStartFrame;
    const std::uint32_t end = take.loopEndFrame;
    const std::uint32_t recordedStart = take.recordedStartFrame;
    const std::uint32_t recordedEnd = take.recordedEndFrame;
    // The fallbacks differ by field: a bad window opens on the region, a bad recorded range as the
    // whole audio, and a bad source rate as the record's sample rate, so 0 beside 44,100 opens as
    // 44,100 for both. The window from audio - 10 to audio + 10 also lies past the recorded range,
    // yet its reason is the audio, so that is checked first. 4,294,967,295 is the largest value
    // the 32-bit field can hold.
    const Row rows[] = {
        {"a reversed window",
         {setWindow(end, start), {}},
         "window on its region",
         "is not a span of its audio"},
        {"an empty window",
         {setWindow(start, start), {}},
         "window on its region",
         "is not a span of its audio"},
        {"a window past its audio",
         {setWindow(audio - 10, audio + 10), {}},
         "window on its region",
         "is not a span of its audio"},
        {"a window past its recorded range",
         {setWindow(recordedEnd + 10, recordedEnd + 20), {}},
         "window on its region",
         "lies outside its recorded range"},
        {"a reversed window and no region",
         {[&](Record& record, Element& element)
          {
              // With neither a usable window nor a region, the recorded range is what is left for
              // the window.
              setWindow(end, start)(record, element);
              setRegionMembers(element, std::nullopt);
          },
          {}},
         "window on its recorded range, no region",
         "with its recorded range for a window"},
        {"a reversed recorded range",
         {setRecorded(recordedEnd, recordedStart), {}},
         "all its audio recorded",
         "recorded range"},
        {"a recorded range one frame past its audio",
         {setRecorded(recordedStart, audio + 1), {}},
         "all its audio recorded",
         "recorded range"},
        {"a source rate of 4,294,967,295 Hz",
         {setRates(48000, 4294967295u), {}},
         "as saved",
         "source rate 4294967295 Hz"},
        {"both rates 4,294,967,295 Hz",
         {setRates(4294967295u, 4294967295u), {}},
         "as saved",
         "sample rate 4294967295 Hz"},
        {"a source rate of 0 beside audio at 44.1 kHz",
         {setRates(44100, 0), {}},
         "audio at 44.1 kHz",
         "source rate 0 Hz"},
        {"a rate of -1e9", {setValue("playbackRate", -1e9), {}}, "without its rate", "playbackRate -1e+09"},
        {"a rate of 4.5", {setValue("playbackRate", 4.5), {}}, "without its rate", "playbackRate 4.5"},
        {"a length of -2 s",
         {setValue("loopLengthSeconds", -2.0), {}},
         "without its length",
         "loopLengthSeconds -2"},
        {"a length of 1e9 s",
         {setValue("loopLengthSeconds", 1e9), {}},
         "without its length",
         "loopLengthSeconds 1e+09"},
        {"region members written with a decimal point",
         {regionMembers(region.start, region.end), [&](const std::string& text)
          { EXPECT_NE(text.find(std::to_string(region.start) + ".0"), std::string::npos) << text; }},
         "as saved",
         nullptr},
        {"region members of a frame and a half",
         {regionMembers(region.start + 0.5, region.end + 0.5), {}},
         "without region members",
         nullptr},
        {"a NaN literal in the document",
         {{}, [](std::string& text) { replaceValue(text, "pan", "NaN"); }},
         "no document",
         nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.name << ", which opens as the save " << row.opensAs);
        LogCapture log;
        const OpenedSession session = openChunkSession(chunkEdited(chunk, row.edit));
        // at() throws for a name that is not among the references, where operator[] would quietly
        // add an empty session to compare with.
        const OpenedSession& expected = opened.at(row.opensAs);
        expectSameFields(session.take, expected.take);
        // Loop 2 is compared with the same reference and not with "as saved", because one document
        // holds both loops' elements and an unreadable one changes how both open.
        expectSameFields(session.other, expected.other);
        expectLineFor(log, "[save] set_state loop number=1: ", row.why);
    }
}

// The same for a session archive, whose ui values set the window and rate a loop opens with, as the editor reads
// them back: a loop's value its controls cannot take opens as the archive without it (a length the window the
// engine metadata places, a rate a new loop's).
TEST_F(HandEditedFields, AnArchiveFieldThatCannotBeTheLoopsOpensAsAnArchiveWithoutIt)
{
    makeSession();
    const TemporaryFolder temporary{"vorl-hand-edited-archive"};
    // Has to come before the first opening, which replaces the processor holding the session.
    const auto archive = writeArchive(temporary.folder);

    ZipReader reader;
    ASSERT_TRUE(reader.open(archive.getFullPathName().toStdString()));
    const auto entry = readManifest(reader).getProperty("loops", {})[0];
    ASSERT_TRUE(entry.hasProperty("regionStartFrame"));
    const auto regionStart = static_cast<std::uint32_t>(static_cast<juce::int64>(entry["regionStartFrame"]));
    const auto regionEnd = static_cast<std::uint32_t>(static_cast<juce::int64>(entry["regionEndFrame"]));
    // The length of loop 1's audio in frames: the entry's size less a 44-byte header, at 8 bytes a
    // frame. An entry of 384,044 bytes gives 48,000.
    const auto audio = static_cast<std::uint32_t>((reader.entrySize("loops/000.wav") - 44) / 8);

    using Entry = juce::DynamicObject;
    using Engine = juce::DynamicObject;
    using Ui = juce::DynamicObject;
    // Edits of the engine object place the audio and give its rates, those of the ui object set
    // controls, and region members go into the manifest entry. An edit has to reach the right one
    // of the three to have its effect.
    const auto engineValues = [](std::vector<std::pair<const char*, juce::var>> values)
    {
        return [=](Entry&, Engine& engineObject, Ui&)
        {
            for (const auto& [key, value] : values)
                engineObject.setProperty(key, value);
        };
    };
    const auto uiValue = [](const char* key, double value)
    { return [=](Entry&, Engine&, Ui& ui) { ui.setProperty(key, value); }; };
    const auto withoutUi = [](std::vector<const char*> keys)
    {
        return [=](Entry&, Engine&, Ui& ui)
        {
            for (const auto* key : keys)
                ui.removeProperty(key);
        };
    };
    const auto regionMembers = [](double start, double end)
    {
        return [=](Entry& manifestEntry, Engine&, Ui&)
        {
            manifestEntry.setProperty("regionStartFrame", start);
            manifestEntry.setProperty("regionEndFrame", end);
        };
    };
    // The ui's window is what a loop normally opens with, so it is taken out wherever the window
    // in the engine object is to decide.
    const auto windowless = withoutUi({"loopStartSeconds", "loopLengthSeconds"});

    std::map<std::string, ArchiveEdit> references{
        {"as saved", {}},
        {"audio at 44.1 kHz", {engineValues({{"sampleRateHz", 44100}, {"sourceSampleRateHz", 44100}}), {}}},
        {"without its rate", {withoutUi({"playbackRate"}), {}}},
        {"window on its region",
         {[&](Entry& manifestEntry, Engine& engineObject, Ui& ui)
          {
              // Cast to int, a type juce::var can hold, since the bounds are unsigned here.
              engineValues({{"loopStartFrame", static_cast<int>(regionStart)},
                            {"loopEndFrame", static_cast<int>(regionEnd)}})(manifestEntry, engineObject, ui);
              windowless(manifestEntry, engineObject, ui);
          },
          {}}},
        {"all its audio recorded",
         {engineValues({{"recordedStartFrame", 0}, {"recordedEndFrame", static_cast<int>(audio)}}), {}}},
        {"without region members",
         {[](Entry& manifestEntry, Engine&, Ui&) { setRegionMembers(manifestEntry, std::nullopt); }, {}}},
    };
    // The map is walked in the order of its names here and again below, so the position of an
    // archive in the list matches its name.
    std::vector<ArchiveEdit> edits;
    for (const auto& [name, edit] : references)
        edits.push_back(edit);
    const auto referenceArchives = archivesEdited(archive, edits);
    std::map<std::string, OpenedSession> opened;
    for (const auto& [name, edit] : references)
    {
        SessionArchiveLoadResult read;
        // The size of the map so far is the index of the next archive. Since C++17 the right side
        // of an assignment is evaluated first, so the first name reads index 0 before its entry is
        // added.
        opened[name] = openArchiveSession(referenceArchives[opened.size()], read);
    }
    // The saved rate must differ from a new loop's, or the row with a refused rate would prove
    // nothing.
    EXPECT_NE(opened["as saved"].take->values.playbackRate,
              opened["without its rate"].take->values.playbackRate);
    ASSERT_TRUE(opened["window on its region"].take.has_value());
    EXPECT_NEAR(opened["window on its region"].take->placement.windowStart, regionStart / sampleRate,
                withinAFrame);
    // The end is checked as well as the start, so the reference is known to be the region itself
    // and not merely a window that begins there.
    EXPECT_NEAR(opened["window on its region"].take->placement.windowEnd, regionEnd / sampleRate,
                withinAFrame);

    struct Row
    {
        const char* name;
        ArchiveEdit edit;
        const char* opensAs; // none: the loop does not open
        const char* why;
    };
    // A refused length opens as saved here, because the engine object still has the window; in a
    // chunk it opens as the save without its length. The row without a window in its ui shows that
    // the engine object alone gives the saved window. The large rates are 64-bit values because
    // they do not fit an int.
    const Row rows[] = {
        {"both rates 4,294,967,295 Hz",
         {engineValues(
              {{"sampleRateHz", juce::int64{4294967295}}, {"sourceSampleRateHz", juce::int64{4294967295}}}),
          {}},
         "as saved",
         "source rate 4294967295 Hz"},
        {"a source rate of 4,294,967,295 Hz beside audio at 44.1 kHz",
         {engineValues({{"sampleRateHz", 44100}, {"sourceSampleRateHz", juce::int64{4294967295}}}), {}},
         "audio at 44.1 kHz",
         "source rate 4294967295 Hz"},
        {"a sample rate of 4,294,967,295 Hz and no source rate",
         {[](Entry&, Engine& engineObject, Ui&)
          {
              // With the source rate gone, the sample rate is the one left to judge, and the line
              // must name it.
              engineObject.setProperty("sampleRateHz", juce::int64{4294967295});
              engineObject.removeProperty("sourceSampleRateHz");
          },
          {}},
         "as saved",
         "sample rate 4294967295 Hz"},
        {"a length of -2 s", {uiValue("loopLengthSeconds", -2.0), {}}, "as saved", "loopLengthSeconds -2"},
        {"a length of 1e9 s", {uiValue("loopLengthSeconds", 1e9), {}}, "as saved", "loopLengthSeconds 1e+09"},
        {"no window in its ui", {windowless, {}}, "as saved", nullptr},
        {"a rate of -1e9", {uiValue("playbackRate", -1e9), {}}, "without its rate", "playbackRate -1e+09"},
        {"a reversed window and no window in its ui",
         {[&](Entry& manifestEntry, Engine& engineObject, Ui& ui)
          {
              // The start is kept before it is overwritten, so the two bounds really change
              // places.
              const auto start = engineObject.getProperty("loopStartFrame");
              engineObject.setProperty("loopStartFrame", engineObject.getProperty("loopEndFrame"));
              engineObject.setProperty("loopEndFrame", start);
              // Without this the window in the ui would set the loop right again and the reversed
              // one would not show in the result.
              windowless(manifestEntry, engineObject, ui);
          },
          {}},
         "window on its region",
         "is not a span of its audio"},
        {"a reversed recorded range",
         {[](Entry&, Engine& engineObject, Ui&)
          {
              // The same exchange for the recorded range. The ui's window stays in place here.
              const auto start = engineObject.getProperty("recordedStartFrame");
              engineObject.setProperty("recordedStartFrame", engineObject.getProperty("recordedEndFrame"));
              engineObject.setProperty("recordedEndFrame", start);
          },
          {}},
         "all its audio recorded",
         "recorded range"},
        {"region members written with a decimal point",
         {regionMembers(regionStart, regionEnd), {}},
         "as saved",
         nullptr},
        {"region members of a frame and a half",
         {regionMembers(regionStart + 0.5, regionEnd + 0.5), {}},
         "without region members",
         nullptr},
        {"a NaN literal in its document",
         {{}, [](std::string& text) { replaceValue(text, "pan", "NaN"); }},
         nullptr,
         nullptr},
    };
    edits.clear();
    for (const Row& row : rows)
        edits.push_back(row.edit);
    // Built in the order of the rows, in a single run of the script, and looked up below by the
    // row's position.
    const auto rowArchives = archivesEdited(archive, edits);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.name << ", which opens as the archive "
                                          << (row.opensAs != nullptr ? row.opensAs : "without the loop"));
        LogCapture log;
        SessionArchiveLoadResult read;
        // The row's distance from the start of the table is its index. This needs the loop
        // variable to be a reference into the table, since a copy would have an unrelated address.
        const OpenedSession session =
            openArchiveSession(rowArchives[static_cast<std::size_t>(&row - rows)], read);
        if (row.opensAs == nullptr)
        {
            EXPECT_FALSE(session.take.has_value());
            // The whole list is compared, so a second error, for instance about loop 2, fails too.
            EXPECT_EQ(read.errors, juce::StringArray{"loop[0]: invalid loop json"});
        }
        else
        {
            expectSameFields(session.take, opened.at(row.opensAs).take);
        }
        // Loop 2 is expected as saved in every row, even where loop 1 does not open: its document
        // is an entry of its own, which the edits do not touch.
        expectSameFields(session.other, opened.at("as saved").other);
        expectLineFor(log, "[session_archive] loop[0] number=1: ", row.why);
        // A loop that did not open has no handle to look up and no ui to compare.
        if (!session.take)
            continue;
        // The editor pushes the ui it reads back to the loop: it holds what the loop opened with.
        const auto ui = read.loopUiStates.getProperty(
            juce::String(static_cast<juce::int64>(voiceHandleKey(*processor->findLoopByNumber(1)))), {});
        // Loop 1 was looked up by number for its key, since the fixture's handle may be on loop 2
        // by now. A refused value left in this ui would be sent back to the loop and undo the
        // fallback checked above.
        EXPECT_EQ(static_cast<double>(ui["playbackRate"]), session.take->values.playbackRate);
        EXPECT_NEAR(static_cast<double>(ui["loopStartSeconds"]), session.take->values.loopStartSeconds,
                    withinAFrame);
        EXPECT_NEAR(static_cast<double>(ui["loopLengthSeconds"]), session.take->values.loopLengthSeconds,
                    withinAFrame);
    }
}
} // namespace vorl::test
