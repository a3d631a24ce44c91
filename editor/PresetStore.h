#pragma once

// The editor's preset list. Least body until presets land: the 16 default slots with their default names;
// nothing is read, applied or saved.

#include <juce_core/juce_core.h>

class PresetStore
{
  public:
    static constexpr int slotCount = 16;

    void load() { selectedIndex = 0; }
    void apply(int, bool) {}
    int presetCount() const { return slotCount; }
    int getSelectedIndex() const { return selectedIndex; }
    void setSelectedIndex(int index) { selectedIndex = index; }
    // The name of the selected preset, or that of preset 1 when the list has none there.
    juce::String getSelectedName() const
    {
        const int number = selectedIndex >= 0 && selectedIndex < slotCount ? selectedIndex + 1 : 1;
        return juce::String::formatted("Preset %02d", number);
    }

  private:
    int selectedIndex = 0;
};
