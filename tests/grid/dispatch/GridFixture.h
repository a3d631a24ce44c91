/*
 * Starts a fake daemon and a processor for each test, waits until the two are connected, then lets
 * the test press keys, step time and read LEDs. Keys enter through the processor's queue, and a
 * block is run after each. LED messages travel back through the fake daemon and are folded one by
 * one into a stored picture of the grid. Timeouts run on the steady clock, apart from the test
 * clock that the processor reads.
 */
#pragma once

// A prepared processor whose real grid controller talks to the fake serialosc daemon, with keys queued as the
// grid thread queues them and time on the test clock.

#include "AudioHarness.h"
#include "FakeSerialOsc.h"

#include "grid/MonomeGridController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorl::test
{
inline const FakeSerialOsc::Device monome128{"m1000001", "monome 128", 16, 8, "/monome"};

// For example, keyCommand(3, 2, 1) gives {"cmd":"key","x":3,"y":2,"s":1}.
inline std::string keyCommand(int x, int y, int state)
{
    return R"({"cmd":"key","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"s":)" +
           std::to_string(state) + "}";
}

class GridFixture : public ::testing::Test
{
  protected:
    LogCapture log;
    // Row by row, x + y * cols. Empty until the first waitForLeds() sizes it, so led() must not be
    // called before that.
    std::vector<int> leds;
    // Index of the first received message not yet examined; it persists between waits so that no
    // LED message is applied twice.
    std::size_t ledMessagesSeen = 0;
    // Read when SetUp() prepares the processor, so a derived fixture must change it earlier;
    // block() passes 512 regardless.
    int preparedBlockFrames = 512;

    void applyLedMessage(const FakeSerialOsc::Received& message, int cols, int rows)
    {
        const auto& args = message.args;
        if (message.path.size() >= 4 && message.path.compare(message.path.size() - 4, 4, "/all") == 0)
        {
            std::fill(leds.begin(), leds.end(), static_cast<int>(args[0]));
            return;
        }
        if (args.size() != 2 + gridQuadCells)
            return;
        const int ox = args[0];
        const int oy = args[1];
        for (int i = 0; i < gridQuadCells; ++i)
        {
            // With offset (8, 0), cell 10 lands on x = 8 + 2, y = 0 + 1, which is index 26 on a
            // 16-column grid.
            const int x = ox + i % 8;
            const int y = oy + i / 8;
            // Without the column check, a cell past the right edge would wrap into the next row.
            if (x < cols && y < rows)
                leds[static_cast<std::size_t>(x + y * cols)] = args[2 + i];
        }
    }

    std::unique_ptr<FakeSerialOsc> fake;
    std::unique_ptr<VORLProcessor> processor;

    virtual FakeSerialOsc::Device gridDevice() const { return monome128; }

    void SetUp() override
    {
        fake = std::make_unique<FakeSerialOsc>(std::vector<FakeSerialOsc::Device>{gridDevice()});
        ASSERT_TRUE(fake->ready());
        // Must precede makeGridProcessor(), whose prepareToPlay() starts the claim on the fake's
        // grid.
        MonomeGridController::setDefaultSerialOscPort(fake->port());
        TestClock::seconds = 1000.0;
        processor = makeGridProcessor();
        ASSERT_TRUE(waitUntil([this] { return processor->getMonomeStatus().connected; }));
        block();
    }

    void TearDown() override
    {
        // The processor goes while the fake daemon is still there to talk to.
        processor.reset();
        // The default port is static and would otherwise carry this fake's port into later tests.
        MonomeGridController::setDefaultSerialOscPort(SerialOscGridRuntime::defaultSerialOscPort);
    }

    // A processor prepared at 48 kHz, on the test clock, that looks for a grid as the plug-in's does: it claims
    // the fake's grid when prepared.
    std::unique_ptr<VORLProcessor> makeGridProcessor()
    {
        auto made = makeProcessor();
        made->gridHost().enableGridSearch();
        made->setClock(&TestClock::now);
        made->prepareToPlay(48000.0, preparedBlockFrames);
        return made;
    }

    // Renders no blocks itself, so a condition that depends on audio progress has to render them.
    template <typename Condition> bool waitUntil(Condition condition, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    void block() { renderSilence(*processor, 512); }

    // A key as the grid thread queues it, at the test clock's time.
    void key(int x, int y, bool pressed)
    {
        processor->queueGridInput(x, y, pressed);
        block();
    }

    // Press and release get a block each, with no step of the test clock between them.
    void tap(int x, int y)
    {
        key(x, y, true);
        key(x, y, false);
    }

    // The clock jumps at once but only one block follows: advance(0.4) renders 512 frames, about
    // 11 ms at 48 kHz. Ramps counted in audio need repeated block() calls instead.
    void advance(double seconds)
    {
        TestClock::seconds += seconds;
        block();
    }

    VoiceHandle loop(int loopNumber)
    {
        const auto handle = processor->findLoopByNumber(loopNumber);
        EXPECT_TRUE(handle) << "loop " << loopNumber;
        return handle.value_or(VoiceHandle{});
    }

    // A missing loop counts as not playing and, unlike in loop(), records no failure.
    bool playing(int loopNumber)
    {
        const auto handle = processor->findLoopByNumber(loopNumber);
        return handle && processor->getEngine().getLoopState(*handle).isPlaying;
    }

    // The loop's sounding notes, each with whether it is releasing.
    std::map<int, bool> notes(int loopNumber)
    {
        // Keyed by note: if several snapshots share one, the last decides whether it counts as
        // releasing.
        std::map<int, bool> sounding;
        for (const auto& snapshot : processor->getEngine().getPlayHeadSnapshots(loop(loopNumber)).snapshots)
            if (snapshot.source == PlayHeadSnapshot::sourceNote)
                sounding[snapshot.note] = snapshot.releasing || snapshot.state == 3;
        return sounding;
    }

    // The grid's LEDs (0..15) as the fake daemon received them: waits until `done` holds for them.
    template <typename Done> bool waitForLeds(Done done, int timeoutMs = 5000)
    {
        const auto device = gridDevice();
        // Later calls keep the levels already gathered, since the size no longer changes.
        leds.resize(static_cast<std::size_t>(device.cols * device.rows), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto isLed = [&device](const FakeSerialOsc::Received& message)
        { return message.to == device.id && message.path.rfind(device.prefix + "/grid/led/level/", 0) == 0; };
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto found = fake->waitFor(isLed, ledMessagesSeen, 50);
            if (!found)
            {
                // Covers a picture that is already right and brings no new message.
                if (done(leds))
                    return true;
                continue;
            }
            applyLedMessage(fake->received()[*found], device.cols, device.rows);
            ledMessagesSeen = *found + 1;
            // Tested after every message, so `done` may see a frame of which only some quads have
            // arrived.
            if (done(leds))
                return true;
        }
        return false;
    }

    int led(int x, int y) const { return leds[static_cast<std::size_t>(x + y * gridDevice().cols)]; }

    // Holds tile 0's corner until the overlay shows.
    void openOverlay()
    {
        // The corner stays held on return; the caller releases it with key(0, 0, false).
        key(0, 0, true);
        advance(0.4);
    }
};
} // namespace vorl::test
