#pragma once

// Audio dropped on the window, as files or as a text naming a path: checked, imported into the selected loop
// and answered in the message toast. The editor is the framework's drop target and hands the drops here; this
// draws nothing. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
class AudioDropTarget
{
  public:
    AudioDropTarget(VORLEditor& editor, VORLProcessor& processor);

    // The log line that says in which host and wrapper drops arrive.
    static void logHostAndWrapper();
    static bool isInterestedInFileDrag(const juce::StringArray& files);
    static bool isInterestedInTextDrag(const juce::String& text);
    // kind names the drop in the log: "files", or "text" for a path in a text.
    void handleDroppedFiles(const juce::StringArray& files, const juce::String& kind);
    void handleDroppedText(const juce::String& text);
    bool importDroppedAudioFile(const juce::File& file, const juce::String& kind);

  private:
    // A refused or failed drop: the message, and the failed "loading audio" action toast.
    void showDropFailure(const juce::String& text, double seconds);

    VORLEditor& editor;
    VORLProcessor& processor;
};
} // namespace vorl
