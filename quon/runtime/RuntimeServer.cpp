/*
 * Runs a Lua runtime behind a loopback HTTP and websocket port, with one thread for the sockets
 * and one for Lua. A frame goes from the transport's message handler into the worker's queue, is
 * executed there, and its replies return through transport.send, which posts them to the network
 * thread. Text from Lua's output and error sinks leaves the same way, but to each connection in
 * the list that the open and close handlers maintain. Start brings up listener, network thread and
 * worker in that order; stop interrupts Lua, then ends the network thread, then the worker.
 */
#include "RuntimeServer.h"

#include "LuaRuntime.h"
#include "RuntimeProtocol.h"
#include "RuntimeWorker.h"
#include "WebAssets.h"
#include "WebSocketTransport.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace quon
{
namespace
{
constexpr int goingAway = 1001;

// Handles are weak references without operator==, so two are equal when neither orders before the
// other by owner. This also matches a handle whose connection has already been destroyed.
bool sameConnection(const ConnectionHandle& a, const ConnectionHandle& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}
} // namespace

// The quon:: prefix is needed: inside the class the plain name finds the member isAddressInUse(),
// which takes no argument.
RuntimeStartError::RuntimeStartError(const std::error_code& error, const std::string& stage)
    : std::runtime_error("runtime start failed during " + stage + ": " + error.message()),
      addressInUse(quon::isAddressInUse(error))
{
}

class RuntimeServer::Impl
{
  public:
    explicit Impl(std::unique_ptr<RuntimeHostApi> hostApi)
        : lua(std::move(hostApi)), worker(lua, [this](const ConnectionHandle& to, std::string text)
                                          { transport.send(to, std::move(text)); })
    {
    }

    ~Impl() { stop(); }

    void start(const std::string& address, int port)
    {
        if (running)
            return;
        if (address != "127.0.0.1" && address != "localhost")
            throw std::runtime_error("runtime must bind on loopback only");
        running = true;
        lua.setOutputSink([this](const std::string& stream, const std::string& text)
                          { sendConsoleMessage(stream, text); });
        lua.setErrorSink([this](const std::string& message) { sendErrorMessage(message); });
        try
        {
            transport.open(makeHandlers());
        }
        catch (...)
        {
            running = false;
            throw;
        }
        if (const auto error = transport.listen(port))
        {
            running = false;
            throw RuntimeStartError(error, "listen");
        }
        // No network thread exists yet, so on failure the listener and the loop are stopped
        // directly from this thread.
        if (const auto error = transport.startAccept())
        {
            running = false;
            transport.stopListening();
            transport.stopLoop();
            throw RuntimeStartError(error, "start_accept");
        }
        // Read by the network thread's handlers, which start after this.
        boundPort = transport.getLocalPort();
        networkThread = std::thread([this] { transport.run(); });
        try
        {
            // Frames that arrive before this wait in the worker's queue, which accepts messages
            // whether or not its thread runs.
            worker.start();
        }
        catch (...)
        {
            // The network thread is already running here and must be joined, since destroying a
            // joinable std::thread ends the process.
            shutDownNetwork();
            running = false;
            throw;
        }
    }

    void stop()
    {
        // Only the first call after a start gets past this, so the destructors can call stop again
        // without effect.
        if (!running.exchange(false))
            return;
        // Lua code that is running (a runaway loop) ends at its next instruction check.
        lua.interrupt();
        // The network goes first so that no handler can queue more work; replies the worker still
        // sends afterwards are posted to a stopped loop and never written.
        shutDownNetwork();
        worker.stop();
    }

    int getPort() const noexcept { return running ? boundPort : 0; }

  private:
    TransportHandlers makeHandlers()
    {
        TransportHandlers handlers;
        handlers.acceptPeer = [this](const std::string& host, const std::optional<std::string>& origin)
        { return isOwnPageRequest(host, origin, boundPort); };
        handlers.onOpen = [this](const ConnectionHandle& connection)
        {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            connections.push_back(connection);
        };
        handlers.onClose = [this](const ConnectionHandle& connection) { onClose(connection); };
        handlers.onMessage = [this](const ConnectionHandle& connection, std::string payload) {
            worker.enqueue({connection, std::move(payload)});
        };
        handlers.onHttp = [](const HttpRequest& request) { return answerWebRequest(request.target); };
        return handlers;
    }

    void onClose(const ConnectionHandle& connection)
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [&](const ConnectionHandle& c)
                                         { return sameConnection(c, connection); }),
                          connections.end());
    }

    // A reply, already serialised by the protocol; dropped silently when the connection has gone.
    void sendJson(const ConnectionHandle& to, std::string text) { transport.send(to, std::move(text)); }

    // Serialised once on the calling thread (the worker); the network thread only writes the text.
    void broadcast(const nlohmann::json& message)
    {
        std::vector<ConnectionHandle> copy;
        {
            // Held only for the copy, so serialising and sending do not block the network thread's
            // open and close handlers.
            std::lock_guard<std::mutex> lock(connectionsMutex);
            copy = connections;
        }
        // With no client connected the message is discarded, not kept for one that connects later.
        if (copy.empty())
            return;
        const auto text = serializeMessage(message);
        for (const auto& connection : copy)
            transport.send(connection, text);
    }

    void sendConsoleMessage(const std::string& stream, const std::string& text)
    {
        broadcast(makeConsoleMessage(stream, text));
    }

    void sendErrorMessage(const std::string& message) { broadcast(makeErrorBroadcast(message)); }

    // Socket objects belong to the network thread, so the closes run there; the loop stops right after,
    // without waiting for the close handshakes (clients may see 1006).
    void closeEverything()
    {
        transport.stopListening();
        {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            for (const auto& connection : connections)
                if (!connection.expired())
                    transport.close(connection, goingAway, "shutdown");
            connections.clear();
        }
        transport.stopLoop();
        closed = true;
    }

    void shutDownNetwork()
    {
        if (!networkThread.joinable())
            return;
        transport.post([this] { closeEverything(); });
        networkThread.join();
        // The loop had already ended, so the task never ran; no other thread touches the sockets now.
        if (!closed)
            closeEverything();
    }

    // Declared before lua and worker, so it is destroyed after them: the worker's reply function
    // and Lua's sinks send through it.
    WebSocketTransport transport;
    std::thread networkThread;
    std::mutex connectionsMutex;
    std::vector<ConnectionHandle> connections; // guarded by connectionsMutex, in opening order
    std::atomic<bool> running{false};
    std::atomic<bool> closed{false};
    int boundPort = 0; // written before the network thread starts
    LuaRuntime lua;
    RuntimeWorker worker;
};

RuntimeServer::RuntimeServer(std::unique_ptr<RuntimeHostApi> hostApi)
    : impl(std::make_unique<Impl>(std::move(hostApi)))
{
}

RuntimeServer::~RuntimeServer()
{
    if (impl)
        impl->stop();
}

void RuntimeServer::start(const std::string& address, int port)
{
    impl->start(address, port);
}

void RuntimeServer::stop()
{
    if (impl)
        impl->stop();
}

int RuntimeServer::getPort() const noexcept
{
    return impl ? impl->getPort() : 0;
}
} // namespace quon
