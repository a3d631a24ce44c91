#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VORLProcessor;

// The plug-in window. Stand-in until the editor lands: an empty window that, like the real one, asks the
// processor once whether to apply the startup preset.
class VORLEditor : public juce::AudioProcessorEditor
{
  public:
    explicit VORLEditor(VORLProcessor& processor);

    void paint(juce::Graphics& g) override;

  private:
    VORLProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VORLEditor)
};
