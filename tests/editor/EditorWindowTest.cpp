/*
 * Builds the real editor over a processor and checks what a user would see: bounds, footer text,
 * snapshot colours, stored settings and log lines. Nothing here runs audio blocks or an editor
 * timer, so a test calls keyPressed, onClick, mouseDown or updateTransportButtons itself and looks
 * at the result at once. Settings files, environment variables and log captures have to be in
 * place before open, because the values under test are taken up while the processor and editor are
 * built. The last test leaves the fixture's objects aside and loads the built bundle through a
 * VST3 host, reading its log from standard error.
 */
#include "../state/SettingsTestSupport.h"
#include "PluginHosting.h"
#include "editor/VORLEditor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using namespace vorl;
using Wrapper = juce::AudioProcessor::WrapperType;

// A button of the editor's parts, found at any depth.
juce::Component* child(juce::Component& editor, const char* id)
{
    // A lambda has no name to call itself by, so the recursion goes through a std::function
    // captured by reference.
    std::function<juce::Component*(juce::Component&)> find = [&](juce::Component& parent) -> juce::Component*
    {
        // findChildWithID looks at direct children only, hence the descent into each part below.
        if (auto* found = parent.findChildWithID(id))
            return found;
        for (auto* part : parent.getChildren())
            if (auto* found = find(*part))
                return found;
        return nullptr;
    };
    auto* found = find(editor);
    // ASSERT needs a function returning void, so a missing id is reported here by name and null
    // goes back to the caller.
    EXPECT_NE(found, nullptr) << id;
    return found;
}

// Each call draws the whole editor afresh at scale 1, so no window or pending repaint is needed
// and x and y are the editor's own coordinates.
juce::Colour pixel(juce::Component& editor, int x, int y)
{
    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f).getPixelAt(x, y);
}

class EditorWindowTest : public settingstest::SettingsFolderTest
{
  protected:
    // Declared before the editor so that it is destroyed after it: the editor is built on a
    // reference to it.
    std::unique_ptr<VORLProcessor> processor;
    std::unique_ptr<VORLEditor> editor;

    // The processor is replaced first, so a test that opens twice must reset the editor before the
    // second call; otherwise the old editor would outlive the processor it refers to.
    void open(Wrapper wrapper, bool withoutLoops = false)
    {
        processor = test::makeProcessor(wrapper);
        if (withoutLoops)
        {
            // The loops go before the editor exists, so that it starts with nothing to select.
            for (const auto loop : processor->getVoiceHandles())
                ASSERT_TRUE(processor->removeLoop(loop));
        }
        editor = std::make_unique<VORLEditor>(*processor);
        editor->setSize(840, 760);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }
};

// The expected numbers follow from 840 x 760. The footer leaves 8 at each side (274 + 276 + 274 =
// 824) and 4 below (594 + 162 = 756), and the value line ends at the same 756. The toast is
// centred with 100 at each side.
TEST_F(EditorWindowTest, LayoutNumbersInBothWrappers)
{
    for (const auto wrapper : {Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone})
    {
        SCOPED_TRACE(getWrapperTypeName(wrapper));
        open(wrapper);
        const auto layout = editor->computeFooterLayout();
        EXPECT_EQ(layout.left, juce::Rectangle<int>(8, 594, 274, 162));
        EXPECT_EQ(layout.middle, juce::Rectangle<int>(282, 594, 276, 162));
        EXPECT_EQ(layout.right, juce::Rectangle<int>(558, 594, 274, 162));
        EXPECT_EQ(layout.valueLine, juce::Rectangle<int>(558, 732, 274, 24));
        EXPECT_EQ(editor->getHintOverlayBounds(), juce::Rectangle<float>(752, 600, 74, 72));
        EXPECT_EQ(editor->getToastBounds(), juce::Rectangle<int>(100, 50, 640, 32));

        EXPECT_EQ(child(*editor, "tape-rewind")->getBounds(), juce::Rectangle<int>(367, 12, 18, 18));
        // The transport row is centred: it starts at 367 and ends at 473, which add up to the
        // width of 840, so the row is 106 wide.
        EXPECT_EQ(child(*editor, "tape-record")->getBounds().getRight(), 473);
        const bool standalone = wrapper == Wrapper::wrapperType_Standalone;
        EXPECT_EQ(child(*editor, "standalone-fullscreen")->isVisible(), standalone);
        // The full-screen button takes the first place in the standalone app and moves what
        // follows by 24: the theme button from 10 to 34, the monome light from 58 to 82.
        EXPECT_EQ(child(*editor, "theme-toggle")->getX(), standalone ? 34 : 10);
        EXPECT_EQ(child(*editor, "runtime-web")->isVisible(), standalone)
            << "the runtime is allowed standalone only";
        EXPECT_FALSE(child(*editor, "monome-status")->isVisible());
        EXPECT_EQ(child(*editor, "monome-status")->getBounds(),
                  juce::Rectangle<int>(standalone ? 82 : 58, 13, 16, 16));

        // A tiny window: the row of 106 still fits, at (200 - 106) / 2 = 47, and the footer
        // shrinks to the height less 4 above and below, 100 - 8 = 92.
        editor->setSize(200, 100);
        EXPECT_EQ(child(*editor, "tape-rewind")->getX(), 47);
        EXPECT_EQ(editor->computeFooterLayout().left.getHeight(), 92);
        EXPECT_EQ(editor->computeFooterLayout().left.getY(), 4);
        // Centring would give (120 - 106) / 2 = 7, but the row never starts left of 10. The toast
        // narrows to the window.
        editor->setSize(120, 760);
        EXPECT_EQ(child(*editor, "tape-rewind")->getX(), 10);
        EXPECT_EQ(editor->getToastBounds().getWidth(), 120);
        // The next pass replaces the processor, so this editor has to be gone by then.
        editor.reset();
    }
}

TEST_F(EditorWindowTest, FooterLabelAndValueText)
{
    open(Wrapper::wrapperType_VST3);
    EXPECT_TRUE(editor->isLoopMode());
    EXPECT_EQ(editor->buildFooterText(), "Volume\n0.0dB");
    editor.reset();

    // Without loops the editor leaves loop mode and the footer falls back to the preset, kind 47.
    open(Wrapper::wrapperType_VST3, true);
    EXPECT_FALSE(editor->isLoopMode());
    EXPECT_EQ(editor->getSelectedParameterKind(), 47);
    EXPECT_EQ(editor->buildFooterText(), "Preset (hold z to save)\nPreset 01");
    EXPECT_EQ(editor->getFooterLabelBounds(), juce::Rectangle<int>(8, 732, 274, 24));
    EXPECT_EQ(editor->getParameterName(28), "Input Loop 1");
    EXPECT_EQ(editor->getParameterMaximum(4), 60.0);
    EXPECT_EQ(editor->getParameterMinimum(57), 1.0);
    EXPECT_EQ(editor->getParameterStep(99), 0.1);
    // Small windows stop shrinking text at 10: a size of 14 reaches that floor at a scale of about
    // 0.71.
    EXPECT_EQ(editor->scaledFontHeight(14.0f), std::max(14.0f * editor->getTextScale(), 10.0f));
}

// The cycle runs smile, light, dark and back to smile. The pixel at x = 40 lies left of the help
// panel, which begins at 80, so it shows plain background.
TEST_F(EditorWindowTest, ThemeCycleRepaintsAndStoresEveryStep)
{
    open(Wrapper::wrapperType_VST3);
    EXPECT_EQ(editor->getTheme(), EditorTheme::smile);
    auto* button = dynamic_cast<juce::Button*>(child(*editor, "theme-toggle"));
    ASSERT_NE(button, nullptr);
    // The tooltip names the theme the next click brings, not the present one.
    EXPECT_EQ(button->getTooltip(), "Switch to light mode");
    EXPECT_EQ(pixel(*editor, 40, 300), juce::Colour(0xFFFBF8CC));

    const std::pair<EditorTheme, juce::uint32> steps[] = {
        {EditorTheme::light, 0xFFFFFFFF}, {EditorTheme::dark, 0xFF000000}, {EditorTheme::smile, 0xFFFBF8CC}};
    for (const auto& [theme, background] : steps)
    {
        // The handler is called directly, so theme, stored value and picture must all have changed
        // when it returns.
        button->onClick();
        EXPECT_EQ(editor->getTheme(), theme);
        EXPECT_EQ(UiSettings::readTheme(), theme);
        EXPECT_EQ(pixel(*editor, 40, 300), juce::Colour(background));
    }
    // Parsing the file itself checks the key and the spelling on disk, apart from UiSettings,
    // which could misread its own writing unnoticed.
    EXPECT_EQ(juce::JSON::parse(settingsFile("ui-settings.json")).getProperty("theme", {}).toString(),
              "smile");

    // The T key takes the same road.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('t', 0, 't')));
    EXPECT_EQ(UiSettings::readTheme(), EditorTheme::light);
}

TEST_F(EditorWindowTest, MalformedSettingsGiveSmileAndALogLine)
{
    // The closing brace is missing. The theme is readable up to that point, yet nothing of a
    // broken file may be used, so the result is smile and not dark.
    writeRaw("ui-settings.json", "{\"theme\": \"dark\",");
    const test::LogCapture log;
    open(Wrapper::wrapperType_VST3);
    EXPECT_EQ(editor->getTheme(), EditorTheme::smile);
    EXPECT_TRUE(log.contains("[ui-settings] invalid JSON, using defaults."));
    EXPECT_EQ(pixel(*editor, 40, 300), juce::Colour(0xFFFBF8CC));
}

TEST_F(EditorWindowTest, UnwritableSettingsStillSwitchTheThemeOnScreen)
{
    // A plain file stands where the parent folder should be, so the settings folder cannot be
    // created whatever rights the test's user has.
    const auto blocker = temporary.folder.getChildFile("plain-file");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    const auto below = blocker.getChildFile("settings");
    const test::ScopedEnvironment settings("VORL_SETTINGS_DIR", below.getFullPathName().toRawUTF8());
    const test::LogCapture log;
    open(Wrapper::wrapperType_VST3);
    // The write fails, and only the log tells of it; the switch from smile to light still takes
    // place.
    editor->cycleTheme();
    EXPECT_EQ(editor->getTheme(), EditorTheme::light);
    EXPECT_EQ(pixel(*editor, 40, 300), juce::Colour(0xFFFFFFFF));
    EXPECT_TRUE(log.contains("[ui-settings] failed writing " +
                             below.getChildFile("ui-settings.json").getFullPathName().toStdString()));
}

TEST_F(EditorWindowTest, HiddenControlsAndTheHelpPanel)
{
    open(Wrapper::wrapperType_VST3);
    // The help opens 500 ms after construction; its panel and close box follow the window.
    EXPECT_EQ(editor->getKeybindingsPanelBounds(), juce::Rectangle<int>(80, 120, 680, 520));
    // The panel's right edge is 80 + 680 = 760; the close box keeps a scaled margin of 10 from it,
    // but at least 8.
    const auto close = editor->getKeybindingsCloseBounds();
    EXPECT_EQ(close.getRight(), 760 - static_cast<int>(std::max(10.0f * editor->getUiScale(), 8.0f)));
    EXPECT_FALSE(editor->isKeybindingsOverlayShowing());
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('h', 0, 'h')));
    EXPECT_TRUE(editor->isKeybindingsOverlayShowing());
    // A click inside the panel keeps it; one outside closes it and stores the choice. Clicks land on the loop
    // area, which covers the window.
    LoopManager* loopArea = nullptr;
    for (auto* component : editor->getChildren())
        if (auto* manager = dynamic_cast<LoopManager*>(component))
            loopArea = manager;
    ASSERT_NE(loopArea, nullptr);
    // The event is made by hand and given straight to the loop area, so no window or peer is
    // needed.
    const auto click = [&](int x, int y)
    {
        const juce::Point<float> at{static_cast<float>(x), static_cast<float>(y)};
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f,
                                     0.0f, 0.0f, 0.0f, loopArea, loopArea, juce::Time::getCurrentTime(), at,
                                     juce::Time::getCurrentTime(), 1, false);
        loopArea->mouseDown(event);
    };
    click(400, 400);
    EXPECT_TRUE(editor->isKeybindingsOverlayShowing());
    // The key must be absent, not merely true: a click that closes nothing writes nothing.
    EXPECT_FALSE(UiSettings::load()->hasProperty("show_help_on_startup"));
    click(40, 400);
    EXPECT_FALSE(editor->isKeybindingsOverlayShowing());
    EXPECT_FALSE(UiSettings::readShowHelpOnStartup());
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('h', 0, 'h')));
    click(close.getCentreX(), close.getCentreY());
    EXPECT_FALSE(editor->isKeybindingsOverlayShowing());
}

TEST_F(EditorWindowTest, HideControlsHidesEveryButtonAndTheHelp)
{
    // The stored wish to show the help is there to be overruled by the environment variable.
    writeRaw("ui-settings.json", "{\"show_help_on_startup\": true}");
    const test::ScopedEnvironment hide("HIDE_CONTROLS", "1");
    open(Wrapper::wrapperType_Standalone);
    for (const char* id : {"standalone-fullscreen", "theme-toggle", "monome-status", "runtime-web",
                           "tape-play", "tape-stop", "tape-fast-forward", "tape-rewind", "tape-record"})
    {
        // Hidden buttons also lose their bounds, so they take no room in the layout.
        EXPECT_FALSE(child(*editor, id)->isVisible()) << id;
        EXPECT_TRUE(child(*editor, id)->getBounds().isEmpty()) << id;
    }
    editor->keyPressed(juce::KeyPress('h', 0, 'h'));
    EXPECT_FALSE(editor->isKeybindingsOverlayShowing());
    EXPECT_FALSE(editor->getFooterLabelBounds());
}

TEST_F(EditorWindowTest, StartupPresetReasonFollowsTheStoredIndex)
{
    // A stored index changes only the reason given in the log line; the init patch is selected
    // either way. With nothing stored the reason reads "no valid saved preset", as the bundle test
    // expects.
    writeRaw("ui-settings.json", "{\"last_preset_index\": 3}");
    const test::LogCapture log;
    open(Wrapper::wrapperType_VST3);
    EXPECT_TRUE(
        log.contains("[lifecycle] startup preset skipped; selecting init patch index=0 (last preset retained "
                     "on disk only)"));
}

TEST_F(EditorWindowTest, TransportLightsFollowTheSelectedLoop)
{
    open(Wrapper::wrapperType_VST3);
    // The darkest pixel of a transport box: the smile theme draws a lit icon black, an unlit one grey.
    const auto darkest = [this](const char* id)
    {
        const auto box = child(*editor, id)->getBounds();
        const auto image = editor->createComponentSnapshot(box, true, 1.0f);
        // Starts at full brightness, so any darker pixel replaces it. The limits of 0.05 for lit
        // and 0.3 for unlit leave a wide gap for smoothed edges.
        float brightness = 1.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                brightness = std::min(brightness, image.getPixelAt(x, y).getBrightness());
        return brightness;
    };
    editor->updateTransportButtons();
    EXPECT_LT(darkest("tape-stop"), 0.05f);
    EXPECT_GT(darkest("tape-play"), 0.3f);

    const auto loop = processor->getVoiceHandles().front();
    // The action goes straight to the engine, without an audio block; the icons change only with
    // the update call after it.
    ASSERT_EQ(processor->getEngine().applyTransportAction(loop, TransportAction::Play), EngineStatus::ok);
    editor->updateTransportButtons();
    EXPECT_LT(darkest("tape-play"), 0.05f);
    EXPECT_GT(darkest("tape-stop"), 0.3f);
    EXPECT_GT(darkest("tape-fast-forward"), 0.3f);
    EXPECT_GT(darkest("tape-record"), 0.3f);
}

// Standard error of this process, collected while it lives: the hosted bundle logs through its own copy of
// the framework, which writes to standard error when no logger is set.
class StandardErrorCapture
{
  public:
    StandardErrorCapture() : file(std::tmpfile())
    {
        // Text still buffered belongs to the old target and must leave before the descriptor is
        // redirected.
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file), STDERR_FILENO);
    }
    ~StandardErrorCapture()
    {
        restore();
        std::fclose(file);
    }
    // Ends the capture and returns everything from the start of the file. A second call gives the
    // same text, as restore then does nothing.
    std::string text()
    {
        restore();
        std::string all;
        std::rewind(file);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            all.append(buffer, n);
        return all;
    }

  private:
    // Runs from both text and the destructor; the saved descriptor doubles as the flag that makes
    // the second run harmless.
    void restore()
    {
        if (saved < 0)
            return;
        // Here the flush works the other way round: pending text must reach the file before
        // standard error is switched back.
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
    }
    std::FILE* file;
    int saved = -1;
};

TEST_F(EditorWindowTest, BuiltBundleOpensItsEditorInAVst3Host)
{
    juce::String error;
    // Created before the plugin is loaded, so that lines logged during loading are caught too.
    StandardErrorCapture capture;
    auto plugin = test::loadVst3Plugin(test::builtVst3Bundle(), 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    std::unique_ptr<juce::AudioProcessorEditor> view(plugin->createEditorAndMakeActive());
    ASSERT_NE(view, nullptr);
    // Not put on the desktop: from this test process that ends in an X error inside the framework's window
    // creation (two copies of the framework's window system in one process). The view alone builds the
    // editor.
    EXPECT_GT(view->getWidth(), 0);
    // The view goes before its plugin, and the text is read after both, so that it includes what
    // they log while closing.
    view.reset();
    plugin.reset();
    const auto text = capture.text();
    EXPECT_NE(
        text.find("[lifecycle] startup preset skipped; selecting init patch index=0 (no valid saved preset)"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("[drop] host="), std::string::npos);
    EXPECT_NE(text.find(" wrapper=vst3"), std::string::npos);
}
} // namespace
