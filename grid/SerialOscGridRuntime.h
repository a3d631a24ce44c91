#pragma once

#include "GridDevice.h"
#include "SerialOscSession.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace juce
{
class DatagramSocket;
}

// The grid transport over the serialosc daemon: OSC datagrams on 127.0.0.1. A receiver thread of its own
// reads and parses what serialosc and the grid send; the grid thread connects, polls keys and sends LEDs.
// Both sockets are bound to 127.0.0.1, and datagrams from any other address are dropped: the keys reach loop
// recording and deletion. In steady state neither thread allocates.
class SerialOscGridRuntime
{
  public:
    static constexpr int defaultSerialOscPort = 12002;
    static constexpr int firstReceivePort = 20000;
    static constexpr int receivePortCount = 40000;

    using Clock = std::function<double()>; // seconds, for the rate of the drop line

    explicit SerialOscGridRuntime(int serialOscPort = defaultSerialOscPort);
    ~SerialOscGridRuntime();

    SerialOscGridRuntime(const SerialOscGridRuntime&) = delete;
    SerialOscGridRuntime& operator=(const SerialOscGridRuntime&) = delete;

    // Grid thread. Binds, discovers a grid and completes the information handshake (up to about 4 s, less
    // when a stop is requested).
    bool connect();
    void disconnect();
    bool isConnected() const;
    std::optional<GridDeviceInfo> deviceInfo() const;
    // Grid thread only; the handler runs on it, inside poll.
    void setKeyHandler(GridKeyCallback handler);
    // Hands waiting keys to the key handler, waiting up to timeoutMs for input (negative: no limit). False
    // without a device, or once serialosc has removed it.
    bool poll(std::int32_t timeoutMs);
    // 64 levels of the quad at (xOffset, yOffset), row by row; levels above 15 go out as 15.
    bool sendLedLevelMap(std::int32_t xOffset, std::int32_t yOffset, const std::uint8_t* levels);
    bool sendLedAllOff();

    // Any thread: every wait ends at once and connect gives up, until clearStopRequest.
    void requestStop();
    void clearStopRequest();

    // Before connect; the clock that paces the drop line (steady clock by default).
    void setClock(Clock clock);
    std::int32_t receivePort() const noexcept { return boundReceivePort.load(); }

  private:
    bool bindSockets();
    void closeSockets();
    void receiveLoop();
    void receiveWaitingDatagrams(char* buffer, std::size_t capacity);
    void noteDrop(SerialOscDrop reason);
    void flushDropLine(bool force);

    bool waitForDevice(std::int32_t timeoutMs);
    bool waitForInfo(std::int32_t timeoutMs);
    bool sendNotify();
    bool sendList();
    bool sendSysInfo();
    bool sendToSerialOsc(const char* address);
    bool sendToDevice(const char* data, std::size_t size);
    bool sendToPort(std::int32_t port, const char* data, std::size_t size);
    bool stopping() const noexcept { return stopRequested.load(std::memory_order_acquire); }

    const int serialOscPort;

    mutable std::mutex stateMutex; // guards session and info
    std::condition_variable stateChanged;
    SerialOscSession session;
    std::optional<GridDeviceInfo> info;
    std::atomic<bool> stopRequested{false};

    // Owned by the grid thread.
    std::unique_ptr<juce::DatagramSocket> receiver;
    std::unique_ptr<juce::DatagramSocket> sender;
    std::thread receiverThread;
    std::atomic<bool> receiverStop{false};
    std::atomic<std::int32_t> boundReceivePort{0};
    GridKeyCallback keyHandler;
    std::array<SerialOscKeyEvent, SerialOscSession::keyQueueCapacity> takenKeys{};
    alignas(8) std::array<char, 512> outgoing{};

    // Owned by the receiver thread.
    Clock clock;
    double lastDropLineSeconds = -1.0e9;
    std::uint64_t dropsSinceLine = 0;
    SerialOscDrop lastDrop = SerialOscDrop::none;
};
