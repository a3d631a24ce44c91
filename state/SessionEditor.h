#pragma once

// What session documents, the archive dialogs' callbacks and presets need of the editor that owns them. The
// editor implements it; tests implement it without a window.

#include "state/EditorGlobalValues.h"
#include "state/EditorToasts.h"
#include "state/LoopDocumentValues.h"
#include "engine/VoiceHandle.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace vorl
{
class SessionEditor
{
  public:
    virtual ~SessionEditor() = default;

    virtual EditorGlobalValues& getEditorGlobalValues() = 0;
    // Every loop's block as documents hold it (loopDocumentValues), by voiceHandleKey.
    virtual LoopControlsMap& getSessionLoopControls() = 0;
    // The block the footer shows (the selected loop's), as documents hold it.
    virtual LoopControls captureCurrentLoopControls() = 0;
    virtual bool isLoopMode() = 0;
    virtual void validateSelectedLoopParameter() = 0;
    virtual void pushGlobalControls() = 0;

    virtual std::optional<VoiceHandle> getSelectedLoop() = 0;
    // Brings the loop views in line with the processor's loops after they were replaced.
    virtual void reconcileLoopViews() = 0;
    virtual void selectLoop(VoiceHandle loop) = 0;
    virtual void pruneRemovedLoops() = 0;
    virtual void pushSelectedLoopSettings() = 0;
    virtual void repaintEditor() = 0;
    virtual void showActionToast(const juce::String& verb, const juce::String& noun, ActionOutcome outcome,
                                 ToastBurst burst) = 0;
    // The status line under the header, hidden after the given seconds.
    virtual void showMessageToast(const juce::String& text, ToastTone tone, double seconds) = 0;
};
} // namespace vorl
