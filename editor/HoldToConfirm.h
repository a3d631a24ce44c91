#pragma once

// The destructive keys act only when held: arming starts the hint's ring, each step asks the key state probe
// whether a key of the action is still down (X11's auto-repeat makes key events unreliable for that), and a
// full ring completes the action. Message thread.

#include "editor/KeyHintOverlay.h"
#include "editor/KeyStateProbe.h"
#include "engine/VoiceHandle.h"

#include <memory>
#include <optional>

namespace vorl
{
class HoldToConfirm
{
  public:
    enum Action
    {
        noAction = 0,
        savePreset = 1,
        deleteLoop = 2,
        saveSession = 3,
        loadSession = 4,
        clearLoop = 5,
    };

    explicit HoldToConfirm(KeyHintOverlay& hint);

    void setKeyStateProbe(std::unique_ptr<KeyStateProbe> probe) { keyStateProbe = std::move(probe); }
    // target: the loop a delete or a clear acts on.
    void arm(Action action, std::optional<VoiceHandle> target, juce::Rectangle<float> hintBounds,
             double nowSeconds);
    // Whether this action is held on this target now (a repeated key press then leaves the hold running).
    bool isHeld(Action action, std::optional<VoiceHandle> target = std::nullopt) const;
    bool isHolding() const { return heldAction != noAction && hint.isHolding(); }
    // One step of a running hold: KeyHintOverlay's none, cancelled or completed. After the outcome the caller
    // reads the action and its target, then calls release().
    int step(double nowSeconds);
    void release();

    Action getAction() const { return heldAction; }
    std::optional<VoiceHandle> getTarget() const { return target; }

  private:
    bool isKeyStillDown() const;

    KeyHintOverlay& hint;
    std::unique_ptr<KeyStateProbe> keyStateProbe = makeSystemKeyStateProbe();
    Action heldAction = noAction;
    std::optional<VoiceHandle> target;
};
} // namespace vorl
