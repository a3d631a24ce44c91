#include "editor/LoopManager.h"

#include "processor/VORLProcessor.h"

#include <algorithm>

LoopManager::LoopManager(VORLProcessor& p) : processor(p)
{
    setOpaque(false);
}

void LoopManager::refreshLoops(bool keepSelection)
{
    loops = processor.getVoiceHandles();
    const auto listed = [this](vorl::VoiceHandle loop) {
        return std::any_of(loops.begin(), loops.end(),
                           [&](auto h) { return vorl::sameVoiceHandle(h, loop); });
    };
    if (!keepSelection || (selected && !listed(*selected)))
        selected.reset();
}

void LoopManager::selectLoop(vorl::VoiceHandle loop)
{
    refreshLoops(true);
    for (const auto handle : loops)
        if (vorl::sameVoiceHandle(handle, loop))
            selected = handle;
}

std::optional<vorl::VoiceHandle> LoopManager::getSelectedLoop() const
{
    return selected;
}

void LoopManager::setTheme(vorl::EditorTheme newTheme)
{
    theme = newTheme;
    repaint();
}

void LoopManager::mouseDown(const juce::MouseEvent& event)
{
    if (onMouseDownFilter)
        onMouseDownFilter(
            event.getEventRelativeTo(getParentComponent() != nullptr ? getParentComponent() : this));
}

void LoopManager::mouseMove(const juce::MouseEvent& event)
{
    if (onMouseHover)
        onMouseHover(event.getEventRelativeTo(getParentComponent() != nullptr ? getParentComponent() : this));
}
