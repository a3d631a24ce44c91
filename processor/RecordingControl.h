#pragma once

#include "controls/ControlModes.h"
#include "controls/LoopKeyedTable.h"
#include "controls/VoiceParameters.h"
#include "engine/LooperEngine.h"
#include "processor/LoopRecord.h"
#include "processor/RecordingState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorl
{
// What recording control needs of the processor that owns it.
class RecordingHost
{
  public:
    virtual bool isEngineReady() const noexcept = 0;
    // True on the audio thread, and on the thread that holds audio processing suspended (not on another
    // thread meanwhile).
    virtual bool ownsRecordingState() const = 0;
    // True in the audio callback: a block's render follows.
    virtual bool onAudioThread() const noexcept = 0;
    // The globals the owning thread decides with: the values in force there, the published ones elsewhere.
    virtual bool recordChainInForce() const = 0;
    virtual bool autoTruncationInForce() const = 0;
    virtual double recordThresholdInForceDb() const = 0;
    virtual double getEngineSampleRate() const noexcept = 0;
    virtual double loopCreationSampleRate() const = 0;
    // The loop list, in loop-number order.
    virtual LoopRecord* findLoop(VoiceHandle loop) = 0;
    virtual std::span<LoopRecord> listedLoops() = 0;
    // The loop's values: those in force on the owning thread, the published ones elsewhere.
    virtual std::optional<VoiceParameters> loopValuesInForce(VoiceHandle loop) const = 0;
    // Owning thread: a window the engine already plays, into the loop's values.
    virtual void storeLoopWindow(VoiceHandle loop, double startSeconds, double lengthSeconds) = 0;
    virtual void noteSettingsChanged() = 0;

  protected:
    ~RecordingHost() = default;
};

// Recording control: starting at once or at the input onset, the record chain, truncation when a free
// recording is finished, and following the host's transport. Recording state changes on one thread only: the
// audio thread, or another thread while audio processing is suspended. Requests from other threads while
// audio runs wait for the start of the next block; their answer then says whether the request was taken.
// Presses for one loop act one a block, in their order, as if each had a block of its own: a press for a loop
// whose last press the engine has yet to render waits for the next block, so that every decision reads what
// the press before it did (a take's stop, its trim, its region). Presses while no block runs act at once; the
// engine keeps their order.
class RecordingControl
{
  public:
    RecordingControl(LooperEngine& engine, RecordingHost& host) : engine(engine), host(host) {}
    RecordingControl(const RecordingControl&) = delete;
    RecordingControl& operator=(const RecordingControl&) = delete;

    // Any thread
    bool toggleRecord(VoiceHandle loop);
    bool startRecording(VoiceHandle loop);
    bool finishRecording(VoiceHandle loop);
    bool stopRecording(VoiceHandle loop); // no truncation
    bool isRecordThresholdActive() const;
    double getRecordThresholdGain() const;
    RecordMode getRecordMode(VoiceHandle loop) const;
    // Frames a one-length recording of the loop takes: its window length at its play rate.
    std::uint64_t loopLengthFrames(VoiceHandle loop) const;

    // The thread that owns recording state
    void resetRecordChain();
    void clearArmedMarks();
    void prunePendingTransport();
    void forgetRecordingStateOf(VoiceHandle loop);
    void forgetAllRecordingState();

    // Audio thread, once per block
    void applyQueuedRecordRequests();
    bool hasArmedStarts() const noexcept { return !armedStarts.empty(); }
    void startArmedRecordings();
    void handleEngineEvents();
    // hostPlaying is empty when the host tells no transport state.
    void followHostTransport(std::optional<bool> hostPlaying);

  private:
    bool queueRecordRequest(RecordRequest::Kind kind, VoiceHandle loop);
    // A press on the thread that owns recording state: at once, or in the next block (see above).
    bool press(RecordRequest request);
    bool carryOut(const RecordRequest& request);
    void notePress(VoiceHandle loop);
    void setArmed(VoiceHandle loop, bool armed);
    void eraseOnset(VoiceHandle loop);
    bool toggleRecordNow(VoiceHandle loop);
    bool armRecording(VoiceHandle loop);
    bool startRecordChain(VoiceHandle loop);
    bool startRecordingNow(VoiceHandle loop);
    bool prepareRecordingPass(VoiceHandle loop);
    bool finishRecordingNow(VoiceHandle loop);
    bool autoTruncateOnStop(VoiceHandle loop, const LoopState& state, double windowStart, double windowEnd,
                            std::uint64_t wrapCount);
    bool stopRecordingNow(VoiceHandle loop);
    bool cancelArmedRecording(VoiceHandle loop);
    bool cancelArmedChainStart(VoiceHandle loop);
    void removeArmedStarts(std::uint8_t kind);
    void passRecordChainOn(VoiceHandle finished);

    LooperEngine& engine;
    RecordingHost& host;

    // The thread that owns recording state, keyed by voiceHandleKey
    LoopKeyedTable<RecordOnset, maxLoopCount> recordOnsets;
    LoopKeyedTable<ArmedStart, maxLoopCount> armedStarts;
    RecordChainState recordChain;
    RecordRequestQueue recordRequests; // any thread to the audio thread
    // Blocks the engine has rendered, and for each loop their count at its last press.
    std::uint64_t renderedBlocks = 0;
    LoopKeyedTable<std::uint64_t, maxLoopCount> lastPresses;
    // Presses of the audio thread that wait for the next block, oldest first.
    std::array<RecordRequest, RecordRequestQueue::capacity> waitingPresses{};
    std::size_t waitingPressCount = 0;
    bool lastHostPlaying = false;
    bool hostTransportKnown = false;
};
} // namespace vorl
