/*
 * Sends key presses through the editor window's peer and checks what the editor, the processor and
 * the hint overlay make of them. The tests build the processor and editor first, mostly with
 * open(), which gives the editor a window of its own and swaps its key probe for the test's set of
 * held keys. A hold runs on the test clock, so a test moves the clock and then calls tick(); only
 * waits on workers, the X server or a window use real time. Changes to the engine are read back
 * after a rendered block. The editor refers to the processor, so it is destroyed first.
 */
#include "EditorHarness.h"
#include "../support/TestLogHub.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>

namespace
{
using namespace vorl;
using editortest::EditorFixture;

class EditorKeyMapTest : public EditorFixture
{
  protected:
    // An archive's job runs on a worker; the editor's timer polls it to the end.
    bool finishArchiveJobs()
    {
        // Nothing here dispatches timer messages, so the poll is made by hand on the test's
        // thread. The limit of 30 s is real time, because the test clock stands still while the
        // worker runs.
        auto& jobs = editor->getSessions().getJobs();
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
        while (!jobs.isIdle() && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            jobs.poll();
        }
        // Asks again instead of assuming success: if the deadline ended the loop, this is false
        // and the caller's assertion fails.
        return jobs.isIdle();
    }
};

// Each row gets a freshly opened editor and goes through setUp, keys and check in that order, so
// no selection or loop carries over from one row to the next.
TEST_F(EditorKeyMapTest, KeysThroughTheWindowPeer)
{
    struct Case
    {
        const char* what;
        int loopCount;
        // Runs after open(), so the loops it selects or plays already exist.
        std::function<void(EditorKeyMapTest&)> setUp;
        std::function<bool(EditorKeyMapTest&)> keys; // what the peer answered for the last key
        // The expected answer of the peer; false means that the editor left the key unused, as
        // with Delete when no loop is selected.
        bool consumed;
        std::function<void(EditorKeyMapTest&)> check;
    };
    const Case cases[] = {
        {"F5 with three loops", 3, [](auto& t) { t.editor->selectLoop(t.loops()[1]); },
         [](auto& t) { return t.pressCode(juce::KeyPress::F5Key); }, true,
         [](auto& t)
         { EXPECT_TRUE(sameLoop(t.editor->getSelectedLoop(), t.loops()[1])) << "no fifth loop"; }},
        {"F2 selects the second loop", 3, [](auto&) {},
         [](auto& t) { return t.pressCode(juce::KeyPress::F2Key); }, true,
         [](auto& t) { EXPECT_TRUE(sameLoop(t.editor->getSelectedLoop(), t.loops()[1])); }},
        {"Delete without a selection", 2, [](auto& t) { t.editor->clearLoopSelection(); },
         [](auto& t) { return t.pressCode(juce::KeyPress::deleteKey); }, false,
         [](auto& t) { EXPECT_EQ(t.editor->getKeys().getHeldKeyAction(), 0); }},
        {"X without a selection", 2, [](auto& t) { t.editor->clearLoopSelection(); },
         [](auto& t) { return t.press('x'); }, false,
         [](auto& t) { EXPECT_EQ(t.editor->getKeys().getHeldKeyAction(), 0); }},
        {"W with its LFO off", 1, [](auto&) {}, [](auto& t) { return t.press('w'); }, false, [](auto&) {}},
        {"4 with none selected", 2, [](auto& t) { t.editor->clearLoopSelection(); },
         [](auto& t)
         {
             // The answer is kept while a short block is rendered, so that the engine's state is
             // up to date when the check reads it.
             const bool consumed = t.press('4');
             t.block(64);
             return consumed;
         },
         true,
         [](auto& t)
         {
             // Without a selection the key reaches every loop, so both must stand at phase 0.5,
             // not just one.
             for (const auto loop : t.loops())
                 EXPECT_NEAR(t.processor->getEngine().getLoopState(loop).phase, 0.5, 0.01);
         }},
        {"space with two of three playing", 3,
         [](auto& t)
         {
             // With the selection cleared, space acts on all loops together. Two are started
             // directly in the engine to get a mixed state: 2 of 3 playing.
             t.editor->clearLoopSelection();
             t.play(t.loops()[0]);
             t.play(t.loops()[1]);
             t.block();
         },
         [](auto& t)
         {
             const bool consumed = t.pressCode(juce::KeyPress::spaceKey);
             t.block();
             return consumed;
         },
         true,
         [](auto& t)
         {
             // Space must start the one that is stopped. A toggle loop by loop would instead stop
             // the first two and start the third.
             for (const auto loop : t.loops())
                 EXPECT_TRUE(t.playing(loop));
             t.pressCode(juce::KeyPress::spaceKey);
             t.block();
             for (const auto loop : t.loops())
                 EXPECT_FALSE(t.playing(loop)) << "all three playing: space stops all";
         }},
        {"C, V, V chains copies", 1, [](auto&) {},
         [](auto& t)
         {
             // The second V pastes a copy of the first copy. One loop and two pastes make three,
             // and only the last key's answer is compared.
             t.press('c');
             t.press('v');
             return t.press('v');
         },
         true,
         [](auto& t)
         {
             ASSERT_EQ(t.loops().size(), 3u);
             EXPECT_TRUE(sameLoop(t.editor->getKeys().getCopiedLoop(), t.loops()[2]))
                 << "the last copy is the copied loop";
             EXPECT_TRUE(sameLoop(t.editor->getSelectedLoop(), t.loops()[2]));
         }},
        {"N adds and selects a loop", 1, [](auto&) {}, [](auto& t) { return t.press('n'); }, true,
         [](auto& t)
         {
             ASSERT_EQ(t.loops().size(), 2u);
             EXPECT_TRUE(sameLoop(t.editor->getSelectedLoop(), t.loops()[1]));
         }},
        {"Right in global mode skips Quantize BPM while unquantised", 1,
         [](auto& t)
         {
             // The first Right belongs to the preparation; the press under test starts from the
             // row it lands on.
             t.editor->clearLoopSelection();
             t.pressCode(juce::KeyPress::rightKey); // Quantize Resolution
         },
         [](auto& t) { return t.pressCode(juce::KeyPress::rightKey); }, true,
         [](auto& t)
         { EXPECT_EQ(t.editor->getSelectedGlobalParameter(), 2) << "Global LFO, not Quantize BPM"; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        open(c.loopCount);
        c.setUp(*this);
        EXPECT_EQ(c.keys(*this), c.consumed);
        // An ASSERT that fails in a check leaves only that lambda, so the teardown below still
        // runs and the next row starts clean.
        c.check(*this);
        // The framework calls TearDown once, after the whole test, so each row needs its own call.
        // The extra call at the end only resets pointers that are already empty.
        TearDown();
    }
}

// With the selected parameter's LFO on, each of the six keys moves its own part of the cell, the way it names.
TEST_F(EditorKeyMapTest, LfoKeysMoveTheirOwnBoundOrThePeriod)
{
    // Names the field of the LFO cell that a key is expected to move; partOf below turns it into a
    // value.
    enum Part
    {
        minimum,
        maximum,
        period,
    };
    const struct Case
    {
        const char* what;
        std::function<bool(EditorKeyMapTest&)> key;
        Part part;
        // The sign of the expected change: 1 for up, -1 for down.
        int direction;
    } cases[] = {
        {"Q", [](auto& t) { return t.press('q'); }, minimum, 1},
        {"A", [](auto& t) { return t.press('a'); }, minimum, -1},
        {"W", [](auto& t) { return t.press('w'); }, maximum, 1},
        {"S", [](auto& t) { return t.press('s'); }, maximum, -1},
        {"Up", [](auto& t) { return t.pressCode(juce::KeyPress::upKey); }, period, 1},
        {"Down", [](auto& t) { return t.pressCode(juce::KeyPress::downKey); }, period, -1},
    };
    const auto partOf = [](const ParameterLfo& cell, Part part) {
        return part == minimum ? cell.min : part == maximum ? cell.max : cell.period;
    };
    open(1);
    editor->selectLoop(loops()[0]);
    const int kind = editor->getSelectedParameterKind();
    // The LFO has to be on first: with it off, W is not even consumed, as the table above shows.
    ASSERT_TRUE(press('l'));
    ASSERT_TRUE(editor->lfoCellOf(kind).enabled);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Read anew for each key, since all six work on the same cell and each starts from what
        // the one before it left.
        const auto before = editor->lfoCellOf(kind);
        EXPECT_TRUE(c.key(*this));
        const auto after = editor->lfoCellOf(kind);
        for (const auto part : {minimum, maximum, period})
        {
            // Multiplying by the direction makes one comparison serve both ways: A moving the
            // minimum by -0.1 gives -0.1 x -1 = 0.1, which is above 0. The two other parts must
            // not change at all, hence the exact 0.0.
            const double moved = partOf(after, part) - partOf(before, part);
            if (part == c.part)
                EXPECT_GT(moved * c.direction, 0.0) << "part " << part;
            else
                EXPECT_EQ(moved, 0.0) << "part " << part;
        }
    }
}

TEST_F(EditorKeyMapTest, SpaceEndsATakeThroughTheProcessorSoTruncationFollows)
{
    open(1);
    // Auto truncation is switched on as a pending request, and a block is rendered before the take
    // begins.
    GlobalControls global;
    global.overrides.autoTruncationEnabled = true;
    global.applyPending = true;
    processor->requestGlobalControls(global);
    block();
    const auto loop = loops()[0];
    editor->selectLoop(loop);
    ASSERT_TRUE(press('r'));
    block();
    ASSERT_TRUE(processor->getEngine().getLoopState(loop).isRecording);
    // 96000 frames at 48 kHz. The silent block after R can add 512 frames (0.011 s) and the two
    // after space 128 (0.003 s), which the tolerance of 0.02 s covers.
    test::renderSine(*processor, 96000, 512); // 2 s
    ASSERT_TRUE(pressCode(juce::KeyPress::spaceKey));
    block(64);
    block(64);
    const auto state = processor->getEngine().getLoopState(loop);
    EXPECT_FALSE(state.isRecording);
    EXPECT_NEAR(processor->getEngine().getLoopWindowLength(loop).value, 2.0, 0.02)
        << "the take is truncated to what was recorded";
}

// Goes through three holds in turn: one kept to the end, one released halfway, and one whose
// target changes while the key is down.
TEST_F(EditorKeyMapTest, HoldsCompleteAfterOneSecondAndCancelOnRelease)
{
    open(2);
    const auto presets = settingsFile(vorl::PresetStore::fileName);

    keyDown('z');
    EXPECT_EQ(editor->getKeys().getHeldKeyAction(), 1);
    advance(0.5);
    // Only the press is sent again; the key is still in the held set from keyDown.
    press('z'); // key repeat
    tick();
    EXPECT_NEAR(editor->getHintOverlay().getHoldProgress(), 0.5, 1e-6)
        << "a repeat does not restart the hold";
    // 0.5 s and 0.5 s make the full second. The action goes back to 0 on this tick, while the key
    // is still down.
    advance(0.5);
    tick();
    EXPECT_EQ(editor->getKeys().getHeldKeyAction(), 0);
    EXPECT_TRUE(presets.existsAsFile());
    EXPECT_TRUE(editor->getHintOverlay().isToastActive());
    EXPECT_FALSE(editor->getHintOverlay().isToastFailed());
    EXPECT_EQ(editor->getHintOverlay().getToastVerb(), "saving");
    EXPECT_EQ(editor->getHintOverlay().getParticleCount(), 64u);
    keyUp('z');

    // The first hold wrote this file; with it gone, its absence later proves that the second hold
    // saved nothing.
    presets.deleteFile();
    keyDown('z');
    advance(0.5);
    tick();
    keyUp('z');
    tick();
    EXPECT_EQ(editor->getKeys().getHeldKeyAction(), 0);
    // Takes the clock to 1.5 s after the press, where a hold that had outlived the release would
    // have completed.
    advance(1.0);
    tick();
    EXPECT_FALSE(presets.existsAsFile()) << "released at 0.5 s: nothing saved";

    // A delete armed for loop A re-arms for loop B and removes B.
    const auto a = loops()[0], b = loops()[1];
    // Delete is held for A for 0.3 s before B is selected. The repeated press must start B's hold
    // from 0 and not pass on those 0.3 s.
    editor->selectLoop(a);
    keyDownCode(juce::KeyPress::deleteKey);
    advance(0.3);
    editor->selectLoop(b);
    pressCode(juce::KeyPress::deleteKey);
    tick();
    EXPECT_NEAR(editor->getHintOverlay().getHoldProgress(), 0.0, 1e-6) << "the hold starts again for B";
    // A full second counted from B's own start; the loop left over must be A.
    advance(1.0);
    tick();
    ASSERT_EQ(loops().size(), 1u);
    EXPECT_TRUE(sameVoiceHandle(loops()[0], a));
    keyUp(juce::KeyPress::deleteKey);
}

// X11's auto-repeat delivers each repeat as a release and a press; the key stays down at the server all along.
// Ticks may fall between the two, and the hold goes on to the end.
TEST_F(EditorKeyMapTest, AHoldSurvivesTheAutoRepeatsReleaseAndPress)
{
    open(1);
    const auto presets = settingsFile(vorl::PresetStore::fileName);
    keyDown('z');
    advance(0.66);                             // the server's delay before the first repeat
    // The ninth pass starts at 0.66 + 8 x 0.04 = 0.98 s, so the action is still held when it is
    // checked. The advance at its end reaches 1.02 s and the last tick completes it.
    for (int repeat = 0; repeat < 9; ++repeat) // 0.66 s + 9 x 0.04 s
    {
        // The peer hears of a release, but the key stays in the held set. The tick that follows
        // would end the hold if the event alone decided.
        editor->getPeer()->handleKeyUpOrDown(false);
        tick();
        press('z');
        editor->getPeer()->handleKeyUpOrDown(true);
        EXPECT_EQ(editor->getKeys().getHeldKeyAction(), 1) << "repeat " << repeat;
        advance(0.04);
        tick();
    }
    EXPECT_EQ(editor->getKeys().getHeldKeyAction(), 0);
    EXPECT_TRUE(presets.existsAsFile());
    EXPECT_EQ(editor->getHintOverlay().getToastVerb(), "saving");
    EXPECT_FALSE(editor->getHintOverlay().isToastFailed());
    keyUp('z');
}

// The editor's own probe asks the X server, whose keymap holds a key down through its auto-repeat; the keys
// are the server's test input (xdotool), as a hand presses them.
TEST_F(EditorKeyMapTest, TheSystemProbeReadsTheServersKeymap)
{
    if (std::getenv("DISPLAY") == nullptr || ::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs an X server and xdotool";
    open(0); // the framework's display connection comes with the window
    // The harness gave the editor the HeldKeys probe, so the real one is made here and asked
    // directly.
    const auto probe = makeSystemKeyStateProbe();
    const auto xdotool = [](const char* arguments)
    { return std::system((juce::String("/usr/bin/xdotool ") + arguments).toRawUTF8()) == 0; };
    // The server may take the key in after xdotool has returned, so the state is polled for up to
    // 2 s of real time.
    const auto becomes = [&](int keyCode, bool down)
    {
        const auto end = juce::Time::getMillisecondCounter() + 2000;
        while (probe->isKeyDown(keyCode) != down)
            if (juce::Time::getMillisecondCounter() > end)
                return false;
        return true;
    };
    struct Case
    {
        const char* key;
        int keyCode;
    };
    // The key code is tried as 'z' and as 'Z', because both name the same physical key.
    for (const auto& c : {Case{"z", 'z'}, Case{"z", 'Z'}, Case{"Delete", juce::KeyPress::deleteKey},
                          Case{"BackSpace", juce::KeyPress::backspaceKey}})
    {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(xdotool((juce::String("keydown ") + c.key).toRawUTF8()));
        EXPECT_TRUE(becomes(c.keyCode, true));
        // A key that nobody pressed must read as up, or a probe that answers yes to everything
        // would pass.
        EXPECT_FALSE(probe->isKeyDown('q'));
        ASSERT_TRUE(xdotool((juce::String("keyup ") + c.key).toRawUTF8()));
        EXPECT_TRUE(becomes(c.keyCode, false));
    }

    // Held past the server's repeat delay (660 ms by default, then 25 repeats a second), never seen up.
    ASSERT_TRUE(xdotool("keydown x"));
    ASSERT_TRUE(becomes('x', true));
    int samples = 0, up = 0;
    // 1200 ms less the default delay of 660 ms leaves 540 ms of repeats, about 13 at 40 ms each.
    for (const auto end = juce::Time::getMillisecondCounter() + 1200;
         juce::Time::getMillisecondCounter() < end;)
    {
        ++samples;
        up += probe->isKeyDown('x') ? 0 : 1;
        juce::Thread::sleep(2); // the hold's length is the input itself
    }
    ASSERT_TRUE(xdotool("keyup x"));
    // Guards the next check: zero readings of "up" mean something only if the key was read often
    // enough.
    EXPECT_GT(samples, 100);
    EXPECT_EQ(up, 0);
    EXPECT_TRUE(becomes('x', false));
}

// The standalone app holds the editor in a window that takes the keyboard itself when it gets the focus: the
// editor takes it once the window shows, so H answers before any click.
TEST_F(EditorKeyMapTest, TheEditorTakesTheKeyboardWhenItsWindowOpens)
{
    // open() is not used here, as it puts the editor on the desktop itself and grabs the focus,
    // which is the very thing under test.
    processor = test::makePreparedProcessor(512);
    editor = std::make_unique<VORLEditor>(*processor);
    juce::DocumentWindow window("VORL", juce::Colours::black, 0);
    window.setContentNonOwned(editor.get(), true);
    window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible(true);
    // The window maps a moment later; the editor's ticks go on meanwhile.
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    // The limit is in real time, since the window system decides when the window shows. Messages
    // and the editor's timer callback are driven by hand meanwhile.
    while (!editor->hasKeyboardFocus(true) && juce::Time::getMillisecondCounter() < end)
    {
        editortest::pumpMessages();
        editor->timerCallback();
        juce::Thread::sleep(1);
    }
    ASSERT_TRUE(editor->hasKeyboardFocus(true));
    EXPECT_FALSE(editor->isKeybindingsOverlayShowing());
    // Goes to the window's peer, so it reaches the editor only through the keyboard focus.
    EXPECT_TRUE(window.getPeer()->handleKeyPress(juce::KeyPress('h', {}, 'h')));
    EXPECT_TRUE(editor->isKeybindingsOverlayShowing());
    // The window does not own the editor. It lets go of it here, and the fixture destroys it later
    // in TearDown.
    window.clearContentComponent();
}

TEST_F(EditorKeyMapTest, AFailedPresetSaveIsNotASuccess)
{
    // The settings folder below a regular file: running as root, permissions would not stop the write.
    const auto blocker = temporary.folder.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    // Set before open(), so that the editor is built with the unusable folder already in place.
    test::ScopedEnvironment below{"VORL_SETTINGS_DIR",
                                  blocker.getChildFile("settings").getFullPathName().toRawUTF8()};
    open(1);
    keyDown('z');
    advance(1.0);
    tick();
    keyUp('z');
    EXPECT_TRUE(editor->getHintOverlay().isToastFailed());
    // A failure has a burst of its own, 56 particles against the 64 of a successful save.
    EXPECT_EQ(editor->getHintOverlay().getParticleCount(), 56u);
    EXPECT_TRUE(editor->getToastMessage().startsWith("Could not save presets: "))
        << editor->getToastMessage();
    EXPECT_TRUE(editor->getToastMessage().contains(blocker.getFullPathName()));
    EXPECT_TRUE(editor->isToastError());
    // The clock has not moved since the tick that raised the toast, so its whole 4 s are still
    // left.
    EXPECT_NEAR(editor->getToastExpirySeconds() - editor->nowSeconds(), 4.0, 1e-6);
    EXPECT_TRUE(blocker.existsAsFile());
    EXPECT_FALSE(blocker.getChildFile("settings").getChildFile(vorl::PresetStore::fileName).exists());
}

// O and I held to the end open the archive choosers; the test stands in for the dialog and picks the file.
TEST_F(EditorKeyMapTest, HeldOAndIWriteAndReadTheChosenArchive)
{
    open(2);
    std::vector<juce::String> lines;
    test::testLogHub().add(this, [&lines](const juce::String& line) { lines.push_back(line); });
    // The log callback refers to the local lines. Being declared after them, this guard is
    // destroyed first and removes the callback, also when an ASSERT leaves the test early.
    struct Forget
    {
        const void* owner;
        ~Forget() { test::testLogHub().remove(owner); }
    } forget{this};

    juce::String title;
    bool saving = false;
    juce::File pick;
    // Answers at once with whatever pick holds. Until a test step sets it, that is a File without
    // a path, which stands for Cancel.
    editor->getSessions().archiveChooser =
        [&](const juce::String& t, const juce::File&, bool save, auto chosen)
    {
        title = t;
        saving = save;
        chosen(pick);
    };
    // Holds a key for its full second, then waits for the job it started, so the results can be
    // read straight after the call.
    auto hold = [this](char key)
    {
        keyDown(key);
        advance(1.0);
        tick();
        keyUp(key);
        ASSERT_TRUE(finishArchiveJobs());
    };

    // Cancelled: no file, no toast.
    hold('o');
    EXPECT_EQ(title, "Save Session Archive");
    EXPECT_TRUE(saving);
    EXPECT_FALSE(editor->getHintOverlay().isToastActive());

    // The target below a regular file cannot be written (as root, permissions would not stop it).
    const auto blocker = temporary.folder.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    pick = blocker.getChildFile("take.zip");
    hold('o');
    EXPECT_TRUE(editor->getHintOverlay().isToastActive());
    EXPECT_TRUE(editor->getHintOverlay().isToastFailed());
    EXPECT_EQ(editor->getHintOverlay().getToastVerb(), "saving");
    // The failed save must leave the file that stood in the way as it was.
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
    EXPECT_EQ(editor->getToastMessage(), "Invalid archive path");
    EXPECT_TRUE(editor->isToastError());
    EXPECT_EQ(loops().size(), 2u);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().startsWith("[session_archive] save failed: ")) << lines.back();

    // A writable target without ".zip" gets it; I reads it back.
    pick = temporary.folder.getChildFile("take.wav");
    advance(1.0);
    hold('o');
    // The extension is replaced and not appended: take.wav becomes take.zip.
    const auto archive = temporary.folder.getChildFile("take.zip");
    ASSERT_TRUE(archive.existsAsFile());
    EXPECT_FALSE(editor->getHintOverlay().isToastFailed());
    EXPECT_EQ(editor->getToastMessage(), "Saving session 100%");

    // Leaves one loop, so the load has something to change. Two loops afterwards also show that it
    // replaces the session; adding to it would give 1 + 2 = 3.
    ASSERT_TRUE(processor->removeLoop(loops()[1]));
    pick = archive;
    advance(1.0);
    hold('i');
    EXPECT_EQ(title, "Load Session Archive");
    EXPECT_FALSE(saving);
    EXPECT_FALSE(editor->getHintOverlay().isToastFailed());
    EXPECT_EQ(editor->getHintOverlay().getToastVerb(), "loading");
    EXPECT_EQ(loops().size(), 2u) << "the archive's two loops back";
}

// Without a chooser of the test's the archive dialogs are the framework's own. With no desktop dialog
// program installed that is its in-process dialog, which a click through its window can answer.
TEST_F(EditorKeyMapTest, TheFrameworksChooserSavesTheNamedArchive)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "zenity or kdialog would open a dialog outside this process";
    open(2);
    editor->getSessions().showSaveDialog();
    // The dialog is looked up as the current modal component only after the posted messages have
    // been delivered.
    editortest::pumpMessages();
    auto* box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->getPeer(), nullptr);
    juce::FileBrowserComponent* browser = nullptr;
    juce::Button* saveButton = nullptr;
    // A std::function, because the search has to call itself by name to go down through the nested
    // components.
    std::function<void(juce::Component&)> find = [&](juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* found = dynamic_cast<juce::FileBrowserComponent*>(child))
                browser = found;
            if (auto* button = dynamic_cast<juce::Button*>(child);
                button != nullptr && button->getButtonText() == "Save")
                saveButton = button;
            find(*child);
        }
    };
    find(*box);
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(saveButton, nullptr);
    browser->setRoot(temporary.folder);
    // Given without an extension, so the check for take.zip also covers the one that is added.
    browser->setFileName("take");

    // Mouse positions sent to a peer are relative to its window, so the button's centre is
    // converted to the dialog's coordinates.
    const auto at = box->getLocalPoint(saveButton, saveButton->getLocalBounds().getCentre()).toFloat();
    std::int64_t time = juce::Time::currentTimeMillis();
    // A move onto the button, a press and a release, each stamped 100 ms after the last so that
    // they arrive in order.
    for (const bool down : {false, true, false})
        box->getPeer()->handleMouseEvent(
            juce::MouseInputSource::InputSourceType::mouse, at,
            down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 100);
    // Lets the dialog close and hand over its file; only then is there a job to wait for.
    editortest::pumpMessages();
    ASSERT_TRUE(finishArchiveJobs());

    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr) << "the dialog closed";
    const auto archive = temporary.folder.getChildFile("take.zip");
    ASSERT_TRUE(archive.existsAsFile()) << "written where the dialog's file field said, with its extension";
    EXPECT_FALSE(editor->getHintOverlay().isToastFailed());
    // Reading the entries back shows that the file is a real archive and not just a name on the
    // disk.
    juce::ZipFile zip(archive);
    EXPECT_GT(zip.getNumEntries(), 0);
}

TEST_F(EditorKeyMapTest, XClearsTheLoopsAudio)
{
    open(1);
    const auto loop = loops()[0];
    editor->selectLoop(loop);
    // One second of sine is recorded first, so there is sound for X to clear.
    ASSERT_TRUE(processor->startRecording(loop));
    test::renderSine(*processor, 48000, 512);
    ASSERT_TRUE(processor->finishRecording(loop));
    block();

    keyDown('x');
    advance(1.0);
    tick();
    keyUp('x');
    // Rendered before the export, so the snapshot is taken after the engine has run past the
    // clear.
    block();
    EXPECT_FALSE(editor->getHintOverlay().isToastFailed());
    EXPECT_EQ(editor->getHintOverlay().getToastVerb(), "clearing");

    // The loop's audio as a WAV, read back by sox: silence.
    const auto wav = temporary.folder.getChildFile("cleared.wav");
    const auto json = temporary.folder.getChildFile("cleared.json");
    ASSERT_EQ(processor->exportLoopSnapshot(loop, wav.getFullPathName().toStdString(),
                                            json.getFullPathName().toStdString()),
              EngineStatus::ok);
    juce::ChildProcess sox;
    // The -n discards the output and stat prints its figures to the error stream, which
    // ChildProcess collects along with the standard output by default.
    ASSERT_TRUE(sox.start(juce::StringArray{"sox", wav.getFullPathName(), "-n", "stat"}));
    const auto report = sox.readAllProcessOutput();
    EXPECT_TRUE(report.contains("Maximum amplitude:     0.000000")) << report;
}
} // namespace

namespace
{
using namespace vorl;

class EditorPresetKeysTest : public editortest::EditorFixture
{
};

// Up and Down on the Preset row apply the next preset whole: every loop is replaced at once, by design.
TEST_F(EditorPresetKeysTest, UpAndDownOnThePresetRowReplaceEveryLoop)
{
    // Written before open(), so the file is there when the editor is built. Preset a has two loops
    // and b three, while the session opens with one, so the count alone tells which was applied.
    writeRaw(PresetStore::fileName, R"([{"name":"a","global":{},"loops":[{},{}]},)"
                                    R"({"name":"b","global":{},"loops":[{},{},{}]}])");
    open(1);
    editor->clearLoopSelection();
    ASSERT_EQ(editor->getSelectedGlobalParameter(), 0) << "the Preset row";
    ASSERT_TRUE(pressCode(juce::KeyPress::upKey));
    block();
    const auto afterUp = loops();
    // Up lands on b, at index 1; Down then goes back to a and its two loops.
    EXPECT_EQ(afterUp.size(), 3u);
    EXPECT_EQ(editor->getPresetStore().getSelectedIndex(), 1);
    ASSERT_TRUE(pressCode(juce::KeyPress::downKey));
    block();
    const auto afterDown = loops();
    ASSERT_EQ(afterDown.size(), 2u);
    // Every new handle is compared with every old one, 2 x 3 pairs. A match would mean that a loop
    // was kept and merely changed.
    for (const auto loop : afterDown)
        for (const auto old : afterUp)
            EXPECT_FALSE(sameVoiceHandle(loop, old)) << "no loop survives a preset step";
}
} // namespace
