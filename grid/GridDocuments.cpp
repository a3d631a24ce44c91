// The grid's patterns and tile assignments as the JSON documents that saved state carries.
#include "grid/GridModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl
{
namespace
{
constexpr double shortestSavedPatternSeconds = 0.001;

// A JSON number is an integer or a floating-point value; booleans and numeric strings are not.
bool isNumber(const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// A missing key reads as a void value, which is not a number, so absent and mistyped properties
// both give the fallback.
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

// One tile's pattern held outside the model, in both directions: parsed from a document before the
// lock is taken, or copied from the model before it becomes JSON.
struct ReadPattern
{
    int tile = 0;
    double durationSeconds = 0.0;
    std::vector<GridPatternEvent> events;
};

// Events past the room of a pattern are dropped, keeping the first ones in the document's order.
std::optional<ReadPattern> readPattern(int tile, const juce::var& document)
{
    ReadPattern pattern;
    pattern.tile = tile;
    if (const auto* events = document["events"].getArray())
    {
        for (const auto& element : *events)
        {
            // An unusable event is skipped on its own; the rest of the pattern still loads.
            if (!element.isObject() || !isNumber(element["timeSeconds"]))
                continue;
            GridPatternEvent event;
            event.timeSeconds = static_cast<double>(element["timeSeconds"]);
            if (!std::isfinite(event.timeSeconds) || event.timeSeconds < 0.0)
                continue;
            // Tested only after the event's time has proved usable, so skipped entries use up no
            // room and the log line means that a usable event was dropped.
            if (pattern.events.size() == gridPatternEventCapacity)
            {
                juce::Logger::writeToLog(
                    "[monome] pattern of tile " + juce::String(tile) + " keeps its first " +
                    juce::String(static_cast<int>(gridPatternEventCapacity)) + " events");
                break;
            }
            // Clamped before the narrowing to a byte: type 9 becomes 3, and note -5 becomes 0
            // where a bare cast would give 251.
            event.type =
                static_cast<std::uint8_t>(std::clamp(static_cast<int>(numberOr(element, "type", 0)), 0, 3));
            event.midiNote = static_cast<std::uint8_t>(
                std::clamp(static_cast<int>(numberOr(element, "midiNote", 0)), 0, 127));
            event.normalizedA = numberOr(element, "normalizedA", 0.0);
            event.normalizedB = numberOr(element, "normalizedB", 0.0);
            pattern.events.push_back(event);
        }
    }
    // Without a usable event there is no pattern. The caller then keeps what an earlier property
    // of the same tile gave, if there was one.
    if (pattern.events.empty())
        return std::nullopt;

    // Stable, so events at the same time keep the document's order and a note_off written before a
    // note_on stays before it. The sort also makes back() the latest event, which the duration
    // below relies on.
    std::stable_sort(pattern.events.begin(), pattern.events.end(),
                     [](const GridPatternEvent& a, const GridPatternEvent& b)
                     { return a.timeSeconds < b.timeSeconds; });
    // Shorter patterns would wrap thousands of times a block.
    pattern.durationSeconds = std::max({numberOr(document, "durationSeconds", 0.0),
                                        pattern.events.back().timeSeconds, shortestSavedPatternSeconds});
    // An infinite or NaN duration survives the max above, NaN because it comes first and no
    // comparison with it holds. Event times are known to be finite, so a last event at 1.5 s gives
    // 1.5 s instead.
    if (!std::isfinite(pattern.durationSeconds))
        pattern.durationSeconds = std::max(pattern.events.back().timeSeconds, shortestSavedPatternSeconds);
    return pattern;
}
} // namespace

// Picks the tiles to save in one short hold, then copies each tile's events in a hold of its own,
// so the lock is not kept across all the copies. Patterns without a duration or without events are
// left out.
juce::var GridModel::writeGridPatternsJson()
{
    // Copied under the lock, turned into JSON after it.
    std::vector<ReadPattern> patterns;
    // Room for every tile is made here so that push_back does not allocate under the spin lock.
    patterns.reserve(gridPatterns.size());
    {
        const vorl::ScopedSpinLock hold(gridLock);
        for (std::size_t tile = 0; tile < gridPatterns.size(); ++tile)
        {
            const auto& pattern = gridPatterns[tile];
            if (pattern.durationSeconds > 0.0 && !pattern.events.empty())
                patterns.push_back({static_cast<int>(tile), pattern.durationSeconds, {}});
        }
    }
    for (auto& pattern : patterns)
    {
        // Made before the hold for the same reason: the assign below should find its room ready.
        pattern.events.reserve(gridPatternEventCapacity);
        const vorl::ScopedSpinLock hold(gridLock);
        const auto& stored = gridPatterns[static_cast<std::size_t>(pattern.tile)].events;
        pattern.events.assign(stored.begin(), stored.end());
    }

    // The var returned at the end takes a counted reference to this object, so nothing here
    // deletes it.
    auto* document = new juce::DynamicObject();
    for (const auto& pattern : patterns)
    {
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
        // The key is the tile number as text, which propertyIndex turns back into a number on
        // loading.
        document->setProperty(juce::String(pattern.tile), juce::var(entry));
    }
    return juce::var(document);
}

// Parses the whole document before touching the model, then replaces everything in one hold. Tiles
// that the document leaves out end up empty, and a document that is not an object empties them
// all.
void GridModel::readGridPatternsJson(const juce::var& document)
{
    std::vector<ReadPattern> patterns;
    if (const auto* object = document.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const int tile = propertyIndex(property.name);
            if (tile < 0 || !property.value.isObject())
                continue;
            if (static_cast<std::size_t>(tile) >= maxGridPatternTiles)
            {
                juce::Logger::writeToLog("[monome] pattern of tile " + juce::String(tile) +
                                         " skipped: patterns are kept for the first " +
                                         juce::String(static_cast<int>(maxGridPatternTiles)) + " tiles");
                continue;
            }
            if (auto pattern = readPattern(tile, property.value))
            {
                // A later property of the same tile replaces an earlier one.
                std::erase_if(patterns, [tile](const ReadPattern& earlier) { return earlier.tile == tile; });
                patterns.push_back(std::move(*pattern));
            }
        }
    }

    {
        const vorl::ScopedSpinLock hold(gridLock);
        // clear keeps the capacity of each vector, which lets the assign below copy without
        // allocating under the lock.
        for (auto& pattern : gridPatterns)
            pattern.clear();
        for (const auto& read : patterns)
        {
            auto& pattern = gridPatterns[static_cast<std::size_t>(read.tile)];
            pattern.events.assign(read.events.begin(), read.events.end()); // within its room
            pattern.durationSeconds = read.durationSeconds;
        }
        gridPatternPlaying.store(false, std::memory_order_release);
    }
    // The note_off events of a replaced pattern are gone with it, so the notes are released here,
    // once the lock is free.
    releaseAllPatternNotes();
}

juce::var GridModel::writeGridTileAssignmentsJson()
{
    GridTileAssignments assignments{};
    {
        const vorl::ScopedSpinLock hold(gridLock);
        assignments = gridTileAssignments;
    }
    auto* document = new juce::DynamicObject();
    for (std::size_t tile = 0; tile < assignments.size(); ++tile)
        if (assignments[tile] != 0)
            document->setProperty(juce::String(static_cast<int>(tile)), assignments[tile]);
    return juce::var(document);
}

void GridModel::readGridTileAssignmentsJson(const juce::var& document)
{
    // Starts at zero and replaces the whole table, so a tile that the document omits becomes
    // unassigned.
    GridTileAssignments assignments{};
    if (const auto* object = document.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const int tile = propertyIndex(property.name);
            if (tile < 0 || !isNumber(property.value))
                continue;
            if (!isGridTileInRange(tile))
            {
                juce::Logger::writeToLog("[monome] tile assignment of tile " + juce::String(tile) +
                                         " skipped: no grid has that tile");
                continue;
            }
            const auto value = static_cast<double>(property.value);
            if (!std::isfinite(value))
                continue;
            // Clamped while still a double, because converting a value too large for the integer
            // type is undefined. 1e30 becomes 1e12 and fails the int check below; 2.7 becomes loop
            // 2.
            const auto loopNumber = static_cast<long long>(std::clamp(value, -1.0, 1.0e12));
            if (loopNumber > 0 && loopNumber <= std::numeric_limits<int>::max())
                assignments[static_cast<std::size_t>(tile)] = static_cast<int>(loopNumber);
        }
    }
    const vorl::ScopedSpinLock hold(gridLock);
    gridTileAssignments = assignments;
    // Still inside the hold, so nobody taking the lock sees the new table before it is pruned.
    pruneGridTileAssignmentsLocked();
}
} // namespace vorl
