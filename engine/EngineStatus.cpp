/*
 * Turns status codes into fixed names; the enum overload casts to the byte and shares its switch,
 * where a code outside 0 to 6 gives "unknown_status".
 */
#include "engine/EngineStatus.h"

namespace vorl
{
const char* engineStatusName(std::uint8_t code) noexcept
{
    switch (code)
    {
    case 0: return "ok";
    case 1: return "invalid_argument";
    case 2: return "invalid_voice_id";
    case 3: return "capacity_exceeded";
    case 4: return "null_pointer";
    case 5: return "queue_overflow";
    case 6: return "invalid_state";
    default: return "unknown_status";
    }
}

const char* engineStatusName(EngineStatus status) noexcept
{
    return engineStatusName(static_cast<std::uint8_t>(status));
}
} // namespace vorl
