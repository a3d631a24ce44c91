#pragma once

#include "GridDevice.h"
#include "SerialGridDevice.h"
#include "SerialOscGridRuntime.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Fills width x height levels 0..1, row by row, for the next LED frame; called on the grid thread.
using GridLedFrameCallback =
    std::function<void(std::int32_t width, std::int32_t height, std::vector<float>& levels)>;

struct MonomeGridStatus
{
    bool owner = false;
    bool connected = false;
    std::int32_t backend = 0; // 0 none, 1 serial, 2 serialosc
    std::int32_t rows = 0;
    std::int32_t cols = 0;
};

// The grid as the editor's status line shows it.
struct MonomeStatusText
{
    bool connected = false;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    juce::String text;
};

// The controller's own view of its grid, handed out as a copy.
struct GridConnectionInfo
{
    bool owner = false;
    bool connected = false;
    GridBackend backend = GridBackend::none;
    std::string port;
    std::string serial;
    std::string name;
    std::string protocol;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
};

struct GridRipple
{
    float x = 0.0f;
    float y = 0.0f;
    float ageSeconds = 0.0f;
};

// Consecutive failed polls of the grid thread; too many over too long a time end the connection.
struct PollFailureWindow
{
    using TimePoint = std::chrono::steady_clock::time_point;

    std::int32_t failureCount = 0;
    TimePoint firstFailureTime{};

    // Counts a failure at `now`; true, after logging why, when the window is exceeded.
    bool recordFailure(const char* stage, TimePoint now);
    void reset() noexcept { failureCount = 0; }
};

// Connects one monome grid to the plug-in: a grid thread finds a grid once (serialosc first, then a serial
// port), hands its keys to the key callback and sends it an LED frame every 16 ms. Only one controller in
// the process drives the grid. In steady state the grid thread allocates nothing: every buffer is sized when
// the grid connects.
class MonomeGridController
{
  public:
    struct Transports
    {
        int serialOscPort = SerialOscGridRuntime::defaultSerialOscPort;
        std::string sysClassTty = "/sys/class/tty";
        std::string devDir = "/dev";
    };

    MonomeGridController(GridKeyCallback keyCallback, GridLedFrameCallback ledFrameCallback);
    MonomeGridController(GridKeyCallback keyCallback, GridLedFrameCallback ledFrameCallback,
                         const Transports& transports);
    ~MonomeGridController();

    MonomeGridController(const MonomeGridController&) = delete;
    MonomeGridController& operator=(const MonomeGridController&) = delete;

    // Where controllers built without explicit transports look for serialosc (tests run a daemon of their
    // own); any thread.
    static void setDefaultSerialOscPort(int port) noexcept;
    static int defaultSerialOscPort() noexcept;

    // Idempotent once it owns the grid; when another controller owns it, logs and leaves a later call to
    // retry. Thread that owns the controller.
    void start();
    // Ends the grid thread (within 200 ms), darkens and closes the grid and releases the ownership.
    void stop();

    // Any thread, no lock.
    MonomeGridStatus getStatus() const noexcept;
    std::uint64_t getStatusWord() const noexcept { return statusWord.load(std::memory_order_acquire); }
    GridConnectionInfo getDeviceInfo() const;

  private:
    void run();
    void connectOnce();
    void adoptDevice(const GridDeviceInfo& info);
    void runPass(std::chrono::steady_clock::time_point& deadline);
    void disconnectGrid();
    void closeTransport();
    void handleKey(std::uint32_t x, std::uint32_t y, bool pressed);
    void releaseHeldKeys();
    void renderFrame(std::chrono::steady_clock::time_point now);
    void flushLeds();
    bool transportConnected() const;
    bool pollTransport(std::int32_t timeoutMs);
    bool sendQuad(std::int32_t xOffset, std::int32_t yOffset);
    void resetFrameBuffers();
    void setDeviceInfo(const GridDeviceInfo* info, GridBackend newBackend);
    void setStatus(bool owner, bool connected, std::int32_t backend, std::int32_t cols,
                   std::int32_t rows) noexcept;
    // Sleeps, ending early when a stop is requested.
    void idle(std::chrono::milliseconds duration);

    SerialGridDevice serialDevice;
    SerialOscGridRuntime serialOsc;
    GridKeyCallback keyCallback;
    GridLedFrameCallback ledFrameCallback;
    bool started = false;
    std::atomic<bool> stopRequested{false};
    std::thread gridThread;
    std::mutex idleMutex;
    std::condition_variable idleWake;

    mutable std::mutex infoMutex; // guards connectionInfo
    GridConnectionInfo connectionInfo;
    std::atomic<std::uint64_t> statusWord{0};

    // Grid thread only while it runs; stop touches them after the join.
    std::vector<GridRipple> ripples; // oldest first, at most maxRipples
    std::vector<std::int32_t> sentLevels;
    std::vector<std::int32_t> levels;
    std::vector<float> rippleEnergy;
    std::vector<float> appLevels;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    GridBackend backend = GridBackend::none;
    std::bitset<maxGridSide * maxGridSide> heldKeys; // bit x + maxGridSide * y
    std::array<std::uint8_t, gridQuadCells> quad{};
    PollFailureWindow failures;
    std::chrono::steady_clock::time_point lastFrameTime{};
};
