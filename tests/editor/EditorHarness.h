#pragma once

// An editor on the desktop of the test's X server, its processor prepared at 48 kHz on the test clock, keys sent
// through the window's peer as the framework delivers them, and the keys held down as the hold probe sees them.

#include "../processor/AudioHarness.h"
#include "../state/SettingsTestSupport.h"
#include "editor/VORLEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // the framework's own, on Linux
}

namespace vorl::editortest
{
// Delivers what the framework posted to the message queue (a drop arrives that way).
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// The keys the test holds down, as the hold probe sees them.
class HeldKeys final : public KeyStateProbe
{
  public:
    explicit HeldKeys(const std::set<int>& keys) : down(keys) {}
    bool isKeyDown(int keyCode) const override { return down.count(keyCode) > 0; }

  private:
    const std::set<int>& down;
};

class EditorFixture : public settingstest::SettingsFolderTest
{
  public: // the cases of a table reach the fixture through a reference
    std::unique_ptr<VORLProcessor> processor;
    std::unique_ptr<VORLEditor> editor;
    std::set<int> keysDown;
    bool ctrlDown = false;

    void open(int loopCount)
    {
        test::TestClock::seconds = 1000.0;
        processor = test::makePreparedProcessor(512);
        for (const auto loop : processor->getVoiceHandles())
            ASSERT_TRUE(processor->removeLoop(loop));
        for (int i = 0; i < loopCount; ++i)
            ASSERT_TRUE(processor->addLoop().has_value());
        block();
        editor = std::make_unique<VORLEditor>(*processor);
        editor->getKeys().setKeyStateProbe(std::make_unique<HeldKeys>(keysDown));
        editor->isCtrlDownNow = [this] { return ctrlDown; };
        editor->setSize(840, 760);
        editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible(true);
        editor->toFront(true);
        editor->grabKeyboardFocus();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    std::vector<VoiceHandle> loops() const { return processor->getVoiceHandles(); }

    // One silent block, the test clock moved on with it.
    void block(int frames = 512)
    {
        test::renderSilence(*processor, frames);
        test::TestClock::seconds += frames / 48000.0;
    }

    void advance(double seconds) { test::TestClock::seconds += seconds; }

    bool press(const juce::KeyPress& key) { return editor->getPeer()->handleKeyPress(key); }
    bool press(char c)
    {
        return press(juce::KeyPress(c, juce::ModifierKeys(), static_cast<juce::juce_wchar>(c)));
    }
    bool pressCode(int code) { return press(juce::KeyPress(code)); }

    // Key down: the press and the held state the hold probe reads; key up: only the state change.
    void keyDown(char c)
    {
        keysDown.insert(c);
        press(c);
        editor->getPeer()->handleKeyUpOrDown(true);
    }
    void keyDownCode(int code)
    {
        keysDown.insert(code);
        pressCode(code);
        editor->getPeer()->handleKeyUpOrDown(true);
    }
    void keyUp(int code)
    {
        keysDown.erase(code);
        editor->getPeer()->handleKeyUpOrDown(false);
    }
    // A timer tick of the hold: what the editor's 60 Hz timer does for it.
    void tick() { editor->getKeys().runHeldKeyAction(); }

    EngineStatus play(VoiceHandle loop)
    {
        return processor->getEngine().applyTransportAction(loop, TransportAction::Play);
    }
    bool playing(VoiceHandle loop) const { return processor->getEngine().getLoopState(loop).isPlaying; }
};
} // namespace vorl::editortest
