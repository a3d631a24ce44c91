/*
 * Exercises the UiSettings calls against a real file in a settings folder and compares results,
 * stored content and log lines. The read test feeds raw content and expects a fallback for
 * whatever cannot be used. The write tests check the outcome twice, through a separate Python
 * reader and through UiSettings itself, so a mistake shared by reader and writer still shows. The
 * last test makes a write fail under a file size limit, after which the old file has to be intact.
 * Log lines are compared as whole ordered lists, so an extra line fails as surely as a lacking
 * one.
 */
#include "state/UiSettings.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vorl;
using namespace vorl::settingstest;

namespace
{
class UiSettingsTest : public SettingsFolderTest
{
  protected:
    test::LogCapture log;

    // Python's compact reading of ui-settings.json; fails the test unless the bytes are as every settings
    // file is written.
    std::string readInPython() const
    {
        const auto result =
            runPython(readSettingsFileInPython, {settingsFile(UiSettings::fileName).getFullPathName()});
        // An ASSERT would not compile here, since it returns without a value; a failed script is
        // therefore recorded and its output is still returned.
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }
};

const std::string invalidJson = "[ui-settings] invalid JSON, using defaults.";
const std::string arrayNotObject = "[ui-settings] parsed object missing, using defaults.";
const std::string invalidHelp = "[ui-settings] invalid show_help_on_startup value, defaulting to true.";

// Quotes the stored text untouched: "Purple " keeps its capital and its trailing space, although
// matching ignores both, as the " LIGHT " case shows.
std::string unknownTheme(const std::string& stored)
{
    return "[theme] unknown theme '" + stored + "', defaulting to smile mode.";
}
} // namespace

TEST_F(UiSettingsTest, ReadsEachValueWithItsFallbackAndLogLine)
{
    // Each of the three reads reports an unusable file anew, hence the three equal lines. A bare
    // 42 counts as invalid JSON, while [] gets the line about a missing object. An index stored as
    // text falls back to -1 without a log line. Numeric indexes are rounded and then limited to
    // int: 2.5 gives 3, -0.5 gives -1, and 1e300 gives the largest int.
    const struct
    {
        const char* name;
        std::optional<std::string> content; // none: no file
        EditorTheme theme;
        bool showHelp;
        int lastPresetIndex;
        std::vector<std::string> log; // in the order theme, help, index are read
    } cases[] = {
        {"no file", std::nullopt, EditorTheme::smile, true, -1, {}},
        {"values in use",
         R"({"theme": "dark", "show_help_on_startup": false, "last_preset_index": 7})",
         EditorTheme::dark,
         false,
         7,
         {}},
        {"theme in capitals with white space", R"({"theme": " LIGHT "})", EditorTheme::light, true, -1, {}},
        {"theme as a number", R"({"theme": 1})", EditorTheme::smile, true, -1, {unknownTheme("1")}},
        {"unknown theme word",
         R"({"theme": "Purple "})",
         EditorTheme::smile,
         true,
         -1,
         {unknownTheme("Purple ")}},
        {"theme null", R"({"theme": null})", EditorTheme::smile, true, -1, {unknownTheme("")}},
        {"help as text", R"({"show_help_on_startup": "false"})", EditorTheme::smile, true, -1, {invalidHelp}},
        {"index rounds half up", R"({"last_preset_index": 2.5})", EditorTheme::smile, true, 3, {}},
        {"index rounds half away from zero",
         R"({"last_preset_index": -0.5})",
         EditorTheme::smile,
         true,
         -1,
         {}},
        {"index as text", R"({"last_preset_index": "3"})", EditorTheme::smile, true, -1, {}},
        {"index far out of range",
         R"({"last_preset_index": 1e300})",
         EditorTheme::smile,
         true,
         std::numeric_limits<int>::max(),
         {}},
        {"empty file", std::string(), EditorTheme::smile, true, -1, {invalidJson, invalidJson, invalidJson}},
        {"a number", "42", EditorTheme::smile, true, -1, {invalidJson, invalidJson, invalidJson}},
        {"an array", "[]", EditorTheme::smile, true, -1, {arrayNotObject, arrayNotObject, arrayNotObject}},
        {"hostile nesting",
         std::string(100'000, '['),
         EditorTheme::smile,
         true,
         -1,
         {invalidJson, invalidJson, invalidJson}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before, so that a case without content really runs with no
        // file.
        settingsFile(UiSettings::fileName).deleteFile();
        if (c.content)
            writeRaw(UiSettings::fileName, *c.content);
        log.clear();

        EXPECT_EQ(UiSettings::readTheme(), c.theme);
        EXPECT_EQ(UiSettings::readShowHelpOnStartup(), c.showHelp);
        EXPECT_EQ(UiSettings::readLastPresetIndex(), c.lastPresetIndex);
        EXPECT_EQ(log.all(), c.log);
        // Reading never writes.
        if (c.content)
            EXPECT_EQ(readRaw(UiSettings::fileName), *c.content);
        else
            EXPECT_FALSE(settingsFile(UiSettings::fileName).exists());
    }
}

TEST_F(UiSettingsTest, WritesKeepUnknownKeysAndTheirOrder)
{
    // The unknown key stands first and holds mixed nested values, so dropping, reordering or
    // flattening it would change the text expected below. The existing theme is replaced in its
    // place, and the two new keys follow in the order they were written.
    writeRaw(UiSettings::fileName, "{\"zeta\": {\"nested\": [1, \"x\", 0.125]},\n \"theme\": \"dark\"}");

    UiSettings::writeTheme(EditorTheme::light);
    UiSettings::writeShowHelpOnStartup(false);
    UiSettings::writeLastPresetIndex(4);

    EXPECT_EQ(
        readInPython(),
        R"({"zeta":{"nested":[1,"x",0.125]},"theme":"light","show_help_on_startup":false,"last_preset_index":4})");
    EXPECT_EQ(UiSettings::readTheme(), EditorTheme::light);
    EXPECT_FALSE(UiSettings::readShowHelpOnStartup());
    EXPECT_EQ(UiSettings::readLastPresetIndex(), 4);
    EXPECT_TRUE(log.all().empty());
    // The settings file has to be the sole entry, so a write may not leave a temporary file
    // behind.
    EXPECT_EQ(folderEntries(), juce::StringArray{UiSettings::fileName});
}

TEST_F(UiSettingsTest, EveryThemeSurvivesAWriteAndTheFirstWriteMakesTheFolder)
{
    ASSERT_FALSE(settingsFolder.exists());
    // The value 7 has no text of its own here and is stored as dark.
    const struct
    {
        EditorTheme theme;
        const char* stored;
    } cases[] = {
        {EditorTheme::dark, R"({"theme":"dark"})"},
        {EditorTheme::smile, R"({"theme":"smile"})"},
        {EditorTheme::light, R"({"theme":"light"})"},
        {static_cast<EditorTheme>(7), R"({"theme":"dark"})"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        UiSettings::writeTheme(c.theme);
        EXPECT_EQ(readInPython(), c.stored);
        // Comparing with c.theme would fail for the value 7, which reads back as dark, so the
        // expectation goes through the same text conversion.
        EXPECT_EQ(UiSettings::readTheme(), editorThemeFromText(editorThemeToText(c.theme)));
    }
}

TEST_F(UiSettingsTest, WritingIntoAnUnusableFileKeepsOnlyTheNewKey)
{
    // The theme can be made out by eye, but the text does not parse, so nothing of it is carried
    // over. Writing has to read the old file first, which accounts for the single log line.
    writeRaw(UiSettings::fileName, "{\"theme\": \"light\", oops");
    UiSettings::writeTheme(EditorTheme::dark);
    EXPECT_EQ(readInPython(), R"({"theme":"dark"})");
    EXPECT_EQ(log.all(), std::vector<std::string>{invalidJson});
}

TEST_F(UiSettingsTest, AFailedWriteLeavesTheOldFileByteIdentical)
{
    // Stored before the limit of 16 bytes applies. The replacement needs about 31 bytes even in
    // compact form, {"zeta":"kept","theme":"light"}, so it cannot be completed.
    const std::string old = "{\r\n  \"zeta\": \"kept\",\r\n  \"theme\": \"dark\"\r\n}";
    writeRaw(UiSettings::fileName, old);
    const auto expectedLine =
        "[ui-settings] failed writing " + settingsFile(UiSettings::fileName).getFullPathName();

    // The child answers 0 only when the write reported its failure in the log line.
    const int answer = runWithFileSizeLimit(
        16,
        [&]
        {
            log.clear();
            UiSettings::writeTheme(EditorTheme::light);
            return log.all() == std::vector<std::string>{expectedLine.toStdString()} ? 0 : 1;
        });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(readRaw(UiSettings::fileName), old);
    EXPECT_EQ(folderEntries(), juce::StringArray{UiSettings::fileName});
    EXPECT_EQ(UiSettings::readTheme(), EditorTheme::dark);
}
