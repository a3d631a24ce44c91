/*
 * Opens an OSC message at construction, appends typed arguments as they are streamed, and closes
 * it in bytes(), which therefore comes last and once.
 */
#pragma once

#include <osc/OscOutboundPacketStream.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Builds one OSC message with oscpack, for tests that feed the datagram handler directly.
class OscMessage
{
  public:
    explicit OscMessage(const char* address) { stream << osc::BeginMessage(address); }
    OscMessage& operator<<(std::int32_t value)
    {
        stream << static_cast<osc::int32>(value);
        return *this;
    }
    OscMessage& operator<<(float value)
    {
        stream << value;
        return *this;
    }
    OscMessage& operator<<(const std::string& value)
    {
        stream << value.c_str();
        return *this;
    }
    std::vector<std::uint8_t> bytes()
    {
        stream << osc::EndMessage;
        const auto* data = reinterpret_cast<const std::uint8_t*>(stream.Data());
        return {data, data + stream.Size()};
    }

  private:
    // Declared before the stream, which writes into it by pointer; a copied OscMessage would still
    // write into the original's buffer.
    std::array<char, 1024> buffer{};
    osc::OutboundPacketStream stream{buffer.data(), buffer.size()};
};
