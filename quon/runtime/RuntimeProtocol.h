#pragma once

#include "LuaRuntime.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quon
{
inline constexpr const char* runtimeVersion = "0.1.0";

// Compact JSON, keys in byte order, non-ASCII as raw UTF-8; bytes that are not UTF-8 become U+FFFD (Lua code
// may print anything), so serialising never throws on text.
std::string serializeMessage(const nlohmann::json& message);

nlohmann::json makeErrorReply(const std::string& message, const std::string& requestId);
nlohmann::json makeResultReply(const std::string& requestId);
nlohmann::json makeConsoleMessage(const std::string& stream, const std::string& text);
nlohmann::json makeErrorBroadcast(const std::string& message);
// Throws std::runtime_error "missing or invalid string key: " + key.
std::string requireStringKey(const nlohmann::json& request, const char* key);

// Parses one inbound payload and answers it through reply, one serialised message a call, in order. Runs the
// Lua code it carries on the calling thread (the worker). Never throws.
void handleRuntimeCommand(LuaRuntime& lua, std::string_view payload,
                          const std::function<void(std::string)>& reply) noexcept;
} // namespace quon
