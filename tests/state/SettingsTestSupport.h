#pragma once

// Shared by the settings-folder tests: a private settings folder per test, Python as the outside reader of
// written files, and writes under a file-size limit in a child process.

#include "../processor/ProcessorHarness.h"
#include "state/SettingsFiles.h"
#include "UniqueFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vorl::settingstest
{
class ScopedWorkingDirectory
{
  public:
    explicit ScopedWorkingDirectory(const juce::File& folder)
        : previous(juce::File::getCurrentWorkingDirectory())
    {
        folder.setAsCurrentWorkingDirectory();
    }
    ~ScopedWorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }

  private:
    juce::File previous;
};

using test::TemporaryFolder;

// The settings folder of one test: VORL_SETTINGS_DIR points into a fresh temporary folder.
class SettingsFolderTest : public ::testing::Test
{
  protected:
    TemporaryFolder temporary{"vorl-settings-test"};
    const juce::File settingsFolder = temporary.folder.getChildFile("settings");
    test::ScopedEnvironment settingsVariable{"VORL_SETTINGS_DIR",
                                             settingsFolder.getFullPathName().toRawUTF8()};

    juce::File settingsFile(const char* name) const { return settingsFolder.getChildFile(name); }

    void writeRaw(const char* name, const std::string& bytes) const
    {
        settingsFolder.createDirectory();
        // Not File::replaceWithData, which deletes the file instead of writing nothing.
        std::ofstream file(settingsFile(name).getFullPathName().toStdString(),
                           std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file.good());
    }

    std::string readRaw(const char* name) const
    {
        juce::MemoryBlock block;
        settingsFile(name).loadFileAsData(block);
        return {static_cast<const char*>(block.getData()), block.getSize()};
    }

    juce::StringArray folderEntries() const
    {
        juce::StringArray names;
        for (const auto& entry : settingsFolder.findChildFiles(juce::File::findFilesAndDirectories, false,
                                                               "*", juce::File::FollowSymlinks::no))
            names.add(entry.getFileName());
        names.sort(false);
        return names;
    }
};

struct ProcessResult
{
    int exitCode = -1;
    std::string output;
};

// Runs a Python program with the given arguments and returns its exit code and combined output.
inline ProcessResult runPython(const char* program, const juce::StringArray& arguments)
{
    // Debian's own interpreter when present: a version manager's shim on PATH can take seconds to start.
    const juce::File debianPython("/usr/bin/python3");
    juce::StringArray command{debianPython.existsAsFile() ? debianPython.getFullPathName() : "python3", "-c",
                              program};
    command.addArray(arguments);
    juce::ChildProcess child;
    if (!child.start(command))
        return {};
    ProcessResult result;
    result.output = child.readAllProcessOutput().toStdString();
    child.waitForProcessToFinish(60000);
    result.exitCode = static_cast<int>(child.getExitCode());
    return result;
}

// Python's reading of a settings file: fails unless it is UTF-8 without a byte-order mark with every line end
// CRLF; prints the document back as compact JSON, key order kept.
inline constexpr const char* readSettingsFileInPython = R"(
import json, sys
data = open(sys.argv[1], 'rb').read()
if data.startswith(b'\xef\xbb\xbf'):
    sys.exit('byte-order mark')
if data.count(b'\n') == 0 or data.count(b'\n') != data.count(b'\r\n') or data.count(b'\r') != data.count(b'\r\n'):
    sys.exit('line ends are not all CRLF')
print(json.dumps(json.loads(data.decode('utf-8')), separators=(',', ':'), ensure_ascii=False), end='')
)";

// Runs the action in a child process whose files may not grow past limitBytes, so that writes fail as on a
// full disk (running as root, permission bits would not make them fail). The child's answer is its exit code.
inline int runWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& action)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Ignored, the signal becomes EFBIG from write().
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(100);
        ::_exit(action());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace vorl::settingstest
