#pragma once

// Sixteen preset slots: presets.json in the settings folder, capturing the live set-up into a slot and
// rebuilding every loop from one. The editor owns the store; everything here runs on the message thread.

#include "state/EditorGlobalValues.h"
#include "state/LoopListOwner.h"
#include "state/LoopPreset.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vorl
{
struct Preset
{
    juce::String name;
    std::uint8_t lengthQuantizeMode = 0;
    std::uint8_t rateScaleMode = 0;
    bool recordChainEnabled = false;
    bool autoTruncationEnabled = false;
    double recordThresholdDb = -120.0;
    double lengthQuantizeBpm = 120.0;
    double inputDb = -6.0;
    double dryDb = -6.0;
    double wetDb = -6.0;
    double reverbPredelayMs = 0.0;
    double reverbInputAmountPercent = 100.0;
    double reverbInputLowpassHz = 18000.0;
    double reverbInputHighpassHz = 20.0;
    double reverbDampingHz = 6000.0;
    double reverbModFrequencyHz = 0.7;
    double reverbModDepthMs = 8.0;
    double reverbShimmerPercent = 0.0;
    std::vector<LoopPreset> loops;

    bool operator==(const Preset&) const = default;
};

// Whether applying a preset stores its index as the one the next start applies, or keeps the stored one.
enum class LastPresetIndex
{
    remember,
    keep,
};

// "Preset %02d" of index + 1 (at least 1).
juce::String makeDefaultPresetName(int index);

// What the store needs of the editor that owns it.
class PresetEditor
{
  public:
    virtual ~PresetEditor() = default;
    virtual EditorGlobalValues& getEditorGlobalValues() = 0;
    // Hands the editor's global values to the processor.
    virtual void pushGlobalControls() = 0;
    // After the loops were rebuilt: refresh the loop views without the old selection, sync the selected loop
    // and prune the records of removed loops.
    virtual void presetLoopsReplaced() = 0;
    virtual void repaintEditor() = 0;
};

class PresetStore
{
  public:
    static constexpr int slotCount = 16;
    static constexpr const char* fileName = "presets.json";
    static constexpr const char* backupFileName = "presets.json.bak";

    PresetStore(LoopListOwner& owner, PresetEditor& editor);

    void load();
    // False with the reason (naming the path) when presets.json could not be written.
    bool save(juce::String* failure = nullptr);
    static std::optional<Preset> parsePreset(const juce::var& entry, int index);
    static juce::var presetToJson(const Preset& preset);

    Preset captureCurrent() const;
    // Captures the live set-up into the selected slot and writes the file; on a failed write the slot keeps
    // what it held and the answer is false with the reason.
    bool saveCurrent(juce::String* failure = nullptr);
    void apply(int index, LastPresetIndex lastIndex);
    void step(int delta);
    juce::String getSelectedName() const;

    const std::vector<Preset>& getPresets() const { return presets; }
    int getSelectedIndex() const { return selectedIndex; }
    void setSelectedIndex(int index) { selectedIndex = index; }

    static juce::File getFile();

  private:
    int wrapIndex(int index) const;

    LoopListOwner& owner;
    PresetEditor& editor;
    std::vector<Preset> presets;
    std::int32_t selectedIndex = 0;
    // Set when the file on disk held entries this store could not read: the next save keeps it once as
    // presets.json.bak before replacing it.
    bool keepBackupAtNextSave = false;
};
} // namespace vorl
