#include "editor/VORLEditor.h"

#include "processor/VORLProcessor.h"

VORLEditor::VORLEditor(VORLProcessor& p) : juce::AudioProcessorEditor(p), processor(p)
{
    processor.consumeStartupPresetAutoApply();
    setSize(960, 600);
}

void VORLEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}
