/*
 * Turns one JSON command into calls on the Lua runtime and sends the answers back through a
 * callback. handleRuntimeCommand parses the payload and passes it to dispatch, which picks the
 * branch by the "type" key, reads that command's keys and replies, sometimes with several messages
 * in a fixed order. Bad input is reported by throwing: the helpers throw on a missing or mistyped
 * key, and handleRuntimeCommand turns that into an error reply. The remaining functions build the
 * message shapes, including the console and error messages that answer no request.
 */
#include "RuntimeProtocol.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace quon
{
namespace
{
using json = nlohmann::json;

// The fallback covers only a missing key. A key holding another type, null included, throws, and
// so does a request that is not a JSON object.
std::string readOptionalString(const json& request, const char* key, const std::string& fallback)
{
    return request.value(key, fallback);
}

// The library's conversion keeps an integer's low 32 bits and counts true as 1; a number with a fraction is
// cut toward zero here and held to the 32-bit range, where the plain conversion would be undefined.
int readOptionalInt(const json& request, const char* key, int fallback)
{
    const auto found = request.find(key);
    if (found == request.end())
        return fallback;
    if (found->is_number_float())
    {
        // 3.9 becomes 3, -3.9 becomes -3 and 1e12 becomes 2147483647.
        const double value = std::trunc(found->get<double>());
        if (value <= static_cast<double>(std::numeric_limits<int>::min()))
            return std::numeric_limits<int>::min();
        if (value >= static_cast<double>(std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();
        return static_cast<int>(value);
    }
    return found->get<int>();
}

// Used while an error is already being answered, so a missing or mistyped id gives an empty string
// instead of a throw. A second exception there would end in the catch-all and the client would get
// no reply.
std::string requestIdOf(const json& request)
{
    if (request.is_object())
    {
        const auto found = request.find("requestId");
        if (found != request.end() && found->is_string())
            return found->get<std::string>();
    }
    return {};
}

json makeStatus(const std::string& requestId, const char* state)
{
    return {{"type", "status"}, {"requestId", requestId}, {"state", state}};
}

json makeHelloAck(const std::string& protocolVersion)
{
    // The library makes a braced list an object only when each element is a pair starting with a
    // string. The outer list therefore becomes an object, while the plain strings of
    // "capabilities" stay an array.
    return {{"type", "hello_ack"},
            {"capabilities", {"run_segment", "run_file", "reset_vm", "completion", "clock", "metro"}},
            {"protocolVersion", protocolVersion},
            {"runtimeVersion", runtimeVersion}};
}

json makeCompletionResponse(const std::string& requestId, const std::vector<CompletionItem>& items)
{
    // Explicitly an array, so that no items serialize as [] and not as null.
    json list = json::array();
    for (const auto& item : items)
    {
        json entry = {{"kind", item.kind}, {"label", item.label}};
        if (!item.detail.empty())
            entry["detail"] = item.detail;
        if (!item.insertText.empty())
            entry["insertText"] = item.insertText;
        list.push_back(std::move(entry));
    }
    return {{"type", "completion_response"}, {"items", std::move(list)}, {"requestId", requestId}};
}

void dispatch(LuaRuntime& lua, const json& request, const std::function<void(std::string)>& reply)
{
    const auto send = [&reply](const json& message) { reply(serializeMessage(message)); };
    // A request that is valid JSON but no object, such as [1], already throws here, before any
    // command is chosen.
    const std::string type = readOptionalString(request, "type", std::string());

    if (type == "hello")
    {
        send(makeHelloAck(readOptionalString(request, "protocolVersion", "1")));
        return;
    }
    if (type == "ping")
    {
        const auto requestId = readOptionalString(request, "requestId", std::string());
        const int ts = readOptionalInt(request, "ts", 0);
        send({{"type", "pong"}, {"requestId", requestId}, {"ts", ts}});
        return;
    }
    if (type == "run_segment" || type == "run_file")
    {
        // Both required keys are read before the first status goes out, so a malformed command
        // gets just an error and no "running". A well-formed one gets "running", then the result
        // or error, then "idle".
        const auto requestId = requireStringKey(request, "requestId");
        const auto code = requireStringKey(request, "code");
        const auto filename = readOptionalString(request, "filename", std::string());
        send(makeStatus(requestId, "running"));
        // Without a filename the command type, "run_segment" or "run_file", names the chunk.
        const auto result = lua.runSegment(code, filename.empty() ? type : filename);
        if (result.ok)
        {
            send(makeResultReply(requestId));
        }
        else
        {
            auto error = makeErrorReply(result.error, requestId);
            if (!result.traceback.empty())
                error["traceback"] = result.traceback;
            send(error);
        }
        send(makeStatus(requestId, "idle"));
        return;
    }
    if (type == "reset_vm")
    {
        const auto requestId = requireStringKey(request, "requestId");
        send(makeStatus(requestId, "resetting"));
        // May throw when no fresh state can be built; the result reply is then skipped and
        // handleRuntimeCommand sends the exception's text as the error.
        lua.resetVm();
        send(makeResultReply(requestId));
        send(makeStatus(requestId, "idle"));
        return;
    }
    if (type == "completion_request")
    {
        CompletionRequest completion;
        completion.requestId = requireStringKey(request, "requestId");
        completion.code = requireStringKey(request, "code");
        completion.filename = readOptionalString(request, "filename", std::string());
        completion.maxItems = readOptionalInt(request, "maxItems", 64);
        // Without a cursor object, line and column keep the defaults of CompletionRequest, 1 and
        // 1.
        const auto cursor = request.find("cursor");
        if (cursor != request.end() && cursor->is_object())
        {
            completion.line = readOptionalInt(*cursor, "line", 1);
            completion.column = readOptionalInt(*cursor, "column", 1);
        }
        send(makeCompletionResponse(completion.requestId, lua.complete(completion)));
        return;
    }
    // A missing type ends here too, since it was read as an empty string.
    send(makeErrorReply("unknown command type", readOptionalString(request, "requestId", std::string())));
}
} // namespace

std::string serializeMessage(const nlohmann::json& message)
{
    // Gives a single line with non-ASCII text left unescaped. Lua strings may hold arbitrary
    // bytes, and the default handler would throw on invalid UTF-8; replace puts U+FFFD there
    // instead.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json makeErrorReply(const std::string& message, const std::string& requestId)
{
    json reply = {{"type", "error"}, {"ok", false}, {"message", message}};
    // An empty id is left out of the reply, so an error that belongs to no known request carries
    // no "requestId" key.
    if (!requestId.empty())
        reply["requestId"] = requestId;
    return reply;
}

nlohmann::json makeResultReply(const std::string& requestId)
{
    return {{"type", "result"}, {"ok", true}, {"requestId", requestId}};
}

nlohmann::json makeConsoleMessage(const std::string& stream, const std::string& text)
{
    // Milliseconds of wall-clock time since the epoch, which need more than 32 bits.
    const std::int64_t ts = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    return {{"type", "console"}, {"stream", stream}, {"text", text}, {"source", "lua"}, {"ts", ts}};
}

nlohmann::json makeErrorBroadcast(const std::string& message)
{
    return {{"type", "error"}, {"ok", false}, {"message", message}};
}

// An empty string passes; only an absent key, another type or a request that is no object throws.
// The message names the key and reaches the client as the error text.
std::string requireStringKey(const nlohmann::json& request, const char* key)
{
    if (request.is_object())
    {
        const auto found = request.find(key);
        if (found != request.end() && found->is_string())
            return found->get<std::string>();
    }
    throw std::runtime_error(std::string("missing or invalid string key: ") + key);
}

void handleRuntimeCommand(LuaRuntime& lua, std::string_view payload,
                          const std::function<void(std::string)>& reply) noexcept
{
    try
    {
        // Declared outside the inner try blocks so that the handler below can still read the
        // request's id after dispatch has thrown.
        json request;
        try
        {
            request = json::parse(payload);
        }
        catch (const json::parse_error& error)
        {
            reply(serializeMessage(makeErrorReply(std::string("invalid json: ") + error.what(), {})));
            return;
        }
        try
        {
            dispatch(lua, request, reply);
        }
        catch (const std::exception& error)
        {
            // Replies sent before the exception stay sent, so this error may follow a status
            // message of the same request.
            reply(serializeMessage(makeErrorReply(error.what(), requestIdOf(request))));
        }
    }
    catch (...)
    {
        // Out of memory while answering: nothing sensible is left to send.
    }
}
} // namespace quon
