/*
 * Runs the fake daemon as a Python child process and talks to it in lines of JSON. The constructor
 * waits for the line that announces its port; after that readOne() sorts each line into a finished
 * command, a test failure or a stored message. Nothing reads in the background: lines are taken in
 * only while command() or one of the waits is running, and both keep whatever messages arrive
 * meanwhile.
 */
#include "FakeSerialOsc.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
// Each device becomes one argument with its fields joined by commas and not escaped, such as
// "m1,monome 128,16,8,/monome".
std::vector<std::string> fakeCommandLine(const std::vector<FakeSerialOsc::Device>& devices, bool reverseList)
{
    std::vector<std::string> arguments{"/usr/bin/python3", VORL_GRID_PEERS_DIR "/fake_serialosc.py"};
    for (const auto& device : devices)
    {
        arguments.push_back("--device");
        arguments.push_back(device.id + "," + device.type + "," + std::to_string(device.cols) + "," +
                            std::to_string(device.rows) + "," + device.prefix);
    }
    if (reverseList)
        arguments.push_back("--reverse-list");
    return arguments;
}
} // namespace

FakeSerialOsc::FakeSerialOsc(const std::vector<Device>& devices, bool reverseList)
    : peer(fakeCommandLine(devices, reverseList))
{
    // Allows ten seconds for the interpreter to start. With no line, or a first line other than
    // "ready", the port stays 0 and ready() is false.
    const auto line = peer.readLine(10000);
    if (!line)
        return;
    const auto record = juce::JSON::parse(juce::String(*line));
    if (record["event"].toString() == "ready")
        serialOscPort = static_cast<int>(record["port"]);
}

// False means only that no line came in time. True means a line was consumed, even if it stored no
// message.
bool FakeSerialOsc::readOne(int timeoutMs)
{
    const auto line = peer.readLine(timeoutMs);
    if (!line)
        return false;
    const auto record = juce::JSON::parse(juce::String(*line));
    if (record["event"].toString() == "done")
    {
        ++commandsDone;
        return true;
    }
    if (record["event"].toString() == "error")
    {
        // Fails the running test but does not count as a finished command, so a command answered
        // only by an error waits out its deadline.
        ADD_FAILURE() << "fake serialosc: " << record["text"].toString();
        return true;
    }
    Received message;
    message.to = record["to"].toString().toStdString();
    message.path = record["path"].toString().toStdString();
    message.types = record["types"].toString().toStdString();
    message.fromPort = static_cast<int>(record["from"]);
    if (const auto* args = record["args"].getArray())
        message.args = *args;
    // A freed port is handed out again at once: a device port of this fake may have been another test's a
    // moment ago, whose application still sends it LED frames. Only senders that spoke to this serialosc count.
    if (message.to == "serialosc")
        introducedPorts.insert(message.fromPort);
    else if (!introducedPorts.contains(message.fromPort))
        return true;
    messages.push_back(std::move(message));
    return true;
}

bool FakeSerialOsc::command(const std::string& json)
{
    // Noted before sending, so that the reply to this command is the one that reaches the count.
    const int wanted = commandsDone + 1;
    peer.writeLine(json);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (commandsDone < wanted && std::chrono::steady_clock::now() < deadline)
        readOne(100);
    return commandsDone >= wanted;
}

std::optional<std::size_t> FakeSerialOsc::waitFor(const std::function<bool(const Received&)>& match,
                                                  std::size_t from, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // Stored messages are searched before the deadline is looked at, so even a timeout of 0
        // finds one already received, and one that came with the last read is not missed.
        for (std::size_t i = from; i < messages.size(); ++i)
            if (match(messages[i]))
                return i;
        // Each message is tested once. Messages are only ever appended, so the returned index
        // stays valid, and index + 1 can be the next search's start.
        from = messages.size();
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        readOne(50);
    }
}

std::optional<std::size_t> FakeSerialOsc::waitForPath(const std::string& path, std::size_t from,
                                                      int timeoutMs)
{
    return waitFor([&](const Received& message) { return message.path == path; }, from, timeoutMs);
}
