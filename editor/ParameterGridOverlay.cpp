/*
 * Paints the parameter grid in two passes: panel, tiles and names first, then the values on top.
 * The first pass can go through a cached layer, since it changes far less often than the values
 * do. Showing the grid lays out the tiles, which both painting and hit testing then read, so
 * layOut has to run again when the editor's size changes. The hover index set by hoverAt feeds the
 * highlight in both passes.
 */
#include "editor/ParameterGridOverlay.h"

#include "controls/ParameterKind.h"
#include "editor/VORLEditor.h"

namespace
{
constexpr int gridQuantizeBpmKind = static_cast<int>(vorl::ParameterKind::quantizeBpm);

struct GridTileLook
{
    bool active = false, chosen = false, hovered = false;
};

GridTileLook gridTileLook(const vorl::ParameterGridEntry& entry, int index, int chosenKind, int hover,
                          bool quantized)
{
    // The tempo tile counts as inactive while loop lengths are not quantized, but it can still be
    // chosen or hovered. An entry that is not present is never active or chosen, though its empty
    // tile can be hovered.
    return {entry.present && !(entry.kind == gridQuantizeBpmKind && !quantized),
            entry.present && entry.kind == chosenKind, index == hover};
}

juce::Colour gridTextColour(const GridTileLook& look, const vorl::EditorColours& colours)
{
    return look.active ? vorl::withAlpha(colours.foreground, look.hovered ? 1.0f : 0.92f)
                       : vorl::withAlpha(colours.muted, 0.7f);
}

// The tile's name above its value.
std::pair<juce::Rectangle<int>, juce::Rectangle<int>> gridTextBoxes(juce::Rectangle<float> tile)
{
    auto text = tile.toNearestInt().reduced(6, 5);
    // removeFromTop also shrinks text, so what remains is the value's box: a text area 73 high
    // gives 36 to the name and 37 to the value.
    const auto nameBox = text.removeFromTop(std::min(text.getHeight(), text.getHeight() / 2));
    return {nameBox, text};
}
} // namespace

vorl::ParameterGridOverlay::ParameterGridOverlay(VORLEditor& owner) : editor(owner)
{
    setInterceptsMouseClicks(false, false);
}

bool vorl::ParameterGridOverlay::setShown(bool show)
{
    // Lays out only on the change to shown; hiding clears the hover so that the next showing
    // starts with no tile marked.
    if (show == shown)
        return false;
    shown = show;
    if (show)
        layOut();
    else
        hover = -1;
    return true;
}

void vorl::ParameterGridOverlay::layOut()
{
    const auto layout = vorl::layoutParameterGrid(editor.getLocalBounds().toFloat());
    panel = layout.panel;
    tiles = layout.tiles;
}

int vorl::ParameterGridOverlay::hoverAt(juce::Point<float> mouse)
{
    hover = -1;
    for (int i = 0; i < vorl::parameterGridTileCount; ++i)
    {
        const auto tile = tiles[static_cast<std::size_t>(i)];
        // Left and top edges belong to the tile, right and bottom edges do not. The gaps between
        // tiles give -1, so moving across one clears the hover for that moment.
        if (mouse.x >= tile.getX() && mouse.y >= tile.getY() && mouse.x < tile.getRight() &&
            mouse.y < tile.getBottom())
        {
            hover = i;
            break;
        }
    }
    return hover;
}

juce::Rectangle<float> vorl::ParameterGridOverlay::getTile(int index) const
{
    if (index < 0 || index >= vorl::parameterGridTileCount)
        return {};
    return tiles[static_cast<std::size_t>(index)];
}

void vorl::ParameterGridOverlay::paint(juce::Graphics& g)
{
    // An empty panel is what the layout returns for an editor no more than one pixel wide or high.
    if (!shown || panel.getWidth() <= 0.0f || panel.getHeight() <= 0.0f)
        return;
    const auto colours = editor.getThemeColours();
    const bool loopMode = editor.isLoopMode();
    const auto& entries = vorl::getParameterGridEntries(loopMode);
    if (editor.cacheOverlayPictures)
    {
        // Everything but the values, which may move every frame.
        key.clear();
        // Whatever paintTiles reads has to be in this key, or the cached picture could go stale:
        // colours, geometry, mode, quantizing, choice, hover, font and names. Add to the key when
        // paintTiles starts to depend on something new.
        key.add(colours.panel).add(colours.outline).add(colours.foreground).add(colours.background);
        key.add(colours.muted).add(editor.getLocalBounds()).add(panel).add(tiles);
        key.add(loopMode)
            .add(editor.isLoopLengthQuantized())
            .add(editor.getSelectedParameterKind())
            .add(hover);
        key.add(editor.scaledFontHeight(20.0f)).add(editor.getTypeface().get());
        for (const auto& entry : entries)
            if (entry.present)
                key.add(editor.getParameterName(entry.kind));
        // The two extra pixels make room for the outer half of the panel's outline, which is drawn
        // centred on its edge.
        layer.draw(g, panel.expanded(2.0f), key,
                   [this, &colours](juce::Graphics& target) { paintTiles(target, colours); });
    }
    else
        paintTiles(g, colours);

    const int chosenKind = editor.getSelectedParameterKind();
    const bool quantized = editor.isLoopLengthQuantized();
    const auto font = editor.editorFont(20.0f);
    for (int i = 0; i < vorl::parameterGridTileCount; ++i)
    {
        const auto entry = entries[static_cast<std::size_t>(i)];
        if (!entry.present)
            continue;
        const auto look = gridTileLook(entry, i, chosenKind, hover, quantized);
        g.setColour(gridTextColour(look, colours));
        // Values are drawn after the tiles in both branches, since the tile fill is nearly opaque
        // and would cover them.
        texts
            .laidOut(editor.formatParameterValue(entry.kind, editor.getParameterValue(entry.kind)), font,
                     gridTextBoxes(tiles[static_cast<std::size_t>(i)]).second, juce::Justification::centred,
                     TextFit::fitted)
            .draw(g);
    }
}

// The panel, the tiles with their highlights and frames, and the names.
void vorl::ParameterGridOverlay::paintTiles(juce::Graphics& g, const EditorColours& colours) const
{
    const auto& entries = vorl::getParameterGridEntries(editor.isLoopMode());
    const int chosenKind = editor.getSelectedParameterKind();
    const bool quantized = editor.isLoopLengthQuantized();
    g.setColour(vorl::withAlpha(colours.panel, 0.6f));
    g.fillRoundedRectangle(panel, 14.0f);
    g.setColour(vorl::withAlpha(colours.outline, 0.7f));
    g.drawRoundedRectangle(panel, 14.0f, 1.2f);
    const auto font = editor.editorFont(20.0f);
    for (int i = 0; i < vorl::parameterGridTileCount; ++i)
    {
        const auto tile = tiles[static_cast<std::size_t>(i)];
        const auto entry = entries[static_cast<std::size_t>(i)];
        const auto look = gridTileLook(entry, i, chosenKind, hover, quantized);
        if (look.hovered)
        {
            // Painted before the tile's own fill, so only the 5 pixel rim around the tile stays
            // visible as a glow.
            g.setColour(vorl::withAlpha(colours.foreground, 0.15f));
            g.fillRoundedRectangle(tile.expanded(5.0f), 11.5f);
        }
        g.setColour(vorl::withAlpha(colours.background, 0.98f));
        g.fillRoundedRectangle(tile, 10.0f);
        // Later cases override earlier ones: active, present or empty sets the base strength,
        // chosen raises it to 0.95, and hover wins over both with full strength and the widest
        // line.
        float alpha = look.active ? 0.85f : (entry.present ? 0.35f : 0.22f);
        if (look.chosen)
            alpha = 0.95f;
        float width = look.chosen ? 2.1f : 1.0f;
        if (look.hovered)
        {
            alpha = 1.0f;
            width = 2.7f;
        }
        g.setColour(vorl::withAlpha(colours.foreground, alpha));
        g.drawRoundedRectangle(tile, 10.0f, width);
        // Empty tiles keep their fill and frame but have no name; their kind is the default 0,
        // which must not be looked up as if it were meant.
        if (!entry.present)
            continue;
        g.setColour(gridTextColour(look, colours));
        texts
            .laidOut(editor.getParameterName(entry.kind), font, gridTextBoxes(tile).first,
                     juce::Justification::centred, TextFit::fitted)
            .draw(g);
    }
}
