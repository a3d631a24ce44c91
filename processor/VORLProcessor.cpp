#include "VORLProcessor.h"

VORLProcessor::VORLProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

const juce::String VORLProcessor::getName() const
{
    return "VORL";
}

bool VORLProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo() &&
           layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void VORLProcessor::prepareToPlay(double, int) {}

void VORLProcessor::releaseResources() {}

void VORLProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Silence rather than pass-through: a standalone start must not feed the microphone to the speakers.
    buffer.clear();
}

juce::AudioProcessorEditor* VORLProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

void VORLProcessor::getStateInformation(juce::MemoryBlock&) {}

void VORLProcessor::setStateInformation(const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VORLProcessor();
}
