// A voice's switch and jump requests: taken in call order, a switch flipped back and forth kept as a flip, and
// the audio thread's take never waiting for a requester.
#include "engine/VoiceRequests.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using vorl::VoiceRequests;
using RequestKind = VoiceRequests::Kind;

// Copies just the first count entries, so whatever the array holds past them cannot affect a
// comparison.
std::vector<RequestKind> orderOf(const VoiceRequests::Taken& taken)
{
    return {taken.order, taken.order + taken.count};
}

TEST(VoiceRequests, TakenInCallOrderOnceEach)
{
    VoiceRequests requests;
    const auto nothing = [] {};
    requests.requestRecord(true, nothing);
    requests.requestJump(300.0, -2.0, nothing);
    requests.requestPlayback(true, nothing);
    requests.requestRecord(false, nothing); // the record request moves behind the others

    // Both switches count as off at this take, so playback going on is one change, while record
    // going on and off again is two changes that end where they began.
    const VoiceRequests::Taken taken = requests.take(false, false);
    EXPECT_EQ(orderOf(taken),
              (std::vector<RequestKind>{RequestKind::jump, RequestKind::playback, RequestKind::record}));
    EXPECT_TRUE(taken.playbackValue);
    EXPECT_EQ(taken.playbackChanges, 1u);
    EXPECT_FALSE(taken.recordValue);
    EXPECT_EQ(taken.recordChanges, 2u) << "on and back off: a flip the voice replays";
    EXPECT_EQ(taken.jumpTarget, 300.0);
    EXPECT_EQ(taken.jumpRate, -2.0);

    EXPECT_EQ(requests.take(false, false).count, 0);
}

TEST(VoiceRequests, AnUnrequestedSwitchStartsFromTheVoice)
{
    VoiceRequests requests;
    EXPECT_EQ(requests.take(true, false).count, 0);
    requests.requestPlayback(true, [] {}); // already on: no change to replay
    const VoiceRequests::Taken taken = requests.take(true, false);
    // The request is still delivered in the order, even though its value matches the voice and the
    // change count is zero.
    EXPECT_EQ(orderOf(taken), std::vector<RequestKind>{RequestKind::playback});
    EXPECT_EQ(taken.playbackChanges, 0u);
}

TEST(VoiceRequests, TheAudioThreadNeverWaitsForARequester)
{
    VoiceRequests requests;
    // Starts at -1 so that the later 0 proves the callback ran and the take inside it returned
    // empty.
    int takenWhileHeld = -1;
    bool publishedWhileHeld = false;
    // The callback runs inside requestJump on this same thread, so a take that waited for the
    // requester would hang here. It has to return a count of zero instead, and withPending has to
    // skip its function.
    requests.requestJump(10.0, 1.0,
                         [&]
                         {
                             takenWhileHeld = requests.take(false, false).count;
                             requests.withPending([&](bool, bool, bool) { publishedWhileHeld = true; });
                         });
    EXPECT_EQ(takenWhileHeld, 0);
    EXPECT_FALSE(publishedWhileHeld);

    // Looking through withPending does not consume the jump; the take below does, and the flag
    // then reads false.
    bool jumpPending = false;
    requests.withPending([&](bool, bool, bool jump) { jumpPending = jump; });
    EXPECT_TRUE(jumpPending) << "still there for the next take";
    EXPECT_EQ(orderOf(requests.take(false, false)), std::vector<RequestKind>{RequestKind::jump});
    requests.withPending([&](bool, bool, bool jump) { jumpPending = jump; });
    EXPECT_FALSE(jumpPending);
}
} // namespace
