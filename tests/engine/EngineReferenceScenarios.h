#pragma once

#include "engine/LooperEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Recorded engine output for a table of scenarios: the proof that a rewrite of the voice changes no sound.
// The generator writes each scenario's run to tests/engine/reference/<name>.bin; the reference test renders
// the same scenario and compares. Scenarios drive the engine only through its public calls.
namespace vorl::test
{
// A loop's values in one patch, built by chaining.
struct Patch
{
    LoopParameterPatch fields;

    Patch& rate(double value);
    Patch& input(double left, double right);
    Patch& keep(double gain, double slewSeconds = 0.0);
    Patch& fresh(double gain, double slewSeconds = 0.0);
    Patch& keepFilter(double hz);
    Patch& pan(double value, double rampSeconds);
    Patch& volume(double db, double rampSeconds);
    Patch& fade(double seconds);
    Patch& recordFade(double seconds);
    Patch& fixedLength(std::uint64_t frames);
    Patch& freeLength();
    Patch& tape(double bias, double pregain, double bassHz, double bassBoostDb, double bassQ);
    Patch& highpass(double hz, double q);
    Patch& lowpass(double hz, double q);
    Patch& send(double value);
    Patch& note(const NoteEnvelopeSettings& settings);
    Patch& tapeStop(std::uint8_t mode);
};

// One scenario's engine and loops, as its steps see them. A refused call is counted, never ignored.
class ReferenceSession
{
  public:
    static constexpr double sampleRate = 48000.0;
    static constexpr std::uint32_t slotCount = 4;
    static constexpr std::uint32_t maxBlockFrames = 1024;
    static constexpr std::uint32_t capacityFrames = 2048; // each loop's buffers

    ReferenceSession();

    // A loop over fresh buffers with its window in frames; seed 0 leaves the buffers silent, else they are
    // loaded with noise from that seed.
    void createLoop(std::uint32_t windowStart, std::uint32_t windowFrames, std::uint32_t seed);
    VoiceHandle loop(std::size_t creationIndex) const { return handles.at(creationIndex); }
    std::size_t loopCount() const { return handles.size(); }

    void patch(std::size_t loopIndex, const Patch& values);
    void transport(std::size_t loopIndex, TransportAction action);
    void check(EngineStatus status);

    LooperEngine& engine() { return *enginePointer; }
    const std::vector<double>& buffer(std::size_t loopIndex, int channel) const;
    std::uint64_t refused() const { return refusedCalls; }

  private:
    std::unique_ptr<LooperEngine> enginePointer = std::make_unique<LooperEngine>();
    std::vector<std::unique_ptr<std::vector<double>>> buffers; // left, right of each loop
    std::vector<VoiceHandle> handles;
    std::uint64_t refusedCalls = 0;
};

using ReferenceStep = std::function<void(ReferenceSession&)>;

struct TimedStep
{
    std::uint32_t frame; // runs before the first block that starts at or after this frame
    ReferenceStep step;
};

struct EngineReferenceScenario
{
    std::string name;
    std::vector<std::uint32_t> blockFrames; // the block lengths, cycled
    std::uint32_t totalFrames = 0;
    ReferenceStep setup;
    std::vector<TimedStep> steps; // in frame order
};

// What a scenario leaves: everything heard, the loops' buffers at the end and the engine's events.
struct EngineReferenceRun
{
    std::vector<double> output;  // left and right, interleaved
    std::vector<double> buffers; // each loop's left then right buffer, in creation order
    std::vector<double> events;  // sample time, voice index and kind of each event
    std::uint64_t refusedCalls = 0;
};

const std::vector<EngineReferenceScenario>& engineReferenceScenarios();
EngineReferenceRun renderEngineReference(const EngineReferenceScenario& scenario);

// The file: for output, buffers and events in turn, the count then the values, all as little-endian doubles.
bool writeEngineReference(const std::string& path, const EngineReferenceRun& run);
std::optional<EngineReferenceRun> readEngineReference(const std::string& path);
} // namespace vorl::test
