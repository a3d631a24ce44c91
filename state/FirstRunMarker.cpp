/*
 * Reads and writes a one-boolean JSON file in the settings folder; both sides share the key, and a
 * missing file, bad JSON or a non-boolean value reads as false.
 */
#include "state/FirstRunMarker.h"

#include "state/JsonReading.h"
#include "state/SettingsFiles.h"

namespace vorl
{
namespace
{
const juce::Identifier defaultFluteLoadedKey("default_flute_loaded");
}

juce::File getFirstRunMarkerFile()
{
    return getSettingsDirectory().getChildFile(firstRunMarkerFileName);
}

bool readFirstRunBootstrapMarker()
{
    const auto file = getFirstRunMarkerFile();
    if (!file.existsAsFile())
        return false;

    // An array counts as an object without properties.
    const auto root = parseJsonText(file.loadFileAsString());
    if (!root.isObject() && !root.isArray())
    {
        juce::Logger::writeToLog("[VORL] First-run bootstrap marker invalid JSON; will retry import.");
        return false;
    }
    const auto loaded = root.getProperty(defaultFluteLoadedKey, {});
    // Nothing is converted: 1 or "true" in the file is refused, and so is an absent key, whose
    // default is a void var.
    if (!loaded.isBool())
    {
        juce::Logger::writeToLog(
            "[VORL] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import.");
        return false;
    }
    return static_cast<bool>(loaded);
}

bool writeFirstRunBootstrapMarker()
{
    // The object is reference-counted and root holds it from the next line on, so it is freed on
    // either return without a delete.
    auto* marker = new juce::DynamicObject();
    const juce::var root(marker);
    marker->setProperty(defaultFluteLoadedKey, true);

    const auto file = getFirstRunMarkerFile();
    if (writeSettingsFile(file, toSettingsJson(root)))
        return true;
    juce::Logger::writeToLog("[VORL] First-run bootstrap marker write failed: " + file.getFullPathName());
    return false;
}
} // namespace vorl
