// Footer editing: which kind is selected, stepping, typed values, drags, the host's view of an edit, and the
// LFO cells edited from the keys.
#include "editor/VORLEditor.h"
#include "controls/ParameterKind.h"

#include "controls/ParameterTable.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
// The counts are the wrap lengths of the two selection walks and must match the order tables they
// index. Together they make 66, the number of LFO cells in the editor.
constexpr int loopSlotCount = 47;
constexpr int globalCount = 19;
// A position among the global parameters, as selectedGlobalParameter counts them, not a kind
// number.
constexpr int quantizeBpmIndex = 5;
constexpr int quantizeResolutionIndex = 1;
constexpr int globalLfoKind = static_cast<int>(vorl::ParameterKind::globalLfo);
// Limits on how often a drag submits the loop window: both the time and the distance in frames
// must be reached.
constexpr double dragPushIntervalSeconds = 0.125;
constexpr int dragPushFrames = 2048;

// Stores a loop kind's value in the edit fields; an input slot stores the share of its source loop.
void writeLoopKindValue(vorl::LoopUiSettings& r, int kind, double v, std::optional<int> source)
{
    // The share is stored under the source loop's number, which starts at 1: source 3 writes
    // element 2. Without a source, or with a number outside the array, the value is dropped.
    if (vorl::inputSlotOfKind(kind))
    {
        if (source && *source >= 1 && *source <= static_cast<int>(r.loopInputPercentByLoopNumber.size()))
            r.loopInputPercentByLoopNumber[static_cast<std::size_t>(*source - 1)] = v;
        return;
    }
    // The integer casts truncate, so values must arrive rounded, as setParameterValue leaves them:
    // an unrounded 2.99 would be stored as 2.
    switch (static_cast<vorl::ParameterKind>(kind))
    {
    case vorl::ParameterKind::pan: r.pan = v; break;
    case vorl::ParameterKind::volume: r.volumeDb = v; break;
    case vorl::ParameterKind::recordKeep: r.bufferKeepGain = v; break;
    case vorl::ParameterKind::recordNew: r.inputWriteGain = v; break;
    case vorl::ParameterKind::loopLength: r.loopLengthSeconds = v; break;
    case vorl::ParameterKind::loopStart: r.loopStartSeconds = v; break;
    case vorl::ParameterKind::rate: r.playbackRate = v; break;
    case vorl::ParameterKind::fadeTime: r.fadeTimeSeconds = v; break;
    case vorl::ParameterKind::reverbSend: r.sendBus1 = v; break;
    case vorl::ParameterKind::tapeStop: r.tapeStopMode = static_cast<std::int32_t>(v); break;
    case vorl::ParameterKind::tapeBias: r.tapeBias = v; break;
    case vorl::ParameterKind::tapeGain: r.tapePregain = v; break;
    case vorl::ParameterKind::bassFrequency: r.tapeBassNote = static_cast<std::int32_t>(v); break;
    case vorl::ParameterKind::bassBoost: r.tapeBassBoostDb = v; break;
    case vorl::ParameterKind::bassQ: r.tapeBassQ = v; break;
    case vorl::ParameterKind::postLowpass: r.postLowpassHz = v; break;
    case vorl::ParameterKind::postLowpassQ: r.postLowpassQ = v; break;
    case vorl::ParameterKind::postHighpass: r.postHighpassHz = v; break;
    case vorl::ParameterKind::postHighpassQ: r.postHighpassQ = v; break;
    case vorl::ParameterKind::noteAttack: r.noteAttackSeconds = v; break;
    case vorl::ParameterKind::noteDecay: r.noteDecaySeconds = v; break;
    case vorl::ParameterKind::noteSustain: r.noteSustainLevel = v; break;
    case vorl::ParameterKind::noteRelease: r.noteReleaseSeconds = v; break;
    case vorl::ParameterKind::noteStartPercent: r.noteStartPercent = v; break;
    case vorl::ParameterKind::dawSync: r.dawSyncEnabled = v >= 0.5; break;
    case vorl::ParameterKind::midiChannel: r.midiChannelMode = static_cast<std::int32_t>(v); break;
    case vorl::ParameterKind::noteMode: r.noteMode = static_cast<std::int32_t>(v); break;
    case vorl::ParameterKind::recordMode: r.recordMode = static_cast<std::int32_t>(v); break;
    case vorl::ParameterKind::resetEvery: r.resetEverySeconds = v; break;
    case vorl::ParameterKind::resetTo: r.resetToPercent = v; break;
    case vorl::ParameterKind::recordKeepFrequency: r.bufferKeepFilterCutoffHz = v; break;
    case vorl::ParameterKind::inputLive: r.inputLivePercent = v; break;
    default: break;
    }
}

// The preset and the global LFO switch have no field here; storeEditValue handles both before it
// gets this far, and a kind without a case changes nothing.
void writeGlobalKindValue(vorl::EditorGlobalValues& g, int kind, double v)
{
    switch (static_cast<vorl::ParameterKind>(kind))
    {
    case vorl::ParameterKind::quantizeResolution: g.lengthQuantizeMode = static_cast<std::uint8_t>(v); break;
    case vorl::ParameterKind::recordChain: g.recordChainEnabled = v >= 0.5; break;
    case vorl::ParameterKind::recordThreshold: g.recordThresholdDb = v; break;
    case vorl::ParameterKind::quantizeBpm: g.quantizeBpm = v; break;
    case vorl::ParameterKind::inputLevel: g.inputDb = v; break;
    case vorl::ParameterKind::dryLevel: g.dryDb = v; break;
    case vorl::ParameterKind::wetLevel: g.wetDb = v; break;
    case vorl::ParameterKind::reverbPredelay: g.reverbPredelayMs = v; break;
    case vorl::ParameterKind::reverbInput: g.reverbInputAmountPercent = v; break;
    case vorl::ParameterKind::reverbInputLowpass: g.reverbInputLowpassHz = v; break;
    case vorl::ParameterKind::reverbInputHighpass: g.reverbInputHighpassHz = v; break;
    case vorl::ParameterKind::reverbDamping: g.reverbDampingHz = v; break;
    case vorl::ParameterKind::reverbModFrequency: g.reverbModFrequencyHz = v; break;
    case vorl::ParameterKind::reverbModDepth: g.reverbModDepthMs = v; break;
    case vorl::ParameterKind::rateScale: g.rateScaleMode = static_cast<std::uint8_t>(v); break;
    case vorl::ParameterKind::recordTruncation: g.autoTruncationEnabled = v >= 0.5; break;
    case vorl::ParameterKind::reverbShimmer: g.reverbShimmerPercent = v; break;
    default: break;
    }
}
} // namespace

double VORLEditor::nowSeconds() const
{
    return processor.nowSeconds();
}

vorl::LengthQuantizeContext VORLEditor::getLengthQuantize() const
{
    // Read from the editor's own global values, so an edit of the resolution or the tempo counts
    // for the next step at once.
    return {globalValues.lengthQuantizeMode, globalValues.quantizeBpm};
}

vorl::KindLimits VORLEditor::kindLimits(int kind) const
{
    return {getParameterMinimum(kind), getParameterMaximum(kind), getParameterStep(kind)};
}

// Walks the display order from the current slot to the next one that can be selected. Input slots
// without a source loop are passed over, and so are all input slots while no loop is selected.
void VORLEditor::selectNextLoopParameter(int direction)
{
    validateSelectedLoopParameter();
    const auto& order = vorl::loopParameterDisplayOrder;
    const auto found = std::find(order.begin(), order.end(), selectedLoopParameter);
    // A selection missing from the table counts as position 0.
    const int position = found == order.end() ? 0 : static_cast<int>(found - order.begin());
    const auto loop = loopManager.getSelectedLoop();
    // The last distance is a full circle back to the start, so the search ends even when no other
    // slot qualifies.
    for (int distance = 1; distance <= loopSlotCount; ++distance)
    {
        // The remainder is taken twice because % keeps the sign in C++: from position 0 with
        // direction -1, -1 becomes 46, the last slot.
        const int slot = order[static_cast<std::size_t>(
            ((position + direction * distance) % loopSlotCount + loopSlotCount) % loopSlotCount)];
        const int kind = vorl::loopSlotKind(slot);
        const auto input = vorl::inputSlotOfKind(kind);
        if (!input || (loop && processor.getInputSourceLoopNumber(*loop, *input)))
        {
            selectedLoopParameter = slot;
            return;
        }
    }
}

void VORLEditor::selectNextGlobalParameter(int direction)
{
    const auto& order = vorl::globalParameterStepOrder;
    const auto found = std::find(order.begin(), order.end(), selectedGlobalParameter);
    const int position = found == order.end() ? 0 : static_cast<int>(found - order.begin());
    for (int distance = 1; distance <= globalCount; ++distance)
    {
        const int index = order[static_cast<std::size_t>(
            ((position + direction * distance) % globalCount + globalCount) % globalCount)];
        // The tempo is passed over while the loop length is not quantized.
        if (index != quantizeBpmIndex || isLoopLengthQuantized())
        {
            selectedGlobalParameter = index;
            return;
        }
    }
}

double VORLEditor::stepAcceleration(double amount, int direction)
{
    // The acceleration takes its time in milliseconds, the processor's clock gives seconds.
    return acceleration.apply(amount, direction, nowSeconds() * 1000.0);
}

// Works out a raw value by the kind's own stepping rule, then leaves limits, rounding and storage
// to setParameterValue. Loop kinds are then pushed and reported to the host; global kinds are only
// pushed.
void VORLEditor::adjustSelectedParameter(double amount)
{
    if (isLoopMode())
        validateSelectedLoopParameter();
    const int kind = getSelectedParameterKind();
    const int d = amount >= 0.0 ? 1 : -1;
    // Whole steps for the kinds that count them, at least one: 0.25 gives 1. The small addition
    // keeps a sum such as 2.9999999999 from being cut to 2.
    const int n = std::max(1, static_cast<int>(std::floor(std::abs(amount) + 1e-9)));
    const double v = getParameterValue(kind);
    const auto quantize = getLengthQuantize();
    const double unit = quantize.unitSeconds();
    double result = v;
    switch (static_cast<vorl::ParameterKind>(kind))
    {
    // Presets are stepped one by one through the store, and the method returns before the value is
    // set or pushed here.
    case vorl::ParameterKind::preset:
        for (int i = 0; i < n; ++i)
            presetStore.step(d);
        return;
    case vorl::ParameterKind::quantizeResolution:
        // Steps from mode 5 by 3 stop at 6 instead of wrapping round.
        result = std::clamp(static_cast<double>(globalValues.lengthQuantizeMode) + d * n, 0.0, 6.0);
        break;
    case vorl::ParameterKind::loopLength:
        // The upper limit comes from the selected loop's capacity, so it differs from loop to
        // loop.
        result =
            vorl::stepLoopLength(v, amount, unit, getWindowMaximum(kind, getSelectedLoopCapacitySeconds()));
        break;
    case vorl::ParameterKind::resetEvery:
        result = quantize.quantized() ? vorl::stepResetEveryQuantized(v, amount, unit)
                                      : v + getParameterStep(kind) * amount;
        break;
    case vorl::ParameterKind::rate: result = vorl::stepRate(v, amount, globalValues.rateScaleMode); break;
    // One note for each call, however large the accelerated amount is.
    case vorl::ParameterKind::bassFrequency: result = amount > 0.0 ? v + 1.0 : v - 1.0; break;
    case vorl::ParameterKind::postLowpass:
    case vorl::ParameterKind::postHighpass:
    case vorl::ParameterKind::reverbInputLowpass:
    case vorl::ParameterKind::reverbInputHighpass:
    case vorl::ParameterKind::reverbDamping:
    case vorl::ParameterKind::reverbModFrequency:
        result = vorl::stepFrequency(v, amount, getParameterMinimum(kind), getParameterMaximum(kind));
        break;
    case vorl::ParameterKind::recordKeepFrequency:
        result = vorl::stepKeepFrequency(v, amount, 0.0, vorl::maxKeepFrequencyHz);
        break;
    default: result = v + getParameterStep(kind) * amount; break;
    }
    setParameterValue(kind, result);
    if (vorl::isLoopKind(kind))
    {
        pushSelectedLoopSettings();
        notifyHostParameter(kind);
    }
    else
        pushGlobalControls();
    repaint();
}

// Routes a finished value to the preset store, the global LFO switch, the loop's edit fields or
// the global values. It neither limits nor rounds, so callers go through setParameterValue.
void VORLEditor::storeEditValue(int kind, double value)
{
    if (kind == vorl::presetKind)
        presetStore.setSelectedIndex(static_cast<int>(value));
    else if (kind == globalLfoKind)
        globalLfoEnabled = value >= 0.5;
    else if (vorl::isLoopKind(kind))
    {
        std::optional<int> source;
        // An input slot needs the loop that feeds it. Without a loaded loop the source stays empty
        // and writeLoopKindValue drops the value.
        if (const auto slot = vorl::inputSlotOfKind(kind); slot && loadedLoop)
            source = processor.getInputSourceLoopNumber(*loadedLoop, *slot);
        writeLoopKindValue(editFields, kind, value, source);
    }
    else
        writeGlobalKindValue(globalValues, kind, value);
}

// Limits, rounds and stores a value, with the side effects that belong to its kind. Steps, typed
// values and drags all pass through here. It submits nothing: the caller must push afterwards, or
// the edit stays in the editor.
void VORLEditor::setParameterValue(int kind, double x)
{
    if (kind < 0 || kind > vorl::lastKind)
        return;
    // Refused before anything changes: without a source loop there is no place to store the share.
    if (const auto slot = vorl::inputSlotOfKind(kind))
    {
        const auto loop = loopManager.getSelectedLoop();
        if (!loop || !processor.getInputSourceLoopNumber(*loop, *slot))
            return;
    }
    // Kept from before the store, to tell a real switch of the global LFO from a repeat of the
    // same value.
    const bool globalLfoBefore = globalLfoEnabled;
    double v = std::clamp(x, getParameterMinimum(kind), getParameterMaximum(kind));
    switch (static_cast<vorl::ParameterKind>(kind))
    {
    // Choices are rounded to whole numbers before the cast in the write functions: 1.6 becomes 2.
    // The second clamp holds them to the choices that exist.
    case vorl::ParameterKind::tapeStop: v = std::clamp(std::nearbyint(v), 0.0, 3.0); break;
    case vorl::ParameterKind::bassFrequency: v = std::nearbyint(v); break;
    case vorl::ParameterKind::midiChannel: v = std::clamp(std::nearbyint(v), 0.0, 17.0); break;
    case vorl::ParameterKind::noteMode:
    case vorl::ParameterKind::recordMode: v = std::clamp(std::nearbyint(v), 0.0, 1.0); break;
    case vorl::ParameterKind::dawSync:
    case vorl::ParameterKind::recordChain:
    case vorl::ParameterKind::globalLfo:
    case vorl::ParameterKind::recordTruncation: v = v >= 0.5 ? 1.0 : 0.0; break;
    // Marks the length as changed by hand; the drag throttle and endBackgroundDrag read the mark
    // to know that a window may still have to be sent.
    case vorl::ParameterKind::loopLength: editFields.lengthEdited = true; break;
    case vorl::ParameterKind::loopStart: editFields.startEdited = true; break;
    case vorl::ParameterKind::resetEvery:
        // Snapped to the quantize unit only while quantizing is on; otherwise any value within the
        // limits is kept.
        if (isLoopLengthQuantized())
            v = vorl::snapResetEvery(v, getLengthQuantize().unitSeconds());
        break;
    case vorl::ParameterKind::recordKeepFrequency: v = vorl::clampFrequencyHz(v); break;
    case vorl::ParameterKind::preset: v = std::clamp(std::nearbyint(v), 0.0, 15.0); break;
    case vorl::ParameterKind::quantizeResolution: v = std::clamp(std::nearbyint(v), 0.0, 6.0); break;
    // The tempo is kept in whole beats: 120.5 becomes 121.
    case vorl::ParameterKind::quantizeBpm: v = vorl::roundHalfAwayFromZero(v); break;
    case vorl::ParameterKind::rateScale: v = std::clamp(std::nearbyint(v), 0.0, 3.0); break;
    default: break;
    }
    storeEditValue(kind, v);

    const bool globalLfoAfter = globalLfoEnabled;
    // Acts only on a change: writing "on" again must not run over the pan and volume LFOs of all
    // loops once more.
    if (kind == globalLfoKind && globalLfoAfter != globalLfoBefore)
    {
        if (globalLfoAfter)
            enableLoopPanVolumeLfos();
        else
            disableLoopPanVolumeLfos();
    }
    // Comes after the store and gets v, not x, so the LFO cell works with the value as it was
    // limited and rounded.
    if (vorl::isLfoCapable(kind))
        vorl::widenIdleLfoRange(lfoCellOf(kind), v, getParameterMinimum(kind), getParameterMaximum(kind));
}

// Typed values are limited and rounded like any other edit, so a number beyond the range ends at
// its limit. Kinds that take no text are ignored.
void VORLEditor::setParameterFromText(int kind, double value)
{
    if (!vorl::isTextEditable(kind))
        return;
    setParameterValue(kind, value);
    if (vorl::isLoopKind(kind))
    {
        pushSelectedLoopSettings();
        notifyHostParameter(kind);
    }
    else
        pushGlobalControls();
    repaint();
}

// Maps a drag position to a value, with 0 at the maximum and 1 at the minimum for linear kinds:
// over a range of 0 to 10, a fraction of 0.25 gives 7.5. Rate, volume and the free loop length
// have their own curves.
void VORLEditor::setParameterFromDragFraction(double fraction)
{
    // A drag must not change the value under an open text entry.
    if (valueEntryOpen)
        return;
    if (isLoopMode())
        validateSelectedLoopParameter();
    const int kind = getSelectedParameterKind();
    if (kind == vorl::presetKind)
        return;
    const double p = std::clamp(fraction, 0.0, 1.0);
    const double lo = getParameterMinimum(kind), hi = getParameterMaximum(kind);
    const bool quantized = isLoopLengthQuantized();
    double value = lo + (hi - lo) * (1.0 - p);
    if (kind == static_cast<int>(vorl::ParameterKind::rate))
        value = vorl::rateFromDragFraction(p);
    else if (kind == static_cast<int>(vorl::ParameterKind::volume))
        value = vorl::fieldYToVolumeDb(p);
    else if (kind == vorl::loopLengthKind && !quantized)
    {
        // The first 70% of the travel covers the maximum down to 2 s, the last 30% the rest, which
        // gives short loops finer control. With a range of 0 to 10 s, 0.35 gives 6 s and 0.85
        // gives 1 s.
        const double pivot = std::clamp(2.0, lo, hi);
        // When the maximum is 2 s or less the pivot equals it, and the split curve would stand
        // still for 70% of the travel; the plain line is used instead.
        if (hi <= pivot + 1e-12)
            value = lo + (hi - lo) * (1.0 - p);
        else if (p <= 0.7)
            value = hi + (pivot - hi) * (p / 0.7);
        else
            value = pivot + (lo - pivot) * ((p - 0.7) / 0.3);
        // Up to the pivot the length is rounded to milliseconds, 1.23456 to 1.235, then limited
        // again because rounding can step past a bound.
        if (value <= pivot + 1e-12)
            value = std::clamp(vorl::roundHalfAwayFromZero(value * 1000.0) / 1000.0, lo, pivot);
    }
    else if (kind == static_cast<int>(vorl::ParameterKind::resetEvery) && quantized)
        value = vorl::snapResetEvery(value, getLengthQuantize().unitSeconds());
    setParameterValue(kind, value);

    if (!vorl::isLoopKind(kind))
    {
        pushGlobalControls();
        repaint();
        return;
    }
    if (kind == static_cast<int>(vorl::ParameterKind::resetEvery) && quantized)
    {
        pushSelectedLoopSettings();
        notifyHostParameter(kind);
        repaint();
        return;
    }
    // Only the loop window is held back during a drag; other loop kinds are submitted on each
    // move.
    if (kind != vorl::loopLengthKind && kind != vorl::loopStartKind)
        pushSelectedLoopSettings();
    else
    {
        const double now = nowSeconds();
        // Until the engine has a sample rate, 48000 stands in and keeps the division below from
        // dividing by zero.
        const double rate = processor.getEngineSampleRate() > 0.0 ? processor.getEngineSampleRate() : 48000.0;
        const double delta = dragPushFrames / rate;
        const bool edited = editFields.lengthEdited || editFields.startEdited;
        // The first move of a drag goes out at once. Later ones need 125 ms since the last push
        // and a start or length that moved by 2048 frames, about 0.043 s at 48 kHz: after 200 ms,
        // a move of 0.03 s waits and one of 0.05 s is sent.
        const bool dueByTime = !windowPushedInDrag || now - lastWindowPushSeconds >= dragPushIntervalSeconds;
        const bool moved = !windowPushedInDrag ||
                           std::abs(editFields.loopStartSeconds - lastPushedStart) >= delta ||
                           std::abs(editFields.loopLengthSeconds - lastPushedLength) >= delta;
        if (!edited || (dueByTime && moved))
        {
            pushSelectedLoopSettings();
            // The window just sent becomes the reference for the next move, so slow movement adds
            // up until it reaches the distance.
            lastWindowPushSeconds = now;
            lastPushedStart = editFields.loopStartSeconds;
            lastPushedLength = editFields.loopLengthSeconds;
            windowPushedInDrag = true;
        }
    }
    // The host hears of each move, even when the push above was held back.
    notifyHostParameter(kind);
    repaint();
}

// Sends the window the throttle may have held back, so the loop ends where the drag did. Clearing
// the flag lets the next drag's first move through at once. Must be called when a drag ends.
void VORLEditor::endBackgroundDrag()
{
    if (isLoopMode() && (editFields.lengthEdited || editFields.startEdited))
        pushSelectedLoopSettings();
    windowPushedInDrag = false;
}

// Reports one edit as a complete gesture, begin, value and end, so each step of a drag is a
// gesture of its own. Call it after the value is stored, since it reads the value back. Kinds
// without a host parameter are skipped.
void VORLEditor::notifyHostParameter(int kind)
{
    const auto index = vorl::hostParameterIndexForKind(kind);
    if (!index)
        return;
    processor.beginParameterGesture(*index);
    processor.setParameterValue(*index, getParameterValue(kind));
    processor.endParameterGesture(*index);
}

// Opens the text entry over the footer's value line and returns whether it opened. A kind whose
// LFO is on can't be typed, nor can anything while the controls are hidden.
bool VORLEditor::beginValueEntry()
{
    const int kind = getSelectedParameterKind();
    if (valueEntryOpen || areControlsHidden() || !vorl::isTextEditable(kind) || lfoCellOf(kind).enabled)
        return false;
    const auto line = getValueLineBounds();
    if (!line || line->isEmpty())
        return false;
    valueEntryOpen = true;
    // The kind is fixed here, so the typed value reaches it even if the selection changes before
    // the commit.
    valueEntryKind = kind;
    valueEntryStartValue = getParameterValue(kind);
    // The false keeps the text box from announcing this text as a change made by the user.
    valueEditor.setText(
        vorl::editTextForValue(kind, valueEntryStartValue, getLengthQuantize(), getParameterStep(kind)),
        false);
    valueEditor.setBounds(line->reduced(1));
    valueEditor.setVisible(true);
    // The box must be visible before it can take the keyboard. Selecting the whole text then lets
    // the first key replace it.
    valueEditor.grabKeyboardFocus();
    valueEditor.selectAll();
    repaint();
    return true;
}

void VORLEditor::commitValueEntry()
{
    if (!valueEntryOpen)
        return;
    // Parsed before the entry closes, because cancelValueEntry clears the text, the kind and the
    // start value. Text that can't be parsed just closes the entry and leaves the value alone.
    const auto parsed = vorl::parseValueText(valueEntryKind, valueEditor.getText(), valueEntryStartValue,
                                             getLengthQuantize());
    const int kind = valueEntryKind;
    cancelValueEntry();
    if (parsed)
        setParameterFromText(kind, *parsed);
}

void VORLEditor::cancelValueEntry()
{
    // Cleared before the box is hidden, so a commit called while it hides returns at its first
    // test.
    valueEntryOpen = false;
    valueEntryKind = vorl::presetKind;
    valueEntryStartValue = 0.0;
    valueEditor.setVisible(false);
    valueEditor.clear();
    repaint();
}

//==================================================================================================
// LFO cells

vorl::ParameterLfo& VORLEditor::lfoCellOf(int kind)
{
    // The index is clamped, so an unknown kind can't reach outside the array. Callers change the
    // cell in place through the reference and push afterwards.
    return editorLfo[static_cast<std::size_t>(vorl::clampKindIndex(kind))];
}

bool VORLEditor::isSelectedParameterLfoOn()
{
    return lfoCellOf(getSelectedParameterKind()).enabled;
}

// Switches the selected kind's LFO and submits the result. Kinds that can't have an LFO are left
// alone.
void VORLEditor::toggleSelectedParameterLfo()
{
    if (isLoopMode())
        validateSelectedLoopParameter();
    const int kind = getSelectedParameterKind();
    if (!vorl::isLfoCapable(kind))
        return;
    auto& cell = lfoCellOf(kind);
    cell.enabled = !cell.enabled;
    if (!cell.enabled)
    {
        // With its mark gone, the length is no reason for endBackgroundDrag to push the window
        // again.
        if (kind == vorl::loopLengthKind)
            editFields.lengthEdited = false;
        if (kind == vorl::loopStartKind)
            editFields.startEdited = false;
    }
    else
    {
        const double value = getParameterValue(kind);
        const double now = nowSeconds();
        const auto limits = kindLimits(kind);
        // The cell is set up from the value and the limits first; the phase is then aligned to the
        // same value and time, using an angle read from the finished cell.
        vorl::initLfoCell(kind, cell, value, limits.minimum, limits.maximum, limits.step);
        vorl::alignLfoPhase(cell, now, value, vorl::lfoAngle(cell, now));
    }
    if (vorl::isLoopKind(kind))
        pushSelectedLoopSettings();
    else
        pushGlobalControls();
}

void VORLEditor::adjustSelectedLfo(double amount, LfoPart part)
{
    if (isLoopMode())
        validateSelectedLoopParameter();
    const int kind = getSelectedParameterKind();
    auto& cell = lfoCellOf(kind);
    // Bounds and period can be changed only while the LFO is on.
    if (!cell.enabled)
        return;
    const double now = nowSeconds();
    if (part == lfoPeriod)
        vorl::adjustLfoPeriod(cell, amount, now);
    else
        vorl::adjustLfoBound(cell, part, amount, kindLimits(kind), getParameterValue(kind), now);
    if (vorl::isLoopKind(kind))
        pushSelectedLoopSettings();
    else
        pushGlobalControls();
    repaint();
}

// Switches on the pan and volume LFOs of every loop that has a settings record, not just the
// selected one, and submits each loop's record.
void VORLEditor::enableLoopPanVolumeLfos()
{
    const double now = nowSeconds();
    const auto selected = loopManager.getSelectedLoop();
    for (const auto loop : processor.getVoiceHandles())
    {
        auto* record = findOrCreateLoopUiSettings(loop);
        if (record == nullptr)
            continue;
        const bool isSelected = sameLoop(selected, loop);
        if (isSelected)
        {
            // For the selected loop the editor's own cells count, so they replace the record's
            // before the setup and are copied back after it. Without both copies the footer and
            // the record would disagree.
            record->lfo[0] = editorLfo[0];
            record->lfo[1] = editorLfo[1];
        }
        const std::pair<int, double> cells[] = {{0, record->pan}, {1, record->volumeDb}};
        for (const auto& [kind, value] : cells)
        {
            auto& cell = record->lfo[static_cast<std::size_t>(kind)];
            // Read before the cell is switched on: an LFO that was already running keeps its
            // phase, and only a newly started one is aligned to the current value.
            const bool wasOn = cell.enabled;
            cell.enabled = true;
            if (kind == static_cast<int>(vorl::ParameterKind::pan))
                vorl::initLfoCell(kind, cell, value, -1.0, 1.0, getParameterStep(kind));
            else
                vorl::initLfoCell(kind, cell, value, -160.0, 12.0, getParameterStep(kind));
            if (!wasOn)
                vorl::alignLfoPhase(cell, now, value, vorl::lfoAngle(cell, now));
        }
        if (isSelected)
        {
            editorLfo[0] = record->lfo[0];
            editorLfo[1] = record->lfo[1];
        }
        requestLoopControls(loop, *record);
    }
}

// Clears only the on flags, so bounds and period stay in the cells for the next time.
void VORLEditor::disableLoopPanVolumeLfos()
{
    const auto selected = loopManager.getSelectedLoop();
    for (const auto loop : processor.getVoiceHandles())
    {
        auto* record = findOrCreateLoopUiSettings(loop);
        if (record == nullptr)
            continue;
        record->lfo[0].enabled = record->lfo[1].enabled = false;
        // The editor's copy for the selected loop has to follow, or the footer would go on showing
        // these LFOs as on.
        if (sameLoop(selected, loop))
            editorLfo[0].enabled = editorLfo[1].enabled = false;
        requestLoopControls(loop, *record);
    }
}

void VORLEditor::presetLoopsReplaced()
{
    // The views are matched to the new loops first, so the sync that follows works from the
    // selection as it stands after the replacement.
    loopManager.reconcileLoopViews();
    syncSelectedLoop();
}
