#pragma once

#include "engine/DefaultSampleRate.h"
#include "engine/EngineCommandQueue.h"
#include "engine/EngineStatus.h"
#include "engine/LinearSmoother.h"
#include "engine/LoopParameterPatch.h"
#include "engine/NoteEnvelopeSettings.h"
#include "engine/NoteList.h"
#include "engine/PlayHeadPair.h"
#include "engine/PostFilter.h"
#include "engine/RecordController.h"
#include "engine/RecordWriteHead.h"
#include "engine/TapeStage.h"
#include "engine/TapeStopRamp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace vorl
{
struct PlayHeadSnapshot;

struct VoiceConfig
{
    double sampleRate = defaultSampleRateHz;
    double* left = nullptr; // the loop's buffers, owned by the caller
    double* right = nullptr;
    std::uint32_t capacityFrames = 0;
    std::uint32_t windowStartFrame = 0;
    std::uint32_t windowEndFrame = 0; // exclusive
    double fadeSeconds = 0.01;
    std::uint32_t voiceIndex = 0xFFFFFFFFu; // put into every event; all bits set = no events
};

// One block for one voice. The record inputs are the voice's own input (its external share plus routed
// loops); when either is null the voice records the common input.
struct VoiceRenderIo
{
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    const double* recordInputLeft = nullptr;
    const double* recordInputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    std::uint32_t numFrames = 0;
};

// The whole per-loop sound engine: two crossfading play heads over the loop's caller-owned buffers, the
// record controller and write head, notes, tape stage, post filters, volume and pan. Owns no audio memory and
// never allocates; every member is fixed size, so a voice can be reset in place.
//
// Threads:
// - Audio thread (or while render cannot run): configure, render, setLoopWindow, loadAudio, clearAudio,
//   noteOn, noteOff, setEventQueue, setClock, resetToDefaults, applyParameters and the parameter setters.
//   Values come in one patch at the start of a block (the engine's applyLoopParameters); a change lands at
//   the first frame of the next block.
// - Any thread: the playback and record switches and the jumps. They only store requests; the audio thread
//   takes them, in call order, at the start of the next render (or of the next audio-thread operation above).
// - Any thread: the getters. They read values published by the audio thread; a requested switch or jump
//   reads back at once.
class Voice
{
  public:
    static constexpr std::uint32_t noVoiceIndex = 0xFFFFFFFFu;
    static constexpr double maxRate = 4.0;
    static constexpr double maxVolumeGain = 3.9810717055349722; // +12 dB
    static constexpr double maxFadeSeconds = 10.0;
    static constexpr std::uint32_t noteCount = 128;
    // Active head, inactive head, then one per sounding note.
    static constexpr std::uint32_t maxPlayHeadSnapshots = 2 + noteCount;

    Voice() noexcept;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Back to the state of a newly constructed voice, in place: nothing is allocated or freed, so readers on
    // other threads never meet freed memory. Audio thread between blocks, or while audio is suspended.
    void resetToDefaults() noexcept;

    EngineStatus configure(const VoiceConfig& config) noexcept;
    EngineStatus render(const VoiceRenderIo& io) noexcept;
    // Takes the requests the next render would take and says whether that render puts out silence without
    // reading its input; render then keeps to that. Optional: render takes them itself otherwise.
    bool beginBlock() noexcept;
    // The last render put out zeros for the whole block.
    bool renderedSilence() const noexcept { return audio.silentOutput; }

    void setPlaybackEnabled(bool on) noexcept;
    void setRecordEnabled(bool on) noexcept;
    EngineStatus setLoopWindow(std::uint32_t startFrame, std::uint32_t endFrame) noexcept;

    // A non-finite position or rate answers invalid_argument and moves nothing.
    EngineStatus jumpToFrame(double framePosition, double rate) noexcept;
    EngineStatus jumpToFraction(double fraction) noexcept;
    EngineStatus jumpToSeconds(double seconds, double rate) noexcept;

    EngineStatus loadAudio(const double* left, const double* right, std::uint32_t frameCount) noexcept;
    // As loadAudio for audio that is already in the voice's own buffers, frames [0, frameCount): nothing is
    // copied or checked, so it costs no time for the buffer's length.
    EngineStatus adoptAudio(std::uint32_t frameCount) noexcept;
    bool holdsBuffers(const double* left, const double* right) const noexcept
    {
        return audio.configured && audio.left == left && audio.right == right;
    }
    EngineStatus clearAudio() noexcept;

    EngineStatus noteOn(std::uint8_t note) noexcept;
    EngineStatus noteOff(std::uint8_t note) noexcept;
    void setNoteEnvelopeSettings(const NoteEnvelopeSettings& settings) noexcept;

    // The voice's share of a loop's patch: every present field but the input gains and the reverb send, ramp
    // times before the values they ramp. Stops at a refused field (a target of 0 frames) with the fields
    // before it applied.
    EngineStatus applyParameters(const LoopParameterPatch& patch) noexcept;

    void setPlaybackRate(double rate) noexcept;
    void setSourceRateRatio(double ratio) noexcept;
    void setRecordKeepGain(double gain) noexcept;
    void setRecordNewGain(double gain) noexcept;
    void setRecordKeepGainSlew(double seconds) noexcept;
    void setRecordNewGainSlew(double seconds) noexcept;
    void setVolumeRamp(double seconds) noexcept;
    void setPanRamp(double seconds) noexcept;
    void setVolumeGain(double gain) noexcept;
    void setPan(double pan) noexcept;
    void setRecordKeepFilterHz(double hz) noexcept;
    void setFadeTime(double seconds) noexcept;
    void setRecordFadeTime(double seconds) noexcept; // the record post-roll
    void setFreeLengthRecording(bool on) noexcept;
    EngineStatus setRecordTargetFrames(std::uint64_t frames) noexcept;

    void setPostHighpassHz(double hz) noexcept;
    void setPostHighpassQ(double q) noexcept;
    void setPostLowpassHz(double hz) noexcept;
    void setPostLowpassQ(double q) noexcept;
    void setTapeStopMode(std::uint8_t mode) noexcept;
    void setTapeBias(double bias) noexcept;
    void setTapePregain(double gain) noexcept;
    void setTapeBassFrequencyHz(double hz) noexcept;
    void setTapeBassBoostDb(double db) noexcept;
    void setTapeBassQ(double q) noexcept;

    void setEventQueue(EngineCommandQueue* queue) noexcept;
    void setClock(std::uint64_t sampleTime) noexcept;

    // Writes up to capacity snapshots (active head, inactive head, sounding notes); returns how many.
    std::uint32_t getPlayHeadSnapshots(PlayHeadSnapshot* out, std::uint32_t capacity) const noexcept;
    // The held position while a stop fades, else the active head's, in seconds.
    double getPublishedPositionSeconds() const noexcept;
    double getActivePositionSeconds() const noexcept;
    std::uint64_t getWrapCount() const noexcept;
    // The write epoch shifted left by one, with the write head's busy flag in bit 0 (see LoopWriteState).
    // Acquire: what the counted blocks wrote into the buffers is visible to the reader.
    std::uint64_t getWriteMark() const noexcept { return writeMark.load(std::memory_order_acquire); }

    bool isConfigured() const noexcept;
    bool isPlaybackEnabled() const noexcept;
    bool isRecordEnabled() const noexcept;
    std::uint32_t getCapacityFrames() const noexcept;
    std::uint32_t getLoopStart() const noexcept;
    std::uint32_t getLoopEnd() const noexcept;
    std::uint32_t getRecordedStart() const noexcept;
    std::uint32_t getRecordedEnd() const noexcept;
    bool isRegionValid() const noexcept;
    std::uint32_t getRegionStart() const noexcept;
    std::uint32_t getRegionEnd() const noexcept;
    double getSourceRateRatio() const noexcept;
    // Frames per second of the loop's audio: the engine's rate times the source ratio. Seconds of a loop
    // (positions, windows) convert with it, so a carried loop keeps its lengths.
    double getLoopFrameRate() const noexcept;
    double getActiveRate() const noexcept;
    double getVolumeCurrent() const noexcept; // linear
    double getVolumeGain() const noexcept;    // linear target
    double getPanCurrent() const noexcept;
    double getPan() const noexcept;

  private:
    // The loop's play state once its audio is in place: window, recorded range and play position at the start.
    void placeLoadedAudio(std::uint32_t frameCount) noexcept;
    // Switch and jump requests from any thread. Producers hold the flag for a few stores; the audio thread
    // only tries it and, when busy, takes the requests at its next chance instead of waiting.
    struct TransportInbox
    {
        std::atomic<bool> busy{false};
        // Guarded by busy.
        std::uint64_t nextStamp = 1;
        bool playbackValue = false;
        std::uint32_t playbackChanges = 0;
        std::uint64_t playbackStamp = 0; // 0 = nothing pending
        bool recordValue = false;
        std::uint32_t recordChanges = 0;
        std::uint64_t recordStamp = 0;
        double jumpTarget = 0.0;
        double jumpRate = 1.0;
        std::uint64_t jumpStamp = 0;
    };

    // Values the audio thread publishes for readers on other threads (see publish). A requested switch or
    // jump is written here by its caller at once.
    struct Published
    {
        std::atomic<bool> configured;
        std::atomic<double> sampleRate;
        std::atomic<std::uint32_t> capacityFrames;
        std::atomic<std::uint32_t> loopStart;
        std::atomic<std::uint32_t> loopEnd;
        std::atomic<std::uint32_t> recordedStart;
        std::atomic<std::uint32_t> recordedEnd;
        std::atomic<bool> regionValid;
        std::atomic<std::uint32_t> regionStart;
        std::atomic<std::uint32_t> regionEnd;
        std::atomic<bool> playbackEnabled;
        std::atomic<bool> recordEnabled;
        std::atomic<double> activePosition;    // frames
        std::atomic<double> publishedPosition; // frames: held while a stop fades
        std::atomic<double> activeRate;
        std::atomic<double> volumeCurrent;
        std::atomic<double> panCurrent;
        std::atomic<double> volumeGain;
        std::atomic<double> pan;
        std::atomic<double> sourceRateRatio;
        std::atomic<std::uint64_t> wrapCount;
    };

    // One published head or note position; the fields are atomics inside a sequence lock.
    struct PublishedSnapshot
    {
        std::atomic<std::uint8_t> source{0};
        std::atomic<std::uint8_t> state{0};
        std::atomic<double> positionSeconds{0.0};
        std::atomic<double> phase{0.0};
        std::atomic<double> rate{0.0};
        std::atomic<double> gain{0.0};
        std::atomic<std::uint8_t> note{0};
        std::atomic<bool> releasing{false};
    };

    // Audio-thread state. Trivially destructible and fixed size, so resetToDefaults rebuilds it in place.
    struct AudioState
    {
        PlayHeadPair heads;
        RecordWriteHead writer;
        RecordController recorder;
        EngineCommandQueue* events = nullptr;
        double* left = nullptr;
        double* right = nullptr;
        std::uint32_t capacityFrames = 0;
        std::uint32_t loopStart = 0;
        std::uint32_t loopEnd = 0;
        bool regionValid = false;
        std::uint32_t regionStart = 0;
        std::uint32_t regionEnd = 0;
        std::uint32_t voiceIndex = noVoiceIndex;
        std::uint64_t clock = 0;
        bool configured = false;
        bool playbackEnabled = false;
        bool recordEnabled = false;
        bool stateChanged = false;
        bool blockBegun = false;   // beginBlock ran for the next render
        bool silentBlock = false;  // what beginBlock decided
        bool silentOutput = false; // the last render was silent
        bool outputAtRest = false; // tape and post filters reset by a silent render, untouched since
        double sampleRate = defaultSampleRateHz;
        NoteEnvelopeSettings noteSettings;
        std::uint64_t resetCounter = 0;
        std::uint64_t nextResetFrame = 0; // 0 = no reset scheduled
        std::uint64_t resetPeriod = 0;    // frames; 0 = no period
        double userRate = 1.0;
        double sourceRateRatio = 1.0;
        double fadeSeconds = 0.01;
        double keepFilterHz = 0.0; // 0 = off
        LinearSmoother rateSmoother{.current = 1.0, .target = 1.0};
        LinearSmoother keepGainSmoother{.current = 1.0, .target = 1.0};
        LinearSmoother newGainSmoother{.current = 1.0, .target = 1.0};
        LinearSmoother volumeSmoother{.current = 1.0, .target = 1.0};
        LinearSmoother panSmoother{.current = 0.0, .target = 0.0};
        // Last ramp times set, so that a repeated value does not restart a running ramp.
        double keepSlewSeconds = 0.0;
        double newSlewSeconds = 0.0;
        double volumeRampSeconds = 0.0;
        double panRampSeconds = 0.0;
        // Channel gains of the last pan value, recomputed only when the pan moves.
        double gainsPan = std::numeric_limits<double>::quiet_NaN();
        double panLeftGain = 0.0;
        double panRightGain = 0.0;
        std::uint64_t nextDebugFrame = 0;
        NoteList notes;
        TapeStopRamp tapeStop;
        TapeStage tape;
        PostFilter postFilter;
    };

    void resetInbox() noexcept;
    void lockInbox() noexcept;
    bool tryLockInbox() noexcept;
    void unlockInbox() noexcept;
    void requestJump(double framePosition, double rate) noexcept;
    void takeRequests() noexcept;
    void setRamp(double seconds, double& applied, LinearSmoother& smoother) noexcept;
    void setTarget(double value, LinearSmoother& smoother) noexcept;
    void applyPlayback(bool on) noexcept;
    void applyRecord(bool on) noexcept;
    void applyJump(double framePosition, double rate) noexcept;
    void applyRateTarget() noexcept;
    void applyNoteSettings(const NoteEnvelopeSettings& note) noexcept;
    void scheduleReset() noexcept;
    // From the note settings and the sample rate; kept in resetPeriod.
    std::uint64_t resetPeriodFrames() const noexcept;
    void stepReset(double rate) noexcept;
    void pushEvent(EngineEventKind kind, std::uint32_t offset) noexcept;
    static constexpr std::uint32_t outputChunkFrames = 256;
    void renderSounding(const VoiceRenderIo& io) noexcept;
    // The rate of every frame of a block whose rate, tape-stop and record gain controls are settled.
    struct FrameControls
    {
        bool settled = false;
        double rate = 1.0;
    };
    void renderFrame(const VoiceRenderIo& io, std::uint32_t i, const FrameControls& steady, double& heardLeft,
                     double& heardRight) noexcept;
    std::uint32_t renderSteady(const VoiceRenderIo& io, std::uint32_t i, std::uint32_t maxFrames, double rate,
                               double* heardLeft, double* heardRight) noexcept;
    void updatePanGains(double pan) noexcept;
    void applyPanVolume(const double* left, const double* right, double* outLeft, double* outRight,
                        std::uint32_t frames) noexcept;
    bool isSilent() const noexcept;
    void renderSilent(const VoiceRenderIo& io) noexcept;
    void publish() noexcept;
    void publishSnapshots() noexcept;
    // Whether the record controller or the stop tail's gap may write into the buffers in the next frame.
    bool writesBuffers() const noexcept;
    void publishWrite() noexcept;
    void writeBlockDebugLine(std::uint32_t frames) noexcept;

    TransportInbox inbox;
    Published published;
    alignas(64) std::atomic<std::uint64_t> snapshotSequence{0}; // odd while the snapshots are written
    std::atomic<std::uint32_t> snapshotCount{0};
    std::array<PublishedSnapshot, maxPlayHeadSnapshots> snapshots;
    // Kept across resets, so that an epoch read before a reset never matches one read after it.
    std::uint64_t writeEpoch = 0; // audio thread
    std::atomic<std::uint64_t> writeMark{0};
    AudioState audio;
};
} // namespace vorl
