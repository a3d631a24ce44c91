#pragma once

// The key help: a panel over the loop area listing the key table's help rows, faded in and out by the editor's
// timer, with a close box. It spans the editor and takes no clicks: the loop area hands them over
// (handleClick). Message thread.

#include "editor/CachedLayer.h"
#include "editor/EditorColours.h"
#include "editor/KeybindingsLayout.h"
#include "editor/TextLayoutCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class VORLEditor;

namespace vorl
{
class KeybindingsPanel final : public juce::Component
{
  public:
    explicit KeybindingsPanel(VORLEditor& editor);

    bool isShowing() const { return alpha > 0.001f || target > 0.5f; }
    float getAlpha() const { return alpha; }
    void show();
    // Hides at once and remembers not to open at the next start.
    void close();
    // The first open of the window shows the help after the delay, unless the user closed it before.
    void showOnceAtStartup(double delayMs);
    // One step of the fade (at most 0.08 a tick); true when the panel's look changed.
    bool fade();
    void hideAtOnce() { alpha = target = 0.0f; }

    juce::Rectangle<int> getPanelBounds() const;
    juce::Rectangle<int> getCloseBounds() const;
    // A click inside the panel does nothing; on its close box or outside it closes the panel.
    void handleClick(juce::Point<int> point);
    const KeybindingsLayout& getLayout() const;
    const CachedLayer& getLayer() const { return layer; }

    void paint(juce::Graphics& g) override;

  private:
    void showAtStartup();
    void paintPanel(juce::Graphics& g, const EditorColours& colours, float a) const;

    VORLEditor& editor;
    juce::Path closeIcon;
    float alpha = 0.0f, target = 0.0f;
    bool showOnStartup = true;
    bool startupPending = true;
    TextLayoutCache texts;
    mutable CachedLayer layer;
    CachedLayer::Key key;
    mutable std::optional<KeybindingsLayout> layout; // for layoutPanel
    mutable juce::Rectangle<int> layoutPanel;
};
} // namespace vorl
