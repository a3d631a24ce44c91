/*
 * Creates the processor JUCE will own, with its editor factory set before the grid search is
 * enabled.
 */
#include "plugin/PluginEntry.h"

#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new VORLProcessor();
    processor->setEditorFactory([](VORLProcessor& owner) { return new VORLEditor(owner); });
    processor->gridHost().enableGridSearch();
    return processor;
}
