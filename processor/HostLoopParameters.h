#pragma once

#include "controls/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorl
{
// The 47 per-loop host parameters (the host's lanes act on the active loop), by host index. The framework owns
// the parameters once added; this keeps the pointers. Any thread reads a lane; the editor's message thread sets
// values and gestures. The lanes are the host's input: the plug-in writes them only for the editor's own edits,
// inside a gesture, and on a restore, never to show where a loop moved otherwise. A value written inside the
// plug-in's own gesture is noted as its own, so that the intake can tell it from a move of the host's.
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
    // Clipped into the lane's range; the host hears of the change. Message thread.
    void setValue(int index, double value);
    void setPanVolume(double pan, double volumeDb);
    void beginGesture(int index);
    void endGesture(int index);
    void beginPanVolumeGesture();
    void endPanVolumeGesture();

    struct LaneRead
    {
        float value = 0.0f;
        bool own = false; // the plug-in wrote this value there last, inside its own gesture
    };
    // Audio thread: the lane's value, and whether it is the plug-in's own, whose note is then taken (a later
    // write of the host's to the same value counts as the plug-in's). Nothing while a write of the plug-in's to
    // the lane is under way or began during the read: a value and a note from two writes would tell a value of
    // the plug-in's as the host's, so the lane is read again next block.
    std::optional<LaneRead> readLane(std::size_t index) noexcept;

  private:
    std::array<juce::AudioParameterFloat*, count> parameters{};
    // The plug-in's gestures open on each lane. Message thread.
    std::array<int, count> openGestures{};
    // The value each lane holds from the plug-in's write inside its gesture that the intake has not taken yet;
    // NaN: none.
    std::array<std::atomic<float>, count> ownValues;
    // Per lane: the plug-in's writes begun (high 32 bits) and under way (low 32 bits). A restore may write from
    // another thread than the editor, so more than one may be under way.
    std::array<std::atomic<std::uint64_t>, count> ownWrites{};
};
} // namespace vorl
