// Session archives: loops rebuilt over buffers decoded before audio was suspended (the export copies are
// LoopExportCopier's).
#include "processor/VORLProcessor.h"

#include <algorithm>

std::optional<vorl::VoiceHandle> VORLProcessor::createLoopOverBuffers(std::vector<double>&& left,
                                                                      std::vector<double>&& right,
                                                                      const vorl::LoopAudioDump& placement,
                                                                      std::optional<int> loopNumber,
                                                                      juce::String* failure)
{
    auto fail = [failure](const juce::String& reason) -> std::optional<vorl::VoiceHandle>
    {
        if (failure != nullptr)
            *failure = reason;
        return std::nullopt;
    };
    if (!isEngineReady())
        return fail("engine-not-ready");
    const std::size_t frames = left.size();
    if (frames == 0 || frames != right.size() || frames > 0xFFFFFFFFu)
        return fail("no audio");
    const auto n = static_cast<std::uint32_t>(frames);

    int number = 0;
    if (loopNumber && *loopNumber >= 1 && *loopNumber <= static_cast<int>(vorl::maxLoopCount) &&
        !isLoopNumberInUse(*loopNumber))
        number = *loopNumber;
    for (int candidate = 1; candidate <= static_cast<int>(vorl::maxLoopCount) && number == 0; ++candidate)
        if (!isLoopNumberInUse(candidate))
            number = candidate;
    if (number == 0)
        return fail("no-free-loop-number");

    // The window and recorded range clamped as a host restore clamps them: non-empty and inside the audio.
    const std::uint32_t recStart = std::min(placement.recordedStart, n - 1);
    const std::uint32_t recEnd = std::min(n, std::max(placement.recordedEnd, recStart + 1));
    const std::uint32_t loopStart =
        placement.windowStart < recStart ? recStart : std::min(placement.windowStart, recEnd - 1);
    const std::uint32_t loopEnd = std::min(recEnd, std::max(placement.windowEnd, loopStart + 1));

    // The buffers move into the new loop, their storage stays where the engine points.
    juce::String createFailure;
    const auto created =
        createLoopOver(std::move(left), std::move(right), &createFailure, std::nullopt, std::nullopt, number);
    if (!created)
        return fail(createFailure);
    const auto handle = *created;
    const auto* record = findLoop(handle);
    const double* audioLeft = record->left.data();
    const double* audioRight = record->right.data();

    // The audio is already in the loop's own buffers: the engine only places it.
    vorl::LoopAudioDump dump = placement;
    dump.left = audioLeft;
    dump.right = audioRight;
    dump.frameCount = n;
    dump.windowStart = loopStart;
    dump.windowEnd = loopEnd;
    dump.recordedStart = recStart;
    dump.recordedEnd = recEnd;
    dump.sampleRate = std::max(placement.sampleRate, 1u);
    dump.sourceSampleRate = std::max(placement.sourceSampleRate, 1u);
    if (const auto status = engine.placeLoopDump(handle, dump); status != vorl::EngineStatus::ok)
    {
        takeBackLoop(handle);
        return fail(juce::String("engine.loadLoopDump status=") + vorl::engineStatusName(status));
    }
    storeLoadedWindow(handle);
    return handle;
}

void VORLProcessor::restoreLoopValues(vorl::VoiceHandle loop, const vorl::VoiceParameters& values)
{
    pushLoopValues(loop, values, vorl::LoopWindowMode::setStartAndLength);
    requestLoopControls(loop, vorl::makeLoopControls(values));
}

void VORLProcessor::runStructuralHandOver(const std::function<void()>& change)
{
    const StructuralHandOver handOver(*this);
    change();
}
