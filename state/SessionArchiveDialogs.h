#pragma once

// The names the editor's save and load dialogs offer and accept; SessionArchiveJobs does the rest.

#include <juce_core/juce_core.h>

namespace vorl
{
// "vorl_" + "%Y%m%d_%H%M%S" + ".zip" in the standalone application, "vorl-" + "%y%m%d%H%M%S" + ".zip"
// otherwise.
juce::String makeDefaultSessionArchiveName(bool standalone, juce::Time now);

// The name's extension replaced by ".zip" (or ".zip" appended) unless it already ends in ".zip", any case.
juce::File withZipExtension(const juce::File& chosen);
} // namespace vorl
