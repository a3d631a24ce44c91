#pragma once

// The plug-in's entry: a processor that looks for a grid and builds its editor.

#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
