#pragma once

#include "controls/LoopValueStore.h"
#include "processor/HostLoopParameters.h"

#include <juce_events/juce_events.h>

namespace vorl
{
// Shows the active loop's window in force on the host's start and length lanes, so that the host reads and
// saves the window a length the loop's region cannot hold was reduced to, whichever entrance asked for it.
// Message thread, once a publication interval; the intake learns what it shows without applying it.
class HostWindowLanes : private juce::Timer
{
  public:
    HostWindowLanes(const LoopValueStore& store, HostLoopParameters& lanes);
    ~HostWindowLanes() override;
    HostWindowLanes(const HostWindowLanes&) = delete;
    HostWindowLanes& operator=(const HostWindowLanes&) = delete;

    // The timer's work: the published window onto the lanes, where the snapshot has seen the lanes' newest
    // values (a host move not taken yet is left alone).
    void showWindowInForce();

  private:
    void timerCallback() override { showWindowInForce(); }

    const LoopValueStore& store;
    HostLoopParameters& lanes;
};
} // namespace vorl
