/*
 * Turns the footer's steps, drags, typed text and LFO changes into limited values and hands them
 * to the processor. Values pass through setParameterValue, which limits and rounds them, and
 * storeEditValue, which picks where they are kept. Loop kinds are staged in EditorLoopValues and
 * go out with its sends; global kinds are written to the editor's own copy at once and gathered in
 * stagedGlobals until sendStagedGlobals. The sequence number of a global request is kept for the
 * kinds it carried, and readBackGlobals leaves those kinds alone until the processor has echoed
 * it, so a fresh edit doesn't jump back to an older value.
 */
#include "editor/FooterEditing.h"

#include "controls/ParameterKind.h"
#include "controls/ParameterTable.h"
#include "editor/EditFieldKinds.h"
#include "editor/EditorLoopValues.h"
#include "editor/LfoCells.h"
#include "editor/ParameterKindTable.h"
#include "editor/VORLEditor.h"
#include "processor/VORLProcessor.h"

#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
// The stepping below wraps at these two counts and indexes the order tables with results from 0 to
// 46 and 0 to 18, so a count and its table have to change together.
constexpr int loopSlotCount = 47;
constexpr int globalCount = 19;
// Compared with the entries of globalParameterStepOrder, not with a position in that table.
constexpr int quantizeBpmIndex = 5;
constexpr int globalLfoKind = static_cast<int>(ParameterKind::globalLfo);
// Smaller differences count as equal in readBackGlobals, so rounding noise in a value that went to
// the processor and back isn't reported as a change.
constexpr double globalValueTolerance = 1.0e-6;
constexpr double globalCellTolerance = 1.0e-9;

// The largest possible number: the "sent at or before the echo" test in readBackGlobals fails
// against any smaller echo, so a staged kind can't be overwritten before it is sent.
constexpr std::uint64_t notSentYet = std::numeric_limits<std::uint64_t>::max();

// A global kind's value as the editor's values and a request hold it; empty for the preset and the Global
// LFO switch, which stay the editor's.
GlobalControlUpdate globalKindUpdate(int kind, double v)
{
    // Only the field of the given kind is set. The mode kinds lose any fraction in the cast (2.9
    // gives 2), so setParameterValue rounds them before they get here.
    GlobalControlUpdate u;
    switch (static_cast<ParameterKind>(kind))
    {
    case ParameterKind::quantizeResolution: u.lengthQuantizeMode = static_cast<std::uint8_t>(v); break;
    case ParameterKind::recordChain: u.recordChainEnabled = v >= 0.5; break;
    case ParameterKind::recordThreshold: u.recordThresholdDb = v; break;
    case ParameterKind::quantizeBpm: u.lengthQuantizeBpm = v; break;
    case ParameterKind::inputLevel: u.inputDb = v; break;
    case ParameterKind::dryLevel: u.dryDb = v; break;
    case ParameterKind::wetLevel: u.wetDb = v; break;
    case ParameterKind::reverbPredelay: u.reverbPredelayMs = v; break;
    case ParameterKind::reverbInput: u.reverbInputAmountPercent = v; break;
    case ParameterKind::reverbInputLowpass: u.reverbInputLowpassHz = v; break;
    case ParameterKind::reverbInputHighpass: u.reverbInputHighpassHz = v; break;
    case ParameterKind::reverbDamping: u.reverbDampingHz = v; break;
    case ParameterKind::reverbModFrequency: u.reverbModFrequencyHz = v; break;
    case ParameterKind::reverbModDepth: u.reverbModDepthMs = v; break;
    case ParameterKind::rateScale: u.rateScaleMode = static_cast<std::uint8_t>(v); break;
    case ParameterKind::recordTruncation: u.autoTruncationEnabled = v >= 0.5; break;
    case ParameterKind::reverbShimmer: u.reverbShimmerPercent = v; break;
    default: break;
    }
    return u;
}

bool isGlobalValueKind(int kind)
{
    // Has to agree with the cases of globalKindUpdate: a kind let through here without a case
    // there would be staged as an empty update.
    return kind >= firstGlobalKind && kind <= lastKind && kind != presetKind && kind != globalLfoKind;
}

bool globalCellsDiffer(const ParameterLfo& a, const ParameterLfo& b)
{
    // The two flags must match exactly; the range, period and phase may differ by up to 1e-9
    // before the editor's cell is replaced.
    return a.enabled != b.enabled || a.initialized != b.initialized ||
           std::abs(a.min - b.min) > globalCellTolerance || std::abs(a.max - b.max) > globalCellTolerance ||
           std::abs(a.period - b.period) > globalCellTolerance ||
           std::abs(a.phase - b.phase) > globalCellTolerance;
}
} // namespace

FooterEditing::FooterEditing(VORLEditor& owner, VORLProcessor& audioProcessor, EditorLoopValues& values)
    : editor(owner), processor(audioProcessor), loopValues(values)
{
}

LengthQuantizeContext FooterEditing::getLengthQuantize() const
{
    // Built from the editor's current mode and tempo on each call, so a copy kept across an edit
    // of either would be out of date.
    return {editor.globalValues.lengthQuantizeMode, editor.globalValues.quantizeBpm};
}

KindLimits FooterEditing::kindLimits(int kind) const
{
    return {editor.getParameterMinimum(kind), editor.getParameterMaximum(kind),
            editor.getParameterStep(kind)};
}

//==================================================================================================
// Selecting and stepping

void FooterEditing::selectNextLoopParameter(int direction)
{
    editor.validateSelectedLoopParameter();
    const auto& order = loopParameterDisplayOrder;
    const auto found = std::find(order.begin(), order.end(), editor.selectedLoopParameter);
    // A selection missing from the order counts as position 0, so a step up from it starts looking
    // at the second entry.
    const int position = found == order.end() ? 0 : static_cast<int>(found - order.begin());
    const auto loop = editor.getSelectedLoop();
    // The last distance is a full turn back to the starting slot, so the search ends even when no
    // other slot can be chosen.
    for (int distance = 1; distance <= loopSlotCount; ++distance)
    {
        // Adding the count before the second remainder keeps the index from going negative:
        // position 0, direction -1 and distance 1 give -1, then 46, the last slot.
        const int slot = order[static_cast<std::size_t>(
            ((position + direction * distance) % loopSlotCount + loopSlotCount) % loopSlotCount)];
        const int kind = loopSlotKind(slot);
        const auto input = inputSlotOfKind(kind);
        // An input kind can be chosen only when a loop is selected and that input slot has a
        // source loop; other kinds are always accepted.
        if (!input || (loop && processor.getInputSourceLoopNumber(*loop, *input)))
        {
            editor.selectedLoopParameter = slot;
            return;
        }
    }
}

void FooterEditing::selectNextGlobalParameter(int direction)
{
    const auto& order = globalParameterStepOrder;
    const auto found = std::find(order.begin(), order.end(), editor.selectedGlobalParameter);
    const int position = found == order.end() ? 0 : static_cast<int>(found - order.begin());
    for (int distance = 1; distance <= globalCount; ++distance)
    {
        const int index = order[static_cast<std::size_t>(
            ((position + direction * distance) % globalCount + globalCount) % globalCount)];
        // The quantize tempo is passed over while loop lengths aren't quantized.
        if (index != quantizeBpmIndex || editor.isLoopLengthQuantized())
        {
            editor.selectedGlobalParameter = index;
            return;
        }
    }
}

double FooterEditing::stepAcceleration(double amount, int direction)
{
    // The accelerator is given milliseconds, while the editor's clock runs in seconds.
    return acceleration.apply(amount, direction, editor.nowSeconds() * 1000.0);
}

void FooterEditing::adjustSelectedParameter(double amount)
{
    loopValues.refresh(); // an edit starts from the newest values
    if (editor.isLoopMode())
        editor.validateSelectedLoopParameter();
    const int kind = editor.getSelectedParameterKind();
    const int d = amount >= 0.0 ? 1 : -1;
    // Whole steps for the kinds that move by entries, at least one: an amount of -2.5 gives d = -1
    // and n = 2. The 1e-9 keeps a sum such as 2.9999999999 from being floored to 2.
    const int n = std::max(1, static_cast<int>(std::floor(std::abs(amount) + 1e-9)));
    const double v = editor.getParameterValue(kind);
    const auto quantize = getLengthQuantize();
    const double unit = quantize.unitSeconds();
    double result = v;
    switch (static_cast<ParameterKind>(kind))
    {
    case ParameterKind::preset:
        // The preset store does its own stepping, one entry at a time, so nothing is staged or
        // sent from here.
        for (int i = 0; i < n; ++i)
            editor.presetStore.step(d);
        return;
    case ParameterKind::quantizeResolution:
        // Mode 5 stepped by 3 would be 8 and stops at 6.
        result = std::clamp(static_cast<double>(editor.globalValues.lengthQuantizeMode) + d * n, 0.0, 6.0);
        break;
    case ParameterKind::loopLength:
        // The upper limit depends on the selected loop's capacity, so the same step can end at
        // different lengths on different loops.
        result = stepLoopLength(v, amount, unit,
                                editor.getWindowMaximum(kind, editor.getSelectedLoopCapacitySeconds()));
        break;
    case ParameterKind::resetEvery:
        // With quantizing on, the step works in quantize units; otherwise it is the plain step
        // size times the amount.
        result = quantize.quantized() ? stepResetEveryQuantized(v, amount, unit)
                                      : v + editor.getParameterStep(kind) * amount;
        break;
    case ParameterKind::rate: result = stepRate(v, amount, editor.globalValues.rateScaleMode); break;
    // Moves by exactly 1 however large the amount is, so acceleration has no effect on this kind.
    case ParameterKind::bassFrequency: result = amount > 0.0 ? v + 1.0 : v - 1.0; break;
    case ParameterKind::postLowpass:
    case ParameterKind::postHighpass:
    case ParameterKind::reverbInputLowpass:
    case ParameterKind::reverbInputHighpass:
    case ParameterKind::reverbDamping:
    case ParameterKind::reverbModFrequency:
        result = stepFrequency(v, amount, editor.getParameterMinimum(kind), editor.getParameterMaximum(kind));
        break;
    case ParameterKind::recordKeepFrequency:
        result = stepKeepFrequency(v, amount, 0.0, maxKeepFrequencyHz);
        break;
    default: result = v + editor.getParameterStep(kind) * amount; break;
    }
    // The result may lie outside the kind's range up to here; setParameterValue brings it back in.
    setParameterValue(kind, result);
    sendEdit(kind);
    editor.repaint();
}

void FooterEditing::sendEdit(int kind)
{
    if (isLoopKind(kind))
    {
        // The staged change goes out before the host is told, and the host is told only about loop
        // kinds.
        loopValues.pushSelection();
        notifyHostParameter(kind);
    }
    else
        sendStagedGlobals();
}

//==================================================================================================
// Storing a value

void FooterEditing::storeEditValue(int kind, double value)
{
    // The preset and the Global LFO switch are tested first because globalKindUpdate has no field
    // for them. Nothing is sent from this method; the caller does that once the value and its LFO
    // cell are both stored.
    if (kind == presetKind)
        editor.presetStore.setSelectedIndex(static_cast<int>(value));
    else if (kind == globalLfoKind)
        editor.globalLfoEnabled = value >= 0.5;
    else if (isLoopKind(kind))
        loopValues.stageValue(kind, value);
    else
        stageGlobalValue(kind, value);
}

void FooterEditing::setParameterValue(int kind, double x)
{
    if (kind < 0 || kind > lastKind)
        return;
    // An input kind without a selected loop or a source has nothing to act on, so the edit is
    // dropped before anything is staged.
    if (const auto slot = inputSlotOfKind(kind))
    {
        const auto loop = editor.getSelectedLoop();
        if (!loop || !processor.getInputSourceLoopNumber(*loop, *slot))
            return;
    }
    // Taken before storeEditValue changes the switch, so the comparison further down can tell a
    // real change from the same state being set again.
    const bool globalLfoBefore = editor.globalLfoEnabled;
    // The kind's own limits come first; the switch then rounds or snaps within them.
    double v = std::clamp(x, editor.getParameterMinimum(kind), editor.getParameterMaximum(kind));
    switch (static_cast<ParameterKind>(kind))
    {
    case ParameterKind::tapeStop: v = std::clamp(std::nearbyint(v), 0.0, 3.0); break;
    case ParameterKind::bassFrequency: v = std::nearbyint(v); break;
    case ParameterKind::midiChannel: v = std::clamp(std::nearbyint(v), 0.0, 17.0); break;
    // nearbyint takes halves to the even number by default, so 0.5 gives mode 0 here, while the
    // on/off kinds below count 0.5 as on.
    case ParameterKind::noteMode:
    case ParameterKind::recordMode: v = std::clamp(std::nearbyint(v), 0.0, 1.0); break;
    case ParameterKind::dawSync:
    case ParameterKind::recordChain:
    case ParameterKind::globalLfo:
    case ParameterKind::recordTruncation: v = v >= 0.5 ? 1.0 : 0.0; break;
    case ParameterKind::resetEvery:
        if (editor.isLoopLengthQuantized())
            v = snapResetEvery(v, getLengthQuantize().unitSeconds());
        break;
    case ParameterKind::recordKeepFrequency: v = clampFrequencyHz(v); break;
    case ParameterKind::preset: v = std::clamp(std::nearbyint(v), 0.0, 15.0); break;
    case ParameterKind::quantizeResolution: v = std::clamp(std::nearbyint(v), 0.0, 6.0); break;
    case ParameterKind::quantizeBpm: v = roundHalfAwayFromZero(v); break;
    case ParameterKind::rateScale: v = std::clamp(std::nearbyint(v), 0.0, 3.0); break;
    default: break;
    }
    storeEditValue(kind, v);

    const bool globalLfoAfter = editor.globalLfoEnabled;
    // Only a real change reaches the loops; setting the switch to the state it already has leaves
    // their running pan and volume LFOs untouched.
    if (kind == globalLfoKind && globalLfoAfter != globalLfoBefore)
        loopValues.setEveryPanVolumeLfo(globalLfoAfter);
    if (!isLfoCapable(kind))
        return;
    // Works on a copy and stages it only if it came out different, so an edit that leaves the LFO
    // range alone names just the value. Value and cell are both staged before the caller sends, so
    // they travel in one change.
    auto cell = lfoCellOf(kind);
    widenIdleLfoRange(cell, v, editor.getParameterMinimum(kind), editor.getParameterMaximum(kind));
    if (cell == lfoCellOf(kind))
        return;
    if (isLoopKind(kind))
        loopValues.stageCell(kind, cell);
    else
        stageGlobalCell(kind, cell);
}

void FooterEditing::setParameterFromText(int kind, double value)
{
    loopValues.refresh();
    if (!isTextEditable(kind))
        return;
    setParameterValue(kind, value);
    sendEdit(kind);
    editor.repaint();
}

void FooterEditing::setParameterFromDragFraction(double fraction)
{
    loopValues.refresh();
    if (editor.valueEntryOpen)
        return;
    if (editor.isLoopMode())
        editor.validateSelectedLoopParameter();
    const int kind = editor.getSelectedParameterKind();
    if (kind == presetKind)
        return;
    // 0 is the top of the drag area and gives the maximum, 1 the bottom and gives the minimum:
    // with a range of 0 to 10, a fraction of 0.25 gives 7.5.
    const double p = std::clamp(fraction, 0.0, 1.0);
    const double lo = editor.getParameterMinimum(kind), hi = editor.getParameterMaximum(kind);
    const bool quantized = editor.isLoopLengthQuantized();
    double value = lo + (hi - lo) * (1.0 - p);
    if (kind == static_cast<int>(ParameterKind::rate))
        value = rateFromDragFraction(p);
    else if (kind == static_cast<int>(ParameterKind::volume))
        value = fieldYToVolumeDb(p);
    else if (kind == loopLengthKind && !quantized)
    {
        // Short lengths get finer control: the upper 70% of the drag covers the maximum down to 2,
        // the lower 30% the rest. With a range of 0.1 to 10, a fraction of 0.35 gives 6 and 0.85
        // gives 1.05. If the maximum is no more than 2, the whole drag is linear.
        const double pivot = std::clamp(2.0, lo, hi);
        if (hi <= pivot + 1e-12)
            value = lo + (hi - lo) * (1.0 - p);
        else if (p <= 0.7)
            value = hi + (pivot - hi) * (p / 0.7);
        else
            value = pivot + (lo - pivot) * ((p - 0.7) / 0.3);
        // Lengths up to the pivot are rounded to thousandths; the clamp catches a rounding that
        // would step over either end.
        if (value <= pivot + 1e-12)
            value = std::clamp(roundHalfAwayFromZero(value * 1000.0) / 1000.0, lo, pivot);
    }
    else if (kind == static_cast<int>(ParameterKind::resetEvery) && quantized)
        value = snapResetEvery(value, getLengthQuantize().unitSeconds());
    setParameterValue(kind, value);

    if (!isLoopKind(kind))
    {
        sendStagedGlobals();
        editor.repaint();
        return;
    }
    // Start and length are sent at a limited pace during the drag, so endBackgroundDrag has to
    // follow to send the last position. The other loop kinds go out with each move.
    if (kind == loopLengthKind || kind == loopStartKind)
        loopValues.sendStagedWindowPaced(editor.nowSeconds());
    else
        loopValues.pushSelection();
    notifyHostParameter(kind);
    editor.repaint();
}

void FooterEditing::endBackgroundDrag()
{
    loopValues.endWindowDrag();
}

void FooterEditing::notifyHostParameter(int kind)
{
    // Kinds without a host parameter are left out here.
    const auto index = hostParameterIndexForKind(kind);
    if (!index)
        return;
    // Each call is a complete gesture around one value. The value is read back from the editor, so
    // the host gets it as limited and rounded, not as typed or dragged.
    processor.controlEdge().hostParameters().beginGesture(*index);
    processor.setParameterValue(*index, editor.getParameterValue(kind));
    processor.controlEdge().hostParameters().endGesture(*index);
}

//==================================================================================================
// Typed values

bool FooterEditing::beginValueEntry()
{
    loopValues.refresh();
    const int kind = editor.getSelectedParameterKind();
    // A running LFO moves the value by itself, so typing is refused until it is switched off.
    if (editor.valueEntryOpen || editor.areControlsHidden() || !isTextEditable(kind) ||
        lfoCellOf(kind).enabled)
        return false;
    const auto line = editor.getValueLineBounds();
    if (!line || line->isEmpty())
        return false;
    editor.valueEntryOpen = true;
    // The kind and its starting value are kept for the commit, which therefore applies to the
    // parameter the field was opened on even if the selection has moved since.
    valueEntryKind = kind;
    valueEntryStartValue = editor.getParameterValue(kind);
    auto& valueEditor = editor.valueEditor;
    valueEditor.setText(
        editTextForValue(kind, valueEntryStartValue, getLengthQuantize(), editor.getParameterStep(kind)),
        false);
    valueEditor.setBounds(line->reduced(1));
    // The field is shown before it asks for the focus, since a hidden component can't take the
    // keyboard.
    valueEditor.setVisible(true);
    valueEditor.grabKeyboardFocus();
    valueEditor.selectAll();
    editor.repaint();
    return true;
}

void FooterEditing::commitValueEntry()
{
    if (!editor.valueEntryOpen)
        return;
    // Parsed before cancelValueEntry, which clears the text, the kind and the starting value; the
    // kind is copied for the same reason. Text that can't be parsed closes the field and changes
    // nothing.
    const auto parsed = parseValueText(valueEntryKind, editor.valueEditor.getText(), valueEntryStartValue,
                                       getLengthQuantize());
    const int kind = valueEntryKind;
    cancelValueEntry();
    if (parsed)
        setParameterFromText(kind, *parsed);
}

void FooterEditing::cancelValueEntry()
{
    // Lowered first, so a commit triggered while the field is being hidden returns at once.
    editor.valueEntryOpen = false;
    valueEntryKind = presetKind;
    valueEntryStartValue = 0.0;
    editor.valueEditor.setVisible(false);
    editor.valueEditor.clear();
    editor.repaint();
}

//==================================================================================================
// LFO cells

const ParameterLfo& FooterEditing::lfoCellOf(int kind) const
{
    // Keeps the array index below valid for any number. The result refers to the stored cell
    // itself, so callers copy it before changing it.
    kind = clampKindIndex(kind);
    if (isLoopKind(kind))
        return loopValues.cellOf(kind);
    return editor.editorLfo[static_cast<std::size_t>(kind)];
}

void FooterEditing::toggleSelectedParameterLfo()
{
    loopValues.refresh();
    if (editor.isLoopMode())
        editor.validateSelectedLoopParameter();
    const int kind = editor.getSelectedParameterKind();
    if (!isLfoCapable(kind))
        return;
    auto cell = lfoCellOf(kind);
    // Switching off changes only this flag, so the cell keeps its range, period and phase.
    cell.enabled = !cell.enabled;
    if (cell.enabled)
    {
        const double value = editor.getParameterValue(kind);
        const double now = editor.nowSeconds();
        const auto limits = kindLimits(kind);
        // The cell needs its range and period before the phase is aligned, because lfoAngle reads
        // the cell. Aligning to the current value lets the LFO start from where the parameter
        // stands.
        initLfoCell(kind, cell, value, limits.minimum, limits.maximum, limits.step);
        alignLfoPhase(cell, now, value, lfoAngle(cell, now));
    }
    sendCell(kind, cell);
}

void FooterEditing::sendCell(int kind, const ParameterLfo& cell)
{
    if (isLoopKind(kind))
    {
        loopValues.stageCell(kind, cell);
        loopValues.pushSelection();
    }
    else
    {
        stageGlobalCell(kind, cell);
        sendStagedGlobals();
    }
}

void FooterEditing::adjustSelectedLfo(double amount, LfoPart part)
{
    loopValues.refresh();
    if (editor.isLoopMode())
        editor.validateSelectedLoopParameter();
    const int kind = editor.getSelectedParameterKind();
    auto cell = lfoCellOf(kind);
    // Range and period can be adjusted only while the LFO is on.
    if (!cell.enabled)
        return;
    const double now = editor.nowSeconds();
    if (part == lfoPeriod)
        adjustLfoPeriod(cell, amount, now);
    else
        adjustLfoBound(cell, part, amount, kindLimits(kind), editor.getParameterValue(kind), now);
    sendCell(kind, cell);
    editor.repaint();
}

//==================================================================================================
// Global values

void FooterEditing::stageGlobalValue(int kind, double value)
{
    const auto update = globalKindUpdate(kind, value);
    // The editor's copy changes at once so the footer shows the edit, while the staged request
    // gathers it with other changes until the next send.
    storeGlobalControlUpdate(editor.globalValues, update);
    mergeGlobalControlUpdate(stagedGlobals.values, update);
    valueSentAt[static_cast<std::size_t>(kind)] = notSentYet;
    hasStagedGlobals = true;
}

void FooterEditing::stageGlobalCell(int kind, const ParameterLfo& cell)
{
    const auto index = static_cast<std::size_t>(kind);
    // The cell is replaced whole, so staging the same kind twice before a send keeps only the
    // later one.
    editor.editorLfo[index] = cell;
    stagedGlobals.cells[index] = cell;
    cellSentAt[index] = notSentYet;
    hasStagedGlobals = true;
}

void FooterEditing::sendStagedGlobals()
{
    if (!hasStagedGlobals)
        return;
    // One request carries everything staged, and its kinds get its number. If that is 7,
    // readBackGlobals keeps the editor's values for them while the echo is 6 and takes the
    // processor's from 7 on.
    const auto sequence = processor.requestGlobalChange(stagedGlobals);
    for (auto* sentAt : {&valueSentAt, &cellSentAt})
        for (auto& kindSentAt : *sentAt)
            if (kindSentAt == notSentYet)
                kindSentAt = sequence;
    // Emptied so that the next request names only what changes after this one.
    stagedGlobals = {};
    hasStagedGlobals = false;
}

void FooterEditing::pushGlobalControls()
{
    // Stages each global value as it stands, so the processor gets the full set in one request;
    // LFO cells go along only if they were already staged.
    for (int kind = firstGlobalKind; kind <= lastKind; ++kind)
        if (isGlobalValueKind(kind))
            stageGlobalValue(kind, readGlobalKindValue(editor.globalValues, kind, 0, false));
    sendStagedGlobals();
}

bool FooterEditing::readBackGlobals()
{
    // Echoes first: the values read after them are at least as new.
    const auto settingsEcho = processor.controlEdge().getPublishedSettingsRequestEcho();
    const auto controlsEcho = processor.controlEdge().getPublishedControlsRequestEcho();
    // Starts from the editor's values and lays the processor's settings over them, so a field the
    // settings don't fill compares as unchanged.
    auto live = editor.globalValues;
    storeGlobalControlUpdate(live, everyValueOf(processor.getGlobalSettings()));
    // The editor rounds the tempo when it is set, so the live one is rounded too; otherwise a
    // fraction would show up as a change.
    live.quantizeBpm = std::nearbyint(live.quantizeBpm);
    const auto published = processor.getPublishedGlobalControls();
    bool changed = false;
    for (int kind = firstGlobalKind; kind <= lastKind; ++kind)
    {
        const auto index = static_cast<std::size_t>(kind);
        // Values wait for the settings echo and cells for the controls echo, so a kind's value can
        // be up to date while its cell is still waiting.
        if (isGlobalValueKind(kind) && valueSentAt[index] <= settingsEcho)
        {
            const double value = readGlobalKindValue(live, kind, 0, false);
            if (std::abs(readGlobalKindValue(editor.globalValues, kind, 0, false) - value) >
                globalValueTolerance)
            {
                storeGlobalControlUpdate(editor.globalValues, globalKindUpdate(kind, value));
                changed = true;
            }
        }
        // Cells are compared for each kind in the range, including those isGlobalValueKind leaves
        // out.
        if (cellSentAt[index] <= controlsEcho &&
            globalCellsDiffer(editor.editorLfo[index], published.lfos[index]))
        {
            editor.editorLfo[index] = published.lfos[index];
            changed = true;
        }
    }
    return changed;
}

void FooterEditing::startGlobalLfos()
{
    auto& cells = editor.editorLfo;
    for (std::size_t kind = firstGlobalKind; kind < cells.size(); ++kind)
    {
        const int k = static_cast<int>(kind);
        initLfoCell(k, cells[kind], editor.getParameterValue(k), editor.getParameterMinimum(k),
                    editor.getParameterMaximum(k), editor.getParameterStep(k));
        cells[kind].enabled = false;
    }
    // The published values and cells are written straight into the editor, not staged, so nothing
    // is sent back and no kind starts waiting for an echo.
    const auto published = processor.getPublishedGlobalControls();
    storeGlobalControlUpdate(editor.globalValues, published.overrides);
    for (std::size_t kind = firstGlobalKind; kind < cells.size(); ++kind)
        cells[kind] = published.lfos[kind];
}
} // namespace vorl
