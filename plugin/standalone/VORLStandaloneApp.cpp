// The standalone application: the framework's own, but for the plug-in holder, which comes from
// makeStandaloneHolder. Compiled into the standalone target only.
#include "plugin/StandaloneHolder.h"

// The holder's header leans on the audio utilities, included first.
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// Where the framework's own app keeps its settings: ~/.config/VORL.settings on Linux.
juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = juce::CharPointer_UTF8(JucePlugin_Name);
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#endif
    return options;
}

// Runs in one of two shapes, chosen once in initialise: a window that keeps its own plug-in
// holder, or a bare holder when there is no display. At most one of mainWindow and pluginHolder is
// set, so code reaching the holder has to check both.
class VORLStandaloneApp final : public juce::JUCEApplication
{
  public:
    // The storage options must be in place before initialise first asks for the user settings,
    // which are opened from them.
    VORLStandaloneApp() { appProperties.setStorageParameters(settingsFileOptions()); }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // No display, no window: the app still plays.
            pluginHolder = vorl::makeStandaloneHolder(appProperties.getUserSettings());
            return;
        }
        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            vorl::makeStandaloneHolder(appProperties.getUserSettings()));
        mainWindow->setVisible(true);
    }

    void shutdown() override
    {
        // The holders go before the save: they were given the settings object that appProperties
        // owns, and saving last also catches what they store while closing.
        pluginHolder = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    // Saves the plug-in state first, then closes open dialogs. Cancelled dialogs need the message
    // loop to unwind, so the quit is retried 100 ms later, and the state saved again, until none
    // is left.
    void systemRequestedQuit() override
    {
        if (pluginHolder != nullptr)
            pluginHolder->savePluginState();
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            // Looked up afresh, as the application may be gone
                                            // when the timer fires.
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
            return;
        }
        quit();
    }

  private:
    // Declared first and so destroyed last, after the window and holder that use its settings.
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE(VORLStandaloneApp)
