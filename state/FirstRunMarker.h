#pragma once

// first_run_bootstrap.json in the settings folder: records that the standalone app's first start brought the
// embedded flute into loop 1, so that later starts leave loop 1 alone. Runs on the thread that builds the
// processor.

#include <juce_core/juce_core.h>

namespace vorl
{
inline constexpr const char* firstRunMarkerFileName = "first_run_bootstrap.json";

juce::File getFirstRunMarkerFile();

// True only when the file holds an object whose "default_flute_loaded" is the boolean true; anything unusable
// is logged and means the import is to be tried again.
bool readFirstRunBootstrapMarker();

// Writes {"default_flute_loaded": true}; false (and a log line) when the file could not be written.
bool writeFirstRunBootstrapMarker();
} // namespace vorl
