// When a processor looks for the grid: a host that only builds, asks and destroys the plug-in (a plug-in scan)
// sends serialosc nothing, so it cannot take the grid from a running instance; preparing audio claims it. A
// processor built directly, as the tests that are not about the grid build theirs, never looks.

#include "GridFixture.h"
#include "plugin/PluginEntry.h"

namespace vorl::test
{
namespace
{
class GridClaim : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.ready());
        MonomeGridController::setDefaultSerialOscPort(fake.port());
    }

    void TearDown() override
    {
        MonomeGridController::setDefaultSerialOscPort(SerialOscGridRuntime::defaultSerialOscPort);
    }

    // Waits a while for any message at all; nothing is what these tests expect.
    bool anythingArrives(int timeoutMs = 500)
    {
        return fake.waitFor([](const FakeSerialOsc::Received&) { return true; }, 0, timeoutMs).has_value();
    }

    FakeSerialOsc fake{std::vector<FakeSerialOsc::Device>{monome128}};
};

TEST_F(GridClaim, APluginScanSendsNothingAndPreparingAudioClaimsTheGrid)
{
    {
        std::unique_ptr<juce::AudioProcessor> scanned(createPluginFilter());
        EXPECT_EQ(scanned->getName(), "VORL");
        EXPECT_EQ(scanned->getParameters().size(), VORLProcessor::loopParameterCount);
        juce::MemoryBlock state;
        scanned->getStateInformation(state);
        EXPECT_GT(state.getSize(), 0u);
        EXPECT_FALSE(anythingArrives()) << "while it lives";
    }
    EXPECT_TRUE(fake.received().empty()) << "once it is gone";

    std::unique_ptr<juce::AudioProcessor> hosted(createPluginFilter());
    hosted->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(fake.waitForPath("/serialosc/list"));
    const auto* processor = dynamic_cast<VORLProcessor*>(hosted.get());
    ASSERT_NE(processor, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!processor->getMonomeStatus().connected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(processor->getMonomeStatus().connected);
}

// Ownership is the process's: the first prepared instance claims the grid, the next one is refused until the
// first is gone and then takes it over at its next preparation. The grid goes with the destructor's members,
// after its body.
TEST_F(GridClaim, OneInstanceOwnsTheGridAndTheNextTakesItOver)
{
    LogCapture log;
    std::unique_ptr<juce::AudioProcessor> first(createPluginFilter());
    first->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(log.contains("[monome] runtime owner claimed by processor instance"));

    log.clear();
    std::unique_ptr<juce::AudioProcessor> second(createPluginFilter());
    second->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(log.contains("[monome] runtime already owned by another processor instance; skipping start"));

    log.clear();
    first.reset();
    EXPECT_GE(log.indexOf("[lifecycle] processor dtor complete"), 0);
    EXPECT_LT(log.indexOf("[lifecycle] processor dtor complete"),
              log.indexOf("[monome] runtime owner released"));
    log.clear();
    second->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(log.contains("[monome] runtime owner claimed by processor instance"));
}

TEST_F(GridClaim, AProcessorBuiltDirectlyNeverLooks)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    renderSilence(*processor, 512);
    EXPECT_FALSE(anythingArrives());
    EXPECT_EQ(processor->getMonomeStatus().text, "");
}
} // namespace
} // namespace vorl::test
