// The editor's theme and type, and the action toast.
#include "editor/VORLEditor.h"

#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
constexpr double actionToastSeconds = 0.45;
}

// Text does not shrink below a height of 10: size 12 at a scale of 0.5 would give 6 and is raised
// to 10.
float VORLEditor::scaledFontHeight(float size) const
{
    return std::max(size * textScale, 10.0f);
}

void VORLEditor::setTheme(vorl::EditorTheme theme, ThemeChoice choice)
{
    // The comparison has to come before the assignment, or no change would ever be seen.
    const bool changed = theme != currentTheme;
    currentTheme = theme;
    loopManager.setTheme(theme);
    headerStrip.updateToolbarButtons();
    if (changed)
        repaint();
    if (choice == ThemeChoice::remembered)
        vorl::UiSettings::writeTheme(theme);
}

void VORLEditor::cycleTheme()
{
    setTheme(vorl::nextTheme(currentTheme), ThemeChoice::remembered);
}

void VORLEditor::showActionToast(const juce::String& verb, const juce::String& noun,
                                 vorl::ActionOutcome outcome, vorl::ToastBurst burst)
{
    auto& overlay = hintView.getOverlay();
    // The bounds are set anew for each toast, so it appears where the current layout wants it.
    overlay.setBounds(getHintOverlayBounds());
    overlay.startToast(verb, noun, outcome, actionToastSeconds, burst);
    repaint();
}
