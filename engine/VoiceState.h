#pragma once

#include "engine/DefaultSampleRate.h"
#include "engine/LinearSmoother.h"
#include "engine/NoteEnvelopeSettings.h"
#include "engine/NoteList.h"
#include "engine/PlayHeadPair.h"
#include "engine/TapeStopRamp.h"
#include "engine/VoiceOutputStage.h"
#include "engine/VoiceRecordPath.h"
#include "engine/VoiceResetSchedule.h"

#include <cstdint>

namespace vorl
{
class EngineCommandQueue;

// A voice's audio-thread state: its stages, the loop's window and region, and the controls its values set.
// Trivially destructible and fixed size, so a voice rebuilds it in place when reset.
struct VoiceState
{
    static constexpr std::uint32_t noVoiceIndex = 0xFFFFFFFFu;

    PlayHeadPair heads;
    VoiceRecordPath record;
    VoiceOutputStage output;
    EngineCommandQueue* events = nullptr;
    double* left = nullptr;
    double* right = nullptr;
    std::uint32_t capacityFrames = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    bool regionValid = false;
    // Made over silent buffers or cleared: until a take or a load, nothing outside the window holds audio.
    bool silentBeforeTake = false;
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
    double sampleRate = defaultSampleRateHz;
    NoteEnvelopeSettings noteSettings;
    VoiceResetSchedule reset;
    double userRate = 1.0;
    double sourceRateRatio = 1.0;
    double fadeSeconds = 0.01;
    LinearSmoother rateSmoother{.current = 1.0, .target = 1.0};
    std::uint64_t nextDebugFrame = 0;
    NoteList notes;
    TapeStopRamp tapeStop;
};
} // namespace vorl
