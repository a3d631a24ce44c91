#pragma once

// Compiled both as C++17 (the websocket library's translation unit) and C++20: keep this header to C++17.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quon
{
// A weak handle on one connection: it does not hold the connection open.
using ConnectionHandle = std::weak_ptr<void>;

struct HttpRequest
{
    std::string target; // exactly as received
    std::string host;
    std::optional<std::string> origin;
};

struct HttpResponse
{
    int status = 404;
    std::string contentType;
    std::string cacheControl; // left out when empty
    std::string_view body;    // must outlive the call
};

// Called on the network thread. acceptPeer sees the Host and Origin of every request, HTTP and websocket
// upgrade alike; a refused one is answered 403.
struct TransportHandlers
{
    std::function<bool(const std::string& host, const std::optional<std::string>& origin)> acceptPeer;
    std::function<void(const ConnectionHandle&)> onOpen;
    std::function<void(const ConnectionHandle&)> onClose;
    std::function<void(const ConnectionHandle&, std::string payload)> onMessage;
    std::function<HttpResponse(const HttpRequest&)> onHttp;
};

// The websocket and HTTP endpoint on one loopback port, over standalone asio. Everything but post() and
// send() runs on the thread that calls run() (the network thread), or on the owner's thread while run() is
// not running; post() and send() may be called from any thread.
class WebSocketTransport
{
  public:
    WebSocketTransport();
    ~WebSocketTransport();

    WebSocketTransport(const WebSocketTransport&) = delete;
    WebSocketTransport& operator=(const WebSocketTransport&) = delete;

    // Creates the I/O context, silences the library's logs, sets SO_REUSEADDR and installs the handlers.
    // Throws the library's exception when the I/O context cannot be made.
    void open(TransportHandlers handlers);
    // Listens on 127.0.0.1 only; port 0 takes a free port. Errors come back as asio reports them.
    std::error_code listen(int port);
    std::error_code startAccept();
    int getLocalPort() const;

    // Runs the I/O loop until stopLoop().
    void run();
    void post(std::function<void()> task);
    // Sends one text frame; dropped silently when the connection has gone. Any thread.
    void send(const ConnectionHandle& connection, std::string text);

    // Network thread (or with the loop not running).
    void stopListening();
    void close(const ConnectionHandle& connection, int code, const std::string& reason);
    void stopLoop();

  private:
    struct Endpoint;
    std::unique_ptr<Endpoint> endpoint;
};

// True for the error asio reports when a port is taken.
bool isAddressInUse(const std::error_code& error);
} // namespace quon
