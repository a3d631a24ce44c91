/*
 * Drives drops of files and text through the editor's window and checks everything a user or a log
 * reader would notice. Test files are written to the fixture's temporary folder, the drop enters
 * at the window peer, and the toast, the log line and the loop's window are then compared with a
 * table row. Further tests cover a drop without a selected loop and, without any editor, the
 * parsing of file URLs and log previews.
 */
#include "EditorHarness.h"
#include "editor/DropImport.h"

namespace
{
using namespace vorl;
using editortest::EditorFixture;

class EditorDropTest : public EditorFixture
{
  protected:
    juce::File folder() const { return temporary.folder; }

    // A file made by sox, the outside writer of audio: 0.25 s of a 440 Hz tone.
    juce::File soxFile(const juce::String& name, int rate) const
    {
        const auto file = folder().getChildFile(name);
        juce::ChildProcess sox;
        const juce::StringArray command{
            "sox",  "-n",   "-r", juce::String(rate), "-c", "2", file.getFullPathName(), "synth",
            "0.25", "sine", "440"};
        // The tests need sox installed. A failed start is recorded here, and the existence check
        // after the wait catches a run that produced no file.
        EXPECT_TRUE(sox.start(command));
        sox.waitForProcessToFinish(30000);
        EXPECT_TRUE(file.existsAsFile()) << name;
        return file;
    }

    // JUCE treats the drag as a file drag when the file list is not empty and as text otherwise,
    // so a case fills one of the two. It delivers the drop in an asynchronous message, so the
    // queue has to be pumped before any result can be checked.
    void drop(const juce::StringArray& files, const juce::String& text)
    {
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        info.text = text;
        info.position = {420, 300};
        editor->getPeer()->handleDragDrop(info);
        editortest::pumpMessages();
    }
};

TEST_F(EditorDropTest, DropsThroughTheWindowPeer)
{
    const auto wav = soxFile("A.WAV", 44100);
    const auto flac = soxFile("take.flac", 44100);
    const auto spaced = soxFile("with space.wav", 48000);
    const auto text = folder().getChildFile("notes.txt");
    ASSERT_TRUE(text.replaceWithText("hello"));
    // This file passes the check of the extension and fails only when its content is read. That is
    // why its log line says import with success=0, where the other refusals say rejected.
    const auto fakeWav = folder().getChildFile("text.wav");
    ASSERT_TRUE(fakeWav.replaceWithText("this is not audio"));
    const auto missingWav = folder().getChildFile("missing.wav").getFullPathName();
    // The file does not exist, yet the expected reason is the container type: the .alc extension
    // is judged before existence.
    const auto missingAlc = folder().getChildFile("missing.alc").getFullPathName();
    // The full path starts with a slash, so the URL has three slashes and an empty host. Only the
    // spaces are encoded, which is enough for this path.
    const auto spacedUrl = "file://" + spaced.getFullPathName().replace(" ", "%20");
    const auto unsupported = juce::String(unsupportedDropPayload);

    struct Case
    {
        const char* what;
        juce::StringArray files;
        juce::String text;
        juce::String toast;
        double seconds;
        bool error;
        juce::String logLine;
        bool imports;
    };
    // For text, the first usable line wins: in the three-line case the missing WAV is passed over,
    // the FLAC is imported and the last WAV is ignored. Surrounding blanks and quotes are
    // stripped. Text without any usable local path gets one common message and an empty
    // firstCandidate, whether it held a foreign host, a relative path, a web URL or a Windows
    // path.
    const Case cases[] = {
        {"two files",
         {wav.getFullPathName(), flac.getFullPathName()},
         {},
         "Drop exactly one audio file.",
         2.8,
         true,
         "[drop] rejected: expected exactly one file.",
         false},
        {".txt",
         {text.getFullPathName()},
         {},
         "Unsupported file type (.txt). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.",
         3.2,
         true,
         "[drop] rejected kind=files reason=unsupported-extension path=\"" + text.getFullPathName() + "\"",
         false},
        {"missing .wav",
         {missingWav},
         {},
         "Dropped file does not exist: " + missingWav,
         3.2,
         true,
         "[drop] rejected kind=files reason=missing-file path=\"" + missingWav + "\"",
         false},
        {"missing .alc",
         {missingAlc},
         {},
         "Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.",
         4.2,
         true,
         "[drop] rejected kind=files reason=alc-container path=\"" + missingAlc + "\"",
         false},
        {"A.WAV at 44.1 kHz",
         {wav.getFullPathName()},
         {},
         "Imported audio: A.WAV",
         2.0,
         false,
         "[drop] import kind=files file=\"" + wav.getFullPathName() + "\" success=1",
         true},
        {"FLAC",
         {flac.getFullPathName()},
         {},
         "Imported audio: take.flac",
         2.0,
         false,
         "[drop] import kind=files file=\"" + flac.getFullPathName() + "\" success=1",
         true},
        {"text in a .wav",
         {fakeWav.getFullPathName()},
         {},
         "Unsupported or unreadable audio file",
         3.2,
         true,
         "[drop] import kind=files file=\"" + fakeWav.getFullPathName() +
             "\" success=0 error=\"Unsupported or unreadable audio file\"",
         false},
        {"three lines",
         {},
         missingWav + "\n" + flac.getFullPathName() + "\r\n" + wav.getFullPathName(),
         "Imported audio: take.flac",
         2.0,
         false,
         "[drop] import kind=text file=\"" + flac.getFullPathName() + "\" success=1",
         true},
        {"quoted path with spaces",
         {},
         "  \"" + spaced.getFullPathName() + "\" ",
         "Imported audio: with space.wav",
         2.0,
         false,
         "[drop] import kind=text file=\"" + spaced.getFullPathName() + "\" success=1",
         true},
        {"file URL with %20",
         {},
         spacedUrl,
         "Imported audio: with space.wav",
         2.0,
         false,
         "[drop] import kind=text file=\"" + spaced.getFullPathName() + "\" success=1",
         true},
        {"FILE:// in capitals",
         {},
         "FILE://" + wav.getFullPathName(),
         "Imported audio: A.WAV",
         2.0,
         false,
         "[drop] import kind=text file=\"" + wav.getFullPathName() + "\" success=1",
         true},
        {"file://localhost/",
         {},
         "file://localhost" + wav.getFullPathName(),
         "Imported audio: A.WAV",
         2.0,
         false,
         "[drop] import kind=text file=\"" + wav.getFullPathName() + "\" success=1",
         true},
        {"another host",
         {},
         "file://elsewhere" + wav.getFullPathName(),
         unsupported,
         3.2,
         true,
         "[drop] rejected text payload: " + unsupported + " firstCandidate=\"\"",
         false},
        {"relative path",
         {},
         "take.flac",
         unsupported,
         3.2,
         true,
         "[drop] rejected text payload: " + unsupported + " firstCandidate=\"\"",
         false},
        {"https URL",
         {},
         "https://example.org/a.wav",
         unsupported,
         3.2,
         true,
         "[drop] rejected text payload: " + unsupported + " firstCandidate=\"\"",
         false},
        {"Windows path",
         {},
         "\"C:\\a.wav\"",
         unsupported,
         3.2,
         true,
         "[drop] rejected text payload: " + unsupported + " firstCandidate=\"\"",
         false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets an editor of its own, so a toast or an imported loop cannot carry over
        // into the next one.
        open(1);
        const auto loop = loops()[0];
        editor->selectLoop(loop);
        const auto windowOf = [this](VoiceHandle l)
        { return processor->getEngine().getLoopWindowLength(l).value; };
        // Window and capacity are read before the drop, because a refused drop must leave both
        // exactly as they were.
        const double windowBefore = windowOf(loop);
        const double capacityBefore = processor->getEngine().getLoopState(loop).capacitySeconds;
        // The capture has to exist before the drop so that the drop's log line is in it.
        test::LogCapture log;
        drop(c.files, c.text);
        EXPECT_EQ(editor->getToastMessage(), c.toast);
        EXPECT_EQ(editor->isToastError(), c.error);
        // The full display time is still left, to within 1e-9 s, only because the editor's clock
        // does not move between the drop and this check.
        EXPECT_NEAR(editor->getToastExpirySeconds() - editor->nowSeconds(), c.seconds, 1e-9);
        EXPECT_EQ(editor->getHintOverlay().isToastActive(), c.error)
            << "an import shows only the message toast";
        const auto lines = log.all();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine.toStdString()), lines.end()) << c.logLine;
        block(); // the engine takes the new window at its next block
        // The loops are listed again instead of reusing the old handle, and there must still be
        // exactly one: an import fills the selected loop and adds none.
        const auto after = loops();
        ASSERT_EQ(after.size(), 1u);
        const double capacityAfter = processor->getEngine().getLoopState(after[0]).capacitySeconds;
        // The tolerance is tight enough to notice a missing rate conversion: 0.25 s at 44.1 kHz is
        // 11025 frames, which counted at 48 kHz would last 0.2297 s and miss by about 0.02.
        if (c.imports)
            EXPECT_NEAR(windowOf(after[0]), 0.25, 0.01) << "the loop plays the dropped quarter second";
        else
        {
            EXPECT_EQ(capacityAfter, capacityBefore) << "the loop's audio is unchanged";
            EXPECT_EQ(windowOf(after[0]), windowBefore);
        }
        // Called by hand to close this case's editor. GoogleTest calls it once more after the test
        // body, so it must tolerate being repeated, and it must leave the temporary folder in
        // place because later cases use the same files.
        TearDown();
    }
}

// The file itself is valid and a loop exists, so the missing selection is the only reason for
// refusal. A drop does not choose a loop on its own.
TEST_F(EditorDropTest, WithoutASelectedLoopNothingImports)
{
    const auto wav = soxFile("a.wav", 48000);
    open(1);
    editor->clearLoopSelection();
    drop({wav.getFullPathName()}, {});
    EXPECT_EQ(editor->getToastMessage(), "No loop selected. Select a loop, then drop audio.");
    EXPECT_TRUE(editor->getHintOverlay().isToastFailed());
}

// Scheme and host compare without regard to case, and the host must be empty or localhost. Escapes
// decode as UTF-8, so %C3%A9 becomes one letter, while a plus sign stays a plus. An escaped slash
// does not end the host, so the tmp%2Fa.wav form has no path and is refused.
TEST(DropText, FileUrlsOfThisMachineOnly)
{
    EXPECT_EQ(fileOfFileUrl("file:///tmp/a%20b%C3%A9.wav")->getFullPathName(),
              juce::String::fromUTF8("/tmp/a bé.wav"));
    EXPECT_EQ(fileOfFileUrl("File://LOCALHOST/tmp/a+b.wav")->getFullPathName(), "/tmp/a+b.wav");
    EXPECT_FALSE(fileOfFileUrl("file://host/tmp/a.wav").has_value());
    EXPECT_FALSE(fileOfFileUrl("file://").has_value());
    EXPECT_FALSE(fileOfFileUrl("file://tmp%2Fa.wav").has_value());
    // The ends are trimmed and each control character becomes one space, so CR LF leaves two. The
    // next check shows the cut of long text: 200 characters come out as 183.
    EXPECT_EQ(makeLogPreview(" a\tb\r\nc ").toStdString(), "a b  c");
    EXPECT_EQ(makeLogPreview(juce::String::repeatedString("x", 200)).length(), 183);
}
} // namespace
