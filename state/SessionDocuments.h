#pragma once

// The JSON documents of a session archive besides the audio: the loop ui state of each loop, the global
// state, and their application back to the editor. Message thread.

#include "engine/EngineTypes.h"
#include "state/JsonReading.h"
#include "state/LoopListOwner.h"
#include "state/LoopDocumentValues.h"
#include "state/SessionEditor.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vorl
{
// The default ui state of a loop the editor supplied none for; the window starts where the engine's does.
juce::var buildLoopUiStateFromEngine(const LoopState& state, double windowStartSeconds, bool first,
                                     int loopNumber);

// One loop's ui state from its block (the bass frequency written on its note); loopNumber 0 when unknown;
// transport flags from the state when its query succeeded.
juce::var buildLoopUiState(const LoopControls& controls, int loopNumber, const LoopState& state);

// The block with the ui's values applied, as loopDocumentValues holds it (window flags cleared; cells and
// other fields kept).
LoopControls applyLoopUiState(const juce::var& ui, const LoopControls& base);

// The editor's side, over what it owns.
juce::var buildSessionLoopUiStates(SessionEditor& editor, LoopListOwner& owner);
juce::var buildSessionGlobalState(SessionEditor& editor, LoopListOwner& owner);
void applySessionGlobalState(SessionEditor& editor, LoopListOwner& owner, const juce::var& document);
void applySessionLoopUiStates(SessionEditor& editor, const juce::var& states);
} // namespace vorl
