#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vorl::test
{
// The VORL.vst3 bundle of this build.
juce::File builtVst3Bundle();

// What the bundle's factory says about its plug-ins, read as a host reads it.
juce::OwnedArray<juce::PluginDescription> describeVst3Bundle(const juce::File& bundle);

// The host's blob for a plug-in whose component state is these chunk bytes, as JUCE's VST3 hosting keeps it.
juce::MemoryBlock hostBlobFor(const std::vector<std::uint8_t>& chunk);

// Loads the bundle's plug-in through JUCE's VST3 hosting; null with error set when that fails.
std::unique_ptr<juce::AudioPluginInstance> loadVst3Plugin(const juce::File& bundle, double sampleRate,
                                                          int maxBlockFrames, juce::String& error);
} // namespace vorl::test
