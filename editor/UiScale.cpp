/*
 * Turns environment variables and the primary display's size into the editor's scale, text size
 * and starting window size. The parsers take untidy text and answer with none instead of a
 * default, so callers can tell an unusable setting from a real one. The scale override and the
 * debug switch are read once and kept, while the window options are read at each call.
 */
#include "editor/UiScale.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace vorl
{
namespace
{
// A fixed set, so unlike std::isspace it doesn't depend on the C locale.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool onlySpaceFrom(const char* p, const char* end)
{
    for (; p != end; ++p)
        if (!isSpace(*p))
            return false;
    return true;
}

// Unset, empty or starting with 0 is off, so "0" and "01" are off while "1" and "yes" are on.
bool debugSwitchOn(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}
} // namespace

// " 1.5 " gives 1.5; "1.5x", "0", "-2" and an empty text give none. Leading space is skipped by
// hand because from_chars doesn't skip it.
std::optional<float> parseUiScaleText(const juce::String& text)
{
    const std::string s = text.toStdString();
    const char* p = s.data();
    const char* end = p + s.size();
    while (p != end && isSpace(*p))
        ++p;
    float value = 0.0f;
    // from_chars ignores the C locale, so a comma-decimal LC_NUMERIC reads "1.5" the same.
    const auto [next, error] = std::from_chars(p, end, value, std::chars_format::general);
    if (error != std::errc{} || next == p || !onlySpaceFrom(next, end))
        return std::nullopt;
    // from_chars also accepts "inf" and "nan", which are refused here.
    if (!std::isfinite(value) || value <= 0.0f)
        return std::nullopt;
    return value;
}

// " +800 " gives 800 and "99999" gives 4096, while "-5", "0" and "12px" give none.
std::optional<int> parseWindowEdgeText(const juce::String& text)
{
    const std::string s = text.toStdString();
    const char* p = s.data();
    const char* end = p + s.size();
    while (p != end && isSpace(*p))
        ++p;
    // from_chars doesn't accept a plus sign, so the sign is taken off here.
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    long long magnitude = 0;
    const auto [next, error] = std::from_chars(p, end, magnitude, 10);
    if (next == p || !onlySpaceFrom(next, end))
        return std::nullopt;
    // Too many digits for a long long is still a number: a positive one is limited like any other
    // large edge, a negative one is none.
    if (error == std::errc::result_out_of_range)
        return negative ? std::nullopt : std::optional<int>(maxWindowEdge);
    if (error != std::errc{} || negative || magnitude <= 0)
        return std::nullopt;
    return static_cast<int>(std::min<long long>(magnitude, maxWindowEdge));
}

std::optional<float> getUiScaleOverride()
{
    static const std::optional<float> cached = []() -> std::optional<float>
    {
        const char* value = std::getenv("VORL_UI_SCALE");
        if (value == nullptr || value[0] == '\0')
            return std::nullopt;
        const auto parsed = parseUiScaleText(juce::String::fromUTF8(value));
        if (!parsed)
            return std::nullopt;
        // 5 becomes 2 and 0.1 becomes 0.25; text that can't be read was already answered with none
        // above.
        return std::clamp(*parsed, 0.25f, 2.0f);
    }();
    return cached;
}

WindowOptions readWindowEnvironment(bool standalone)
{
    WindowOptions options;
    if (!standalone)
        return options;
    const auto read = [](const char* name) -> std::optional<int>
    {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0')
            return std::nullopt;
        return parseWindowEdgeText(juce::String::fromUTF8(value));
    };
    options.width = read("WINDOW_WIDTH");
    options.height = read("WINDOW_HEIGHT");
    const char* hide = std::getenv("HIDE_CONTROLS");
    // Just the exact text "1" hides the controls, which is stricter than the debug switch.
    options.hideControls = hide != nullptr && std::string_view(hide) == "1";
    return options;
}

float computeAreaFitScale(std::optional<juce::Rectangle<float>> primaryUserArea)
{
    if (!primaryUserArea)
        return 1.0f;
    const float w = primaryUserArea->getWidth();
    const float h = primaryUserArea->getHeight();
    // Short areas get a fixed scale, whatever their width.
    if (h <= 740.0f)
        return 0.68f;
    // The tightest of four limits wins. An area of 1920 x 1080 gives about 1.28, 2.06, 0.90 and
    // 1.0, so the scale is 0.90.
    const float fit = std::min({h * 0.9f / static_cast<float>(designHeight),
                                w * 0.9f / static_cast<float>(designWidth), h / 1205.0f, w / 1920.0f});
    return std::clamp(fit, 0.5f, 1.0f);
}

float computeAreaFitScale()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return computeAreaFitScale(std::nullopt);
    return computeAreaFitScale(display->userBounds);
}

// Text shrinks half as fast as the layout: a scale of 0.68 gives 0.84. It stops at 0.7 for scales
// of 0.4 and below, and at 1.0 for large ones.
float computeTextScale(float scale)
{
    return std::clamp(0.5f * scale + 0.5f, 0.7f, 1.0f);
}

int scaledEdge(float scale, int designEdge)
{
    const float product = scale * static_cast<float>(designEdge);
    // 0.5 x 841 is 420.5 and gives 420; 0.5 x 843 is 421.5 and gives 422.
    return static_cast<int>(std::nearbyint(product)); // the default rounding mode: halves to even
}

bool isDebugUiScaleEnabled()
{
    static const bool on = debugSwitchOn("VORL_DEBUG_UI_SCALE");
    return on;
}
} // namespace vorl
