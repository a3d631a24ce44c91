/*
 * Drives a monome grid from one background thread: it connects a transport, polls keys, and draws
 * a frame of LED levels about every 16 ms. Key presses go to the key callback and start ripples,
 * which are merged with the levels from the LED callback and sent as 8x8 blocks where something
 * changed. A process-wide owner pointer lets a single controller run at a time. Other threads read
 * the connection through an atomic status word or a copy made under a mutex. stop() must join the
 * thread before it touches the transports and buffers the thread works with.
 */
#include "MonomeGridController.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
// Guards gridOwner, which start() claims and stop() gives back.
std::mutex gridOwnerMutex;
MonomeGridController* gridOwner = nullptr;
// Read when a controller is constructed without explicit transports, so a change reaches later
// controllers and not existing ones.
std::atomic<int> serialOscPortForNewControllers{SerialOscGridRuntime::defaultSerialOscPort};

using SteadyClock = std::chrono::steady_clock;

// Layout of the status word: owner in bit 0, connected in bit 1, backend in bits 2 and 3, columns
// from bit 16, rows from bit 32. An owned, connected 16x8 grid with backend code 1 gives
// 0x800100007.
constexpr std::uint64_t ownerBit = 1u << 0;
constexpr std::uint64_t connectedBit = 1u << 1;
constexpr int backendShift = 2;
constexpr int colsShift = 16;
constexpr int rowsShift = 32;

constexpr auto framePeriod = std::chrono::milliseconds(16);
// How late a frame may be before runPass gives up catching up and starts a new schedule.
constexpr auto maxFrameLag = std::chrono::milliseconds(80);
constexpr auto idlePause = std::chrono::milliseconds(100);
constexpr auto failurePause = std::chrono::milliseconds(2);
constexpr auto failureGrace = std::chrono::milliseconds(250);
// Both this count and failureGrace must be reached, so neither a quick burst nor a single late
// failure drops the grid.
constexpr std::int32_t failuresBeforeDisconnect = 3;
// Lies above maxLevel, so it differs from any rendered level and forces the first send of each
// block.
constexpr std::int32_t notSentLevel = 999;
constexpr std::size_t maxRipples = 256;
constexpr float rippleLifeSeconds = 1.6f;
constexpr float rippleCellsPerSecond = 5.0f;
// Distance from the ring at which its glow has dropped to 1/e, about 37 percent.
constexpr float rippleWidthCells = 0.65f;
constexpr float rippleStrength = 5.0f;
constexpr float maxRippleLevel = 6.0f;
constexpr int maxLevel = 15;
constexpr int quadSide = 8;

const char* backendName(GridBackend backend)
{
    return backend == GridBackend::libmonome ? "libmonome" : "serialosc";
}
} // namespace

// Returns true once a run of failures is both long and old enough to disconnect. Three failures
// within 10 ms still give false, because 250 ms must have passed since the first.
bool PollFailureWindow::recordFailure(const char* stage, TimePoint now)
{
    // The first failure of a run starts the clock. The polling code resets the window after a
    // successful poll.
    if (failureCount == 0)
        firstFailureTime = now;
    ++failureCount;
    const auto elapsed = now - firstFailureTime;
    if (failureCount < failuresBeforeDisconnect || elapsed < failureGrace)
        return false;
    juce::Logger::writeToLog(
        juce::String("[monome] poll failures exceeded grace window; disconnecting (stage=") + stage +
        " count=" + juce::String(failureCount) + " elapsed_ms=" +
        juce::String(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + ")");
    return true;
}

MonomeGridController::MonomeGridController(GridKeyCallback key, GridLedFrameCallback ledFrame)
    : MonomeGridController(std::move(key), std::move(ledFrame),
                           Transports{defaultSerialOscPort(), "/sys/class/tty", "/dev"})
{
}

MonomeGridController::MonomeGridController(GridKeyCallback key, GridLedFrameCallback ledFrame,
                                           const Transports& transports)
    : serialDevice(transports.sysClassTty, transports.devDir), serialOsc(transports.serialOscPort),
      keyCallback(std::move(key)), ledFrameCallback(std::move(ledFrame))
{
}

// stop() comes first because the grid thread calls both callbacks until it is joined.
MonomeGridController::~MonomeGridController()
{
    stop();
    keyCallback = nullptr;
    ledFrameCallback = nullptr;
}

void MonomeGridController::setDefaultSerialOscPort(int port) noexcept
{
    serialOscPortForNewControllers.store(port);
}

int MonomeGridController::defaultSerialOscPort() noexcept
{
    return serialOscPortForNewControllers.load();
}

// Claims the grid and launches the thread. If another controller owns it, the call leaves started
// false, so a later start() can try again.
void MonomeGridController::start()
{
    if (started)
        return;
    {
        const std::lock_guard<std::mutex> ownerHold(gridOwnerMutex);
        if (gridOwner != nullptr && gridOwner != this)
        {
            {
                const std::lock_guard<std::mutex> infoHold(infoMutex);
                connectionInfo = GridConnectionInfo{};
            }
            statusWord.store(0, std::memory_order_release);
            juce::Logger::writeToLog(
                "[monome] runtime already owned by another processor instance; skipping start");
            return;
        }
        if (gridOwner == nullptr)
        {
            gridOwner = this;
            juce::Logger::writeToLog("[monome] runtime owner claimed by processor instance");
        }
    }
    // Stop requests from an earlier stop() must be cleared before the thread starts, or it would
    // leave its loop at once.
    stopRequested.store(false, std::memory_order_release);
    serialOsc.clearStopRequest();
    serialDevice.clearStopRequest();
    started = true;
    {
        const std::lock_guard<std::mutex> infoHold(infoMutex);
        connectionInfo.owner = true;
    }
    // Published before the thread exists, so readers see the ownership while the thread is still
    // connecting.
    setStatus(true, false, 0, 0, 0);
    gridThread = std::thread([this] { run(); });
}

// Ends the thread, resets the device state and gives up ownership last. A controller that isn't
// the owner has no thread to join and just clears its status.
void MonomeGridController::stop()
{
    bool owner = false;
    {
        const std::lock_guard<std::mutex> ownerHold(gridOwnerMutex);
        owner = gridOwner == this;
    }
    if (!owner)
    {
        started = false;
        statusWord.store(0, std::memory_order_release);
        return;
    }

    {
        // Setting the flag under idleMutex closes the gap in which idle() has tested it but isn't
        // waiting yet. A wake in that gap would be lost and the pause would run its full length.
        const std::lock_guard<std::mutex> hold(idleMutex);
        stopRequested.store(true, std::memory_order_release);
    }
    idleWake.notify_all();
    // The thread may be busy in a transport and not in idle(), so both transports are told as
    // well.
    serialOsc.requestStop();
    serialDevice.requestStop();
    if (gridThread.joinable())
        gridThread.join();

    // The thread has closed its transport; both are closed again whatever the backend was.
    serialOsc.sendLedAllOff();
    serialOsc.disconnect();
    serialDevice.clearLeds();
    serialDevice.close();
    heldKeys.reset();
    cols = 0;
    rows = 0;
    resetFrameBuffers();
    {
        const std::lock_guard<std::mutex> infoHold(infoMutex);
        connectionInfo = GridConnectionInfo{};
        connectionInfo.owner = true;
    }
    backend = GridBackend::none;
    setStatus(true, false, 0, 0, 0);

    started = false;
    // Released after the transports are closed, so another controller can't claim the grid while
    // this one still uses the device.
    const std::lock_guard<std::mutex> ownerHold(gridOwnerMutex);
    if (gridOwner == this)
    {
        gridOwner = nullptr;
        juce::Logger::writeToLog("[monome] runtime owner released");
    }
}

// Unpacks a single atomic load, so the fields belong to the same moment and no lock is needed.
MonomeGridStatus MonomeGridController::getStatus() const noexcept
{
    const auto word = statusWord.load(std::memory_order_acquire);
    MonomeGridStatus status;
    status.owner = (word & ownerBit) != 0;
    status.connected = (word & connectedBit) != 0;
    const auto backendField = static_cast<std::int32_t>((word >> backendShift) & 0x3u);
    // Two bits can also hold 3, which is reported as 0.
    status.backend = (backendField == 1 || backendField == 2) ? backendField : 0;
    status.cols = static_cast<std::int32_t>((word >> colsShift) & 0xFFFFu);
    status.rows = static_cast<std::int32_t>((word >> rowsShift) & 0xFFFFu);
    return status;
}

// Returns a copy, so the caller can read it after the lock is gone.
GridConnectionInfo MonomeGridController::getDeviceInfo() const
{
    const std::lock_guard<std::mutex> hold(infoMutex);
    return connectionInfo;
}

// Packs the fields into one word that is stored in a single step.
void MonomeGridController::setStatus(bool owner, bool connected, std::int32_t backendCode, std::int32_t width,
                                     std::int32_t height) noexcept
{
    // Clamping keeps a value from spilling into its neighbour's bits: a width of 70000 is stored
    // as 65535.
    const auto field = [](std::int32_t value, std::int32_t max)
    { return static_cast<std::uint64_t>(std::clamp(value, 0, max)); };
    const std::uint64_t word = (owner ? ownerBit : 0) | (connected ? connectedBit : 0) |
                               (field(backendCode, 3) << backendShift) | (field(width, 0xFFFF) << colsShift) |
                               (field(height, 0xFFFF) << rowsShift);
    statusWord.store(word, std::memory_order_release);
}

// Updates both views of the connection, the locked record and the atomic word. A null info means
// no device.
void MonomeGridController::setDeviceInfo(const GridDeviceInfo* info, GridBackend newBackend)
{
    {
        const std::lock_guard<std::mutex> hold(infoMutex);
        // Starts from an empty record, so nothing of a previous device remains.
        connectionInfo = GridConnectionInfo{};
        connectionInfo.owner = true;
        connectionInfo.backend = newBackend;
        if (info != nullptr)
        {
            connectionInfo.connected = true;
            connectionInfo.port = info->port;
            connectionInfo.serial = info->serial;
            connectionInfo.name = info->name;
            connectionInfo.protocol = info->protocol;
            connectionInfo.rows = info->rows;
            connectionInfo.cols = info->cols;
        }
    }
    setStatus(true, info != nullptr, static_cast<std::int32_t>(newBackend), info != nullptr ? info->cols : 0,
              info != nullptr ? info->rows : 0);
}

// Sleeps for the given time but returns early when stop() sets its flag and wakes it.
void MonomeGridController::idle(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(idleMutex);
    idleWake.wait_for(lock, duration, [this] { return stopRequested.load(std::memory_order_acquire); });
}

//======================================================================================================
// The grid thread

void MonomeGridController::run()
{
    connectOnce();
    auto deadline = SteadyClock::now() + framePeriod;
    lastFrameTime = SteadyClock::now();
    while (!stopRequested.load(std::memory_order_acquire))
        runPass(deadline);
    // The key-ups go out before the transport closes, so the receiver isn't left with keys held
    // down.
    releaseHeldKeys();
    closeTransport();
    backend = GridBackend::none;
}

// Tries serialosc first and opens a device directly only if that fails and no stop was requested.
// run() calls this once, so a grid lost later stays disconnected until the controller is started
// again.
void MonomeGridController::connectOnce()
{
    if (serialOsc.connect())
        backend = GridBackend::serialosc;
    else if (!stopRequested.load(std::memory_order_acquire) && serialDevice.openFirstAvailable())
        backend = GridBackend::libmonome;
    else
        backend = GridBackend::none;

    const auto info = backend == GridBackend::serialosc   ? serialOsc.deviceInfo()
                      : backend == GridBackend::libmonome ? serialDevice.deviceInfo()
                                                          : std::nullopt;
    // Also reached when a transport opened but gave no device info. closeTransport() needs the
    // backend value to know what to close, so it is reset afterwards.
    if (!info)
    {
        closeTransport();
        backend = GridBackend::none;
        setDeviceInfo(nullptr, GridBackend::none);
        return;
    }
    adoptDevice(*info);
}

// Sizes the buffers for the device, hooks up its keys and publishes it. The backend must be set
// already, since it selects the transport.
void MonomeGridController::adoptDevice(const GridDeviceInfo& info)
{
    cols = info.cols;
    rows = info.rows;
    heldKeys.reset();
    const auto cells = static_cast<std::size_t>(cols >= 1 && rows >= 1 ? cols * rows : 0);
    ripples.clear();
    // handleKey() keeps the list within this number, so adding a ripple needs no new memory.
    ripples.reserve(maxRipples);
    sentLevels.assign(cells, notSentLevel);
    levels.assign(cells, 0);
    rippleEnergy.assign(cells, 0.0f);
    appLevels.assign(cells, 0.0f);

    const auto onKey = [this](std::uint32_t x, std::uint32_t y, bool pressed) { handleKey(x, y, pressed); };
    if (backend == GridBackend::serialosc)
    {
        serialOsc.sendLedAllOff();
        serialOsc.setKeyHandler(onKey);
    }
    else
    {
        serialDevice.clearLeds();
        serialDevice.setKeyHandler(onKey);
    }

    setDeviceInfo(&info, backend);
    juce::Logger::writeToLog(juce::String("[monome] using ") + backendName(backend) +
                             (backend == GridBackend::libmonome ? " (serialosc unavailable)" : "") + " " +
                             juce::String(info.port) + " (" + juce::String(cols) + "x" + juce::String(rows) +
                             ")");
    // Failures counted for an earlier connection must not shorten the grace of this one.
    failures.reset();
}

bool MonomeGridController::transportConnected() const
{
    if (backend == GridBackend::serialosc)
        return serialOsc.isConnected();
    if (backend == GridBackend::libmonome)
        return serialDevice.isOpen();
    return false;
}

// Any backend other than serialosc goes to the serial device, so runPass() rules out none
// beforehand.
bool MonomeGridController::pollTransport(std::int32_t timeoutMs)
{
    return backend == GridBackend::serialosc ? serialOsc.poll(timeoutMs) : serialDevice.poll(timeoutMs);
}

// One turn of the loop: wait for keys until the frame is due, then draw and send. It returns early
// when the deadline hasn't come, and the next turn waits for the rest.
void MonomeGridController::runPass(SteadyClock::time_point& deadline)
{
    if (backend == GridBackend::none || !transportConnected())
    {
        idle(idlePause);
        return;
    }

    auto now = SteadyClock::now();
    // Whole milliseconds, rounded towards zero: 15.9 ms left waits 15, and the next pass polls
    // with 0 until the deadline. A deadline already passed is raised from negative to 0.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (!pollTransport(static_cast<std::int32_t>(std::max<std::int64_t>(remaining, 0))))
    {
        // A poll that fails because of a stop request doesn't count as a device failure.
        if (stopRequested.load(std::memory_order_acquire))
            return;
        if (failures.recordFailure("wait", SteadyClock::now()))
            disconnectGrid();
        else
            idle(failurePause);
        return;
    }
    failures.reset();
    now = SteadyClock::now();
    if (now < deadline)
        return;

    // Takes in keys that are already waiting without blocking, so their ripples and callbacks make
    // it into this frame.
    if (!pollTransport(0))
    {
        if (stopRequested.load(std::memory_order_acquire))
            return;
        if (failures.recordFailure("drain", SteadyClock::now()))
            disconnectGrid();
        else
            idle(failurePause);
        return;
    }
    failures.reset();

    now = SteadyClock::now();
    renderFrame(now);
    flushLeds();

    // A small delay is made up: 50 ms late puts the next deadline 34 ms in the past, so frames
    // follow quickly. At 100 ms late the schedule restarts 16 ms from now, which avoids a long
    // burst.
    if (deadline + maxFrameLag >= now)
        deadline += framePeriod;
    else
        deadline = now + framePeriod;
}

// Tears down a failing grid from the grid thread, which keeps running and idles from then on.
void MonomeGridController::disconnectGrid()
{
    releaseHeldKeys();
    // Must come before backend is set to none, because closeTransport() picks the transport by it.
    closeTransport();
    backend = GridBackend::none;
    heldKeys.reset();
    cols = 0;
    rows = 0;
    resetFrameBuffers();
    setDeviceInfo(nullptr, GridBackend::none);
    juce::Logger::writeToLog("[monome] disconnected");
    failures.reset();
}

// Does nothing when the backend is none, so run() can call it again after disconnectGrid().
void MonomeGridController::closeTransport()
{
    if (backend == GridBackend::serialosc)
    {
        serialOsc.sendLedAllOff();
        serialOsc.disconnect();
    }
    else if (backend == GridBackend::libmonome)
    {
        serialDevice.clearLeds();
        serialDevice.close();
    }
}

void MonomeGridController::resetFrameBuffers()
{
    ripples.clear();
    sentLevels.clear();
    levels.clear();
    rippleEnergy.clear();
    appLevels.clear();
}

// Notes a key change and passes it on. With no device, cols and rows are 0 and every key is turned
// away.
void MonomeGridController::handleKey(std::uint32_t x, std::uint32_t y, bool pressed)
{
    if (x >= static_cast<std::uint32_t>(std::max(cols, 0)) ||
        y >= static_cast<std::uint32_t>(std::max(rows, 0)))
        return;
    if (pressed)
    {
        // A full list gives up its oldest ring, which has faded the furthest.
        if (ripples.size() >= maxRipples)
            ripples.erase(ripples.begin());
        ripples.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
    }
    // The index uses the fixed maxGridSide and not cols, so releaseHeldKeys() can turn a bit back
    // into x and y without knowing the device's size.
    heldKeys.set(x + static_cast<std::size_t>(maxGridSide) * y, pressed);
    if (keyCallback)
        keyCallback(x, y, pressed);
}

// Reports each held key as released, so the receiver gets a key-up for presses whose real release
// can no longer arrive.
void MonomeGridController::releaseHeldKeys()
{
    if (keyCallback && heldKeys.any())
        for (std::size_t bit = 0; bit < heldKeys.size(); ++bit)
            if (heldKeys.test(bit))
                keyCallback(static_cast<std::uint32_t>(bit % maxGridSide),
                            static_cast<std::uint32_t>(bit / maxGridSide), false);
    heldKeys.reset();
}

// Computes the level of each cell from ripples and application levels. Nothing is sent here;
// flushLeds() does that.
void MonomeGridController::renderFrame(SteadyClock::time_point now)
{
    const float dt = std::chrono::duration<float>(now - lastFrameTime).count();
    // Updated before the size check, so a skipped frame doesn't add its time to the next one.
    lastFrameTime = now;
    const auto cells = static_cast<std::size_t>(std::max(cols, 0) * std::max(rows, 0));
    if (cols < 1 || rows < 1 || levels.size() != cells || rippleEnergy.size() != cells)
        return;

    for (auto& ripple : ripples)
        ripple.ageSeconds += dt;
    std::erase_if(ripples, [](const GridRipple& ripple) { return ripple.ageSeconds > rippleLifeSeconds; });

    std::fill(rippleEnergy.begin(), rippleEnergy.end(), 0.0f);
    for (const auto& ripple : ripples)
    {
        // The ring widens while it fades with the square of its remaining life. At 0.8 s the
        // radius is 4 cells, fade is 0.5 and the strength is 5 * 0.25 = 1.25.
        const float radius = rippleCellsPerSecond * ripple.ageSeconds;
        const float fade = std::max(0.0f, 1.0f - ripple.ageSeconds / rippleLifeSeconds);
        const float strength = rippleStrength * fade * fade;
        for (std::int32_t row = 0; row < rows; ++row)
            for (std::int32_t col = 0; col < cols; ++col)
            {
                const float d =
                    std::hypot(static_cast<float>(col) - ripple.x, static_cast<float>(row) - ripple.y);
                // A bell curve across the ring: a cell right on the radius gets the full strength,
                // one 0.65 cells away about 37 percent. Overlapping ripples add up.
                const float w = (d - radius) / rippleWidthCells;
                rippleEnergy[static_cast<std::size_t>(col + cols * row)] += strength * std::exp(-w * w);
            }
    }

    // The callback gets the levels of the frame before, not a cleared buffer.
    if (ledFrameCallback)
        ledFrameCallback(cols, rows, appLevels);
    else
        std::fill(appLevels.begin(), appLevels.end(), 0.0f);
    // Guards the loop below, which indexes by cells, against a buffer of another size.
    if (appLevels.size() != cells)
        appLevels.assign(cells, 0.0f);

    for (std::size_t cell = 0; cell < cells; ++cell)
    {
        // Capped at 6 of 15, so overlapping ripples stay dimmer than fully lit application cells.
        const auto rippleLevel =
            std::clamp(static_cast<int>(std::lround(std::min(rippleEnergy[cell], maxRippleLevel))), 0, 6);
        // Maps 0..1 to 0..15 with rounding: 0.5 gives 7.5 and becomes 8.
        const auto appLevel =
            std::clamp(static_cast<int>(std::lround(std::clamp(appLevels[cell], 0.0f, 1.0f) *
                                                    static_cast<float>(maxLevel))),
                       0, maxLevel);
        // The brighter one wins, so a ripple can't dim a cell the application has lit.
        levels[cell] = std::max(rippleLevel, appLevel);
    }
}

// Compares the new levels with those last sent, one 8x8 block at a time, and sends just the blocks
// that differ. A 16x8 grid has two blocks, at x 0 and 8.
void MonomeGridController::flushLeds()
{
    const auto cells = static_cast<std::size_t>(std::max(cols, 0) * std::max(rows, 0));
    if (cols < 1 || rows < 1 || levels.size() != cells || sentLevels.size() != cells)
        return;
    for (std::int32_t yOffset = 0; yOffset < rows; yOffset += quadSide)
        for (std::int32_t xOffset = 0; xOffset < cols; xOffset += quadSide)
        {
            bool changed = false;
            for (std::int32_t row = yOffset; row < std::min(rows, yOffset + quadSide) && !changed; ++row)
                for (std::int32_t col = xOffset; col < std::min(cols, xOffset + quadSide); ++col)
                {
                    const auto cell = static_cast<std::size_t>(col + cols * row);
                    if (levels[cell] != sentLevels[cell])
                    {
                        changed = true;
                        break;
                    }
                }
            // The levels count as sent only if the send succeeded. After a failure the block still
            // differs and is tried again on the next frame.
            if (changed && sendQuad(xOffset, yOffset))
                for (std::int32_t row = yOffset; row < std::min(rows, yOffset + quadSide); ++row)
                    for (std::int32_t col = xOffset; col < std::min(cols, xOffset + quadSide); ++col)
                    {
                        const auto cell = static_cast<std::size_t>(col + cols * row);
                        sentLevels[cell] = levels[cell];
                    }
        }
}

// Copies one block, row by row, into the reused quad buffer and sends it through the current
// backend.
bool MonomeGridController::sendQuad(std::int32_t xOffset, std::int32_t yOffset)
{
    for (int row = 0; row < quadSide; ++row)
        for (int col = 0; col < quadSide; ++col)
        {
            const int x = xOffset + col;
            const int y = yOffset + row;
            // Cells past the edge of the grid are sent as 0, so a block is 64 values even when the
            // grid isn't a multiple of eight.
            quad[static_cast<std::size_t>(col + quadSide * row)] =
                x < cols && y < rows
                    ? static_cast<std::uint8_t>(levels[static_cast<std::size_t>(x + cols * y)] & 0xFF)
                    : 0;
        }
    return backend == GridBackend::serialosc ? serialOsc.sendLedLevelMap(xOffset, yOffset, quad.data())
                                             : serialDevice.sendLedLevelMap(xOffset, yOffset, quad.data());
}
