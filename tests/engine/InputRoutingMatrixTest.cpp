/*
 * Checks how a routing matrix builds each slot's input block: the gained external input times that
 * slot's own gain, plus other slots' outputs times their feed gains. The rig owns the buffers and
 * hands the matrix tables of pointers to them. A block runs in a fixed order: mix reads the
 * outputs left by the block before, each slot's input is copied to its output, and storeHistory
 * makes those outputs audible to the next mix. That order is why a feed arrives one block late.
 */
#include "engine/InputRoutingMatrix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using vorl::EngineStatus;
using vorl::InputRoutingMatrix;

const double routingInfinity = std::numeric_limits<double>::infinity();
const double routingNaN = std::numeric_limits<double>::quiet_NaN();

// The engine's scratch layout for a few slots: each slot owns one block of output and input per channel.
// Rendering is a stand-in voice that plays its input straight back, so a signal walks one hop per render.
struct RoutingRig
{
    static constexpr std::uint32_t maxBlock = 512;

    std::uint32_t slots;
    InputRoutingMatrix matrix;
    std::vector<std::vector<double>> outLeft, outRight, inLeft, inRight;
    // These point into the vectors above, so those must keep their storage for the rig's whole
    // life. A copied rig would still point at the first one's buffers.
    std::vector<double*> outLeftTable, outRightTable, inLeftTable, inRightTable;
    std::vector<double> gainedLeft = std::vector<double>(maxBlock),
                        gainedRight = std::vector<double>(maxBlock);

    explicit RoutingRig(std::uint32_t slotCount)
        : slots(slotCount), matrix(slotCount), outLeft(slotCount, std::vector<double>(maxBlock)),
          outRight(outLeft), inLeft(outLeft), inRight(outLeft)
    {
        for (std::uint32_t i = 0; i < slots; ++i)
        {
            outLeftTable.push_back(outLeft[i].data());
            outRightTable.push_back(outRight[i].data());
            inLeftTable.push_back(inLeft[i].data());
            inRightTable.push_back(inRight[i].data());
        }
    }

    EngineStatus mix(std::uint32_t n, const std::vector<std::uint32_t>* list = nullptr)
    {
        return matrix.mix(0, n, gainedLeft.data(), gainedRight.data(), outLeftTable.data(),
                          outRightTable.data(), inLeftTable.data(), inRightTable.data(),
                          list ? list->data() : nullptr, list ? static_cast<std::uint32_t>(list->size()) : 0);
    }

    // One engine block: mix, every slot plays its input back, then the outputs become the history.
    void block(std::uint32_t n, double blockValue)
    {
        // The right side is the left negated, so swapped channels would show. With blockValue 10,
        // frame 5 holds 11.25 left and -11.25 right.
        for (std::uint32_t k = 0; k < n; ++k)
        {
            gainedLeft[k] = blockValue + 0.25 * k; // exact in binary, so results compare exactly
            gainedRight[k] = -(blockValue + 0.25 * k);
        }
        ASSERT_EQ(mix(n), EngineStatus::ok);
        for (std::uint32_t i = 0; i < slots; ++i)
        {
            // Assigning a vector of equal size reuses its storage, so the table pointers stay
            // valid. The whole buffer is copied, not just n frames.
            outLeft[i] = inLeft[i];
            outRight[i] = inRight[i];
        }
        // This comes after the copy, for the next mix reads these same output buffers and must
        // find n frames of this block in them.
        matrix.storeHistory(outLeftTable.data(), outRightTable.data(), n);
    }
};
} // namespace

TEST(InputRoutingMatrix, GainsClampIntoUnitRangeAndNaNSilences)
{
    struct Case
    {
        double left, right, storedLeft, storedRight;
    };
    const Case cases[] = {
        {1.5, -0.2, 1.0, 0.0},
        {0.25, 0.75, 0.25, 0.75},
        {routingNaN, 0.5, 0.0, 0.5},
        {routingInfinity, -routingInfinity, 1.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.left << ", " << c.right);
        RoutingRig rig(2);
        ASSERT_EQ(rig.matrix.setInputGain(1, c.left, c.right), EngineStatus::ok);
        const auto stored = rig.matrix.getInputGain(1);
        EXPECT_EQ(stored.left, c.storedLeft);
        EXPECT_EQ(stored.right, c.storedRight);

        // The same clamp on a feed, seen through what it passes on.
        rig.block(4, 1.0); // slot 0 hears nothing yet: its output stays 0
        // The next mix reads outputs straight from these buffers, so filling slot 0's with 1.0
        // makes the feed deliver its stored gain itself: 1.5 comes through as 1.0, -0.2 as 0.0.
        rig.outLeft[0].assign(RoutingRig::maxBlock, 1.0);
        rig.outRight[0].assign(RoutingRig::maxBlock, 1.0);
        rig.matrix.setInputGain(1, 0.0, 0.0);
        ASSERT_EQ(rig.matrix.setFeedGain(1, 0, c.left, c.right), EngineStatus::ok);
        ASSERT_EQ(rig.mix(4), EngineStatus::ok);
        EXPECT_EQ(rig.inLeft[1][3], c.storedLeft);
        EXPECT_EQ(rig.inRight[1][3], c.storedRight);
    }
}

TEST(InputRoutingMatrix, RefusesBadSlotsAndSelfFeedsWithoutChangingAnything)
{
    RoutingRig rig(3);
    rig.matrix.setInputGain(2, 0.5, 0.5);

    const auto outside = rig.matrix.getInputGain(0xFFFFFFFFu);
    EXPECT_EQ(outside.status, EngineStatus::invalid_voice_id);
    EXPECT_EQ(outside.left, 0.0);
    EXPECT_EQ(rig.matrix.getInputGain(3).status, EngineStatus::invalid_voice_id);
    EXPECT_EQ(rig.matrix.setInputGain(3, 1.0, 1.0), EngineStatus::invalid_voice_id);
    EXPECT_EQ(rig.matrix.setFeedGain(0xFFFFFFFFu, 0, 1.0, 1.0), EngineStatus::invalid_voice_id);
    EXPECT_EQ(rig.matrix.setFeedGain(0, 3, 1.0, 1.0), EngineStatus::invalid_voice_id);
    EXPECT_EQ(rig.matrix.setFeedGain(2, 2, 1.0, 1.0), EngineStatus::invalid_argument);

    // Two blocks are needed, since a feed is silent in the first. A stored self-feed would add the
    // first block's 0.5 to the second's 1.0 and give 1.5.
    rig.block(8, 1.0);
    rig.block(8, 2.0);
    // Slot 2 hears only its own external input: the self-feed was never stored.
    EXPECT_EQ(rig.inLeft[2][0], 0.5 * 2.0);
}

TEST(InputRoutingMatrix, ExternalInputAloneIsTheGainedInputTimesEachSideGain)
{
    RoutingRig rig(2);
    rig.matrix.setInputGain(0, 1.0, 0.25);
    rig.block(16, 0.5);
    for (std::uint32_t k = 0; k < 16; ++k)
    {
        EXPECT_EQ(rig.inLeft[0][k], rig.gainedLeft[k]);
        EXPECT_EQ(rig.inRight[0][k], 0.25 * rig.gainedRight[k]);
        EXPECT_EQ(rig.inLeft[1][k], 0.0);
    }
}

// A chain head -> middle -> tail: whichever way the chain runs through the slot numbers, each hop hears what
// the hop before it played one block earlier.
TEST(InputRoutingMatrix, EveryHopAddsOneBlockWhateverTheSlotOrder)
{
    const std::vector<std::uint32_t> chains[] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    for (const auto& chain : chains)
    {
        SCOPED_TRACE(testing::Message() << chain[0] << "->" << chain[1] << "->" << chain[2]);
        RoutingRig rig(3);
        rig.matrix.setInputGain(chain[0], 1.0, 1.0);
        rig.matrix.setFeedGain(chain[1], chain[0], 1.0, 1.0);
        rig.matrix.setFeedGain(chain[2], chain[1], 1.0, 0.5);

        constexpr std::uint32_t n = 32;
        std::vector<std::vector<double>> heard(3); // per hop: frame 5 of its input in each block
        for (int blockIndex = 0; blockIndex < 4; ++blockIndex)
        {
            rig.block(n, 10.0 * (blockIndex + 1));
            for (int hop = 0; hop < 3; ++hop)
                heard[hop].push_back(rig.inLeft[chain[hop]][5]);
            // The tail hears the head's signal two blocks late, halved by its right feed gain. At
            // blockIndex 2 that is the first block's frame 5: -0.5 * 11.25 = -5.625.
            EXPECT_EQ(rig.inRight[chain[2]][5],
                      blockIndex >= 2 ? -0.5 * (10.0 * (blockIndex - 1) + 1.25) : 0.0);
        }
        EXPECT_EQ(heard[0], (std::vector<double>{11.25, 21.25, 31.25, 41.25}));
        EXPECT_EQ(heard[1], (std::vector<double>{0.0, 11.25, 21.25, 31.25}));
        EXPECT_EQ(heard[2], (std::vector<double>{0.0, 0.0, 11.25, 21.25}));
    }
}

TEST(InputRoutingMatrix, FeedsGiveNothingBeforeTheFirstBlock)
{
    RoutingRig rig(2);
    rig.outLeft[0].assign(RoutingRig::maxBlock, 99.0); // whatever the buffers held before
    rig.outRight[0].assign(RoutingRig::maxBlock, 99.0);
    rig.matrix.setFeedGain(1, 0, 1.0, 1.0);
    // No storeHistory has run yet, so the matrix counts no frames as played and leaves the 99.0
    // out.
    ASSERT_EQ(rig.mix(64), EngineStatus::ok);
    for (std::uint32_t k = 0; k < 64; ++k)
        EXPECT_EQ(rig.inLeft[1][k], 0.0);
}

TEST(InputRoutingMatrix, LongerBlockRepeatsTheSourcesLastFrame)
{
    RoutingRig rig(2);
    rig.matrix.setInputGain(0, 1.0, 1.0);
    rig.matrix.setFeedGain(1, 0, 1.0, 1.0);
    rig.block(256, 1.0);
    // Only 256 frames are stored as history, so this mix runs out of source halfway. From frame
    // 256 on, slot 1 holds frame 255's value, 1.0 + 63.75 = 64.75, and its negative on the right.
    rig.block(512, 2.0);
    for (std::uint32_t k = 0; k < 256; ++k)
        ASSERT_EQ(rig.inLeft[1][k], 1.0 + 0.25 * k) << k;
    for (std::uint32_t k = 256; k < 512; ++k)
    {
        ASSERT_EQ(rig.inLeft[1][k], 1.0 + 0.25 * 255) << k;
        ASSERT_EQ(rig.inRight[1][k], -(1.0 + 0.25 * 255)) << k;
    }
}

TEST(InputRoutingMatrix, OnlyListedSlotsTakePartAndAClearedSlotIsCutOff)
{
    RoutingRig rig(3);
    for (std::uint32_t slot = 0; slot < 3; ++slot)
        rig.matrix.setInputGain(slot, 1.0, 1.0);
    rig.matrix.setFeedGain(2, 0, 1.0, 1.0);
    rig.matrix.setFeedGain(2, 1, 1.0, 1.0);
    rig.matrix.setFeedGain(1, 2, 1.0, 1.0);
    // Feeds are silent in this first block, so the outputs hold the external input alone; frame 3
    // is 1.0 + 0.75 = 1.75.
    rig.block(8, 1.0); // every slot now plays 1.0 + 0.25 k

    rig.inLeft[0].assign(RoutingRig::maxBlock, 7.0);
    const std::vector<std::uint32_t> withoutSlot0{1, 2};
    rig.gainedLeft.assign(RoutingRig::maxBlock, 0.0);
    ASSERT_EQ(rig.mix(8, &withoutSlot0), EngineStatus::ok);
    EXPECT_EQ(rig.inLeft[0][3], 7.0);  // not listed: not written
    // Slot 2 is fed by slots 0 and 1 and would hear 3.5 with both taking part. Leaving a slot off
    // the list also silences what it feeds to others.
    EXPECT_EQ(rig.inLeft[2][3], 1.75); // from slot 1 only
    EXPECT_EQ(rig.inLeft[1][3], 1.75); // from slot 2

    // Clearing removes the slot's external gain and its feeds in both directions, and keeps the
    // external gains of other slots.
    rig.matrix.clearSlot(2);
    ASSERT_EQ(rig.mix(8), EngineStatus::ok);
    EXPECT_EQ(rig.inLeft[2][3], 0.0);
    EXPECT_EQ(rig.inLeft[1][3], 0.0);
    EXPECT_EQ(rig.matrix.getInputGain(2).left, 0.0);
    EXPECT_EQ(rig.matrix.getInputGain(1).left, 1.0);

    // Routed again before anything new was rendered in the slot: its old block is not passed on.
    rig.matrix.setFeedGain(1, 2, 1.0, 1.0);
    ASSERT_EQ(rig.mix(8), EngineStatus::ok);
    EXPECT_EQ(rig.inLeft[1][3], 0.0);
    // outLeft[2] still holds the first block, since mixing writes only to the inputs. storeHistory
    // alone makes it count as played, and the feed gives 1.75 again.
    rig.matrix.storeHistory(rig.outLeftTable.data(), rig.outRightTable.data(), 8);
    ASSERT_EQ(rig.mix(8), EngineStatus::ok);
    EXPECT_EQ(rig.inLeft[1][3], 1.75);
}

TEST(InputRoutingMatrix, MixRefusesMissingBuffersAndUnknownSlotsBeforeWriting)
{
    RoutingRig rig(2);
    rig.matrix.setInputGain(0, 1.0, 1.0);
    rig.gainedLeft.assign(RoutingRig::maxBlock, 1.0);
    rig.inLeft[0].assign(RoutingRig::maxBlock, 7.0);

    // Slot 0 is valid and comes first, so checking each slot as it is mixed would overwrite its
    // 7.0 with 1.0 before slot 2 is refused.
    const std::vector<std::uint32_t> unknownSlot{0, 2};
    EXPECT_EQ(rig.mix(8, &unknownSlot), EngineStatus::invalid_voice_id);
    rig.inRightTable[1] = nullptr;
    EXPECT_EQ(rig.mix(8), EngineStatus::null_pointer);
    EXPECT_EQ(rig.matrix.mix(0, 8, nullptr, rig.gainedRight.data(), rig.outLeftTable.data(),
                             rig.outRightTable.data(), rig.inLeftTable.data(), rig.inRightTable.data(),
                             nullptr, 0),
              EngineStatus::null_pointer);
    EXPECT_EQ(rig.inLeft[0][0], 7.0);
    // Zero frames succeed even though a table entry is still null: with nothing to write, no
    // buffer is needed.
    EXPECT_EQ(rig.mix(0), EngineStatus::ok);
}
