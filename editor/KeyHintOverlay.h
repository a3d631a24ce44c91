#pragma once

// The hold-to-confirm hint and the action toast. Least body until the hold-to-confirm overlay lands: it shows
// nothing.

#include <juce_gui_basics/juce_gui_basics.h>

class KeyHintOverlay
{
  public:
    void setTextScale(float scale) { textScale = scale; }
    void setBounds(juce::Rectangle<float> area) { bounds = area; }
    juce::Rectangle<float> getBounds() const { return bounds; }
    // Moves the animation on; true while something is shown.
    bool advance(double dtSeconds);
    void startToast(const juce::String& verb, const juce::String& noun, bool failed, double durationSeconds,
                    bool particles);
    void paint(juce::Graphics& g, juce::Colour foreground, juce::Colour muted, juce::Colour accent,
               juce::Typeface::Ptr typeface);

  private:
    float textScale = 1.0f;
    juce::Rectangle<float> bounds;
};
