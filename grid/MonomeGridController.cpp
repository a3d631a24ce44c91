#include "grid/MonomeGridController.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <mutex>

namespace
{
std::mutex gridOwnerMutex;
MonomeGridController* gridOwner = nullptr;

constexpr std::uint64_t ownerBit = 1u << 0;
constexpr std::uint64_t connectedBit = 1u << 1;
constexpr int backendShift = 2;
constexpr int colsShift = 16;
constexpr int rowsShift = 32;
} // namespace

MonomeGridController::MonomeGridController(GridKeyCallback key, GridLedFrameCallback ledFrame)
    : keyCallback(std::move(key)), ledFrameCallback(std::move(ledFrame))
{
}

MonomeGridController::~MonomeGridController()
{
    {
        const std::lock_guard<std::mutex> hold(gridOwnerMutex);
        if (gridOwner == this)
        {
            gridOwner = nullptr;
            juce::Logger::writeToLog("[monome] runtime owner released");
        }
    }
    keyCallback = nullptr;
    ledFrameCallback = nullptr;
}

void MonomeGridController::start()
{
    if (started)
        return;

    const std::lock_guard<std::mutex> hold(gridOwnerMutex);
    if (gridOwner != nullptr && gridOwner != this)
    {
        setStatus(false, false, 0, 0, 0);
        juce::Logger::writeToLog(
            "[monome] runtime already owned by another processor instance; skipping start");
        return;
    }
    gridOwner = this;
    started = true;
    setStatus(true, false, 0, 0, 0);
    juce::Logger::writeToLog("[monome] runtime owner claimed by processor instance");
}

MonomeGridStatus MonomeGridController::getStatus() const noexcept
{
    const auto word = statusWord.load(std::memory_order_acquire);
    MonomeGridStatus status;
    status.owner = (word & ownerBit) != 0;
    status.connected = (word & connectedBit) != 0;
    const auto backend = static_cast<std::int32_t>((word >> backendShift) & 0x3u);
    status.backend = (backend == 1 || backend == 2) ? backend : 0;
    status.cols = static_cast<std::int32_t>((word >> colsShift) & 0xFFFFu);
    status.rows = static_cast<std::int32_t>((word >> rowsShift) & 0xFFFFu);
    return status;
}

void MonomeGridController::setStatus(bool owner, bool connected, std::int32_t backend, std::int32_t cols,
                                     std::int32_t rows) noexcept
{
    const auto field = [](std::int32_t value, std::int32_t max)
    { return static_cast<std::uint64_t>(std::clamp(value, 0, max)); };
    const std::uint64_t word = (owner ? ownerBit : 0) | (connected ? connectedBit : 0) |
                               (field(backend, 3) << backendShift) | (field(cols, 0xFFFF) << colsShift) |
                               (field(rows, 0xFFFF) << rowsShift);
    statusWord.store(word, std::memory_order_release);
}
