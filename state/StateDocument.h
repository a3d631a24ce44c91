#pragma once

// The state document: the JSON text that carries the control state (active loop, global overrides and every
// loop's controls with their LFO cells) inside the host state chunk. Writing takes the published control
// snapshot; reading rebuilds control blocks for the loops that exist, ready to hand to the processor whole.

#include "controls/LoopValueStore.h"
#include "controls/GlobalControls.h"
#include "controls/LoopControls.h"
#include "controls/VoiceParameters.h"
#include "engine/VoiceHandle.h"
#include "state/LoopDocumentValues.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorl
{
inline constexpr int stateDocumentSchemaWritten = 5;

// A loop's region in frames of the audio its record in the chunk holds. The record's layout has no field for it,
// so the loop's element in the document carries it, where a reader that does not know it passes over it.
struct SavedRegionFrames
{
    std::uint32_t start = 0;
    std::uint32_t end = 0; // exclusive

    bool operator==(const SavedRegionFrames&) const = default;
};

// One entry of the loop list, in list order, as the document sees it.
struct StateDocumentLoop
{
    VoiceHandle handle;
    int loopNumber = 0;
    // The loop's current values, the base a loop element is read over; none when the loop has no settings.
    std::optional<VoiceParameters> currentParameters;
    // Written into the loop's element, when it has one.
    std::optional<SavedRegionFrames> region;
    // The loop's audio, which bounds the length an element may give it.
    LoopAudioFrames audio{};
};

// A saved loop's region, found by its loop number.
struct SavedLoopRegion
{
    int loopNumber = 0;
    SavedRegionFrames region;
};

// What reading falls back on where the document is silent.
struct StateDocumentBase
{
    std::optional<GlobalControls> publishedGlobal; // none when nothing has been published
    GlobalSettings settingsInForce;
    std::span<const StateDocumentLoop> loops;
};

struct DecodedStateDocument
{
    std::optional<VoiceHandle> activeLoop;
    GlobalControls global;
    LoopControlsTable loops;
    // A line for each loop value left out ("loop number=2: playbackRate ..."), which the loop opens without.
    std::vector<std::string> leftOut;
};

// The multi-line document for this snapshot and loop list.
juce::String writeStateDocument(const PublishedControlState& published,
                                std::span<const StateDocumentLoop> loops);

// The regions the document's loop elements carry, their frames read by varToUint32; an element without a
// whole, non-empty one gives none.
std::vector<SavedLoopRegion> readSavedLoopRegions(const juce::String& text);

// None when the text is empty, does not parse or is not an object; then nothing may change.
std::optional<DecodedStateDocument> readStateDocument(const juce::String& text,
                                                      const StateDocumentBase& base);

// The number a property holds (JSON integer or floating), or the fallback for anything else: a missing
// property, a boolean, a text, an array, an object, or a value that is not an object at all.
double readJsonDouble(const juce::var& object, const juce::Identifier& key, double fallback);
} // namespace vorl
