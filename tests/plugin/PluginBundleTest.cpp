/*
 * Checks the built VST3 bundle from the host's side. One test compares the bundle's description
 * with fixed values; the others share a single instance, which the fixture loads before its first
 * test and deletes after its last. Those tests ask for buses and MIDI through JUCE's hosting
 * classes, and for the event buses through the VST3 component itself.
 */
#include "PluginHosting.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr int maxBlockFrames = 512;

juce::String busName(const Steinberg::Vst::BusInfo& info)
{
    // VST3 keeps the name as a zero-terminated UTF-16 array whose element type need not be the one
    // JUCE's pointer class reads, hence the cast.
    return juce::String(
        juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(info.name)));
}

// Read from the bundle as a host scans it, without creating an instance.
TEST(PluginBundle, FactoryDescribesOneEffect)
{
    const auto descriptions = vorl::test::describeVst3Bundle(vorl::test::builtVst3Bundle());
    // Ends the test when the scan finds nothing, since the next line dereferences the first entry.
    ASSERT_EQ(descriptions.size(), 1);
    const auto& description = *descriptions.getFirst();
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_EQ(description.name, "VORL");
    EXPECT_EQ(description.manufacturerName, "MARBLE HARBOURS");
    EXPECT_EQ(description.version, "1.0.0");
    EXPECT_EQ(description.category, "Fx");
    EXPECT_FALSE(description.isInstrument);
}

class LoadedPlugin : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        juce::String error;
        // Released into a raw static pointer, so TearDownTestSuite has to delete it.
        plugin =
            vorl::test::loadVst3Plugin(vorl::test::builtVst3Bundle(), sampleRateHz, maxBlockFrames, error)
                .release();
        ASSERT_NE(plugin, nullptr) << error;
    }

    static void TearDownTestSuite()
    {
        delete plugin;
        plugin = nullptr;
    }

    // A failed ASSERT in SetUpTestSuite returns from that function alone, so each test checks the
    // pointer again before using it.
    void SetUp() override { ASSERT_NE(plugin, nullptr); }

    static Steinberg::Vst::IComponent& component()
    {
        auto* client = plugin->getVST3Client();
        return *client->getIComponentPtr();
    }

    static inline juce::AudioPluginInstance* plugin = nullptr;
};

TEST_F(LoadedPlugin, HasOneStereoInputAndOneStereoOutput)
{
    struct Case
    {
        bool isInput;
        const char* name;
    };
    for (const auto& c : {Case{true, "Input"}, Case{false, "Output"}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(plugin->getBusCount(c.isInput), 1);
        const auto* bus = plugin->getBus(c.isInput, 0);
        EXPECT_EQ(bus->getName(), c.name);
        EXPECT_EQ(bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE(bus->isEnabled());
    }
}

TEST_F(LoadedPlugin, TakesMidiOnOneSixteenChannelBusAndSendsNone)
{
    using namespace Steinberg::Vst;
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());

    auto& vst3 = component();
    ASSERT_EQ(vst3.getBusCount(kEvent, kInput), 1);
    BusInfo info{};
    ASSERT_EQ(vst3.getBusInfo(kEvent, kInput, 0, info), Steinberg::kResultTrue);
    EXPECT_EQ(busName(info), "MIDI Input");
    EXPECT_EQ(info.channelCount, 16);
    EXPECT_EQ(vst3.getBusCount(kEvent, kOutput), 0);
}

} // namespace
