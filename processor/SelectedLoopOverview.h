#pragma once

#include "engine/LooperEngine.h"
#include "processor/LoopRegistry.h"
#include "processor/WaveformOverview.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace vorl
{
// The waveform overview of the selected loop, for the editor's footer: selection from any thread, builds on
// the message thread. A build reads the loop list only while no structural change runs, and never waits for
// one.
class SelectedLoopOverview
{
  public:
    SelectedLoopOverview(LooperEngine& engine, const LoopRegistry& loops,
                         const juce::CriticalSection& structuralLock) noexcept;
    SelectedLoopOverview(const SelectedLoopOverview&) = delete;
    SelectedLoopOverview& operator=(const SelectedLoopOverview&) = delete;

    // Any thread, the audio thread included (grid dispatch, the block's end): atomics only.
    void select(std::optional<VoiceHandle> loop) noexcept;
    void noteAudioChanged() noexcept { keeper.noteAudioChanged(); }
    // Message thread: builds when the selection changed, or after a change at most every 50 ms.
    void update(double nowSeconds, double sampleRate);
    void rebuild(double sampleRate);
    // Message thread: the published overview when it was built for this loop and a loop is selected.
    std::optional<WaveformOverview> get(VoiceHandle loop) const;

  private:
    // False when the loop list was being changed just then; the caller tries again later.
    bool build(const WaveformOverviewKeeper::Due& due, double sampleRate);

    LooperEngine& engine;
    const LoopRegistry& loops;
    const juce::CriticalSection& structuralLock;
    WaveformOverviewKeeper keeper;
};
} // namespace vorl
