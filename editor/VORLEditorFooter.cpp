// Footer editing: which kind is selected, stepping, typed values, drags, the host's view of an edit, and the
// LFO cells edited from the keys.
#include "editor/VORLEditor.h"

#include "controls/ParameterTable.h"
#include "editor/ParameterKindTable.h"
#include "processor/VORLProcessor.h"

#include <cmath>

namespace
{
constexpr int loopSlotCount = 47;
constexpr int globalCount = 19;
constexpr int quantizeBpmIndex = 5;
constexpr int quantizeResolutionIndex = 1;
constexpr int globalLfoKind = 62;
constexpr double dragPushIntervalSeconds = 0.125;
constexpr int dragPushFrames = 2048;

// A per-loop kind's value in a loop's parameters, as the footer shows it.
double loopKindValue(const vorl::VoiceParameters& p, int kind, std::optional<int> sourceLoopNumber)
{
    switch (kind)
    {
    case 0: return p.pan;
    case 1: return p.volumeDb;
    case 2: return p.bufferKeepGain;
    case 3: return p.inputWriteGain;
    case 4: return p.loopLengthSeconds;
    case 5: return p.loopStartSeconds;
    case 6: return p.playbackRate;
    case 7: return p.fadeTimeSeconds;
    case 8: return p.sendBus1;
    case 9: return p.tapeStopMode;
    case 10: return p.tapeBias;
    case 11: return p.tapePregain;
    case 12: return vorl::footerBassNoteOfHz(p.tapeBassFrequency);
    case 13: return p.tapeBassBoost;
    case 14: return p.tapeBassQ;
    case 15: return p.postLowpassFrequencyHz;
    case 16: return p.postLowpassQ;
    case 17: return p.postHighpassFrequencyHz;
    case 18: return p.postHighpassQ;
    case 19: return p.noteAttackSeconds;
    case 20: return p.noteDecaySeconds;
    case 21: return p.noteSustainLevel;
    case 22: return p.noteReleaseSeconds;
    case 23: return p.noteStartPercent;
    case 24: return p.dawSyncEnabled ? 1.0 : 0.0;
    case 25: return p.midiChannelMode;
    case 26: return p.noteMode;
    case 27: return p.recordMode;
    case 43: return p.resetEverySeconds;
    case 44: return p.resetToPercent;
    case 45: return p.bufferKeepFilterCutoffHz;
    case 46: return p.inputLivePercent;
    default:
        if (sourceLoopNumber && *sourceLoopNumber >= 1 &&
            *sourceLoopNumber <= static_cast<int>(vorl::maxLoopCount))
            return p.loopInputPercentByLoopNumber[static_cast<std::size_t>(*sourceLoopNumber - 1)];
        return 0.0;
    }
}
} // namespace

double VORLEditor::nowSeconds() const
{
    return processor.nowSeconds();
}

vorl::LengthQuantizeContext VORLEditor::getLengthQuantize() const
{
    return {lengthQuantizeMode, editValues[51]};
}

vorl::KindLimits VORLEditor::kindLimits(int kind) const
{
    return {getParameterMinimum(kind), getParameterMaximum(kind), getParameterStep(kind)};
}

void VORLEditor::validateSelectedLoopParameter()
{
    const auto sourceExists = [this](int kind)
    {
        const auto slot = vorl::inputSlotOfKind(kind);
        const auto loop = loopManager.getSelectedLoop();
        return !slot || (loop && processor.getInputSourceLoopNumber(*loop, *slot).has_value());
    };
    if (sourceExists(vorl::loopSlotKind(selectedLoopParameter)))
        return;
    for (const int slot : vorl::loopParameterDisplayOrder)
        if (sourceExists(vorl::loopSlotKind(slot)))
        {
            selectedLoopParameter = slot;
            return;
        }
}

void VORLEditor::selectNextLoopParameter(int direction)
{
    validateSelectedLoopParameter();
    const auto& order = vorl::loopParameterDisplayOrder;
    const auto found = std::find(order.begin(), order.end(), selectedLoopParameter);
    const int position = found == order.end() ? 0 : static_cast<int>(found - order.begin());
    const auto loop = loopManager.getSelectedLoop();
    for (int distance = 1; distance <= loopSlotCount; ++distance)
    {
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
        if (index != quantizeBpmIndex || isLoopLengthQuantized())
        {
            selectedGlobalParameter = index;
            return;
        }
    }
}

double VORLEditor::stepAcceleration(double amount, int direction)
{
    return acceleration.apply(amount, direction, nowSeconds() * 1000.0);
}

void VORLEditor::adjustSelectedParameter(double amount)
{
    if (isLoopMode())
        validateSelectedLoopParameter();
    const int kind = getSelectedParameterKind();
    const int d = amount >= 0.0 ? 1 : -1;
    const int n = std::max(1, static_cast<int>(std::floor(std::abs(amount) + 1e-9)));
    const double v = getParameterValue(kind);
    const auto quantize = getLengthQuantize();
    const double unit = quantize.unitSeconds();
    double result = v;
    switch (kind)
    {
    case vorl::presetKind:
        for (int i = 0; i < n; ++i)
            presetStore.step(d);
        return;
    case 48: result = std::clamp(static_cast<double>(lengthQuantizeMode) + d * n, 0.0, 6.0); break;
    case vorl::loopLengthKind:
        result =
            vorl::stepLoopLength(v, amount, unit, getWindowMaximum(kind, getSelectedLoopCapacitySeconds()));
        break;
    case 43:
        result = quantize.quantized() ? vorl::stepResetEveryQuantized(v, amount, unit)
                                      : v + getParameterStep(kind) * amount;
        break;
    case 6: result = vorl::stepRate(v, amount, static_cast<int>(editValues[63])); break;
    case 12: result = amount > 0.0 ? v + 1.0 : v - 1.0; break;
    case 15:
    case 17:
    case 57:
    case 58:
    case 59:
    case 60:
        result = vorl::stepFrequency(v, amount, getParameterMinimum(kind), getParameterMaximum(kind));
        break;
    case 45: result = vorl::stepKeepFrequency(v, amount, 0.0, vorl::maxKeepFrequencyHz); break;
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

void VORLEditor::storeEditValue(int kind, double value)
{
    globalValuesLent = false;
    editValues[static_cast<std::size_t>(vorl::clampKindIndex(kind))] = value;
    if (kind == vorl::presetKind)
        presetStore.setSelectedIndex(static_cast<int>(value));
    if (kind == 48)
        lengthQuantizeMode = static_cast<std::uint8_t>(value);
}

void VORLEditor::setParameterValue(int kind, double x)
{
    if (kind < 0 || kind > vorl::lastKind)
        return;
    if (const auto slot = vorl::inputSlotOfKind(kind))
    {
        const auto loop = loopManager.getSelectedLoop();
        if (!loop || !processor.getInputSourceLoopNumber(*loop, *slot))
            return;
    }
    const bool globalLfoBefore = editValues[globalLfoKind] >= 0.5;
    double v = std::clamp(x, getParameterMinimum(kind), getParameterMaximum(kind));
    switch (kind)
    {
    case 9: v = std::clamp(std::nearbyint(v), 0.0, 3.0); break;
    case 12: v = std::nearbyint(v); break;
    case 25: v = std::clamp(std::nearbyint(v), 0.0, 17.0); break;
    case 26:
    case 27: v = std::clamp(std::nearbyint(v), 0.0, 1.0); break;
    case 24:
    case 49:
    case globalLfoKind:
    case 64: v = v >= 0.5 ? 1.0 : 0.0; break;
    case vorl::loopLengthKind: lengthEdited = true; break;
    case vorl::loopStartKind: startEdited = true; break;
    case 43:
        if (isLoopLengthQuantized())
            v = vorl::snapResetEvery(v, getLengthQuantize().unitSeconds());
        break;
    case 45: v = vorl::clampFrequencyHz(v); break;
    case vorl::presetKind: v = std::clamp(std::nearbyint(v), 0.0, 15.0); break;
    case 48: v = std::clamp(std::nearbyint(v), 0.0, 6.0); break;
    case 51: v = vorl::roundHalfAwayFromZero(v); break;
    case 63: v = std::clamp(std::nearbyint(v), 0.0, 3.0); break;
    default: break;
    }
    storeEditValue(kind, v);

    const bool globalLfoAfter = editValues[globalLfoKind] >= 0.5;
    if (kind == globalLfoKind && globalLfoAfter != globalLfoBefore)
    {
        if (globalLfoAfter)
            enableLoopPanVolumeLfos();
        else
            disableLoopPanVolumeLfos();
    }
    if (vorl::isLfoCapable(kind))
        vorl::widenIdleLfoRange(kind, lfoCellOf(kind), v, getParameterMinimum(kind),
                                getParameterMaximum(kind));
}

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

void VORLEditor::setParameterFromDragFraction(double fraction)
{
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
    if (kind == 6)
        value = vorl::rateFromDragFraction(p);
    else if (kind == 1)
        value = vorl::fieldYToVolumeDb(p);
    else if (kind == vorl::loopLengthKind && !quantized)
    {
        const double pivot = std::clamp(2.0, lo, hi);
        if (hi <= pivot + 1e-12)
            value = lo + (hi - lo) * (1.0 - p);
        else if (p <= 0.7)
            value = hi + (pivot - hi) * (p / 0.7);
        else
            value = pivot + (lo - pivot) * ((p - 0.7) / 0.3);
        if (value <= pivot + 1e-12)
            value = std::clamp(vorl::roundHalfAwayFromZero(value * 1000.0) / 1000.0, lo, pivot);
    }
    else if (kind == 43 && quantized)
        value = vorl::snapResetEvery(value, getLengthQuantize().unitSeconds());
    setParameterValue(kind, value);

    if (!vorl::isLoopKind(kind))
    {
        pushGlobalControls();
        repaint();
        return;
    }
    if (kind == 43 && quantized)
    {
        pushSelectedLoopSettings();
        notifyHostParameter(kind);
        repaint();
        return;
    }
    if (kind != vorl::loopLengthKind && kind != vorl::loopStartKind)
        pushSelectedLoopSettings();
    else
    {
        const double now = nowSeconds();
        const double rate = processor.getEngineSampleRate() > 0.0 ? processor.getEngineSampleRate() : 48000.0;
        const double delta = dragPushFrames / rate;
        const bool edited = lengthEdited || startEdited;
        const bool dueByTime = !windowPushedInDrag || now - lastWindowPushSeconds >= dragPushIntervalSeconds;
        const bool moved = !windowPushedInDrag ||
                           std::abs(editValues[vorl::loopStartKind] - lastPushedStart) >= delta ||
                           std::abs(editValues[vorl::loopLengthKind] - lastPushedLength) >= delta;
        if (!edited || (dueByTime && moved))
        {
            pushSelectedLoopSettings();
            lastWindowPushSeconds = now;
            lastPushedStart = editValues[vorl::loopStartKind];
            lastPushedLength = editValues[vorl::loopLengthKind];
            windowPushedInDrag = true;
        }
    }
    notifyHostParameter(kind);
    repaint();
}

void VORLEditor::endBackgroundDrag()
{
    if (isLoopMode() && (lengthEdited || startEdited))
        pushSelectedLoopSettings();
    windowPushedInDrag = false;
}

void VORLEditor::notifyHostParameter(int kind)
{
    const auto index = vorl::hostParameterIndexForKind(kind);
    if (!index)
        return;
    processor.beginParameterGesture(*index);
    processor.setParameterValue(*index, getParameterValue(kind));
    processor.endParameterGesture(*index);
}

bool VORLEditor::beginValueEntry()
{
    const int kind = getSelectedParameterKind();
    if (valueEntryOpen || hideControls || !vorl::isTextEditable(kind) || lfoCellOf(kind).enabled)
        return false;
    const auto line = getValueLineBounds();
    if (!line || line->isEmpty())
        return false;
    valueEntryOpen = true;
    valueEntryKind = kind;
    valueEntryStartValue = getParameterValue(kind);
    valueEditor.setText(
        vorl::editTextForValue(kind, valueEntryStartValue, getLengthQuantize(), getParameterStep(kind)),
        false);
    valueEditor.setBounds(line->reduced(1));
    valueEditor.setVisible(true);
    valueEditor.grabKeyboardFocus();
    valueEditor.selectAll();
    repaint();
    return true;
}

void VORLEditor::commitValueEntry()
{
    if (!valueEntryOpen)
        return;
    const auto parsed = vorl::parseValueText(valueEntryKind, valueEditor.getText(), valueEntryStartValue,
                                             getLengthQuantize());
    const int kind = valueEntryKind;
    cancelValueEntry();
    if (parsed)
        setParameterFromText(kind, *parsed);
}

void VORLEditor::cancelValueEntry()
{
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
    return editorLfo[static_cast<std::size_t>(vorl::clampKindIndex(kind))];
}

bool VORLEditor::isSelectedParameterLfoOn()
{
    return lfoCellOf(getSelectedParameterKind()).enabled;
}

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
        if (kind == vorl::loopLengthKind)
            lengthEdited = false;
        if (kind == vorl::loopStartKind)
            startEdited = false;
    }
    else
    {
        const double value = getParameterValue(kind);
        const double now = nowSeconds();
        vorl::initLfoCell(kind, cell, value, kindLimits(kind));
        vorl::alignLfoPhase(cell, now, value, vorl::lfoAngle(cell, now));
    }
    if (vorl::isLoopKind(kind))
        pushSelectedLoopSettings();
    else
        pushGlobalControls();
}

void VORLEditor::adjustSelectedLfo(double amount, int which)
{
    if (isLoopMode())
        validateSelectedLoopParameter();
    const int kind = getSelectedParameterKind();
    auto& cell = lfoCellOf(kind);
    if (!cell.enabled)
        return;
    const double now = nowSeconds();
    if (which == 2)
        vorl::adjustLfoPeriod(cell, amount, now);
    else
        vorl::adjustLfoBound(cell, which, amount, kindLimits(kind), getParameterValue(kind), now);
    if (vorl::isLoopKind(kind))
        pushSelectedLoopSettings();
    else
        pushGlobalControls();
    repaint();
}

void VORLEditor::enableLoopPanVolumeLfos()
{
    const double now = nowSeconds();
    const auto selected = loopManager.getSelectedLoop();
    for (const auto loop : processor.getVoiceHandles())
    {
        auto controls = processor.getPublishedLoopControls(loop);
        if (!controls)
            continue;
        if (sameLoop(selected, loop))
        {
            controls->lfos[0] = editorLfo[0];
            controls->lfos[1] = editorLfo[1];
        }
        const std::pair<int, double> cells[] = {{0, controls->parameters.pan},
                                                {1, controls->parameters.volumeDb}};
        for (const auto& [kind, value] : cells)
        {
            auto& cell = controls->lfos[static_cast<std::size_t>(kind)];
            const bool wasOn = cell.enabled;
            cell.enabled = true;
            vorl::initLfoCell(kind, cell, value,
                              kind == 0 ? vorl::KindLimits{-1.0, 1.0, 0.05}
                                        : vorl::KindLimits{-160.0, 12.0, 1.0});
            if (!wasOn)
                vorl::alignLfoPhase(cell, now, value, vorl::lfoAngle(cell, now));
        }
        if (sameLoop(selected, loop))
        {
            editorLfo[0] = controls->lfos[0];
            editorLfo[1] = controls->lfos[1];
        }
        controls->pushPending = true;
        processor.requestLoopControls(loop, *controls);
    }
}

void VORLEditor::disableLoopPanVolumeLfos()
{
    const auto selected = loopManager.getSelectedLoop();
    for (const auto loop : processor.getVoiceHandles())
    {
        auto controls = processor.getPublishedLoopControls(loop);
        if (!controls)
            continue;
        if (sameLoop(selected, loop))
        {
            editorLfo[0].enabled = editorLfo[1].enabled = false;
            controls->lfos[0] = editorLfo[0];
            controls->lfos[1] = editorLfo[1];
        }
        controls->lfos[0].enabled = controls->lfos[1].enabled = false;
        controls->pushPending = true;
        processor.requestLoopControls(loop, *controls);
    }
}

//==================================================================================================
// Hand-offs to the processor: least forms until the per-loop records land.

void VORLEditor::loadEditValuesFromLoop(vorl::VoiceHandle loop)
{
    std::optional<vorl::VoiceParameters> parameters;
    std::optional<vorl::LoopControls> controls = processor.getPublishedLoopControls(loop);
    if (controls)
        parameters = controls->parameters;
    else
        parameters = processor.makeVoiceParameters(loop);
    if (!parameters)
        return;
    for (int kind = 0; kind < vorl::firstGlobalKind; ++kind)
    {
        std::optional<int> source;
        if (const auto slot = vorl::inputSlotOfKind(kind))
            source = processor.getInputSourceLoopNumber(loop, *slot);
        editValues[static_cast<std::size_t>(kind)] = loopKindValue(*parameters, kind, source);
        editorLfo[static_cast<std::size_t>(kind)] =
            controls ? controls->lfos[static_cast<std::size_t>(kind)] : vorl::ParameterLfo{};
    }
    lengthEdited = controls && controls->loopLengthChanged;
    startEdited = controls && controls->loopStartChanged;
}

std::optional<vorl::LoopControls> VORLEditor::makeSelectedLoopControls() const
{
    const auto loop = loopManager.getSelectedLoop();
    if (!loop)
        return std::nullopt;
    auto controls = processor.getPublishedLoopControls(*loop);
    if (!controls)
    {
        const auto parameters = processor.makeVoiceParameters(*loop);
        if (!parameters)
            return std::nullopt;
        controls = vorl::makeLoopControls(*parameters);
    }
    vorl::InputSlotSources sources{};
    for (int slot = 0; slot < static_cast<int>(vorl::inputSlotCount); ++slot)
        sources[static_cast<std::size_t>(slot)] = processor.getInputSourceLoopNumber(*loop, slot).value_or(0);
    for (int kind = 0; kind < vorl::firstGlobalKind; ++kind)
    {
        bool lengthChanged = false, startChanged = false;
        vorl::writeParameterKindValue(controls->parameters, vorl::kindAt(static_cast<std::size_t>(kind)),
                                      editValues[static_cast<std::size_t>(kind)], sources, lengthChanged,
                                      startChanged);
        controls->lfos[static_cast<std::size_t>(kind)] = editorLfo[static_cast<std::size_t>(kind)];
    }
    controls->loopLengthChanged = lengthEdited;
    controls->loopStartChanged = startEdited;
    controls->pushPending = true;
    return controls;
}

void VORLEditor::pushSelectedLoopSettings()
{
    const auto loop = loopManager.getSelectedLoop();
    if (const auto controls = makeSelectedLoopControls(); loop && controls)
        processor.requestLoopControls(*loop, *controls);
}

vorl::EditorGlobalValues& VORLEditor::getEditorGlobalValues()
{
    auto& g = globalValues;
    g.lengthQuantizeMode = lengthQuantizeMode;
    g.rateScaleMode = static_cast<std::uint8_t>(editValues[63]);
    g.recordChainEnabled = editValues[49] >= 0.5;
    g.autoTruncationEnabled = editValues[64] >= 0.5;
    g.recordThresholdDb = editValues[50];
    g.quantizeBpm = editValues[51];
    g.inputDb = editValues[52];
    g.dryDb = editValues[53];
    g.wetDb = editValues[54];
    g.reverbPredelayMs = editValues[55];
    g.reverbInputAmountPercent = editValues[56];
    g.reverbInputLowpassHz = editValues[57];
    g.reverbInputHighpassHz = editValues[58];
    g.reverbDampingHz = editValues[59];
    g.reverbModFrequencyHz = editValues[60];
    g.reverbModDepthMs = editValues[61];
    g.reverbShimmerPercent = editValues[65];
    g.selectedGlobalParameter = selectedGlobalParameter;
    g.selectedLoopParameter = selectedLoopParameter;
    globalValuesLent = true;
    return g;
}

void VORLEditor::pushGlobalControls()
{
    if (globalValuesLent)
    {
        // A preset or a session wrote the values it was lent.
        const auto& g = globalValues;
        lengthQuantizeMode = g.lengthQuantizeMode;
        editValues[48] = g.lengthQuantizeMode;
        editValues[63] = g.rateScaleMode;
        editValues[49] = g.recordChainEnabled ? 1.0 : 0.0;
        editValues[64] = g.autoTruncationEnabled ? 1.0 : 0.0;
        editValues[50] = g.recordThresholdDb;
        editValues[51] = g.quantizeBpm;
        editValues[52] = g.inputDb;
        editValues[53] = g.dryDb;
        editValues[54] = g.wetDb;
        editValues[55] = g.reverbPredelayMs;
        editValues[56] = g.reverbInputAmountPercent;
        editValues[57] = g.reverbInputLowpassHz;
        editValues[58] = g.reverbInputHighpassHz;
        editValues[59] = g.reverbDampingHz;
        editValues[60] = g.reverbModFrequencyHz;
        editValues[61] = g.reverbModDepthMs;
        editValues[65] = g.reverbShimmerPercent;
        globalValuesLent = false;
    }
    vorl::GlobalControls controls;
    controls.overrides = vorl::makeGlobalControlUpdate(getEditorGlobalValues());
    globalValuesLent = false;
    controls.lfos = editorLfo;
    for (std::size_t kind = 0; kind < vorl::loopParameterKindCount; ++kind)
        controls.lfos[kind] = {};
    controls.applyPending = true;
    processor.requestGlobalControls(controls);
}

void VORLEditor::presetLoopsReplaced()
{
    loopManager.refreshLoops(false);
    syncSelectedLoop();
}
