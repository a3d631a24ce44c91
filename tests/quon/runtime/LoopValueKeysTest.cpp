/*
 * Walks the table of Lua's loop keys and checks the functions that place each key in a change and
 * in a control block. A value is written into an empty change, read back, applied to a default
 * block and read again there. The second test compares the default block with the per-key
 * defaults.
 */
#include "LoopValueKeys.h"

#include <gtest/gtest.h>

namespace
{
using F = quon::LoopValueField;

// Every key Lua names has one place in the store's records: what a change carries, a block holds once the
// change is written in, and nothing else moves. The record gains' ramp times have none.
TEST(LoopValueKeys, EveryKeyRoundTripsThroughAChangeAndABlock)
{
    int placed = 0;
    for (const auto& key : quon::loopValueKeys())
    {
        // The active flag takes 1.0; the rest take 3/8, which is exact in binary, so the equality
        // checks hold even where a value is stored as float.
        const double value = key.field == F::lfoActive ? 1.0 : 0.375;
        vorl::LoopValueChange change;
        const bool written = quon::writeLoopValue(change, key.kind, key.field, value);
        if (quon::isRecordGainRamp(key.kind, key.field))
        {
            // A refused write must also leave the change empty, or it would reach the host as a
            // change that names something.
            EXPECT_FALSE(written) << key.key;
            EXPECT_FALSE(change.namesRampsOrCells() || change.valueCount > 0) << key.key;
            continue;
        }
        ++placed;
        ASSERT_TRUE(written) << key.key;
        EXPECT_EQ(quon::loopValueIn(change, key.kind, key.field), value) << key.key;

        // Starts from the defaults for each key, so earlier writes cannot hide a value that lands
        // in the wrong place.
        auto block = quon::defaultLoopControls();
        const auto blockBefore = block;
        quon::writeLoopValueChange(block, change);
        EXPECT_EQ(quon::loopValueOf(block, key.kind, key.field), value) << key.key;
        for (const auto& other : quon::loopValueKeys())
        {
            if (other.kind != key.kind || other.field != key.field)
            {
                EXPECT_EQ(quon::loopValueOf(block, other.kind, other.field),
                          quon::loopValueOf(blockBefore, other.kind, other.field))
                    << key.key << " moved " << other.key;
            }
        }
    }
    // The two left out are the record gains' ramp times, pre_slew and rec_slew.
    EXPECT_EQ(placed, static_cast<int>(quon::loopValueKeys().size()) - 2);
}

TEST(LoopValueKeys, DefaultBlockHoldsLuasDefaults)
{
    const auto& block = quon::defaultLoopControls();
    for (const auto& key : quon::loopValueKeys())
    {
        // Ramp times are left out of this comparison.
        if (key.field != F::slew)
        {
            EXPECT_EQ(quon::loopValueOf(block, key.kind, key.field),
                      quon::defaultLoopValue(key.kind, key.field))
                << key.key;
        }
    }
}
} // namespace
