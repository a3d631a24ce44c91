#pragma once

// Session archives: one .zip with every loop's audio (loops/NNN.wav) and settings (loops/NNN.json), the
// global state (session_global.json) and the manifest (manifest.json).

#include "engine/EngineTypes.h"
#include "engine/VoiceHandle.h"
#include "state/LoopListOwner.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

// How a write or a read's preparation reports and is stopped; everything here is called on the thread that
// writes or reads.
struct SessionArchiveSteps
{
    std::function<void(double done)> report; // the share done, 0..1, never falling
    std::function<bool()> stopRequested; // true stops a write (the target stays) or a read before its swap
    std::function<void(int position)> loopWritten; // a write's loop files are written (tests slow it here)

    void reportDone(double done) const;
    bool shouldStop() const { return stopRequested && stopRequested(); }
};

// One manifest entry decoded while audio runs.
struct SessionArchiveDecodedLoop
{
    int position = 0;
    std::vector<double> left;
    std::vector<double> right;
    LoopAudioDump placement; // window, recorded range and rates from the engine metadata, fitted to the audio
    std::optional<int> loopNumber;
    juce::var ui; // an object, or void
    // The ui's values over a new loop's and the window the engine metadata places, when ui is an object.
    VoiceParameters values;
};

// An archive read and decoded but not applied: nothing of the session has changed yet.
struct SessionArchivePreparedLoad
{
    SessionArchiveLoadResult result; // the refusal, or the counts, global state and ui states object so far
    juce::var selectedLoopIndex;     // the manifest's value
    std::vector<SessionArchiveDecodedLoop> loops;
    std::vector<std::pair<int, juce::String>> failures; // position and error suffix
};

namespace SessionArchive
{
// The errors of a write or read whose steps asked it to stop.
inline constexpr const char* writeStoppedMessage = "Session archive write stopped before it was complete";
inline constexpr const char* readStoppedMessage =
    "Session archive read stopped before the loops were replaced";

// Loops are copied and written while audio runs, on any thread but the audio thread. The target is replaced
// only by a complete archive.
bool write(LoopListOwner& owner, const juce::File& archiveFile, const SessionArchiveWriteRequest& request,
           juce::String* errorOut, const SessionArchiveSteps& steps = {});

// The read in two parts. prepareRead opens, checks and decodes on any thread while audio runs; false with
// result.errorText when the archive is refused whole (stopped included). applyRead replaces the loops with
// audio suspended, on the message thread. read does both.
bool prepareRead(LoopListOwner& owner, const juce::File& archiveFile, SessionArchivePreparedLoad& prepared,
                 const SessionArchiveSteps& steps = {});
bool applyRead(LoopListOwner& owner, SessionArchivePreparedLoad&& prepared, SessionArchiveLoadResult& result);
// A refused archive (false, errorText set) changes nothing; an accepted one replaces the session, failed
// entries listed in errors.
bool read(LoopListOwner& owner, const juce::File& archiveFile, SessionArchiveLoadResult& result);
} // namespace SessionArchive
} // namespace vorl
