/*
 * Builds the timestamped default name for a session archive and makes a chosen file end in .zip,
 * leaving one that already does untouched.
 */
#include "state/SessionArchiveDialogs.h"

namespace vorl
{
juce::String makeDefaultSessionArchiveName(bool standalone, juce::Time now)
{
    return standalone ? "vorl_" + now.formatted("%Y%m%d_%H%M%S") + ".zip"
                      : "vorl-" + now.formatted("%y%m%d%H%M%S") + ".zip";
}

juce::File withZipExtension(const juce::File& chosen)
{
    if (chosen.getFileName().endsWithIgnoreCase(".zip"))
        return chosen;
    return chosen.withFileExtension(".zip");
}
} // namespace vorl
