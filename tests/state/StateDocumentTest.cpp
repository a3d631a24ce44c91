/*
 * Checks the JSON document that carries the published controls: what writeStateDocument puts into
 * it, and what readStateDocument and readSavedLoopRegions make of it. Reading takes a base, made
 * of the published globals, the settings in force and the present loops, which supplies values the
 * text lacks or gives in an unusable form. Most tests therefore build a Fixture, read a document
 * against its base and look the result up by loop handle. The expected values pin down the limits,
 * the rounding and the fallbacks, which differ from field to field.
 */
#include "controls/ControlClamps.h"
#include "state/StateDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vorl;

namespace
{
// Three loops numbered 1, 3 and 4, each with recognisable current values.
struct Fixture
{
    std::vector<StateDocumentLoop> loops;
    // Last resort for global values: it is used where neither the document nor the published
    // globals hold one.
    GlobalSettings inForce;

    Fixture()
    {
        const int numbers[] = {1, 3, 4};
        for (std::uint32_t i = 0; i < 3; ++i)
        {
            VoiceParameters current;
            // Pans of 0.1, 0.2 and 0.3 tell the loops apart, and an input percentage of 7 marks a
            // value that was kept from the loop and not read from the text.
            current.pan = 0.1 * (i + 1);
            current.loopInputPercentByLoopNumber.fill(7.0);
            // Handles follow the position while the numbers skip 2, so the two cannot be mixed up
            // unnoticed: loop number 3 sits at position 1, loop number 4 at position 2.
            loops.push_back({VoiceHandle{i, 1}, numbers[i], current, std::nullopt});
        }
        inForce.inputDb = -3.0;
        inForce.recordChainEnabled = true;
    }

    // Without an argument there are no published globals, and absent global values come straight
    // from inForce.
    StateDocumentBase base(std::optional<GlobalControls> published = std::nullopt) const
    {
        return {published, inForce, loops};
    }

    std::optional<DecodedStateDocument> read(const char* json) const
    {
        return readStateDocument(json, base());
    }

    // Takes the position in loops, not the loop number, and gives null when the document set no
    // controls for that loop.
    const LoopControls* controlsOf(const DecodedStateDocument& d, std::size_t position) const
    {
        return d.loops.find(voiceHandleKey(loops[position].handle));
    }
};

// Gives the keys in the order they stand in the document, so comparing the list checks the order
// as well. The value must be an object, since getDynamicObject returns null for anything else.
juce::StringArray keysOf(const juce::var& object)
{
    juce::StringArray keys;
    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add(property.name.toString());
    return keys;
}

// Values pass through text with at most 15 decimal places, so they come back within a last digit.
#define VORL_EXPECT_FIELD_NEAR(type, name, initial)                                                          \
    EXPECT_NEAR(static_cast<double>(actual.name), static_cast<double>(expected.name),                        \
                1e-14 * (1.0 + std::abs(static_cast<double>(expected.name))))                                \
        << #name;

// The listed fields get a tolerance that grows with the value, 1e-14 near zero and about 2e-10 at
// 20000, while pan, volumeDb and the input percentages must match exactly.
void expectNearlySame(const VoiceParameters& actual, const VoiceParameters& expected)
{
    EXPECT_EQ(actual.pan, expected.pan);
    EXPECT_EQ(actual.volumeDb, expected.volumeDb);
    VORL_LOOP_VALUE_FIELDS(VORL_EXPECT_FIELD_NEAR)
    EXPECT_EQ(actual.loopInputPercentByLoopNumber, expected.loopInputPercentByLoopNumber);
}

#undef VORL_EXPECT_FIELD_NEAR

// The middle loop is active but gets no controls, the first gets unusual values and the last plain
// defaults, so one snapshot covers a null element, a full one and one without LFO cells.
PublishedControlState richSnapshot(const Fixture& f)
{
    PublishedControlState s;
    s.activeLoop = f.loops[1].handle;
    s.global.overrides.wetDb = -12.5;
    s.global.overrides.rateScaleMode = 9; // written as at most 3
    s.global.overrides.autoTruncationEnabled = true;
    s.global.lfos[50] = {true, true, -2.0, 4.0, 3.0, 0.5};
    LoopControls first = makeLoopControls(*f.loops[0].currentParameters);
    // JSON has no infinity, so this value cannot be written as it is; the round trip expects
    // minVolumeDb in its place.
    first.parameters.volumeDb = -std::numeric_limits<double>::infinity();
    first.parameters.tapeStopMode = 2;
    first.parameters.dawSyncEnabled = true;
    first.parameters.loopInputPercentByLoopNumber[15] = 55.0;
    // This cell is switched off but differs from a default one, and it still has to be written.
    first.lfos[3] = {false, true, 0.25, 0.75, 8.0, 1.0};
    s.loops.insertOrAssign(voiceHandleKey(f.loops[0].handle), first);
    s.loops.insertOrAssign(voiceHandleKey(f.loops[2].handle), makeLoopControls(VoiceParameters{}));
    return s;
}
} // namespace

TEST(StateDocumentWrite, KeysValuesAndOrder)
{
    const Fixture f;
    const auto root = juce::JSON::parse(writeStateDocument(richSnapshot(f), f.loops));

    EXPECT_EQ(keysOf(root),
              juce::StringArray({"schemaVersion", "activeLoopIndex", "activeLoopNumber", "global", "loops"}));
    EXPECT_EQ(static_cast<int>(root["schemaVersion"]), 5);
    // The active loop is written twice, by position (1) and by number (3); the reader tries the
    // number first and needs the position only when no loop has that number.
    EXPECT_EQ(static_cast<int>(root["activeLoopIndex"]), 1);
    EXPECT_EQ(static_cast<int>(root["activeLoopNumber"]), 3);

    const auto global = root["global"];
    // Only overrides that hold a value are written. A missing key thus means that nothing was
    // overridden, and the reader fills it from its base.
    EXPECT_EQ(keysOf(global), juce::StringArray({"wetDb", "rateScaleMode", "autoTruncationEnabled", "lfos"}));
    EXPECT_EQ(static_cast<int>(global["rateScaleMode"]), 3);
    EXPECT_TRUE(global["autoTruncationEnabled"].isBool());
    // LFO cells are a sparse list: only the cell that was set appears, and it carries its own
    // index because its place in the list says nothing.
    ASSERT_EQ(global["lfos"].size(), 1);
    EXPECT_EQ(keysOf(global["lfos"][0]),
              juce::StringArray({"index", "enabled", "initialized", "min", "max", "period", "phase"}));
    EXPECT_EQ(static_cast<int>(global["lfos"][0]["index"]), 50);

    const auto loops = root["loops"];
    ASSERT_EQ(loops.size(), 3);
    EXPECT_TRUE(loops[1].isVoid()) << "a loop without published controls is null";
    const auto first = loops[0];
    const auto keys = keysOf(first);
    ASSERT_EQ(keys.size(), 35); // loopNumber, 32 values, the input percentages, lfos
    EXPECT_EQ(keys[0], "loopNumber");
    EXPECT_EQ(keys[1], "pan");
    EXPECT_EQ(keys[2], "volumeDb");
    // A few sampled places are enough to notice a key inserted, removed or moved before them.
    EXPECT_EQ(keys[13], "tapeBassFrequency");
    EXPECT_EQ(keys[17], "postLowpassFrequencyHz");
    EXPECT_EQ(keys[32], "dawSyncEnabled");
    EXPECT_EQ(keys[33], "loopInputPercentByLoopNumber");
    EXPECT_EQ(keys[34], "lfos");
    EXPECT_EQ(static_cast<int>(first["loopNumber"]), 1);
    EXPECT_TRUE(first["tapeStopMode"].isInt());
    // The JSON type matters, because the reader does not accept a number where it expects a
    // boolean.
    EXPECT_TRUE(first["dawSyncEnabled"].isBool());
    EXPECT_EQ(first["loopInputPercentByLoopNumber"].size(), 16);
    EXPECT_EQ(static_cast<int>(first["lfos"][0]["index"]), 3);
    EXPECT_EQ(static_cast<int>(loops[2]["loopNumber"]), 4);
    EXPECT_EQ(loops[2]["lfos"].size(), 0);
}

TEST(StateDocumentWrite, NoLoopsAndNoActiveLoop)
{
    const auto root = juce::JSON::parse(writeStateDocument(PublishedControlState{}, {}));
    EXPECT_EQ(root["loops"].size(), 0);
    EXPECT_TRUE(root["loops"].isArray());
    // -1 stands for no active loop in both members, and the empty lists are still written as
    // arrays.
    EXPECT_EQ(static_cast<int>(root["activeLoopIndex"]), -1);
    EXPECT_EQ(static_cast<int>(root["activeLoopNumber"]), -1);
    EXPECT_TRUE(root["global"]["lfos"].isArray());
}

TEST(StateDocumentRoundTrip, WrittenStateReadsBackAsPublished)
{
    const Fixture f;
    const auto published = richSnapshot(f);
    const auto decoded = readStateDocument(writeStateDocument(published, f.loops), f.base(published.global));
    ASSERT_TRUE(decoded);

    ASSERT_TRUE(decoded->activeLoop);
    EXPECT_TRUE(sameVoiceHandle(*decoded->activeLoop, f.loops[1].handle));
    EXPECT_EQ(decoded->global.overrides.wetDb, -12.5);
    EXPECT_EQ(decoded->global.overrides.rateScaleMode, 3);
    EXPECT_EQ(decoded->global.overrides.inputDb, -3.0)
        << "absent values become present from the values in force";
    EXPECT_EQ(decoded->global.lfos, published.global.lfos);
    // applyPending is not among the written keys, so the value comes from the reader and not from
    // the text.
    EXPECT_TRUE(decoded->global.applyPending);

    ASSERT_EQ(decoded->loops.size(), 2u);
    const auto* first = f.controlsOf(*decoded, 0);
    ASSERT_NE(first, nullptr);
    auto expected = published.loops.find(voiceHandleKey(f.loops[0].handle))->parameters;
    // Everything else in the element survives, but silence comes back as the floor value that was
    // written for it.
    expected.volumeDb = minVolumeDb;
    expectNearlySame(first->parameters, expected);
    EXPECT_EQ(first->lfos, published.loops.find(voiceHandleKey(f.loops[0].handle))->lfos);
    EXPECT_TRUE(first->pushPending);
    EXPECT_EQ(f.controlsOf(*decoded, 1), nullptr) << "the null element is skipped";
    // The element holds every value, so the defaults come back and nothing of the loop's current
    // values, such as its pan of 0.3, shows through.
    expectNearlySame(f.controlsOf(*decoded, 2)->parameters, VoiceParameters{});
}

TEST(StateDocumentSilence, SilentLoopNeverComesBackAtFullVolume)
{
    const Fixture f;
    PublishedControlState published;
    LoopControls silent;
    silent.parameters.volumeDb = -std::numeric_limits<double>::infinity();
    published.loops.insertOrAssign(voiceHandleKey(f.loops[0].handle), silent);
    const auto written = readStateDocument(writeStateDocument(published, f.loops), f.base());
    ASSERT_TRUE(written);
    // The text holds the finite floor, and clampVolumeDbOrSilence has to turn exactly that value
    // back into silence.
    EXPECT_TRUE(std::isinf(clampVolumeDbOrSilence(f.controlsOf(*written, 0)->parameters.volumeDb)));

    // Documents written before the floor hold null for silence.
    const auto fromNull = f.read(R"({"loops":[{"loopNumber":1,"volumeDb":null}]})");
    ASSERT_TRUE(fromNull);
    const double volume = f.controlsOf(*fromNull, 0)->parameters.volumeDb;
    // A null volume means silence. It must not be treated like a missing value, which would leave
    // the loop at its current volume.
    EXPECT_TRUE(std::isinf(volume) && volume < 0);
}

TEST(StateDocumentRead, UnreadableTextChangesNothing)
{
    const Fixture f;
    // The last three are valid JSON but no objects. They give no result at all, so a caller can
    // tell them from a document that merely sets nothing.
    for (const char* text : {"", "{", "not json", "42", "\"text\"", "null"})
        EXPECT_FALSE(f.read(text)) << text;
    EXPECT_TRUE(f.read("[]")) << "an array counts as an object without properties";
}

TEST(StateDocumentRead, SchemaRenumbersGlobalLfoCells)
{
    struct Case
    {
        const char* schema; // JSON value of "schemaVersion", or null for none
        int writtenIndex;
        int expectedIndex; // -1: dropped
    };
    // The pairs sit on both sides of the index where each schema starts to shift: in schema 4, 45
    // stays and 46 becomes 47; in schema 1, 27 stays and 28 becomes 47, which is 19 up. Versions
    // below 1 shift alike, so 46 becomes 65. Index 66 is past the last cell, and a quoted "5" does
    // not count as version 5.
    const Case cases[] = {
        {"5", 50, 50}, {"7", 50, 50},  {"4", 46, 47},     {"4", 45, 45},     {"3", 45, 47},
        {"3", 44, 44}, {"2", 43, 47},  {"2", 42, 42},     {"1", 28, 47},     {"1", 27, 27},
        {"0", 28, 47}, {"-3", 46, 65}, {"\"5\"", 50, -1}, {nullptr, 47, -1}, {"5", 66, -1},
    };
    const Fixture f;
    for (const auto& c : cases)
    {
        juce::String text = "{";
        // The schema goes in as raw JSON, which is how one case can supply a text in place of a
        // number.
        if (c.schema != nullptr)
            text << "\"schemaVersion\":" << c.schema << ",";
        text << "\"global\":{\"lfos\":[{\"index\":" << c.writtenIndex << ",\"enabled\":true}]}}";
        const auto decoded = readStateDocument(text, f.base());
        ASSERT_TRUE(decoded) << text;
        // At most one cell can be enabled, as the document holds only one, so the loop finds it or
        // leaves -1 for a dropped cell.
        int found = -1;
        for (std::size_t i = 0; i < decoded->global.lfos.size(); ++i)
            if (decoded->global.lfos[i].enabled)
                found = static_cast<int>(i);
        EXPECT_EQ(found, c.expectedIndex) << text;
    }
}

TEST(StateDocumentRead, GlobalValuesAndFallbacks)
{
    const Fixture f;
    GlobalControls published;
    // Both modes differ from 0, so a value kept from the published globals can be told from one
    // reset to 0.
    published.overrides.lengthQuantizeMode = 4;
    published.overrides.rateScaleMode = 2;
    published.lfos[60] = {true, true, 1, 2, 3, 4};

    struct Case
    {
        const char* global;
        // A plain function pointer, so the lambdas cannot capture and receive the published
        // globals as an argument.
        void (*check)(const GlobalControls&, const GlobalControls& published);
    };
    // A document without a global object leaves the published globals wholly as they are. An
    // object, even an empty one, is read in full: its missing parts are reset or filled from the
    // base, depending on the field.
    const Case cases[] = {
        {nullptr, [](const GlobalControls& g, const GlobalControls& p) { EXPECT_EQ(g, p); }},
        {"{}",
         [](const GlobalControls& g, const GlobalControls&)
         {
             EXPECT_EQ(g.lfos[60], ParameterLfo{}) << "present without lfos resets every cell";
             EXPECT_EQ(g.overrides.rateScaleMode, 0) << "missing rate-scale mode reads 0";
             EXPECT_EQ(g.overrides.lengthQuantizeMode, 4)
                 << "missing length-quantise mode stays as published";
             EXPECT_EQ(g.overrides.inputDb, -3.0);
             EXPECT_EQ(g.overrides.recordChainEnabled, true);
             EXPECT_TRUE(g.applyPending);
         }},
        {R"({"lengthQuantizeBpm":120.5,"lengthQuantizeMode":9,"rateScaleMode":-4})",
         [](const GlobalControls& g, const GlobalControls&)
         {
             // The tempo is rounded to a whole number, 120.5 to 121, while the modes are held to
             // their ranges: 9 becomes 6, and -4 becomes 0.
             EXPECT_EQ(g.overrides.lengthQuantizeBpm, 121.0);
             EXPECT_EQ(g.overrides.lengthQuantizeMode, 6);
             EXPECT_EQ(g.overrides.rateScaleMode, 0);
         }},
        {R"({"lengthQuantizeBpm":120.4,"lengthQuantizeMode":-2,"rateScaleMode":2.9})",
         [](const GlobalControls& g, const GlobalControls&)
         {
             EXPECT_EQ(g.overrides.lengthQuantizeBpm, 120.0);
             EXPECT_EQ(g.overrides.lengthQuantizeMode, 0);
             // Modes are cut toward zero, not rounded like the tempo: 2.9 gives 2.
             EXPECT_EQ(g.overrides.rateScaleMode, 2);
         }},
        {R"({"recordChainEnabled":1,"autoTruncationEnabled":true,"inputDb":"-1","dryDb":true,"wetDb":-7})",
         [](const GlobalControls& g, const GlobalControls&)
         {
             EXPECT_EQ(g.overrides.recordChainEnabled, true) << "a number is not a boolean";
             EXPECT_EQ(g.overrides.autoTruncationEnabled, true);
             EXPECT_EQ(g.overrides.inputDb, -3.0) << "a text is not a number";
             // The fixture never sets dryDb, so -6 is the value the settings in force start with.
             EXPECT_EQ(g.overrides.dryDb, -6.0) << "a boolean is not a number";
             EXPECT_EQ(g.overrides.wetDb, -7.0);
         }},
        {R"({"lfos":[{"index":50,"enabled":1,"initialized":true,"min":"x"},{"index":50.9,"max":9},[],7]})",
         [](const GlobalControls& g, const GlobalControls&) {
             // 50.9 is cut to 50, so both objects name the same cell. The second replaces it
             // whole: initialized from the first is gone, max is 9 and the rest are defaults. The
             // array and the number in the list are passed over.
             EXPECT_EQ(g.lfos[50], (ParameterLfo{false, false, 0.0, 9.0, 2.0, 0.0})) << "the later cell wins";
         }},
    };
    for (const auto& c : cases)
    {
        // Schema 5 keeps LFO indices as written, so index 50 below needs no renumbering.
        juce::String text = "{\"schemaVersion\":5";
        if (c.global != nullptr)
            text << ",\"global\":" << c.global;
        text << "}";
        const auto decoded = readStateDocument(text, f.base(published));
        ASSERT_TRUE(decoded) << text;
        c.check(decoded->global, published);
    }
}

TEST(StateDocumentRead, LoopElementsFindTheirLoops)
{
    const Fixture f;
    const auto decoded = f.read(R"({"loops":[
        {"loopNumber":4,"inputLivePercent":150,"bufferKeepFilterCutoffHz":5,"tapeStopMode":2.9,"noteMode":-1.5},
        null,
        {"loopNumber":9,"bufferKeepFilterCutoffHz":30000,"midiChannelMode":1e300,"dawSyncEnabled":1,
         "loopInputPercentByLoopNumber":[150,-5,"x",20,1,1,1,1,1,1,1,1,1,1,1,55,99,99,99,99],
         "lfos":[{"index":46,"enabled":true},{"index":47,"enabled":true},{"enabled":true},{"index":-1}]},
        {"loopNumber":2,"pan":"left","loopInputPercentByLoopNumber":[1,2,3]}
    ]})");
    ASSERT_TRUE(decoded);

    // Element 0 names loop 4 (position 2); element 2 names no loop and lands at its own position, which is
    // loop 4 too and replaces element 0; element 3 names no loop and lands at position 3, which does not
    // exist.
    ASSERT_EQ(decoded->loops.size(), 1u);
    const auto* c = f.controlsOf(*decoded, 2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->parameters.bufferKeepFilterCutoffHz, 20000.0);
    // The value has to be limited before the conversion, since casting 1e300 straight to int is
    // undefined in C++.
    EXPECT_EQ(c->parameters.midiChannelMode, std::numeric_limits<int>::max()) << "truncated with no limit";
    EXPECT_FALSE(c->parameters.dawSyncEnabled);
    // The pan was computed as 0.1 * 3, which is not exactly the literal 0.3, so a plain equality
    // would fail.
    EXPECT_DOUBLE_EQ(c->parameters.pan, 0.3) << "missing values keep the loop's current value";
    const auto& inputs = c->parameters.loopInputPercentByLoopNumber;
    EXPECT_EQ(inputs[0], 100.0);
    EXPECT_EQ(inputs[1], 0.0);
    EXPECT_EQ(inputs[2], 7.0) << "a text element keeps the current value";
    EXPECT_EQ(inputs[3], 20.0);
    // The array has 20 elements for 16 places: element 15 is the last one used, and the four
    // values of 99 after it are ignored.
    EXPECT_EQ(inputs[15], 55.0);
    // Loop cells are not renumbered, although this document names no schema: index 46 stays 46.
    // Index 47 and the enabled cell without an index are dropped, which leaves the single one
    // counted below.
    EXPECT_TRUE(c->lfos[46].enabled);
    EXPECT_EQ(std::count_if(c->lfos.begin(), c->lfos.end(), [](const auto& cell) { return cell.enabled; }),
              1);
    EXPECT_TRUE(c->pushPending);
    // Reading sets only the general flag; a length or start edit is not reported, even though the
    // values were just replaced.
    EXPECT_FALSE(c->loopLengthChanged || c->loopStartChanged);
}

TEST(StateDocumentRead, LoopValueLimits)
{
    const Fixture f;
    // No element has a loopNumber, so each goes to the loop at its own position.
    const auto decoded = f.read(R"({"loops":[{"inputLivePercent":150,"bufferKeepFilterCutoffHz":5,
        "tapeStopMode":2.9,"noteMode":-1.5,"recordMode":7,"loopInputPercentByLoopNumber":[1,2,3]},
        {"bufferKeepFilterCutoffHz":0},{"bufferKeepFilterCutoffHz":-3}]})");
    ASSERT_TRUE(decoded);
    const auto& p = f.controlsOf(*decoded, 0)->parameters;
    EXPECT_EQ(p.inputLivePercent, 100.0);
    EXPECT_EQ(p.bufferKeepFilterCutoffHz, 20.0);
    EXPECT_EQ(p.tapeStopMode, 2);
    // Cut toward zero, so -1.5 gives -1 and not -2. Neither this mode nor recordMode, which keeps
    // its 7, is held to a range here.
    EXPECT_EQ(p.noteMode, -1);
    EXPECT_EQ(p.recordMode, 7);
    EXPECT_EQ(p.loopInputPercentByLoopNumber[2], 3.0);
    EXPECT_EQ(p.loopInputPercentByLoopNumber[3], 7.0) << "a short array keeps the rest";
    // Zero and anything below it read as 0 and are not lifted to the lower limit, as the 5 in the
    // first element is lifted to 20.
    EXPECT_EQ(f.controlsOf(*decoded, 1)->parameters.bufferKeepFilterCutoffHz, 0.0);
    EXPECT_EQ(f.controlsOf(*decoded, 2)->parameters.bufferKeepFilterCutoffHz, 0.0);
}

TEST(StateDocumentRead, ActiveLoop)
{
    struct Case
    {
        const char* document;
        int expectedPosition; // -1: none
    };
    // A number that matches a loop wins over the index: 3 gives position 1 in spite of index 0.
    // Number 5 matches none, so the index decides, and index 3 is past the last loop. The quoted
    // "3" is no number, so 2.7, cut to 2, is used.
    const Case cases[] = {
        {R"({"activeLoopNumber":3,"activeLoopIndex":0})", 1},
        {R"({"activeLoopNumber":5,"activeLoopIndex":0})", 0},
        {R"({"activeLoopNumber":5,"activeLoopIndex":3})", -1},
        {R"({"activeLoopNumber":"3","activeLoopIndex":2.7})", 2},
        {R"({"activeLoopIndex":-1})", -1},
        {R"({})", -1},
    };
    const Fixture f;
    for (const auto& c : cases)
    {
        const auto decoded = f.read(c.document);
        ASSERT_TRUE(decoded) << c.document;
        if (c.expectedPosition < 0)
            EXPECT_FALSE(decoded->activeLoop) << c.document;
        else
            EXPECT_TRUE(decoded->activeLoop &&
                        sameVoiceHandle(*decoded->activeLoop,
                                        f.loops[static_cast<std::size_t>(c.expectedPosition)].handle))
                << c.document;
    }
}

// A loop's region travels in its element beside its values; an older reader passes over it, and an element
// whose region is not whole gives none, so that the loop opens with its recorded range for one.
TEST(StateDocumentRegions, WrittenRegionsReadBackAndBrokenOnesGiveNone)
{
    Fixture f;
    PublishedControlState published;
    for (const auto& loop : f.loops)
        published.loops.insertOrAssign(voiceHandleKey(loop.handle),
                                       makeLoopControls(*loop.currentParameters));
    // The loop at position 1 gets no region, so two entries are expected for three loops, in the
    // order of the document and each with its loop number.
    f.loops[0].region = SavedRegionFrames{480, 48608};
    f.loops[2].region = SavedRegionFrames{0, 96000};
    const auto text = writeStateDocument(published, f.loops);
    const auto regions = readSavedLoopRegions(text);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].loopNumber, 1);
    EXPECT_EQ(regions[0].region, (SavedRegionFrames{480, 48608}));
    EXPECT_EQ(regions[1].loopNumber, 4);
    EXPECT_EQ(regions[1].region, (SavedRegionFrames{0, 96000}));
    const auto decoded = f.read((text + "      ").toRawUTF8());
    ASSERT_TRUE(decoded) << "spaces after the document are passed over";
    // Region members do not disturb the reading of the controls: all three elements are still
    // taken.
    EXPECT_EQ(decoded->loops.size(), 3u);

    // Each text breaks one rule: both ends present, end after start, no negative frame, an end
    // that fits 32 bits (4294967296 is one too many), whole numbers, numbers and not text, a loop
    // number, loops as an array, elements as objects, readable JSON. Position does not stand in
    // for a missing loop number here, as it does for the controls.
    const char* broken[] = {
        R"({"loops":[{"loopNumber":1,"regionStartFrame":480}]})",
        R"({"loops":[{"loopNumber":1,"regionStartFrame":600,"regionEndFrame":480}]})",
        R"({"loops":[{"loopNumber":1,"regionStartFrame":480,"regionEndFrame":480}]})",
        R"({"loops":[{"loopNumber":1,"regionStartFrame":-1,"regionEndFrame":480}]})",
        R"({"loops":[{"loopNumber":1,"regionStartFrame":0,"regionEndFrame":4294967296}]})",
        R"({"loops":[{"loopNumber":1,"regionStartFrame":0.5,"regionEndFrame":480}]})",
        R"({"loops":[{"loopNumber":1,"regionStartFrame":"0","regionEndFrame":480}]})",
        R"({"loops":[{"regionStartFrame":0,"regionEndFrame":480}]})",
        R"({"loops":{"loopNumber":1,"regionStartFrame":0,"regionEndFrame":480}})",
        R"({"loops":[null, 7]})",
        "not a document",
    };
    for (const char* text : broken)
    {
        SCOPED_TRACE(text);
        EXPECT_TRUE(readSavedLoopRegions(text).empty());
    }
}

// Region members are read by the archive's rule for frames: a whole number, with or without a decimal point.
TEST(StateDocumentRegions, WholeNumbersWithADecimalPointAreFrames)
{
    // 4294967295 is the largest frame that fits 32 bits and is still accepted. The third region
    // has a fraction in its start, so the whole region is dropped and not rounded.
    const auto regions = readSavedLoopRegions(
        R"({"loops":[{"loopNumber":1.0,"regionStartFrame":480.0,"regionEndFrame":48608.0},
        {"loopNumber":3,"regionStartFrame":0,"regionEndFrame":4294967295.0},
        {"loopNumber":4,"regionStartFrame":1.5,"regionEndFrame":480}]})");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].loopNumber, 1);
    EXPECT_EQ(regions[0].region, (SavedRegionFrames{480, 48608}));
    EXPECT_EQ(regions[1].loopNumber, 3);
    EXPECT_EQ(regions[1].region, (SavedRegionFrames{0, 4294967295u}));
}

// A rate or length no loop can have is left out, and the loop keeps the value a document without it gives; a
// line names the loop. Its edges: the rate control's range; the length control's minimum, which a window held in
// whole frames at another rate can miss by a frame, up to the loop's audio (2 s here).
TEST(StateDocumentRead, ARateOrLengthNoLoopCanHaveIsLeftOut)
{
    Fixture f;
    // These two values are what must come back when the document's own is left out.
    f.loops[0].currentParameters->playbackRate = 0.5;
    f.loops[0].currentParameters->loopLengthSeconds = 0.75;
    // 96000 frames at 48000 per second make the 2 s that bound the loop length from above.
    f.loops[0].audio = {96000, 48000.0};
    constexpr double frame = 1.0 / 48000.0;
    struct Case
    {
        const char* key;
        double value;
        bool kept;
    };
    // The minimum of 0.005 s is 240 frames at this rate. One frame of slack is allowed below it,
    // so 239.1 frames are kept and 238.9 are not; above the audio's 2 s there is none, and 96001
    // frames are refused.
    const Case cases[] = {
        {"playbackRate", -4.0, true},
        {"playbackRate", 4.0, true},
        {"playbackRate", 4.000001, false},
        {"playbackRate", -1e9, false},
        {"loopLengthSeconds", 0.005 - 0.9 * frame, true},
        {"loopLengthSeconds", 0.005 - 1.1 * frame, false},
        {"loopLengthSeconds", 2.0, true},
        {"loopLengthSeconds", 2.0 + frame, false},
        {"loopLengthSeconds", 0.0, false},
        {"loopLengthSeconds", -2.0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.key << " " << c.value);
        // No delete is needed: juce::var counts references to the object and frees it with the
        // last one.
        auto* element = new juce::DynamicObject();
        element->setProperty("loopNumber", 1);
        element->setProperty(c.key, c.value);
        auto* root = new juce::DynamicObject();
        root->setProperty("loops", juce::Array<juce::var>{juce::var(element)});
        const auto decoded = readStateDocument(juce::JSON::toString(juce::var(root)), f.base());
        ASSERT_TRUE(decoded);
        const auto& p = f.controlsOf(*decoded, 0)->parameters;
        const double read = std::string(c.key) == "playbackRate" ? p.playbackRate : p.loopLengthSeconds;
        const double without = std::string(c.key) == "playbackRate" ? 0.5 : 0.75;
        EXPECT_NEAR(read, c.kept ? c.value : without, 1e-15); // through text of 15 decimal places
        ASSERT_EQ(decoded->leftOut.size(), c.kept ? 0u : 1u);
        if (!c.kept)
        {
            // rfind with position 0 finds the text only at the very start, so this checks the
            // beginning of the line and leaves its remaining wording free.
            EXPECT_EQ(decoded->leftOut.front().rfind(std::string("loop number=1: ") + c.key, 0), 0u)
                << decoded->leftOut.front();
        }
    }
}

// A document holds the rate the engine plays: a block set beyond the rate control's range (a script may ask for
// any finite rate) is written at its edge, which reads back as it is.
TEST(StateDocumentWrite, ARateBeyondItsControlIsWrittenAtItsEdge)
{
    Fixture f;
    PublishedControlState published;
    // The writer must limit the rate itself, because the reader does not clamp: it would leave out
    // a written 10 and fall back to the loop's current rate. The sign is kept, so -1e9 becomes -4,
    // and 0.5, inside the range, passes unchanged.
    const double rates[] = {10.0, -1e9, 0.5};
    for (std::size_t i = 0; i < f.loops.size(); ++i)
    {
        auto controls = makeLoopControls(*f.loops[i].currentParameters);
        controls.parameters.playbackRate = rates[i];
        published.loops.insertOrAssign(voiceHandleKey(f.loops[i].handle), controls);
    }
    const auto decoded = readStateDocument(writeStateDocument(published, f.loops), f.base());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(f.controlsOf(*decoded, 0)->parameters.playbackRate, 4.0);
    EXPECT_EQ(f.controlsOf(*decoded, 1)->parameters.playbackRate, -4.0);
    EXPECT_EQ(f.controlsOf(*decoded, 2)->parameters.playbackRate, 0.5);
}
