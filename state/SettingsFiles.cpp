#include "state/SettingsFiles.h"

#include <filesystem>
#include <system_error>

namespace vorl
{
namespace
{
constexpr int maxSettingsDecimalPlaces = 15;
constexpr const char* settingsFolderName = "VORL";

juce::File applicationDataFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // The framework reads only ~/.config/user-dirs.dirs, not the environment, for this folder.
    const auto configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    if (configHome.startsWithChar('/'))
        return juce::File(configHome);
    return juce::File("~/.config");
#else
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
#endif
}

juce::String withCrlfLineEnds(const juce::String& text)
{
    return text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n");
}

// Unique per write, so that two instances writing at once never share a temporary file.
juce::File temporarySiblingOf(const juce::File& target)
{
    const auto suffix = juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    return target.getSiblingFile("." + target.getFileName() + "." + suffix + ".tmp");
}

bool writeWhole(const juce::File& file, const char* bytes, std::size_t size)
{
    {
        juce::FileOutputStream out(file);
        if (!out.openedOk())
            return false;
        // Flushing syncs to disk; a short write on a full disk shows in the status.
        const bool written = out.write(bytes, size);
        out.flush();
        if (!written || out.getStatus().failed())
            return false;
    }
    return file.getSize() == static_cast<juce::int64>(size);
}
} // namespace

juce::File getSettingsDirectory()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable("VORL_SETTINGS_DIR", {});
    if (configured.isNotEmpty())
    {
        const auto folder = juce::File::isAbsolutePath(configured)
                                ? juce::File(configured)
                                : juce::File::getCurrentWorkingDirectory().getChildFile(configured);
        if (!folder.isDirectory())
            folder.createDirectory();
        return folder;
    }

    const auto folder = applicationDataFolder().getChildFile(settingsFolderName);
    if (folder.isDirectory() || folder.createDirectory().wasOk())
        return folder;
    const auto fallback = juce::File::getCurrentWorkingDirectory().getChildFile(settingsFolderName);
    if (!fallback.isDirectory())
        fallback.createDirectory();
    return fallback;
}

juce::String toSettingsJson(const juce::var& document)
{
    return juce::JSON::toString(document, false, maxSettingsDecimalPlaces);
}

bool writeSettingsFile(const juce::File& target, const juce::String& text)
{
    target.getParentDirectory().createDirectory();
    const auto content = withCrlfLineEnds(text);
    const char* bytes = content.toRawUTF8();
    const auto size = content.getNumBytesAsUTF8();

    const auto temporary = temporarySiblingOf(target);
    bool ok = writeWhole(temporary, bytes, size);
    if (ok)
    {
        // POSIX rename replaces the target in one step: a reader sees the old file or the new one.
        std::error_code error;
        std::filesystem::rename(temporary.getFullPathName().toStdString(),
                                target.getFullPathName().toStdString(), error);
        ok = !error;
    }
    if (!ok)
        temporary.deleteFile();
    return ok;
}
} // namespace vorl
