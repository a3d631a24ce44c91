#pragma once

// A new, empty folder under the system's temporary folder that no other process is handed as well. Test
// programs run side by side (ctest -j), and a name that was merely checked to be free can be taken by two of
// them at once: they then share, and the first to finish deletes the other's files.

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace vorl::test
{
inline juce::File makeUniqueFolder(const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile(juce::String(prefix) + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder could be made from " + pattern);
    return juce::File(pattern);
}

// Such a folder, deleted with everything in it when this goes.
class TemporaryFolder
{
  public:
    explicit TemporaryFolder(const char* prefix = "vorl-test") : folder(makeUniqueFolder(prefix)) {}
    ~TemporaryFolder() { folder.deleteRecursively(); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const juce::File folder;
};
} // namespace vorl::test
