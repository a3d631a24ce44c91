// The grid controller and its thread against a fake serialosc daemon: finding and sizing the grid, the first
// LED frame, keys and their ripples, losing the grid with a key held, ownership and stopping.

#include "FakeSerialOsc.h"
#include "LogCapture.h"
#include "MonomeGridController.h"

#include "../../engine/realtime/HeapUseCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace
{
const FakeSerialOsc::Device controllerMonome128{"m1000001", "monome 128", 16, 8, "/monome"};

// No serial grid: the transport looks in a tree that does not exist.
MonomeGridController::Transports transportsFor(int serialOscPort)
{
    return {serialOscPort, "/nonexistent/sys/class/tty", "/nonexistent/dev"};
}

std::string controllerKeyCommand(int x, int y, int state)
{
    return R"({"cmd":"key","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"s":)" +
           std::to_string(state) + "}";
}

std::vector<int> controllerIntArgs(const FakeSerialOsc::Received& message)
{
    std::vector<int> values;
    for (const auto& arg : message.args)
        values.push_back(static_cast<int>(arg));
    return values;
}

// The arguments expected for an unlit quad: its x and y offset, then one zero for each cell.
std::vector<int> darkQuad(int x, int y)
{
    std::vector<int> values{x, y};
    // The resize keeps the two offsets in front and fills only the added places with zeros.
    values.resize(2 + gridQuadCells, 0);
    return values;
}

bool isLevelMap(const FakeSerialOsc::Received& message)
{
    return message.path == "/monome/grid/led/level/map";
}

// Keys handed to the controller's callback, in fixed storage so that handing them out allocates nothing.
struct ControllerKeyLog
{
    struct Key
    {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        bool pressed = false;
    };
    std::array<Key, 1024> keys{};
    // Atomic because the controller's thread raises it while the test thread polls it.
    std::atomic<std::size_t> count{0};

    GridKeyCallback handler()
    {
        return [this](std::uint32_t x, std::uint32_t y, bool pressed)
        {
            // A separate load and store is enough only while one thread at a time calls the
            // handler.
            const auto at = count.load();
            // Once 1024 keys are stored, later ones are dropped and count stays at 1024, so a wait
            // for more than that would run to its deadline.
            if (at < keys.size())
            {
                // The key is written before count goes up, so a reader that sees count n finds
                // keys 0 to n - 1 complete.
                keys[at] = {x, y, pressed};
                count.store(at + 1);
            }
        };
    }
};

GridLedFrameCallback darkFrames()
{
    return [](std::int32_t, std::int32_t, std::vector<float>& levels)
    { std::fill(levels.begin(), levels.end(), 0.0f); };
}

class GridController : public ::testing::Test
{
  protected:
    // As a fixture member it is built before the test body and destroyed after the body's locals,
    // so it also catches what a controller logs while it is being destroyed.
    LogCapture log;
};

TEST_F(GridController, FindsSizesAndDrivesASerialOscGrid)
{
    FakeSerialOsc fake({controllerMonome128});
    ASSERT_TRUE(fake.ready());
    ControllerKeyLog keys;
    MonomeGridController controller(keys.handler(), darkFrames(), transportsFor(fake.port()));
    controller.start();
    ASSERT_TRUE(log.waitFor("[monome] using serialosc serialosc:m1000001 (16x8)"));
    EXPECT_TRUE(log.waitFor("[monome] runtime owner claimed by processor instance"));

    // The word packs the values checked one by one below. The low byte 0x0B is 1 for owner, 2 for
    // connected and backend 2 shifted left by two bits (1 + 2 + 8 = 11); the 16 columns start at
    // bit 16 and the 8 rows at bit 32.
    EXPECT_EQ(controller.getStatusWord(), 0x000000080010000Bull);
    const auto status = controller.getStatus();
    EXPECT_TRUE(status.owner && status.connected);
    EXPECT_EQ(status.backend, 2);
    EXPECT_EQ(status.cols, 16);
    EXPECT_EQ(status.rows, 8);
    const auto info = controller.getDeviceInfo();
    EXPECT_EQ(info.port, "serialosc:m1000001");
    EXPECT_EQ(info.serial, "m1000001");
    EXPECT_EQ(info.name, "monome 128");
    EXPECT_EQ(info.backend, GridBackend::serialosc);

    // The handshake, both "all off" messages, then a first frame that sends every quad.
    const auto notify = fake.waitForPath("/serialosc/notify");
    const auto list = fake.waitForPath("/serialosc/list");
    const auto host = fake.waitForPath("/sys/host");
    const auto port = fake.waitForPath("/sys/port");
    const auto sysInfo = fake.waitForPath("/sys/info");
    const auto firstOff = fake.waitForPath("/monome/grid/led/level/all");
    ASSERT_TRUE(notify && list && host && port && sysInfo && firstOff);
    // The search starts one past the first match; from the same index it would find the first
    // message again.
    const auto secondOff = fake.waitForPath("/monome/grid/led/level/all", *firstOff + 1);
    ASSERT_TRUE(secondOff);
    // Indexes follow the order of the fake's record, so comparing them checks the order of the
    // handshake without asking that the messages be adjacent.
    EXPECT_LT(*notify, *list);
    EXPECT_LT(*list, *host);
    EXPECT_LT(*host, *port);
    EXPECT_LT(*port, *sysInfo);
    EXPECT_LT(*sysInfo, *firstOff);
    // The second argument of the notify message is the port on which the transport wants to be
    // told of devices, expected between 20000 and 59999.
    const int receivePort = static_cast<int>(fake.received()[*notify].args[1]);
    EXPECT_GE(receivePort, 20000);
    EXPECT_LE(receivePort, 59999);
    EXPECT_EQ(controllerIntArgs(fake.received()[*firstOff]), std::vector<int>{0});
    EXPECT_EQ(controllerIntArgs(fake.received()[*secondOff]), std::vector<int>{0});

    const auto firstQuad = fake.waitFor(isLevelMap, *secondOff);
    ASSERT_TRUE(firstQuad);
    const auto secondQuad = fake.waitFor(isLevelMap, *firstQuad + 1);
    ASSERT_TRUE(secondQuad);
    // Two quads of 8 x 8 cover the 16 x 8 grid, so the offsets are (0, 0) and (8, 0), sent in that
    // order.
    EXPECT_EQ(controllerIntArgs(fake.received()[*firstQuad]), darkQuad(0, 0));
    EXPECT_EQ(controllerIntArgs(fake.received()[*secondQuad]), darkQuad(8, 0));

    // A dark grid stays unsent until a key: its ripple changes only the quad that holds it at first.
    const auto beforeKey = fake.received().size();
    ASSERT_TRUE(fake.command(controllerKeyCommand(3, 2, 1)));
    std::size_t from = beforeKey;
    // Each of the three maps is looked for past the one before, so a map for the right quad among
    // them would fail the offset checks.
    for (int frame = 0; frame < 3; ++frame)
    {
        const auto map = fake.waitFor(isLevelMap, from);
        ASSERT_TRUE(map);
        const auto values = controllerIntArgs(fake.received()[*map]);
        EXPECT_EQ(values[0], 0);
        EXPECT_EQ(values[1], 0);
        if (frame == 0)
        {
            // The index skips the two offsets and then counts cells row by row: key (3, 2) is at 2
            // + 3 + 8 * 2 = 21.
            EXPECT_GE(values[2 + 3 + 8 * 2], 1);
            EXPECT_LE(values[2 + 3 + 8 * 2], 6) << "a ripple alone stays at or below level 6";
        }
        from = *map + 1;
    }
    ASSERT_GE(keys.count.load(), 1u);
    EXPECT_EQ(keys.keys[0].x, 3u);
    EXPECT_EQ(keys.keys[0].y, 2u);
    EXPECT_TRUE(keys.keys[0].pressed);

    // Keys outside the grid are refused by the transport before they reach the controller.
    ASSERT_TRUE(fake.command(controllerKeyCommand(3, 2, 0)));
    // The deadline turns a lost key into a failed assertion below instead of a test that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (keys.count.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(keys.count.load(), 2u);
    EXPECT_FALSE(keys.keys[1].pressed);
}

TEST_F(GridController, RemovedGridReleasesHeldKeysBeforeDisconnectingAndStaysLost)
{
    FakeSerialOsc fake({controllerMonome128});
    ASSERT_TRUE(fake.ready());
    std::atomic<int> presses{0};
    // Each key becomes a log line, so its place among the controller's lines shows.
    MonomeGridController controller(
        [&presses](std::uint32_t x, std::uint32_t y, bool pressed)
        {
            presses += pressed ? 1 : 0;
            juce::Logger::writeToLog("key " + juce::String(x) + " " + juce::String(y) + " " +
                                     juce::String(pressed ? 1 : 0));
        },
        darkFrames(), transportsFor(fake.port()));
    controller.start();
    ASSERT_TRUE(log.waitFor("[monome] using serialosc"));
    ASSERT_TRUE(fake.command(controllerKeyCommand(3, 2, 1)));
    // The press must have reached the callback before the grid is removed, or there would be no
    // held key to release.
    ASSERT_TRUE(log.waitFor("key 3 2 1"));
    ASSERT_TRUE(fake.command(R"({"cmd":"remove","id":"m1000001"})"));
    ASSERT_TRUE(log.waitFor("[monome] disconnected"));

    const auto lines = log.all();
    // An index of -1 means the line was not found.
    int release = -1, grace = -1, disconnected = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
    {
        if (lines[i] == "key 3 2 0")
            release = i;
        // rfind with position 0 matches only at the start of the line, so this is a prefix test;
        // the rest of the line carries numbers that vary.
        if (lines[i].rfind("[monome] poll failures exceeded grace window; disconnecting (stage=", 0) == 0)
            grace = i;
        if (lines[i] == "[monome] disconnected")
            disconnected = i;
    }
    // The disconnected index needs no check of its own: release is at least 0 and must be smaller
    // than it.
    ASSERT_GE(grace, 0);
    ASSERT_GE(release, 0);
    EXPECT_LT(grace, release);
    EXPECT_LT(release, disconnected);
    // At least 3 failures over at least 250 ms.
    const auto& line = lines[static_cast<std::size_t>(grace)];
    // The offsets 6 and 11 are the lengths of "count=" and "elapsed_ms=". stoi stops at the first
    // character that is no digit, so "count=3 " gives 3.
    const auto count = std::stoi(line.substr(line.find("count=") + 6));
    const auto elapsed = std::stoi(line.substr(line.find("elapsed_ms=") + 11));
    EXPECT_GE(count, 3);
    EXPECT_GE(elapsed, 250);

    EXPECT_EQ(controller.getStatusWord(), 1u) << "owner only";
    EXPECT_FALSE(controller.getDeviceInfo().connected);
    // The held key is released exactly once, not again when the disconnect completes.
    EXPECT_EQ(log.count("key 3 2 0"), 1u);

    // The grid comes back, but a lost grid is not looked for again while this controller lives.
    ASSERT_TRUE(fake.command(R"({"cmd":"add","id":"m1000001","type":"monome 128"})"));
    controller.start();
    // The count stays at the one line from the first connection, as the capture keeps the whole
    // history.
    EXPECT_EQ(log.count("[monome] using serialosc"), 1u);
    EXPECT_FALSE(controller.getStatus().connected);
}

TEST_F(GridController, StopEndsTheThreadWithin200msWhileDiscoveringOrPolling)
{
    // With no devices to report, this daemon keeps its controller in discovery, while the other
    // one lets its controller reach polling.
    FakeSerialOsc silent({});
    FakeSerialOsc fake({controllerMonome128});
    ASSERT_TRUE(silent.ready() && fake.ready());
    for (const int port : {silent.port(), fake.port()})
    {
        ControllerKeyLog keys;
        MonomeGridController controller(keys.handler(), darkFrames(), transportsFor(port));
        controller.start();
        // Each wait makes sure the thread is in the state under test before stop is timed; a stop
        // before that would measure an idle start.
        if (port == fake.port())
            ASSERT_TRUE(log.waitFor("[monome] using serialosc"));
        else
            ASSERT_TRUE(silent.waitForPath("/serialosc/list"));
        const auto before = std::chrono::steady_clock::now();
        controller.stop();
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_LT(took, std::chrono::milliseconds(200)) << "port " << port;
        EXPECT_EQ(controller.getStatusWord(), 1u) << "owner, nothing connected, until the next owner";
    }
    // One line for each of the two controllers: the destructor that follows stop() adds no second
    // release.
    EXPECT_EQ(log.count("[monome] runtime owner released"), 2u);
    // Two "all off" when the grid was found, a third when it was let go.
    const auto first = fake.waitForPath("/monome/grid/led/level/all");
    ASSERT_TRUE(first);
    // Each search begins past the last match, so three separate messages are needed for the three
    // waits to succeed.
    const auto second = fake.waitForPath("/monome/grid/led/level/all", *first + 1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(fake.waitForPath("/monome/grid/led/level/all", *second + 1));
}

TEST_F(GridController, SecondControllerWaitsForTheFirstToGo)
{
    // No grid is offered to either controller, so the test turns on ownership alone.
    FakeSerialOsc silent({});
    ASSERT_TRUE(silent.ready());
    ControllerKeyLog keys;
    // Held by pointer so that the first controller can be destroyed while the second, declared
    // later, lives on.
    auto first =
        std::make_unique<MonomeGridController>(keys.handler(), darkFrames(), transportsFor(silent.port()));
    MonomeGridController second(keys.handler(), darkFrames(), transportsFor(silent.port()));
    first->start();
    second.start();
    EXPECT_EQ(log.count("[monome] runtime already owned by another processor instance; skipping start"), 1u);
    EXPECT_EQ(second.getStatusWord(), 0u);
    EXPECT_FALSE(second.getDeviceInfo().owner);

    // Destroying the owner gives up the claim without an explicit stop(), and the second
    // controller must call start() again to take it.
    first.reset();
    second.start();
    // Only bit 0, the owner bit, is compared.
    EXPECT_EQ(second.getStatusWord() & 1u, 1u);
    EXPECT_TRUE(second.getDeviceInfo().owner);
    EXPECT_EQ(log.count("[monome] runtime owner claimed by processor instance"), 2u);
}

// Two seconds of keys with their ripples: after the first frame the grid thread allocates nothing.
TEST_F(GridController, SteadyStateKeysRipplesAndFramesAllocateNothing)
{
    FakeSerialOsc fake({controllerMonome128});
    ASSERT_TRUE(fake.ready());
    ControllerKeyLog keys;
    std::atomic<int> frames{0};
    MonomeGridController controller(
        keys.handler(),
        [&frames](std::int32_t, std::int32_t, std::vector<float>& levels)
        {
            // Built inside the callback so that the scope belongs to the thread that asks for
            // frames; thread_local keeps it in place across calls until that thread ends.
            thread_local std::optional<heapuse::CountingScope> counting;
            if (!counting)
                counting.emplace();
            std::fill(levels.begin(), levels.end(), 0.0f);
            ++frames;
        },
        transportsFor(fake.port()));
    controller.start();
    ASSERT_TRUE(log.waitFor("[monome] using serialosc"));
    // The second frame shows that the first callback, which sets up the counting, has returned.
    while (frames.load() < 2)
        std::this_thread::yield();
    // Drops whatever was counted while the thread was still warming up.
    heapuse::resetCounts();

    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
    {
        // The keys walk the 16 x 8 cells row by row and then start over: sent = 17 gives x = 17 %
        // 16 = 1 and y = 17 / 16 = 1.
        ASSERT_TRUE(fake.command(controllerKeyCommand(sent % 16, (sent / 16) % 8, 1)));
        ASSERT_TRUE(fake.command(controllerKeyCommand(sent % 16, (sent / 16) % 8, 0)));
        ++sent;
        // At 5 ms a round, two seconds hold at most about 400 rounds or 800 keys, which fit the
        // 1024 places of the log.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Each round sends a press and a release, hence twice sent; the cap matches the log, whose
    // count cannot pass its size.
    while (keys.count.load() < std::min<std::size_t>(2u * static_cast<std::size_t>(sent), keys.keys.size()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Read while the controller is still alive, so that its teardown does not enter the counts.
    const auto counts = heapuse::counted();
    // Guards against a pass without load: zero allocations mean little if hardly any keys were
    // sent.
    EXPECT_GT(sent, 50);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
}
} // namespace
