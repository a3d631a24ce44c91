/*
 * Drives one grid through a serial port: ports are found in sysfs, opened raw and accepted only
 * once the grid has answered a handshake. openFirstAvailable leads through openPort to tryOpen,
 * which fills info; after that poll reads bytes, parseInput cuts them into messages and
 * handleMessage passes keys to the handler on the polling thread. LED messages go straight out
 * through writeAll. The waits for input and between tries also watch wakeFd, so requestStop ends
 * them, and they keep ending at once until clearStopRequest.
 */
#include "SerialGridDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace
{
using SteadyClock = std::chrono::steady_clock;

// A port that opens but never answers costs about 6 x (250 + 100) ms = 2.1 s, as the pause follows
// the last try too.
constexpr int openTries = 6;
constexpr int retryPauseMs = 100;
constexpr int deviceHandshakeMs = 250;
// A message is either written whole or the port is treated as stuck: half a message would shift every
// later byte the grid reads.
constexpr int writeTimeoutMs = 50;

// Host to grid.
constexpr std::uint8_t querySystem = 0x00;
constexpr std::uint8_t queryId = 0x01;
constexpr std::uint8_t queryGridSize = 0x05;
constexpr std::uint8_t ledAllOff = 0x12;
constexpr std::uint8_t ledLevelAll = 0x19;
constexpr std::uint8_t ledLevelMap = 0x1A;

// Grid to host.
constexpr std::uint8_t replySystem = 0x00;
constexpr std::uint8_t replyId = 0x01;
constexpr std::uint8_t replyGridSize = 0x03;
constexpr std::uint8_t keyUp = 0x20;
constexpr std::uint8_t keyDown = 0x21;
constexpr std::size_t idBytes = 32;

// Whole length of a grid-to-host message by its first byte; 0 for a byte that starts none.
std::size_t messageLength(std::uint8_t header) noexcept
{
    switch (header)
    {
    case replySystem: return 3;
    // 1 + 32 = 33 bytes, the longest message in this table, so a partial one takes up at most 32
    // of the 128 bytes in pending.
    case replyId: return 1 + idBytes;
    case 0x02: // grid offsets
        return 4;
    case replyGridSize: return 3;
    case 0x04: // address
        return 3;
    case 0x0F: // firmware version
        return 9;
    case keyUp:
    case keyDown: return 3;
    case 0x50: // encoder delta
        return 3;
    case 0x51: // encoder switch up
    case 0x52: // encoder switch down
        return 2;
    case 0x80: // tilt active
        return 2;
    case 0x81: // tilt
        return 8;
    default: return 0;
    }
}

// "m1000123" passes; "", a lone "m" and "m12a" do not. The size check comes first because all_of
// is true for an empty range.
bool isMextSerial(const std::string& serial)
{
    return serial.size() > 1 && serial[0] == 'm' &&
           std::all_of(serial.begin() + 1, serial.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string trimTrailingSpace(std::string text)
{
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// Never negative: ::poll takes a negative timeout as no limit, so a deadline already passed must
// come out as 0. Fractions are cut off, so 0.9 ms left also counts as 0.
int millisecondsLeft(SteadyClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(left, 0));
}
} // namespace

std::string usbSerialOfTty(const std::string& sysClassTty, const std::string& ttyName)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The entries under the tty class directory are symbolic links; resolving them first makes
    // parent_path climb the real device tree instead of the class directory.
    auto directory = fs::canonical(fs::path(sysClassTty) / ttyName / "device", error);
    if (error)
        return {};
    // The number sits on the USB device, a level or two above the tty's interface.
    for (int level = 0; level < 4 && !directory.empty(); ++level, directory = directory.parent_path())
    {
        // The nearest directory with a readable first line in its serial file wins. A missing or
        // empty file just moves the search one level up, through four directories at most.
        std::ifstream file(directory / "serial");
        std::string serial;
        if (file && std::getline(file, serial))
            return trimTrailingSpace(serial);
        if (directory == directory.root_path())
            break;
    }
    return {};
}

std::vector<std::string> listSerialPorts(const std::string& sysClassTty, const std::string& devDir)
{
    namespace fs = std::filesystem;
    std::vector<std::string> ports;
    std::error_code error;
    // With the error_code overloads a missing or unreadable directory ends the loop instead of
    // throwing, and the ports found so far are returned.
    for (fs::directory_iterator entry(sysClassTty, error), end; !error && entry != end;
         entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        if (name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0)
            continue;
        if (isMextSerial(usbSerialOfTty(sysClassTty, name)))
            ports.push_back(devDir + "/" + name);
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

SerialGridDevice::SerialGridDevice(std::string sysClassTtyDir, std::string devDirectory)
    : sysClassTty(std::move(sysClassTtyDir)), devDir(std::move(devDirectory)),
      wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

// Closing sends nothing to the grid, so whoever wants it dark calls clearLeds before.
SerialGridDevice::~SerialGridDevice()
{
    close();
    keyHandler = nullptr;
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void SerialGridDevice::requestStop()
{
    // The flag must be set before the wake-up: waitMs looks at it right after its wait ends and
    // would otherwise report that no stop was requested.
    stopRequested.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (wakeFd >= 0) [[maybe_unused]]
        const auto written = ::write(wakeFd, &one, sizeof(one));
}

void SerialGridDevice::clearStopRequest()
{
    stopRequested.store(false, std::memory_order_release);
    std::uint64_t count = 0;
    // One read sets the eventfd counter back to 0 however many requests were made, and returns at
    // once when there were none. A count left behind would cut short every later wait.
    if (wakeFd >= 0) [[maybe_unused]]
        const auto read = ::read(wakeFd, &count, sizeof(count));
}

void SerialGridDevice::setKeyHandler(GridKeyCallback handler)
{
    keyHandler = std::move(handler);
}

// Tries the ports in sorted order and keeps the first that completes the handshake. The list is
// built once per call, so a port that appears meanwhile is found by the next call.
bool SerialGridDevice::openFirstAvailable()
{
    for (const auto& port : listSerialPorts(sysClassTty, devDir))
    {
        if (stopping())
            return false;
        if (openPort(port))
            return true;
    }
    return false;
}

bool SerialGridDevice::openPort(const std::string& portName)
{
    close();
    for (int attempt = 0; attempt < openTries; ++attempt)
    {
        if (stopping())
            return false;
        if (tryOpen(portName))
        {
            // The result is ignored: the handshake already proved the grid is there, and a broken
            // port shows up in the next poll or LED write.
            clearLeds();
            return true;
        }
        if (!waitMs(retryPauseMs))
            return false;
    }
    return false;
}

bool SerialGridDevice::tryOpen(const std::string& portName)
{
    // O_NONBLOCK lets readInput read until nothing is left and lets writeAll bound its waiting;
    // O_NOCTTY keeps the port from becoming the process's controlling terminal.
    fd = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!configureRawPort())
    {
        close();
        return false;
    }

    // Everything from an earlier attempt is cleared before the queries go out, so that an old
    // reply cannot complete this handshake.
    pendingBytes = 0;
    handshaking = true;
    idReceived = false;
    sizeReceived = false;
    reportedName.clear();
    reportedCols = 0;
    reportedRows = 0;
    const std::uint8_t query[] = {querySystem, queryId, queryGridSize};
    bool alive = writeAll(query, sizeof(query));

    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(deviceHandshakeMs);
    // Only the id and size replies count, in either order; the reply to the system query is parsed
    // and ignored. A failed write or read clears alive and ends the attempt without using up the
    // 250 ms.
    while (alive && !(idReceived && sizeReceived) && !stopping())
    {
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            break;
        pollfd waits[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, left);
        if (ready < 0 && errno != EINTR)
            break;
        bool keys = false;
        // When only wakeFd woke the wait, the port's events are 0 and readInput returns true; the
        // loop condition then sees the stop.
        if (ready > 0)
            alive = readInput(waits[0].revents, keys);
    }
    handshaking = false;

    // A stop also discards a completed handshake, so true always means an open port with a known
    // id and a size of at least 1 x 1.
    if (!alive || !idReceived || !sizeReceived || reportedCols < 1 || reportedRows < 1 || stopping())
    {
        close();
        return false;
    }
    const auto slash = portName.find_last_of('/');
    const std::string ttyName = slash == std::string::npos ? portName : portName.substr(slash + 1);
    // Rows come before columns here, the reverse of the size reply. From this point handleMessage
    // lets keys through, because info gives it the bounds to check against.
    info = GridDeviceInfo{
        portName, usbSerialOfTty(sysClassTty, ttyName), reportedName, "mext", reportedRows, reportedCols};
    return true;
}

bool SerialGridDevice::configureRawPort()
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    // Raw bytes both ways: no CR/NL translation, no XON/XOFF, no echo; reads never block.
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on. The flush further
    // down drops input that arrived before the handshake.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        return false;
    ::tcflush(fd, TCIFLUSH);
    return true;
}

// The first pass does not wait and takes what is already there; only then does the call wait for
// the rest of timeoutMs. With 16 and nothing waiting, that is one pass at 0 ms and then up to 16
// ms. An interrupted wait just goes round again.
bool SerialGridDevice::poll(std::int32_t timeoutMs)
{
    if (fd < 0)
        return false;
    const auto start = SteadyClock::now();
    bool first = true;
    for (;;)
    {
        int wait = 0;
        if (!first)
        {
            if (timeoutMs < 0)
                wait = -1;
            else
                wait = millisecondsLeft(start + std::chrono::milliseconds(timeoutMs));
        }
        pollfd waits[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, wait);
        if (ready < 0 && errno != EINTR)
            return false;
        bool keysHandedOut = false;
        if (ready > 0 && !readInput(waits[0].revents, keysHandedOut))
            return false;
        // Only keys or a stop end the wait early; other messages are consumed and the waiting goes
        // on. A stop returns true because the port itself has not failed.
        if (keysHandedOut || stopping())
            return true;
        if (!first && timeoutMs >= 0 && millisecondsLeft(start + std::chrono::milliseconds(timeoutMs)) == 0)
            return true;
        if (first && timeoutMs == 0)
            return true;
        first = false;
    }
}

// Reads until the port is empty and parses after each read. False means the port is finished.
bool SerialGridDevice::readInput(short events, bool& keysHandedOut)
{
    if ((events & POLLIN) != 0)
    {
        bool readSomething = false;
        for (;;)
        {
            // The size asked for is never 0, since parseInput leaves less than one whole message
            // behind. A request for 0 bytes would return 0 and look like a hang-up.
            const auto count = ::read(fd, pending.data() + pendingBytes, pending.size() - pendingBytes);
            if (count > 0)
            {
                readSomething = true;
                pendingBytes += static_cast<std::size_t>(count);
                parseInput(keysHandedOut);
                continue;
            }
            if (count == 0)
            {
                // Readable yet nothing to read: the line was hung up.
                if (!readSomething)
                    return false;
                // With VMIN and VTIME at 0 an emptied port can read as 0 bytes, so after real data
                // this is just the end of the burst.
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
    }
    // Checked after the reading, so that keys sent just before a hang-up are still handed out.
    return (events & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// Takes whole messages from the front of pending and moves the rest down. For 21 03 02 20 03 it
// hands out key down at (3, 2) and keeps 20 03 until the row byte arrives.
void SerialGridDevice::parseInput(bool& keysHandedOut)
{
    std::size_t consumed = 0;
    while (consumed < pendingBytes)
    {
        const std::size_t length = messageLength(pending[consumed]);
        if (length == 0)
        {
            ++consumed; // not the start of any message: resynchronise on the next byte
            continue;
        }
        if (pendingBytes - consumed < length)
            break; // the rest is still on its way
        handleMessage(pending.data() + consumed, keysHandedOut);
        consumed += length;
    }
    // The two ranges can overlap, which memmove allows and memcpy does not.
    std::memmove(pending.data(), pending.data() + consumed, pendingBytes - consumed);
    pendingBytes -= consumed;
}

void SerialGridDevice::handleMessage(const std::uint8_t* message, bool& keysHandedOut)
{
    switch (message[0])
    {
    case replyId:
        if (handshaking)
        {
            const auto* text = reinterpret_cast<const char*>(message + 1);
            // The id may fill all 32 bytes without a terminating zero, so the length is bounded
            // rather than searched for.
            reportedName = trimTrailingSpace(std::string(text, ::strnlen(text, idBytes)));
            idReceived = true;
        }
        break;
    case replyGridSize:
        if (handshaking)
        {
            reportedCols = message[1];
            reportedRows = message[2];
            sizeReceived = true;
        }
        break;
    case keyDown:
    case keyUp:
        // Keys count only from an open grid and inside its size: line noise must not press anything.
        if (!handshaking && info && message[1] < info->cols && message[2] < info->rows)
        {
            keysHandedOut = true;
            if (message[0] == keyDown)
                onKeyDown(message[1], message[2]);
            else
                onKeyUp(message[1], message[2]);
        }
        break;
    default: break;
    }
}

void SerialGridDevice::onKeyDown(std::uint32_t x, std::uint32_t y)
{
    if (keyHandler)
        keyHandler(x, y, true);
}

void SerialGridDevice::onKeyUp(std::uint32_t x, std::uint32_t y)
{
    if (keyHandler)
        keyHandler(x, y, false);
}

// Packs two levels into each byte, the left one in the high half: 3 and 12 become 0x3C. The
// message is 3 + 32 = 35 bytes long. Each offset travels as one byte, hence the limit of 255.
bool SerialGridDevice::sendLedLevelMap(std::int32_t xOffset, std::int32_t yOffset, const std::uint8_t* levels)
{
    if (fd < 0 || levels == nullptr || xOffset < 0 || yOffset < 0 || xOffset > 255 || yOffset > 255)
        return false;
    std::array<std::uint8_t, 3 + gridQuadCells / 2> message{};
    message[0] = ledLevelMap;
    message[1] = static_cast<std::uint8_t>(xOffset);
    message[2] = static_cast<std::uint8_t>(yOffset);
    for (int i = 0; i < gridQuadCells / 2; ++i)
    {
        const auto first = std::min<std::uint8_t>(levels[2 * i], 15);
        const auto second = std::min<std::uint8_t>(levels[2 * i + 1], 15);
        message[static_cast<std::size_t>(3 + i)] = static_cast<std::uint8_t>(first << 4 | second);
    }
    return writeAll(message.data(), message.size());
}

// The older all-off message is tried only when the first could not be written. True means the
// bytes went out; nothing is read back.
bool SerialGridDevice::clearLeds()
{
    if (fd < 0)
        return false;
    const std::uint8_t levelAllZero[] = {ledLevelAll, 0x00};
    if (writeAll(levelAllZero, sizeof(levelAllZero)))
        return true;
    const std::uint8_t allOff[] = {ledAllOff};
    return writeAll(allOff, sizeof(allOff));
}

// May be called at any time, also twice or on a port that never opened. Resetting info stops keys
// from being accepted until the next handshake.
void SerialGridDevice::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    info.reset();
    pendingBytes = 0;
    handshaking = false;
}

// The 50 ms cover the whole message, not each partial write. A stop request does not interrupt it,
// so a message under way is not cut in half by a stop.
bool SerialGridDevice::writeAll(const std::uint8_t* data, std::size_t size)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(writeTimeoutMs);
    std::size_t written = 0;
    while (fd >= 0 && written < size)
    {
        const auto count = ::write(fd, data + written, size - written);
        if (count > 0)
        {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const int left = millisecondsLeft(deadline);
            pollfd wait{fd, POLLOUT, 0};
            if (left == 0 || ::poll(&wait, 1, left) <= 0 ||
                (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return false;
            continue;
        }
        return false;
    }
    return written == size;
}

bool SerialGridDevice::waitMs(int timeoutMs)
{
    pollfd wait{wakeFd, POLLIN, 0};
    ::poll(&wait, 1, timeoutMs);
    return !stopping();
}
