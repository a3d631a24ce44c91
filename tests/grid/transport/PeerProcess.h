#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A helper program run beside a test (Debian's python3 with a peer script): lines to its stdin, lines from
// its stdout. Closing its stdin asks it to end; the destructor waits for it.
class PeerProcess
{
  public:
    explicit PeerProcess(const std::vector<std::string>& arguments);
    ~PeerProcess();

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool running() const { return pid > 0; }
    void writeLine(const std::string& line);
    // The next line of its stdout, or nothing when none arrives within timeoutMs or it ended.
    std::optional<std::string> readLine(int timeoutMs);

  private:
    pid_t pid = -1;
    int toPeer = -1;
    int fromPeer = -1;
    std::string pending;
};
