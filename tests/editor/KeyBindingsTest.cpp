// The key table: each key reaches its own row and no other, the modifiers a row accepts, the help rows it
// gives the panel, and which keys keep a hold-to-confirm action going.
#include "editor/KeyBindings.h"
#include "editor/KeybindingsLayout.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace vorl;

// A key as the window system delivers it: a typed character with its key code, or a bare key code.
juce::KeyPress pressOf(const KeyMatch& key, int value, juce::ModifierKeys modifiers = {})
{
    // A character row is matched with the text character set as well as the key code; other keys
    // arrive with text character 0, as arrows and function keys do.
    if (key.by == KeyMatch::By::character)
        return juce::KeyPress(value, modifiers, static_cast<juce::juce_wchar>(value));
    return juce::KeyPress(value, modifiers, 0);
}

TEST(KeyBindings, EveryKeyFindsItsOwnRowAndPlaceInRange)
{
    // A set, because several rows may share an action. The count at the end takes the keyed
    // actions to be numbered from 0 up to just before lowerParameter, so where a new action is
    // placed in the enum matters.
    std::set<int> actions;
    for (const auto& binding : keyBindings())
    {
        // Skipped before its action is counted: pressOf would otherwise turn a row without a key
        // into a bare key code.
        if (binding.key.by == KeyMatch::By::nothing)
            continue;
        actions.insert(static_cast<int>(binding.action));
        for (int value = binding.key.first; value <= binding.key.last; ++value)
        {
            const auto found = findKeyBinding(pressOf(binding.key, value));
            ASSERT_TRUE(found) << value;
            // Compared by address, so the lookup must hand back the row of this very table, not a
            // copy or an equal row further down.
            EXPECT_EQ(found->binding, &binding) << value;
            EXPECT_EQ(found->offset, value - binding.key.first);
        }
    }
    // Every action but the gestures' has a key.
    EXPECT_EQ(actions.size(), static_cast<std::size_t>(KeyAction::lowerParameter));
    EXPECT_FALSE(findKeyBinding(juce::KeyPress('8', {}, '8')));
    EXPECT_FALSE(findKeyBinding(juce::KeyPress('b', {}, 'b')));
}

TEST(KeyBindings, ModifiersALetterAcceptsAndAnArrowRefuses)
{
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier), ctrl(juce::ModifierKeys::ctrlModifier);
    const auto upper = findKeyBinding(juce::KeyPress('P', shift, 'P'));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->binding->action, KeyAction::playOrStop);
    EXPECT_TRUE(findKeyBinding(juce::KeyPress(juce::KeyPress::F3Key, ctrl, 0)));
    for (const int code : {juce::KeyPress::leftKey, juce::KeyPress::upKey, juce::KeyPress::deleteKey,
                           juce::KeyPress::backspaceKey, juce::KeyPress::spaceKey})
    {
        // The bare press is checked first, so the two refusals below come from the modifier and
        // not from a missing row.
        EXPECT_TRUE(findKeyBinding(juce::KeyPress(code))) << code;
        EXPECT_FALSE(findKeyBinding(juce::KeyPress(code, shift, 0))) << code;
        EXPECT_FALSE(findKeyBinding(juce::KeyPress(code, ctrl, 0))) << code;
    }
}

TEST(KeyBindings, TheHelpPanelShowsTheRowsWithHelpTextInOrder)
{
    std::vector<juce::String> fromTable;
    for (const auto& binding : keyBindings())
        if (binding.helpKey != nullptr)
            fromTable.push_back(binding.helpKey);
    const auto rows = keybindingsHelpRows();
    ASSERT_EQ(rows.size(), fromTable.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(juce::String(rows[i].key), fromTable[i]);
    // The loop above would still agree if the table itself were reordered; the first and last rows
    // are therefore pinned by name.
    EXPECT_EQ(juce::String(rows.front().key), "N");
    EXPECT_EQ(juce::String(rows.back().key), "Q / A / W / S");
}

class DownKeys final : public KeyStateProbe
{
  public:
    explicit DownKeys(std::set<int> codes) : down(std::move(codes)) {}
    // Codes are compared exactly, without folding case, which is why the cases below press both
    // 'z' and 'Z'.
    bool isKeyDown(int keyCode) const override { return down.count(keyCode) != 0; }

  private:
    std::set<int> down;
};

TEST(KeyBindings, AHeldActionGoesOnWhileAnyOfItsKeysIsDown)
{
    struct Case
    {
        std::set<int> down;
        KeyAction action;
        bool held;
    };
    // Either delete key alone keeps the delete going, while a key of another action, or no key at
    // all, ends the hold.
    for (const auto& c :
         {Case{{'z'}, KeyAction::holdSavePreset, true}, Case{{'Z'}, KeyAction::holdSavePreset, true},
          Case{{'z'}, KeyAction::holdClearLoop, false},
          Case{{juce::KeyPress::backspaceKey}, KeyAction::holdDeleteLoop, true},
          Case{{juce::KeyPress::deleteKey}, KeyAction::holdDeleteLoop, true},
          Case{{'O'}, KeyAction::holdSaveSession, true}, Case{{'o'}, KeyAction::holdLoadSession, false},
          Case{{}, KeyAction::holdLoadSession, false}})
        EXPECT_EQ(isActionKeyDown(c.action, DownKeys(c.down)), c.held);
}
} // namespace
