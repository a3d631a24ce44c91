/*
 * Reaches a grid through the serialosc daemon, with OSC messages over UDP on the loopback address.
 * connect binds two sockets, starts the receiver thread, asks the daemon for devices and then asks
 * the chosen device for its details on its own port. The receiver thread feeds datagrams to
 * session under stateMutex and signals stateChanged, on which connect and poll wait. Sends and key
 * callbacks run with that mutex released. The outgoing buffer has no lock, so connecting, polling
 * and sending belong to one thread at a time.
 */
#include "SerialOscGridRuntime.h"

#include <juce_core/juce_core.h>
#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

namespace
{
constexpr const char* loopbackAddress = "127.0.0.1";
constexpr int bindTries = 64;
// At 250 ms a wait, 2000 ms give a silent daemon about eight rounds of requests.
constexpr std::int32_t discoveryMs = 2000;
constexpr std::int32_t handshakeMs = 2000;
constexpr std::int32_t replyWaitMs = 250;
// The receiver thread looks at its stop flag and the drop line this often while the socket is quiet.
constexpr int receiveWaitMs = 20;
constexpr double dropLineIntervalSeconds = 1.0;
// serialosc messages are a few dozen bytes; anything near this is not from serialosc.
constexpr std::size_t maxDatagramBytes = 2048;
// Bounds one burst so that a flood cannot keep the thread from its stop flag: with 100 datagrams
// waiting, 64 are read, then the flag is checked, then the other 36.
constexpr int maxDatagramsPerWake = 64;

using SteadyClock = std::chrono::steady_clock;

// Built once and shared, because a new String for each send would allocate on every LED message.
const juce::String& loopbackHost()
{
    static const juce::String host(loopbackAddress);
    return host;
}

std::int64_t millisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}
} // namespace

SerialOscGridRuntime::SerialOscGridRuntime(int port)
    : serialOscPort(port),
      clock([] { return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count(); })
{
}

SerialOscGridRuntime::~SerialOscGridRuntime()
{
    disconnect();
}

// The clock only spaces the drop lines; discovery and handshake read the steady clock directly.
// The receiver thread calls it without a lock, so set it while disconnected.
void SerialOscGridRuntime::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void SerialOscGridRuntime::requestStop()
{
    {
        // Holding the mutex closes the gap between a waiter's check of the flag and its falling
        // asleep. Without it the notification could be lost there, and a poll without a time limit
        // would not wake.
        const std::lock_guard<std::mutex> hold(stateMutex);
        stopRequested.store(true, std::memory_order_release);
    }
    stateChanged.notify_all();
}

void SerialOscGridRuntime::clearStopRequest()
{
    stopRequested.store(false, std::memory_order_release);
}

// Runs discovery, then the handshake, and blocks for a little over 4 s at worst. Every failure
// after the sockets are bound goes through disconnect, so false leaves no thread, socket or info
// behind.
bool SerialOscGridRuntime::connect()
{
    disconnect();
    if (stopping() || !bindSockets())
        return false;

    // Notify goes first, so that a grid plugged in while the list is being answered is still
    // announced.
    if (!sendNotify())
    {
        log("[monome] serialosc notify request failed");
        disconnect();
        return false;
    }
    if (!sendList())
    {
        log("[monome] serialosc list request failed");
        disconnect();
        return false;
    }

    const auto discoveryStart = SteadyClock::now();
    for (;;)
    {
        if (stopping())
        {
            disconnect();
            return false;
        }
        if (millisecondsSince(discoveryStart) >= discoveryMs)
        {
            log("[monome] serialosc discovery timed out");
            disconnect();
            return false;
        }
        if (waitForDevice(replyWaitMs))
            break;
        // UDP may lose a request or its reply, so both are repeated each round. A failed repeat
        // needs no handling, as the next round or the time limit covers it.
        sendNotify();
        sendList();
    }

    juce::String discovered;
    {
        // The texts are copied under the lock because the receiver thread may change the session
        // at any moment; the logging waits until the lock is released.
        const std::lock_guard<std::mutex> hold(stateMutex);
        discovered = "[monome] serialosc discovered id=" + juce::String(std::string(session.selectedId())) +
                     " type=" + juce::String(std::string(session.selectedType())) +
                     " port=" + juce::String(session.selectedPort());
        session.beginHandshake();
    }
    log(discovered);

    const auto handshakeStart = SteadyClock::now();
    for (;;)
    {
        if (stopping())
        {
            disconnect();
            return false;
        }
        if (millisecondsSince(handshakeStart) >= handshakeMs)
        {
            log("[monome] serialosc info handshake timed out");
            disconnect();
            return false;
        }
        bool sent = false;
        try
        {
            // Tells the device where to send: first the host, then the port. Both streams write
            // into outgoing, so the first message must be sent before the second is built.
            osc::OutboundPacketStream host(outgoing.data(), outgoing.size());
            host << osc::BeginMessage("/sys/host") << loopbackAddress << osc::EndMessage;
            sent = sendToDevice(host.Data(), host.Size());
            osc::OutboundPacketStream port(outgoing.data(), outgoing.size());
            port << osc::BeginMessage("/sys/port") << static_cast<osc::int32>(receivePort())
                 << osc::EndMessage;
            sent = sent && sendToDevice(port.Data(), port.Size());
        }
        catch (const osc::Exception&)
        {
            sent = false;
        }
        // A send that fails here ends the attempt at once; only a missing reply is worth another
        // round.
        if (!sent || !sendSysInfo())
        {
            log("[monome] serialosc info handshake timed out");
            disconnect();
            return false;
        }
        if (waitForInfo(replyWaitMs))
            break;
    }

    bool complete = false;
    {
        // waitForInfo has released the lock since its check, so the values are checked again under
        // the same lock that copies them into info.
        const std::lock_guard<std::mutex> hold(stateMutex);
        complete = session.deviceCols() >= 1 && session.deviceRows() >= 1 && session.selectedPort() >= 1 &&
                   !session.selectedId().empty();
        if (complete)
        {
            const std::string id(session.selectedId());
            // Setting info is what makes the runtime connected: isConnected, poll and the LED
            // sends all go by it. Rows come before columns.
            info = GridDeviceInfo{"serialosc:" + id,
                                  id,
                                  std::string(session.selectedType()),
                                  "serialosc",
                                  session.deviceRows(),
                                  session.deviceCols()};
            session.activatePendingPrefix();
        }
    }
    if (!complete)
    {
        disconnect();
        return false;
    }
    // Must follow the block above: it needs info to be set and takes stateMutex itself.
    sendLedAllOff();
    return true;
}

// The order matters: the thread is joined first, within about one 20 ms wait, because it uses the
// receiver socket and the drop counters without a lock. Harmless when nothing is connected, which
// is why connect can begin with it.
void SerialOscGridRuntime::disconnect()
{
    receiverStop.store(true);
    if (receiverThread.joinable())
        receiverThread.join();
    flushDropLine(true);
    closeSockets();
    {
        const std::lock_guard<std::mutex> hold(stateMutex);
        session.reset();
        info.reset();
    }
    stateChanged.notify_all();
}

bool SerialOscGridRuntime::isConnected() const
{
    const std::lock_guard<std::mutex> hold(stateMutex);
    return info.has_value();
}

std::optional<GridDeviceInfo> SerialOscGridRuntime::deviceInfo() const
{
    const std::lock_guard<std::mutex> hold(stateMutex);
    return info;
}

// poll reads the handler without a lock, so set it on the polling thread or while nothing polls.
void SerialOscGridRuntime::setKeyHandler(GridKeyCallback handler)
{
    keyHandler = std::move(handler);
}

// Copies what it needs out of the session under the lock, then sends and calls the handler without
// it, so neither holds up the receiver thread. It can return before the timeout without keys, for
// a renewal, a removal or a stop.
bool SerialOscGridRuntime::poll(std::int32_t timeoutMs)
{
    std::size_t taken = 0;
    bool renotify = false;
    bool removed = false;
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        if (!info)
            return false;
        const auto ready = [this]
        {
            return session.waitingKeys() > 0 || session.renotifyRequested() || session.selectedRemoved() ||
                   stopping();
        };
        // A timeout of 0 takes what is there without waiting; a negative one waits until something
        // happens.
        if (!ready())
        {
            if (timeoutMs < 0)
                stateChanged.wait(lock, ready);
            else if (timeoutMs > 0)
                stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        }
        taken = session.takeKeys(takenKeys.data(), takenKeys.size());
        renotify = session.takeRenotifyRequest();
        removed = session.selectedRemoved();
    }
    // A serialosc notify request is used up by the change it reports, so it has to be sent again
    // to hear of the next one.
    if (renotify)
    {
        sendNotify();
        sendSysInfo();
    }
    if (keyHandler)
        for (std::size_t i = 0; i < taken; ++i)
            keyHandler(static_cast<std::uint32_t>(takenKeys[i].x), static_cast<std::uint32_t>(takenKeys[i].y),
                       takenKeys[i].pressed);
    // Keys taken before the removal have been handed out by now. info stays set, so the caller
    // still has to disconnect.
    return !removed;
}

bool SerialOscGridRuntime::sendLedLevelMap(std::int32_t xOffset, std::int32_t yOffset,
                                           const std::uint8_t* levels)
{
    if (levels == nullptr)
        return false;
    FixedText<96> address;
    {
        const std::lock_guard<std::mutex> hold(stateMutex);
        if (!info || session.selectedPort() < 1)
            return false;
        // The receiver thread may change the prefix, so it is copied out here. With the prefix
        // "/monome" the address becomes "/monome/grid/led/level/map".
        address.assign(session.activePrefix().view());
    }
    address.append("/grid/led/level/map");
    try
    {
        osc::OutboundPacketStream stream(outgoing.data(), outgoing.size());
        stream << osc::BeginMessage(address.c_str()) << static_cast<osc::int32>(xOffset)
               << static_cast<osc::int32>(yOffset);
        // Each level goes out as its own 32-bit integer, so the 64 cells take 256 bytes. A message
        // too long for outgoing throws, which ends as false below.
        for (int i = 0; i < gridQuadCells; ++i)
            stream << static_cast<osc::int32>(std::min<std::uint8_t>(levels[i], 15));
        stream << osc::EndMessage;
        return sendToDevice(stream.Data(), stream.Size());
    }
    catch (const osc::Exception&)
    {
        return false;
    }
}

bool SerialOscGridRuntime::sendLedAllOff()
{
    FixedText<96> address;
    {
        const std::lock_guard<std::mutex> hold(stateMutex);
        if (!info || session.selectedPort() < 1)
            return false;
        address.assign(session.activePrefix().view());
    }
    address.append("/grid/led/level/all");
    try
    {
        osc::OutboundPacketStream stream(outgoing.data(), outgoing.size());
        stream << osc::BeginMessage(address.c_str()) << static_cast<osc::int32>(0) << osc::EndMessage;
        return sendToDevice(stream.Data(), stream.Size());
    }
    catch (const osc::Exception&)
    {
        return false;
    }
}

// Creates both sockets before starting the thread that reads from one of them. Both are bound to
// loopback, so other machines cannot reach them.
bool SerialOscGridRuntime::bindSockets()
{
    receiver = std::make_unique<juce::DatagramSocket>(false);
    // Without this a second socket could bind the same port and take our datagrams.
    receiver->setEnablePortReuse(false);
    std::int32_t bound = 0;
    for (int attempt = 0; attempt < bindTries && bound == 0; ++attempt)
    {
        // nextInt gives 0 to receivePortCount - 1. A port already in use costs one of the 64
        // tries.
        const int port = firstReceivePort + juce::Random::getSystemRandom().nextInt(receivePortCount);
        if (receiver->bindToPort(port, loopbackHost()))
            bound = port;
    }
    if (bound == 0)
    {
        log("[monome] serialosc receiver bind failed");
        receiver.reset();
        log("[monome] serialosc setup failed");
        return false;
    }
    boundReceivePort.store(bound);

    sender = std::make_unique<juce::DatagramSocket>(false);
    sender->setEnablePortReuse(false);
    // Port 0 lets the system choose, since replies go to the receiver's port and not to this one.
    if (!sender->bindToPort(0, loopbackHost()))
    {
        log("[monome] serialosc sender connect failed");
        closeSockets();
        log("[monome] serialosc setup failed");
        return false;
    }

    // Must be cleared before the thread starts: disconnect leaves it set, and the loop would end
    // at once.
    receiverStop.store(false);
    receiverThread = std::thread([this] { receiveLoop(); });
    return true;
}

// Call it only while the receiver thread is not running, as that thread uses receiver without a
// lock.
void SerialOscGridRuntime::closeSockets()
{
    sender.reset();
    receiver.reset();
}

void SerialOscGridRuntime::receiveLoop()
{
    alignas(8) std::array<char, maxDatagramBytes> buffer;
    while (!receiverStop.load())
    {
        if (receiver->waitUntilReady(true, receiveWaitMs) > 0)
            receiveWaitingDatagrams(buffer.data(), buffer.size());
        // Called in quiet rounds too, so that a line held back by the interval still comes out
        // when no further datagram arrives.
        flushDropLine(false);
    }
}

void SerialOscGridRuntime::receiveWaitingDatagrams(char* buffer, std::size_t capacity)
{
    const int handle = receiver->getRawSocketHandle();
    for (int i = 0; i < maxDatagramsPerWake; ++i)
    {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // Read through the handle: JUCE's read would turn the sender's address into a new String each time.
        const auto received = ::recvfrom(handle, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Normally this only means that the socket is empty, because MSG_DONTWAIT never waits.
        if (received < 0)
            return;
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        {
            noteDrop(SerialOscDrop::foreignSender);
            continue;
        }
        // MSG_TRUNC makes recvfrom return the full length even when the data was cut: 3000 bytes
        // sent into a buffer of 2048 give 3000 here.
        if (static_cast<std::size_t>(received) > capacity)
        {
            noteDrop(SerialOscDrop::oversized);
            continue;
        }
        SerialOscSession::Outcome outcome;
        {
            const std::lock_guard<std::mutex> hold(stateMutex);
            outcome = session.handleDatagram(buffer, static_cast<std::size_t>(received));
        }
        // Notified after the lock is released, so that a woken waiter does not run straight into a
        // held mutex.
        if (outcome.changed)
            stateChanged.notify_all();
        if (outcome.drop != SerialOscDrop::none)
            noteDrop(outcome.drop);
    }
}

void SerialOscGridRuntime::noteDrop(SerialOscDrop reason)
{
    ++dropsSinceLine;
    lastDrop = reason;
    flushDropLine(false);
}

// Joins drops into one line per second at most. After a line at 10.0 s, drops at 10.2 and 10.7 s
// are counted, and the first call from 11.0 s on reports 2 datagrams. The counters have no lock:
// they belong to the receiver thread, and to disconnect after the join.
void SerialOscGridRuntime::flushDropLine(bool force)
{
    if (dropsSinceLine == 0)
        return;
    const double now = clock();
    if (!force && now - lastDropLineSeconds < dropLineIntervalSeconds)
        return;
    try
    {
        log("[monome] serialosc dropped " + juce::String(dropsSinceLine) +
            (dropsSinceLine == 1 ? " datagram" : " datagrams") + " (last: " + serialOscDropText(lastDrop) +
            ")");
    }
    catch (...)
    {
        // Losing a diagnostic line must not end the receiver thread.
    }
    // Also reached when logging threw, so a failing logger is not tried again on every round.
    lastDropLineSeconds = now;
    dropsSinceLine = 0;
}

bool SerialOscGridRuntime::waitForDevice(std::int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    // The wait's condition only reads the selected port. Selecting before it covers devices
    // already reported, and selecting again afterwards covers those reported during the wait.
    session.selectDevice();
    stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return session.selectedPort() > 0 || stopping(); });
    session.selectDevice();
    return session.selectedPort() > 0 && !stopping();
}

bool SerialOscGridRuntime::waitForInfo(std::int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return session.infoComplete() || stopping(); });
    // Checked again because the wait may have ended by timeout or stop; a stop wins even over
    // complete info.
    return session.infoComplete() && !stopping();
}

bool SerialOscGridRuntime::sendNotify()
{
    return sendToSerialOsc("/serialosc/notify");
}

bool SerialOscGridRuntime::sendList()
{
    return sendToSerialOsc("/serialosc/list");
}

// The message carries the address and port of the receiver socket, which is where serialosc sends
// its answers.
bool SerialOscGridRuntime::sendToSerialOsc(const char* address)
{
    if (receivePort() <= 0)
        return false;
    try
    {
        osc::OutboundPacketStream stream(outgoing.data(), outgoing.size());
        stream << osc::BeginMessage(address) << loopbackAddress << static_cast<osc::int32>(receivePort())
               << osc::EndMessage;
        return sendToPort(serialOscPort, stream.Data(), stream.Size());
    }
    catch (const osc::Exception&)
    {
        return false;
    }
}

bool SerialOscGridRuntime::sendSysInfo()
{
    if (receivePort() <= 0)
        return false;
    try
    {
        osc::OutboundPacketStream stream(outgoing.data(), outgoing.size());
        stream << osc::BeginMessage("/sys/info") << static_cast<osc::int32>(receivePort()) << osc::EndMessage;
        return sendToDevice(stream.Data(), stream.Size());
    }
    catch (const osc::Exception&)
    {
        return false;
    }
}

// Takes stateMutex itself, so callers must not hold it. A selected port below 1 means that no
// device is chosen, and nothing is sent.
bool SerialOscGridRuntime::sendToDevice(const char* data, std::size_t size)
{
    std::int32_t port = 0;
    {
        const std::lock_guard<std::mutex> hold(stateMutex);
        port = session.selectedPort();
    }
    return port >= 1 && sendToPort(port, data, size);
}

bool SerialOscGridRuntime::sendToPort(std::int32_t port, const char* data, std::size_t size)
{
    if (sender == nullptr || port < 1 || port > 65535)
        return false;
    // True only says that the whole datagram left this socket. Whether it arrived shows in the
    // replies, which is why connect repeats its requests.
    return sender->write(loopbackHost(), port, data, static_cast<int>(size)) == static_cast<int>(size);
}
