// Rebuilding the loop list from a preset.
#include "processor/VORLProcessor.h"

#include "state/LoopPreset.h"
#include "state/MemoryBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr double largestFrameCount = 4294967295.0;
constexpr std::uint64_t loopBufferBytesPerFrame = 2 * sizeof(double);

// A frame count as a whole number, also beyond the 64-bit range.
juce::String wholeNumberText(double value)
{
    char text[400];
    std::snprintf(text, sizeof(text), "%.0f", value);
    return text;
}
} // namespace

bool VORLProcessor::replaceLoopsFromPreset(const std::vector<vorl::LoopPreset>& loopPresets,
                                           juce::String* outcome)
{
    if (!isEngineReady())
    {
        if (outcome != nullptr)
            *outcome = "engine-not-ready";
        return false;
    }

    juce::StringArray errors;
    {
        const StructuralChange change(*this);
        clearAllLoops();

        const double rate = loopCreationSampleRate();
        const double minAllocation = 1.0 / std::max(rate, 1.0);
        juce::Logger::writeToLog("[presets][debug] replaceLoopsFromPreset begin requestedLoops=" +
                                 juce::String(static_cast<int>(loopPresets.size())) +
                                 " sampleRate=" + juce::String(rate, 3) +
                                 " minAllocationSeconds=" + juce::String(minAllocation, 9) +
                                 " engineConfiguredSampleRate=" + juce::String(getEngineSampleRate(), 3));

        // On Linux an allocation beyond memory succeeds and the process dies when the pages are touched, so
        // the buffers of the whole preset are counted against the budget before each one is made.
        const std::uint64_t budget = vorl::getMemoryBudgetBytes();
        std::uint64_t allocatedBytes = 0;
        for (std::size_t i = 0; i < loopPresets.size(); ++i)
        {
            const auto& entry = loopPresets[i];
            const double asked = std::isfinite(entry.allocationSeconds) ? entry.allocationSeconds
                                                                        : vorl::defaultAllocationSeconds;
            const double allocation = std::max(asked, minAllocation);
            const double requestedFrames = std::round(allocation * rate);
            const auto requiredFrames =
                static_cast<std::uint32_t>(std::clamp(requestedFrames, 1.0, largestFrameCount));
            const auto bytes = static_cast<std::uint64_t>(requiredFrames) * loopBufferBytesPerFrame;

            juce::String failure;
            std::optional<vorl::VoiceHandle> loop;
            if (bytes > budget || allocatedBytes + bytes > budget)
                failure = "buffer-allocation-over-budget";
            else
                loop = createLoop(requiredFrames, &failure, std::nullopt, std::nullopt, std::nullopt);
            if (!loop)
            {
                errors.add("loop[" + juce::String(static_cast<int>(i)) +
                           "]: failed to allocate loop (reason=" +
                           (failure.isEmpty() ? juce::String("unknown") : failure) +
                           ", requested_allocation_seconds=" + juce::String(entry.allocationSeconds, 9) +
                           ", clamped_allocation_seconds=" + juce::String(allocation, 9) +
                           ", requested_frames=" + wholeNumberText(requestedFrames) + ", required_frames=" +
                           juce::String(requiredFrames) + ", sample_rate=" + juce::String(rate, 3) + ")");
                continue;
            }
            allocatedBytes += bytes;

            juce::String applyFailure;
            if (!pushVoiceParameters(*loop, entry.parameters, vorl::VoiceParameterUpdate::setStartAndLength,
                                     true, &applyFailure))
            {
                errors.add("loop[" + juce::String(static_cast<int>(i)) + "]: apply failed (" + applyFailure +
                           ")");
                releaseGridNotesForVoice(*loop);
                takeBackLoop(*loop);
                allocatedBytes -= bytes;
                continue;
            }
        }
        refreshInputRouting();
        publishControlStateNow();
    }

    if (outcome != nullptr)
        *outcome = errors.isEmpty() ? juce::String("ok") : errors.joinIntoString("\n");
    return errors.isEmpty();
}
