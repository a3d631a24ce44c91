// The grid's patterns and tile assignments as the JSON documents that saved state carries.
#include "processor/VORLProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Converts the grid's patterns and tile assignments to JSON objects keyed by tile number, and
// back. Reading replaces the whole map: entries that cannot be used are skipped one by one, and
// what depends on the map is brought up to date at the end, namely the playing flag or the removal
// of assignments to unused loops. Both directions hold gridLock while they touch the maps.
constexpr double shortestPatternSeconds = 0.001;

// A JSON number is an integer or a floating-point value; booleans and numeric strings are not.
bool isNumber(const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

double numberOr(const juce::var& object, const char* key, double fallback)
{
    const auto& value = object[key];
    return isNumber(value) ? static_cast<double>(value) : fallback;
}

// A property name read as an integer the framework's way: a name that does not start with a number reads 0.
int propertyIndex(const juce::Identifier& name)
{
    return name.toString().getIntValue();
}

// Gives nothing when no event is usable, so an empty pattern never enters the map.
std::optional<GridPattern> readPattern(const juce::var& document)
{
    GridPattern pattern;
    if (const auto* events = document["events"].getArray())
    {
        for (const auto& element : *events)
        {
            if (!element.isObject() || !isNumber(element["timeSeconds"]))
                continue;
            GridPatternEvent event;
            event.timeSeconds = static_cast<double>(element["timeSeconds"]);
            // A time that is not a number would also break the ordering that the sort below relies
            // on.
            if (!std::isfinite(event.timeSeconds) || event.timeSeconds < 0.0)
                continue;
            // Clamped before narrowing to eight bits: 260 becomes 3 here, where a bare cast would
            // wrap it to 4.
            event.type =
                static_cast<std::uint8_t>(std::clamp(static_cast<int>(numberOr(element, "type", 0)), 0, 3));
            event.midiNote = static_cast<std::uint8_t>(
                std::clamp(static_cast<int>(numberOr(element, "midiNote", 0)), 0, 127));
            event.normalizedA = numberOr(element, "normalizedA", 0.0);
            event.normalizedB = numberOr(element, "normalizedB", 0.0);
            pattern.events.push_back(event);
        }
    }
    if (pattern.events.empty())
        return std::nullopt;

    // A stable sort, so events with the same time keep their order from the document.
    std::stable_sort(pattern.events.begin(), pattern.events.end(),
                     [](const GridPatternEvent& a, const GridPatternEvent& b)
                     { return a.timeSeconds < b.timeSeconds; });
    // Needs the sorted events, as the last one is then the latest. A stated duration of 2.0 s with
    // a last event at 2.5 s gives 2.5, so no event lies past the end.
    pattern.durationSeconds =
        std::max(numberOr(document, "durationSeconds", 0.0), pattern.events.back().timeSeconds);
    // Reached, for one, when all events sit at zero and no duration is given. The writer leaves
    // out patterns without a positive duration, so this minimum lets such a pattern be saved
    // again.
    if (!(pattern.durationSeconds > 0.0))
        pattern.durationSeconds = shortestPatternSeconds;
    return pattern;
}
} // namespace

// Sums up the playing marks in one atomic flag that can be read without walking the map. Call it
// after the map or a mark has changed.
void VORLProcessor::updateGridPatternPlayingFlag()
{
    const bool playing = std::any_of(gridPatterns.begin(), gridPatterns.end(),
                                     [](const auto& entry) { return entry.second.playing; });
    gridPatternPlaying.store(playing, std::memory_order_release);
}

juce::var VORLProcessor::writeGridPatternsJson()
{
    // The object is reference counted; the juce::var made from it on return takes over its
    // ownership.
    auto* document = new juce::DynamicObject();
    const juce::SpinLock::ScopedLockType hold(gridLock);
    for (const auto& [tile, pattern] : gridPatterns)
    {
        if (!(pattern.durationSeconds > 0.0) || pattern.events.empty())
            continue;
        juce::Array<juce::var> events;
        for (const auto& event : pattern.events)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty("timeSeconds", event.timeSeconds);
            entry->setProperty("type", static_cast<int>(event.type));
            entry->setProperty("midiNote", static_cast<int>(event.midiNote));
            entry->setProperty("normalizedA", event.normalizedA);
            entry->setProperty("normalizedB", event.normalizedB);
            events.add(juce::var(entry));
        }
        auto* entry = new juce::DynamicObject();
        entry->setProperty("durationSeconds", pattern.durationSeconds);
        entry->setProperty("events", events);
        document->setProperty(juce::String(tile), juce::var(entry));
    }
    return juce::var(document);
}

void VORLProcessor::readGridPatternsJson(const juce::var& document)
{
    const juce::SpinLock::ScopedLockType hold(gridLock);
    // Cleared before the document is looked at, so one that is not an object leaves the grid
    // without patterns.
    gridPatterns.clear();
    if (const auto* object = document.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const int tile = propertyIndex(property.name);
            if (tile < 0 || !property.value.isObject())
                continue;
            if (auto pattern = readPattern(property.value))
                gridPatterns[tile] = std::move(*pattern);
        }
    }
    updateGridPatternPlayingFlag();
}

juce::var VORLProcessor::writeGridTileAssignmentsJson()
{
    auto* document = new juce::DynamicObject();
    const juce::SpinLock::ScopedLockType hold(gridLock);
    for (const auto& [tile, loopNumber] : gridTileAssignments)
        document->setProperty(juce::String(tile), loopNumber);
    return juce::var(document);
}

void VORLProcessor::readGridTileAssignmentsJson(const juce::var& document)
{
    const juce::SpinLock::ScopedLockType hold(gridLock);
    gridTileAssignments.clear();
    if (const auto* object = document.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const int tile = propertyIndex(property.name);
            if (tile < 0 || !isNumber(property.value))
                continue;
            // The wider integer lets a number beyond the int range be refused instead of wrapped:
            // 3000000000 fits here and fails the limit below. Fractions are cut off, so 2.9 gives
            // loop 2 and 0.5 gives 0, which is dropped.
            const auto loopNumber = static_cast<long long>(static_cast<double>(property.value));
            if (loopNumber > 0 && loopNumber <= std::numeric_limits<int>::max())
                gridTileAssignments[tile] = static_cast<int>(loopNumber);
        }
    }
    // Drops assignments whose loop number is not in use, so the loops have to be in place before
    // this document is read.
    pruneGridTileAssignments();
}
