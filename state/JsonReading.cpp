/*
 * Screens JSON from outside before other code relies on it. A text is first scanned for bracket
 * depth, and only one within the limit reaches the framework's recursive parser. Values are then
 * accepted by strict type, with whole-number and range checks for unsigned results and saturation
 * for int conversions. Nothing is kept between calls.
 */
#include "state/JsonReading.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
// The deepest bracket nesting of the text, counted the way the framework's parser reads it: brackets inside
// strings (double- or single-quoted, backslash escapes) do not count. Stops counting once past the limit.
int deepestNesting(const juce::String& text)
{
    int depth = 0;
    int deepest = 0;
    juce::juce_wchar quote = 0;
    // The scan ends at the first depth over the limit, so the answer is at most
    // maxJsonNestingDepth + 1, which is enough for the caller's comparison.
    for (auto p = text.getCharPointer(); !p.isEmpty() && deepest <= maxJsonNestingDepth;)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (c == '\\')
            {
                // A text that ends in a backslash has no character left to skip; stepping on would
                // pass its terminator.
                if (p.isEmpty())
                    break;
                ++p;
            }
            else if (c == quote)
            {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

int saturate(double value)
{
    // NaN would come through the clamp unchanged, and casting it to int is undefined.
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}
} // namespace

juce::Result parseJsonText(const juce::String& text, juce::var& result)
{
    if (deepestNesting(text) > maxJsonNestingDepth)
    {
        // Cleared so that a caller who overlooks the failure cannot read an earlier document from
        // result.
        result = juce::var();
        return juce::Result::fail("JSON nests deeper than " + juce::String(maxJsonNestingDepth) + " levels");
    }
    return juce::JSON::parse(text, result);
}

juce::var parseJsonText(const juce::String& text)
{
    juce::var result;
    if (parseJsonText(text, result).failed())
        return {};
    return result;
}

bool isJsonNumber(const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

double getNumberProperty(const juce::var& object, const juce::Identifier& name, double fallback)
{
    const auto value = object.getProperty(name, {});
    return isJsonNumber(value) ? static_cast<double>(value) : fallback;
}

bool varToUint32(const juce::var& value, std::uint32_t& out)
{
    if (value.isInt() || value.isInt64())
    {
        const auto whole = static_cast<juce::int64>(value);
        if (whole < 0 || whole > 4294967295LL)
            return false;
        out = static_cast<std::uint32_t>(whole);
        return true;
    }
    if (value.isDouble())
    {
        // 4294967295 is exact as a double, so the largest uint32 passes and the cast below stays
        // in range; 48000.0 passes, 48000.5 fails at the trunc comparison.
        const auto d = static_cast<double>(value);
        if (!std::isfinite(d) || d < 0.0 || d > 4294967295.0 || std::trunc(d) != d)
            return false;
        out = static_cast<std::uint32_t>(d);
        return true;
    }
    return false;
}

int roundHalfAwayToInt(double value)
{
    return saturate(std::round(value));
}

int truncateToInt(double value)
{
    return saturate(std::trunc(value));
}
} // namespace vorl
