#pragma once

#include "GridDevice.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Serial ports that may hold a grid speaking the monome serial protocol ("mext"): the ttyUSB* and ttyACM*
// devices whose USB serial number is "m" and digits, as devDir + "/" + name, sorted byte-wise and unique.
std::vector<std::string> listSerialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                         const std::string& devDir = "/dev");

// The USB serial number of a tty device as sysfs gives it, or "" when it has none (a pseudo-terminal).
std::string usbSerialOfTty(const std::string& sysClassTty, const std::string& ttyName);

// The grid transport used when serialosc cannot be reached: one grid on a serial port, driven through the
// public mext protocol. Single-threaded: the grid thread uses it, and the controller's stop darkens and
// closes it after that thread has ended; only requestStop may come from another thread. In steady state
// neither polling nor LED writes allocate.
class SerialGridDevice
{
  public:
    // Where ports are looked for; tests point them at a tree of their own.
    explicit SerialGridDevice(std::string sysClassTty = "/sys/class/tty", std::string devDir = "/dev");
    ~SerialGridDevice();

    SerialGridDevice(const SerialGridDevice&) = delete;
    SerialGridDevice& operator=(const SerialGridDevice&) = delete;

    // Up to six tries, 100 ms apart, each a handshake the grid must answer within 250 ms.
    bool openPort(const std::string& portName);
    bool openFirstAvailable();
    bool isOpen() const noexcept { return fd >= 0; }
    std::optional<GridDeviceInfo> deviceInfo() const { return info; }
    void setKeyHandler(GridKeyCallback handler);
    // Hands every waiting key to the handler, waiting up to timeoutMs for the first (negative: no limit).
    // False when the port reports an error or hang-up, or reaches its end.
    bool poll(std::int32_t timeoutMs);
    // 64 levels of the quad at (xOffset, yOffset), row by row; levels above 15 go out as 15. True only when
    // every byte of the message was written.
    bool sendLedLevelMap(std::int32_t xOffset, std::int32_t yOffset, const std::uint8_t* levels);
    bool clearLeds();
    void close();

    // Any thread: every wait ends at once and opening gives up, until clearStopRequest.
    void requestStop();
    void clearStopRequest();

  private:
    bool tryOpen(const std::string& portName);
    bool configureRawPort();
    bool readInput(short events, bool& keysHandedOut);
    void parseInput(bool& keysHandedOut);
    void handleMessage(const std::uint8_t* message, bool& keysHandedOut);
    bool writeAll(const std::uint8_t* data, std::size_t size);
    bool waitMs(int timeoutMs); // false when a stop ended the wait
    bool stopping() const noexcept { return stopRequested.load(std::memory_order_acquire); }
    void onKeyDown(std::uint32_t x, std::uint32_t y);
    void onKeyUp(std::uint32_t x, std::uint32_t y);

    const std::string sysClassTty;
    const std::string devDir;
    int fd = -1;
    int wakeFd = -1; // an eventfd that requestStop signals, so that every ::poll wait ends at once
    std::atomic<bool> stopRequested{false};
    std::optional<GridDeviceInfo> info;
    GridKeyCallback keyHandler;

    // Input not yet parsed: at most one partial message stays between reads, and dies with the port.
    std::array<std::uint8_t, 128> pending{};
    std::size_t pendingBytes = 0;

    bool handshaking = false;
    bool idReceived = false;
    bool sizeReceived = false;
    std::string reportedName;
    std::int32_t reportedCols = 0;
    std::int32_t reportedRows = 0;
};
