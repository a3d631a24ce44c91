// The editor's background, theme and the layout of its parts, and the footer's parameter texts.
#include "editor/VORLEditor.h"

#include "editor/EditFieldKinds.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

#include <cmath>

void VORLEditor::paint(juce::Graphics& g)
{
    g.fillAll(getThemeColours().background);
}

// The loop manager and the toolbar are brought up to date even when the theme stays the same. Just
// the full repaint depends on a real change, and a theme is written to the stored settings only
// when the choice is to be remembered.
void VORLEditor::setTheme(vorl::EditorTheme theme, ThemeChoice choice)
{
    const bool changed = look.setTheme(theme);
    loopManager.setTheme(theme);
    headerStrip.updateToolbarButtons();
    if (changed)
        repaint();
    if (choice == ThemeChoice::remembered)
        vorl::UiSettings::writeTheme(theme);
}

void VORLEditor::cycleTheme()
{
    setTheme(vorl::nextTheme(getTheme()), ThemeChoice::remembered);
}

void VORLEditor::resized()
{
    const auto bounds = getLocalBounds();
    loopManager.setBounds(bounds);
    // The strip is cut to the editor's height, so an editor lower than the strip does not get a
    // header that reaches past its lower edge.
    headerStrip.setBounds(bounds.withHeight(std::min(bounds.getHeight(), vorl::HeaderStrip::height)));
    // These parts lie over one another across the whole editor area, so a click or a drawing has
    // to be told apart inside the parts and not by their bounds.
    for (auto* part : std::initializer_list<juce::Component*>{&footer, &hintView, &messageToast,
                                                              &keybindingsPanel, &parameterGrid})
        part->setBounds(bounds);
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

// Loop and global selections are kept in two separate indexes, so going from one mode to the other
// and back finds the earlier choice again.
int VORLEditor::getSelectedParameterKind() const
{
    return isLoopMode() ? vorl::loopSlotKind(selectedLoopParameter)
                        : vorl::globalKindAt(selectedGlobalParameter);
}

juce::String VORLEditor::getParameterName(int kind) const
{
    // Input slots are named after the loop that feeds them, which can differ from the slot's own
    // position. Without a selected loop or a known source the slot number counted from one is
    // used, so slot 0 reads "Input Loop 1".
    if (const auto slot = vorl::inputSlotOfKind(kind))
    {
        if (const auto selected = loopManager.getSelectedLoop())
            if (const auto source = processor.getInputSourceLoopNumber(*selected, *slot))
                return "Input Loop " + juce::String(*source);
        return "Input Loop " + juce::String(*slot + 1);
    }
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->label;
    // The range check guards the row lookup: a negative or too large kind falls through to the
    // neutral name.
    if (kind >= 0 && kind < vorl::firstGlobalKind)
        return vorl::loopParameterRow(kind).name;
    return "PARAM";
}

juce::String VORLEditor::formatParameterValue(int kind, double value) const
{
    // Some texts need more than the number itself, so the quantize mode, the BPM and the preset
    // name travel along in the context.
    vorl::ParameterTextContext context;
    context.lengthQuantizeMode = globalValues.lengthQuantizeMode;
    context.quantizeBpm = globalValues.quantizeBpm;
    context.presetName = presetStore.getSelectedName();
    return vorl::formatParameterValueText(kind, value, context);
}

double VORLEditor::getParameterValue(int kind) const
{
    // An out-of-range kind is clamped here and yields the value of the nearest valid kind, whereas
    // the range and step getters below answer with fixed fallbacks.
    kind = vorl::clampKindIndex(kind);
    if (kind >= vorl::firstGlobalKind)
        return vorl::readGlobalKindValue(globalValues, kind, presetStore.getSelectedIndex(),
                                         globalLfoEnabled);
    // The source stays empty for a kind that is not an input slot, and also while no loop is
    // loaded.
    std::optional<int> source;
    const auto loaded = loopValues.getLoadedLoop();
    if (const auto slot = vorl::inputSlotOfKind(kind); slot && loaded)
        source = processor.getInputSourceLoopNumber(*loaded, *slot);
    return vorl::readLoopKindValue(loopValues.shown(), kind, source);
}

double VORLEditor::getParameterMinimum(int kind) const
{
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->minimum;
    // Unknown kinds get the range 0 to 1 with a step of 0.1 across these three getters, so a
    // caller still has a range of non-zero width.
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

// The capacity has no name because no minimum depends on it; it keeps the signature in step with
// getWindowMaximum.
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

// Length and start limit each other inside the loop's capacity, so each maximum is worked out from
// the other's current value. That value comes from the shown loop, so for these two kinds the
// capacity passed in has to belong to the same loop.
double VORLEditor::getWindowMaximum(int kind, double capacitySeconds) const
{
    if (kind == vorl::loopLengthKind)
        return vorl::windowLengthMaximum(capacitySeconds, loopValues.shown().parameters.loopStartSeconds);
    if (kind == vorl::loopStartKind)
        return vorl::windowStartMaximum(capacitySeconds, loopValues.shown().parameters.loopLengthSeconds);
    if (const auto* descriptor = vorl::findGlobalParameterDescriptor(kind))
        return descriptor->maximum;
    return kind >= 0 && kind < vorl::firstGlobalKind ? vorl::loopParameterRow(kind).maximum : 1.0;
}

double VORLEditor::getSelectedLoopCapacitySeconds() const
{
    return getLoopCapacitySeconds(loopManager.getSelectedLoop());
}

// Without a loop, or when the engine does not know the handle, 60 seconds stands in. A real
// capacity is raised to at least the minimum loop length, which keeps the lower bound of a length
// clamp from exceeding its upper bound.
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
