#pragma once

#include "engine/DefaultSampleRate.h"
#include "engine/EngineCommandQueue.h"
#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"
#include "engine/VoiceDebugTrace.h"
#include "engine/VoiceValues.h"
#include "engine/VoicePublication.h"
#include "engine/VoiceRequests.h"
#include "engine/VoiceState.h"
#include "engine/WrittenFrames.h"

#include <cstdint>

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
    LoopBufferContents contents = LoopBufferContents::unknown;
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

// The whole per-loop sound engine over the loop's caller-owned buffers, in four stages: the heads (two
// crossfading play heads, notes, rate and resets; here), the record path (VoiceRecordPath), the output stage
// (VoiceOutputStage) and the publication for other threads (VoicePublication), with the requests from other
// threads in VoiceRequests and a loop's values taken in by VoiceValues. Owns no audio memory and never
// allocates; every member is fixed size, so a voice can be reset in place.
//
// Threads:
// - Audio thread (or while render cannot run): configure, render, setLoopWindow, loadAudio, clearAudio,
//   finishClear, advanceClear, noteOn, noteOff, setEventQueue, setClock, resetToDefaults and values(). Values come in one
//   patch at the start of a block (the engine's applyLoopParameters); a change lands at the first frame of the
//   next block.
// - Any thread: the playback and record switches and the jumps. They only store requests; the audio thread
//   takes them, each kind where its latest call came (VoiceRequests), at the start of the next render (or of
//   the next audio-thread operation above).
// - Any thread: the getters. They read values published by the audio thread; a requested switch or jump
//   reads back at once.
class Voice
{
  public:
    static constexpr std::uint32_t noVoiceIndex = VoiceState::noVoiceIndex;
    static constexpr double maxRate = VoiceValues::maxRate;
    static constexpr double maxVolumeGain = VoiceOutputStage::maxVolumeGain;
    static constexpr double maxFadeSeconds = VoiceValues::maxFadeSeconds;
    static constexpr std::uint32_t noteCount = 128;
    // A clear zeroes at most this many frames of a loop's buffers for each frame of a block: a loop of 80 s in
    // about 0.3 s of blocks, at any block size.
    static constexpr std::uint32_t shareFramesPerBlockFrame = 256;
    // Active head, inactive head, then one per sounding note.
    static constexpr std::uint32_t maxPlayHeadSnapshots = 2 + noteCount;
    static_assert(maxPlayHeadSnapshots == VoicePublication::maxSnapshots);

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
    // After a load: the frames of the loaded audio that hold the loop's audio, as its save found them (its
    // recorded range, which a wrap fades over past an edge), and its region, as far as its window may reach,
    // which lies inside it. A load alone takes all of the audio for both.
    EngineStatus setLoadedRecordedRange(std::uint32_t start, std::uint32_t end, std::uint32_t regionStart,
                                        std::uint32_t regionEnd) noexcept;
    bool holdsBuffers(const double* left, const double* right) const noexcept
    {
        return audio.configured && audio.left == left && audio.right == right;
    }
    // The loop's audio becomes silence: render is silent and zeroes the buffers a share a block until they are
    // all zero; a take recorded meanwhile stays. A load, an adoption or a second clear replaces a pending one.
    EngineStatus clearAudio() noexcept;
    // Zeroes at once what a clear has left to zero; only while render cannot run, before the buffers are read.
    EngineStatus finishClear() noexcept;
    // Some of the buffers are still to be zeroed for a clear: they hold silence, whatever their samples say.
    bool isClearPending() const noexcept { return audio.record.writer.pendingSilence.pending(); }
    // A stop has frames still to write that the recorded range already holds (VoiceRecordPath).
    bool isTakeEndPending() const noexcept { return audio.record.stopOwesRecordedFrames(); }
    // A first take whose writes are not all in place yet (RecordWriteHead::takeSoFar), in the loop's seconds.
    LoopTakeSoFar getTakeSoFar() const noexcept;
    // Moves a clear's zeroing on by up to maxFrames (whole chunks, one at least) where render does not run: no
    // block renders, or the host bypasses the processor. Answers whether a clear was under way.
    bool advanceClear(std::uint64_t maxFrames) noexcept;
    // The frames written since the last take (recording, the tail, the mirror, a clear, a load); audio thread.
    WrittenFrames takeWrittenFrames() noexcept;
    // Frames the engine wrote into the buffers outside the voice (silence for a window that grew); they count as
    // a write of the loop's buffers (its write epoch moves).
    void noteWrittenFrames(std::uint32_t start, std::uint32_t end) noexcept;
    // The frames the write head wrote since the last take; audio thread.
    FrameSpans takeWrittenSpans() noexcept;

    EngineStatus noteOn(std::uint8_t note) noexcept;
    EngineStatus noteOff(std::uint8_t note) noexcept;

    // A loop's values, as a view over this voice; audio thread only, as above.
    VoiceValues values() noexcept { return {audio, publication.values}; }

    void setEventQueue(EngineCommandQueue* queue) noexcept { audio.events = queue; }
    void setClock(std::uint64_t sampleTime) noexcept { audio.clock = sampleTime; }

    // Writes up to capacity snapshots (active head, inactive head, sounding notes); returns how many.
    std::uint32_t getPlayHeadSnapshots(PlayHeadSnapshot* out, std::uint32_t capacity) const noexcept;
    // The held position while a stop fades, else the active head's, in seconds.
    double getPublishedPositionSeconds() const noexcept;
    double getActivePositionSeconds() const noexcept;
    std::uint64_t getWrapCount() const noexcept { return load(publication.values.wrapCount); }
    // The write epoch shifted left by one, with the write head's busy flag in bit 0 (see LoopWriteState).
    // Acquire: what the counted blocks wrote into the buffers is visible to the reader.
    std::uint64_t getWriteMark() const noexcept { return publication.writeMark(); }

    bool isConfigured() const noexcept { return load(publication.values.configured); }
    bool isPlaybackEnabled() const noexcept { return load(publication.values.playbackEnabled); }
    bool isRecordEnabled() const noexcept { return load(publication.values.recordEnabled); }
    std::uint32_t getCapacityFrames() const noexcept { return load(publication.values.capacityFrames); }
    std::uint32_t getLoopStart() const noexcept { return load(publication.values.loopStart); }
    std::uint32_t getLoopEnd() const noexcept { return load(publication.values.loopEnd); }
    std::uint32_t getRecordedStart() const noexcept { return load(publication.values.recordedStart); }
    std::uint32_t getRecordedEnd() const noexcept { return load(publication.values.recordedEnd); }
    bool isRegionValid() const noexcept { return load(publication.values.regionValid); }
    std::uint32_t getRegionStart() const noexcept { return load(publication.values.regionStart); }
    std::uint32_t getRegionEnd() const noexcept { return load(publication.values.regionEnd); }
    double getSourceRateRatio() const noexcept { return load(publication.values.sourceRateRatio); }
    // Frames per second of the loop's audio: the engine's rate times the source ratio. Seconds of a loop
    // (positions, windows) convert with it, so a carried loop keeps its lengths.
    double getLoopFrameRate() const noexcept;
    double getActiveRate() const noexcept { return load(publication.values.activeRate); }
    // Volume as a linear gain: where it stands, and its target.
    double getVolumeCurrent() const noexcept { return load(publication.values.volumeCurrent); }
    double getVolumeGain() const noexcept { return load(publication.values.volumeGain); }
    double getPanCurrent() const noexcept { return load(publication.values.panCurrent); }
    double getPan() const noexcept { return load(publication.values.pan); }

  private:
    template <typename T> static T load(const std::atomic<T>& value) noexcept
    {
        return value.load(std::memory_order_relaxed);
    }
    // The loop's play state once its audio is in place: window, recorded range and play position at the start.
    void placeLoadedAudio(std::uint32_t frameCount) noexcept;
    void requestJump(double framePosition, double rate) noexcept;
    void takeRequests() noexcept;
    void applyPlayback(bool on) noexcept;
    void applyRecord(bool on) noexcept;
    void applyJump(double framePosition, double rate) noexcept;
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
    bool isSilent() const noexcept;
    void zeroClearShare(std::uint32_t blockFrames) noexcept;
    void renderSilent(const VoiceRenderIo& io) noexcept;
    void publish() noexcept;
    void publishSnapshots() noexcept;
    void publishWrite() noexcept;
    // Head debug records (VORL_DEBUG_HEADS), printed off the audio thread: one of kind with the voice and its
    // clock filled in, and the state of the voice every quarter second.
    VoiceDebugRecord traceRecord(VoiceDebugRecord::Kind kind) const noexcept;
    void traceBlock(std::uint32_t frames) noexcept;

    VoiceRequests requests;       // any thread in, the audio thread out
    VoicePublication publication; // the audio thread in, any thread out
    VoiceState audio;
};
} // namespace vorl
