#pragma once

#include "controls/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>

namespace vorl
{
// The 47 per-loop host parameters (the host's lanes act on the active loop), by host index. The framework owns
// the parameters once added; this keeps the pointers. Any thread reads a lane; the editor's message thread sets
// values and gestures. The lanes are the host's input: the plug-in writes them only for the editor's own edits,
// inside a gesture, and on a restore, never to show where a loop moved otherwise.
class HostLoopParameters
{
  public:
    static constexpr int count = 47;

    // Construction: one parameter for each of the table's loop kinds, in host-index order.
    void addTo(juce::AudioProcessor& processor);

    // 0 for an index outside 0..46 (and before addTo); the lane's value in the kind's own units.
    double value(int index) const;
    float laneValue(std::size_t index) const;
    // Clipped into the lane's range; the host hears of the change.
    void setValue(int index, double value);
    void setPanVolume(double pan, double volumeDb);
    void beginGesture(int index);
    void endGesture(int index);
    void beginPanVolumeGesture();
    void endPanVolumeGesture();

  private:
    std::array<juce::AudioParameterFloat*, count> parameters{};
};
} // namespace vorl
