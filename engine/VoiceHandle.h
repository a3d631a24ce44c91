#pragma once

#include <cstdint>

namespace vorl
{
// Names one loop: its slot plus the slot's generation when the loop was created. Destroying the loop advances
// the generation, so every kept copy of the handle stops naming anything. As a 64-bit value the index is the
// low half and the generation the high half.
struct VoiceHandle
{
    static constexpr std::uint32_t noIndex = 0xFFFFFFFFu;

    std::uint32_t index = noIndex;
    std::uint32_t generation = 0; // 0 never names a loop
};

static_assert(sizeof(VoiceHandle) == 8);

inline constexpr VoiceHandle invalidVoiceHandle{};

// Key for maps keyed by loop: the two halves swapped, index high and generation low.
constexpr std::uint64_t voiceHandleKey(VoiceHandle handle) noexcept
{
    return (static_cast<std::uint64_t>(handle.index) << 32) | handle.generation;
}

constexpr bool sameVoiceHandle(VoiceHandle a, VoiceHandle b) noexcept
{
    return a.index == b.index && a.generation == b.generation;
}
} // namespace vorl
