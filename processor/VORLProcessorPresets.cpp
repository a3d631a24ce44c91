// Rebuilding the loop list from a preset.
#include "processor/VORLProcessor.h"

#include "state/LoopPreset.h"
#include "state/MemoryBudget.h"
#include "processor/LoopBufferReserve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Replaces the whole loop list with one built from a preset, in two phases. First each entry's
// allocation becomes a frame count and its buffers are made within the memory budget, while the
// old loops are still in place. Then, under the structural hand-over, the old loops are cleared
// and the new ones are created over the prepared buffers and given their values. A failing entry
// does not stop the others; its reason is collected, and the result is true only when no entry
// failed.
constexpr double largestFrameCount = 4294967295.0;
// Two channels of doubles, 16 bytes a frame: 60 seconds at 48000 Hz are 2880000 frames, or
// 46080000 bytes.
constexpr std::uint64_t loopBufferBytesPerFrame = 2 * sizeof(double);

// A frame count as a whole number, also beyond the 64-bit range.
juce::String wholeNumberText(double value)
{
    // The largest finite double has 309 digits before the point, so the text fits with its sign
    // and terminator.
    char text[400];
    std::snprintf(text, sizeof(text), "%.0f", value);
    return text;
}
} // namespace

bool VORLProcessor::replaceLoopsFromPreset(const std::vector<vorl::LoopPreset>& loopPresets,
                                           juce::String* outcome)
{
    // Returns before anything is touched, so the present loops survive this failure.
    if (!isEngineReady())
    {
        if (outcome != nullptr)
            *outcome = "engine-not-ready";
        return false;
    }

    const double rate = loopCreationSampleRate();
    // The length of one frame, so that no loop is shorter. The inner maximum keeps the divisor
    // from being zero.
    const double minAllocation = 1.0 / std::max(rate, 1.0);
    juce::Logger::writeToLog("[presets][debug] replaceLoopsFromPreset begin requestedLoops=" +
                             juce::String(static_cast<int>(loopPresets.size())) +
                             " sampleRate=" + juce::String(rate, 3) +
                             " minAllocationSeconds=" + juce::String(minAllocation, 9) +
                             " engineConfiguredSampleRate=" + juce::String(getEngineSampleRate(), 3));

    // Every loop's buffers are made while audio runs. On Linux an allocation beyond memory succeeds and the
    // process dies when the pages are touched, so the buffers of the whole preset are counted against the
    // budget before each one is made. Entries beyond the sixteen loop numbers get no buffers.
    struct PreparedLoop
    {
        double allocation = 0.0;
        // Kept as a double so that the error text can show a count too large for 32 bits.
        double requestedFrames = 0.0;
        std::uint32_t requiredFrames = 0;
        // Stays empty when the entry is over budget, when the allocation fails, or when enough
        // loops have been made already; only the first two also set failure.
        std::optional<vorl::LoopBuffers> buffers;
        juce::String failure;
    };
    std::vector<PreparedLoop> prepared(loopPresets.size());
    const std::uint64_t budget = vorl::getMemoryBudgetBytes();
    std::uint64_t allocatedBytes = 0;
    std::size_t madeLoops = 0;
    for (std::size_t i = 0; i < loopPresets.size(); ++i)
    {
        const auto& entry = loopPresets[i];
        auto& loop = prepared[i];
        // An infinite or NaN length would make the frame arithmetic meaningless, so it is replaced
        // by the default.
        const double asked =
            std::isfinite(entry.allocationSeconds) ? entry.allocationSeconds : vorl::defaultAllocationSeconds;
        // Zero and negative lengths become one frame.
        loop.allocation = std::max(asked, minAllocation);
        loop.requestedFrames = std::round(loop.allocation * rate);
        // Clamping comes before the cast, because converting a double beyond the 32-bit range is
        // undefined. Ten seconds at 48000 Hz give 480000.
        loop.requiredFrames =
            static_cast<std::uint32_t>(std::clamp(loop.requestedFrames, 1.0, largestFrameCount));
        const auto bytes = static_cast<std::uint64_t>(loop.requiredFrames) * loopBufferBytesPerFrame;
        if (bytes > budget || allocatedBytes + bytes > budget)
            loop.failure = "buffer-allocation-over-budget";
        else if (madeLoops < vorl::maxLoopCount)
        {
            loop.buffers = vorl::makeLoopBuffers(loop.requiredFrames);
            if (!loop.buffers)
                loop.failure = "buffer-allocation-bad_alloc";
            else
            {
                // Only buffers really made count, so an entry that failed takes nothing from the
                // budget of later ones.
                allocatedBytes += bytes;
                ++madeLoops;
            }
        }
    }

    juce::StringArray errors;
    {
        // Only the exchange is left: the audio thread waits for it instead of losing blocks.
        const StructuralHandOver handOver(*this);
        // From here on the old loops are gone, whatever becomes of the new entries.
        clearAllLoops();

        for (std::size_t i = 0; i < loopPresets.size(); ++i)
        {
            const auto& entry = loopPresets[i];
            auto& made = prepared[i];
            // Starts with the reason from the first phase, if there was one; in that case neither
            // creation branch runs and the reason goes straight into the report.
            juce::String failure = made.failure;
            std::optional<vorl::VoiceHandle> loop;
            if (made.buffers)
                loop = createLoopOver(std::move(made.buffers->left), std::move(made.buffers->right), &failure,
                                      std::nullopt, std::nullopt, std::nullopt);
            else if (failure.isEmpty() && loops.size() >= vorl::maxLoopCount)
                failure = "no-free-loop-number";
            else if (failure.isEmpty())
                // Beyond the buffers made, a number that an entry which failed below gave back.
                loop = createLoop(made.requiredFrames, &failure, std::nullopt, std::nullopt, std::nullopt);
            if (!loop)
            {
                // The report gives the length as asked and as clamped, so that a changed value can
                // be told from a refused one.
                errors.add("loop[" + juce::String(static_cast<int>(i)) +
                           "]: failed to allocate loop (reason=" +
                           (failure.isEmpty() ? juce::String("unknown") : failure) +
                           ", requested_allocation_seconds=" + juce::String(entry.allocationSeconds, 9) +
                           ", clamped_allocation_seconds=" + juce::String(made.allocation, 9) +
                           ", requested_frames=" + wholeNumberText(made.requestedFrames) +
                           ", required_frames=" + juce::String(made.requiredFrames) +
                           ", sample_rate=" + juce::String(rate, 3) + ")");
                continue;
            }

            const auto applied =
                pushLoopValues(*loop, entry.parameters, vorl::LoopWindowMode::setStartAndLength);
            if (!applied.ok())
            {
                errors.add("loop[" + juce::String(static_cast<int>(i)) + "]: apply failed (" +
                           juce::String(applied.describe()) + ")");
                // Notes are released before the loop is taken back, while its handle is still
                // valid. Its place in the list then becomes free for a later entry.
                grid.releaseGridNotesForVoice(*loop);
                takeBackLoop(*loop);
                continue;
            }
        }
        // Done once after all entries and still inside the hand-over, so the audio thread resumes
        // with routing and controls that match the new list.
        refreshInputRouting();
        publishControlStateNow();
    }

    // The text is "ok" or one line for each failed entry. After a false result the list holds the
    // entries that succeeded.
    if (outcome != nullptr)
        *outcome = errors.isEmpty() ? juce::String("ok") : errors.joinIntoString("\n");
    return errors.isEmpty();
}
