#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

using GridKeyCallback = std::function<void(std::uint32_t x, std::uint32_t y, bool pressed)>;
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

// Connects one monome grid to the plug-in; only one controller in the process drives the grid.
// Stand-in until the grid transports land: it claims and releases the process-wide ownership, but starts no
// thread and never connects, so its status never reports a grid.
class MonomeGridController
{
  public:
    MonomeGridController(GridKeyCallback keyCallback, GridLedFrameCallback ledFrameCallback);
    ~MonomeGridController();

    MonomeGridController(const MonomeGridController&) = delete;
    MonomeGridController& operator=(const MonomeGridController&) = delete;

    // Idempotent once it owns the grid; when another controller owns it, logs and leaves a later call to
    // retry.
    void start();
    // Any thread, no lock.
    MonomeGridStatus getStatus() const noexcept;

  private:
    void setStatus(bool owner, bool connected, std::int32_t backend, std::int32_t cols,
                   std::int32_t rows) noexcept;

    GridKeyCallback keyCallback;
    GridLedFrameCallback ledFrameCallback;
    bool started = false;
    std::atomic<std::uint64_t> statusWord{0};
};
