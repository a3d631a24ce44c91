/*
 * Returns the glyphs of a text placed in a box, shaping them the first time and finding them by
 * key afterwards. The key joins the text, the box, the font's height, the justification and the
 * fit, so a change in one of these makes a new layout.
 */
#include "editor/TextLayoutCache.h"

const juce::GlyphArrangement& vorl::TextLayoutCache::laidOut(const juce::String& text, const juce::Font& font,
                                                             juce::Rectangle<int> box,
                                                             juce::Justification justification,
                                                             TextFit fit) const
{
    constexpr std::size_t keptLayouts = 512;
    const auto key = text + "|" + box.toString() + "|" + juce::String(font.getHeight()) + "|" +
                     juce::String(justification.getFlags()) + (fit == TextFit::fitted ? "f" : "c");
    if (const auto found = layouts.find(key); found != layouts.end())
        return found->second;
    // At 512 layouts the whole map is dropped rather than one entry. This bounds texts that keep
    // changing, and it ends references returned earlier.
    if (layouts.size() >= keptLayouts)
        layouts.clear();
    juce::GlyphArrangement layout;
    const auto area = box.toFloat();
    if (fit == TextFit::fitted)
        layout.addFittedText(font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                             justification, 1);
    else
    {
        // As Graphics::drawText without an ellipsis: cut at the box's width, then placed in it.
        layout.addCurtailedLineOfText(font, text, 0.0f, 0.0f, area.getWidth(), false);
        // A text that is empty, or of which nothing fits, has no glyphs to place.
        if (layout.getNumGlyphs() > 0)
            layout.justifyGlyphs(0, layout.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(),
                                 area.getHeight(), justification);
    }
    // Map entries don't move as others are added, so the reference holds until the next clear.
    return layouts.emplace(key, std::move(layout)).first->second;
}
