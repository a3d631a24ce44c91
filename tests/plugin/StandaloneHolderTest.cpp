// The standalone app's plug-in holder records its input from the first start; a saved "mute" choice stands; a
// loop wraps after the app's quit and start as it did before. The holder plays through a device of the test's
// own, so no sound card is needed.
#include "../processor/AudioHarness.h"
#include "../processor/TakeWrapRig.h"
#include "../state/SettingsTestSupport.h"
#include "plugin/StandaloneHolder.h"
#include "state/FirstRunMarker.h"

// The holder's header leans on the audio utilities, included first.
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
constexpr double deviceRate = 48000.0;
constexpr int deviceBlockFrames = 512;
constexpr const char* deviceTypeName = "VORL test device";

// Stereo in and out at 48 kHz; its blocks run when the test calls render.
class TestDevice final : public juce::AudioIODevice
{
  public:
    TestDevice() : juce::AudioIODevice(deviceTypeName, deviceTypeName) {}

    juce::StringArray getOutputChannelNames() override { return {"left", "right"}; }
    juce::StringArray getInputChannelNames() override { return {"left", "right"}; }
    juce::Array<double> getAvailableSampleRates() override { return {deviceRate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {deviceBlockFrames}; }
    int getDefaultBufferSize() override { return deviceBlockFrames; }
    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        activeInputs = inputs;
        activeOutputs = outputs;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        newCallback->audioDeviceAboutToStart(this);
        callback = newCallback;
    }
    void stop() override
    {
        if (auto* stopped = std::exchange(callback, nullptr))
            stopped->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return deviceBlockFrames; }
    double getCurrentSampleRate() override { return deviceRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One block: the input given, the output dropped.
    void render(const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> output(2, deviceBlockFrames);
        render(input, output);
    }

    void render(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
    {
        ASSERT_NE(callback, nullptr);
        callback->audioDeviceIOCallbackWithContext(
            input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2, deviceBlockFrames, {});
    }

  private:
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeInputs;
    juce::BigInteger activeOutputs;
    bool opened = false;
};

class TestDeviceType final : public juce::AudioIODeviceType
{
  public:
    TestDeviceType() : juce::AudioIODeviceType(deviceTypeName) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {deviceTypeName}; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override
    {
        return dynamic_cast<TestDevice*>(device) != nullptr ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override
    {
        return new TestDevice();
    }
};

// A click every 100 ms at half scale on both sides.
juce::AudioBuffer<float> clickBlock(int blockIndex)
{
    juce::AudioBuffer<float> block(2, deviceBlockFrames);
    block.clear();
    for (int i = 0; i < deviceBlockFrames; ++i)
        if ((blockIndex * deviceBlockFrames + i) % 4800 == 0)
            for (int channel = 0; channel < 2; ++channel)
                block.setSample(channel, i, 0.5f);
    return block;
}

// Sets aside whatever device the machine offered for the test's own, which starts at once.
TestDevice* playThroughTestDevice(juce::StandalonePluginHolder& holder)
{
    auto& devices = holder.deviceManager;
    devices.closeAudioDevice();
    devices.addAudioDeviceType(std::make_unique<TestDeviceType>());
    devices.setCurrentAudioDeviceType(deviceTypeName, false);
    // The holder follows its mute value by message; delivered here as the message loop would.
    holder.getMuteInputValue().getValueSource().sendChangeMessage(true);
    return dynamic_cast<TestDevice*>(devices.getCurrentAudioDevice());
}

struct FirstStart
{
    const char* what;
    std::optional<bool> savedMute; // the choice a previous run saved, if any
    bool recordsInput;
};

class StandaloneHolderTest : public vorl::settingstest::SettingsFolderTest
{
};

TEST_F(StandaloneHolderTest, RecordsItsInputUnlessTheUserMutedIt)
{
    const FirstStart starts[]{{"first start", std::nullopt, true},
                              {"muted by the user before", true, false},
                              {"unmuted by the user before", false, true}};
    for (const auto& start : starts)
    {
        SCOPED_TRACE(start.what);
        juce::PropertySet settings;
        if (start.savedMute)
            settings.setValue(vorl::muteInputSettingKey, *start.savedMute);
        auto holder = vorl::makeStandaloneHolder(&settings);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(static_cast<bool>(holder->getMuteInputValue().getValue()), !start.recordsInput);

        auto* device = playThroughTestDevice(*holder);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(holder->muteInput.load(), !start.recordsInput);

        auto* processor = dynamic_cast<VORLProcessor*>(holder->processor.get());
        ASSERT_NE(processor, nullptr);
        const auto loop = processor->addLoop();
        ASSERT_TRUE(loop.has_value());
        ASSERT_TRUE(processor->startRecording(*loop));
        for (int block = 0; block < 40; ++block)
            device->render(clickBlock(block));
        ASSERT_TRUE(processor->finishRecording(*loop));
        device->render(clickBlock(0));

        const auto* record = processor->findLoop(*loop);
        ASSERT_NE(record, nullptr);
        double loudest = 0.0;
        for (const double sample : record->left)
            loudest = std::max(loudest, std::abs(sample));
        if (start.recordsInput)
            EXPECT_GT(loudest, 0.25);
        else
            EXPECT_EQ(loudest, 0.0);
    }
}

// The standalone app as a musician quits and starts it: the holder saves its state into the app's settings file,
// and the next start's holder restores it before its device plays.
class StandaloneRestartWraps : public vorl::test::TakeWrapRig
{
  protected:
    vorl::test::TemporaryFolder temporary{"vorl-standalone-restart"};
    vorl::test::ScopedEnvironment settingsVariable{
        "VORL_SETTINGS_DIR", temporary.folder.getChildFile("settings").getFullPathName().toRawUTF8()};
    std::unique_ptr<juce::PropertiesFile> appSettings;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    TestDevice* device = nullptr;

    void startApp()
    {
        holder = nullptr; // before the settings it writes to as it goes
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1; // saved at quit, as the app does
        appSettings =
            std::make_unique<juce::PropertiesFile>(temporary.folder.getChildFile("app.settings"), options);
        holder = vorl::makeStandaloneHolder(appSettings.get());
        ASSERT_NE(holder, nullptr);
        device = playThroughTestDevice(*holder);
        ASSERT_NE(device, nullptr);
        processor = dynamic_cast<VORLProcessor*>(holder->processor.get());
        ASSERT_NE(processor, nullptr);
        processor->setClock(&vorl::test::TestClock::now);
    }

    // An app past its first start, whose flute no longer comes into loop 1.
    void openSession() override
    {
        holder = nullptr;
        temporary.folder.getChildFile("app.settings").deleteFile();
        ASSERT_TRUE(vorl::writeFirstRunBootstrapMarker());
        startApp();
    }

    void runOneBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::AudioBuffer<float> played(2, deviceBlockFrames);
        device->render(buffer, played);
        buffer.makeCopyOf(played);
    }

    void restartStandalone() override
    {
        holder->savePluginState();
        ASSERT_TRUE(appSettings->saveIfNeeded());
        processor = nullptr;
        startApp();
        render(1, Input::silence);
    }
};

TEST_F(StandaloneRestartWraps, ATakeWrapsTheSameAfterTheAppQuitsAndStartsAgain)
{
    for (const bool overdub : {false, true})
        for (const double rate : {1.0, -1.0})
        {
            SCOPED_TRACE(::testing::Message()
                         << (overdub ? "overdubbed, " : "") << "played at rate " << rate);
            const auto f = recordPlayAndMeasure(
                {"", 0.1, 0.1, overdub, rate, 0, Road::standaloneRestart, overdubbedTakeLevel});
            EXPECT_GE(f.wraps, 2);
            EXPECT_LE(f.longestDipSeconds, vorl::test::longestWrapDipSeconds)
                << "deepest " << f.deepestDipDb << " dB";
            EXPECT_LE(f.largestStep, f.stepBound);
        }
}

// The app quits while a take records, or as it is stopped, before a block has carried the stop out: its settings
// keep the take so far, trimmed as its stop trims it, short of a wrap's reach of what the take wrote, and after
// the restart it wraps both ways as a take does.
TEST_F(StandaloneRestartWraps, ATakeTheAppQuitsDuringReopensAsTheTakeSoFar)
{
    constexpr std::int64_t shortestReachFrames = 482;
    for (const bool stopped : {false, true})
        for (const double rate : {1.0, -1.0})
        {
            SCOPED_TRACE(::testing::Message()
                         << (stopped ? "stopped" : "recording") << ", played at rate " << rate);
            const Case c{"", 0.1, 0.1, false, rate};
            const double windowStart = prepareTake(c);
            const std::uint64_t takeBegan = inputFrame;
            ASSERT_TRUE(processor->startRecording(loop));
            render(takeBlocks, Input::chord);
            if (stopped)
            {
                ASSERT_TRUE(processor->finishRecording(loop));
            }
            const auto recorded = static_cast<std::int64_t>(inputFrame - takeBegan);
            takeRoad(Road::standaloneRestart);
            const auto [start, end] = vorl::test::windowFrames(*processor, loop);
            EXPECT_EQ(start, std::llround(windowStart * sampleRate));
            EXPECT_LE(end - start, recorded - shortestReachFrames);
            EXPECT_GE(end - start, recorded - shortestReachFrames - 9);
            const auto f = playAndMeasure(c, static_cast<double>(end - start) / sampleRate);
            EXPECT_GE(f.wraps, 2);
            EXPECT_LE(f.longestDipSeconds, vorl::test::longestWrapDipSeconds)
                << "deepest " << f.deepestDipDb << " dB";
            EXPECT_LE(f.largestStep, f.stepBound);
        }
}

// The app's settings carry the loop's region with its audio: after a restart the grid's row still spans the
// take, not the take and the post-roll it left past its end.
TEST_F(StandaloneRestartWraps, ATakeKeepsItsRegionAfterTheAppQuitsAndStartsAgain)
{
    recordTake({"", 0.1, 0.1, false, 1.0});
    const auto take = engine().getLoopWindowSeconds(loop);
    takeRoad(Road::standaloneRestart);
    const auto state = engine().getLoopState(loop);
    constexpr double oneFrame = 1.0 / sampleRate;
    EXPECT_NEAR(state.regionStartSeconds, take.start, oneFrame);
    EXPECT_NEAR(state.regionEndSeconds, take.end, oneFrame);
    const auto fractions = engine().getLoopWindowFractions(loop);
    EXPECT_NEAR(fractions.start, 0.0, 1e-4);
    EXPECT_NEAR(fractions.end, 1.0, 1e-4);
}
} // namespace
