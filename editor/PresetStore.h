#pragma once

// The editor's preset list. Least body until presets land: no presets are read or applied; the selected index
// and the name rule are real.

#include <juce_core/juce_core.h>

class PresetStore
{
  public:
    void load() { selectedIndex = 0; }
    void apply(int, bool) {}
    int presetCount() const { return 0; }
    int getSelectedIndex() const { return selectedIndex; }
    void setSelectedIndex(int index) { selectedIndex = index; }
    // The name of the selected preset, or "Preset 01" when the list has none there.
    juce::String getSelectedName() const { return "Preset 01"; }

  private:
    int selectedIndex = 0;
};
