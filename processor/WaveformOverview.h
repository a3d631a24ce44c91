#pragma once

// The small waveform of the selected loop that the editor's footer draws, and the keeper that decides when to
// build it and hands finished ones to the painter. JUCE-free.

#include "engine/SpinLock.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorl
{
struct WaveformOverview
{
    static constexpr int pointCount = 2048;

    std::array<float, pointCount> points{}; // the left channel, scaled so that the largest magnitude is 1
    double sampleRate = 48000.0;            // the host's rate when it was built
    float windowStartFraction = 0.0f;       // loop window as fractions 0..1 of the loop's buffer
    float windowEndFraction = 1.0f;
};

struct WindowFractions
{
    float start = 0.0f;
    float end = 1.0f;
};

// The loop window in seconds as fractions of a buffer that holds capacitySeconds; none unless capacity > 0.
std::optional<WindowFractions> windowFractionsOf(double startSeconds, double endSeconds,
                                                 double capacitySeconds);

// Resamples count frames of the left channel to the overview's points by linear interpolation and scales them
// to a peak of 1 unless the audio is silent (peak 1e-6 or below). A single frame gives an end fraction of 0.
WaveformOverview makeWaveformOverview(const double* left, std::size_t count, double sampleRate,
                                      std::optional<WindowFractions> window);

// Selection, change count and the published overview.
// - select and noteAudioChanged run on any thread, the audio thread included: atomics only, never a wait.
//   Clearing the selection only counts a clear; the message thread forgets what was built lazily.
// - takeDue, noteBuilt, currentSelection and get run on the message thread; tryPublish never waits.
class WaveformOverviewKeeper
{
  public:
    static constexpr std::int64_t noLoop = -1;
    static constexpr double rebuildIntervalSeconds = 0.05;

    struct Due
    {
        std::int64_t key = noLoop; // voiceHandleKey of the selected loop
        std::uint32_t changeCount = 0;
        std::uint32_t clearCount = 0;
    };

    void select(std::int64_t key) noexcept;
    void noteAudioChanged() noexcept;

    std::optional<Due> currentSelection() const noexcept;
    // A build is due for a newly selected loop at once, for the same loop after a change and at most every
    // rebuildIntervalSeconds.
    std::optional<Due> takeDue(double nowSeconds) const noexcept;
    void noteBuilt(const Due& due, double nowSeconds) noexcept;

    // False when the painter holds the overview just now: this one is dropped, the next change builds again.
    bool tryPublish(const WaveformOverview& overview, const Due& due) noexcept;
    std::optional<WaveformOverview> get(std::int64_t key) const;

  private:
    std::atomic<std::int64_t> selectedKey{noLoop};
    std::atomic<std::uint32_t> changeCounter{0};
    std::atomic<std::uint32_t> clearCounter{0};

    // Guarded by lock: the front and back overviews and what the front holds.
    mutable SpinLock lock;
    std::array<WaveformOverview, 2> buffers{};
    int frontIndex = 0;
    bool valid = false;
    std::int64_t builtKey = noLoop;
    std::uint32_t builtClearCount = 0;

    // Message thread
    std::int64_t lastBuiltKey = noLoop;
    std::uint32_t lastBuiltCounter = 0;
    std::uint32_t lastBuiltClearCount = 0;
    double nextRebuildTime = 0.0;
};
} // namespace vorl
