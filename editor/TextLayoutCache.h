#pragma once

// Texts laid out once and drawn many times: shaping a line costs far more than drawing its glyphs. Message
// thread; each painting part keeps its own.

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace vorl
{
enum class TextFit
{
    fitted,    // as Graphics::drawFittedText on one line
    curtailed, // as Graphics::drawText without an ellipsis
};

class TextLayoutCache
{
  public:
    const juce::GlyphArrangement& laidOut(const juce::String& text, const juce::Font& font,
                                          juce::Rectangle<int> box, juce::Justification justification,
                                          TextFit fit) const;

  private:
    mutable std::map<juce::String, juce::GlyphArrangement> layouts;
};
} // namespace vorl
