#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The host-facing processor: one stereo input, one stereo output, MIDI in, no MIDI out. For now it only
// declares the buses and renders silence; the looper is wired in behind the same class name.
class VORLProcessor : public juce::AudioProcessor
{
public:
    VORLProcessor();

    const juce::String getName() const override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VORLProcessor)
};

// The plug-in wrappers create the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
