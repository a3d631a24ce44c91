#pragma once

// The per-user settings folder and the one way its files are written.

#include <juce_core/juce_core.h>

namespace vorl
{
// VORL_SETTINGS_DIR when set (a relative path counts from the current working directory), else "VORL" in the
// user's application-data folder (on Linux $XDG_CONFIG_HOME or ~/.config), else "VORL" in the current working
// directory. Created when missing; returned even when creation failed. Read again on every call.
juce::File getSettingsDirectory();

// Multi-line JSON text as every settings file holds it (at most 15 decimal places).
juce::String toSettingsJson(const juce::var& document);

// Replaces the file's whole content with the text as UTF-8 without a byte-order mark, every line end CRLF.
// The text goes to a temporary file beside the target, is flushed to disk and checked (stream status and
// size) before it is renamed over the target; on any failure the temporary file is removed, the old file is
// left as it was and the answer is false. Creates the target's folder when missing.
bool writeSettingsFile(const juce::File& target, const juce::String& text);
} // namespace vorl
