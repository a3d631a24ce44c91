/*
 * Turns a published control snapshot into JSON text and lays such text back over the loops and
 * settings that exist. Writing walks the loop list, finds each loop's controls by its handle and
 * adds the saved region to the element. Reading starts from the caller's base values and lets the
 * document replace what it names. Elements that are malformed or match no loop are skipped one by
 * one, while empty text or a root that is not an object refuses the whole document. Regions are
 * read by a separate pass that needs no loop list.
 */
#include "state/StateDocument.h"

#include "controls/ControlClamps.h"
#include "state/JsonReading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vorl
{
namespace
{
constexpr int maxDecimalPlaces = 15;
// A loop element's region, in frames of the loop's record in the chunk.
constexpr const char* regionStartKey = "regionStartFrame";
constexpr const char* regionEndKey = "regionEndFrame";
constexpr int oldestSchema = 1;
constexpr int maxLengthQuantizeMode = 6;
constexpr int maxRateScaleMode = 3;
constexpr double maxPercent = 100.0;

// Accepts a real JSON boolean alone: the number 1 or the text "true" gives the fallback, as does a
// missing key.
bool readJsonBool(const juce::var& object, const juce::Identifier& key, bool fallback)
{
    const auto value = object.getProperty(key, {});
    return value.isBool() ? static_cast<bool>(value) : fallback;
}

//==================================================================================================
// Writing

juce::var toJson(double value)
{
    return value;
}
juce::var toJson(std::int32_t value)
{
    return static_cast<int>(value);
}
// Needed so flags stay JSON booleans: without it a bool would promote to the integer overload and
// be written as 1 or 0, which readJsonBool refuses.
juce::var toJson(bool value)
{
    return value;
}

// Writes a sparse list: a cell neither enabled nor initialized is passed over, so each element
// carries its index instead of relying on its position. An initialized but disabled cell is
// written, which keeps its range, period and phase.
template <std::size_t Count> juce::var lfoCellsToJson(const std::array<ParameterLfo, Count>& cells)
{
    juce::Array<juce::var> written;
    for (std::size_t index = 0; index < Count; ++index)
    {
        const auto& cell = cells[index];
        if (!cell.enabled && !cell.initialized)
            continue;
        auto* object = new juce::DynamicObject();
        object->setProperty("index", static_cast<int>(index));
        object->setProperty("enabled", cell.enabled);
        object->setProperty("initialized", cell.initialized);
        object->setProperty("min", cell.min);
        object->setProperty("max", cell.max);
        object->setProperty("period", cell.period);
        object->setProperty("phase", cell.phase);
        written.add(juce::var(object));
    }
    return written;
}

juce::var globalToJson(const GlobalControls& global)
{
    auto* object = new juce::DynamicObject();
    const auto& o = global.overrides;
    // Tests whether an override is present, not its value, so 0 dB or a false flag is still
    // written; an absent one leaves no key, and the reader then turns to the setting in force.
    const auto setIfPresent = [object](const char* key, const auto& value)
    {
        if (value)
            object->setProperty(key, toJson(*value));
    };
    setIfPresent("inputDb", o.inputDb);
    setIfPresent("dryDb", o.dryDb);
    setIfPresent("wetDb", o.wetDb);
    if (o.lengthQuantizeMode)
        object->setProperty("lengthQuantizeMode", static_cast<int>(*o.lengthQuantizeMode));
    if (o.rateScaleMode)
        object->setProperty("rateScaleMode", std::min(static_cast<int>(*o.rateScaleMode), maxRateScaleMode));
    setIfPresent("lengthQuantizeBpm", o.lengthQuantizeBpm);
    setIfPresent("reverbPredelayMs", o.reverbPredelayMs);
    setIfPresent("reverbInputAmountPercent", o.reverbInputAmountPercent);
    setIfPresent("reverbInputLowpassHz", o.reverbInputLowpassHz);
    setIfPresent("reverbInputHighpassHz", o.reverbInputHighpassHz);
    setIfPresent("reverbDampingHz", o.reverbDampingHz);
    setIfPresent("reverbModFrequencyHz", o.reverbModFrequencyHz);
    setIfPresent("reverbModDepthMs", o.reverbModDepthMs);
    setIfPresent("reverbShimmerPercent", o.reverbShimmerPercent);
    setIfPresent("recordChainEnabled", o.recordChainEnabled);
    setIfPresent("autoTruncationEnabled", o.autoTruncationEnabled);
    setIfPresent("recordThresholdDb", o.recordThresholdDb);
    object->setProperty("lfos", lfoCellsToJson(global.lfos));
    return object;
}

// The member name itself becomes the JSON key, so renaming a field in VORL_LOOP_VALUE_FIELDS
// changes the document format. Expects object and p in the scope where it expands.
#define VORL_WRITE_VALUE_KEY(type, name, initial) object->setProperty(#name, toJson(p.name));

juce::var loopToJson(int loopNumber, const LoopControls& controls)
{
    auto* object = new juce::DynamicObject();
    const auto& p = controls.parameters;
    object->setProperty("loopNumber", loopNumber);
    object->setProperty("pan", p.pan);
    // Silence is minus infinity, which JSON cannot hold (it would be written as null); the finite floor reads
    // back as silence.
    object->setProperty("volumeDb", std::isinf(p.volumeDb) && p.volumeDb < 0 ? minVolumeDb : p.volumeDb);
    VORL_LOOP_VALUE_FIELDS(VORL_WRITE_VALUE_KEY)
    object->setProperty("playbackRate", documentPlaybackRate(p.playbackRate));
    juce::Array<juce::var> inputs;
    for (const double percent : p.loopInputPercentByLoopNumber)
        inputs.add(percent);
    object->setProperty("loopInputPercentByLoopNumber", inputs);
    object->setProperty("lfos", lfoCellsToJson(controls.lfos));
    return object;
}

#undef VORL_WRITE_VALUE_KEY

//==================================================================================================
// Reading

// Global LFO cells of older schemas were numbered before some per-loop kinds existed; each rule moves its
// threshold index onto the first global kind.
int renumberGlobalLfoIndex(int index, int schema)
{
    struct Rule
    {
        int schema;
        int threshold;
    };
    // In schema 2, index 43 becomes firstGlobalKind and 45 becomes firstGlobalKind + 2, while 42
    // is below the threshold and stays. A schema without a rule, such as 5, keeps its indices.
    constexpr Rule rules[] = {{1, 28}, {2, 43}, {3, 45}, {4, 46}};
    constexpr int firstGlobalKind = static_cast<int>(loopParameterKindCount);
    for (const auto& rule : rules)
        if (rule.schema == schema && index >= rule.threshold)
            return index + (firstGlobalKind - rule.threshold);
    return index;
}

// A cell that names just its index comes out disabled, ranging 0 to 1, with period 2 and phase 0.
// Ranges are not checked here.
ParameterLfo readLfoCell(const juce::var& element)
{
    ParameterLfo cell;
    cell.enabled = readJsonBool(element, "enabled", false);
    cell.initialized = readJsonBool(element, "initialized", false);
    cell.min = readJsonDouble(element, "min", 0.0);
    cell.max = readJsonDouble(element, "max", 1.0);
    cell.period = readJsonDouble(element, "period", 2.0);
    cell.phase = readJsonDouble(element, "phase", 0.0);
    return cell;
}

// Apart from lengthQuantizeMode, each override ends up holding a value: a key the document lacks
// is filled from inForce or, for rateScaleMode, with 0.
void readGlobal(const juce::var& json, int schema, const GlobalSettings& inForce, GlobalControls& global)
{
    auto& o = global.overrides;
    o.inputDb = readJsonDouble(json, "inputDb", inForce.inputDb);
    o.dryDb = readJsonDouble(json, "dryDb", inForce.dryDb);
    o.wetDb = readJsonDouble(json, "wetDb", inForce.wetDb);
    // Kept whole: 120.5 becomes 121.
    o.lengthQuantizeBpm = std::round(readJsonDouble(json, "lengthQuantizeBpm", inForce.lengthQuantizeBpm));
    o.reverbPredelayMs = readJsonDouble(json, "reverbPredelayMs", inForce.reverbPredelayMs);
    o.reverbInputAmountPercent =
        readJsonDouble(json, "reverbInputAmountPercent", inForce.reverbInputAmountPercent);
    o.reverbInputLowpassHz = readJsonDouble(json, "reverbInputLowpassHz", inForce.reverbInputLowpassHz);
    o.reverbInputHighpassHz = readJsonDouble(json, "reverbInputHighpassHz", inForce.reverbInputHighpassHz);
    o.reverbDampingHz = readJsonDouble(json, "reverbDampingHz", inForce.reverbDampingHz);
    o.reverbModFrequencyHz = readJsonDouble(json, "reverbModFrequencyHz", inForce.reverbModFrequencyHz);
    o.reverbModDepthMs = readJsonDouble(json, "reverbModDepthMs", inForce.reverbModDepthMs);
    o.reverbShimmerPercent = readJsonDouble(json, "reverbShimmerPercent", inForce.reverbShimmerPercent);
    o.recordThresholdDb = readJsonDouble(json, "recordThresholdDb", inForce.recordThresholdDb);

    // Kept as published unless the document names it.
    if (json.hasProperty("lengthQuantizeMode"))
        o.lengthQuantizeMode = static_cast<std::uint8_t>(std::clamp(
            truncateToInt(readJsonDouble(json, "lengthQuantizeMode", 0.0)), 0, maxLengthQuantizeMode));
    o.rateScaleMode = static_cast<std::uint8_t>(
        std::clamp(truncateToInt(readJsonDouble(json, "rateScaleMode", 0.0)), 0, maxRateScaleMode));
    o.recordChainEnabled = readJsonBool(json, "recordChainEnabled", inForce.recordChainEnabled);
    o.autoTruncationEnabled = readJsonBool(json, "autoTruncationEnabled", inForce.autoTruncationEnabled);
    global.applyPending = true;

    // Cleared before reading because the list is sparse: a cell the document does not mention must
    // end up off rather than keep its published state. This holds even when the document has no
    // lfos array.
    global.lfos.fill(ParameterLfo{});
    if (const auto* cells = json.getProperty("lfos", {}).getArray())
    {
        for (const auto& element : *cells)
        {
            if (!element.isObject())
                continue;
            // A missing index reads as -1, which no rule moves, and the range check below drops
            // it. The check has to follow renumbering, since it is the shifted index that
            // addresses the table.
            const int index =
                renumberGlobalLfoIndex(truncateToInt(readJsonDouble(element, "index", -1.0)), schema);
            if (index < 0 || index >= static_cast<int>(parameterKindCount))
                continue;
            global.lfos[static_cast<std::size_t>(index)] = readLfoCell(element);
        }
    }
}

#define VORL_READ_VALUE_KEY(type, name, initial) readValue(json, #name, p.name);

// The current value doubles as the fallback, so an absent or mistyped key changes nothing; the
// overload is picked by the field's type.
void readValue(const juce::var& json, const char* key, double& value)
{
    value = readJsonDouble(json, key, value);
}
void readValue(const juce::var& json, const char* key, std::int32_t& value)
{
    value = truncateToInt(readJsonDouble(json, key, value));
}
void readValue(const juce::var& json, const char* key, bool& value)
{
    value = readJsonBool(json, key, value);
}

// Expects p to hold the loop's base values already. Null for volumeDb means silence, whereas a
// text or boolean there leaves the base volume.
void readLoopValues(const juce::var& json, VoiceParameters& p)
{
    readValue(json, "pan", p.pan);
    // A document from before silence was written as a finite floor holds null for it.
    if (json.hasProperty("volumeDb") && json.getProperty("volumeDb", {}).isVoid())
        p.volumeDb = -std::numeric_limits<double>::infinity();
    else
        readValue(json, "volumeDb", p.volumeDb);
    VORL_LOOP_VALUE_FIELDS(VORL_READ_VALUE_KEY)
    p.bufferKeepFilterCutoffHz = clampKeepFilterHz(p.bufferKeepFilterCutoffHz);
    p.inputLivePercent = std::clamp(p.inputLivePercent, 0.0, maxPercent);

    if (const auto* inputs = json.getProperty("loopInputPercentByLoopNumber", {}).getArray())
    {
        const auto count =
            std::min(static_cast<std::size_t>(inputs->size()), p.loopInputPercentByLoopNumber.size());
        // An entry that is not a number keeps its slot's value without shifting the later ones;
        // 150 is held to 100.
        for (std::size_t k = 0; k < count; ++k)
            if (const auto& element = inputs->getReference(static_cast<int>(k)); isJsonNumber(element))
                p.loopInputPercentByLoopNumber[k] = std::clamp(static_cast<double>(element), 0.0, maxPercent);
    }
}

#undef VORL_READ_VALUE_KEY

// Unlike the global cells, these are neither cleared first nor renumbered by schema: a cell the
// element does not name keeps what the caller's controls hold. Indices stop at
// loopParameterKindCount, so global kinds are dropped.
void readLoopLfoCells(const juce::var& json, LoopControls& controls)
{
    const auto* cells = json.getProperty("lfos", {}).getArray();
    if (cells == nullptr)
        return;
    for (const auto& element : *cells)
    {
        if (!element.isObject() || !isJsonNumber(element.getProperty("index", {})))
            continue;
        const int index = truncateToInt(static_cast<double>(element.getProperty("index", {})));
        if (index < 0 || index >= static_cast<int>(loopParameterKindCount))
            continue;
        controls.lfos[static_cast<std::size_t>(index)] = readLfoCell(element);
    }
}

// The range check comes first so that the -1 callers pass for a missing number, or 0, matches
// nothing even if an entry holds it. The result points into the caller's span.
const StateDocumentLoop* findLoopByNumber(std::span<const StateDocumentLoop> loops, int number)
{
    if (number < 1 || number > static_cast<int>(maxLoopCount))
        return nullptr;
    const auto found =
        std::find_if(loops.begin(), loops.end(), [number](const auto& l) { return l.loopNumber == number; });
    return found == loops.end() ? nullptr : &*found;
}

// The loop an element addresses: its loopNumber when that names a loop, else the loop at the element's
// position.
const StateDocumentLoop* targetLoop(const juce::var& element, std::size_t position,
                                    std::span<const StateDocumentLoop> loops)
{
    // An element numbered 7 when no loop 7 exists still falls through to its position, so the
    // third element then addresses the third loop.
    if (const auto* byNumber =
            findLoopByNumber(loops, truncateToInt(readJsonDouble(element, "loopNumber", -1.0))))
        return byNumber;
    return position < loops.size() ? &loops[position] : nullptr;
}

void readLoops(const juce::var& json, std::span<const StateDocumentLoop> loops, LoopControlsTable& out,
               std::vector<std::string>& leftOut)
{
    const auto* elements = json.getArray();
    if (elements == nullptr)
        return;
    for (int i = 0; i < elements->size(); ++i)
    {
        const auto& element = elements->getReference(i);
        if (!element.isObject())
            continue;
        const auto* loop = targetLoop(element, static_cast<std::size_t>(i), loops);
        if (loop == nullptr)
            continue;

        LoopControls controls = makeLoopControls(loop->currentParameters.value_or(VoiceParameters{}));
        // Copied before the element is read, since controls.parameters is about to be overwritten
        // and the fit check below needs both states.
        const VoiceParameters without = controls.parameters;
        readLoopValues(element, controls.parameters);
        for (const auto& line : leaveOutUnfitLoopValues(controls.parameters, without, loop->audio))
            leftOut.push_back("loop number=" + std::to_string(loop->loopNumber) + ": " + line);
        readLoopLfoCells(element, controls);
        controls.pushPending = true;
        // When two elements resolve to the same loop, the later one replaces the earlier whole,
        // since each starts again from the loop's current values.
        out.insertOrAssign(voiceHandleKey(loop->handle), controls);
    }
}

// Prefers the number, which survives a reordered list, and turns to the index when the number
// names no loop. The writer's -1 for no active loop fails both checks and gives none.
std::optional<VoiceHandle> readActiveLoop(const juce::var& root, std::span<const StateDocumentLoop> loops)
{
    if (isJsonNumber(root.getProperty("activeLoopNumber", {})))
        if (const auto* loop =
                findLoopByNumber(loops, truncateToInt(readJsonDouble(root, "activeLoopNumber", -1.0))))
            return loop->handle;
    if (isJsonNumber(root.getProperty("activeLoopIndex", {})))
    {
        const int index = truncateToInt(readJsonDouble(root, "activeLoopIndex", -1.0));
        if (index >= 0 && static_cast<std::size_t>(index) < loops.size())
            return loops[static_cast<std::size_t>(index)].handle;
    }
    return std::nullopt;
}

// The result selects the LFO renumbering rule. A newer schema, say 9, is treated as 5, and 0 as 1.
int readSchema(const juce::var& root)
{
    const auto value = root.getProperty("schemaVersion", {});
    if (!isJsonNumber(value))
        return oldestSchema;
    return std::clamp(truncateToInt(static_cast<double>(value)), oldestSchema, stateDocumentSchemaWritten);
}
} // namespace

double readJsonDouble(const juce::var& object, const juce::Identifier& key, double fallback)
{
    return getNumberProperty(object, key, fallback);
}

juce::String writeStateDocument(const PublishedControlState& published,
                                std::span<const StateDocumentLoop> loops)
{
    // Both stay -1 when no loop is active or the active handle is not in the list.
    int activeIndex = -1;
    int activeNumber = -1;
    if (published.activeLoop)
    {
        for (std::size_t i = 0; i < loops.size(); ++i)
        {
            if (!sameVoiceHandle(loops[i].handle, *published.activeLoop))
                continue;
            activeIndex = static_cast<int>(i);
            activeNumber = loops[i].loopNumber;
            break;
        }
    }

    juce::Array<juce::var> loopElements;
    for (const auto& loop : loops)
    {
        const auto* controls = published.loops.find(voiceHandleKey(loop.handle));
        if (controls == nullptr)
        {
            // A null placeholder keeps later elements at their list positions, on which
            // activeLoopIndex and unnumbered elements rely. The loop's region is not written in
            // this case.
            loopElements.add(juce::var());
            continue;
        }
        auto element = loopToJson(loop.loopNumber, *controls);
        if (loop.region)
        {
            // Widened to 64 bits because an unsigned frame above 2147483647 would not fit a 32-bit
            // int. The property lands in the element itself, since the var shares its object.
            element.getDynamicObject()->setProperty(regionStartKey,
                                                    static_cast<juce::int64>(loop.region->start));
            element.getDynamicObject()->setProperty(regionEndKey, static_cast<juce::int64>(loop.region->end));
        }
        loopElements.add(element);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty("schemaVersion", stateDocumentSchemaWritten);
    root->setProperty("activeLoopIndex", activeIndex);
    root->setProperty("activeLoopNumber", activeNumber);
    root->setProperty("global", globalToJson(published.global));
    root->setProperty("loops", loopElements);
    return juce::JSON::toString(juce::var(root), false, maxDecimalPlaces);
}

// Parses the text on its own, apart from readStateDocument, and reports numbers without checking
// that such loops exist. A root without a loops array gives an empty list.
std::vector<SavedLoopRegion> readSavedLoopRegions(const juce::String& text)
{
    std::vector<SavedLoopRegion> regions;
    const auto root = parseJsonText(text);
    const auto* elements = root.getProperty("loops", {}).getArray();
    if (elements == nullptr)
        return regions;
    for (const auto& element : *elements)
    {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::uint32_t number = 0;
        // start and end must be read before they are compared, which the left-to-right evaluation
        // ensures. As end is exclusive, 100 to 100 is empty and skipped, while 100 to 101 is one
        // frame.
        if (!varToUint32(element.getProperty(regionStartKey, {}), start) ||
            !varToUint32(element.getProperty(regionEndKey, {}), end) || start >= end ||
            !varToUint32(element.getProperty("loopNumber", {}), number) || number > maxLoopCount)
            continue;
        regions.push_back({static_cast<int>(number), {start, end}});
    }
    return regions;
}

std::optional<DecodedStateDocument> readStateDocument(const juce::String& text, const StateDocumentBase& base)
{
    if (text.isEmpty())
        return std::nullopt;
    const auto root = parseJsonText(text);
    // A JSON array counts as an object without properties, as everywhere in these documents.
    if (!root.isObject())
        return std::nullopt;

    DecodedStateDocument decoded;
    const int schema = readSchema(root);
    // Without a global object in the document, the published controls pass through unchanged, or
    // defaults when nothing was published.
    decoded.global = base.publishedGlobal.value_or(GlobalControls{});
    if (const auto global = root.getProperty("global", {}); global.isObject())
        readGlobal(global, schema, base.settingsInForce, decoded.global);
    readLoops(root.getProperty("loops", {}), base.loops, decoded.loops, decoded.leftOut);
    decoded.activeLoop = readActiveLoop(root, base.loops);
    return decoded;
}
} // namespace vorl
