/*
 * Lays out a band at the bottom of the editor in three columns and paints the label, the selected
 * parameter's text and the loop's waveform into them. Nothing of the layout is kept: painting and
 * the bounds queries both go through computeLayout, which reads the editor's current size and
 * selection, so what is drawn and what is reported as bounds agree. The expanded flag is the
 * footer's one piece of changing state, and it steers both the waveform's painting and its hit
 * area. The debug log follows the waveform's painting and is switched on by the environment.
 */
#include "editor/EditorFooter.h"

#include "editor/FooterWaveform.h"
#include "editor/ParameterKindTable.h"
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <cstdlib>

namespace
{
constexpr int footerHeight = 170;
constexpr int lineHeight = 24;

bool isDebugFooterWaveformEnabled()
{
    // The environment is read on the first call and the answer kept for the process, so a later
    // change of the variable has no effect. A value that starts with 0 counts as off, as do an
    // empty and an unset one; "1" turns the log on.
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
    // A negative time means no line has been written yet, so the first call gets through. The
    // variable is shared by all footers, which is what makes the limit hold for the process.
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
    // The two queries can fail independently. A failed one adds its status number in place of its
    // seconds, and the line is still written.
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

vorl::EditorFooter::EditorFooter(VORLEditor& owner, VORLProcessor& processorToRead)
    : editor(owner), processor(processorToRead)
{
    setInterceptsMouseClicks(false, false);
}

vorl::EditorFooter::Layout vorl::EditorFooter::computeLayout() const
{
    const auto bounds = editor.getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    Layout layout;
    // In an editor lower than the band, the band shrinks to the editor's height. With a height of
    // 400 the columns start at 234 and are 162 high; with a height of 100 they start at 4 and are
    // 92 high.
    const int f = std::min(h, footerHeight);
    const int inner = std::max(w - 16, 0);
    const int column = std::max(f - 8, 0);
    const int top = y + h - f + 4;
    // The division drops up to two pixels, and the middle column takes them so that the three
    // columns meet without a gap. A width of 600 leaves 584 inside the margins: 194 for the left,
    // 196 for the middle and 194 for the right.
    const int third = inner / 3;
    layout.left = {x + 8, top, third, column};
    layout.right = {x + 8 + inner - third, top, third, column};
    layout.middle = {x + 8 + third, top, inner - 2 * third, column};
    layout.text = buildText();
    layout.lines = juce::StringArray::fromLines(layout.text);
    // Keeps at least one line in the list, so the last line, which stands for the value, can be
    // looked up by the painter.
    if (layout.lines.isEmpty())
        layout.lines.add({});
    // The value line is the bottom strip of the right column, where paintTexts puts the last line
    // of the text. The two must use the same height, or an entry placed on these bounds would miss
    // the text.
    const int valueHeight = std::min(column, lineHeight);
    layout.valueLine = {layout.right.getX(), top + column - valueHeight, third, valueHeight};
    layout.valid = true;
    return layout;
}

juce::String vorl::EditorFooter::buildText() const
{
    const int kind = editor.getSelectedParameterKind();
    const auto name = editor.getParameterName(kind);
    const auto& cell = editor.lfoCellOf(kind);
    // Two lines without an LFO, three with one. In both cases the value comes last, which
    // paintTexts and the value line's bounds rely on.
    if (!cell.enabled)
        return name + "\n" + editor.formatParameterValue(kind, editor.getParameterValue(kind));
    // The value is the LFO's at this very moment, so the text differs from one call to the next
    // while the LFO runs.
    return "[" + editor.formatParameterValue(kind, cell.min) + ", " +
           editor.formatParameterValue(kind, cell.max) + "]\n" + vorl::fixedDecimals(cell.period, 2) +
           " sec\n" + name + ": " +
           editor.formatParameterValue(kind, vorl::evaluateLfo(cell, editor.nowSeconds()));
}

std::optional<juce::Rectangle<int>> vorl::EditorFooter::getLabelBounds() const
{
    const auto left = computeLayout().left;
    // There are no bounds while the controls are hidden or when the column has no area, as in an
    // editor too narrow for thirds.
    if (editor.areControlsHidden() || left.getWidth() <= 0 || left.getHeight() <= 0)
        return std::nullopt;
    // The same height and bottom edge as the label in paintTexts; change both together.
    const int h = std::min(lineHeight, left.getHeight());
    return juce::Rectangle<int>(left.getX(), left.getBottom() - h, left.getWidth(), h);
}

std::optional<juce::Rectangle<int>> vorl::EditorFooter::getValueLineBounds() const
{
    const auto layout = computeLayout();
    if (!layout.valid)
        return std::nullopt;
    return layout.valueLine;
}

juce::Rectangle<float> vorl::EditorFooter::getHintBounds() const
{
    const auto right = computeLayout().right.toFloat();
    // A square of at most 86 by 84 in the top right corner, inset by 6 on each side. For a right
    // column 194 wide and 162 high the result is 74 by 72. The lower limits of zero keep the size
    // from going negative in a tiny column.
    const float s = std::min(right.getWidth(), 86.0f);
    return {right.getX() + right.getWidth() - s + 6.0f, right.getY() + 6.0f, std::max(s - 12.0f, 0.0f),
            std::max(std::min(right.getHeight(), 84.0f) - 12.0f, 0.0f)};
}

std::optional<juce::Rectangle<int>> vorl::EditorFooter::getWaveformHitBounds() const
{
    const auto loop = editor.getSelectedLoop();
    // The hit area needs visible controls, a selected loop and an overview for it. The bounds
    // function can still answer with nothing for the column it is given.
    if (editor.areControlsHidden() || !loop || !processor.getWaveformOverview(*loop))
        return std::nullopt;
    return vorl::getFooterWaveformBounds(computeLayout().middle, waveformExpanded);
}

void vorl::EditorFooter::paint(juce::Graphics& g)
{
    // One layout serves both painters, so the texts and the waveform cannot disagree about the
    // columns within a paint.
    const auto layout = computeLayout();
    paintTexts(g, layout, editor.getThemeColours());
    paintWaveform(g, layout.middle);
}

void vorl::EditorFooter::paintTexts(juce::Graphics& g, const Layout& layout,
                                    const EditorColours& colours) const
{
    g.setColour(colours.muted);
    g.setFont(editor.editorFont(20.0f));

    juce::String label = "GLOBAL";
    if (editor.isLoopMode())
    {
        label = "LOOP";
        if (const auto selected = editor.getSelectedLoop())
        {
            // A loop without a number of its own is shown by its handle's index plus one, so index
            // 2 reads "LOOP 3".
            const auto number = processor.lookupLoopNumber(*selected);
            label =
                "LOOP " + juce::String(number.value_or(std::max(static_cast<int>(selected->index) + 1, 1)));
        }
    }
    const int labelHeight = std::min(lineHeight, layout.left.getHeight());
    g.drawText(label, layout.left.getX(), layout.left.getBottom() - labelHeight, layout.left.getWidth(),
               labelHeight, juce::Justification::centredLeft, true);

    // While the value entry is open, the value's line is left undrawn so that the old text does
    // not show along with it.
    const bool valueEntryOpen = editor.isValueEntryOpen();
    if (layout.lines.size() == 1)
    {
        if (!valueEntryOpen)
            g.drawText(layout.lines[0], layout.valueLine, juce::Justification::centredRight, true);
        return;
    }
    int bottom = layout.right.getBottom();
    int remaining = layout.right.getHeight();
    // Lines are stacked from the bottom up, so a low column loses its top lines and keeps the
    // value. In a column 40 high the last line gets 24 pixels, the one above it 16, and a third is
    // dropped.
    for (int i = layout.lines.size() - 1; i >= 0 && remaining > 0; --i)
    {
        const int h = std::min(lineHeight, remaining);
        const bool isValueLine = i == layout.lines.size() - 1;
        if (!(isValueLine && valueEntryOpen))
            g.drawText(layout.lines[i], layout.right.getX(), bottom - h, layout.right.getWidth(), h,
                       juce::Justification::centredRight, true);
        // The space is used up even when the value's line was skipped, so the lines above stay in
        // place when the entry opens.
        bottom -= h;
        remaining -= h;
    }
}

void vorl::EditorFooter::paintWaveform(juce::Graphics& g, juce::Rectangle<int> column) const
{
    const auto loop = editor.getSelectedLoop();
    if (!loop)
        return;
    const auto overview = processor.getWaveformOverview(*loop);
    const auto strip = vorl::getFooterWaveformBounds(column, waveformExpanded);
    if (!overview || !strip)
        return;
    const vorl::FooterWaveformView view{*strip, overview->windowStartFraction, overview->windowEndFraction,
                                        waveformExpanded};
    // Without valid play heads the list is emptied and the waveform is still drawn, just without
    // them.
    auto heads = processor.getEngine().getPlayHeadSnapshots(*loop);
    if (heads.status != vorl::EngineStatus::ok)
        heads.snapshots.clear();
    vorl::paintFooterWaveform(g, view, *overview, heads.snapshots, editor.getThemeColours().foreground);
    if (isDebugFooterWaveformEnabled())
        logFooterWaveform(view, processor.getEngine(), *loop, editor.nowSeconds());
}
