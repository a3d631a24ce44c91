/*
 * Runs a child program with its stdin and stdout on two pipes and trades text lines with it. The
 * constructor forks and keeps one end of each pipe, writeLine sends through the first, and
 * readLine gathers bytes from the second in a buffer until a line is complete. The destructor
 * closes the child's stdin, waits for its exit and kills it if it lingers.
 */
#include "PeerProcess.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

PeerProcess::PeerProcess(const std::vector<std::string>& arguments)
{
    int input[2];
    int output[2];
    if (::pipe(input) != 0)
        return;
    if (::pipe(output) != 0)
    {
        ::close(input[0]);
        ::close(input[1]);
        // pid and both descriptors keep their -1, so running() is false and the other methods do
        // nothing.
        return;
    }
    // Built before the fork, since a child forked from a threaded process should not allocate
    // before exec. The pointers borrow the strings of arguments.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid = ::fork();
    if (pid == 0)
    {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::close(input[0]);
        ::close(input[1]);
        ::close(output[0]);
        ::close(output[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    toPeer = input[1];
    fromPeer = output[0];
    if (pid < 0)
    {
        ::close(toPeer);
        ::close(fromPeer);
        // Marks both as closed so that the destructor does not close them again.
        toPeer = fromPeer = -1;
    }
}

PeerProcess::~PeerProcess()
{
    if (toPeer >= 0)
        ::close(toPeer);
    if (pid > 0)
    {
        // The peer ends when its stdin closes; one that does not within a few seconds is ended.
        for (int i = 0; i < 300; ++i)
        {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
            {
                // Records that the child was reaped, so the kill below is skipped.
                pid = -1;
                break;
            }
            ::usleep(10000);
        }
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (fromPeer >= 0)
        ::close(fromPeer);
}

void PeerProcess::writeLine(const std::string& line)
{
    const std::string data = line + "\n";
    std::size_t written = 0;
    while (toPeer >= 0 && written < data.size())
    {
        const auto n = ::write(toPeer, data.data() + written, data.size() - written);
        if (n <= 0)
            return;
        // A pipe may take only part of the data, so the loop goes on from what was written.
        written += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> PeerProcess::readLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // Looks in the buffer first: one read may bring "a\nb\n", and the second call then returns
        // "b" without reading.
        if (const auto end = pending.find('\n'); end != std::string::npos)
        {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || fromPeer < 0)
            return std::nullopt;
        pollfd wait{fromPeer, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check.
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const auto n = ::read(fromPeer, buffer, sizeof(buffer));
        if (n <= 0)
            return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}
