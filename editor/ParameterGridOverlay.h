#pragma once

// The parameter grid shown while Ctrl is held: a panel of tiles over the loop area, one per kind of the footer's
// mode, the chosen and the hovered tile marked. It spans the editor and takes no clicks; the editor decides
// when it shows and what the hover selects. Message thread.

#include "editor/CachedLayer.h"
#include "editor/EditorColours.h"
#include "editor/ParameterGrid.h"
#include "editor/TextLayoutCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

class VORLEditor;

namespace vorl
{
class ParameterGridOverlay final : public juce::Component
{
  public:
    explicit ParameterGridOverlay(VORLEditor& editor);

    bool isShown() const { return shown; }
    // True when that changed.
    bool setShown(bool show);
    // Lays the tiles out over the editor as it is now; the editor does so each tick while the grid shows.
    void layOut();
    // The tile under the mouse, or -1; returns it.
    int hoverAt(juce::Point<float> mouse);
    int getHover() const { return hover; }
    juce::Rectangle<float> getPanel() const { return panel; }
    juce::Rectangle<float> getTile(int index) const;
    const CachedLayer& getLayer() const { return layer; }

    void paint(juce::Graphics& g) override;

  private:
    void paintTiles(juce::Graphics& g, const EditorColours& colours) const;

    VORLEditor& editor;
    bool shown = false;
    juce::Rectangle<float> panel;
    std::array<juce::Rectangle<float>, parameterGridTileCount> tiles{};
    int hover = -1;
    TextLayoutCache texts;
    mutable CachedLayer layer;
    CachedLayer::Key key;
};
} // namespace vorl
