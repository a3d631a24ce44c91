#pragma once

// What a drop on the editor names: the file of a dropped path or file:// URL, the audio types a drop may
// carry, and the short form of a dropped text for log lines. Message thread.

#include <juce_core/juce_core.h>

#include <optional>

namespace vorl
{
inline constexpr const char* unsupportedDropPayload =
    "Unsupported drop payload. Drop a local audio file path or file:// URL.";

// Trimmed, line breaks and tabs as spaces, at most 180 characters and then "...".
juce::String makeLogPreview(const juce::String& text);

// ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".m4a", ".caf", ".au", ".snd", ".w64", ".rf64", compared
// in lower case.
bool isAcceptedAudioExtension(const juce::String& lowerCaseExtension);

// A file:// URL of this machine: the scheme in any case, an empty or "localhost" host, %XX decoded as UTF-8.
// Any other host, or a path that is not absolute, names no file.
std::optional<juce::File> fileOfFileUrl(const juce::String& text);

struct DroppedTextResolution
{
    std::optional<juce::File> file; // the first candidate that exists as a file
    juce::String reason;            // why none did
    juce::String firstCandidate;    // the first candidate that named a file, existing or not
};

// Tries each line of the text (quotes around a line removed) as a file URL or an absolute path.
DroppedTextResolution resolveDroppedText(const juce::String& text);
} // namespace vorl
