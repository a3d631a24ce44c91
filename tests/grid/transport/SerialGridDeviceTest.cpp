// The serial transport against a grid played by a Python peer on a pseudo-terminal (os.openpty, tty.setraw):
// handshake, keys among other messages and line noise, LED bytes, a grid that goes away, port discovery.

#include "SerialGridDevice.h"
#include "PeerProcess.h"

#include <juce_core/juce_core.h>

#include "../../engine/realtime/HeapUseCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// The grid peer (peers/monome_serial_peer.py): what the host wrote to it, and commands that make it write.
class SerialGridPeer
{
  public:
    SerialGridPeer() : peer({"/usr/bin/python3", VORL_GRID_PEERS_DIR "/monome_serial_peer.py"})
    {
        // The peer's first line is a JSON record with the path of its pseudo-terminal. If none
        // comes within ten seconds, path stays empty.
        if (const auto line = peer.readLine(10000))
            path = juce::JSON::parse(juce::String(*line))["path"].toString().toStdString();
    }

    bool command(const std::string& json)
    {
        // Returns only after the peer has acknowledged the command, so bytes it was told to write
        // have been handled by the peer before the test goes on.
        peer.writeLine(json);
        return waitFor([](const juce::var& record) { return record["event"].toString() == "done"; })
            .has_value();
    }
    bool write(const std::string& hex) { return command(R"({"cmd":"write","hex":")" + hex + R"("})"); }

    // The first record at or after `from` that matches, reading more as needed.
    std::optional<std::size_t> waitFor(const std::function<bool(const juce::var&)>& match,
                                       std::size_t from = 0, int timeoutMs = 3000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            // Records are never removed, so an index stays valid and a lower index means an
            // earlier record. Stored records are looked through even when the time is already up.
            for (std::size_t i = from; i < records.size(); ++i)
                if (match(records[i]))
                {
                    // Blanking the record rather than erasing it keeps the other indexes. Without
                    // it the next command, which searches from 0, would take this old
                    // acknowledgement for its own.
                    if (records[i]["event"].toString() == "done")
                        records[i] = juce::var(); // each acknowledgement answers one command
                    return i;
                }
            // What was searched is not searched again; only records that arrive from here on are
            // tried.
            from = records.size();
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            // Short reads of 50 ms bring the loop back to the deadline check, so a wait overruns
            // by no more than about that.
            if (const auto line = peer.readLine(50))
                records.push_back(juce::JSON::parse(juce::String(*line)));
        }
    }
    std::optional<std::size_t> waitForMessage(const std::string& message, std::size_t from = 0)
    {
        return waitFor(
            [&](const juce::var& record) { return record["msg"].toString().toStdString() == message; }, from);
    }
    // The reference lasts only until the next wait or command, which may add records and move the
    // vector's storage.
    const juce::var& operator[](std::size_t index) const { return records[index]; }
    std::size_t size() const { return records.size(); }

    std::string path;

  private:
    PeerProcess peer;
    std::vector<juce::var> records;
};

struct DeviceKey
{
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool pressed = false;
    bool operator==(const DeviceKey&) const = default;
};

struct DeviceKeyLog
{
    std::array<DeviceKey, 256> keys{};
    // A plain counter will do here, because the tests call poll themselves and the handler runs on
    // that same thread.
    std::size_t count = 0;
    GridKeyCallback handler()
    {
        return [this](std::uint32_t x, std::uint32_t y, bool pressed)
        {
            // Keys past the 256 places are dropped, which keeps the handler free of allocation.
            if (count < keys.size())
                keys[count++] = {x, y, pressed};
        };
    }
    std::vector<DeviceKey> list() const { return {keys.begin(), keys.begin() + static_cast<long>(count)}; }
};

bool pollDeviceUntilKeys(SerialGridDevice& device, const DeviceKeyLog& log, std::size_t wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Stops early once enough keys are in; a failed poll ends it at once with false, as does the
    // deadline when keys are still missing.
    while (log.count < wanted && std::chrono::steady_clock::now() < deadline)
        if (!device.poll(16))
            return false;
    return log.count >= wanted;
}

// Polls for a while so that anything on its way arrives; false when a poll failed.
bool pollFor(SerialGridDevice& device, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline)
        if (!device.poll(16))
            return false;
    return true;
}

TEST(SerialGridDevice, HandshakeKeysAndLedsOverAPseudoTerminal)
{
    SerialGridPeer grid;
    ASSERT_FALSE(grid.path.empty());
    SerialGridDevice device;
    DeviceKeyLog keys;
    device.setKeyHandler(keys.handler());
    ASSERT_TRUE(device.openPort(grid.path));

    const auto system = grid.waitForMessage("query_system");
    const auto id = grid.waitForMessage("query_id");
    const auto size = grid.waitForMessage("query_size");
    const auto dark = grid.waitForMessage("level_all");
    ASSERT_TRUE(system && id && size && dark);
    // The three queries and the first darkening must arrive in this order: the host learns the
    // size before it touches the LEDs.
    EXPECT_LT(*system, *id);
    EXPECT_LT(*id, *size);
    EXPECT_LT(*size, *dark);
    EXPECT_EQ(static_cast<int>(grid[*dark]["level"]), 0);

    ASSERT_TRUE(device.isOpen());
    const auto info = device.deviceInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->port, grid.path);
    EXPECT_EQ(info->serial, "");
    EXPECT_EQ(info->name, "monome 128") << "cut at NUL, trailing spaces stripped";
    EXPECT_EQ(info->protocol, "mext");
    EXPECT_EQ(info->cols, 16);
    EXPECT_EQ(info->rows, 8);

    ASSERT_TRUE(device.clearLeds());
    // Starts past the darkening done by openPort, so only the one from clearLeds can match.
    const auto secondDark = grid.waitForMessage("level_all", *dark + 1);
    ASSERT_TRUE(secondDark);

    std::array<std::uint8_t, gridQuadCells> left{};
    // Two levels share a byte, so these six pack to 0d, 11 and 13: a carriage return, XON and
    // XOFF, which a terminal line not in raw mode could alter or swallow.
    const std::array<std::uint8_t, 6> start{0, 13, 1, 1, 1, 3};
    std::copy(start.begin(), start.end(), left.begin());
    // The last cell, above the range on purpose: paired with cell 62, which is 0, it must go out
    // as 0f.
    left[63] = 20;
    std::array<std::uint8_t, gridQuadCells> right{};
    right.fill(15);
    ASSERT_TRUE(device.sendLedLevelMap(0, 0, left.data())) << "a write succeeds when every byte is written";
    ASSERT_TRUE(device.sendLedLevelMap(8, 0, right.data()));
    const auto leftMap = grid.waitForMessage("level_map", *secondDark);
    ASSERT_TRUE(leftMap);
    const auto rightMap = grid.waitForMessage("level_map", *leftMap + 1);
    ASSERT_TRUE(rightMap);
    EXPECT_EQ(static_cast<int>(grid[*leftMap]["x"]), 0);
    EXPECT_EQ(static_cast<int>(grid[*leftMap]["y"]), 0);
    const auto leftHex = grid[*leftMap]["hex"].toString().toStdString();
    EXPECT_EQ(leftHex.substr(0, 6), "0d1113")
        << "first level of a pair in the high nibble, no CR or XON/XOFF mangling";
    // 64 cells at four bits each make 32 bytes, or 64 hex digits.
    EXPECT_EQ(leftHex.size(), 64u);
    EXPECT_EQ(leftHex.substr(62), "0f") << "levels above 15 go out as 15";
    EXPECT_EQ(static_cast<int>(grid[*rightMap]["x"]), 8);
    EXPECT_EQ(grid[*rightMap]["hex"].toString().toStdString(), std::string(64, 'f'));

    // A key message is three bytes: 21 for a press or 20 for a release, then x and y, here 3 and
    // 2.
    ASSERT_TRUE(grid.write("210302"));
    ASSERT_TRUE(pollDeviceUntilKeys(device, keys, 1));
    ASSERT_TRUE(grid.write("200302"));
    ASSERT_TRUE(pollDeviceUntilKeys(device, keys, 2));
    EXPECT_EQ(keys.list(), (std::vector<DeviceKey>{{3, 2, true}, {3, 2, false}}));
    // With nothing left to read, a poll still succeeds; false is kept for a failed port.
    EXPECT_TRUE(device.poll(0));
}

TEST(SerialGridDevice, KeysAmongOtherMessagesAndLineNoise)
{
    SerialGridPeer grid;
    SerialGridDevice device;
    DeviceKeyLog keys;
    device.setKeyHandler(keys.handler());
    ASSERT_TRUE(device.openPort(grid.path));

    struct Case
    {
        const char* name;
        std::vector<std::string> writes;
        std::vector<DeviceKey> keys;
    };
    // The first case puts messages of many lengths ahead of one key. If the device took a wrong
    // length for one of them, it would lose its place, and the key at the end would go missing or
    // come out changed. The out-of-range case goes just past each edge: x = 16 (hex 10) and y = 8,
    // then x = 255 (hex ff).
    const std::vector<Case> cases{
        {"every message the grid may send, skipped whole",
         {"000101"
          "02000000"
          "0f0102030405060708"
          "5001ff"
          "5101"
          "5201"
          "8001"
          "8101020304050607"
          "040102"
          "210d03"},
         {{13, 3, true}}},
        {"bytes that start no message, then a key", {"ff fe 99 13 11 7f", "200d03"}, {{13, 3, false}}},
        {"a key split across two reads", {"2103", "02"}, {{3, 2, true}}},
        {"keys beyond the grid's 16 x 8",
         {"211000"
          "210008"
          "20ff01"},
         {}},
        {"a burst",
         {"210000"
          "210f07"
          "200000"
          "200f07"},
         {{0, 0, true}, {15, 7, true}, {0, 0, false}, {15, 7, false}}},
    };
    // All cases share one open device, so bytes wrongly held over from one case would show up in
    // the next.
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        keys.count = 0;
        // Taken by value because the spaces, there only for reading, are erased from it.
        for (auto hex : test.writes)
        {
            hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
            ASSERT_TRUE(grid.write(hex));
        }
        // With no key expected there is no count to wait for, so the device is polled for a fixed
        // time to give a wrong key the chance to appear.
        if (test.keys.empty())
            ASSERT_TRUE(pollFor(device, 150));
        else
            ASSERT_TRUE(pollDeviceUntilKeys(device, keys, test.keys.size()));
        // Keeps polling after the expected keys, so that a surplus key is caught by the exact
        // comparison.
        ASSERT_TRUE(pollFor(device, 30));
        EXPECT_EQ(keys.list(), test.keys);
    }

    // The XOFF among the noise above stopped nothing: LED writes still reach the grid.
    const auto before = grid.size();
    std::array<std::uint8_t, gridQuadCells> levels{};
    ASSERT_TRUE(device.sendLedLevelMap(0, 0, levels.data()));
    // Searches only records added after the noise, so nothing from before can satisfy it.
    EXPECT_TRUE(grid.waitForMessage("level_map", before));
}

TEST(SerialGridDevice, GarbageThenHalfAKeyAndTheGridGoneFailsThePollWithoutAKey)
{
    SerialGridPeer grid;
    SerialGridDevice device;
    DeviceKeyLog keys;
    device.setKeyHandler(keys.handler());
    ASSERT_TRUE(device.openPort(grid.path));
    // Three bytes of noise, then 21 03: a press with its x but without its y.
    ASSERT_TRUE(grid.write("fffe992103"));
    ASSERT_TRUE(grid.command(R"({"cmd":"close"})"));

    bool failed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The first polls may still succeed on bytes that were already on their way, so the loop goes
    // on until one fails or time is up.
    while (!failed && std::chrono::steady_clock::now() < deadline)
        failed = !device.poll(16);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(device.poll(0)) << "and every poll after";
    EXPECT_EQ(keys.count, 0u) << "no phantom key from the noise, none from the half message";
    std::array<std::uint8_t, gridQuadCells> levels{};
    EXPECT_FALSE(device.sendLedLevelMap(0, 0, levels.data()));

    // A failed poll is followed by an explicit close(), after which the device reports neither an
    // open port nor any details.
    device.close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(device.deviceInfo().has_value());
    EXPECT_FALSE(device.poll(0));
}

TEST(SerialGridDevice, APortThatDoesNotAnswerAsAGridStaysClosed)
{
    // One peer never answers the queries; the other answers with a size of 0 columns by 8 rows,
    // which is no usable grid.
    for (const std::string setting : {R"({"cmd":"set","silent":true})", R"({"cmd":"set","size":[0,8]})"})
    {
        SCOPED_TRACE(setting);
        SerialGridPeer grid;
        // Set before openPort, since the handshake is where the setting matters.
        ASSERT_TRUE(grid.command(setting));
        SerialGridDevice device;
        EXPECT_FALSE(device.openPort(grid.path));
        EXPECT_FALSE(device.isOpen());
        EXPECT_FALSE(device.deviceInfo().has_value());
    }
    SerialGridDevice device;
    EXPECT_FALSE(device.openPort("/nonexistent/ttyACM9"));
}

TEST(SerialGridDevice, StopEndsOpeningAtOnce)
{
    SerialGridPeer grid;
    ASSERT_TRUE(grid.command(R"({"cmd":"set","silent":true})"));
    SerialGridDevice device;
    // Starts as true so that the check below passes only if openPort really returned false.
    std::atomic<bool> opened{true};
    std::thread gridThread([&] { opened = device.openPort(grid.path); });
    // Once the first query has arrived, the thread is known to be inside openPort, waiting for an
    // answer that will not come.
    ASSERT_TRUE(grid.waitForMessage("query_system"));
    const auto stopAt = std::chrono::steady_clock::now();
    device.requestStop();
    // The join comes before the clock is read again, so the time covers the whole return from
    // openPort.
    gridThread.join();
    const auto stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt)
            .count();
    EXPECT_FALSE(opened);
    EXPECT_LT(stopMs, 1000) << "well before six tries run out";
    device.clearStopRequest();
}

// A sysfs tty class of our own: each tty's device link leads into a USB device that may carry a serial.
class FakeSysfs
{
  public:
    // The process id keeps test programs running side by side apart, and the counter keeps several
    // instances within one program apart.
    FakeSysfs()
        : root(fs::temp_directory_path() /
               ("vorl-grid-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
    {
        fs::create_directories(root / "class" / "tty");
        fs::create_directories(root / "dev");
    }
    ~FakeSysfs()
    {
        // The overload with an error code does not throw on a file system error, which would be
        // fatal in a destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A tty whose interface sits `depth` levels below a USB device with that serial ("" for none).
    void addTty(const std::string& name, const std::string& serial, int depth = 2)
    {
        auto usb = root / "devices" / ("usb-" + name);
        fs::create_directories(usb);
        // Without a serial no file is written at all, so the lookup meets a missing file rather
        // than an empty one.
        if (!serial.empty())
            std::ofstream(usb / "serial") << serial << "\n";
        // Builds one nested directory for each level: depth 2 for ttyUSB0 gives
        // devices/usb-ttyUSB0/level1/level2.
        auto device = usb;
        for (int level = 1; level <= depth; ++level)
            device /= "level" + std::to_string(level);
        fs::create_directories(device);
        fs::create_directories(root / "class" / "tty" / name);
        // The link leads to the deepest directory while the serial file lies depth levels above
        // it, so a lookup has to climb from the link's target to find it.
        fs::create_directory_symlink(device, root / "class" / "tty" / name / "device");
    }
    void linkDevice(const std::string& name, const std::string& target)
    {
        // The target may be a pseudo-terminal, which lets a test open it under a serial port's
        // name.
        fs::create_symlink(target, root / "dev" / name);
    }

    std::string classTty() const { return (root / "class" / "tty").string(); }
    std::string dev() const { return (root / "dev").string(); }

  private:
    static inline int counter = 0;
    fs::path root;
};

TEST(SerialGridPorts, MextGridsOnUsbTtysSortedByteWiseAndUnique)
{
    FakeSysfs sysfs;
    // The tty names, serials and depths vary together: "m" followed by digits is accepted at depth
    // 1 and at depth 2, while "m12a" and a bare "m" are not.
    sysfs.addTty("ttyUSB0", "m1000045", 2);
    sysfs.addTty("ttyUSB10", "m7", 2);
    sysfs.addTty("ttyACM3", "m42", 1);
    sysfs.addTty("ttyUSB1", "A6008cB"); // another maker's converter
    sysfs.addTty("ttyACM0", "");        // no serial number
    sysfs.addTty("ttyACM1", "m12a");
    sysfs.addTty("ttyACM2", "m");
    sysfs.addTty("ttyS0", "m1000046"); // not a USB serial port
    // "/dev" is only put in front of the names here; the ttys listed need not exist there.
    const auto ports = listSerialPorts(sysfs.classTty(), "/dev");
    // Byte order puts ttyACM3 before the ttyUSB names, as 'A' sorts before 'U', whatever the order
    // in which they were added.
    EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyACM3", "/dev/ttyUSB0", "/dev/ttyUSB10"}));
    EXPECT_EQ(usbSerialOfTty(sysfs.classTty(), "ttyUSB0"), "m1000045");
    EXPECT_TRUE(listSerialPorts("/nonexistent/class/tty", "/dev").empty());
}

TEST(SerialGridPorts, OpensTheFirstListedGridWithItsUsbSerial)
{
    SerialGridPeer grid;
    FakeSysfs sysfs;
    sysfs.addTty("ttyACM0", "m1000045", 1);
    // Ties the name found in the class directory to the peer's terminal, so discovery and
    // handshake run as one.
    sysfs.linkDevice("ttyACM0", grid.path);
    SerialGridDevice device(sysfs.classTty(), sysfs.dev());
    ASSERT_TRUE(device.openFirstAvailable());
    const auto info = device.deviceInfo();
    ASSERT_TRUE(info.has_value());
    // The port is reported under the name in the device directory, not under the terminal path it
    // links to.
    EXPECT_EQ(info->port, sysfs.dev() + "/ttyACM0");
    // The serial comes from the USB directory; a port opened directly by the terminal's path has
    // an empty one.
    EXPECT_EQ(info->serial, "m1000045");
    EXPECT_EQ(info->name, "monome 128");

    SerialGridDevice nothing(sysfs.classTty() + "/missing", sysfs.dev());
    EXPECT_FALSE(nothing.openFirstAvailable());
}

TEST(SerialGridDevice, SteadyStateKeysAndLedsAllocateNothing)
{
    SerialGridPeer grid;
    SerialGridDevice device;
    DeviceKeyLog keys;
    device.setKeyHandler(keys.handler());
    ASSERT_TRUE(device.openPort(grid.path));
    std::array<std::uint8_t, gridQuadCells> levels{};
    // One key and one LED write go through before counting starts, so that setup done on first use
    // stays out of the counts.
    ASSERT_TRUE(grid.write("210000"));
    ASSERT_TRUE(pollDeviceUntilKeys(device, keys, 1));
    ASSERT_TRUE(device.sendLedLevelMap(0, 0, levels.data()));

    std::string burst;
    // Builds 20 key messages of six hex digits, presses and releases in turn: i = 11 gives
    // "200b03", a release at x = 11 and y = 11 % 8 = 3.
    for (int i = 0; i < 20; ++i)
        burst += (i % 2 == 0 ? "21" : "20") + std::string("0") + "0123456789abcdef"[i % 16] + "0" +
                 std::to_string(i % 8);
    // Sent before the scope opens, because the peer's strings and JSON allocate on this same
    // thread.
    ASSERT_TRUE(grid.write(burst));
    heapuse::resetCounts();
    {
        const heapuse::CountingScope counting;
        // The log still holds the warm-up key, so 21 is that one plus the 20 of the burst.
        ASSERT_TRUE(pollDeviceUntilKeys(device, keys, 21));
        for (int i = 0; i < 20; ++i)
        {
            // Each round writes one more cell and switches between offsets 0 and 8, so both quads
            // are sent with changing contents.
            levels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 16);
            ASSERT_TRUE(device.sendLedLevelMap(8 * (i % 2), 0, levels.data()));
        }
    }
    // Read after the scope has closed, so the checks themselves add nothing to the counts.
    EXPECT_EQ(heapuse::counted().allocations, 0u);
    EXPECT_EQ(heapuse::counted().frees, 0u);
}
} // namespace
