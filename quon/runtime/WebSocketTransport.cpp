// The one translation unit that sees the websocket library; it is built as C++17, which that library needs.
#include "WebSocketTransport.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <utility>

namespace quon
{
namespace
{
using Server = websocketpp::server<websocketpp::config::asio>;

// Gives nullopt for a header that was not sent, which callers must be able to tell from an empty
// one: a missing Origin and an empty Origin are judged differently.
std::optional<std::string> requestHeader(const Server::connection_ptr& connection, const std::string& name)
{
    const auto& headers = connection->get_request().get_headers();
    const auto found = headers.find(name); // the header map compares names case-insensitively
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}
} // namespace

// Owns the library's server and the handlers. The callbacks installed by open and the tasks posted
// by send hold a plain reference or pointer to this object, so it must stay alive and in place for
// as long as the loop can run them.
struct WebSocketTransport::Endpoint
{
    Server server;
    TransportHandlers handlers;

    // Refuses by default: a request without a Host header, or a transport with no acceptPeer
    // handler, gets false. A missing Origin is passed on as nullopt for the handler to judge.
    bool acceptPeer(const Server::connection_ptr& connection) const
    {
        const auto host = requestHeader(connection, "Host");
        return host && handlers.acceptPeer && handlers.acceptPeer(*host, requestHeader(connection, "Origin"));
    }

    // Runs during the websocket handshake, before onOpen. False makes the library reject the
    // upgrade with the response set here; an exception also ends in false, so a check that fails
    // to complete never lets a peer in.
    bool validate(websocketpp::connection_hdl handle)
    {
        try
        {
            std::error_code error;
            const auto connection = server.get_con_from_hdl(handle, error);
            if (error)
                return false;
            if (acceptPeer(connection))
                return true;
            connection->set_status(websocketpp::http::status_code::forbidden);
            connection->set_body("forbidden");
            connection->replace_header("Content-Type", "text/plain; charset=utf-8");
        }
        catch (...)
        {
        }
        return false;
    }

    // Serves plain HTTP requests, which do not pass through validate, so the same peer check is
    // repeated here before the target is looked at.
    void answerHttp(websocketpp::connection_hdl handle)
    {
        try
        {
            std::error_code error;
            const auto connection = server.get_con_from_hdl(handle, error);
            if (error)
                return;
            if (!acceptPeer(connection))
            {
                connection->set_status(websocketpp::http::status_code::forbidden);
                connection->replace_header("Content-Type", "text/plain; charset=utf-8");
                connection->set_body("forbidden");
                return;
            }
            HttpRequest request;
            request.target = connection->get_request().get_uri();
            request.host = requestHeader(connection, "Host").value_or(std::string());
            request.origin = requestHeader(connection, "Origin");
            const auto response = handlers.onHttp ? handlers.onHttp(request) : HttpResponse{};
            connection->set_status(static_cast<websocketpp::http::status_code::value>(response.status));
            connection->replace_header("Content-Type", response.contentType);
            if (!response.cacheControl.empty())
                connection->replace_header("Cache-Control", response.cacheControl);
            if (connection->get_request().get_method() == "HEAD")
            {
                // The headers of the GET answer without its body.
                connection->set_body(std::string());
                // Must follow set_body, which rewrites Content-Length itself. For a page of 1200
                // bytes, HEAD reports 1200 and sends no body.
                connection->replace_header("Content-Length", std::to_string(response.body.size()));
            }
            else
            {
                connection->set_body(std::string(response.body));
            }
        }
        catch (...)
        {
        }
    }

    // Replies are small frames written one after another. With Nagle's algorithm a frame written while the one
    // before is unacknowledged waits for the client's delayed acknowledgement, 40 ms and more.
    void sendWithoutDelay(websocketpp::connection_hdl handle)
    {
        // If the lookup or the option fails, the error is ignored and the connection simply
        // carries on with the default delay.
        std::error_code error;
        const auto connection = server.get_con_from_hdl(handle, error);
        if (!error)
            connection->get_socket().set_option(asio::ip::tcp::no_delay(true), error);
    }

    // Keeps an exception thrown by a handler from unwinding through the library's event loop; that
    // one event is abandoned and the connection stays as it is.
    template <typename Body> void guarded(Body&& body)
    {
        try
        {
            body();
        }
        catch (...)
        {
        }
    }
};

WebSocketTransport::WebSocketTransport() : endpoint(std::make_unique<Endpoint>()) {}

WebSocketTransport::~WebSocketTransport() = default;

// Has to come before the other calls: init_asio creates the I/O service that listen, run, post and
// send work on. The handlers are stored first, and each callback looks them up when it fires.
void WebSocketTransport::open(TransportHandlers handlers)
{
    auto& e = *endpoint;
    e.handlers = std::move(handlers);
    e.server.clear_access_channels(websocketpp::log::alevel::all);
    e.server.clear_error_channels(websocketpp::log::elevel::all);
    e.server.init_asio();
    // Lets the port be bound again while connections of an earlier run linger in TIME_WAIT. It
    // takes effect only when set before listen.
    e.server.set_reuse_addr(true);
    // Called for every accepted connection, before its request is read.
    e.server.set_tcp_pre_init_handler([&e](websocketpp::connection_hdl h)
                                      { e.guarded([&] { e.sendWithoutDelay(std::move(h)); }); });
    e.server.set_validate_handler([&e](websocketpp::connection_hdl h) { return e.validate(std::move(h)); });
    e.server.set_http_handler([&e](websocketpp::connection_hdl h) { e.answerHttp(std::move(h)); });
    e.server.set_open_handler(
        [&e](websocketpp::connection_hdl h)
        {
            e.guarded(
                [&]
                {
                    if (e.handlers.onOpen)
                        e.handlers.onOpen(h);
                });
        });
    e.server.set_close_handler(
        [&e](websocketpp::connection_hdl h)
        {
            e.guarded(
                [&]
                {
                    if (e.handlers.onClose)
                        e.handlers.onClose(h);
                });
        });
    e.server.set_message_handler(
        [&e](websocketpp::connection_hdl h, Server::message_ptr message)
        {
            e.guarded(
                [&]
                {
                    // The payload is moved out instead of copied, as the message is not used
                    // again. Text and binary frames are treated alike, since the opcode is not
                    // examined.
                    if (e.handlers.onMessage)
                        e.handlers.onMessage(h, std::move(message->get_raw_payload()));
                });
        });
}

// Binds to the IPv4 loopback address whatever the caller asked for by name. With port 0 the system
// picks one, which getLocalPort then reports.
std::error_code WebSocketTransport::listen(int port)
{
    std::error_code error;
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(),
                                           static_cast<unsigned short>(port));
    endpoint->server.listen(loopback, error);
    return error;
}

// Needs a successful listen. It only arms the first accept; connections are processed once run is
// executing the loop.
std::error_code WebSocketTransport::startAccept()
{
    std::error_code error;
    endpoint->server.start_accept(error);
    return error;
}

int WebSocketTransport::getLocalPort() const
{
    std::error_code error;
    const auto local = endpoint->server.get_local_endpoint(error);
    return error ? 0 : local.port();
}

void WebSocketTransport::run()
{
    // Handlers catch their own exceptions; this keeps anything else from ending the thread.
    for (;;)
    {
        try
        {
            // Returns normally once the loop is stopped or has no work left, and that ends the
            // thread. After an exception the loop is entered again and carries on with the
            // handlers still queued.
            endpoint->server.run();
            return;
        }
        catch (...)
        {
        }
    }
}

// Never runs the task inside the call: it is queued for the thread that is in run. If the loop has
// already stopped, the task stays queued and does not run, so a caller cannot rely on it having
// happened.
void WebSocketTransport::post(std::function<void()> task)
{
    asio::post(endpoint->server.get_io_service(),
               [task = std::move(task)]
               {
                   try
                   {
                       task();
                   }
                   catch (...)
                   {
                   }
               });
}

// Can be called from any thread, because the socket is touched only in the posted task. The task
// owns its copy of the handle and the text, and messages posted by one thread are sent in the
// order of the calls.
void WebSocketTransport::send(const ConnectionHandle& connection, std::string text)
{
    auto* e = endpoint.get();
    asio::post(e->server.get_io_service(),
               [e, connection, text = std::move(text)]
               {
                   try
                   {
                       std::error_code error;
                       // A connection that has gone is reported in error and ignored, so the text
                       // is dropped without an exception.
                       e->server.send(connection, text, websocketpp::frame::opcode::text, error);
                   }
                   catch (...)
                   {
                   }
               });
}

void WebSocketTransport::stopListening()
{
    std::error_code error;
    endpoint->server.stop_listening(error);
}

// Starts the closing handshake only; its completion needs the loop to keep running. The error
// overload is used so that a handle already closed does not throw and stop the caller from closing
// the rest.
void WebSocketTransport::close(const ConnectionHandle& connection, int code, const std::string& reason)
{
    std::error_code error;
    endpoint->server.close(connection, static_cast<websocketpp::close::status::value>(code), reason, error);
}

// Makes run return without draining the queue, so sends posted but not yet executed are lost.
void WebSocketTransport::stopLoop()
{
    endpoint->server.stop();
}

// Compares category as well as value, so the same number from an unrelated category does not
// match. Callers can ask this without including the asio headers.
bool isAddressInUse(const std::error_code& error)
{
    return error == asio::error::address_in_use;
}
} // namespace quon
