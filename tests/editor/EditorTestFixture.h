#pragma once

// An editor at 840 x 760 over a processor on the test clock, with ticks, blocks and mouse events as a test
// drives them.

#include "../processor/AudioHarness.h"
#include "../state/SettingsTestSupport.h"
#include "editor/VORLEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorl::editortest
{
// The editor's own clock, moved by the tests.
struct EditorClock
{
    static inline double seconds = 5000.0;
    static double now() { return seconds; }
};

class EditorTest : public settingstest::SettingsFolderTest
{
  protected:
    std::unique_ptr<VORLProcessor> processor;
    std::unique_ptr<VORLEditor> editor;
    std::int64_t mouseTimeMs = 1000000;

    // hostRate: the rate the host then prepares the processor at (0: none), after the loops were made.
    void open(int extraLoops = 0, EditorTheme theme = EditorTheme::dark, double hostRate = 0.0)
    {
        processor = test::makeProcessor(juce::AudioProcessor::wrapperType_VST3);
        processor->setClock(&test::TestClock::now);
        if (hostRate > 0.0)
            processor->prepareToPlay(hostRate, 512);
        for (int i = 0; i < extraLoops; ++i)
            ASSERT_TRUE(processor->addLoop().has_value());
        editor = std::make_unique<VORLEditor>(*processor);
        editor->setClock(&EditorClock::now);
        editor->setTheme(theme, VORLEditor::ThemeChoice::forThisWindow);
        editor->setSize(840, 760);
    }

    void TearDown() override
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
        processor.reset();
    }

    LoopManager& manager() { return editor->getLoopManager(); }
    std::vector<VoiceHandle> loops() const { return processor->getVoiceHandles(); }
    Loop& view(VoiceHandle loop)
    {
        auto* found = manager().findLoop(loop);
        EXPECT_NE(found, nullptr);
        return *found;
    }

    // One editor tick: the manager's snapshot poll and the editor's timer, 1/60 s apart on both clocks.
    void tick()
    {
        EditorClock::seconds += 1.0 / 60.0;
        manager().reconcileLoopViews();
        editor->timerCallback();
    }

    // Audio for the given time, in 512-frame blocks, publication due after each.
    void runBlocks(double seconds = 0.05)
    {
        const int blocks = std::max(1, static_cast<int>(seconds * 48000.0 / 512.0));
        for (int i = 0; i < blocks; ++i)
        {
            test::renderSilence(*processor, 512);
            test::TestClock::seconds += 512.0 / 48000.0;
        }
    }

    juce::Image snapshot() { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }

    // Mouse events through the window's peer, so that hit tests, focus and click counting run as for a user.
    void putOnDesktop()
    {
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_NE(editor->getPeer(), nullptr);
    }
    void mouse(juce::Point<float> at, bool buttonDown, std::int64_t advanceMs = 400)
    {
        mouseTimeMs += advanceMs;
        const auto modifiers =
            buttonDown ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        editor->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, modifiers,
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, mouseTimeMs);
    }
    void press(juce::Point<float> at, std::int64_t advanceMs = 400)
    {
        mouse(at, false, advanceMs);
        mouse(at, true, 1);
    }
    void release(juce::Point<float> at) { mouse(at, false, 1); }
    void click(juce::Point<float> at, std::int64_t advanceMs = 400)
    {
        press(at, advanceMs);
        release(at);
    }
};
} // namespace vorl::editortest
