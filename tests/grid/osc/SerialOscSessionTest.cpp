// The serialosc datagram handler on its own: what it takes, what it refuses, and which grid it picks.

#include "SerialOscSession.h"
#include "OscMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
SerialOscSession::Outcome feed(SerialOscSession& session, std::vector<std::uint8_t> datagram)
{
    return session.handleDatagram(reinterpret_cast<const char*>(datagram.data()), datagram.size());
}

// A session that already knows its grid's size, without which it refuses every key.
SerialOscSession sizedSession(int cols, int rows)
{
    SerialOscSession session;
    feed(session, (OscMessage("/sys/size") << cols << rows).bytes());
    return session;
}

TEST(SerialOscPrefix, ReportedPrefixesAsLedAddressStarts)
{
    struct Case
    {
        std::string reported;
        std::optional<std::string> prefix; // nothing: refused
    };
    // Exactly 64 bytes with its slash, the longest prefix accepted. One more letter, or 64 letters
    // that still need a slash, makes 65 and is refused.
    std::string longest(64, 'p');
    longest.front() = '/';
    // Accepted prefixes gain a missing leading slash and lose trailing ones, so "a//" becomes
    // "/a", while slashes alone collapse to "/". An empty one becomes "/monome". Spaces, control
    // characters, bytes outside ASCII and OSC pattern characters are refused.
    const std::vector<Case> cases{
        {"", "/monome"},
        {"grid/", "/grid"},
        {"/foo/", "/foo"},
        {"/", "/"},
        {"///", "/"},
        {"a//", "/a"},
        {"/monome", "/monome"},
        {longest, longest},
        {longest + "p", std::nullopt},
        {std::string(64, 'p'), std::nullopt}, // 65 bytes once the slash is in front
        {"/my grid", std::nullopt},
        {"/a#b", std::nullopt},
        {"/a*", std::nullopt},
        {"/a?", std::nullopt},
        {"/a[0]", std::nullopt},
        {"/a{b}", std::nullopt},
        {"/gr\xc3\xa9", std::nullopt},
        {"/tab\there", std::nullopt},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.reported);
        // Starts with a known text so that a refusal can be seen to leave the previous prefix
        // untouched.
        FixedText<64> prefix("/old");
        EXPECT_EQ(normaliseSerialOscPrefix(test.reported, prefix), test.prefix.has_value());
        EXPECT_EQ(std::string(prefix.view()), test.prefix.value_or("/old"));
    }
}

TEST(SerialOscDeviceType, ArcsAreKnownByTheWordArc)
{
    // The word counts in either case and between spaces or tabs, but not as part of another word:
    // "archer" and "search" both contain the letters and are not arcs.
    const std::vector<std::pair<std::string, bool>> cases{
        {"monome arc 4", true},
        {"arc", true},
        {"ARC", true},
        {"Monome Arc", true},
        {"  arc  ", true},
        {"monome 128", false},
        {"archer", false},
        {"monome search", false},
        {"", false},
        {"monome\tarc", true},
        {"grid", false},
    };
    for (const auto& [type, arc] : cases)
        EXPECT_EQ(isArcDeviceType(type), arc) << type;
}

TEST(SerialOscSelection, FirstGridByteWiseSkippingArcsBlankTypesAndPortlessEntries)
{
    SerialOscSession session;
    feed(session,
         (OscMessage("/serialosc/device") << std::string("m5") << std::string("monome 64") << 1005).bytes());
    EXPECT_EQ(session.selectedId(), "m5");
    // Byte-wise, "m10" and "m1" both sort before "m5", but the first is an arc and the second has
    // a blank type. "M9" then wins, and "m4", which would beat "m5", arrives too late to displace
    // it.
    for (const auto& [id, type] : std::vector<std::pair<std::string, std::string>>{
             {"m10", "monome arc 4"}, {"m1", "   "}, {"M9", "monome 128"}, {"m4", "grid"}})
        feed(session, (OscMessage("/serialosc/device") << id << type << 1000).bytes());
    EXPECT_EQ(session.selectedId(), "M9") << "'M' sorts before 'm'";
    // The first device gave port 1005, so 1000 shows that the port changed together with the id.
    EXPECT_EQ(session.selectedPort(), 1000);

    feed(session, (OscMessage("/serialosc/remove") << std::string("M9")).bytes());
    EXPECT_TRUE(session.selectedRemoved());
    EXPECT_TRUE(session.takeRenotifyRequest());
    // Taking the request clears it, so one removal asks for one new notification.
    EXPECT_FALSE(session.takeRenotifyRequest());
}

TEST(SerialOscSelection, AnIdReplyForAnotherDeviceIsIgnored)
{
    SerialOscSession session;
    feed(session,
         (OscMessage("/serialosc/device") << std::string("m1") << std::string("monome 128") << 1001).bytes());
    session.beginHandshake();
    feed(session, (OscMessage("/sys/id") << std::string("m2")).bytes());
    // The size arrives while only the wrong id has been answered, so the id alone is what keeps
    // the info incomplete. The right id then completes it without the size being sent again.
    feed(session, (OscMessage("/sys/size") << 16 << 8).bytes());
    EXPECT_FALSE(session.infoComplete());
    feed(session, (OscMessage("/sys/id") << std::string("m1")).bytes());
    EXPECT_TRUE(session.infoComplete());
}

TEST(SerialOscKeys, KeysInsideTheGridQueueInOrderAndOthersAreRefused)
{
    auto session = sizedSession(16, 8);
    struct Case
    {
        std::vector<std::uint8_t> datagram;
        SerialOscDrop drop;
    };
    // On a 16 by 8 grid x runs from 0 to 15 and y from 0 to 7, so 16 and 8 are the first values
    // outside. The prefix in front of /grid/key is not compared with the session's own, and any
    // nonzero state, such as the 5 here, is a press.
    const std::vector<Case> cases{
        {(OscMessage("/monome/grid/key") << 3 << 2 << 1).bytes(), SerialOscDrop::none},
        {(OscMessage("/any/prefix/grid/key") << 15 << 7 << 0).bytes(), SerialOscDrop::none},
        {(OscMessage("/grid/key") << 0 << 0 << 5).bytes(), SerialOscDrop::none},
        {(OscMessage("/monome/grid/key") << 16 << 0 << 1).bytes(), SerialOscDrop::keyOutsideGrid},
        {(OscMessage("/monome/grid/key") << 0 << 8 << 1).bytes(), SerialOscDrop::keyOutsideGrid},
        {(OscMessage("/monome/grid/key") << -1 << 2 << 0).bytes(), SerialOscDrop::keyOutsideGrid},
        {(OscMessage("/monome/grid/key") << 1 << 2.0f << 1).bytes(), SerialOscDrop::wrongArguments},
        {(OscMessage("/monome/grid/keys") << 1 << 2 << 1).bytes(), SerialOscDrop::unknownAddress},
    };
    for (const auto& test : cases)
        EXPECT_EQ(
            session.handleDatagram(reinterpret_cast<const char*>(test.datagram.data()), test.datagram.size())
                .drop,
            test.drop);
    std::array<SerialOscKeyEvent, 8> keys{};
    // There is room for eight, so exactly three shows that none of the refused messages left a key
    // behind.
    ASSERT_EQ(session.takeKeys(keys.data(), keys.size()), 3u);
    EXPECT_TRUE(keys[0].x == 3 && keys[0].y == 2 && keys[0].pressed);
    EXPECT_TRUE(keys[1].x == 15 && keys[1].y == 7 && !keys[1].pressed);
    EXPECT_TRUE(keys[2].x == 0 && keys[2].y == 0 && keys[2].pressed);

    SerialOscSession unsized;
    EXPECT_EQ(feed(unsized, (OscMessage("/monome/grid/key") << 0 << 0 << 1).bytes()).drop,
              SerialOscDrop::keyOutsideGrid)
        << "no key counts before the grid's size is known";
}

TEST(SerialOscKeys, AFullQueueRefusesMoreKeysAndKeepsTheFirst)
{
    auto session = sizedSession(8, 8);
    for (std::size_t i = 0; i < SerialOscSession::keyQueueCapacity; ++i)
        ASSERT_EQ(feed(session, (OscMessage("/monome/grid/key") << 1 << 1 << 1).bytes()).drop,
                  SerialOscDrop::none);
    // The extra key differs from the queued ones and is refused at the door; the count stays at
    // the capacity.
    EXPECT_EQ(feed(session, (OscMessage("/monome/grid/key") << 2 << 2 << 1).bytes()).drop,
              SerialOscDrop::keyQueueFull);
    EXPECT_EQ(session.waitingKeys(), SerialOscSession::keyQueueCapacity);
}

TEST(SerialOscSize, OnlyOneTo256PerSideCounts)
{
    // Each side is judged by itself, and one bad side refuses the pair. The largest cases would
    // overflow a 32-bit int if the sides were multiplied: 100000 times 100000 is 10,000,000,000.
    const std::vector<std::pair<std::pair<int, int>, bool>> cases{
        {{16, 8}, true},           {{1, 1}, true},    {{256, 256}, true},
        {{0, 8}, false},           {{8, 0}, false},   {{257, 8}, false},
        {{100000, 100000}, false}, {{-16, 8}, false}, {{2147483647, 2147483647}, false},
    };
    for (const auto& [size, counts] : cases)
    {
        SerialOscSession session;
        const auto outcome = feed(session, (OscMessage("/sys/size") << size.first << size.second).bytes());
        EXPECT_EQ(outcome.drop == SerialOscDrop::none, counts) << size.first << "x" << size.second;
        // A refused size stores neither side: after 0 by 8 the rows are 0 as well, not 8.
        EXPECT_EQ(session.deviceCols(), counts ? size.first : 0);
        EXPECT_EQ(session.deviceRows(), counts ? size.second : 0);
    }
}
} // namespace
