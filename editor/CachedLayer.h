#pragma once

// A picture of the parts of an overlay that stay the same from frame to frame (its panel, frames and labels),
// kept at the pixel scale it is shown at: a frame copies it and paints only what changes over it. It is made
// again when its key (everything the picture depends on), its area or the scale changes. One picture, no
// larger than the area at the display scale. Message thread.
//
// Blending a whole picture over the frame costs more than the plain fills it mostly holds, so the picture is
// split once when made: runs of one colour are filled with that colour, only the rest (edges, text) is copied.

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace vorl
{
class CachedLayer
{
  public:
    // What the picture depends on, as bytes: cleared and filled again for every frame (its storage stays).
    class Key
    {
      public:
        void clear() { bytes.clear(); }
        template <typename Value> Key& add(const Value& value)
        {
            static_assert(std::is_trivially_copyable_v<Value>);
            const auto size = bytes.size();
            bytes.resize(size + sizeof(Value));
            std::memcpy(bytes.data() + size, &value, sizeof(Value));
            return *this;
        }
        Key& add(const juce::String& text);
        Key& add(juce::Colour colour) { return add(colour.getARGB()); }
        template <typename Number> Key& add(juce::Rectangle<Number> area)
        {
            return add(area.getX()).add(area.getY()).add(area.getWidth()).add(area.getHeight());
        }
        const std::string& getBytes() const { return bytes; }

      private:
        std::string bytes;
    };

    // Draws the picture of `area` (coordinates of `g`); `render` paints it first, in the same coordinates, when
    // the key, the area or the pixel scale of `g` differ from those it was made with.
    template <typename Render>
    void draw(juce::Graphics& g, juce::Rectangle<float> area, const Key& key, Render&& render)
    {
        if (auto* target = beginRender(g, area, key))
        {
            render(*target);
            endRender();
        }
        drawPicture(g);
    }

    void clear();
    bool hasPicture() const { return image.isValid(); }
    // How often the picture was made; tests read it.
    int getRenderCount() const { return renderCount; }

  private:
    juce::Graphics* beginRender(juce::Graphics& g, juce::Rectangle<float> area, const Key& key);
    void endRender();
    void drawPicture(juce::Graphics& g) const;
    void splitPicture();

    struct Fill
    {
        juce::Colour colour;
        std::vector<juce::Rectangle<int>> area; // pixels
    };

    juce::Image image;
    std::vector<Fill> fills;
    std::vector<juce::Rectangle<int>> copied; // pixels
    std::unique_ptr<juce::Graphics> renderContext;
    std::string keptKey;
    juce::Rectangle<int> pixelArea; // the picture's place, in pixels of the scale below
    float pixelScale = 0.0f;
    int renderCount = 0;
};
} // namespace vorl
