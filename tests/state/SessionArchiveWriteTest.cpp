// Session archives as written: read by unzip and Python's zipfile and scipy, read back by the reader, and
// left untouched when the disk fills up.

#include "controls/ParameterTable.h"
#include "state/SessionArchive.h"
#include "state/SessionArchiveDialogs.h"
#include "state/SessionArchiveJobs.h"
#include "state/SessionDocuments.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace vorl::sessiontest
{
namespace
{
using settingstest::runPython;
using test::TemporaryFolder;

// Checks the archive's entries, their compression, the manifest and every WAV against raw float32 files the
// test wrote from the loop buffers: argv = archive, expected 000, expected 001.
constexpr const char* inspectArchive = R"(
import io, json, sys, zipfile
import numpy as np
from scipy.io import wavfile
archive, expected = sys.argv[1], sys.argv[2:]
z = zipfile.ZipFile(archive)
names = [i.filename for i in z.infolist()]
want = ['loops/000.wav', 'loops/000.json', 'loops/001.wav', 'loops/001.json', 'session_global.json', 'manifest.json']
assert names == want, names
for i in z.infolist():
    assert i.compress_type == zipfile.ZIP_DEFLATED, (i.filename, i.compress_type)
    assert i.flag_bits & 0x6 == 0x2, (i.filename, hex(i.flag_bits))
manifest = json.loads(z.read('manifest.json'), object_pairs_hook=lambda p: p)
keys = [k for k, _ in manifest]
assert keys == ['schemaVersion', 'createdLocalDate', 'loopCount', 'globalStatePath', 'selectedLoopIndex', 'loops'], keys
m = dict(manifest)
assert m['selectedLoopIndex'] == 1 and m['loopCount'] == 2 and m['schemaVersion'] == 2, m
for n, raw in enumerate(expected):
    data = z.read('loops/%03d.wav' % n)
    rate, samples = wavfile.read(io.BytesIO(data))
    assert rate == 48000 and samples.dtype == np.float32 and samples.shape[1] == 2, (rate, samples.dtype, samples.shape)
    assert len(data) == 44 + 8 * samples.shape[0], len(data)
    want = np.fromfile(raw, dtype='<f4').reshape(-1, 2)
    assert np.array_equal(samples, want), n
    doc = json.loads(z.read('loops/%03d.json' % n))
    assert list(doc) == ['engine', 'ui'], list(doc)
    print(n, doc['ui']['volumeDb'], doc['ui']['loopNumber'], doc['engine']['loopStartFrame'], doc['engine']['loopEndFrame'])
)";

// Writes interleaved left and right float32 frames, the layout the script reads back with
// reshape(-1, 2). The loop's doubles are narrowed here just as the archive's WAV must narrow them,
// since the script compares sample for sample. The script reads little-endian floats, so this
// relies on a little-endian machine. The stream closes on return, so the file is complete before
// Python opens it.
void writeFloats(const juce::File& file, const LoopRecord& record)
{
    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary);
    for (std::size_t i = 0; i < record.left.size(); ++i)
    {
        const float frame[2] = {static_cast<float>(record.left[i]), static_cast<float>(record.right[i])};
        out.write(reinterpret_cast<const char*>(frame), sizeof(frame));
    }
}

// sha256sum prints the digest as 64 hex digits, followed by the file name. If the tool prints
// nothing, the result is an empty string, so a caller should check the length before comparing two
// digests.
std::string sha256(const juce::File& file)
{
    return runTool({"sha256sum", file.getFullPathName()}).output.substr(0, 64);
}

// A processor with two loops and an editor holding records for them. The processor is declared
// first because the editor is built on it and must be destroyed before it.
struct TwoLoopSession
{
    std::unique_ptr<VORLProcessor> processor = test::makeProcessor();
    WindowlessEditor editor{*processor};
    VoiceHandle first;
    VoiceHandle second;

    TwoLoopSession()
    {
        auto& p = *processor;
        p.clearAllLoops();
        // Loop 1 has 4096 frames with its window at 480 to 2880, loop 2 has 2048 with its window
        // at 0 to 1024. Lengths and windows all differ, so swapped loops show up in the checks.
        first = makeLoopWithAudio(p, 1, 4096, 480, 2880);
        second = makeLoopWithAudio(p, 2, 2048, 0, 1024);
        // Loop 1 muted in the editor's record: silence must survive the trip.
        LoopControls muted;
        // JSON has no infinity: the archive holds this as -160.0, the value the Python script
        // prints.
        muted.parameters.volumeDb = -std::numeric_limits<double>::infinity();
        // The record states in seconds the window the engine has in frames: 480 / 48000 is 0.01 s
        // and 2400 / 48000 is 0.05 s, so frames 480 to 2880. If the two disagreed, the tests
        // couldn't tell which one was written.
        muted.parameters.loopStartSeconds = 480.0 / 48000.0;
        muted.parameters.loopLengthSeconds = 2400.0 / 48000.0;
        editor.records[voiceHandleKey(first)] = muted;
        LoopControls plain;
        plain.parameters.loopLengthSeconds = 1024.0 / 48000.0;
        editor.records[voiceHandleKey(second)] = plain;
        // Selecting the second loop makes the manifest's selectedLoopIndex 1, which the Python
        // script asserts. The default of -1 or a plain 0 would not pass.
        editor.selected = second;
        p.publishControlStateNow();
        test::renderSilence(p);
    }
};
} // namespace

// The same archive is checked three ways: by outside tools, by the reader alone into a second
// processor, and by a load job that also has to fill the editor's records and selection.
TEST(SessionArchiveWrite, UnzipAndPythonReadTheArchiveAndTheReaderBringsItBack)
{
    TemporaryFolder temporary{"vorl-archive-test"};
    TwoLoopSession session;
    // The upper-case extension has to survive the save: the tools below look for the file under
    // exactly this name.
    const auto archive = temporary.folder.getChildFile("Session.ZIP");
    {
        SessionArchiveJobs jobs(session.editor, session.processor->loopList());
        jobs.save(archive);
        ASSERT_TRUE(runSessionJobs(jobs));
    }
    ASSERT_EQ(session.editor.toasts, std::vector<std::string>{"saving session"});

    // unzip -t unpacks each entry in memory and checks its CRC; it writes no files.
    const auto unzip = runTool({"unzip", "-t", archive.getFullPathName()});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;

    const auto raw0 = temporary.folder.getChildFile("000.f32");
    const auto raw1 = temporary.folder.getChildFile("001.f32");
    writeFloats(raw0, *session.processor->findLoop(session.first));
    writeFloats(raw1, *session.processor->findLoop(session.second));
    const auto python = runPython(
        inspectArchive, {archive.getFullPathName(), raw0.getFullPathName(), raw1.getFullPathName()});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    // The fields are index, volumeDb, loopNumber, loopStartFrame and loopEndFrame. The muted loop
    // shows -160.0, the other 0.0.
    EXPECT_EQ(python.output, "0 -160.0 1 480 2880\n1 0.0 2 0 1024\n");

    // Read back into another processor: same numbers, audio, windows and the silence.
    const auto restored = test::makeProcessor();
    WindowlessEditor editor(*restored);
    SessionArchiveLoadResult result;
    ASSERT_TRUE(SessionArchive::read(restored->loopList(), archive, result)) << result.errorText;
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.joinIntoString(" | ");
    EXPECT_EQ(result.loadedLoopCount, 2);
    EXPECT_FALSE(restored->isSuspended());
    ASSERT_EQ(loopNumbers(*restored), (std::vector<int>{1, 2}));
    test::renderSilence(*restored);
    const auto handles = restored->getVoiceHandles();
    ASSERT_TRUE(result.selectedLoop.has_value());
    EXPECT_TRUE(sameVoiceHandle(*result.selectedLoop, handles[1]));
    for (std::size_t n = 0; n < 2; ++n)
    {
        SCOPED_TRACE(n);
        const auto& original = *session.processor->findLoop(n == 0 ? session.first : session.second);
        const auto& loaded = *restored->findLoop(handles[n]);
        ASSERT_EQ(loaded.left.size(), original.left.size());
        for (std::size_t i = 0; i < original.left.size(); ++i)
        {
            // The WAV holds float32, so the loaded value is the original rounded once to float.
            // Widening a float to double loses nothing, hence exact equality instead of a
            // tolerance.
            ASSERT_EQ(loaded.left[i], static_cast<double>(static_cast<float>(original.left[i]))) << i;
            ASSERT_EQ(loaded.right[i], static_cast<double>(static_cast<float>(original.right[i]))) << i;
        }
        EXPECT_EQ(test::windowFrames(*restored, handles[n]),
                  test::windowFrames(*session.processor, n == 0 ? session.first : session.second));
    }
    // At or below -160 dB counts as silence, whether the engine holds the written floor or minus
    // infinity.
    EXPECT_LE(restored->getEngine().getLoopState(handles[0]).volumeDbTarget, -160.0);
    EXPECT_EQ(restored->getEngine().getLoopState(handles[1]).volumeDbTarget, 0.0);

    // The editor's side takes the records and the selection.
    {
        SessionArchiveJobs jobs(editor, restored->loopList());
        jobs.load(archive);
        ASSERT_TRUE(runSessionJobs(jobs));
    }
    EXPECT_EQ(editor.toasts, std::vector<std::string>{"loading session"});
    EXPECT_EQ(editor.messages.back(), "Loading session 100%");
    // The load job read the archive a second time and replaced the loops, so the handles are
    // fetched anew.
    const auto reloaded = restored->getVoiceHandles();
    // The count comes first because operator[] on the next line would insert a default record and
    // blur a missing one.
    ASSERT_EQ(editor.records.count(voiceHandleKey(reloaded[0])), 1u);
    EXPECT_LE(editor.records[voiceHandleKey(reloaded[0])].parameters.volumeDb, -160.0);
    EXPECT_TRUE(editor.selected && sameVoiceHandle(*editor.selected, reloaded[1]));
}

TEST(SessionArchiveWrite, ALoopWithoutUiStateStartsItsWindowWhereTheEngineHasIt)
{
    TemporaryFolder temporary{"vorl-archive-test"};
    // The first loop's window starts at 480 rather than 0, so a writer that fell back to a default
    // window instead of asking the engine would be caught.
    TwoLoopSession session;
    // No ui states in the request: the writer builds them from the engine.
    const auto archive = temporary.folder.getChildFile("nested/folder/take.zip");
    // The folders nested/folder don't exist yet, so the write has to create them. The empty
    // request carries neither ui states nor a selection.
    ASSERT_TRUE(SessionArchive::write(session.processor->loopList(), archive, {}, nullptr));

    const auto restored = test::makeProcessor();
    SessionArchiveLoadResult result;
    ASSERT_TRUE(SessionArchive::read(restored->loopList(), archive, result));
    test::renderSilence(*restored);
    const auto handles = restored->getVoiceHandles();
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(test::windowFrames(*restored, handles[0]), (std::pair<long long, long long>{480, 2880}));
    EXPECT_TRUE(sameVoiceHandle(*result.selectedLoop, handles[0])); // -1 selects the first loaded loop
}

TEST(SessionArchiveWrite, AFullDiskLeavesTheOldArchiveAndNoTemporaryFile)
{
    TemporaryFolder temporary{"vorl-archive-test"};
    TwoLoopSession session;
    const auto archive = temporary.folder.getChildFile("session.zip");
    ASSERT_TRUE(SessionArchive::write(session.processor->loopList(), archive, {}, nullptr));
    const auto before = sha256(archive);
    // Without this check a failing sha256sum could give two equal empty strings, and the
    // comparison at the end would pass without having compared anything.
    ASSERT_EQ(before.size(), 64u);

    // Four loops of noise: each exported file fits under the limit, the zip holding all four does not.
    {
        // The change spans clearing, creating and filling the loops, and ends with this block,
        // before the archive is written.
        const VORLProcessor::StructuralChange change(*session.processor);
        session.processor->clearAllLoops();
        // Noise hardly shrinks under deflate, which keeps the zip's size close to that of its
        // files. The fixed seed makes the sizes the same on each run.
        juce::Random random(7);
        for (int number = 1; number <= 4; ++number)
        {
            // 12000 frames of two float32 channels are 96000 bytes plus a 44-byte header: one
            // exported WAV stays below the limit of 150000, while four come to about 384 kB.
            const auto loop = session.processor->loopList()
                                  .createLoop(12000, std::nullopt, std::nullopt, number)
                                  .loop.value();
            auto& record = *session.processor->findLoop(loop);
            for (std::size_t i = 0; i < record.left.size(); ++i)
            {
                record.left[i] = random.nextDouble() - 0.5;
                record.right[i] = random.nextDouble() - 0.5;
            }
            // Comes after the samples are written, since it places the audio the loop's buffers
            // now hold.
            test::placeWrittenAudio(*session.processor, loop);
        }
    }
    test::LogCapture log;
    // The function under the limit answers 0 only if the write was refused with the expected
    // message, so a write that succeeds and one that fails for another reason both give 1.
    const int exitCode = settingstest::runWithFileSizeLimit(
        static_cast<rlim_t>(150000),
        [&]
        {
            juce::String error;
            const bool written = SessionArchive::write(session.processor->loopList(), archive, {}, &error);
            return !written && error == "Failed to write zip archive" ? 0 : 1;
        });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(sha256(archive), before);
    // Counts files and folders directly in the temporary folder. The old archive must be the one
    // thing left; a temporary file or export folder would raise the count and be reported.
    const auto left = temporary.folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ(left.size(), 1) << left[left.size() - 1].getFullPathName();
}

// Counts its turns on the message thread.
class MessageThreadTurns : public juce::Timer
{
  public:
    // JUCE calls timers on the message thread, so the count moves only while that thread handles
    // its messages. It is atomic because the save's worker reads it.
    MessageThreadTurns() { startTimer(1); }
    // Stopped here, while the object is still whole, so that no callback can arrive after the
    // derived part is gone.
    ~MessageThreadTurns() override { stopTimer(); }
    void timerCallback() override { ++turns; }
    std::atomic<int> turns{0};
};

// The injected slow writer holds each loop's files until the message thread's timer has fired a few times:
// a save on the message thread would never see it fire.
TEST(SessionArchiveJobs, ASlowSaveLeavesTheMessageThreadRunningAndTheNextJobsWait)
{
    TemporaryFolder temporary{"vorl-archive-test"};
    TwoLoopSession session;
    const auto first = temporary.folder.getChildFile("first.zip");
    const auto second = temporary.folder.getChildFile("second.zip");
    MessageThreadTurns timer;
    // Written by the worker, read once the jobs have finished.
    std::vector<bool> messageThreadRan, firstWritten;
    // Declared after the timer, the vectors and the files its callback captures by reference, so
    // it is destroyed before them and the worker can't reach a dead local.
    SessionArchiveJobs jobs(session.editor, session.processor->loopList());
    // Called on the worker once for each loop written. Two saves of two loops make four calls,
    // which is the length of both vectors checked below.
    jobs.loopWritten = [&](int)
    {
        const int before = timer.turns.load();
        // The wait ends after two seconds at the latest. A save that ran on the message thread
        // would then record false and fail the test instead of hanging it.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 2000.0;
        while (timer.turns.load() < before + 3 && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        messageThreadRan.push_back(timer.turns.load() >= before + 3);
        // Notes whether the first archive exists under its final name yet. It must be absent for
        // both loops of its own save, as the file appears only when complete, and present for both
        // loops of the second save.
        firstWritten.push_back(first.existsAsFile());
    };
    // All three jobs are queued before the first can finish. The load reads what the second save
    // writes, so running them out of order would find no archive.
    jobs.save(first);
    jobs.save(second);
    jobs.load(second);
    EXPECT_FALSE(jobs.isIdle());
    ASSERT_TRUE(runSessionJobs(jobs));

    EXPECT_EQ(messageThreadRan, std::vector<bool>(4, true));
    EXPECT_EQ(firstWritten, (std::vector<bool>{false, false, true, true})) << "the second save waited";
    EXPECT_EQ(session.editor.toasts,
              (std::vector<std::string>{"saving session", "saving session", "loading session"}))
        << "the load waited for the save of its archive";
    EXPECT_EQ(loopNumbers(*session.processor), (std::vector<int>{1, 2}));

    // The message toast: each job's share rises from 0 % and ends at 100 %.
    std::vector<std::pair<std::string, int>> shown;
    for (const auto& message : session.editor.messages)
    {
        // Splits a message such as "Saving session 50%" at its last space into the job's text and
        // the number; getIntValue stops at the percent sign.
        const auto text = juce::String(message);
        ASSERT_TRUE(text.endsWith("%")) << message;
        shown.emplace_back(text.upToLastOccurrenceOf(" ", false, false).toStdString(),
                           text.fromLastOccurrenceOf(" ", false, false).getIntValue());
    }
    std::vector<std::string> jobsShown;
    std::vector<int> stepsBetween;
    for (std::size_t i = 0; i < shown.size(); ++i)
    {
        // A message starts a new job if it is the first of all or follows a 100. Shares of 0, 50,
        // 100, 0, 100 would be two jobs with one and zero steps between. Inside a job the text
        // must stay the same and the share must strictly rise, so a repeated share fails too.
        if (i == 0 || shown[i - 1].second == 100)
        {
            EXPECT_EQ(shown[i].second, 0) << i;
            jobsShown.push_back(shown[i].first);
            stepsBetween.push_back(0);
            continue;
        }
        EXPECT_EQ(shown[i].first, shown[i - 1].first) << i;
        EXPECT_GT(shown[i].second, shown[i - 1].second) << i;
        if (shown[i].second < 100)
            ++stepsBetween.back();
    }
    EXPECT_EQ(jobsShown, (std::vector<std::string>{"Saving session", "Saving session", "Loading session"}));
    EXPECT_EQ(shown.back().second, 100);
    // The writer held each save in its second loop, after the first loop's share was reported.
    ASSERT_EQ(stepsBetween.size(), 3u);
    // Only the two saves are held by the callback, so only they are sure to show a share between 0
    // and 100. The load may go straight from one to the other.
    EXPECT_GE(stepsBetween[0], 1);
    EXPECT_GE(stepsBetween[1], 1);

    // Both archives as Python's zipfile reads them, with the loops' audio.
    const auto handles = session.processor->getVoiceHandles();
    // The loops now in the processor came from the second archive, already rounded to float32.
    // Rounding them again changes nothing, so these raw files also match the first archive, which
    // was written from the original samples.
    const auto raw0 = temporary.folder.getChildFile("000.f32");
    const auto raw1 = temporary.folder.getChildFile("001.f32");
    writeFloats(raw0, *session.processor->findLoop(handles[0]));
    writeFloats(raw1, *session.processor->findLoop(handles[1]));
    for (const auto& archive : {first, second})
    {
        const auto python = runPython(
            inspectArchive, {archive.getFullPathName(), raw0.getFullPathName(), raw1.getFullPathName()});
        ASSERT_EQ(python.exitCode, 0) << python.output;
        EXPECT_EQ(python.output, "0 -160.0 1 480 2880\n1 0.0 2 0 1024\n");
    }
}

// The editor closes (and the processor goes) while a save is held in its first loop: the save stops, the
// target stays as it was, and the save behind it is reported as not done.
TEST(SessionArchiveJobs, ClosingDuringASaveStopsItAndLeavesTheTarget)
{
    TemporaryFolder temporary{"vorl-archive-test"};
    // Both are held by pointer so the test can end them by hand, jobs first: the jobs were given
    // the session's editor and loop list and must not outlive them.
    auto session = std::make_unique<TwoLoopSession>();
    const auto archive = temporary.folder.getChildFile("session.zip");
    // Plain text stands in for an older archive: the save need not understand its target, and the
    // slightest change to it would show.
    ASSERT_TRUE(archive.replaceWithText("the former archive"));
    std::atomic<bool> inFirstLoop{false}, closing{false};
    auto jobs = std::make_unique<SessionArchiveJobs>(session->editor, session->processor->loopList());
    // Holds the worker in the first loop until the test starts closing, with two seconds as the
    // limit in case it never does.
    jobs->loopWritten = [&](int)
    {
        inFirstLoop = true;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 2000.0;
        while (!closing.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    jobs->save(archive);
    // This save waits behind the held one and must not start. Its target is new, so a file of that
    // name would show up in the count of what is left.
    jobs->save(temporary.folder.getChildFile("later.zip"));
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (!inFirstLoop.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // If the save had not reached its first loop, the rest would test closing an idle queue, so
    // the test stops here.
    ASSERT_TRUE(inFirstLoop.load());

    // Starts before the closing, so that both failure lines land in it.
    test::LogCapture log;
    // Set before the jobs are destroyed. Otherwise the held callback would go on sleeping until
    // its own deadline.
    closing = true;
    jobs.reset();
    session.reset();
    EXPECT_EQ(archive.loadFileAsString(), "the former archive");
    const auto left = temporary.folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*");
    EXPECT_EQ(left.size(), 1) << left[left.size() - 1].getFullPathName();
    // Expected twice: once for the save that was stopped midway and once for the one still
    // waiting. Other log lines are filtered out, as closing the processor may log things of its
    // own.
    const std::string stopped =
        "[session_archive] save failed: Session archive write stopped before it was complete";
    std::vector<std::string> archiveLines;
    for (const auto& line : log.all())
        if (line.starts_with("[session_archive]"))
            archiveLines.push_back(line);
    EXPECT_EQ(archiveLines, (std::vector<std::string>{stopped, stopped}));
}

TEST(SessionArchiveWrite, ChosenNamesAndDefaultNames)
{
    // A name that already ends in .zip, in whatever case, stays as typed. Otherwise the last
    // extension is replaced, not added to: session.backup becomes session.zip.
    EXPECT_EQ(withZipExtension(juce::File("/x/Session.ZIP")).getFileName(), "Session.ZIP");
    EXPECT_EQ(withZipExtension(juce::File("/x/session")).getFileName(), "session.zip");
    EXPECT_EQ(withZipExtension(juce::File("/x/session.backup")).getFileName(), "session.zip");
    const juce::Time when(2026, 2, 9, 7, 8, 9); // month counts from 0
    // The flag picks between two formats for the same moment: underscores with a four-digit year,
    // or a hyphen with a two-digit year and no gap between date and time.
    EXPECT_EQ(makeDefaultSessionArchiveName(true, when), "vorl_20260309_070809.zip");
    EXPECT_EQ(makeDefaultSessionArchiveName(false, when), "vorl-260309070809.zip");
}

// Documents keep the bass frequency as a note: every note a block holds is written as that note's frequency,
// read back onto the same frequency, and shown as the same note.
TEST(SessionDocuments, EveryBassNoteComesBackAsItself)
{
    // The full MIDI range. Exact equality of the doubles matters: a frequency that moved by even
    // one rounding step would drift with each save and load.
    for (int note = 0; note <= 127; ++note)
    {
        SCOPED_TRACE(note);
        const double hz = frequencyOfMidiNote(note);
        EXPECT_EQ(hzToNote(hz), note);
        EXPECT_EQ(bassFrequencyOnNote(hz), hz);
        LoopControls controls;
        controls.parameters.tapeBassFrequency = hz;
        const auto ui = buildLoopUiState(controls, 1, LoopState{});
        EXPECT_EQ(static_cast<double>(ui.getProperty("tapeBassFrequencyHz", {})), hz);
        EXPECT_EQ(applyLoopUiState(ui, {}).parameters.tapeBassFrequency, hz);
    }
    // Between notes a block is held on the nearest one, and nothing waits to be pushed.
    LoopControls between;
    // 47.4 lies nearest to 47, so the document value is the frequency of note 47. The other flags
    // are set to show that only the pending push is dropped and the rest of the record is kept.
    between.parameters.tapeBassFrequency = frequencyOfMidiNote(47.4);
    between.pushPending = true;
    between.loopLengthChanged = true;
    between.lfos[0].enabled = true;
    const auto held = loopDocumentValues(between);
    EXPECT_EQ(held.parameters.tapeBassFrequency, frequencyOfMidiNote(47));
    EXPECT_FALSE(held.pushPending);
    EXPECT_TRUE(held.loopLengthChanged && held.lfos[0].enabled);
}

// An archive's ui holds the rate the engine plays, as the state document does.
TEST(SessionDocuments, ARateBeyondItsControlIsWrittenAtItsEdge)
{
    LoopControls controls;
    // Each pair is the rate in the record and the rate written. The control ends at 4 in both
    // directions, the sign is kept, and a rate inside the range, such as -0.75, passes unchanged.
    for (const auto& [rate, written] : {std::pair{10.0, 4.0}, {-1e9, -4.0}, {-0.75, -0.75}})
    {
        controls.parameters.playbackRate = rate;
        EXPECT_EQ(static_cast<double>(buildLoopUiState(controls, 1, {}).getProperty("playbackRate", {})),
                  written)
            << rate;
    }
}

TEST(SessionDocuments, ConversionsAndApplicationRules)
{
    // Starts at a value the first call must overwrite, so a conversion that reports success
    // without writing is noticed.
    std::uint32_t out = 99;
    EXPECT_TRUE(varToUint32(7, out) && out == 7);
    EXPECT_TRUE(varToUint32(7.0, out) && out == 7);
    EXPECT_TRUE(varToUint32(juce::int64(4294967295LL), out) && out == 4294967295u);
    // A refused value must leave the output alone, so it is set to 5 here and checked after the
    // whole list. The list covers 4294967296, one past the largest 32-bit value, a negative
    // number, a fraction, and types that are not numbers, including a string that looks like one.
    out = 5;
    const juce::var badValues[] = {juce::var(juce::int64(4294967296LL)),
                                   juce::var(-1),
                                   juce::var(2.5),
                                   juce::var(true),
                                   juce::var("7"),
                                   juce::var()};
    for (const auto& bad : badValues)
        EXPECT_FALSE(varToUint32(bad, out));
    EXPECT_EQ(out, 5u);

    struct BassCase
    {
        double hz;
        int note;
    };
    // 0 Hz has no note and falls back to 36, the note of 65.4 Hz. 100000 Hz lies above the highest
    // note and is held at 127.
    const BassCase bassCases[] = {{65.40639132514966, 36}, {440.0, 69}, {0.0, 36}, {100000.0, 127}};
    for (const auto& c : bassCases)
    {
        // The object is reference counted: the var made from it below takes it over and deletes
        // it, so there is no delete here.
        auto* ui = new juce::DynamicObject();
        ui->setProperty("tapeBassFrequencyHz", c.hz);
        EXPECT_EQ(hzToNote(applyLoopUiState(juce::var(ui), {}).parameters.tapeBassFrequency), c.note) << c.hz;
    }

    const auto p = test::makeProcessor();
    WindowlessEditor editor(*p);
    // Applies one JSON text to the shared editor and returns a copy of its globals. The editor
    // keeps its state between calls, so each check also starts from what the call before left.
    const auto apply = [&](const char* json)
    {
        applySessionGlobalState(editor, p->loopList(), juce::JSON::parse(json));
        return editor.globals;
    };
    // Values other than the defaults, to show that a key absent from the document resets its
    // setting instead of leaving the old one: rateScaleMode goes from 2 to 0, and the empty
    // document takes lengthQuantizeMode from 3 back to 0. The older boolean quantizeLoopLength
    // stands for mode 3 when true.
    editor.globals.lengthQuantizeMode = 5;
    editor.globals.rateScaleMode = 2;
    EXPECT_EQ(apply(R"({"quantizeLoopLength": true})").lengthQuantizeMode, 3);
    EXPECT_EQ(editor.globals.rateScaleMode, 0);
    EXPECT_EQ(apply(R"({})").lengthQuantizeMode, 0);
    // The threshold is held between -120 and 0 dB.
    EXPECT_EQ(apply(R"({"recordThresholdDb": 12})").recordThresholdDb, 0.0);
    EXPECT_EQ(apply(R"({"recordThresholdDb": -200})").recordThresholdDb, -120.0);
    // The same index 5 gives 6 when the document has no recordThresholdDb and 5 when it has one:
    // without that key the index is taken to come from a list one entry shorter and moves up by
    // one. An index past the end, like 40, is held at 18.
    EXPECT_EQ(apply(R"({"selectedGlobalParameter": 5})").selectedGlobalParameter, 6);
    EXPECT_EQ(apply(R"({"selectedGlobalParameter": 5, "recordThresholdDb": -1})").selectedGlobalParameter, 5);
    EXPECT_EQ(apply(R"({"selectedGlobalParameter": 40})").selectedGlobalParameter, 18);
    // A huge index is limited while still a floating-point number, and ends at the last loop
    // parameter, 46. A null level is read as an infinite one, the counterpart of writing silence.
    EXPECT_EQ(apply(R"({"selectedLoopParameter": 1e300, "inputDb": null})").selectedLoopParameter, 46);
    EXPECT_TRUE(std::isinf(editor.globals.inputDb));

    // Pairs of the selection before and after applying loop states that hold only a pan. Index 9
    // moves up to 10, index 8 lies below the shift and stays, and 46 is already the last one and
    // can't move further.
    const std::pair<int, int> selections[] = {{9, 10}, {8, 8}, {46, 46}};
    for (const auto& [before, after] : selections)
    {
        editor.globals.selectedLoopParameter = before;
        applySessionLoopUiStates(editor, juce::JSON::parse(R"({"1": {"pan": 0.5}})"));
        EXPECT_EQ(editor.globals.selectedLoopParameter, after);
    }
    // The key "1" in the JSON becomes the integer key 1 in the editor's records.
    EXPECT_EQ(editor.records[1].parameters.pan, 0.5);
}
} // namespace vorl::sessiontest
