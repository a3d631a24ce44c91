// The overlays over the loop area: the parameter grid, the key help and the footer waveform.
#include "editor/VORLEditor.h"
#include "controls/ParameterKind.h"

#include "editor/FooterWaveform.h"
#include "editor/KeybindingsLayout.h"
#include "editor/ParameterGrid.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

namespace
{
constexpr int quantizeBpmKind = static_cast<int>(vorl::ParameterKind::quantizeBpm);
} // namespace

//==================================================================================================
// Texts laid out once: shaping a line costs far more than drawing its glyphs.

const juce::GlyphArrangement& VORLEditor::laidOutText(const juce::String& text, const juce::Font& font,
                                                      juce::Rectangle<int> box,
                                                      juce::Justification justification, bool fitted) const
{
    constexpr std::size_t keptLayouts = 512;
    const auto key = text + "|" + box.toString() + "|" + juce::String(font.getHeight()) + "|" +
                     juce::String(justification.getFlags()) + (fitted ? "f" : "c");
    if (const auto found = textLayouts.find(key); found != textLayouts.end())
        return found->second;
    if (textLayouts.size() >= keptLayouts)
        textLayouts.clear();
    juce::GlyphArrangement layout;
    const auto area = box.toFloat();
    if (fitted)
        layout.addFittedText(font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                             justification, 1);
    else
    {
        // As Graphics::drawText without an ellipsis: cut at the box's width, then placed in it.
        layout.addCurtailedLineOfText(font, text, 0.0f, 0.0f, area.getWidth(), false);
        if (layout.getNumGlyphs() > 0)
            layout.justifyGlyphs(0, layout.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(),
                                 area.getHeight(), justification);
    }
    return textLayouts.emplace(key, std::move(layout)).first->second;
}

//==================================================================================================
// Parameter grid

juce::Rectangle<float> VORLEditor::getParameterGridTile(int index) const
{
    if (index < 0 || index >= vorl::parameterGridTileCount)
        return {};
    return parameterGridTiles[static_cast<std::size_t>(index)];
}

void VORLEditor::layoutParameterGrid()
{
    const auto layout = vorl::layoutParameterGrid(getLocalBounds().toFloat());
    parameterGridPanel = layout.panel;
    parameterGridTiles = layout.tiles;
}

void VORLEditor::updateParameterGridVisibility()
{
    auto* peer = getPeer();
    const bool ctrl =
        isCtrlDownNow ? isCtrlDownNow() : juce::ModifierKeys::getCurrentModifiersRealtime().isCtrlDown();
    const bool helpHidden = helpOverlayAlpha <= 0.001f && helpOverlayTarget <= 0.5f;
    const bool show =
        !hideControls && !valueEntryOpen && helpHidden && peer != nullptr && peer->isFocused() && ctrl;
    if (show != parameterGridVisible)
    {
        parameterGridVisible = show;
        if (show)
            layoutParameterGrid();
        else
            parameterGridHover = -1;
        repaint();
    }
    if (parameterGridVisible)
    {
        layoutParameterGrid();
        updateParameterGridHover(getMouseXYRelative().toFloat());
    }
}

void VORLEditor::updateParameterGridHover(juce::Point<float> mouse)
{
    const int hoverBefore = parameterGridHover;
    const int loopBefore = selectedLoopParameter, globalBefore = selectedGlobalParameter;
    parameterGridHover = -1;
    for (int i = 0; i < vorl::parameterGridTileCount; ++i)
    {
        const auto tile = parameterGridTiles[static_cast<std::size_t>(i)];
        if (mouse.x >= tile.getX() && mouse.y >= tile.getY() && mouse.x < tile.getRight() &&
            mouse.y < tile.getBottom())
        {
            parameterGridHover = i;
            break;
        }
    }
    if (parameterGridHover >= 0)
    {
        const auto entry =
            vorl::getParameterGridEntries(isLoopMode())[static_cast<std::size_t>(parameterGridHover)];
        const bool selectable = entry.present && !(entry.kind == quantizeBpmKind && !isLoopLengthQuantized());
        if (selectable && isLoopMode())
            selectedLoopParameter = vorl::loopSlotOfKind(entry.kind).value_or(selectedLoopParameter);
        else if (selectable)
            selectedGlobalParameter = vorl::globalIndexOfKind(entry.kind).value_or(selectedGlobalParameter);
    }
    if (hoverBefore != parameterGridHover || loopBefore != selectedLoopParameter ||
        globalBefore != selectedGlobalParameter)
        repaint();
}

namespace
{
struct GridTileLook
{
    bool active = false, chosen = false, hovered = false;
};

GridTileLook gridTileLook(const vorl::ParameterGridEntry& entry, int index, int chosenKind, int hover,
                          bool quantized)
{
    return {entry.present && !(entry.kind == quantizeBpmKind && !quantized),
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
    const auto nameBox = text.removeFromTop(std::min(text.getHeight(), text.getHeight() / 2));
    return {nameBox, text};
}
} // namespace

void VORLEditor::paintParameterGrid(juce::Graphics& g, const vorl::EditorColours& colours) const
{
    if (!parameterGridVisible || parameterGridPanel.getWidth() <= 0.0f ||
        parameterGridPanel.getHeight() <= 0.0f)
        return;
    const bool loopMode = isLoopMode();
    const auto& entries = vorl::getParameterGridEntries(loopMode);
    if (cacheOverlayPictures)
    {
        // Everything but the values, which may move every frame.
        auto& key = overlayKey;
        key.clear();
        key.add(colours.panel).add(colours.outline).add(colours.foreground).add(colours.background);
        key.add(colours.muted).add(getLocalBounds()).add(parameterGridPanel).add(parameterGridTiles);
        key.add(loopMode).add(isLoopLengthQuantized()).add(getSelectedParameterKind()).add(parameterGridHover);
        key.add(scaledFontHeight(20.0f)).add(typeface.get());
        for (const auto& entry : entries)
            if (entry.present)
                key.add(getParameterName(entry.kind));
        parameterGridLayer.draw(g, parameterGridPanel.expanded(2.0f), key,
                                [this, &colours](juce::Graphics& target)
                                { paintParameterGridTiles(target, colours); });
    }
    else
        paintParameterGridTiles(g, colours);

    const int chosenKind = getSelectedParameterKind();
    const bool quantized = isLoopLengthQuantized();
    const auto font = editorFont(20.0f);
    for (int i = 0; i < vorl::parameterGridTileCount; ++i)
    {
        const auto entry = entries[static_cast<std::size_t>(i)];
        if (!entry.present)
            continue;
        const auto look = gridTileLook(entry, i, chosenKind, parameterGridHover, quantized);
        g.setColour(gridTextColour(look, colours));
        laidOutText(formatParameterValue(entry.kind, getParameterValue(entry.kind)), font,
                    gridTextBoxes(parameterGridTiles[static_cast<std::size_t>(i)]).second,
                    juce::Justification::centred, true)
            .draw(g);
    }
}

// The panel, the tiles with their highlights and frames, and the names.
void VORLEditor::paintParameterGridTiles(juce::Graphics& g, const vorl::EditorColours& colours) const
{
    const auto& entries = vorl::getParameterGridEntries(isLoopMode());
    const int chosenKind = getSelectedParameterKind();
    const bool quantized = isLoopLengthQuantized();
    g.setColour(vorl::withAlpha(colours.panel, 0.6f));
    g.fillRoundedRectangle(parameterGridPanel, 14.0f);
    g.setColour(vorl::withAlpha(colours.outline, 0.7f));
    g.drawRoundedRectangle(parameterGridPanel, 14.0f, 1.2f);
    const auto font = editorFont(20.0f);
    for (int i = 0; i < vorl::parameterGridTileCount; ++i)
    {
        const auto tile = parameterGridTiles[static_cast<std::size_t>(i)];
        const auto entry = entries[static_cast<std::size_t>(i)];
        const auto look = gridTileLook(entry, i, chosenKind, parameterGridHover, quantized);
        if (look.hovered)
        {
            g.setColour(vorl::withAlpha(colours.foreground, 0.15f));
            g.fillRoundedRectangle(tile.expanded(5.0f), 11.5f);
        }
        g.setColour(vorl::withAlpha(colours.background, 0.98f));
        g.fillRoundedRectangle(tile, 10.0f);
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
        if (!entry.present)
            continue;
        g.setColour(gridTextColour(look, colours));
        laidOutText(getParameterName(entry.kind), font, gridTextBoxes(tile).first,
                    juce::Justification::centred, true)
            .draw(g);
    }
}

//==================================================================================================
// Key help

void VORLEditor::showKeybindingsOverlay()
{
    helpOverlayTarget = 1.0f;
    repaint();
}

void VORLEditor::paintKeybindingsOverlay(juce::Graphics& g, const vorl::EditorColours& colours) const
{
    const float a = helpOverlayAlpha;
    if (a <= 0.001f)
        return;
    // While it fades every frame differs: only the shown panel is kept as a picture.
    if (!cacheOverlayPictures || a < 1.0f)
    {
        paintKeybindingsPanel(g, colours, a);
        return;
    }
    auto& key = overlayKey;
    key.clear();
    key.add(colours.background).add(colours.outline).add(colours.foreground).add(colours.muted);
    key.add(getKeybindingsPanelBounds()).add(getKeybindingsCloseBounds()).add(uiScale);
    key.add(scaledFontHeight(24.0f)).add(typeface.get()).add(closeIconPath.getBounds());
    keybindingsLayer.draw(g, getKeybindingsPanelBounds().toFloat().expanded(2.0f), key,
                          [this, &colours](juce::Graphics& target)
                          { paintKeybindingsPanel(target, colours, 1.0f); });
}

void VORLEditor::paintKeybindingsPanel(juce::Graphics& g, const vorl::EditorColours& colours, float a) const
{
    const auto panel = getKeybindingsPanelBounds();
    const auto closeBox = getKeybindingsCloseBounds().toFloat();
    g.setColour(vorl::withAlpha(colours.background, a));
    g.fillRoundedRectangle(panel.toFloat(), 12.0f);
    g.setColour(vorl::withAlpha(colours.outline, a));
    g.drawRoundedRectangle(panel.toFloat(), 12.0f, 1.0f);

    const auto grown = closeBox.expanded(3.0f);
    g.setColour(vorl::withAlpha(colours.foreground, 0.14f * a));
    g.fillRoundedRectangle(grown, 6.0f);
    g.setColour(vorl::withAlpha(colours.foreground, 0.55f * a));
    g.drawRoundedRectangle(grown, 6.0f, 1.0f);
    g.setColour(vorl::withAlpha(colours.foreground, a));
    if (closeIconPath.isEmpty())
    {
        g.setFont(editorFont(16.0f));
        g.drawText("X", closeBox.toNearestInt(), juce::Justification::centred, false);
    }
    else
    {
        juce::Path stroked;
        juce::PathStrokeType(0.083f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(stroked, closeIconPath);
        const auto inset = closeBox.reduced(0.14f * closeBox.getWidth());
        stroked.applyTransform(
            juce::AffineTransform::scale(std::max(inset.getWidth(), 0.0f), std::max(inset.getHeight(), 0.0f))
                .translated(inset.getX(), inset.getY()));
        g.fillPath(stroked);
    }

    const auto& layout = getKeybindingsLayout();
    g.setColour(vorl::withAlpha(colours.muted, a));
    laidOutText("Keybindings", layout.titleFont, layout.titleBox, juce::Justification::centredTop, false)
        .draw(g);
    laidOutText("Press 'H', click outside, or click X to close", layout.subtitleFont, layout.subtitleBox,
                juce::Justification::centredTop, false)
        .draw(g);
    for (const auto& row : layout.rows)
    {
        g.setColour(vorl::withAlpha(colours.foreground, a));
        laidOutText(row.key, layout.rowFont, row.keyBox, juce::Justification::centredRight, false).draw(g);
        g.setColour(vorl::withAlpha(colours.muted, a));
        for (int i = 0; i < row.descriptionLines.size(); ++i)
            laidOutText(row.descriptionLines[i], layout.rowFont, row.lineBoxes[static_cast<std::size_t>(i)],
                        juce::Justification::centredLeft, false)
                .draw(g);
    }
}

const vorl::KeybindingsLayout& VORLEditor::getKeybindingsLayout() const
{
    const auto panel = getKeybindingsPanelBounds();
    if (!keybindingsLayout || keybindingsLayoutPanel != panel)
    {
        keybindingsLayout = vorl::layoutKeybindingsPanel(panel, uiScale, textScale, typeface);
        keybindingsLayoutPanel = panel;
    }
    return *keybindingsLayout;
}

int VORLEditor::countVisibleHelpRows() const
{
    return static_cast<int>(getKeybindingsLayout().rows.size());
}

//==================================================================================================
// Footer waveform

std::optional<juce::Rectangle<int>> VORLEditor::getFooterWaveformHitBounds() const
{
    const auto loop = loopManager.getSelectedLoop();
    if (hideControls || !loop || !processor.getWaveformOverview(*loop))
        return std::nullopt;
    return vorl::getFooterWaveformBounds(computeFooterLayout().middle, footerWaveformExpanded);
}

bool VORLEditor::toggleFooterWaveform(const juce::MouseEvent& event)
{
    if (event.getNumberOfClicks() != 1)
        return false;
    const auto strip = getFooterWaveformHitBounds();
    if (!strip || !strip->contains(event.getEventRelativeTo(this).getPosition()))
        return false;
    footerWaveformExpanded = !footerWaveformExpanded;
    repaint();
    return true;
}

namespace
{
bool isDebugFooterWaveformEnabled()
{
    static const bool enabled = []
    {
        const char* value = std::getenv("VORL_DEBUG_FOOTER_WAVEFORM");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return enabled;
}

// At most one line every half second for the whole process.
void logFooterWaveform(const vorl::FooterWaveformView& view, vorl::LooperEngine& engine,
                       vorl::VoiceHandle loop, double nowSeconds)
{
    static double lastLineSeconds = -1.0;
    if (lastLineSeconds >= 0.0 && nowSeconds - lastLineSeconds < 0.5)
        return;
    lastLineSeconds = nowSeconds;
    const auto strip = view.strip;
    juce::String line =
        "[FOOTER_WAVEFORM normStart=" + juce::String(std::clamp(view.windowStart, 0.0f, 1.0f), 6) +
        " normEnd=" + juce::String(std::clamp(view.windowEnd, 0.0f, 1.0f), 6) +
        " startX=" + juce::String(juce::roundToInt(view.windowStartX())) +
        " endX=" + juce::String(juce::roundToInt(view.windowEndX())) + " minX=" + juce::String(strip.getX()) +
        " maxX=" + juce::String(strip.getRight() - 1) + " width=" + juce::String(strip.getWidth());
    const auto window = engine.getLoopWindowSeconds(loop);
    if (window.status != vorl::EngineStatus::ok)
        line += " boundaryErr=" + juce::String(static_cast<int>(window.status));
    else
        line += " boundaryStartSec=" + juce::String(window.start, 6) +
                " boundaryEndSec=" + juce::String(window.end, 6);
    const auto state = engine.getLoopState(loop);
    if (state.status != vorl::EngineStatus::ok)
        line += " snapshotErr=" + juce::String(static_cast<int>(state.status));
    else
        line += " allocSec=" + juce::String(state.capacitySeconds, 6) +
                " posSec=" + juce::String(state.positionSeconds, 6);
    juce::Logger::writeToLog(line + "]");
}
} // namespace

void VORLEditor::paintFooterWaveform(juce::Graphics& g, juce::Rectangle<int> column) const
{
    const auto loop = loopManager.getSelectedLoop();
    if (!loop)
        return;
    const auto overview = processor.getWaveformOverview(*loop);
    const auto strip = vorl::getFooterWaveformBounds(column, footerWaveformExpanded);
    if (!overview || !strip)
        return;
    const vorl::FooterWaveformView view{*strip, overview->windowStartFraction, overview->windowEndFraction,
                                        footerWaveformExpanded};
    auto heads = processor.getEngine().getPlayHeadSnapshots(*loop);
    if (heads.status != vorl::EngineStatus::ok)
        heads.snapshots.clear();
    vorl::paintFooterWaveform(g, view, *overview, heads.snapshots, getThemeColours().foreground);
    if (isDebugFooterWaveformEnabled())
        logFooterWaveform(view, processor.getEngine(), *loop, nowSeconds());
}
