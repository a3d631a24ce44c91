#pragma once

// What the header shows of the grid. Least body until the grid controller reports it: never connected.

#include <juce_core/juce_core.h>

class VORLProcessor;

struct MonomeStatusText
{
    bool connected = false;
    juce::String text;
};

inline MonomeStatusText getMonomeStatus(const VORLProcessor&)
{
    return {};
}
