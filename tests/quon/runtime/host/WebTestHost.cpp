// The runtime server on the in-memory host, for tests from outside the process (Python clients, a browser).
//
//   vorl_quon_web_test_host [--port N]
//
// With --port it tries that one port (0: a free one); without, the window the VORL_QUON_RUNTIME_* variables
// give. Prints "listening <port>" once it accepts connections, log lines on standard error, and stops on
// SIGTERM or SIGINT. Exits 1 when it cannot start.
#include "RuntimeLaunch.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>

int main(int argc, char** argv)
{
    auto config = quon::readRuntimeEndpointConfig();
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
        {
            const auto port = quon::parseEnvironmentInteger(argv[++i], 0, 65535);
            if (!port)
            {
                std::cerr << "bad --port " << argv[i] << "\n";
                return 2;
            }
            config.basePort = *port;
            config.portSearchCount = 1;
        }
        else
        {
            std::cerr << "usage: " << argv[0] << " [--port N]\n";
            return 2;
        }
    }

    // Blocked before any thread starts, so every thread inherits it and only sigwait below takes the signal.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto launch = quon::launchRuntimeServer(
        config, [] { return std::make_unique<quon::RuntimeServer>(nullptr); },
        [](const std::string& line) { std::cerr << line << std::endl; });
    if (!launch.server)
        return 1;
    std::cout << "listening " << launch.port << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    launch.server->stop();
    return 0;
}
