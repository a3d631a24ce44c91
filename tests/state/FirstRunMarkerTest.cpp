/*
 * Checks the marker file that records whether the default flute was loaded: writing it, reading it
 * back here and from Python, and what happens with damaged content or a failed write. Each test
 * works in the settings folder of its fixture and compares the captured log as well as the answer.
 * Reading is strict: only a JSON true counts as done.
 */
#include "state/FirstRunMarker.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

using namespace vorl;
using namespace vorl::settingstest;

namespace
{
class FirstRunMarkerTest : public SettingsFolderTest
{
  protected:
    test::LogCapture log;
};

const std::string invalidJson = "[VORL] First-run bootstrap marker invalid JSON; will retry import.";
const std::string invalidMember =
    "[VORL] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import.";
} // namespace

TEST_F(FirstRunMarkerTest, WrittenMarkerReadsAsDoneHereAndInPython)
{
    // With no marker file the answer is false and, as the empty log below confirms, nothing is
    // reported.
    EXPECT_FALSE(readFirstRunBootstrapMarker());
    ASSERT_TRUE(writeFirstRunBootstrapMarker());

    const auto python = runPython(readSettingsFileInPython, {getFirstRunMarkerFile().getFullPathName()});
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, R"({"default_flute_loaded":true})");
    EXPECT_TRUE(readFirstRunBootstrapMarker());
    EXPECT_TRUE(log.all().empty());
    // The marker must be the only entry, so a write may leave no temporary file behind.
    EXPECT_EQ(folderEntries(), juce::StringArray{firstRunMarkerFileName});
}

TEST_F(FirstRunMarkerTest, AnythingButTrueMeansImportAgain)
{
    // A stored false is a valid answer and logs nothing, while 1 or "true" is a wrong type and is
    // reported. The 100,000 open braces must end as invalid JSON, not exhaust the stack.
    const struct
    {
        const char* name;
        std::string content;
        bool done;
        std::vector<std::string> log;
    } cases[] = {
        {"true", R"({"default_flute_loaded": true, "other": 1})", true, {}},
        {"false", R"({"default_flute_loaded": false})", false, {}},
        {"an array", "[]", false, {invalidMember}},
        {"a number instead of a boolean", R"({"default_flute_loaded": 1})", false, {invalidMember}},
        {"a text instead of a boolean", R"({"default_flute_loaded": "true"})", false, {invalidMember}},
        {"member missing", "{}", false, {invalidMember}},
        {"not JSON", "default_flute_loaded", false, {invalidJson}},
        {"empty", "", false, {invalidJson}},
        {"hostile nesting", std::string(100'000, '{'), false, {invalidJson}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeRaw(firstRunMarkerFileName, c.content);
        // Cleared for each case, since the log keeps growing and the comparison covers all of it.
        log.clear();
        EXPECT_EQ(readFirstRunBootstrapMarker(), c.done);
        EXPECT_EQ(log.all(), c.log);
        // Reading must not repair or remove the file, even when its content is unusable.
        EXPECT_EQ(readRaw(firstRunMarkerFileName), c.content);
    }

    // A folder where the marker belongs counts as no marker.
    settingsFile(firstRunMarkerFileName).deleteFile();
    settingsFile(firstRunMarkerFileName).createDirectory();
    log.clear();
    EXPECT_FALSE(readFirstRunBootstrapMarker());
    EXPECT_TRUE(log.all().empty());
}

TEST_F(FirstRunMarkerTest, AFailedWriteIsReportedAndKeepsTheOldMarker)
{
    const std::string old = R"({"default_flute_loaded": false})";
    writeRaw(firstRunMarkerFileName, old);
    const auto expectedLine =
        "[VORL] First-run bootstrap marker write failed: " + getFirstRunMarkerFile().getFullPathName();

    // Eight bytes are too few for the marker, so the write fails partway.
    const int answer = runWithFileSizeLimit(
        8,
        [&]
        {
            log.clear();
            const bool written = writeFirstRunBootstrapMarker();
            // Both checks are folded into one number: 0 only if the write answered false and
            // logged exactly the expected line.
            return !written && log.all() == std::vector<std::string>{expectedLine.toStdString()} ? 0 : 1;
        });
    EXPECT_EQ(answer, 0);
    // The old content must survive whole, neither cut short nor replaced.
    EXPECT_EQ(readRaw(firstRunMarkerFileName), old);
    EXPECT_EQ(folderEntries(), juce::StringArray{firstRunMarkerFileName});
}
