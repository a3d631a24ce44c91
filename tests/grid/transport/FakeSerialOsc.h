#pragma once

#include "PeerProcess.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

// The fake serialosc daemon (peers/fake_serialosc.py) as a test sees it: the messages it received, as parsed
// JSON records, and commands that make it send.
class FakeSerialOsc
{
  public:
    struct Device
    {
        std::string id;
        std::string type;
        int cols = 16;
        int rows = 8;
        std::string prefix = "/monome";
    };

    explicit FakeSerialOsc(const std::vector<Device>& devices, bool reverseList = false);

    bool ready() const { return serialOscPort > 0; }
    int port() const { return serialOscPort; }

    // Sends a command (a JSON object text) and waits for the fake to have carried it out.
    bool command(const std::string& json);

    // Messages the fake received, in order; `to` is "serialosc" or a device id.
    struct Received
    {
        std::string to;
        std::string path;
        std::string types;
        juce::Array<juce::var> args;
        int fromPort = 0; // the port the message was sent from
    };
    // Waits for the first message at or after `from` (an index into received()) that matches.
    std::optional<std::size_t> waitFor(const std::function<bool(const Received&)>& match,
                                       std::size_t from = 0, int timeoutMs = 3000);
    std::optional<std::size_t> waitForPath(const std::string& path, std::size_t from = 0,
                                           int timeoutMs = 3000);
    const std::vector<Received>& received() const { return messages; }

  private:
    bool readOne(int timeoutMs);

    PeerProcess peer;
    int serialOscPort = 0;
    std::vector<Received> messages;
    std::set<int> introducedPorts; // ports that sent to the serialosc port
    int commandsDone = 0;
};
