// Loop windows and loading audio into loops: the engine's doors onto LoopWindows and LoopAudioLoader.
#include "engine/LooperEngine.h"

namespace vorl
{
// Takes the end of the window, where initLoopWindow takes its length: a window that starts at 2 s
// and lasts 3 s is 2 and 5 here, but 2 and 3 there.
EngineStatus LooperEngine::setLoopWindowSeconds(VoiceHandle handle, double startSeconds,
                                                double endSeconds) noexcept
{
    return windows.setLoopWindowSeconds(handle, startSeconds, endSeconds);
}

EngineStatus LooperEngine::setLoopWindowFractions(VoiceHandle handle, double startFraction,
                                                  double endFraction) noexcept
{
    return windows.setLoopWindowFractions(handle, startFraction, endFraction);
}

EngineStatus LooperEngine::setLoopStartSeconds(VoiceHandle handle, double seconds) noexcept
{
    return windows.setLoopStartSeconds(handle, seconds);
}

EngineStatus LooperEngine::setLoopLengthSeconds(VoiceHandle handle, double seconds) noexcept
{
    return windows.setLoopLengthSeconds(handle, seconds);
}

// A const question answered by a status, so a caller can try a length before passing it to
// setLoopLengthSeconds.
EngineStatus LooperEngine::checkLoopLengthSeconds(VoiceHandle handle, double seconds) const noexcept
{
    return windows.checkLoopLengthSeconds(handle, seconds);
}

// The status comes inside the result, so it has to be read before the window values are used.
LoopWindowResult LooperEngine::getLoopWindowSeconds(VoiceHandle handle) const noexcept
{
    return windows.getLoopWindowSeconds(handle);
}

LoopWindowResult LooperEngine::getLoopWindowFractions(VoiceHandle handle) const noexcept
{
    return windows.getLoopWindowFractions(handle);
}

EngineValueResult LooperEngine::getLoopWindowLength(VoiceHandle handle) const noexcept
{
    return windows.getLoopWindowLength(handle);
}

EngineStatus LooperEngine::loadLoopAudio(VoiceHandle handle, const LoopAudioSource& source) noexcept
{
    return loader.loadLoopAudio(handle, source);
}

EngineStatus LooperEngine::loadLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept
{
    return loader.loadLoopDump(handle, dump);
}

// Has the same signature as loadLoopDump but leads to a different loader function, so the compiler
// will not notice one being called for the other.
EngineStatus LooperEngine::placeLoopDump(VoiceHandle handle, const LoopAudioDump& dump) noexcept
{
    return loader.placeLoopDump(handle, dump);
}
} // namespace vorl
