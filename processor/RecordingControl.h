#pragma once

#include "controls/ControlModes.h"
#include "controls/LoopKeyedTable.h"
#include "controls/VoiceParameters.h"
#include "engine/LooperEngine.h"
#include "processor/LoopRecord.h"
#include "processor/RecordingState.h"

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
    bool lastHostPlaying = false;
    bool hostTransportKnown = false;
};
} // namespace vorl
