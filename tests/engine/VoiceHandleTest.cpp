/*
 * Pins down how a voice handle, an index with a generation, becomes a 64-bit key and when two
 * handles count as the same.
 */
#include "engine/VoiceHandle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

TEST(VoiceHandle, KeySwapsTheHalvesOfTheHandleValue)
{
    const vorl::VoiceHandle handle{2, 7};
    EXPECT_EQ(vorl::voiceHandleKey(handle), (std::uint64_t{2} << 32) | 7u);
    // The index comes first in memory, so on a little-endian machine it is the low half here,
    // while the key holds it in the high half.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(handle), (std::uint64_t{7} << 32) | 2u);
}

TEST(VoiceHandle, SameOnlyWhenIndexAndGenerationMatch)
{
    EXPECT_TRUE(vorl::sameVoiceHandle({3, 1}, {3, 1}));
    EXPECT_FALSE(vorl::sameVoiceHandle({3, 1}, {3, 2}));
    EXPECT_FALSE(vorl::sameVoiceHandle({3, 1}, {4, 1}));
    EXPECT_TRUE(vorl::sameVoiceHandle(vorl::invalidVoiceHandle, {0xFFFFFFFFu, 0}));
}
