#pragma once

#include "controls/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace vorl
{
// The 47 per-loop host parameters (the host's lanes act on the active loop), by host index. The framework owns
// the parameters once added; this keeps the pointers. Any thread reads a lane; the editor's message thread sets
// values and gestures, and shows the active loop's window in force (HostWindowLanes).
class HostLoopParameters
{
  public:
    static constexpr int count = 47;
    // A lane that moves by no more than this has not moved: the host's round trip through 0..1 is below it.
    static constexpr float moveTolerance = 0.0001f;

    HostLoopParameters() noexcept;

    // Construction: one parameter for each of the table's loop kinds, in host-index order.
    void addTo(juce::AudioProcessor& processor);

    // 0 for an index outside 0..46 (and before addTo); the lane's value in the kind's own units.
    double value(int index) const;
    float laneValue(std::size_t index) const;
    // Clipped into the lane's range; the host hears of the change.
    void setValue(int index, double value);
    // Message thread: a value in force shown on the lane (the host hears of it), which the intake takes as
    // the lane's echo, not as a move. Nothing where the lane holds it already.
    void showValue(int index, double value);
    // Message thread: a shown value the lane no longer holds was overwritten before the intake took it, so no
    // echo of it will come; forgets it.
    void forgetOverwrittenShownValue(int index) noexcept;
    // Audio thread, with the lane's value it read: true when that is the value shown, which is then taken.
    bool takeShownValue(std::size_t index, float laneValue) noexcept;
    void setPanVolume(double pan, double volumeDb);
    void beginGesture(int index);
    void endGesture(int index);
    void beginPanVolumeGesture();
    void endPanVolumeGesture();

  private:
    // The value the lane holds once set to the given one: clipped and snapped to the lane's interval.
    float laneValueFor(const juce::AudioParameterFloat& parameter, double value) const;
    juce::AudioParameterFloat* parameterAt(int index) const;

    std::array<juce::AudioParameterFloat*, count> parameters{};
    // The value the message thread showed on each lane and the intake has not taken yet; NaN: none. Written
    // before the lane, so an intake that reads the lane first sees the value shown with it.
    std::array<std::atomic<float>, count> shownValues;
};
} // namespace vorl
