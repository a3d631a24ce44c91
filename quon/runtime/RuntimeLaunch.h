#pragma once

#include "RuntimeServer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quon
{
inline constexpr int defaultRuntimePort = 17321;
inline constexpr int defaultPortSearchCount = 32;
inline constexpr int maxPortSearchCount = 256;

// Where the runtime listens, from VORL_QUON_RUNTIME_HOST, VORL_QUON_RUNTIME_PORT and
// VORL_QUON_RUNTIME_PORT_SEARCH_COUNT, read afresh at every call.
struct RuntimeEndpointConfig
{
    std::string host = "127.0.0.1";
    int basePort = defaultRuntimePort;
    int portSearchCount = defaultPortSearchCount;
};

// A decimal number as strtol reads it (leading white space and one sign allowed), taken only when at least
// one digit was read, nothing follows and it lies within [min, max].
std::optional<int> parseEnvironmentInteger(const char* text, int min, int max);

RuntimeEndpointConfig readRuntimeEndpointConfig();

using LogLine = std::function<void(const std::string& line)>;
using ServerFactory = std::function<std::unique_ptr<RuntimeServer>()>;

struct RuntimeLaunch
{
    std::unique_ptr<RuntimeServer> server; // null when every attempt failed
    std::string host;
    int port = 0;
};

// Starts a server on the first free port of the window from basePort (never past 65535), each attempt with a
// fresh server from the factory. A host other than 127.0.0.1 or localhost is replaced by 127.0.0.1 with a
// warning; a busy port moves on silently; any other failure ends the search. Never throws.
RuntimeLaunch launchRuntimeServer(RuntimeEndpointConfig config, const ServerFactory& makeServer,
                                  const LogLine& log);
} // namespace quon
