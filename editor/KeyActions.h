#pragma once

// What the editor's keys do: the key table's actions on the loops, the footer's parameter and the windows, and
// the destructive keys' hold-to-confirm with what a completed hold does. It draws nothing; the hold's ring is the
// hint view's. Message thread only.

#include "editor/HoldToConfirm.h"
#include "editor/KeyBindings.h"
#include "engine/VoiceHandle.h"

#include <memory>
#include <optional>

class VORLEditor;
class VORLProcessor;

namespace vorl
{
class TapeTransport;

class KeyActions
{
  public:
    KeyActions(VORLEditor& editor, VORLProcessor& processor, TapeTransport& tapeTransport,
               KeyHintOverlay& hint);

    // The key's row in the key table, run; true when the key was used.
    bool keyPressed(const juce::KeyPress& key);
    bool run(KeyAction action, int offset);

    // The probe answers whether a key is physically down now; tests replace it.
    void setKeyStateProbe(std::unique_ptr<KeyStateProbe> probe) { holds.setKeyStateProbe(std::move(probe)); }
    void armSavePreset();
    void armDeleteLoop(VoiceHandle loop);
    void armSaveSession();
    void armLoadSession();
    void armClearLoop(VoiceHandle loop);
    // One step of a running hold (each tick and each key change): a full ring completes its action.
    void runHeldKeyAction();
    int getHeldKeyAction() const { return holds.getAction(); }
    bool isHolding() const { return holds.isHolding(); }
    std::optional<VoiceHandle> getCopiedLoop() const { return copiedLoop; }

  private:
    // The four LFO bound keys: only while the selected parameter's LFO runs.
    bool adjustLfoFromKeys(KeyAction action);
    void selectParameterFromKeys(int direction);
    void adjustParameterFromKeys(int direction);
    void arm(HoldToConfirm::Action action, std::optional<VoiceHandle> target);
    void completeHeldKeyAction(HoldToConfirm::Action action, std::optional<VoiceHandle> target);
    // After a loop was added or pasted: the views follow the list, the new loop selected.
    void afterLoopListChange(std::optional<VoiceHandle> select);

    VORLEditor& editor;
    VORLProcessor& processor;
    TapeTransport& tapeTransport;
    HoldToConfirm holds;
    std::optional<VoiceHandle> copiedLoop;
};
} // namespace vorl
