#pragma once

#include <cstdint>
#include <functional>

namespace vorl
{
// What the control edge asks of the processor that owns it.
class ControlEdgeHost
{
  public:
    virtual bool isEngineReady() const noexcept = 0;
    virtual double nowSeconds() const = 0;
    virtual std::uint8_t getControlProfile() const noexcept = 0;
    // True on the thread that runs the audio callback, while it runs.
    virtual bool onAudioThread() const noexcept = 0;
    // True on the thread that suspended processing, never on another thread meanwhile.
    virtual bool holdsSuspendedProcessing() const = 0;
    // Between the host's prepareToPlay and releaseResources.
    virtual bool isAudioPrepared() const noexcept = 0;
    // Runs the work with audio processing suspended (a structural change); not on the audio thread.
    virtual void runSuspended(const std::function<void()>& work) = 0;
    // The block's grid control events into the loops' value blocks; true when one changed a block.
    virtual bool applyGridControlEvents(double nowSeconds) = 0;
    // A setting or flag in the published snapshot changed (see ControlEdge::noteSettingsChanged).
    virtual void noteSettingsChanged() = 0;

  protected:
    ~ControlEdgeHost() = default;
};
} // namespace vorl
