#include "editor/KeyHintOverlay.h"

bool KeyHintOverlay::advance(double)
{
    return false;
}

void KeyHintOverlay::startToast(const juce::String&, const juce::String&, bool, double, bool) {}

void KeyHintOverlay::paint(juce::Graphics&, juce::Colour, juce::Colour, juce::Colour, juce::Typeface::Ptr) {}
