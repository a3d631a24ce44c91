/*
 * Turns loop controls and the editor's global values into JSON objects and reads such objects back
 * over existing values. Writing goes through uiStateFromParameters for a loop and
 * buildSessionGlobalState for the rest; reading starts from base or current values, so a missing
 * key usually leaves its value as it was. Some documents lack certain keys, and that absence is
 * used to renumber the stored parameter selections. applySessionGlobalState has to run before
 * applySessionLoopUiStates, because the second adjusts selectedLoopParameter, which the first has
 * set.
 */
#include "state/SessionDocuments.h"

#include "controls/ControlClamps.h"
#include "controls/ControlModes.h"
#include "state/JsonReading.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
constexpr int globalParameterCount = 19;
constexpr int lastLoopParameterKind = 46;
constexpr double maxDocumentPercent = 100.0;
constexpr int recordThresholdPosition = 3; // documents without the threshold knew one global kind fewer
constexpr int firstKindAfterTapeStop = 9;  // documents without tapeStopMode knew one loop kind fewer

// JSON has no infinity, so minus infinity is written as minVolumeDb. Other values pass through
// unchanged.
juce::var volumeToJson(double dB)
{
    return std::isinf(dB) && dB < 0.0 ? minVolumeDb : dB;
}

juce::var percentsToJson(const std::array<double, maxLoopCount>& percents)
{
    juce::Array<juce::var> values;
    for (const double percent : percents)
        values.add(percent);
    return values;
}

// The key names are the document format and do not always match the field names: tapeBassFrequency
// is stored as tapeBassFrequencyHz, postLowpassFrequencyHz as postLowpassHz. applyLoopUiState has
// to look for the same keys. It does not read loopNumber, isPlaying or isRecording, which describe
// the loop at the moment the document was built.
juce::var uiStateFromParameters(const VoiceParameters& p, int loopNumber, bool isPlaying, bool isRecording)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("pan", p.pan);
    o->setProperty("volumeDb", volumeToJson(p.volumeDb));
    o->setProperty("inputWriteGain", p.inputWriteGain);
    o->setProperty("bufferKeepGain", p.bufferKeepGain);
    o->setProperty("bufferKeepFilterCutoffHz", p.bufferKeepFilterCutoffHz);
    o->setProperty("loopStartSeconds", p.loopStartSeconds);
    o->setProperty("loopLengthSeconds", p.loopLengthSeconds);
    o->setProperty("playbackRate", documentPlaybackRate(p.playbackRate));
    o->setProperty("fadeTimeSeconds", p.fadeTimeSeconds);
    o->setProperty("sendBus1", p.sendBus1);
    o->setProperty("tapeBias", p.tapeBias);
    o->setProperty("tapePregain", p.tapePregain);
    o->setProperty("tapeBassFrequencyHz", p.tapeBassFrequency);
    o->setProperty("tapeBassBoostDb", p.tapeBassBoost);
    o->setProperty("tapeBassQ", p.tapeBassQ);
    o->setProperty("tapeStopMode", static_cast<int>(p.tapeStopMode));
    o->setProperty("postLowpassHz", p.postLowpassFrequencyHz);
    o->setProperty("postLowpassQ", p.postLowpassQ);
    o->setProperty("postHighpassHz", p.postHighpassFrequencyHz);
    o->setProperty("postHighpassQ", p.postHighpassQ);
    o->setProperty("noteAttackSeconds", p.noteAttackSeconds);
    o->setProperty("noteDecaySeconds", p.noteDecaySeconds);
    o->setProperty("noteSustainLevel", p.noteSustainLevel);
    o->setProperty("noteReleaseSeconds", p.noteReleaseSeconds);
    o->setProperty("noteStartPercent", p.noteStartPercent);
    o->setProperty("resetEverySeconds", p.resetEverySeconds);
    o->setProperty("resetToPercent", p.resetToPercent);
    o->setProperty("midiChannelMode", static_cast<int>(p.midiChannelMode));
    o->setProperty("noteMode", static_cast<int>(p.noteMode));
    o->setProperty("recordMode", static_cast<int>(p.recordMode));
    o->setProperty("inputLivePercent", p.inputLivePercent);
    o->setProperty("dawSyncEnabled", p.dawSyncEnabled);
    o->setProperty("loopNumber", loopNumber);
    o->setProperty("loopInputPercentByLoopNumber", percentsToJson(p.loopInputPercentByLoopNumber));
    o->setProperty("isPlaying", isPlaying);
    o->setProperty("isRecording", isRecording);
    return o;
}

void readDocumentNumber(const juce::var& json, const char* key, double& value)
{
    value = getNumberProperty(json, key, value);
}

// A missing key keeps the old volume and only a key present with null means silence. hasProperty
// is asked first because getProperty gives void in both cases.
void readVolume(const juce::var& json, const char* key, double& value)
{
    // Silence written by a JSON writer that knows no infinity comes back as null.
    if (json.hasProperty(key) && json.getProperty(key, {}).isVoid())
        value = -std::numeric_limits<double>::infinity();
    else
        readDocumentNumber(json, key, value);
}

// A number outside the range is pulled to the nearest end, so with highest = 3 a 9 becomes 3 and a
// -1 becomes 0. Anything but a number leaves value alone.
void readDocumentMode(const juce::var& json, const char* key, std::int32_t& value, int highest)
{
    const auto v = json.getProperty(key, {});
    if (isJsonNumber(v))
        value = std::clamp(truncateToInt(static_cast<double>(v)), 0, highest);
}

// Accepts only a real JSON true or false; a 1 or the text "true" leaves value unchanged.
void readBool(const juce::var& json, const char* key, bool& value)
{
    const auto v = json.getProperty(key, {});
    if (v.isBool())
        value = static_cast<bool>(v);
}
} // namespace

// Describes a loop without any editor controls: the window length, the rate and the two flags come
// from state, the MIDI channel mode from first, and the settings not assigned here keep the
// VoiceParameters defaults. If the status is not ok, window start and length are 0, the rate is
// 1.0 and both flags are false.
juce::var buildLoopUiStateFromEngine(const LoopState& state, double windowStartSeconds, bool first,
                                     int loopNumber)
{
    VoiceParameters p;
    const bool known = state.status == EngineStatus::ok;
    p.loopStartSeconds = known && std::isfinite(windowStartSeconds) ? windowStartSeconds : 0.0;
    p.loopLengthSeconds = known ? state.windowLengthSeconds : 0.0;
    p.playbackRate = known ? state.currentRate : 1.0;
    p.midiChannelMode = first ? 1 : 0;
    return uiStateFromParameters(p, loopNumber, known && state.isPlaying, known && state.isRecording);
}

// The settings come from the editor's controls, and the engine state supplies just the playing and
// recording flags, both false unless its status is ok.
juce::var buildLoopUiState(const LoopControls& controls, int loopNumber, const LoopState& state)
{
    const bool known = state.status == EngineStatus::ok;
    return uiStateFromParameters(loopDocumentValues(controls).parameters, loopNumber,
                                 known && state.isPlaying, known && state.isRecording);
}

// Lays the document's values over a copy made from base, which itself stays unchanged. A ui that
// is not an object gives that copy back without reading anything.
LoopControls applyLoopUiState(const juce::var& ui, const LoopControls& base)
{
    auto applied = loopDocumentValues(base);
    if (!ui.isObject())
        return applied;
    auto& s = applied.parameters;
    readDocumentNumber(ui, "pan", s.pan);
    readVolume(ui, "volumeDb", s.volumeDb);
    readDocumentNumber(ui, "inputWriteGain", s.inputWriteGain);
    readDocumentNumber(ui, "bufferKeepGain", s.bufferKeepGain);
    readDocumentNumber(ui, "bufferKeepFilterCutoffHz", s.bufferKeepFilterCutoffHz);
    // Applied whether or not the key was there, so a cutoff taken over from base is limited too.
    s.bufferKeepFilterCutoffHz = clampKeepFilterHz(s.bufferKeepFilterCutoffHz);
    readDocumentNumber(ui, "loopStartSeconds", s.loopStartSeconds);
    readDocumentNumber(ui, "loopLengthSeconds", s.loopLengthSeconds);
    readDocumentNumber(ui, "playbackRate", s.playbackRate);
    readDocumentNumber(ui, "fadeTimeSeconds", s.fadeTimeSeconds);
    readDocumentNumber(ui, "sendBus1", s.sendBus1);
    readDocumentNumber(ui, "tapeBias", s.tapeBias);
    readDocumentNumber(ui, "tapePregain", s.tapePregain);
    readDocumentNumber(ui, "tapeBassFrequencyHz", s.tapeBassFrequency);
    s.tapeBassFrequency = bassFrequencyOnNote(s.tapeBassFrequency);
    readDocumentNumber(ui, "tapeBassBoostDb", s.tapeBassBoost);
    readDocumentNumber(ui, "tapeBassQ", s.tapeBassQ);
    // The last argument is the highest mode accepted; a mode added above it would be read back as
    // this one until the limit is raised.
    readDocumentMode(ui, "tapeStopMode", s.tapeStopMode, 3);
    readDocumentNumber(ui, "postLowpassHz", s.postLowpassFrequencyHz);
    readDocumentNumber(ui, "postLowpassQ", s.postLowpassQ);
    readDocumentNumber(ui, "postHighpassHz", s.postHighpassFrequencyHz);
    readDocumentNumber(ui, "postHighpassQ", s.postHighpassQ);
    readDocumentNumber(ui, "noteAttackSeconds", s.noteAttackSeconds);
    readDocumentNumber(ui, "noteDecaySeconds", s.noteDecaySeconds);
    readDocumentNumber(ui, "noteSustainLevel", s.noteSustainLevel);
    readDocumentNumber(ui, "noteReleaseSeconds", s.noteReleaseSeconds);
    readDocumentNumber(ui, "noteStartPercent", s.noteStartPercent);
    readDocumentNumber(ui, "resetEverySeconds", s.resetEverySeconds);
    readDocumentNumber(ui, "resetToPercent", s.resetToPercent);
    readDocumentMode(ui, "midiChannelMode", s.midiChannelMode, 17);
    readDocumentMode(ui, "noteMode", s.noteMode, 1);
    readDocumentMode(ui, "recordMode", s.recordMode, 1);
    readDocumentNumber(ui, "inputLivePercent", s.inputLivePercent);
    s.inputLivePercent = std::clamp(s.inputLivePercent, 0.0, maxDocumentPercent);
    readBool(ui, "dawSyncEnabled", s.dawSyncEnabled);
    if (const auto* inputs = ui.getProperty("loopInputPercentByLoopNumber", {}).getArray())
    {
        // Extra elements are ignored, and a short array leaves the later slots at base's values.
        // An element that is not a number also keeps its slot, so [50, null, 120] gives 50, base's
        // second percentage and 100.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(inputs->size()), maxLoopCount);
        for (std::size_t k = 0; k < count; ++k)
            if (const auto& element = inputs->getReference(static_cast<int>(k)); isJsonNumber(element))
                s.loopInputPercentByLoopNumber[k] =
                    std::clamp(static_cast<double>(element), 0.0, maxDocumentPercent);
    }
    // Both flags end false even when the ui brought a new window, whatever base had in them.
    applied.loopLengthChanged = false;
    applied.loopStartChanged = false;
    return applied;
}

juce::var buildSessionLoopUiStates(SessionEditor& editor, LoopListOwner& owner)
{
    auto* states = new juce::DynamicObject();
    const auto& records = editor.getSessionLoopControls();
    for (const auto handle : owner.getVoiceHandles())
    {
        const auto key = voiceHandleKey(handle);
        const auto found = records.find(key);
        // A loop without a record of its own is written with what captureCurrentLoopControls
        // returns, the same fallback applySessionLoopUiStates uses when reading.
        const auto controls = found != records.end() ? found->second : editor.captureCurrentLoopControls();
        const int loopNumber = owner.lookupLoopNumber(handle).value_or(0);
        // The unsigned key is printed as a signed number, so a key with its top bit set gives
        // negative text; applySessionLoopUiStates casts it back to the same 64 bits.
        states->setProperty(juce::String(static_cast<juce::int64>(key)),
                            buildLoopUiState(controls, loopNumber, owner.getEngine().getLoopState(handle)));
    }
    return states;
}

juce::var buildSessionGlobalState(SessionEditor& editor, LoopListOwner& owner)
{
    const auto& g = editor.getEditorGlobalValues();
    auto* o = new juce::DynamicObject();
    // True for every mode except off. The exact mode follows under its own key, and
    // applySessionGlobalState looks at this boolean only when that key is missing.
    o->setProperty("quantizeLoopLength",
                   static_cast<LengthQuantizeMode>(g.lengthQuantizeMode) != LengthQuantizeMode::off);
    o->setProperty("lengthQuantizeMode", static_cast<int>(g.lengthQuantizeMode));
    o->setProperty("rateScaleMode", static_cast<int>(g.rateScaleMode));
    o->setProperty("quantizeBpm", g.quantizeBpm);
    o->setProperty("gridPatternsByTile", owner.writeGridPatternsJson());
    o->setProperty("monomeLoopAssignmentsByTile", owner.writeGridTileAssignmentsJson());
    o->setProperty("recordChainEnabled", g.recordChainEnabled);
    o->setProperty("autoTruncationEnabled", g.autoTruncationEnabled);
    o->setProperty("recordThresholdDb", g.recordThresholdDb);
    o->setProperty("inputDb", volumeToJson(g.inputDb));
    o->setProperty("dryDb", volumeToJson(g.dryDb));
    o->setProperty("wetDb", volumeToJson(g.wetDb));
    o->setProperty("reverbPredelayMs", g.reverbPredelayMs);
    o->setProperty("reverbInputAmountPercent", g.reverbInputAmountPercent);
    o->setProperty("reverbInputLowpassHz", g.reverbInputLowpassHz);
    o->setProperty("reverbInputHighpassHz", g.reverbInputHighpassHz);
    o->setProperty("reverbDampingHz", g.reverbDampingHz);
    o->setProperty("reverbModFrequencyHz", g.reverbModFrequencyHz);
    o->setProperty("reverbModDepthMs", g.reverbModDepthMs);
    o->setProperty("reverbShimmerPercent", g.reverbShimmerPercent);
    o->setProperty("selectedGlobalParameter", g.selectedGlobalParameter);
    // Stored as the editor gives it: a kind here, a footer slot in other builds of the editor.
    o->setProperty("selectedLoopParameter", g.selectedLoopParameter);
    o->setProperty("loopMode", editor.isLoopMode());
    return o;
}

void applySessionGlobalState(SessionEditor& editor, LoopListOwner& owner, const juce::var& doc)
{
    if (!doc.isObject())
        return;
    auto& g = editor.getEditorGlobalValues();
    // The numeric mode, limited to 0..6, wins over the boolean. Without it, quantizeLoopLength
    // true means eighth, and anything else, a missing key included, means off.
    if (doc.hasProperty("lengthQuantizeMode"))
        g.lengthQuantizeMode = static_cast<std::uint8_t>(std::clamp(
            truncateToInt(getNumberProperty(doc, "lengthQuantizeMode", g.lengthQuantizeMode)), 0, 6));
    else
    {
        const auto quantize = doc.getProperty("quantizeLoopLength", {});
        g.lengthQuantizeMode = static_cast<std::uint8_t>(quantize.isBool() && static_cast<bool>(quantize)
                                                             ? LengthQuantizeMode::eighth
                                                             : LengthQuantizeMode::off);
    }
    // Unlike the values around it, a missing scale mode falls back to 0 and not to the current
    // mode.
    g.rateScaleMode = static_cast<std::uint8_t>(
        std::clamp(truncateToInt(getNumberProperty(doc, "rateScaleMode", 0.0)), 0, 3));
    g.quantizeBpm = getNumberProperty(doc, "quantizeBpm", g.quantizeBpm);

    owner.readGridPatternsJson(doc.getProperty("gridPatternsByTile", {}));
    owner.readGridTileAssignmentsJson(doc.getProperty("monomeLoopAssignmentsByTile", {}));

    readBool(doc, "recordChainEnabled", g.recordChainEnabled);
    readBool(doc, "autoTruncationEnabled", g.autoTruncationEnabled);
    g.recordThresholdDb =
        limitRecordThresholdDb(getNumberProperty(doc, "recordThresholdDb", g.recordThresholdDb));
    readVolume(doc, "inputDb", g.inputDb);
    readVolume(doc, "dryDb", g.dryDb);
    readVolume(doc, "wetDb", g.wetDb);
    readDocumentNumber(doc, "reverbPredelayMs", g.reverbPredelayMs);
    readDocumentNumber(doc, "reverbInputAmountPercent", g.reverbInputAmountPercent);
    readDocumentNumber(doc, "reverbInputLowpassHz", g.reverbInputLowpassHz);
    readDocumentNumber(doc, "reverbInputHighpassHz", g.reverbInputHighpassHz);
    readDocumentNumber(doc, "reverbDampingHz", g.reverbDampingHz);
    readDocumentNumber(doc, "reverbModFrequencyHz", g.reverbModFrequencyHz);
    readDocumentNumber(doc, "reverbModDepthMs", g.reverbModDepthMs);
    readDocumentNumber(doc, "reverbShimmerPercent", g.reverbShimmerPercent);

    // Without recordThresholdDb in the document, its positions from 3 up are one too low for
    // today's list: 5 becomes 6, while 2 stays. The INT32_MAX test keeps the increment from
    // overflowing, and the clamp then limits the result to 0..18.
    int global = truncateToInt(getNumberProperty(doc, "selectedGlobalParameter", g.selectedGlobalParameter));
    if (!doc.hasProperty("recordThresholdDb") && global >= recordThresholdPosition && global < INT32_MAX)
        ++global;
    g.selectedGlobalParameter = std::clamp(global, 0, globalParameterCount - 1);
    g.selectedLoopParameter =
        std::clamp(truncateToInt(getNumberProperty(doc, "selectedLoopParameter", g.selectedLoopParameter)), 0,
                   lastLoopParameterKind);

    editor.validateSelectedLoopParameter();
    editor.pushGlobalControls();
}

void applySessionLoopUiStates(SessionEditor& editor, const juce::var& states)
{
    const auto* object = states.getDynamicObject();
    if (object == nullptr)
        return;
    const auto& properties = object->getProperties();
    // One loop with tapeStopMode is enough to treat the whole document as using the current
    // numbering.
    bool anyTapeStopMode = false;
    for (const auto& property : properties)
        anyTapeStopMode =
            anyTapeStopMode || (property.value.isObject() && property.value.hasProperty("tapeStopMode"));
    // A reference into the editor's values, so the shift is stored directly. With no tapeStopMode
    // in the document, kind 9 becomes 10 and 8 stays 8. A second call for such a document would
    // shift again, so each call needs a fresh value from applySessionGlobalState.
    auto& selected = editor.getEditorGlobalValues().selectedLoopParameter;
    if (!anyTapeStopMode && selected >= firstKindAfterTapeStop && selected < INT32_MAX)
        ++selected;
    selected = std::clamp(selected, 0, lastLoopParameterKind);
    editor.validateSelectedLoopParameter();

    auto& records = editor.getSessionLoopControls();
    for (const auto& property : properties)
    {
        const auto key = static_cast<std::uint64_t>(property.name.toString().getLargeIntValue());
        const auto found = records.find(key);
        // base is a copy, so it stays valid when records[key] inserts a new entry. Records whose
        // keys are not in states are left as they are.
        const auto base = found != records.end() ? found->second : editor.captureCurrentLoopControls();
        records[key] = applyLoopUiState(property.value, base);
    }
}
} // namespace vorl
