#pragma once

// The standalone app's plug-in holder: the framework's, with the input heard from the first start.

#include <memory>

namespace juce
{
class PropertySet;
class StandalonePluginHolder;
} // namespace juce

namespace vorl
{
// The key under which the framework's holder keeps the choice of its "Mute audio input" button.
inline constexpr const char* muteInputSettingKey = "shouldMuteInput";

// The holder over the app's settings (owned by the caller; may be null). A start with no choice saved leaves
// the input on: the framework mutes it against feedback by default, and a looper records its input. A saved
// choice stands.
std::unique_ptr<juce::StandalonePluginHolder> makeStandaloneHolder(juce::PropertySet* settings);
} // namespace vorl
