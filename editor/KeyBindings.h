#pragma once

// The editor's keys and the mouse gestures the help panel lists, in one table: a row names its key, the
// modifiers it accepts, the editor action and the text of its help row. keyPressed and the help panel both read
// it. Message thread.

#include "editor/KeyStateProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <span>

namespace vorl
{
enum class KeyAction
{
    none, // a help row for a mouse gesture
    selectLoopByNumber,
    toggleRecord,
    playOrStop,
    jumpToEighth,
    holdSavePreset,
    copyLoop,
    pasteLoop,
    newLoop,
    holdSaveSession,
    holdLoadSession,
    holdDeleteLoop,
    holdClearLoop,
    toggleHelp,
    cycleTheme,
    raiseLfoMinimum,
    lowerLfoMinimum,
    raiseLfoMaximum,
    lowerLfoMaximum,
    toggleLfo,
    previousParameter,
    nextParameter,
    raiseParameter,
    lowerParameter,
};

enum class KeyModifiers
{
    any,  // Shift, Ctrl and Alt do not matter
    none, // only without Shift, Ctrl and Alt
};

// What a row matches: the key's typed character, lower-cased (a range when last > first), or its key code (a
// range likewise); none for a gesture.
struct KeyMatch
{
    enum class By
    {
        nothing,
        character,
        code,
    };
    By by = By::nothing;
    int first = 0, last = 0;
};

struct KeyBinding
{
    KeyMatch key;
    KeyModifiers modifiers;
    KeyAction action;
    // The help panel's row; none for a key that another row's text names (P's row names R), or that the
    // panel leaves out (H is in its subtitle, T has no row).
    const char* helpKey;
    const char* helpText;
};

// Every row, in the help panel's order.
std::span<const KeyBinding> keyBindings();

struct FoundKeyBinding
{
    const KeyBinding* binding = nullptr;
    int offset = 0; // the key's place in the row's range: F3 is 2, '5' is 5
};

// The first row that matches the key, if any.
std::optional<FoundKeyBinding> findKeyBinding(const juce::KeyPress& key);

// Whether a key of a row that runs this action is physically down now (a character in either case).
bool isActionKeyDown(KeyAction action, const KeyStateProbe& probe);
} // namespace vorl
