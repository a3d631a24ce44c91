#pragma once

#include "controls/LoopValueDoor.h"
#include "controls/LoopValueStore.h"
#include "engine/LooperEngine.h"
#include "grid/GridModel.h"
#include "processor/LoopRegistry.h"
#include "processor/RecordingControl.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorl
{
// What following the host's rate needs of the processor that owns the engine and the loops.
class SampleRateFollowerHost
{
  public:
    virtual bool isEngineReady() const noexcept = 0;
    virtual double getEngineSampleRate() const noexcept = 0;
    virtual std::uint32_t getEngineMaxBlockSize() const noexcept = 0;
    // Audio processing held suspended between the two, nested as the processor's structural changes are.
    virtual void beginStructuralChange() = 0;
    virtual void endStructuralChange() = 0;
    // The rest runs suspended.
    // Loop changes still waiting merged into the value blocks, so that they move with their loops.
    virtual void mergeWaitingLoopValues() = 0;
    virtual void storeEngineSampleRate(double sampleRate) = 0;
    // What the engine creates a loop again over its own buffers with.
    virtual LoopCreateRequest loopRecreateRequest(double* left, double* right, std::uint32_t capacityFrames,
                                                  double startSeconds, double lengthSeconds) const = 0;
    // The global values in force, and their overrides at the next block, to the new engine.
    virtual void sendGlobalValuesToNewEngine() = 0;
    virtual void refreshInputRouting() = 0;
    // The loop list's new handles published; then the loops' values.
    virtual void publishLoopList() = 0;
    virtual void publishControlStateNow() = 0;

  protected:
    ~SampleRateFollowerHost() = default;
};

// Following the host's sample rate: the engine is prepared again at the host's rate, and every loop comes back
// from its own buffers as a dump that carries the rate it was recorded at, the way a state saved at another
// rate comes back. The thread of the host's prepareToPlay, holding audio processing suspended throughout.
class SampleRateFollower
{
  public:
    SampleRateFollower(LooperEngine& engine, LoopRegistry& loops, LoopValueStore& values,
                       RecordingControl& recording, GridModel& grid, LoopValueDoor& door,
                       SampleRateFollowerHost& host) noexcept
        : engine(engine), loops(loops), values(values), recording(recording), grid(grid), door(door),
          host(host)
    {
    }
    SampleRateFollower(const SampleRateFollower&) = delete;
    SampleRateFollower& operator=(const SampleRateFollower&) = delete;

    // Nothing happens while the engine is not prepared, or at the rate it runs at. A loop that cannot be
    // brought to the new rate is removed, with a log line.
    void follow(double sampleRate);

  private:
    // A loop's audio layout and play state before the engine is prepared again.
    struct CarriedLoop
    {
        std::optional<LoopAudioDump> layout; // in frames of its buffers, at the rates it was recorded at
        bool wasPlaying = false;
    };
    CarriedLoop carryLoop(const LoopRecord& record, double rate) const;
    // Every per-loop record moves to its loop's new handle; state that only meant something to the old
    // engine (armed starts, sounding grid notes, LFO window pushes) goes. Answers the loops that played.
    std::vector<VoiceHandle> bringLoopsBack(const std::vector<CarriedLoop>& carried, double sampleRate);
    // Creates the loop again over its own buffers and loads its audio back from a copy (the engine copies the
    // dump into the loop's buffers, which must not be the dump itself).
    std::optional<VoiceHandle> recreateLoop(LoopRecord& record, const LoopAudioDump& layout,
                                            double sampleRate, std::vector<double>& copyLeft,
                                            std::vector<double>& copyRight);
    // The loop came back with its window in frames; its seconds count at its own rate, so the stored window
    // still names it and no push moves it.
    void reapplyLoopValues(VoiceHandle loop);

    LooperEngine& engine;
    LoopRegistry& loops;
    LoopValueStore& values;
    RecordingControl& recording;
    GridModel& grid;
    LoopValueDoor& door;
    SampleRateFollowerHost& host;
};
} // namespace vorl
