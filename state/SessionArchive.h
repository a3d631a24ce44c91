#pragma once

// Session archives: one .zip with every loop's audio (loops/NNN.wav) and settings (loops/NNN.json), the
// global state (session_global.json) and the manifest (manifest.json). Message thread.

#include "engine/VoiceHandle.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

class VORLProcessor;

namespace vorl
{
struct SessionArchiveWriteRequest
{
    juce::var globalState;             // a session global state object; anything else is written as {}
    juce::var loopUiStates;            // loop ui states by the decimal text of voiceHandleKey
    std::uint64_t selectedLoopKey = 0; // voiceHandleKey of the selected loop, 0 for none
};

struct SessionArchiveLoadResult
{
    std::int32_t manifestLoopCount = 0;
    std::int32_t loadedLoopCount = 0;
    juce::StringArray errors; // one line per manifest entry that did not become a loop
    juce::String errorText;   // why the archive was refused whole
    juce::var globalState;
    juce::var loopUiStates; // by the decimal text of voiceHandleKey of the new loops
    std::optional<VoiceHandle> selectedLoop;
};

namespace SessionArchive
{
// Loops are exported while audio runs. The target is replaced only by a complete archive.
bool write(VORLProcessor& processor, const juce::File& archiveFile, const SessionArchiveWriteRequest& request,
           juce::String* errorOut);

// Decodes every entry while audio runs, then replaces the loops with audio suspended. A refused archive
// (false, errorText set) changes nothing; an accepted one replaces the session, failed entries listed in
// errors.
bool read(VORLProcessor& processor, const juce::File& archiveFile, SessionArchiveLoadResult& result);
} // namespace SessionArchive
} // namespace vorl
