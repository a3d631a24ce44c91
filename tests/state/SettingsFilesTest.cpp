/*
 * Checks where getSettingsDirectory puts the settings folder and how writeSettingsFile puts text
 * on disk. The folder tests rebuild the surroundings the choice depends on, namely HOME, two
 * environment variables and the working directory, inside one temporary folder, then compare the
 * returned path and look for the folder. The write tests compare raw bytes, so that nothing in the
 * reading hides a converted line end, and list the whole folder to catch leftovers.
 */
#include "state/SettingsFiles.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

using namespace vorl;
using namespace vorl::settingstest;

namespace
{
// A home, a config folder and a working directory of their own, so that the folder rule can be watched.
class SettingsDirectoryTest : public ::testing::Test
{
  protected:
    TemporaryFolder temporary;
    // Members are built in this order and destroyed in reverse: the paths need the temporary
    // folder, the HOME variable needs the path, and the working directory, declared last, is
    // restored first.
    const juce::File home = temporary.folder.getChildFile("home");
    const juce::File workingDirectory = temporary.folder.getChildFile("work");
    test::ScopedEnvironment homeVariable{"HOME", home.getFullPathName().toRawUTF8()};
    test::ScopedEnvironment configVariable{"XDG_CONFIG_HOME", nullptr};
    test::ScopedEnvironment settingsVariable{"VORL_SETTINGS_DIR", nullptr};
    // Optional because the folder must exist before it can be entered, and SetUp creates it only
    // after the members are built.
    std::optional<ScopedWorkingDirectory> inWorkingDirectory;

    void SetUp() override
    {
        home.createDirectory();
        workingDirectory.createDirectory();
        inWorkingDirectory.emplace(workingDirectory);
    }
};
} // namespace

TEST_F(SettingsDirectoryTest, FollowsTheVariableThenTheConfigFolderThenTheWorkingDirectory)
{
    const auto custom = temporary.folder.getChildFile("custom");
    const auto config = temporary.folder.getChildFile("config");
    const struct
    {
        const char* name;
        // nullopt is handed to ScopedEnvironment as a null pointer, the form used for an unset
        // variable.
        std::optional<std::string> settingsDir;
        std::optional<std::string> configHome;
        juce::File expected;
    } cases[] = {
        {"absolute, parents made", custom.getChildFile("a/b").getFullPathName().toStdString(), std::nullopt,
         custom.getChildFile("a/b")},
        {"relative to the working directory", std::string("../rel/settings"), std::nullopt,
         temporary.folder.getChildFile("rel/settings")},
        {"empty counts as unset", std::string(), std::nullopt, home.getChildFile(".config/VORL")},
        {"unset", std::nullopt, std::nullopt, home.getChildFile(".config/VORL")},
        {"XDG_CONFIG_HOME", std::nullopt, config.getFullPathName().toStdString(),
         config.getChildFile("VORL")},
        {"relative XDG_CONFIG_HOME is ignored", std::nullopt, std::string("cfg"),
         home.getChildFile(".config/VORL")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // These override the fixture's variables for one pass only, so no case sees the values of
        // the one before.
        test::ScopedEnvironment settingsDir("VORL_SETTINGS_DIR",
                                            c.settingsDir ? c.settingsDir->c_str() : nullptr);
        test::ScopedEnvironment configHome("XDG_CONFIG_HOME", c.configHome ? c.configHome->c_str() : nullptr);
        const auto folder = getSettingsDirectory();
        EXPECT_EQ(folder.getFullPathName(), c.expected.getFullPathName());
        // The call itself has to make the folder: nothing here creates custom/a or rel beforehand.
        EXPECT_TRUE(c.expected.isDirectory());
    }
}

TEST_F(SettingsDirectoryTest, AFileInTheWayMovesTheFolderToTheWorkingDirectory)
{
    home.getChildFile(".config").createDirectory();
    ASSERT_TRUE(home.getChildFile(".config/VORL").replaceWithText("not a folder"));

    // With the default place taken by a plain file, the choice falls to a VORL folder under the
    // working directory.
    EXPECT_EQ(getSettingsDirectory().getFullPathName(),
              workingDirectory.getChildFile("VORL").getFullPathName());
    EXPECT_TRUE(workingDirectory.getChildFile("VORL").isDirectory());
    EXPECT_EQ(home.getChildFile(".config/VORL").loadFileAsString(), "not a folder");
}

using SettingsFileWriteTest = SettingsFolderTest;

TEST_F(SettingsFileWriteTest, WritesUtf8WithoutSignatureAndCrlfLineEnds)
{
    const auto target = settingsFile("notes.json");
    const struct
    {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"{\n  \"a\": 1\n}", "{\r\n  \"a\": 1\r\n}"},
        {"one\r\ntwo\rthree\n", "one\r\ntwo\r\nthree\r\n"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The second text mixes all three line ends: each becomes one CRLF, and the CRLF already
        // there is not doubled.
        ASSERT_TRUE(writeSettingsFile(target, c.text));
        EXPECT_EQ(readRaw("notes.json"), c.bytes);
    }

    ASSERT_TRUE(writeSettingsFile(target, juce::String::fromUTF8("{\"name\": \"fl\xc3\xbc"
                                                                 "te\"}")));
    EXPECT_EQ(readRaw("notes.json"), "{\"name\": \"fl\xc3\xbc"
                                     "te\"}");
    EXPECT_EQ(folderEntries(), juce::StringArray{"notes.json"});
}

TEST_F(SettingsFileWriteTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const std::string old = "{\r\n  \"keep\": \"me\"\r\n}";
    writeRaw("notes.json", old);
    const auto target = settingsFile("notes.json");
    const auto longer = juce::String::repeatedString("x", 4096);

    // As on a full disk: the temporary file cannot grow past 64 bytes.
    const int answer = runWithFileSizeLimit(64, [&] { return writeSettingsFile(target, longer) ? 1 : 0; });
    // 0 means that the write itself returned false; a failed fork or wait would give -1, and a
    // refused limit 100.
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(readRaw("notes.json"), old);
    EXPECT_EQ(folderEntries(), juce::StringArray{"notes.json"});

    // A target that cannot be replaced: the text is written, the rename fails, the temporary file goes.
    const auto folderInTheWay = settingsFile("folder.json");
    // The entry inside matters: a folder that is not empty can be neither replaced by a renamed
    // file nor removed as an empty one.
    folderInTheWay.getChildFile("inside").createDirectory();
    EXPECT_FALSE(writeSettingsFile(folderInTheWay, "{}"));
    EXPECT_TRUE(folderInTheWay.getChildFile("inside").isDirectory());
    EXPECT_EQ(folderEntries(), (juce::StringArray{"folder.json", "notes.json"}));
}
