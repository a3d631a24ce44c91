#pragma once

// ui-settings.json in the settings folder: the editor's choices that outlive one use of the plug-in (the
// preset slot last applied or saved, whether the key help opens with the editor, the colour theme). Nothing
// is cached: every read parses the file again, every write reads the document, changes one key and writes it
// whole, so keys this code does not know survive. Message thread only.

#include <juce_core/juce_core.h>

namespace vorl
{
enum class EditorTheme : int
{
    dark = 0,
    light = 1,
    smile = 2,
};

// "light", "smile", and "dark" for every other value.
juce::String editorThemeToText(EditorTheme theme);

// Trimmed and lower-cased: "dark", "light", else smile.
EditorTheme editorThemeFromText(const juce::String& text);

namespace UiSettings
{
inline constexpr const char* fileName = "ui-settings.json";

juce::File getFile();

// The document, never null: an empty object when the file is missing (silently) or unusable (logged).
juce::DynamicObject::Ptr load();

// Writes every property in order; false (and a log line) when the file could not be written.
bool save(const juce::DynamicObject& document);

int readLastPresetIndex();    // -1 when absent or not a number
bool readShowHelpOnStartup(); // true unless the file holds the boolean false
EditorTheme readTheme();      // smile unless the file names dark or light

// A failed write shows only in the log.
void writeLastPresetIndex(int index);
void writeShowHelpOnStartup(bool show);
void writeTheme(EditorTheme theme);
} // namespace UiSettings
} // namespace vorl
