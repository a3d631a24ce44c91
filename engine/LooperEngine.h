#pragma once

#include "EngineCommandQueue.h"
#include "EngineStatus.h"
#include "EngineTypes.h"
#include "InputRoutingMatrix.h"
#include "LinearSmoother.h"
#include "VoiceSlotRegistry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorl
{
// Records, loops and plays loops in double precision at the prepared rate. Holds no lock and never waits.
//
// Threads:
// - Audio thread: processBlock and drainEvents.
// - Audio thread between blocks, or while audio is suspended: prepare.
// - Any thread: the level and slew setters (they land at the start of the next block) and every getter.
class LooperEngine
{
public:
    static constexpr double maxLevelDb = 24.0;

    LooperEngine() noexcept;
    ~LooperEngine();
    LooperEngine(const LooperEngine&) = delete;
    LooperEngine& operator=(const LooperEngine&) = delete;

    EngineStatus prepare(const EngineConfig& config) noexcept;
    EngineStatus processBlock(const EngineBlock& block) noexcept;

    // Levels in dB: NaN is refused, anything above +24 dB becomes +24, minus infinity is silence.
    EngineStatus setInputLevelDb(double db) noexcept;
    EngineStatus setDryLevelDb(double db) noexcept;
    EngineStatus setWetLevelDb(double db) noexcept;
    // Ramp time of the next level changes; NaN, negative or infinite times are refused.
    EngineStatus setInputLevelSlew(double seconds) noexcept;
    EngineStatus setDryLevelSlew(double seconds) noexcept;
    EngineStatus setWetLevelSlew(double seconds) noexcept;
    EngineValueResult getInputLevelDb() const noexcept;
    EngineValueResult getDryLevelDb() const noexcept;
    EngineValueResult getWetLevelDb() const noexcept;

    // Writes up to capacity events, sorted by time; the rest wait for the next call.
    EngineCountResult drainEvents(EngineEvent* out, std::uint64_t capacity) noexcept;

private:
    // A global level: set from any thread as a request, taken by the audio thread at the start of a block.
    struct LevelControl
    {
        static constexpr std::uint32_t levelChanged = 1u;
        static constexpr std::uint32_t slewChanged = 2u;

        std::atomic<double> levelDb{0.0};
        std::atomic<double> slewSeconds{0.0};
        std::atomic<std::uint32_t> pendingChanges{0};
        LinearSmoother smoother; // audio thread

        void resetTo(double db) noexcept;
        void takeRequests(double sampleRate) noexcept;
    };

    // Stand-in until the voice lands: renders silence.
    struct VoiceStandIn
    {
        void setClock(std::uint64_t) noexcept {}
        EngineStatus render(double* outLeft, double* outRight, std::uint32_t n) noexcept;
        std::uint32_t getRecordedStart() const noexcept { return 0; }
        std::uint32_t getRecordedEnd() const noexcept { return 0; }
        double getPublishedPositionSeconds() const noexcept { return 0.0; }
    };

    // Stand-in until the reverb send bus lands: returns nothing.
    struct ReverbBusStandIn
    {
        void prepare(double, std::uint32_t, std::uint32_t) {}
        void reset() noexcept {}
        void beginBlock(std::uint64_t) noexcept {}
        EngineStatus addLoopSend(std::uint32_t, const double*, const double*, std::uint64_t) noexcept
        {
            return EngineStatus::ok;
        }
        EngineStatus process(double*, double*, std::uint64_t) noexcept { return EngineStatus::ok; }
    };

    static void applyCommandThunk(void* engine, const EngineCommand& command, std::uint32_t offset) noexcept;
    void applyCommand(const EngineCommand& command, std::uint32_t offset) noexcept;
    void dropCommand(const EngineCommand& command, std::uint32_t offset) noexcept;
    EngineStatus setLevel(LevelControl& level, double db) noexcept;
    EngineStatus setSlew(LevelControl& level, double seconds) noexcept;
    EngineValueResult getLevel(const LevelControl& level) const noexcept;
    EngineStatus renderVoices(std::uint64_t blockStart, const EngineBlock& block) noexcept;
    void mixWetAndDry(const EngineBlock& block) noexcept;

    // Written only by prepare, which nothing overlaps.
    std::atomic<bool> prepared{false};
    double sampleRate = 48000.0;
    std::uint32_t voiceCapacity = 0;
    std::uint32_t maxBlockSize = 0;
    std::atomic<std::uint64_t> sampleClock{0}; // frames rendered since prepare; advanced by the audio thread

    alignas(64) EngineCommandQueue commandQueue;
    ReverbBusStandIn reverbBus;
    std::unique_ptr<VoiceSlotRegistry> slotRegistry;
    std::unique_ptr<InputRoutingMatrix> routingMatrix;
    std::unique_ptr<VoiceStandIn[]> voices;
    std::unique_ptr<std::atomic<bool>[]> activeVoices; // set while a slot holds a loop

    // Audio-thread scratch, sized by prepare. Voice i owns frames [i x maxBlockSize, (i + 1) x maxBlockSize) of
    // the voice buffers; its outputs stay until it renders again, because the routing reads them as history.
    std::vector<double> voiceOutputLeft, voiceOutputRight, voiceInputLeft, voiceInputRight;
    std::vector<double*> outputLeftTable, outputRightTable, inputLeftTable, inputRightTable;
    std::vector<std::uint32_t> activeList;
    std::vector<double> gainedLeft, gainedRight, dryGains, wetGains;

    LevelControl inputLevel, dryLevel, wetLevel;
};
} // namespace vorl
