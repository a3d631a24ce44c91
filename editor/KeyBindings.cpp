/*
 * Holds the one table that ties keys to actions and their descriptions, and reads it in both
 * directions. findKeyBinding() goes from a key event to a row and an offset within the row's
 * range; isActionKeyDown() goes from an action to its keys and asks the probe about each. Mouse
 * gesture rows carry text and no action. A further key for an action already described has null
 * texts, so a reader of keyBindings() must expect them.
 */
#include "editor/KeyBindings.h"

namespace
{
using vorl::KeyAction;
using vorl::KeyBinding;
using vorl::KeyMatch;
using vorl::KeyModifiers;

constexpr KeyMatch mouseGesture{};

// Without last the range is a single character, first equal to last. The default is the null
// character, not the digit '0': keyCharacter('0', '7') covers the eight digits 0 to 7,
// keyCharacter('n') just n.
constexpr KeyMatch keyCharacter(char c, char last = 0)
{
    return {KeyMatch::By::character, c, last != 0 ? last : c};
}

// The same for key codes. A range needs codes that follow one another without gaps, since the
// offset is found by subtraction.
constexpr KeyMatch keyCode(int code, int last = 0)
{
    return {KeyMatch::By::code, code, last != 0 ? last : code};
}

constexpr auto anyModifiers = KeyModifiers::any;
constexpr auto noModifiers = KeyModifiers::none;

// The keys once: first match wins, though no key matches two rows.
const KeyBinding keyTable[] = {
    {keyCharacter('n'), anyModifiers, KeyAction::newLoop, "N", "create new loop"},
    {mouseGesture, anyModifiers, KeyAction::none, "CLICK+DRAG O", "select loop and set pan/volume"},
    {mouseGesture, anyModifiers, KeyAction::none, "CLICK PERIMETER O", "jump cut on selected loop"},
    {mouseGesture, anyModifiers, KeyAction::none, "DBL-CLICK OUTSIDE O", "clear loop selection"},
    {mouseGesture, anyModifiers, KeyAction::none, "CLICK+DRAG OUTSIDE O", "adjust selected parameter"},
    {mouseGesture, anyModifiers, KeyAction::none, "DBL-CLICK FOOTER VALUE", "type numeric value (enter/esc)"},
    {keyCode(juce::KeyPress::leftKey), noModifiers, KeyAction::previousParameter, "LEFT / RIGHT / UP / DOWN",
     "select parameter + adjust"},
    {keyCode(juce::KeyPress::rightKey), noModifiers, KeyAction::nextParameter, nullptr, nullptr},
    {keyCode(juce::KeyPress::upKey), noModifiers, KeyAction::raiseParameter, nullptr, nullptr},
    {keyCode(juce::KeyPress::downKey), noModifiers, KeyAction::lowerParameter, nullptr, nullptr},
    {keyCharacter('p'), anyModifiers, KeyAction::playOrStop, "P / R", "toggle play / record"},
    {keyCode(juce::KeyPress::spaceKey), noModifiers, KeyAction::playOrStop, nullptr, nullptr},
    {keyCharacter('r'), anyModifiers, KeyAction::toggleRecord, nullptr, nullptr},
    {mouseGesture, anyModifiers, KeyAction::none, "TOP TAPE CONTROLS",
     "mouse: rw, stop, play, ff, rec (stop while stopped = 0)"},
    {keyCharacter('z'), anyModifiers, KeyAction::holdSavePreset, "Z", "hold to save loop setup as preset"},
    {keyCharacter('i'), anyModifiers, KeyAction::holdLoadSession, "I / O",
     "hold to load / save session archive (.zip)"},
    {keyCharacter('o'), anyModifiers, KeyAction::holdSaveSession, nullptr, nullptr},
    {keyCode(juce::KeyPress::deleteKey), noModifiers, KeyAction::holdDeleteLoop, "DELETE / BACKSPACE",
     "hold to delete selected loop"},
    {keyCode(juce::KeyPress::backspaceKey), noModifiers, KeyAction::holdDeleteLoop, nullptr, nullptr},
    {keyCharacter('x'), anyModifiers, KeyAction::holdClearLoop, "X", "hold to clear selected loop audio"},
    {keyCharacter('c'), anyModifiers, KeyAction::copyLoop, "C / V", "copy selected loop / paste duplicate"},
    {keyCharacter('v'), anyModifiers, KeyAction::pasteLoop, nullptr, nullptr},
    {keyCode(juce::KeyPress::F1Key, juce::KeyPress::F12Key), anyModifiers, KeyAction::selectLoopByNumber,
     "F1..F12", "select loop 1..12"},
    {keyCharacter('0', '7'), anyModifiers, KeyAction::jumpToEighth, "0..7", "cut: 0/8..7/8 (selected/all)"},
    {keyCharacter('l'), anyModifiers, KeyAction::toggleLfo, "L", "toggle LFO on selected parameter"},
    {keyCharacter('q'), anyModifiers, KeyAction::raiseLfoMinimum, "Q / A / W / S",
     "increase / decrease LFO min/max"},
    {keyCharacter('a'), anyModifiers, KeyAction::lowerLfoMinimum, nullptr, nullptr},
    {keyCharacter('w'), anyModifiers, KeyAction::raiseLfoMaximum, nullptr, nullptr},
    {keyCharacter('s'), anyModifiers, KeyAction::lowerLfoMaximum, nullptr, nullptr},
    // The panel's subtitle names H; the theme key has no row.
    {keyCharacter('h'), anyModifiers, KeyAction::toggleHelp, nullptr, nullptr},
    {keyCharacter('t'), anyModifiers, KeyAction::cycleTheme, nullptr, nullptr},
};

// A row with none is barred by Shift, Ctrl or Alt. Other flags aren't looked at.
bool modifiersAllowed(KeyModifiers allowed, const juce::ModifierKeys& mods)
{
    return allowed == KeyModifiers::any || (!mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown());
}
} // namespace

// The table has static storage, so the span and the row pointers in found bindings stay valid
// while the program runs.
std::span<const vorl::KeyBinding> vorl::keyBindings()
{
    return keyTable;
}

std::optional<vorl::FoundKeyBinding> vorl::findKeyBinding(const juce::KeyPress& key)
{
    // The table's letters are lower case, so a typed N becomes n and matches with Shift or caps
    // lock too. A key without text gives 0, which lies below every character row.
    const int typed = static_cast<int>(juce::CharacterFunctions::toLowerCase(key.getTextCharacter()));
    const int pressedCode = key.getKeyCode();
    for (const auto& binding : keyTable)
    {
        int value = 0;
        switch (binding.key.by)
        {
        // This continue belongs to the loop over the rows, not to the switch: a row without a key
        // is passed over.
        case KeyMatch::By::nothing: continue;
        case KeyMatch::By::character: value = typed; break;
        case KeyMatch::By::code: value = pressedCode; break;
        }
        if (value < binding.key.first || value > binding.key.last ||
            !modifiersAllowed(binding.modifiers, key.getModifiers()))
            continue;
        // The offset is the distance from the start of the range: '5' is 53 and '0' is 48, which
        // gives 5. A row with a single key gives 0.
        return FoundKeyBinding{&binding, value - binding.key.first};
    }
    return std::nullopt;
}

// Goes through every row of the action, so a delete begun with Delete stays held while Backspace
// is down. Modifiers aren't checked, so pressing Shift during a hold doesn't by itself end it.
bool vorl::isActionKeyDown(KeyAction action, const KeyStateProbe& probe)
{
    for (const auto& binding : keyTable)
    {
        if (binding.action != action || binding.key.by == KeyMatch::By::nothing)
            continue;
        // A row with a range counts as down if any one of its keys is.
        for (int value = binding.key.first; value <= binding.key.last; ++value)
        {
            if (probe.isKeyDown(value))
                return true;
            // Letters are asked for in both cases, because the probe may know the key by its upper
            // case code while the table holds the lower case one. Key codes are asked for only as
            // they stand, since changing their case would name another key.
            if (binding.key.by == KeyMatch::By::character &&
                probe.isKeyDown(static_cast<int>(
                    juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(value)))))
                return true;
        }
    }
    return false;
}
