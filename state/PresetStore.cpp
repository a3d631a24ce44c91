/*
 * Keeps a fixed row of preset slots, reads them from a JSON file, writes them back whole, and
 * moves values between a slot and the running program. load fills the slots with defaults and lays
 * the file's entries over them by position. saveCurrent captures the editor's globals and the
 * owner's loops into the selected slot and saves; apply goes the other way, and step applies a
 * neighbouring slot. A flag links load and save: an unusable root or entry asks for a backup of
 * the file before the next save overwrites it.
 */
#include "PresetStore.h"

#include "controls/ControlClamps.h"
#include "state/JsonReading.h"
#include "state/SettingsFiles.h"
#include "state/UiSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
constexpr int maxPresetDecimalPlaces = 15;
constexpr int maxLengthQuantizeMode = 6;
constexpr int maxRateScaleMode = 3;
// Keeps a captured allocation above zero, because parseLoopPreset takes zero for absent and would
// give the loop the default 60 seconds.
constexpr double smallestCapturedAllocationSeconds = 0.005;
constexpr double maxPresetPercent = 100.0;

void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

// Only a JSON true or false counts; a number or a string such as "true" gives the fallback.
bool readBool(const juce::var& object, const char* key, bool fallback)
{
    const auto value = object.getProperty(key, {});
    return value.isBool() ? static_cast<bool>(value) : fallback;
}

double readPresetNumber(const juce::var& object, const char* key, double fallback)
{
    return getNumberProperty(object, key, fallback);
}

// A value that is not a number gives the fallback, but a number out of range goes to the nearest
// end: with highest 3, 9 gives 3 and -1 gives 0.
std::int32_t readPresetMode(const juce::var& object, const char* key, std::int32_t fallback, int highest)
{
    const auto value = object.getProperty(key, {});
    if (!isJsonNumber(value))
        return fallback;
    return std::clamp(truncateToInt(static_cast<double>(value)), 0, highest);
}

// Silence is minus infinity, which JSON writers turn into null: a null volume reads back as silence.
double readVolume(const juce::var& object, const char* key, double fallback)
{
    // A missing key also yields a void value, so hasProperty has to tell it from a stored null;
    // without that check an absent volume would become silence instead of the fallback.
    if (object.hasProperty(key) && object.getProperty(key, {}).isVoid())
        return -std::numeric_limits<double>::infinity();
    return readPresetNumber(object, key, fallback);
}

// Silence is stored as minVolumeDb, a plain number, so a saved file does not rely on the null that
// readVolume accepts.
juce::var volumeToJson(double dB)
{
    return std::isinf(dB) && dB < 0.0 ? minVolumeDb : dB;
}

// Each value falls back to the one a new LoopPreset already holds, so a key that is absent leaves
// its default in place. The caller has checked that json is an object.
LoopPreset parseLoopPreset(const juce::var& json)
{
    LoopPreset loop;
    const double allocation = readPresetNumber(json, "allocation_seconds", defaultAllocationSeconds);
    // Not finite counts as absent: infinity would ask for every byte there is.
    loop.allocationSeconds =
        allocation > 0.0 && std::isfinite(allocation) ? allocation : defaultAllocationSeconds;

    // Frequencies, times and gains are taken as read here, apart from the keep filter's cutoff;
    // modes and percentages of input are held to their ranges.
    auto& p = loop.parameters;
    p.pan = readPresetNumber(json, "pan", p.pan);
    p.volumeDb = readVolume(json, "volume_db", p.volumeDb);
    p.inputWriteGain = readPresetNumber(json, "input_write_gain", p.inputWriteGain);
    p.bufferKeepGain = readPresetNumber(json, "buffer_keep_gain", p.bufferKeepGain);
    p.bufferKeepFilterCutoffHz =
        clampKeepFilterHz(readPresetNumber(json, "buffer_keep_filter_cutoff_hz", p.bufferKeepFilterCutoffHz));
    p.loopStartSeconds = readPresetNumber(json, "loop_start_seconds", p.loopStartSeconds);
    p.loopLengthSeconds = readPresetNumber(json, "loop_length_seconds", p.loopLengthSeconds);
    p.playbackRate = readPresetNumber(json, "playback_rate", p.playbackRate);
    p.fadeTimeSeconds = readPresetNumber(json, "fade_time_seconds", p.fadeTimeSeconds);
    p.sendBus1 = readPresetNumber(json, "send_bus1", p.sendBus1);
    p.tapeBias = readPresetNumber(json, "tape_bias", p.tapeBias);
    p.tapePregain = readPresetNumber(json, "tape_pregain", p.tapePregain);
    p.tapeBassFrequency = readPresetNumber(json, "tape_bass_frequency_hz", p.tapeBassFrequency);
    p.tapeBassBoost = readPresetNumber(json, "tape_bass_boost_db", p.tapeBassBoost);
    p.tapeBassQ = readPresetNumber(json, "tape_bass_q", p.tapeBassQ);
    // The last argument is the highest mode accepted, so a new mode needs it raised or a saved one
    // will load as the mode below.
    p.tapeStopMode = readPresetMode(json, "tape_stop_mode", p.tapeStopMode, 3);
    p.postLowpassFrequencyHz = readPresetNumber(json, "post_lowpass_hz", p.postLowpassFrequencyHz);
    p.postLowpassQ = readPresetNumber(json, "post_lowpass_q", p.postLowpassQ);
    p.postHighpassFrequencyHz = readPresetNumber(json, "post_highpass_hz", p.postHighpassFrequencyHz);
    p.postHighpassQ = readPresetNumber(json, "post_highpass_q", p.postHighpassQ);
    p.noteAttackSeconds = readPresetNumber(json, "note_attack_seconds", p.noteAttackSeconds);
    p.noteDecaySeconds = readPresetNumber(json, "note_decay_seconds", p.noteDecaySeconds);
    p.noteSustainLevel = readPresetNumber(json, "note_sustain_level", p.noteSustainLevel);
    p.noteReleaseSeconds = readPresetNumber(json, "note_release_seconds", p.noteReleaseSeconds);
    p.noteStartPercent = readPresetNumber(json, "note_start_percent", p.noteStartPercent);
    p.resetEverySeconds = readPresetNumber(json, "reset_every_seconds", p.resetEverySeconds);
    p.resetToPercent = readPresetNumber(json, "reset_to_percent", p.resetToPercent);
    p.midiChannelMode = readPresetMode(json, "midi_channel_mode", p.midiChannelMode, 17);
    p.noteMode = readPresetMode(json, "note_mode", p.noteMode, 1);
    p.recordMode = readPresetMode(json, "record_mode", p.recordMode, 1);
    p.inputLivePercent =
        std::clamp(readPresetNumber(json, "input_live_percent", p.inputLivePercent), 0.0, maxPresetPercent);
    p.dawSyncEnabled = readBool(json, "daw_sync_enabled", p.dawSyncEnabled);
    // The position in the array is the loop's index. A longer array is cut at maxLoopCount, a
    // shorter one leaves the rest at their defaults, and an element that is not a number keeps its
    // default without shifting those after it.
    if (const auto* inputs = json.getProperty("loop_input_percent_by_loop_number", {}).getArray())
    {
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(inputs->size()), maxLoopCount);
        for (std::size_t k = 0; k < count; ++k)
            if (const auto& element = inputs->getReference(static_cast<int>(k)); isJsonNumber(element))
                p.loopInputPercentByLoopNumber[k] =
                    std::clamp(static_cast<double>(element), 0.0, maxPresetPercent);
    }
    return loop;
}

// The keys must match those in parseLoopPreset letter for letter, since a key it does not find
// quietly gives the default. The new object is reference counted, and the returned var takes
// ownership of it.
juce::var loopPresetToJson(const LoopPreset& loop)
{
    auto* o = new juce::DynamicObject();
    const auto& p = loop.parameters;
    o->setProperty("allocation_seconds", loop.allocationSeconds);
    o->setProperty("pan", p.pan);
    o->setProperty("volume_db", volumeToJson(p.volumeDb));
    o->setProperty("input_write_gain", p.inputWriteGain);
    o->setProperty("buffer_keep_gain", p.bufferKeepGain);
    o->setProperty("buffer_keep_filter_cutoff_hz", p.bufferKeepFilterCutoffHz);
    o->setProperty("loop_start_seconds", p.loopStartSeconds);
    o->setProperty("loop_length_seconds", p.loopLengthSeconds);
    o->setProperty("playback_rate", p.playbackRate);
    o->setProperty("fade_time_seconds", p.fadeTimeSeconds);
    o->setProperty("send_bus1", p.sendBus1);
    o->setProperty("tape_bias", p.tapeBias);
    o->setProperty("tape_pregain", p.tapePregain);
    o->setProperty("tape_bass_frequency_hz", p.tapeBassFrequency);
    o->setProperty("tape_bass_boost_db", p.tapeBassBoost);
    o->setProperty("tape_bass_q", p.tapeBassQ);
    o->setProperty("tape_stop_mode", static_cast<int>(p.tapeStopMode));
    o->setProperty("post_lowpass_hz", p.postLowpassFrequencyHz);
    o->setProperty("post_lowpass_q", p.postLowpassQ);
    o->setProperty("post_highpass_hz", p.postHighpassFrequencyHz);
    o->setProperty("post_highpass_q", p.postHighpassQ);
    o->setProperty("note_attack_seconds", p.noteAttackSeconds);
    o->setProperty("note_decay_seconds", p.noteDecaySeconds);
    o->setProperty("note_sustain_level", p.noteSustainLevel);
    o->setProperty("note_release_seconds", p.noteReleaseSeconds);
    o->setProperty("note_start_percent", p.noteStartPercent);
    o->setProperty("reset_every_seconds", p.resetEverySeconds);
    o->setProperty("reset_to_percent", p.resetToPercent);
    o->setProperty("midi_channel_mode", static_cast<int>(p.midiChannelMode));
    o->setProperty("note_mode", static_cast<int>(p.noteMode));
    o->setProperty("record_mode", static_cast<int>(p.recordMode));
    o->setProperty("input_live_percent", p.inputLivePercent);
    o->setProperty("daw_sync_enabled", p.dawSyncEnabled);
    // Every position is written, in order, so that each percentage reads back at the same index.
    juce::Array<juce::var> inputs;
    for (const double percent : p.loopInputPercentByLoopNumber)
        inputs.add(percent);
    o->setProperty("loop_input_percent_by_loop_number", inputs);
    return o;
}

// A slot that the file does not fill still has one loop with default values, so applying it does
// not ask for an empty list of loops.
Preset makeDefaultSlot(int index)
{
    Preset preset;
    preset.name = makeDefaultPresetName(index);
    preset.loops.emplace_back();
    return preset;
}

// Copies the file byte for byte: a temporary file beside the backup, checked, then renamed over it.
bool keepBackupCopy(const juce::File& source, const juce::File& backup)
{
    juce::MemoryBlock bytes;
    // An unreadable source ends the copy before anything is created, and save then refuses to
    // overwrite the file.
    if (!source.loadFileAsData(bytes))
        return false;
    // A sibling of the backup is in the same folder, so the final move is a rename and not a copy
    // between volumes. The random part keeps two copies running at once from sharing a temporary
    // file.
    const auto temporary = backup.getSiblingFile(
        "." + backup.getFileName() + "." +
        juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + ".tmp");
    bool ok = false;
    {
        // The stream lives in its own block so that it is closed before the file is measured and
        // moved; some platforms do not rename a file that is still open.
        juce::FileOutputStream out(temporary);
        if (out.openedOk())
        {
            // Writes are buffered, so a full disk may show only at the flush; the status is read
            // after it for that reason.
            const bool written = out.write(bytes.getData(), bytes.getSize());
            out.flush();
            ok = written && out.getStatus().wasOk();
        }
    }
    // The move comes last and only after the size matches, so an incomplete copy does not replace
    // a backup that is already there.
    ok = ok && temporary.getSize() == static_cast<juce::int64>(bytes.getSize()) &&
         temporary.moveFileTo(backup);
    // Also reached when the move itself fails, so the temporary file is not left behind.
    if (!ok)
        temporary.deleteFile();
    return ok;
}
} // namespace

// Names count from one: index 0 gives "Preset 01" and 9 gives "Preset 10". A negative index gives
// "Preset 01" as well.
juce::String makeDefaultPresetName(int index)
{
    const int number = index + 1 < 1 ? 1 : index + 1;
    return juce::String::formatted("Preset %02d", number);
}

PresetStore::PresetStore(LoopListOwner& o, PresetEditor& e) : owner(o), editor(e) {}

juce::File PresetStore::getFile()
{
    return getSettingsDirectory().getChildFile(fileName);
}

// The remainder keeps the sign of index, so with 10 presets -1 gives -1 and then 9, while 10 gives
// 0. There must be at least one preset, or this divides by zero; callers test for an empty list
// first.
int PresetStore::wrapIndex(int index) const
{
    const int count = static_cast<int>(presets.size());
    const int wrapped = index % count;
    return wrapped < 0 ? wrapped + count : wrapped;
}

void PresetStore::load()
{
    // The defaults go in before the file is looked at, so each early return below leaves a full
    // row of slots and a valid selection.
    presets.clear();
    presets.reserve(slotCount);
    for (int slot = 0; slot < slotCount; ++slot)
        presets.push_back(makeDefaultSlot(slot));
    selectedIndex = 0;
    keepBackupAtNextSave = false;

    const auto file = getFile();
    const auto path = file.getFullPathName();
    // A missing file is a normal first start: there is nothing to rescue, so the backup flag stays
    // clear.
    if (!file.existsAsFile())
    {
        log("[presets][debug] presets file not found, using defaults: " + path);
        return;
    }
    const auto root = parseJsonText(file.loadFileAsString());
    const auto* entries = root.getArray();
    if (entries == nullptr)
    {
        log("[presets] invalid JSON root, expected array: " + path);
        // The next save would overwrite the text that could not be read, so it is asked to copy
        // the file first.
        keepBackupAtNextSave = true;
        return;
    }
    log("[presets][debug] loaded presets file: " + path + " entries=" + juce::String(entries->size()));
    // Entry j belongs to slot j. A malformed entry leaves the default in its own slot, and those
    // after it keep their places.
    const int used = std::min(entries->size(), slotCount);
    for (int j = 0; j < used; ++j)
    {
        auto parsed = parsePreset(entries->getReference(j), j);
        if (!parsed)
        {
            log("[presets] skipped malformed preset[" + juce::String(j) + "]");
            keepBackupAtNextSave = true;
            continue;
        }
        // The stored name is ignored; the position alone names a slot.
        parsed->name = makeDefaultPresetName(j);
        // An empty list of loops is valid to parsePreset, but a slot has at least one loop after
        // loading, as makeDefaultSlot gives it.
        if (parsed->loops.empty())
            parsed->loops.emplace_back();
        presets[static_cast<std::size_t>(j)] = std::move(*parsed);
    }
    if (entries->size() > slotCount)
        log("[presets] ignoring extra entries beyond " + juce::String(slotCount));
}

// Takes an entry whole or not at all. A missing global or loops part, or one loop that is not an
// object, gives nullopt, and load then keeps the slot's default; single values that are absent
// only fall back to their defaults.
std::optional<Preset> PresetStore::parsePreset(const juce::var& entry, int)
{
    if (!entry.isObject())
        return std::nullopt;
    Preset preset;
    const auto global = entry.getProperty("global", {});
    // An array is let through too. It has no named properties, so each global value then keeps its
    // default.
    if (!global.isObject() && !global.isArray())
        return std::nullopt;
    // The mode is clamped to 0..6 before the cast, so it fits in eight bits without wrapping.
    preset.lengthQuantizeMode =
        static_cast<std::uint8_t>(readPresetMode(global, "length_quantize_mode", 0, maxLengthQuantizeMode));
    preset.rateScaleMode =
        static_cast<std::uint8_t>(readPresetMode(global, "rate_scale_mode", 0, maxRateScaleMode));
    preset.recordChainEnabled = readBool(global, "record_chain_enabled", preset.recordChainEnabled);
    preset.autoTruncationEnabled = readBool(global, "auto_truncation_enabled", preset.autoTruncationEnabled);
    preset.recordThresholdDb =
        limitRecordThresholdDb(readPresetNumber(global, "record_threshold_db", preset.recordThresholdDb));
    // Taken as read; apply limits the tempo when the preset is put to use.
    preset.lengthQuantizeBpm = readPresetNumber(global, "quantize_bpm", preset.lengthQuantizeBpm);
    preset.inputDb = readVolume(global, "input_db", preset.inputDb);
    preset.dryDb = readVolume(global, "dry_db", preset.dryDb);
    preset.wetDb = readVolume(global, "wet_db", preset.wetDb);
    preset.reverbPredelayMs = readPresetNumber(global, "reverb_predelay_ms", preset.reverbPredelayMs);
    preset.reverbInputAmountPercent =
        readPresetNumber(global, "reverb_input_amount_percent", preset.reverbInputAmountPercent);
    preset.reverbInputLowpassHz =
        readPresetNumber(global, "reverb_input_lowpass_hz", preset.reverbInputLowpassHz);
    preset.reverbInputHighpassHz =
        readPresetNumber(global, "reverb_input_highpass_hz", preset.reverbInputHighpassHz);
    preset.reverbDampingHz = readPresetNumber(global, "reverb_damping_hz", preset.reverbDampingHz);
    preset.reverbModFrequencyHz =
        readPresetNumber(global, "reverb_mod_frequency_hz", preset.reverbModFrequencyHz);
    preset.reverbModDepthMs = readPresetNumber(global, "reverb_mod_depth_ms", preset.reverbModDepthMs);
    preset.reverbShimmerPercent =
        readPresetNumber(global, "reverb_shimmer_percent", preset.reverbShimmerPercent);

    const auto* loops = entry.getProperty("loops", {}).getArray();
    if (loops == nullptr)
        return std::nullopt;
    // One bad loop rejects the preset, because leaving it out would move the later loops to other
    // numbers, and the input percentages refer to loops by number.
    for (const auto& element : *loops)
    {
        if (!element.isObject())
            return std::nullopt;
        preset.loops.push_back(parseLoopPreset(element));
    }
    return preset;
}

// The counterpart of parsePreset, with the same keys and nesting. The name is written for a reader
// of the file, as load does not use it.
juce::var PresetStore::presetToJson(const Preset& preset)
{
    auto* global = new juce::DynamicObject();
    // Captured modes come from the editor without a check, so they are capped here to what
    // parsePreset accepts.
    global->setProperty("length_quantize_mode",
                        std::min<int>(preset.lengthQuantizeMode, maxLengthQuantizeMode));
    global->setProperty("rate_scale_mode", std::min<int>(preset.rateScaleMode, maxRateScaleMode));
    global->setProperty("record_chain_enabled", preset.recordChainEnabled);
    global->setProperty("auto_truncation_enabled", preset.autoTruncationEnabled);
    global->setProperty("record_threshold_db", preset.recordThresholdDb);
    global->setProperty("quantize_bpm", preset.lengthQuantizeBpm);
    global->setProperty("input_db", volumeToJson(preset.inputDb));
    global->setProperty("dry_db", volumeToJson(preset.dryDb));
    global->setProperty("wet_db", volumeToJson(preset.wetDb));
    global->setProperty("reverb_predelay_ms", preset.reverbPredelayMs);
    global->setProperty("reverb_input_amount_percent", preset.reverbInputAmountPercent);
    global->setProperty("reverb_input_lowpass_hz", preset.reverbInputLowpassHz);
    global->setProperty("reverb_input_highpass_hz", preset.reverbInputHighpassHz);
    global->setProperty("reverb_damping_hz", preset.reverbDampingHz);
    global->setProperty("reverb_mod_frequency_hz", preset.reverbModFrequencyHz);
    global->setProperty("reverb_mod_depth_ms", preset.reverbModDepthMs);
    global->setProperty("reverb_shimmer_percent", preset.reverbShimmerPercent);

    juce::Array<juce::var> loops;
    for (const auto& loop : preset.loops)
        loops.add(loopPresetToJson(loop));

    auto* entry = new juce::DynamicObject();
    entry->setProperty("name", preset.name);
    entry->setProperty("global", juce::var(global));
    entry->setProperty("loops", loops);
    return entry;
}

// Writes all slots each time, not just the changed one. On failure it returns false and, if
// failure is not null, puts the reason there; the slots in memory are not touched.
bool PresetStore::save(juce::String* failure)
{
    juce::Array<juce::var> entries;
    for (const auto& preset : presets)
        entries.add(presetToJson(preset));

    const auto file = getFile();
    // The log names the presets file, which none of these failures writes; the caller's text says why.
    const auto fail = [failure, &file](const juce::String& reason)
    {
        log("[presets] failed writing " + file.getFullPathName());
        if (failure != nullptr)
            *failure = reason;
        return false;
    };
    if (file.getParentDirectory().createDirectory().failed())
        return fail("cannot create folder " + file.getParentDirectory().getFullPathName());
    // The file that failed to load may hold presets a person can still rescue: keep it once.
    const auto backup = file.getSiblingFile(backupFileName);
    // The copy has to succeed before the presets file is written, since that write replaces the
    // only text there is. If the file has gone in the meantime, there is nothing to copy and the
    // save goes on.
    if (keepBackupAtNextSave && file.existsAsFile() && !keepBackupCopy(file, backup))
        return fail("cannot write " + backup.getFullPathName());
    if (!writeSettingsFile(file, juce::JSON::toString(juce::var(entries), true, maxPresetDecimalPlaces)))
        return fail("cannot write " + file.getFullPathName());
    // Cleared only after the write has succeeded: a failed save tries the backup again, and a
    // later good one does not replace the rescued copy with a newer file.
    keepBackupAtNextSave = false;
    return true;
}

// Reads the running state without changing a slot. The name is provisional, one past the last
// slot, and saveCurrent replaces it with that of the slot it fills.
Preset PresetStore::captureCurrent() const
{
    Preset preset;
    preset.name = makeDefaultPresetName(static_cast<int>(presets.size()));
    const auto& g = editor.getEditorGlobalValues();
    preset.lengthQuantizeMode = g.lengthQuantizeMode;
    preset.rateScaleMode = g.rateScaleMode;
    preset.recordChainEnabled = g.recordChainEnabled;
    preset.autoTruncationEnabled = g.autoTruncationEnabled;
    preset.recordThresholdDb = g.recordThresholdDb;
    preset.lengthQuantizeBpm = g.quantizeBpm;
    preset.inputDb = g.inputDb;
    preset.dryDb = g.dryDb;
    preset.wetDb = g.wetDb;
    preset.reverbPredelayMs = g.reverbPredelayMs;
    preset.reverbInputAmountPercent = g.reverbInputAmountPercent;
    preset.reverbInputLowpassHz = g.reverbInputLowpassHz;
    preset.reverbInputHighpassHz = g.reverbInputHighpassHz;
    preset.reverbDampingHz = g.reverbDampingHz;
    preset.reverbModFrequencyHz = g.reverbModFrequencyHz;
    preset.reverbModDepthMs = g.reverbModDepthMs;
    preset.reverbShimmerPercent = g.reverbShimmerPercent;

    for (const auto handle : owner.getVoiceHandles())
    {
        // A handle without controls is left out, so the preset may have fewer loops than there are
        // handles.
        const auto controls = owner.getLoopControls(handle);
        if (!controls)
            continue;
        LoopPreset loop;
        // The allocation is the loop's capacity in the engine, not its region's length. If the
        // engine does not report ok, the default 60 seconds stays.
        const auto state = owner.getEngine().getLoopState(handle);
        if (state.status == EngineStatus::ok)
            loop.allocationSeconds = state.capacitySeconds > smallestCapturedAllocationSeconds
                                         ? state.capacitySeconds
                                         : smallestCapturedAllocationSeconds;
        loop.parameters = controls->parameters;
        preset.loops.push_back(loop);
    }
    return preset;
}

bool PresetStore::saveCurrent(juce::String* failure)
{
    // wrapIndex needs at least one preset, so the empty list is refused first.
    if (presets.empty())
    {
        if (failure != nullptr)
            *failure = "no preset slots";
        return false;
    }
    const int slot = wrapIndex(selectedIndex);
    // save writes from the slots, so the capture has to be in place beforehand; this copy puts the
    // old preset back if the write fails, and memory and file stay in step.
    const auto kept = presets[static_cast<std::size_t>(slot)];
    auto captured = captureCurrent();
    captured.name = makeDefaultPresetName(slot);
    presets[static_cast<std::size_t>(slot)] = std::move(captured);
    if (!save(failure))
    {
        presets[static_cast<std::size_t>(slot)] = kept;
        return false;
    }
    selectedIndex = slot;
    // Remembered only once the file holds the preset.
    UiSettings::writeLastPresetIndex(slot);
    editor.repaintEditor();
    return true;
}

void PresetStore::apply(int index, LastPresetIndex lastIndex)
{
    // With no slots there is nothing to apply, so the selection goes to 0 and the globals and
    // loops are left alone.
    if (presets.empty())
    {
        selectedIndex = 0;
        if (lastIndex == LastPresetIndex::remember)
            UiSettings::writeLastPresetIndex(0);
        editor.repaintEditor();
        return;
    }
    const int slot = wrapIndex(index);
    // This is a reference into presets, which must not be reloaded or resized until the loops have
    // been handed over.
    const auto& preset = presets[static_cast<std::size_t>(slot)];
    log("[presets][debug] applying preset index=" + juce::String(slot) + " name=\"" + preset.name +
        "\" loops=" + juce::String(static_cast<int>(preset.loops.size())));

    // The globals are set and pushed before the loops are replaced, and they are not restored if
    // that replacement fails.
    auto& g = editor.getEditorGlobalValues();
    g.lengthQuantizeMode = preset.lengthQuantizeMode;
    g.rateScaleMode = preset.rateScaleMode;
    g.recordChainEnabled = preset.recordChainEnabled;
    g.autoTruncationEnabled = preset.autoTruncationEnabled;
    // Limited again because a slot filled by saveCurrent has not passed through parsePreset.
    g.recordThresholdDb = limitRecordThresholdDb(preset.recordThresholdDb);
    // Limited to 1..300 and made whole, halves to the even neighbour.
    g.quantizeBpm = limitQuantizeBpm(preset.lengthQuantizeBpm);
    g.inputDb = preset.inputDb;
    g.dryDb = preset.dryDb;
    g.wetDb = preset.wetDb;
    g.reverbPredelayMs = preset.reverbPredelayMs;
    g.reverbInputAmountPercent = preset.reverbInputAmountPercent;
    g.reverbInputLowpassHz = preset.reverbInputLowpassHz;
    g.reverbInputHighpassHz = preset.reverbInputHighpassHz;
    g.reverbDampingHz = preset.reverbDampingHz;
    g.reverbModFrequencyHz = preset.reverbModFrequencyHz;
    g.reverbModDepthMs = preset.reverbModDepthMs;
    g.reverbShimmerPercent = preset.reverbShimmerPercent;
    editor.pushGlobalControls();

    juce::String outcome;
    const bool replaced = owner.replaceLoopsFromPreset(preset.loops, &outcome);
    // The selection moves even when the loops could not be replaced, so a further step goes on
    // from this slot. The stored index changes only on success, and only when the caller asks for
    // it to be remembered.
    selectedIndex = slot;
    if (replaced)
    {
        editor.presetLoopsReplaced();
        if (lastIndex == LastPresetIndex::remember)
            UiSettings::writeLastPresetIndex(slot);
    }
    else
    {
        // outcome receives the owner's text about the replacement; it goes to the log and not to
        // the caller, as apply returns nothing.
        log("[presets] apply errors:\n" + outcome);
    }
    editor.repaintEditor();
}

void PresetStore::step(int delta)
{
    if (delta == 0)
        return;
    if (presets.empty())
    {
        selectedIndex = 0;
        UiSettings::writeLastPresetIndex(0);
        editor.repaintEditor();
        return;
    }
    const int count = static_cast<int>(presets.size());
    int target = 0;
    // Without a valid selection, a step back starts at the last preset and a step forward at the
    // first. Otherwise the sum is made in 64 bits, so a large delta cannot overflow: with 10
    // presets, selection 8 and delta 3 give 11 and then 1, while selection 0 and delta -1 give -1,
    // which wrapIndex turns into 9.
    if (selectedIndex < 0 || selectedIndex >= count)
        target = delta < 0 ? count - 1 : 0;
    else
        target = wrapIndex(static_cast<int>((static_cast<long long>(selectedIndex) + delta) % count));
    apply(target, LastPresetIndex::remember);
}

// A selection outside the list, or an empty list, gives the first slot's default name, so callers
// need no check of their own.
juce::String PresetStore::getSelectedName() const
{
    if (selectedIndex >= 0 && selectedIndex < static_cast<int>(presets.size()))
        return presets[static_cast<std::size_t>(selectedIndex)].name;
    return makeDefaultPresetName(0);
}
} // namespace vorl
