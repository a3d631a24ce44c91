#pragma once

// Builds chunk bytes by hand, field by field, so tests state the layout independently of the encoder.

#include "state/StateChunk.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string_view>
#include <vector>

namespace vorl::test
{
class ChunkBytes
{
  public:
    ChunkBytes& raw(std::string_view text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    ChunkBytes& u8(std::uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    ChunkBytes& u32(std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    ChunkBytes& text(std::string_view value)
    {
        u32(static_cast<std::uint32_t>(value.size()));
        return raw(value);
    }
    ChunkBytes& f32(std::initializer_list<float> values)
    {
        for (const float value : values)
        {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            u32(bits);
        }
        return *this;
    }
    // A loop record of version 3 or 4 up to its samples: 48 kHz, window and recorded range [0, 1).
    ChunkBytes& loopHeader(std::uint32_t frames, std::uint32_t loopNumber, std::uint8_t wasPlaying)
    {
        return u32(frames).u32(48000).u32(48000).u32(0).u32(1).u32(0).u32(1).u32(loopNumber).u8(wasPlaying);
    }
    // Magic and version word.
    ChunkBytes& header(std::uint32_t version) { return raw("VORLSTV2").u32(version); }

    std::vector<std::uint8_t> bytes;
};
} // namespace vorl::test

namespace vorl
{
inline void PrintTo(StateChunkError error, std::ostream* os)
{
    *os << stateChunkErrorName(error);
}
} // namespace vorl
