#include "editor/DropImport.h"

#include <array>

namespace vorl
{
namespace
{
constexpr int previewCharacters = 180;

// Gives 0 to 15, or -1 for any other character, which percentDecoded uses as its test for a valid
// sequence. 'c' gives 2 + 10 = 12.
int hexValue(juce::juce_wchar c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A') + 10;
    return -1;
}

// %XX sequences as bytes of UTF-8; a '%' without two hex digits stays as it is. '+' is not a space in a path.
juce::String percentDecoded(const juce::String& text)
{
    // Collected as bytes, not characters, since one character can span several sequences: %C3%A9
    // is two bytes that become a single é only when read together as UTF-8.
    juce::MemoryOutputStream bytes;
    const auto utf8 = text.toStdString();
    for (std::size_t i = 0; i < utf8.size(); ++i)
    {
        // The bound keeps both digits inside the text: in "a%2" the '%' is at 1, 1 + 2 is not
        // below the size 3, and the '%' is copied as it is.
        if (utf8[i] == '%' && i + 2 < utf8.size() && hexValue(static_cast<unsigned char>(utf8[i + 1])) >= 0 &&
            hexValue(static_cast<unsigned char>(utf8[i + 2])) >= 0)
        {
            // %20 gives 2 * 16 + 0 = 32, a space.
            bytes.writeByte(static_cast<char>(hexValue(static_cast<unsigned char>(utf8[i + 1])) * 16 +
                                              hexValue(static_cast<unsigned char>(utf8[i + 2]))));
            // Skips the two digits, and the loop's own step skips the '%'. Decoded output is not
            // decoded again: "%2541" becomes "%41", not "A".
            i += 2;
        }
        else
            bytes.writeByte(utf8[i]);
    }
    return juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                  static_cast<int>(bytes.getDataSize()));
}

juce::String unquoted(juce::String candidate)
{
    candidate = candidate.trim();
    // A lone quote character must not count as both the opening and the closing one.
    if (candidate.length() > 1)
    {
        const auto first = candidate[0];
        // Removes one matching pair only, then trims what was inside it; a quote on just one side
        // stays part of the candidate.
        if ((first == '"' || first == '\'') && candidate.getLastCharacter() == first)
            candidate = candidate.substring(1, candidate.length() - 1).trim();
    }
    return candidate;
}

juce::StringArray linesOf(const juce::String& text)
{
    juce::StringArray lines;
    if (text.isEmpty())
    {
        lines.add(text);
        return lines;
    }
    lines.addLines(text); // splits at LF, CR and CRLF
    return lines;
}
} // namespace

juce::String makeLogPreview(const juce::String& text)
{
    // Replaced one for one, so the second string needs as many spaces as the first has characters;
    // a CRLF becomes two spaces.
    auto preview = text.trim().replaceCharacters("\r\n\t", "   ");
    // The dots come on top of the limit: 181 characters become 180 plus "...", 183 in all.
    if (preview.length() > previewCharacters)
        preview = preview.substring(0, previewCharacters) + "...";
    return preview;
}

bool isAcceptedAudioExtension(const juce::String& extension)
{
    static const std::array<const char*, 12> accepted{".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg",
                                                      ".m4a", ".caf", ".au",   ".snd",  ".w64", ".rf64"};
    for (const auto* candidate : accepted)
        if (extension == candidate)
            return true;
    return false;
}

std::optional<juce::File> fileOfFileUrl(const juce::String& text)
{
    constexpr int schemeLength = 7; // "file://"
    if (!text.startsWithIgnoreCase("file://"))
        return std::nullopt;
    const auto rest = text.substring(schemeLength);
    const int slash = rest.indexOfChar('/');
    const auto host = slash < 0 ? rest : rest.substring(0, slash);
    if (host.isNotEmpty() && !host.equalsIgnoreCase("localhost"))
        return std::nullopt;
    if (slash < 0)
        return std::nullopt;
    const auto path = percentDecoded(rest.substring(slash));
    if (path.containsChar(0) || !juce::File::isAbsolutePath(path))
        return std::nullopt;
    juce::File file(path);
    if (file.getFullPathName().isEmpty())
        return std::nullopt;
    return file;
}

DroppedTextResolution resolveDroppedText(const juce::String& text)
{
    DroppedTextResolution result;
    bool recorded = false;
    for (const auto& line : linesOf(text))
    {
        const auto candidate = unquoted(line);
        if (candidate.isEmpty())
            continue;
        std::optional<juce::File> file;
        if (candidate.startsWithIgnoreCase("file://"))
            file = fileOfFileUrl(candidate);
        else if (juce::File::isAbsolutePath(candidate))
            file = juce::File(candidate);
        // A line that names no file is passed over without ending the search, so a title above the
        // path does no harm.
        if (!file)
            continue;
        // Recorded before the existence test, so that a missing file can be named in the reason.
        // With two missing paths the first is reported; if the second exists, it is the result
        // while firstCandidate still holds the first.
        if (!recorded)
        {
            result.firstCandidate = candidate;
            recorded = true;
        }
        if (file->existsAsFile())
        {
            result.file = *file;
            return result;
        }
    }
    result.reason = recorded ? "Dropped path does not exist: " + result.firstCandidate
                             : juce::String(unsupportedDropPayload);
    return result;
}
} // namespace vorl
