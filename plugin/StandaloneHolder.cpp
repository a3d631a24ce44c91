#include "plugin/StandaloneHolder.h"

// The holder's header leans on the audio utilities, included first.
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace vorl
{
std::unique_ptr<juce::StandalonePluginHolder> makeStandaloneHolder(juce::PropertySet* settings)
{
    // The holder reads the choice while it opens the audio device, in its constructor.
    if (settings != nullptr && !settings->containsKey(muteInputSettingKey))
        settings->setValue(muteInputSettingKey, false);
    return std::make_unique<juce::StandalonePluginHolder>(settings, false);
}
} // namespace vorl
