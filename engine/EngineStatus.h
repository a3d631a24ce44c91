#pragma once

#include <cstdint>

namespace vorl
{
// One byte answered by every engine operation.
enum class EngineStatus : std::uint8_t
{
    ok = 0,
    invalid_argument = 1,
    invalid_voice_id = 2,
    capacity_exceeded = 3,
    null_pointer = 4,
    queue_overflow = 5,
    invalid_state = 6,
};

const char* engineStatusName(EngineStatus status) noexcept;
const char* engineStatusName(std::uint8_t code) noexcept;
} // namespace vorl
