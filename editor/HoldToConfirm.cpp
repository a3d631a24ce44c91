/*
 * Ties a held key to the hint's ring. arm() notes the action and its loop and starts the ring,
 * isHeld() tells a repeated press from a new one, step() feeds the probe's answer to the ring, and
 * release() empties both fields. The ring's progress lives in the hint, so a set heldAction alone
 * doesn't mean that a hold is running.
 */
#include "editor/HoldToConfirm.h"

#include "editor/KeyBindings.h"

namespace
{
constexpr double holdSeconds = 1.0;

struct HeldActionText
{
    const char* keyLabel;
    const char* noun;
    const char* verb;
    vorl::KeyAction keyAction;
};

HeldActionText textOf(vorl::HoldToConfirm::Action action)
{
    using vorl::HoldToConfirm;
    using vorl::KeyAction;
    switch (action)
    {
    case HoldToConfirm::savePreset: return {"z", "presets", "saving", KeyAction::holdSavePreset};
    case HoldToConfirm::deleteLoop: return {"delete", "loop", "deleting", KeyAction::holdDeleteLoop};
    case HoldToConfirm::saveSession: return {"o", "session", "saving", KeyAction::holdSaveSession};
    case HoldToConfirm::loadSession: return {"i", "session", "loading", KeyAction::holdLoadSession};
    case HoldToConfirm::clearLoop:
    case HoldToConfirm::noAction: break;
    }
    // Clearing shares this text with noAction, so isKeyStillDown() rules out noAction before it
    // asks for a text.
    return {"x", "loop", "clearing", KeyAction::holdClearLoop};
}
} // namespace

vorl::HoldToConfirm::HoldToConfirm(KeyHintOverlay& hintToShow) : hint(hintToShow) {}

void vorl::HoldToConfirm::arm(Action action, std::optional<VoiceHandle> loop,
                              juce::Rectangle<float> hintBounds, double nowSeconds)
{
    target = loop;
    heldAction = action;
    hint.setBounds(hintBounds);
    const auto text = textOf(action);
    hint.beginHold(text.verb, text.noun, holdSeconds, text.keyLabel, nowSeconds);
}

bool vorl::HoldToConfirm::isHeld(Action action, std::optional<VoiceHandle> loop) const
{
    if (heldAction != action || !hint.isHolding())
        return false;
    if (action != deleteLoop && action != clearLoop)
        return true;
    // Two empty targets match, and so do two handles of the same voice. Delete held on one loop
    // therefore doesn't count as held on another.
    return target.has_value() == loop.has_value() && (!target || sameVoiceHandle(*target, *loop));
}

int vorl::HoldToConfirm::step(double nowSeconds)
{
    return hint.updateHold(isKeyStillDown(), nowSeconds);
}

void vorl::HoldToConfirm::release()
{
    heldAction = noAction;
    target.reset();
}

bool vorl::HoldToConfirm::isKeyStillDown() const
{
    if (keyStateProbe == nullptr || heldAction == noAction)
        return false;
    return isActionKeyDown(textOf(heldAction).keyAction, *keyStateProbe);
}
