/*
 * Keeps the editor's few preferences as keys of one JSON settings file. Nothing is cached: each
 * read loads the file again, and each write loads the whole document, sets one key and saves it,
 * so the other keys survive. A missing or unusable file loads as an empty object, which makes the
 * readers fall back on their defaults.
 */
#include "state/UiSettings.h"

#include "state/JsonReading.h"
#include "state/SettingsFiles.h"

namespace vorl
{
namespace
{
const juce::Identifier lastPresetIndexKey("last_preset_index");
const juce::Identifier showHelpOnStartupKey("show_help_on_startup");
const juce::Identifier themeKey("theme");

// The text a stored theme value shows in the log: numbers as decimals, null as nothing, other values as JSON.
juce::String themeValueText(const juce::var& value)
{
    if (value.isString() || isJsonNumber(value) || value.isVoid())
        return value.toString();
    return juce::JSON::toString(value, true);
}

// The result of save is dropped, so a failed write shows up in the log alone.
void setAndSave(const juce::Identifier& key, const juce::var& value)
{
    auto document = UiSettings::load();
    document->setProperty(key, value);
    UiSettings::save(*document);
}
} // namespace

juce::String editorThemeToText(EditorTheme theme)
{
    switch (theme)
    {
    case EditorTheme::light: return "light";
    case EditorTheme::smile: return "smile";
    default: return "dark";
    }
}

// Ignores case and surrounding spaces, so " Light " is light; any other word, including an empty
// one, gives smile.
EditorTheme editorThemeFromText(const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "dark")
        return EditorTheme::dark;
    if (word == "light")
        return EditorTheme::light;
    return EditorTheme::smile;
}

namespace UiSettings
{
juce::File getFile()
{
    return getSettingsDirectory().getChildFile(fileName);
}

// Does not return null, so callers use the result unchecked.
juce::DynamicObject::Ptr load()
{
    const auto file = getFile();
    if (!file.existsAsFile())
        return new juce::DynamicObject();

    const auto parsed = parseJsonText(file.loadFileAsString());
    if (parsed.isArray())
    {
        juce::Logger::writeToLog("[ui-settings] parsed object missing, using defaults.");
        return new juce::DynamicObject();
    }
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
    {
        juce::Logger::writeToLog("[ui-settings] invalid JSON, using defaults.");
        return new juce::DynamicObject();
    }
    // The returned pointer takes its own reference, so the object outlives parsed.
    return object;
}

bool save(const juce::DynamicObject& document)
{
    // Copied into a fresh object because a var needs a counted, non-const object, while document
    // is a const reference.
    auto* written = new juce::DynamicObject();
    const juce::var root(written);
    for (const auto& property : document.getProperties())
        written->setProperty(property.name, property.value);

    const auto file = getFile();
    if (writeSettingsFile(file, toSettingsJson(root)))
        return true;
    juce::Logger::writeToLog("[ui-settings] failed writing " + file.getFullPathName());
    return false;
}

// -1 stands for no stored preset: a missing file, a missing key or a value that is not a number.
int readLastPresetIndex()
{
    const auto value = load()->getProperty(lastPresetIndexKey);
    return isJsonNumber(value) ? roundHalfAwayToInt(static_cast<double>(value)) : -1;
}

bool readShowHelpOnStartup()
{
    const auto document = load();
    if (!document->hasProperty(showHelpOnStartupKey))
        return true;
    const auto value = document->getProperty(showHelpOnStartupKey);
    if (value.isBool())
        return static_cast<bool>(value);
    juce::Logger::writeToLog("[ui-settings] invalid show_help_on_startup value, defaulting to true.");
    return true;
}

EditorTheme readTheme()
{
    const auto document = load();
    if (!document->hasProperty(themeKey))
        return EditorTheme::smile;
    const auto text = themeValueText(document->getProperty(themeKey));
    const auto word = text.trim().toLowerCase();
    // Checked here first because editorThemeFromText turns an unknown word into smile silently,
    // and the log line below would be lost.
    if (word == "dark" || word == "light" || word == "smile")
        return editorThemeFromText(word);
    juce::Logger::writeToLog("[theme] unknown theme '" + text + "', defaulting to smile mode.");
    return EditorTheme::smile;
}

void writeLastPresetIndex(int index)
{
    setAndSave(lastPresetIndexKey, index);
}

void writeShowHelpOnStartup(bool show)
{
    setAndSave(showHelpOnStartupKey, show);
}

void writeTheme(EditorTheme theme)
{
    setAndSave(themeKey, editorThemeToText(theme));
}
} // namespace UiSettings
} // namespace vorl
