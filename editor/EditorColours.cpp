/*
 * Picks the editor's colours for a theme, swaps the alpha of a colour and steps from one theme to
 * the next. It holds no state.
 */
#include "editor/EditorColours.h"

#include <cmath>

namespace vorl
{
EditorColours themeColours(EditorTheme theme)
{
    switch (theme)
    {
    case EditorTheme::dark:
        return {juce::Colour(0xFF000000), juce::Colour(0xFFFFFFFF), juce::Colour(0xFF8F8F8F),
                juce::Colour(0xFFE58A8A), juce::Colour(0xE6000000), juce::Colour(0xFFFFFFFF)};
    case EditorTheme::light:
        return {juce::Colour(0xFFFFFFFF), juce::Colour(0xFF000000), juce::Colour(0xFF5F5F5F),
                juce::Colour(0xFF8F2F2F), juce::Colour(0xE6FFFFFF), juce::Colour(0xFF000000)};
    // Smile leaves the switch for the return below, so a value outside the enum also gets a full
    // palette.
    case EditorTheme::smile: break;
    }
    return {juce::Colour(0xFFFBF8CC), juce::Colour(0xFF000000), juce::Colour(0xFF5F5F5F),
            juce::Colour(0xFF8F2F2F), juce::Colour(0xE6FFFFFF), juce::Colour(0xFF000000)};
}

juce::Colour withAlpha(juce::Colour colour, float alpha)
{
    // Starting from zero, a negative or NaN alpha stays fully transparent because it fails both
    // comparisons. 0.5 gives 127.5, which rounds to 128.
    std::uint8_t byte = 0;
    if (alpha >= 1.0f)
        byte = 255;
    else if (alpha > 0.0f)
        byte = static_cast<std::uint8_t>(std::nearbyint(alpha * 255.0f));
    return colour.withAlpha(byte);
}

EditorTheme nextTheme(EditorTheme theme)
{
    switch (theme)
    {
    case EditorTheme::light: return EditorTheme::dark;
    case EditorTheme::smile: return EditorTheme::light;
    case EditorTheme::dark: break;
    }
    return EditorTheme::smile;
}
} // namespace vorl
