// Painting and layout of the editor, and the footer's parameter texts.
#include "editor/VORLEditor.h"

#include "editor/EditFieldKinds.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
constexpr int footerHeight = 170;
constexpr int lineHeight = 24;
constexpr int headerHeight = 42;
constexpr int buttonSide = 18;
constexpr int monomeSide = 16;
constexpr int transportSpacing = 22;
constexpr int transportGroupWidth = 106;
} // namespace

juce::Font VORLEditor::editorFont(float size) const
{
    const auto options = typeface != nullptr ? juce::FontOptions(typeface) : juce::FontOptions();
    return juce::Font(options.withHeight(scaledFontHeight(size)));
}

void VORLEditor::paint(juce::Graphics& g)
{
    g.fillAll(getThemeColours().background);
}

VORLEditor::FooterLayout VORLEditor::computeFooterLayout() const
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    FooterLayout layout;
    const int f = std::min(h, footerHeight);
    const int inner = std::max(w - 16, 0);
    const int column = std::max(f - 8, 0);
    const int top = y + h - f + 4;
    const int third = inner / 3;
    layout.left = {x + 8, top, third, column};
    layout.right = {x + 8 + inner - third, top, third, column};
    layout.middle = {x + 8 + third, top, inner - 2 * third, column};
    layout.text = buildFooterText();
    layout.lines = juce::StringArray::fromLines(layout.text);
    if (layout.lines.isEmpty())
        layout.lines.add({});
    const int valueHeight = std::min(column, lineHeight);
    layout.valueLine = {layout.right.getX(), top + column - valueHeight, third, valueHeight};
    layout.valid = true;
    return layout;
}

juce::String VORLEditor::buildFooterText() const
{
    const int kind = getSelectedParameterKind();
    const auto name = getParameterName(kind);
    const auto& cell = editorLfo[static_cast<std::size_t>(vorl::clampKindIndex(kind))];
    if (!cell.enabled)
        return name + "\n" + formatParameterValue(kind, getParameterValue(kind));
    return "[" + formatParameterValue(kind, cell.min) + ", " + formatParameterValue(kind, cell.max) + "]\n" +
           vorl::fixedDecimals(cell.period, 2) + " sec\n" + name + ": " +
           formatParameterValue(kind, vorl::evaluateLfo(cell, nowSeconds()));
}

std::optional<juce::Rectangle<int>> VORLEditor::getFooterLabelBounds() const
{
    const auto left = computeFooterLayout().left;
    if (hideControls || left.getWidth() <= 0 || left.getHeight() <= 0)
        return std::nullopt;
    const int h = std::min(lineHeight, left.getHeight());
    return juce::Rectangle<int>(left.getX(), left.getBottom() - h, left.getWidth(), h);
}

std::optional<juce::Rectangle<int>> VORLEditor::getValueLineBounds() const
{
    const auto layout = computeFooterLayout();
    if (!layout.valid)
        return std::nullopt;
    return layout.valueLine;
}

juce::Rectangle<float> VORLEditor::getHintOverlayBounds() const
{
    const auto right = computeFooterLayout().right.toFloat();
    const float s = std::min(right.getWidth(), 86.0f);
    return {right.getX() + right.getWidth() - s + 6.0f, right.getY() + 6.0f, std::max(s - 12.0f, 0.0f),
            std::max(std::min(right.getHeight(), 84.0f) - 12.0f, 0.0f)};
}

juce::Rectangle<int> VORLEditor::getToastBounds() const
{
    const int width = std::clamp(getWidth() - 32, 120, 640);
    return {(getWidth() - width) / 2, 50, width, 32};
}

void VORLEditor::showToast(const juce::String& message, bool isError, double seconds)
{
    toastMessage = message;
    toastIsError = isError;
    toastExpirySeconds = nowSeconds() + seconds;
    toastVisible = true;
    repaint(getToastBounds());
}

void VORLEditor::hideToast()
{
    if (!toastVisible)
        return;
    toastVisible = false;
    toastMessage.clear();
    repaint(getToastBounds());
}

void VORLEditor::paintOverChildren(juce::Graphics& g)
{
    if (hideControls)
        return;
    const auto colours = getThemeColours();
    const auto bounds = getLocalBounds();

    int load = displayedLoadPercent;
    if (load < 0)
        load = std::clamp(static_cast<int>(std::lround(processor.getCpuLoadPercent())), 0, 100);
    g.setColour(colours.muted);
    laidOutText(juce::String(load) + "%", editorFont(18.0f),
                {bounds.getX() + 10, bounds.getY() + 6, std::max(bounds.getWidth() - 20, 0),
                 std::min(std::max(bounds.getHeight() - 12, 0), 28)},
                juce::Justification::centredRight, true)
        .draw(g);

    const auto layout = computeFooterLayout();
    paintFooter(g, layout, colours);
    paintFooterWaveform(g, layout.middle);

    hintOverlay.setBounds(getHintOverlayBounds());
    hintOverlay.paint(g, colours.foreground, colours.muted, colours.accent, typeface);
    paintToast(g, colours);
    paintKeybindingsOverlay(g, colours);
    paintParameterGrid(g, colours);
}

void VORLEditor::paintFooter(juce::Graphics& g, const FooterLayout& layout,
                             const vorl::EditorColours& colours) const
{
    g.setColour(colours.muted);
    g.setFont(editorFont(20.0f));

    juce::String label = "GLOBAL";
    if (isLoopMode())
    {
        label = "LOOP";
        if (const auto selected = loopManager.getSelectedLoop())
        {
            const auto number = processor.lookupLoopNumber(*selected);
            label =
                "LOOP " + juce::String(number.value_or(std::max(static_cast<int>(selected->index) + 1, 1)));
        }
    }
    const int labelHeight = std::min(lineHeight, layout.left.getHeight());
    g.drawText(label, layout.left.getX(), layout.left.getBottom() - labelHeight, layout.left.getWidth(),
               labelHeight, juce::Justification::centredLeft, true);

    if (layout.lines.size() == 1)
    {
        if (!valueEntryOpen)
            g.drawText(layout.lines[0], layout.valueLine, juce::Justification::centredRight, true);
        return;
    }
    int bottom = layout.right.getBottom();
    int remaining = layout.right.getHeight();
    for (int i = layout.lines.size() - 1; i >= 0 && remaining > 0; --i)
    {
        const int h = std::min(lineHeight, remaining);
        const bool isValueLine = i == layout.lines.size() - 1;
        if (!(isValueLine && valueEntryOpen))
            g.drawText(layout.lines[i], layout.right.getX(), bottom - h, layout.right.getWidth(), h,
                       juce::Justification::centredRight, true);
        bottom -= h;
        remaining -= h;
    }
}

void VORLEditor::paintToast(juce::Graphics& g, const vorl::EditorColours& colours) const
{
    if (!toastVisible || toastMessage.isEmpty())
        return;
    const auto box = getToastBounds().toFloat();
    const auto fill =
        toastIsError ? vorl::withAlpha(colours.accent, 0.16f) : vorl::withAlpha(colours.muted, 0.2f);
    const auto outline =
        toastIsError ? vorl::withAlpha(colours.accent, 0.95f) : vorl::withAlpha(colours.foreground, 0.85f);
    g.setColour(fill);
    g.fillRoundedRectangle(box, 7.0f);
    g.setColour(outline);
    g.drawRoundedRectangle(box, 7.0f, 1.1f);
    g.setColour(toastIsError ? colours.accent : colours.foreground);
    g.setFont(editorFont(14.0f));
    g.drawFittedText(toastMessage, getToastBounds().reduced(10, 3), juce::Justification::centred, 2);
}

void VORLEditor::resized()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    juce::ShapeButton* buttons[] = {&fullScreenButton, &themeToggleButton,     &monomeStatusButton,
                                    &runtimeWebButton, &tapeRewindButton,      &tapeStopButton,
                                    &tapePlayButton,   &tapeFastForwardButton, &tapeRecordButton};
    if (hideControls)
    {
        for (auto* button : buttons)
        {
            button->setVisible(false);
            button->setBounds({});
        }
    }
    else
    {
        const int header = std::min(h, headerHeight);
        const int q = header > 12 ? header - 30 : -18;
        const int qMonome = header > 12 ? header - 28 : -16;
        const int row = y + 6 + q / 2;
        const int monomeRow = y + 6 + qMonome / 2;
        if (isStandalone())
        {
            fullScreenButton.setBounds(x + 10, row, buttonSide, buttonSide);
            themeToggleButton.setBounds(x + 34, row, buttonSide, buttonSide);
            runtimeWebButton.setBounds(x + 58, row, buttonSide, buttonSide);
            monomeStatusButton.setBounds(x + 82, monomeRow, monomeSide, monomeSide);
        }
        else
        {
            fullScreenButton.setVisible(false);
            fullScreenButton.setBounds({});
            themeToggleButton.setBounds(x + 10, row, buttonSide, buttonSide);
            runtimeWebButton.setBounds(x + 34, row, buttonSide, buttonSide);
            monomeStatusButton.setBounds(x + 58, monomeRow, monomeSide, monomeSide);
        }
        int start = x + 10;
        if (w - 20 > transportGroupWidth)
        {
            const int centred = (w - 20) / 2 + x - 43;
            if (centred >= start)
                start = std::min(centred, x + w - 116);
        }
        int left = start;
        for (auto* button :
             {&tapeRewindButton, &tapeStopButton, &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton})
        {
            button->setBounds(left, row, buttonSide, buttonSide);
            left += transportSpacing;
        }
        for (auto* button : buttons)
            button->toFront(false);
    }
    loopManager.setBounds(bounds);
    hintOverlay.setBounds(getHintOverlayBounds());
    if (valueEntryOpen)
    {
        const auto line = computeFooterLayout().valueLine;
        valueEditor.setBounds(line.getX() + 1, line.getY() + 1, std::max(line.getWidth() - 2, 0),
                              std::max(line.getHeight() - 2, 0));
    }
}

//==================================================================================================
// Parameter kinds

bool VORLEditor::isLoopMode() const
{
    return loopManager.getSelectedLoop().has_value();
}

int VORLEditor::getSelectedParameterKind() const
{
    return isLoopMode() ? vorl::loopSlotKind(selectedLoopParameter)
                        : vorl::globalKindAt(selectedGlobalParameter);
}

juce::String VORLEditor::getParameterName(int kind) const
{
    if (const auto slot = vorl::inputSlotOfKind(kind))
    {
        if (const auto selected = loopManager.getSelectedLoop())
            if (const auto source = processor.getInputSourceLoopNumber(*selected, *slot))
                return "Input Loop " + juce::String(*source);
        return "Input Loop " + juce::String(*slot + 1);
    }
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->label;
    if (kind >= 0 && kind < vorl::firstGlobalKind)
        return vorl::loopParameterRow(kind).name;
    return "PARAM";
}

juce::String VORLEditor::formatParameterValue(int kind, double value) const
{
    vorl::ParameterTextContext context;
    context.lengthQuantizeMode = globalValues.lengthQuantizeMode;
    context.quantizeBpm = globalValues.quantizeBpm;
    context.presetName = presetStore.getSelectedName();
    return vorl::formatParameterValueText(kind, value, context);
}

double VORLEditor::getParameterValue(int kind) const
{
    kind = vorl::clampKindIndex(kind);
    if (kind >= vorl::firstGlobalKind)
        return vorl::readGlobalKindValue(globalValues, kind, presetStore.getSelectedIndex(),
                                         globalLfoEnabled);
    std::optional<int> source;
    if (const auto slot = vorl::inputSlotOfKind(kind); slot && loadedLoop)
        source = processor.getInputSourceLoopNumber(*loadedLoop, *slot);
    return vorl::readLoopKindValue(editFields, kind, source);
}

double VORLEditor::getParameterMinimum(int kind) const
{
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->minimum;
    if (kind < 0 || kind > vorl::lastKind)
        return 0.0;
    return getWindowMinimum(kind, getSelectedLoopCapacitySeconds());
}

double VORLEditor::getParameterMaximum(int kind) const
{
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->maximum;
    if (kind < 0 || kind > vorl::lastKind)
        return 1.0;
    return getWindowMaximum(kind, getSelectedLoopCapacitySeconds());
}

double VORLEditor::getParameterStep(int kind) const
{
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->step;
    if (kind < 0 || kind > vorl::lastKind)
        return 0.1;
    return vorl::loopParameterRow(kind).step;
}

double VORLEditor::getWindowMinimum(int kind, double) const
{
    if (kind == vorl::loopLengthKind)
        return vorl::minLoopLengthSeconds;
    if (kind == vorl::loopStartKind)
        return 0.0;
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->minimum;
    return kind >= 0 && kind < vorl::firstGlobalKind ? vorl::loopParameterRow(kind).minimum : 0.0;
}

double VORLEditor::getWindowMaximum(int kind, double capacitySeconds) const
{
    if (kind == vorl::loopLengthKind)
        return vorl::windowLengthMaximum(capacitySeconds, editFields.loopStartSeconds);
    if (kind == vorl::loopStartKind)
        return vorl::windowStartMaximum(capacitySeconds, editFields.loopLengthSeconds);
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->maximum;
    return kind >= 0 && kind < vorl::firstGlobalKind ? vorl::loopParameterRow(kind).maximum : 1.0;
}

double VORLEditor::getSelectedLoopCapacitySeconds() const
{
    return getLoopCapacitySeconds(loopManager.getSelectedLoop());
}

double VORLEditor::getLoopCapacitySeconds(std::optional<vorl::VoiceHandle> loop) const
{
    if (!loop)
        return 60.0;
    const auto state = processor.getEngine().getLoopState(*loop);
    if (state.status != vorl::EngineStatus::ok)
        return 60.0;
    return std::max(state.capacitySeconds, vorl::minLoopLengthSeconds);
}

bool VORLEditor::isLoopLengthQuantized() const
{
    return globalValues.lengthQuantizeMode != 0;
}
