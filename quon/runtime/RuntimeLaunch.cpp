/*
 * Works out where the runtime should listen and brings a server up there.
 * readRuntimeEndpointConfig turns environment variables into a config, and launchRuntimeServer
 * walks the ports from that config until a start succeeds. The outcome travels in RuntimeLaunch;
 * the reason for a failure goes only to the log.
 */
#include "RuntimeLaunch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace quon
{
std::optional<int> parseEnvironmentInteger(const char* text, int min, int max)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so a leftover ERANGE would reject a
    // good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    if (value < min || value > max)
        return std::nullopt;
    return static_cast<int>(value);
}

RuntimeEndpointConfig readRuntimeEndpointConfig()
{
    RuntimeEndpointConfig config;
    if (const char* host = std::getenv("VORL_QUON_RUNTIME_HOST"); host != nullptr && *host != '\0')
        config.host = host;
    // Unset, malformed and out-of-range text all give the default; nothing is clamped, so port
    // 70000 becomes 17321.
    config.basePort =
        parseEnvironmentInteger(std::getenv("VORL_QUON_RUNTIME_PORT"), 1, 65535).value_or(defaultRuntimePort);
    config.portSearchCount =
        parseEnvironmentInteger(std::getenv("VORL_QUON_RUNTIME_PORT_SEARCH_COUNT"), 1, maxPortSearchCount)
            .value_or(defaultPortSearchCount);
    return config;
}

RuntimeLaunch launchRuntimeServer(RuntimeEndpointConfig config, const ServerFactory& makeServer,
                                  const LogLine& log)
{
    RuntimeLaunch launch;
    if (config.host != "127.0.0.1" && config.host != "localhost")
    {
        log("[quon] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1");
        config.host = "127.0.0.1";
    }
    // Base 65530 with a count of 32 gives 6 attempts, ports 65530 to 65535. A base above 65535
    // gives none, and the loop is skipped.
    const int attempts = std::max(0, std::min(config.portSearchCount, 65536 - config.basePort));
    for (int i = 0; i < attempts; ++i)
    {
        const int port = config.basePort + i;
        try
        {
            auto server = makeServer();
            try
            {
                server->start(config.host, port);
            }
            catch (const RuntimeStartError& error)
            {
                // Only a busy port is worth another try; continue destroys this attempt's server
                // before the next one is made.
                if (error.isAddressInUse())
                    continue;
                log(std::string("[quon] runtime failed to start: ") + error.what());
                return launch;
            }
            launch.server = std::move(server);
            launch.host = config.host;
            launch.port = launch.server->getPort();
            log("[lifecycle] [quon] start success host=" + launch.host +
                " port=" + std::to_string(launch.port));
            log("[quon] runtime listening on ws://" + launch.host + ":" + std::to_string(launch.port));
            return launch;
        }
        catch (const std::exception& error)
        {
            // Catches a throwing factory as well as a start that fails with another type than
            // RuntimeStartError.
            log(std::string("[quon] runtime failed to start: ") + error.what());
            return launch;
        }
        catch (...)
        {
            log("[quon] runtime failed to start: unknown exception");
            return launch;
        }
    }
    // Reached only when every port tried was in use or the window was empty.
    log("[quon] runtime failed to start: no available port in search window (base=" +
        std::to_string(config.basePort) + ", attempts=" + std::to_string(attempts) + ")");
    return launch;
}
} // namespace quon
