#pragma once

// What the editor's save and load dialogs do with the file the user chose, without the dialogs themselves:
// the editor's completion callbacks take the chosen file from the chooser, release it and call these.

#include "state/SessionEditor.h"

#include <juce_core/juce_core.h>

class VORLProcessor;

namespace vorl
{
// "vorl_" + "%Y%m%d_%H%M%S" + ".zip" in the standalone application, "vorl-" + "%y%m%d%H%M%S" + ".zip"
// otherwise.
juce::String makeDefaultSessionArchiveName(bool standalone, juce::Time now);

// The name's extension replaced by ".zip" (or ".zip" appended) unless it already ends in ".zip", any case.
juce::File withZipExtension(const juce::File& chosen);

// A default-constructed file means the user cancelled: nothing happens.
void onSaveSessionArchiveChosen(SessionEditor& editor, VORLProcessor& processor, const juce::File& chosen);
void onLoadSessionArchiveChosen(SessionEditor& editor, VORLProcessor& processor, const juce::File& chosen);
} // namespace vorl
