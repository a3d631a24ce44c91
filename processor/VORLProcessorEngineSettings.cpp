// The stored settings of each loop and the loop-to-loop input routing.
#include "processor/VORLProcessor.h"

#include "controls/ControlClamps.h"

#include <algorithm>
#include <cmath>

namespace
{
// Keeps the stored settings of the loops and turns their input percentages into engine gains. A
// patch goes into the settings first, and the list record then copies its modes from there.
// Routing reads a loop's live controls where they exist and its stored settings otherwise.
// Percentages are held to 0 to 100 and divided by 100, so 25 gives 0.25 and 130 gives 1.
double routingPercentToGain(double percent)
{
    return std::clamp(percent, 0.0, 100.0) / 100.0;
}
} // namespace

vorl::LoopSettings* VORLProcessor::findOrInsertLoopSettings(vorl::VoiceHandle loop)
{
    // Only loops of the list get settings, so the table never fills with entries nothing removes.
    if (findLoop(loop) == nullptr)
        return loopSettings.find(vorl::voiceHandleKey(loop));
    return loopSettings.findOrInsert(vorl::voiceHandleKey(loop));
}

void VORLProcessor::applyLoopSettingsPatch(vorl::VoiceHandle loop, const vorl::LoopSettingsPatch& patch)
{
    auto* settings = findOrInsertLoopSettings(loop);
    if (settings == nullptr)
        return;
    vorl::writeLoopSettingsPatch(*settings, patch);
    // The record has its own copies of both modes. They are read back from the patched settings,
    // so a mode that the patch leaves out keeps its stored value.
    if (patch.midiChannelMode || patch.noteMode)
    {
        if (auto* record = findLoop(loop))
        {
            record->midiChannelMode = settings->midiChannelMode;
            record->noteMode = settings->noteMode;
        }
    }
    noteSettingsChanged();
}

std::optional<vorl::VoiceParameters> VORLProcessor::makeVoiceParameters(vorl::VoiceHandle loop) const
{
    if (const auto settings = readLiveLoopSettings(loop))
        return vorl::voiceParametersOf(*settings);
    return std::nullopt;
}

void VORLProcessor::applyLoopInputRouting(vorl::VoiceHandle loop, const vorl::VoiceParameters& parameters)
{
    const auto* record = findLoop(loop);
    if (record == nullptr)
        return;
    const double live = routingPercentToGain(parameters.inputLivePercent);
    engine.setLoopInputGain(loop, live, live);
    applyLoopFeeds(*record, parameters);
}

void VORLProcessor::applyLoopFeeds(const vorl::LoopRecord& record, const vorl::VoiceParameters& parameters)
{
    const auto loop = record.handle;
    for (const auto& source : loops)
    {
        // Loop numbers start at 1 and the percentages at index 0, so loop 3 reads entry 2. The
        // range test has to come first: a number of 0 would turn into a huge index. The loop
        // itself is left out as its own source.
        if (source.loopNumber == record.loopNumber || source.loopNumber < 1 ||
            source.loopNumber > vorl::maxLoopCount)
            continue;
        const double feed = routingPercentToGain(
            parameters.loopInputPercentByLoopNumber[static_cast<std::size_t>(source.loopNumber - 1)]);
        engine.setLoopFeedGain(source.handle, loop, feed, feed);
    }
}

void VORLProcessor::refreshInputRouting()
{
    if (!isEngineReady())
        return;

    // Rebuilt from nothing, so a removed loop leaves no feed behind.
    for (const auto& destination : loops)
    {
        engine.setLoopInputGain(destination.handle, 0.0, 0.0);
        for (const auto& source : loops)
            if (!vorl::sameVoiceHandle(source.handle, destination.handle))
                engine.setLoopFeedGain(source.handle, destination.handle, 0.0, 0.0);
    }

    // Runs only after all gains are zero; a loop with neither live controls nor settings stays
    // silent at its inputs.
    for (const auto& destination : loops)
    {
        if (const auto* live = controlState.liveLoopControls.find(vorl::voiceHandleKey(destination.handle)))
            applyLoopInputRouting(destination.handle, live->parameters);
        else if (const auto parameters = makeVoiceParameters(destination.handle))
            applyLoopInputRouting(destination.handle, *parameters);
    }
}
