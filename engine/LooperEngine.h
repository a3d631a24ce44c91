#pragma once

#include "engine/DefaultSampleRate.h"
#include "engine/EngineCommandQueue.h"
#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"
#include "engine/LevelControl.h"
#include "engine/LoopAudioLoader.h"
#include "engine/LoopExport.h"
#include "engine/LoopParameterApplier.h"
#include "engine/LoopParameterPatch.h"
#include "engine/LoopReadout.h"
#include "engine/LoopSlots.h"
#include "engine/LoopTransport.h"
#include "engine/LoopWindows.h"
#include "engine/ReverbBus.h"
#include "engine/Voice.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vorl
{
// Records, loops and plays up to voiceCapacity loops over caller-owned double buffers at the prepared rate.
// Holds no lock and never waits. Every operation answers an EngineStatus first.
//
// Threads:
// - Audio thread: processBlock, advanceLoopClears, drainEvents, noteOn, noteOff.
// - Audio thread between blocks, or while audio is suspended: prepare, createLoop, destroyLoop, loadLoopAudio,
//   loadLoopDump, finishLoopClear, advanceLoopClear, isLoopClearPending, isLoopTakeEndPending,
//   getLoopTakeSoFar.
// - Audio thread, or while audio is suspended: a loop's values (applyLoopParameters and the per-loop setters,
//   which are doors onto it); they land at the next frame the voice renders.
// - Any thread: level and reverb setters, loop input and feed gains, transport actions, position moves, window
//   changes, clearLoop (all land at the start of the next block at the latest), exportLoopSnapshot and every
//   query.
class LooperEngine
{
  public:
    static constexpr double maxLevelDb = LevelControl::maxLevelDb;
    static constexpr double silenceDb = LoopReadout::silenceDb; // what queries report for a gain of 0

    LooperEngine();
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

    // Loop lifecycle. A loop starts stopped, with its window queued once more as a command so that the next
    // block reports it applied. Destroying a loop forgets the commands still queued for it.
    VoiceHandleResult createLoop(const LoopCreateRequest& request) noexcept;
    EngineStatus destroyLoop(VoiceHandle handle) noexcept;
    // Silences the loop's audio from the start of the next block, where its buffers begin to be zeroed a share a
    // block (the window first); heads, switches and settings carry on, and what is recorded meanwhile stays.
    EngineStatus clearLoop(VoiceHandle handle) noexcept;
    // Zeroes at once what the loop's clear has left to zero: for a reader of the buffers while no block renders.
    EngineStatus finishLoopClear(VoiceHandle handle) noexcept;
    // The same in steps of up to maxFrames frames, so that each holds blocks off briefly; the value says whether
    // the clear was under way (this step zeroed some of it).
    EngineFlagResult advanceLoopClear(VoiceHandle handle, std::uint64_t maxFrames) noexcept;
    // For a block the host bypasses (no loop renders): each loop's clear zeroes the share a rendered block
    // would.
    void advanceLoopClears(std::uint32_t blockFrames) noexcept;
    // Whether the loop's clear has some of its buffers still to zero (they count as silence meanwhile). Audio
    // thread, or while no block renders.
    EngineFlagResult isLoopClearPending(VoiceHandle handle) const noexcept;
    // Whether the loop's stop has yet to write frames its recorded range already holds: the last frames of the
    // take (the stop's gap) or the post-roll out to a wrap's shortest reach past the window, which the next few
    // hundred rendered frames write. Audio thread, or while no block renders.
    EngineFlagResult isLoopTakeEndPending(VoiceHandle handle) const noexcept;
    // The loop's first take while the frames its stop leaves are not all written (LoopTakeSoFar), for a save that
    // keeps it as stopped where its writes have got to. Audio thread, or while no block renders.
    LoopTakeSoFar getLoopTakeSoFar(VoiceHandle handle) const noexcept;

    // Transport and position. Non-finite positions are refused before anything moves.
    EngineStatus applyTransportAction(VoiceHandle handle, TransportAction action) noexcept;
    EngineStatus setPlaybackEnabled(VoiceHandle handle, bool enabled) noexcept;
    EngineStatus setPlaybackPositionFraction(VoiceHandle handle, double fraction) noexcept; // of the window
    // Clamped into [0, 1]; of the window, like the grid's picture of the position.
    EngineStatus setPlaybackPositionInWindow(VoiceHandle handle, double fraction) noexcept;
    EngineStatus setPlaybackPositionSeconds(VoiceHandle handle, double seconds) noexcept;

    // Queries.
    LoopState getLoopState(VoiceHandle handle) const noexcept;
    PlayHeadSnapshotList getPlayHeadSnapshots(VoiceHandle handle) const; // allocates: not on the audio thread
    // The same into the caller's room (Voice::maxPlayHeadSnapshots is always enough), without allocating.
    EngineCountResult getPlayHeadSnapshots(VoiceHandle handle, PlayHeadSnapshot* out,
                                           std::uint64_t capacity) const noexcept;
    EngineCountResult getLoopWrapCount(VoiceHandle handle) const noexcept;
    EngineFlagResult isRecordEnabled(VoiceHandle handle) const noexcept;
    // Read before and after reading a loop's buffers on another thread: the same epoch, not writing, means no
    // block wrote them in between.
    LoopWriteState getLoopWriteState(VoiceHandle handle) const noexcept;
    // The frames of the loop's buffers written since the last take; everything for a handle that names no
    // loop. Audio thread, or while no block renders: a copy made beside audio catches up with it.
    WrittenFrames takeWrittenFrames(VoiceHandle handle) noexcept;
    // The frames of the loop's buffers that may hold audio, as closely as loads and the writes of past blocks
    // tell (LoopBufferRegistry's audio extent): every other frame is zero. Read where no block renders (the
    // audio thread after its block, or with blocks held off), it holds for the buffers as they are.
    AudioExtentResult getLoopAudioExtent(VoiceHandle handle) const noexcept;

    // Notes; the velocity is accepted and not used.
    EngineStatus noteOn(VoiceHandle handle, std::uint8_t note, std::uint8_t velocity) noexcept;
    EngineStatus noteOff(VoiceHandle handle, std::uint8_t note) noexcept;

    // Writes the loop's whole buffer as a float WAV file and its frame numbers as JSON. Message thread.
    EngineStatus exportLoopSnapshot(VoiceHandle handle, const std::string& wavPath,
                                    const std::string& jsonPath) const noexcept;
    // What an export writes besides the audio: where the window and the recorded range lie in the loop's
    // buffers, and the rates. Any thread; a caller that copies the buffers itself reads it while no block
    // writes them.
    LoopExportPlacement getLoopExportPlacement(VoiceHandle handle) const noexcept;

    // Loop windows. Every change travels as a command and applies at the start of the next block; a window
    // that is not finite, not ordered or does not fit the loop's buffers is refused when queued.
    EngineStatus setLoopWindowSeconds(VoiceHandle handle, double startSeconds, double endSeconds) noexcept;
    EngineStatus setLoopWindowFractions(VoiceHandle handle, double startFraction,
                                        double endFraction) noexcept;
    EngineStatus setLoopStartSeconds(VoiceHandle handle, double seconds) noexcept;
    EngineStatus setLoopLengthSeconds(VoiceHandle handle, double seconds) noexcept;
    // What setLoopLengthSeconds would answer for the length short of a full command queue; queues nothing.
    EngineStatus checkLoopLengthSeconds(VoiceHandle handle, double seconds) const noexcept;
    // Stops the loop, queues the window and moves the play position to its start at once.
    EngineStatus initLoopWindow(VoiceHandle handle, double startSeconds, double lengthSeconds) noexcept;
    LoopWindowResult getLoopWindowSeconds(VoiceHandle handle) const noexcept;
    LoopWindowResult getLoopWindowFractions(VoiceHandle handle) const noexcept; // of the region
    EngineValueResult getLoopWindowLength(VoiceHandle handle) const noexcept;

    // Loading stops the loop; not while processBlock runs. A dump's load drops the windows queued for the
    // loop before it, and leaves silence outside the dump's recorded range.
    EngineStatus loadLoopAudio(VoiceHandle handle, const LoopAudioSource& source) noexcept;
    EngineStatus loadLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept;
    // The dump's placement over audio the caller already put into the loop's own buffers (the dump's samples
    // must be those buffers, else invalid_argument, and silent outside its recorded range): no copy, so it
    // takes no time for the loop's length.
    EngineStatus placeLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept;
    // After a placement over a copy of another loop's whole buffers: the copy may hold audio wherever the
    // source may. Between blocks, or while audio is suspended.
    EngineStatus takeAudioFramesOf(VoiceHandle copy, VoiceHandle source) noexcept;

    // Per-loop values that a new loop is created with; gains clamp into [0, 1].
    EngineStatus setLoopInputGain(VoiceHandle handle, double left, double right) noexcept;
    EngineStatus setRecordNewGain(VoiceHandle handle, double gain) noexcept;
    EngineStatus setRecordKeepGain(VoiceHandle handle, double gain) noexcept;
    EngineStatus setRecordKeepFilterHz(VoiceHandle handle, double hz) noexcept;

    // The source loop's previous-block output into the destination loop's input, each side clamped into
    // [0, 1]; a loop cannot feed itself.
    EngineStatus setLoopFeedGain(VoiceHandle source, VoiceHandle destination, double left,
                                 double right) noexcept;

    // The rest of a loop's sound, each a one-field patch through applyLoopParameters. Values out of range clamp
    // (NaN to the value's default); a ramp time that is not a finite positive number means no ramp.
    EngineStatus setRecordKeepGainSlew(VoiceHandle handle, double seconds) noexcept;
    EngineStatus setRecordNewGainSlew(VoiceHandle handle, double seconds) noexcept;
    EngineStatus setFadeTime(VoiceHandle handle, double seconds) noexcept;       // 0..10: crossfades
    EngineStatus setRecordFadeTime(VoiceHandle handle, double seconds) noexcept; // 0..20: post-roll
    EngineStatus setFreeLengthRecording(VoiceHandle handle, bool untilStopped) noexcept;
    EngineStatus setRecordTargetFrames(VoiceHandle handle, std::uint64_t frames) noexcept; // 0 is refused
    EngineStatus setPlaybackRate(VoiceHandle handle, double rate) noexcept;                // -4..4
    EngineStatus setPan(VoiceHandle handle, double pan, double rampSeconds) noexcept;      // -1..1
    EngineStatus setVolumeGain(VoiceHandle handle, double gain) noexcept;                  // 0..+12 dB
    EngineStatus setVolumeDb(VoiceHandle handle, double db, double rampSeconds) noexcept;
    EngineStatus setPostHighpassHz(VoiceHandle handle, double hz) noexcept; // 10..18000, below 0.45 x rate
    EngineStatus setPostHighpassQ(VoiceHandle handle, double q) noexcept;   // 0.1..10
    EngineStatus setPostLowpassHz(VoiceHandle handle, double hz) noexcept;
    EngineStatus setPostLowpassQ(VoiceHandle handle, double q) noexcept;
    EngineStatus setTapeBias(VoiceHandle handle, double bias) noexcept;          // -2..2
    EngineStatus setTapePregain(VoiceHandle handle, double gain) noexcept;       // 0..16
    EngineStatus setTapeBassFrequencyHz(VoiceHandle handle, double hz) noexcept; // MIDI notes 24..60
    EngineStatus setTapeBassBoostDb(VoiceHandle handle, double db) noexcept;     // 0..24
    EngineStatus setTapeBassQ(VoiceHandle handle, double q) noexcept;            // 0.25..4
    EngineStatus setReverbSend(VoiceHandle handle, double send) noexcept;        // 0..1
    // Applies the present fields in their order; the first failure ends it with the earlier fields applied.
    // Audio thread, or while audio is suspended.
    EngineStatus applyLoopParameters(VoiceHandle handle, const LoopParameterPatch& patch) noexcept;

    // The shared reverb: NaN is refused, other values clamp and ramp over their ramp time; NaN, negative and
    // infinite ramp times are refused.
    EngineStatus setReverbPredelayMs(double ms) noexcept;
    EngineStatus setReverbInputPercent(double percent) noexcept;
    EngineStatus setReverbInputLowpassHz(double hz) noexcept;
    EngineStatus setReverbInputHighpassHz(double hz) noexcept;
    EngineStatus setReverbDampingHz(double hz) noexcept;
    EngineStatus setReverbModFrequencyHz(double hz) noexcept;
    EngineStatus setReverbModDepthMs(double ms) noexcept;
    EngineStatus setReverbShimmerPercent(double percent) noexcept;
    EngineStatus setReverbPredelaySlew(double seconds) noexcept;
    EngineStatus setReverbInputPercentSlew(double seconds) noexcept;
    EngineStatus setReverbInputLowpassSlew(double seconds) noexcept;
    EngineStatus setReverbInputHighpassSlew(double seconds) noexcept;
    EngineStatus setReverbDampingSlew(double seconds) noexcept;
    EngineStatus setReverbModFrequencySlew(double seconds) noexcept;
    EngineStatus setReverbModDepthSlew(double seconds) noexcept;
    EngineStatus setReverbShimmerSlew(double seconds) noexcept;

  private:
    static void applyCommandThunk(void* engine, const EngineCommand& command, std::uint32_t offset) noexcept;
    void applyCommand(const EngineCommand& command, std::uint32_t offset) noexcept;
    void dropCommand(const EngineCommand& command, std::uint32_t offset) noexcept;
    EngineStatus renderVoices(std::uint64_t blockStart, const EngineBlock& block) noexcept;
    void mixWetAndDry(const EngineBlock& block) noexcept;

    EngineStatus setLevel(LevelControl& level, double db) noexcept;
    EngineStatus setSlew(LevelControl& level, double seconds) noexcept;
    EngineValueResult getLevel(const LevelControl& level) const noexcept;

    EngineStatus setReverbValue(EngineStatus (ReverbBus::*setter)(double) noexcept, double value) noexcept;
    std::uint64_t clock() const noexcept { return sampleClock.load(std::memory_order_relaxed); }

    // Written only by prepare, which nothing overlaps.
    std::atomic<bool> prepared{false};
    double sampleRate = defaultSampleRateHz;
    std::uint32_t maxBlockSize = 0;
    std::atomic<std::uint64_t> sampleClock{0}; // frames rendered since prepare; advanced by the audio thread

    alignas(64) EngineCommandQueue commandQueue;
    ReverbBus reverbBus;
    // The loops' areas. Each holds references to the members above it; prepare replaces the slots' contents,
    // never the areas themselves.
    LoopSlots slots{prepared};
    LoopWindows windows{slots, commandQueue, sampleClock};
    LoopAudioLoader loader{slots, windows, sampleClock};
    LoopParameterApplier loopValues{slots, reverbBus};
    LoopTransport transport{slots, windows, sampleClock};
    LoopReadout readout{slots};

    // Audio-thread scratch, sized by prepare. Voice i owns frames [i x maxBlockSize, (i + 1) x maxBlockSize) of
    // the voice buffers; its outputs stay until it renders again, because the routing reads them as history.
    std::vector<double> voiceOutputLeft, voiceOutputRight, voiceInputLeft, voiceInputRight;
    std::vector<double*> outputLeftTable, outputRightTable, inputLeftTable, inputRightTable;
    std::vector<std::uint32_t> activeList;
    std::vector<std::uint8_t> silentVoices; // by slot: the loop's render in this block will be silent
    std::vector<double> gainedLeft, gainedRight, dryGains, wetGains;

    LevelControl inputLevel, dryLevel, wetLevel;
};
} // namespace vorl
