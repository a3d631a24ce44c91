// The serialosc transport against a fake serialosc daemon in its own process (python3-liblo): the handshake
// as the daemon sees it, keys and LED levels, removal, hostile datagrams and stopping.

#include "SerialOscGridRuntime.h"
#include "FakeSerialOsc.h"
#include "LogCapture.h"

#include "../../engine/realtime/HeapUseCounter.h"

#include <osc/OscOutboundPacketStream.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
// Exercises the grid transport from both ends: what the fake daemon recorded of the transport's
// datagrams, and what the transport produced as keys, device details and log lines. A test starts
// the fake, builds the runtime on the fake's port and calls connect, which runs the handshake.
// Keys then travel from a fake command through poll to the handler, and LED levels from
// sendLedLevelMap to the fake's message list. KeyLog has no lock, so it relies on keys being
// handed out on the thread that polls. The last test feeds datagrams straight to a session,
// without sockets or a daemon.
struct Key
{
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool pressed = false;
    bool operator==(const Key&) const = default;
};

// Keys handed out by the transport, in fixed storage so that handing them out allocates nothing.
struct KeyLog
{
    std::array<Key, 256> keys{};
    std::size_t count = 0;
    GridKeyCallback handler()
    {
        // The handler holds this log's address, so the log has to stay in place for as long as
        // keys may be handed out.
        return [this](std::uint32_t x, std::uint32_t y, bool pressed)
        {
            // A key past the 256th is dropped and the count stays at 256, so a flood cannot write
            // beyond the array.
            if (count < keys.size())
                keys[count++] = {x, y, pressed};
        };
    }
};

// Polls as the grid thread does until `wanted` keys have arrived or a second has passed.
bool pollUntilKeys(SerialOscGridRuntime& runtime, const KeyLog& log, std::size_t wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The short poll lets the three-second deadline be looked at again soon. A poll that fails
    // ends the wait with false, even if that same poll delivered the last wanted key.
    while (log.count < wanted && std::chrono::steady_clock::now() < deadline)
        if (!runtime.poll(16))
            return false;
    // The count runs from the log's creation, so callers pass totals: 21 means one earlier key
    // plus 20 new ones. Extra keys still count as success.
    return log.count >= wanted;
}

std::string keyCommand(int x, int y, int state)
{
    // keyCommand(3, 2, 1) gives {"cmd":"key","x":3,"y":2,"s":1}; state 1 arrives as a press and 0
    // as a release.
    return R"({"cmd":"key","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"s":)" +
           std::to_string(state) + "}";
}

std::vector<int> intArgs(const FakeSerialOsc::Received& message)
{
    std::vector<int> values;
    for (const auto& arg : message.args)
        values.push_back(static_cast<int>(arg));
    return values;
}

// The local addresses of the UDP sockets bound to a port, as the kernel lists them ("0100007F" is 127.0.0.1).
std::vector<std::string> udpLocalAddressesOfPort(int port)
{
    std::vector<std::string> addresses;
    // This table exists on Linux only. Where it cannot be opened no line is read and the result is
    // empty, the same answer as for a port nobody holds.
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the column titles
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const auto colon = local.find(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            addresses.push_back(local.substr(0, colon));
    }
    return addresses;
}

const FakeSerialOsc::Device monome128{"m1000001", "monome 128", 16, 8, "/monome"};

class SerialOscTransport : public ::testing::Test
{
  protected:
    // As a fixture member the capture exists before a test body builds its runtime and outlives
    // it, so lines from connecting and closing are caught too.
    LogCapture log;
};

TEST_F(SerialOscTransport, HandshakeAsSerialOscSeesItThenKeysAndLeds)
{
    FakeSerialOsc fake({monome128});
    ASSERT_TRUE(fake.ready());
    SerialOscGridRuntime runtime(fake.port());
    KeyLog keys;
    runtime.setKeyHandler(keys.handler());
    ASSERT_TRUE(runtime.connect());

    const int port = runtime.receivePort();
    EXPECT_GE(port, 20000);
    EXPECT_LE(port, 59999);
    const auto notify = fake.waitForPath("/serialosc/notify");
    const auto list = fake.waitForPath("/serialosc/list");
    const auto host = fake.waitForPath("/sys/host");
    const auto sysPort = fake.waitForPath("/sys/port");
    const auto info = fake.waitForPath("/sys/info");
    const auto allOff = fake.waitForPath("/monome/grid/led/level/all");
    // Each value is an index into the fake's message list, or empty if the message never came, so
    // all six must be present before any is dereferenced.
    ASSERT_TRUE(notify && list && host && sysPort && info && allOff);
    // Indices grow in order of arrival, so this chain of comparisons proves the order of the whole
    // handshake: subscribe, list, host, port, info, then all LEDs off.
    EXPECT_LT(*notify, *list);
    EXPECT_LT(*list, *host);
    EXPECT_LT(*host, *sysPort);
    EXPECT_LT(*sysPort, *info);
    EXPECT_LT(*info, *allOff);
    // The reference is read again further down with an index found later, so it has to follow the
    // fake's list as it grows.
    const auto& messages = fake.received();
    for (const auto index : {*notify, *list})
    {
        EXPECT_EQ(messages[index].to, "serialosc");
        // One string and one int32: the address and port the daemon is to answer to, which must be
        // the port the runtime really receives on.
        EXPECT_EQ(messages[index].types, "si");
        EXPECT_EQ(messages[index].args[0].toString(), "127.0.0.1");
        EXPECT_EQ(static_cast<int>(messages[index].args[1]), port);
    }
    EXPECT_EQ(messages[*host].to, "m1000001");
    EXPECT_EQ(messages[*host].types, "s");
    EXPECT_EQ(messages[*host].args[0].toString(), "127.0.0.1");
    EXPECT_EQ(messages[*sysPort].types, "i");
    EXPECT_EQ(intArgs(messages[*sysPort]), std::vector<int>{port});
    EXPECT_EQ(messages[*info].types, "i");
    EXPECT_EQ(intArgs(messages[*info]), std::vector<int>{port});
    EXPECT_EQ(intArgs(messages[*allOff]), std::vector<int>{0});

    const auto device = runtime.deviceInfo();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->port, "serialosc:m1000001");
    EXPECT_EQ(device->serial, "m1000001");
    EXPECT_EQ(device->name, "monome 128");
    EXPECT_EQ(device->protocol, "serialosc");
    EXPECT_EQ(device->cols, 16);
    EXPECT_EQ(device->rows, 8);
    // The expected text stops after "port=", which leaves the number that follows open.
    EXPECT_TRUE(log.waitFor("[monome] serialosc discovered id=m1000001 type=monome 128 port="));

    ASSERT_TRUE(fake.command(keyCommand(3, 2, 1)));
    ASSERT_TRUE(fake.command(keyCommand(3, 2, 0)));
    ASSERT_TRUE(pollUntilKeys(runtime, keys, 2));
    EXPECT_EQ(keys.keys[0], (Key{3, 2, true}));
    EXPECT_EQ(keys.keys[1], (Key{3, 2, false}));
    EXPECT_TRUE(runtime.poll(0)) << "nothing waiting is still a good poll";

    std::array<std::uint8_t, gridQuadCells> levels{};
    for (int i = 0; i < gridQuadCells; ++i)
        levels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 16);
    // Level 20 is above the highest level, 15. The daemon must see 15 for this cell: wrapping
    // would give 20 % 16 = 4, and ignoring the write would leave 5.
    levels[5] = 20;
    ASSERT_TRUE(runtime.sendLedLevelMap(8, 0, levels.data()));
    const auto map = fake.waitForPath("/monome/grid/led/level/map");
    ASSERT_TRUE(map);
    // Two ints for the offset, then one for each cell; the offset 8, 0 therefore leads the
    // expected list.
    EXPECT_EQ(messages[*map].types, "ii" + std::string(gridQuadCells, 'i'));
    std::vector<int> expected{8, 0};
    for (int i = 0; i < gridQuadCells; ++i)
        expected.push_back(i == 5 ? 15 : i % 16);
    EXPECT_EQ(intArgs(messages[*map]), expected);
}

// Keys reach loop recording and deletion: no other host may send them, so nothing listens beyond loopback.
TEST_F(SerialOscTransport, BothSocketsAreBoundToLoopbackOnly)
{
    FakeSerialOsc fake({monome128});
    SerialOscGridRuntime runtime(fake.port());
    ASSERT_TRUE(runtime.connect());
    const auto list = fake.waitForPath("/serialosc/list");
    ASSERT_TRUE(list);
    // The runtime reports only its receiving port, so the port it sends from is taken from a
    // datagram as the daemon saw it.
    const int senderPort = fake.received()[*list].fromPort;
    // Comparing with a list of one address also proves that a single IPv4 socket holds the port.
    EXPECT_EQ(udpLocalAddressesOfPort(runtime.receivePort()), std::vector<std::string>{"0100007F"});
    EXPECT_EQ(udpLocalAddressesOfPort(senderPort), std::vector<std::string>{"0100007F"});

    runtime.disconnect();
    EXPECT_TRUE(udpLocalAddressesOfPort(senderPort).empty()) << "disconnect closes both";
}

TEST_F(SerialOscTransport, ReportedPrefixStartsLedAddresses)
{
    // The prefix lacks its leading slash and has a trailing one. It must be brought into shape as
    // "/grid", so that the map goes to "/grid" followed by "/grid/led/level/map".
    FakeSerialOsc fake({{"m1000001", "monome 128", 16, 8, "grid/"}});
    SerialOscGridRuntime runtime(fake.port());
    ASSERT_TRUE(runtime.connect());
    // The prefix comes after id and size, so it may land just after the connection is made.
    std::array<std::uint8_t, gridQuadCells> levels{};
    std::optional<std::size_t> map;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The map is sent afresh each round because one sent before the prefix arrived has gone to
    // another address and will not be repeated. The search covers all messages from index 0 and
    // waits only briefly, so polling goes on.
    while (!map && std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_TRUE(runtime.sendLedLevelMap(0, 0, levels.data()));
        ASSERT_TRUE(runtime.poll(16));
        map = fake.waitForPath("/grid/grid/led/level/map", 0, 10);
    }
    EXPECT_TRUE(map);
}

TEST_F(SerialOscTransport, ChoosesTheGridWhoseIdSortsFirstAndNeverAnArc)
{
    // "m10" sorts first byte-wise, but serialosc calls it "monome arc 4".
    FakeSerialOsc fake(
        {{"m3", "monome 128", 16, 8}, {"m2", "monome 64", 8, 8}, {"m10", "monome arc 4", 4, 1}}, true);
    SerialOscGridRuntime runtime(fake.port());
    ASSERT_TRUE(runtime.connect());
    ASSERT_TRUE(runtime.deviceInfo().has_value());
    // Byte-wise the ids sort m10, m2, m3. With the arc left out m2 comes first, although m3 heads
    // the list given to the fake.
    EXPECT_EQ(runtime.deviceInfo()->serial, "m2");
    EXPECT_EQ(runtime.deviceInfo()->cols, 8);
    const auto info = fake.waitForPath("/sys/info");
    ASSERT_TRUE(info);
    EXPECT_EQ(fake.received()[*info].to, "m2");
}

TEST_F(SerialOscTransport, AnArcAloneEndsInADiscoveryTimeOut)
{
    FakeSerialOsc fake({{"m10", "monome arc 4", 4, 1}});
    SerialOscGridRuntime runtime(fake.port());
    // The arc answers the listing but does not count as a grid, so discovery runs to its time-out
    // as if nothing were attached.
    EXPECT_FALSE(runtime.connect());
    EXPECT_TRUE(log.waitFor("[monome] serialosc discovery timed out"));
    EXPECT_FALSE(runtime.isConnected());
}

TEST_F(SerialOscTransport, AddedDeviceRenotifiesAndRemovedGridFailsEveryPoll)
{
    FakeSerialOsc fake({monome128, {"m2000002", "monome 64", 8, 8}});
    SerialOscGridRuntime runtime(fake.port());
    ASSERT_TRUE(runtime.connect());
    // The all-off message ends the handshake, so waiting for it keeps handshake messages out of
    // the part searched below.
    ASSERT_TRUE(fake.waitForPath("/monome/grid/led/level/all"));

    // Searching from this index skips the notify sent during the handshake; only a new one can
    // match.
    const auto beforeAdd = fake.received().size();
    ASSERT_TRUE(fake.command(R"({"cmd":"add","id":"m3000003"})"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::optional<std::size_t> renotify;
    while (!renotify && std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_TRUE(runtime.poll(16));
        renotify = fake.waitForPath("/serialosc/notify", beforeAdd, 10);
    }
    ASSERT_TRUE(renotify);
    // Starting at the new notify shows that device info is asked for again after it, not merely
    // during the handshake.
    EXPECT_TRUE(fake.waitForPath("/sys/info", *renotify));

    ASSERT_TRUE(fake.command(R"({"cmd":"remove","id":"m2000002"})"));
    ASSERT_TRUE(fake.command(keyCommand(1, 1, 1)));
    KeyLog keys;
    // The handler may be set after the key was sent, because keys wait in the transport until a
    // poll hands them out.
    runtime.setKeyHandler(keys.handler());
    ASSERT_TRUE(pollUntilKeys(runtime, keys, 1)) << "another device's removal changes nothing";

    ASSERT_TRUE(fake.command(R"({"cmd":"remove","id":"m1000001"})"));
    bool failed = false;
    // The removal notice travels through another process, so a number of good polls may come
    // before the first failing one.
    for (int i = 0; i < 200 && !failed; ++i)
        failed = !runtime.poll(16);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(runtime.poll(1000)) << "a removed grid fails at once, every time";
    EXPECT_TRUE(runtime.isConnected()) << "until the grid thread disconnects it";
}

// Each hostile datagram is dropped with the line, whatever it is; the grid keeps working.
TEST_F(SerialOscTransport, HostileDatagramsAreDroppedWithALineAndKeysStillFlow)
{
    FakeSerialOsc fake({monome128});
    SerialOscGridRuntime runtime(fake.port());
    // Atomic because the transport may read the clock from its receiver thread while the test
    // moves it forward.
    std::atomic<double> now{100.0};
    runtime.setClock([&now] { return now.load(); });
    KeyLog keys;
    runtime.setKeyHandler(keys.handler());
    ASSERT_TRUE(runtime.connect());

    struct Case
    {
        const char* name;
        std::string command;
        const char* reason;
    };
    // Each case pairs a datagram with the reason its log line must give. With 16 columns x runs
    // from 0 to 15, so x = 16 is the first one outside. The last case is a well-formed key, which
    // leaves its source address as the only ground for refusing it.
    const std::vector<Case> cases{
        {"truncated key",
         R"({"cmd":"raw","path":"/monome/grid/key","args":[["i",3],["i",2],["i",1]],"cut":32})",
         "malformed packet"},
        {"length not a multiple of four", R"({"cmd":"raw","hex":"2f6d6f6e6f6e65"})", "malformed packet"},
        {"empty bundle", R"({"cmd":"raw","hex":"2362756e646c65000000000000000001"})", "bundle"},
        {"string among the key's ints",
         R"({"cmd":"send","from":"m1000001","path":"/monome/grid/key","args":[["i",3],["s","2"],["i",1]]})",
         "missing or wrong arguments"},
        {"floats for a key",
         R"({"cmd":"send","from":"m1000001","path":"/monome/grid/key","args":[["f",3.0],["f",2.0],["f",1.0]]})",
         "missing or wrong arguments"},
        {"key with two arguments",
         R"({"cmd":"send","from":"m1000001","path":"/monome/grid/key","args":[["i",3],["i",2]]})",
         "missing or wrong arguments"},
        {"x = 16 on 16 columns",
         R"({"cmd":"send","from":"m1000001","path":"/monome/grid/key","args":[["i",16],["i",0],["i",1]]})",
         "key outside the grid"},
        {"negative y",
         R"({"cmd":"send","from":"m1000001","path":"/monome/grid/key","args":[["i",0],["i",-1],["i",0]]})",
         "key outside the grid"},
        {"size 100000 x 100000",
         R"({"cmd":"send","from":"m1000001","path":"/sys/size","args":[["i",100000],["i",100000]]})",
         "size out of range"},
        {"size 0 x 8", R"({"cmd":"send","from":"m1000001","path":"/sys/size","args":[["i",0],["i",8]]})",
         "size out of range"},
        {"prefix with a space",
         R"({"cmd":"send","from":"m1000001","path":"/sys/prefix","args":[["s","/my grid"]]})",
         "unusable prefix"},
        {"device with a port beyond 65535",
         R"({"cmd":"send","path":"/serialosc/device","args":[["s","m9"],["s","monome 64"],["i",70000]]})",
         "unusable device entry"},
        {"unknown address", R"({"cmd":"send","path":"/serialosc/whatever","args":[["i",1]]})",
         "unknown address"},
        {"valid key from 127.0.0.2",
         R"({"cmd":"raw","path":"/monome/grid/key","args":[["i",3],["i",2],["i",1]],"source":"127.0.0.2"})",
         "sender not 127.0.0.1"},
    };

    std::size_t keysSoFar = 0;
    int step = 0;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        now = now + 2.0; // past the line's one-second pace, so each case has a line of its own
        const std::string line =
            std::string("[monome] serialosc dropped 1 datagram (last: ") + test.reason + ")";
        // Some reasons occur in several cases, such as "malformed packet", so the wait is for one
        // line more than before and an older line cannot satisfy it.
        const auto linesBefore = log.count(line);
        ASSERT_TRUE(fake.command(test.command));
        EXPECT_TRUE(log.waitFor(line, linesBefore + 1));

        // The column runs down from 15, so successive good keys differ, and no hostile key uses
        // row 7. A hostile key that got through would take the next slot and fail the comparison.
        const int x = 15 - step % 16;
        ++step;
        ASSERT_TRUE(fake.command(keyCommand(x, 7, 1)));
        ASSERT_TRUE(pollUntilKeys(runtime, keys, keysSoFar + 1));
        EXPECT_EQ(keys.keys[keysSoFar], (Key{static_cast<std::uint32_t>(x), 7, true})) << "only the good key";
        keysSoFar = keys.count;
    }

    ASSERT_TRUE(runtime.deviceInfo().has_value());
    EXPECT_EQ(runtime.deviceInfo()->cols, 16);
    EXPECT_EQ(runtime.deviceInfo()->rows, 8);
    // The LED map below must still go to the "/monome" address, and only messages from here on
    // count.
    const auto before = fake.received().size();
    std::array<std::uint8_t, gridQuadCells> levels{};
    ASSERT_TRUE(runtime.sendLedLevelMap(0, 0, levels.data()));
    EXPECT_TRUE(fake.waitForPath("/monome/grid/led/level/map", before)) << "the refused prefix left no trace";
}

TEST_F(SerialOscTransport, DropLinesComeAtMostOnceASecondWithTheirCount)
{
    FakeSerialOsc fake({monome128});
    SerialOscGridRuntime runtime(fake.port());
    std::atomic<double> now{100.0};
    runtime.setClock([&now] { return now.load(); });
    ASSERT_TRUE(runtime.connect());

    const std::string unknown = R"({"cmd":"send","path":"/serialosc/whatever","args":[]})";
    ASSERT_TRUE(fake.command(unknown));
    // Waiting for this line first makes the opening drop stand alone; the four that follow fall
    // within the same second and are held back.
    ASSERT_TRUE(log.waitFor("[monome] serialosc dropped 1 datagram (last: unknown address)"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(fake.command(unknown));
    // The clock stands at 100.5, half a second after the first line, so nothing may be logged yet.
    now = now + 0.5;
    EXPECT_FALSE(log.waitFor("[monome] serialosc dropped 4 datagrams", 1, 200));
    // Now at 101.1 the second has passed. No further datagram is sent, so the held count of four
    // has to come out without a new drop to trigger it.
    now = now + 0.6;
    EXPECT_TRUE(log.waitFor("[monome] serialosc dropped 4 datagrams (last: unknown address)"));
}

TEST_F(SerialOscTransport, SizeZeroByEightNeverCompletesTheHandshake)
{
    // The grid itself reports zero columns. Discovery succeeds, but the refused size leaves the
    // device info incomplete, so the time-out comes from the second stage.
    FakeSerialOsc fake({{"m1000001", "monome 128", 0, 8}});
    SerialOscGridRuntime runtime(fake.port());
    EXPECT_FALSE(runtime.connect());
    EXPECT_TRUE(log.waitFor("[monome] serialosc info handshake timed out"));
    EXPECT_TRUE(log.waitFor("(last: size out of range)"));
}

TEST_F(SerialOscTransport, StopEndsEveryWaitAtOnce)
{
    FakeSerialOsc fake({});
    SerialOscGridRuntime runtime(fake.port());
    // Starts as true so that the later check can pass only if connect really returned false.
    std::atomic<bool> connected{true};
    std::thread gridThread([&] { connected = runtime.connect(); });
    // The stop must meet a wait already in progress, and with no devices attached discovery has
    // nothing to end it early.
    ASSERT_TRUE(fake.waitForPath("/serialosc/list")) << "discovery is under way";
    const auto stopAt = std::chrono::steady_clock::now();
    runtime.requestStop();
    gridThread.join();
    const auto stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt)
            .count();
    EXPECT_FALSE(connected);
    EXPECT_LT(stopMs, 1000) << "well before the 2 s discovery time-out";
    EXPECT_EQ(log.count("[monome] serialosc discovery timed out"), 0u);

    // The stop request stays in force until it is cleared, so a later connect is refused as well.
    EXPECT_FALSE(runtime.connect()) << "a stopped transport does not start again";
    runtime.clearStopRequest();
}

TEST_F(SerialOscTransport, PollEndsOnStop)
{
    FakeSerialOsc fake({monome128});
    SerialOscGridRuntime runtime(fake.port());
    ASSERT_TRUE(runtime.connect());
    std::thread stopper([&] { runtime.requestStop(); });
    // The request may come before or during the poll, and both must end it. The result is true
    // because a stop is not a lost grid.
    EXPECT_TRUE(runtime.poll(-1)) << "an endless poll returns once a stop is requested";
    stopper.join();
}

TEST_F(SerialOscTransport, SteadyStateKeysAndLedsAllocateNothing)
{
    FakeSerialOsc fake({monome128});
    SerialOscGridRuntime runtime(fake.port());
    KeyLog keys;
    runtime.setKeyHandler(keys.handler());
    ASSERT_TRUE(runtime.connect());
    std::array<std::uint8_t, gridQuadCells> levels{};
    // One key and one LED map go through before counting begins, so that anything set up on first
    // use is not counted.
    ASSERT_TRUE(fake.command(keyCommand(0, 0, 1)));
    ASSERT_TRUE(pollUntilKeys(runtime, keys, 1));
    ASSERT_TRUE(runtime.sendLedLevelMap(0, 0, levels.data()));

    // The commands are sent before the counted part, which keeps the fake's own allocations out of
    // the result.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(fake.command(keyCommand(i % 16, i % 8, i % 2)));
    heapuse::resetCounts();
    {
        const heapuse::CountingScope counting;
        ASSERT_TRUE(pollUntilKeys(runtime, keys, 21));
        // The offset alternates between 0 and 8 and a level is written each round, so both halves
        // of the grid are covered.
        for (int i = 0; i < 20; ++i)
        {
            levels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 16);
            ASSERT_TRUE(runtime.sendLedLevelMap(8 * (i % 2), 0, levels.data()));
        }
    }
    EXPECT_EQ(heapuse::counted().allocations, 0u);
    EXPECT_EQ(heapuse::counted().frees, 0u);
}

// What the receiver thread does with each datagram: parsing a key in place allocates nothing.
TEST(SerialOscSessionHeapUse, KeyDatagramsAllocateNothing)
{
    SerialOscSession session;
    std::array<char, 128> sizeBuffer{};
    osc::OutboundPacketStream size(sizeBuffer.data(), sizeBuffer.size());
    // The size has to come first, since a key is accepted only inside a known grid: 3, 2 lies
    // within 16 by 8.
    size << osc::BeginMessage("/sys/size") << osc::int32(16) << osc::int32(8) << osc::EndMessage;
    ASSERT_TRUE(session.handleDatagram(size.Data(), size.Size()).changed);

    std::array<char, 128> keyBuffer{};
    osc::OutboundPacketStream key(keyBuffer.data(), keyBuffer.size());
    key << osc::BeginMessage("/monome/grid/key") << osc::int32(3) << osc::int32(2) << osc::int32(1)
        << osc::EndMessage;
    std::array<SerialOscKeyEvent, 8> taken{};
    heapuse::resetCounts();
    {
        const heapuse::CountingScope counting;
        for (int i = 0; i < 100; ++i)
        {
            EXPECT_EQ(session.handleDatagram(key.Data(), key.Size()).drop, SerialOscDrop::none);
            // Taking the key each round keeps waiting keys from piling up over the 100 rounds.
            session.takeKeys(taken.data(), taken.size());
        }
    }
    EXPECT_EQ(heapuse::counted().allocations, 0u);
}
} // namespace
