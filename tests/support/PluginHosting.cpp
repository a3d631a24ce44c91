/*
 * Lets tests act as a VST3 host through JUCE: they find the built bundle, list its plug-ins, wrap
 * chunk bytes as host state and create an instance. Loading scans the bundle first, because
 * creation needs a description.
 */
#include "PluginHosting.h"

namespace vorl::test
{
juce::File builtVst3Bundle()
{
    return juce::File(VORL_BUILT_VST3_BUNDLE);
}

juce::OwnedArray<juce::PluginDescription> describeVst3Bundle(const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile(descriptions, bundle.getFullPathName());
    return descriptions;
}

juce::MemoryBlock hostBlobFor(const std::vector<std::uint8_t>& chunk)
{
    juce::XmlElement state("VST3PluginState");
    // MemoryBlock's own base64 form starts with the byte count and a dot, so juce::Base64 would
    // not be a substitute here.
    state.createNewChildElement("IComponent")
        ->addTextElement(juce::MemoryBlock(chunk.data(), chunk.size()).toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(state, blob);
    return blob;
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3Plugin(const juce::File& bundle, double sampleRate,
                                                          int maxBlockFrames, juce::String& error)
{
    auto descriptions = describeVst3Bundle(bundle);
    if (descriptions.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    juce::AudioPluginFormatManager formats;
    formats.addFormat(std::make_unique<juce::VST3PluginFormat>());
    // Only the first description is used; on failure createPluginInstance fills error itself.
    return formats.createPluginInstance(*descriptions.getFirst(), sampleRate, maxBlockFrames, error);
}
} // namespace vorl::test
