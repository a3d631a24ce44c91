#pragma once

#include "engine/EngineStatus.h"
#include "engine/NoteEnvelopeSettings.h"
#include "engine/PlayHeadSnapshot.h"
#include "engine/VoiceHandle.h"

#include <cstdint>
#include <vector>

namespace vorl
{
// Fixed for the engine's life until the next prepare.
struct EngineConfig
{
    double sampleRate = 0.0;         // > 0
    std::uint32_t voiceCapacity = 0; // voice slots, > 0
    std::uint32_t maxBlockSize = 0;  // longest block in frames, > 0
};

// One block. The inputs are read before the outputs are first written, so they may be the same arrays.
struct EngineBlock
{
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    std::uint32_t numSamples = 0;
};

struct EngineValueResult
{
    EngineStatus status = EngineStatus::ok;
    double value = 0.0;
};

struct EngineCountResult
{
    EngineStatus status = EngineStatus::ok;
    std::uint64_t count = 0;
};

struct EngineFlagResult
{
    EngineStatus status = EngineStatus::ok;
    bool value = false;
};

// A loop's writes into its own buffers: epoch grows after every block that wrote them (recording,
// overdubbing, the stop tail, the mirror, a clear, the silence a grown window brings); writing is set while the
// write head is busy at a block's end.
struct LoopWriteState
{
    EngineStatus status = EngineStatus::ok;
    std::uint64_t epoch = 0;
    bool writing = false;
};

struct LoopWindowResult
{
    EngineStatus status = EngineStatus::ok;
    double start = 0.0;
    double end = 0.0;
};

enum class TransportAction : std::uint8_t
{
    TogglePlay = 0,
    ToggleRecord = 1,
    Play = 2,
    Stop = 3,
    PlayAndRecord = 4,
    StopRecording = 5,
};

// What a new loop's buffers hold when it is created. Silent buffers spare the audio thread from silencing
// frames that a wider window later brings in.
enum class LoopBufferContents : std::uint8_t
{
    unknown, // any frame may hold audio
    silent,
};

// What a new loop starts with. The buffers belong to the caller and must outlive the loop.
struct LoopCreateRequest
{
    double* left = nullptr;
    double* right = nullptr;
    std::uint32_t capacityFrames = 0;
    double lengthSeconds = 0.0; // initial window length, > 0
    double fadeSeconds = 0.01;
    double inputGainLeft = 0.0;
    double inputGainRight = 0.0;
    double recordNewGain = 1.0;
    double recordKeepGain = 1.0;
    double startSeconds = 0.0; // initial window start, >= 0
    NoteEnvelopeSettings note;
    std::uint8_t tapeStopMode = 0;
    double keepFilterHz = 0.0;
    LoopBufferContents contents = LoopBufferContents::unknown;
};

// One loop as the rest of the system sees it. Values are read without synchronisation and may mix two blocks.
struct LoopState
{
    EngineStatus status = EngineStatus::ok;
    bool isPlaying = false;
    bool isRecording = false;
    // A take has ended on the loop, or audio was loaded into it, since it was made or last cleared.
    bool holdsTake = false;
    double positionSeconds = 0.0; // the last published position, not a live reading
    double windowLengthSeconds = 0.0;
    double capacitySeconds = 0.0;
    double phase = 0.0; // within the window, [0, 1)
    double regionStartSeconds = 0.0;
    double regionEndSeconds = 0.0;
    double regionFraction = 0.0; // not wrapped
    // The frames that hold the loop's audio, its takes' pre- and post-roll included: what a wrap fades over past
    // an edge. In the loop's own seconds, like the region.
    double recordedStartSeconds = 0.0;
    double recordedEndSeconds = 0.0;
    double sourceRateRatio = 1.0;
    double currentRate = 1.0;
    double panCurrent = 0.0;
    double panTarget = 0.0;
    double gainDbCurrent = 0.0; // -160 for silence
    double volumeDbTarget = 0.0;
};

// A loop's first take while not all the frames its stop leaves are written: it records, or its stop's post-roll
// has yet to reach a wrap's shortest fade past the window's edge. A save keeps it as stopped where its writes had
// got to. In the loop's seconds, like LoopState.
struct LoopTakeSoFar
{
    EngineStatus status = EngineStatus::ok;
    bool open = false;         // the rest holds only when set
    bool stopped = false;      // its stop came: the window and region in force are the stop's
    bool reversed = false;     // it records towards the window's start
    bool untilStopped = true;  // free; otherwise it ends itself after its set length
    bool unbroken = false;     // its writes run from its first frame on, without a wrap or a jump
    double onsetSeconds = 0.0; // the play position it began at
    // Where its writes have got to, in its direction: the start of the first frame not written yet (reversed: of
    // the last frame written).
    double reachedSeconds = 0.0;
    // What a wrap's shortest fade reads past an edge at the loop's rate, or at rate 1 when it plays slower.
    double wrapReachSeconds = 0.0;
};

struct PlayHeadSnapshotList
{
    EngineStatus status = EngineStatus::ok;
    std::vector<PlayHeadSnapshot> snapshots; // active head, inactive head, then sounding notes
};

// Audio to copy into a loop from its start.
struct LoopAudioSource
{
    const double* left = nullptr;
    const double* right = nullptr;
    std::uint32_t frameCount = 0;
    double sourceSampleRate = 0.0; // not > 0: the engine's rate
};

// Saved audio with the window and recorded range it was saved with.
struct LoopAudioDump
{
    const double* left = nullptr;
    const double* right = nullptr;
    std::uint32_t frameCount = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
    std::uint32_t recordedStart = 0;
    std::uint32_t recordedEnd = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t sourceSampleRate = 0; // 0: the same as sampleRate
    // The loop's region (what its window may span), inside the recorded range; regionStart == regionEnd when the
    // save did not carry one, and the recorded range stands for it.
    std::uint32_t regionStart = 0;
    std::uint32_t regionEnd = 0;
};
} // namespace vorl
