// Truncations and random mutations of the datagrams liblo sends for serialosc's messages, fed to the datagram
// handler: none may crash it, read past the datagram or leave its state outside what the grid thread trusts.

#include "OscMessage.h"
#include "RecordedDatagrams.h"
#include "SerialOscSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// A readable page followed by one that is not, with each datagram placed to end at the boundary: a read
// past its end faults even inside oscpack, which the sanitizers do not instrument.
class GuardedDatagram
{
  public:
    GuardedDatagram()
    {
        page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Both pages start readable and writable; the second loses all access below. A failed
        // mapping becomes a null base, which ready() reports.
        void* memory = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = static_cast<char*>(memory == MAP_FAILED ? nullptr : memory);
        if (base != nullptr)
            ::mprotect(base + page, page, PROT_NONE);
    }
    ~GuardedDatagram()
    {
        if (base != nullptr)
            ::munmap(base, 2 * page);
    }
    bool ready() const { return base != nullptr; }

    SerialOscSession::Outcome feed(SerialOscSession& session, const std::vector<std::uint8_t>& bytes)
    {
        // Anything longer than a page is cut to its first page of bytes, so the start never falls
        // before the mapping.
        const std::size_t size = std::min(bytes.size(), page);
        // With 4096-byte pages a 20-byte datagram starts at offset 4076 and its last byte is at
        // 4095, so reading byte 4096 faults. An empty datagram starts on the boundary itself,
        // where even one read faults.
        char* start = base + page - size;
        if (size > 0)
            std::memcpy(start, bytes.data(), size);
        return session.handleDatagram(start, size);
    }

  private:
    std::size_t page = 0;
    char* base = nullptr;
};

// What the grid thread relies on, whatever arrived.
void expectTrustworthy(SerialOscSession& session)
{
    // Zero is allowed: it is the size before any good size message has arrived.
    EXPECT_GE(session.deviceCols(), 0);
    EXPECT_LE(session.deviceCols(), maxGridSide);
    EXPECT_GE(session.deviceRows(), 0);
    EXPECT_LE(session.deviceRows(), maxGridSide);
    EXPECT_LE(session.deviceCount(), SerialOscSession::maxDevices);
    EXPECT_GE(session.selectedPort(), 0);
    EXPECT_LE(session.selectedPort(), 65535);
    const auto prefix = session.activePrefix().view();
    // An assertion, not an expectation: it leaves this function, so front() is never called on an
    // empty view.
    ASSERT_FALSE(prefix.empty());
    EXPECT_EQ(prefix.front(), '/');
    // Printable ASCII without the space and without the characters in the list. A byte of 0x80 or
    // more fails either way: as a signed char it is negative, as an unsigned one it is above 0x7F.
    for (const char c : prefix)
        EXPECT_TRUE(c > ' ' && c < 0x7F && std::strchr("#*?[{", c) == nullptr) << prefix;

    // Taking the keys also empties the queue of up to 64 of them, which the truncation test relies
    // on when it expects no waiting keys after each cut.
    std::array<SerialOscKeyEvent, 64> keys{};
    const auto taken = session.takeKeys(keys.data(), keys.size());
    for (std::size_t i = 0; i < taken; ++i)
    {
        EXPECT_GE(keys[i].x, 0);
        EXPECT_LT(keys[i].x, maxGridSide);
        EXPECT_GE(keys[i].y, 0);
        EXPECT_LT(keys[i].y, maxGridSide);
    }
}

// Brings the session to a known start with a 16 by 8 grid. Without a size every key message would
// be refused as outside the grid, and the key paths would go untested.
void prime(GuardedDatagram& guard, SerialOscSession& session)
{
    session.reset();
    guard.feed(session, (OscMessage("/sys/size") << 16 << 8).bytes());
}

TEST(SerialOscDatagramFuzz, EveryTruncationOfEveryRecordedDatagram)
{
    GuardedDatagram guard;
    ASSERT_TRUE(guard.ready());
    SerialOscSession session;
    for (const auto& datagram : recordedSerialOscDatagrams())
    {
        prime(guard, session);
        EXPECT_EQ(guard.feed(session, datagram).drop, SerialOscDrop::none) << "the whole datagram is good";
        expectTrustworthy(session);
        // Runs from the empty datagram up to one byte short of the whole. The session is not
        // primed again between cuts, so each one meets the state the whole datagram left.
        for (std::size_t size = 0; size < datagram.size(); ++size)
        {
            const std::vector<std::uint8_t> cut(datagram.begin(), datagram.begin() + static_cast<long>(size));
            guard.feed(session, cut);
            EXPECT_EQ(session.waitingKeys(), 0u) << "a cut key is never a key, size " << size;
            expectTrustworthy(session);
        }
    }
}

// Found by the mutations below: oscpack reads past the datagram on a blob whose length lies, and reads an
// address padded with something else than NUL differently from every other OSC reader.
TEST(SerialOscDatagramFuzz, DatagramsOscpackWouldReadPastAreRefused)
{
    GuardedDatagram guard;
    ASSERT_TRUE(guard.ready());
    const std::vector<std::vector<std::uint8_t>> cases{
        {'/', 's', 'y', 's', '/', 'i', 'd', 0, ',', 's', 'b', 0, 'm', '1', 0, 0, 0x00, 0x00, 0x10, 0x00},
        {'/', 's', 0,   's', '/', 'i', 'd', 0,   ',', 's', 'b', 0,
         'm', '1', '0', '0', '0', '0', '0', '1', 0,   0,   0,   0},
        {'/', 's', 0, 's', '/', 'i', 'd', 0, ',', 's', 0, 0, 'm', '1', 0, 0},
    };
    for (const auto& datagram : cases)
    {
        SerialOscSession session;
        // Being refused is not enough: the empty id below shows that nothing was taken from the
        // datagram before the refusal.
        EXPECT_EQ(guard.feed(session, datagram).drop, SerialOscDrop::malformed);
        EXPECT_TRUE(session.selectedId().empty());
    }
}

TEST(SerialOscDatagramFuzz, RandomMutationsOfRecordedDatagrams)
{
    GuardedDatagram guard;
    ASSERT_TRUE(guard.ready());
    const auto& recorded = recordedSerialOscDatagrams();
    // A fixed seed repeats the same mutations on every run with the same standard library, so a
    // reported iteration can be reached again.
    std::mt19937 random(20261214);
    // Picks from 0 to limit - 1. A limit of zero is answered separately, because limit - 1 would
    // wrap round to the largest size_t.
    const auto below = [&random](std::size_t limit) {
        return limit == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, limit - 1)(random);
    };
    constexpr const char* typeTags = "ifsbhtdScrmTFNI[],";

    // One session lives through the whole run, so a mutated datagram also meets whatever state
    // earlier ones left behind.
    SerialOscSession session;
    prime(guard, session);
    for (int iteration = 0; iteration < 200000; ++iteration)
    {
        auto bytes = recorded[below(recorded.size())];
        const std::size_t mutations = 1 + below(4);
        // One to four changes are stacked on a copy. An erase or a cut can leave no bytes, and the
        // loop then stops, since every change needs a valid position.
        for (std::size_t m = 0; m < mutations && !bytes.empty(); ++m)
        {
            const std::size_t at = below(bytes.size());
            switch (below(7))
            {
            case 0: bytes[at] = static_cast<std::uint8_t>(below(256)); break;
            case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
            case 2: bytes[at] = 0; break;
            case 3: bytes[at] = static_cast<std::uint8_t>(typeTags[below(std::strlen(typeTags))]); break;
            case 4: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
            case 5:
                bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<std::uint8_t>(below(256)));
                break;
            default:
                bytes.resize(at); // cut
                break;
            }
        }
        guard.feed(session, bytes);
        // Memory faults show on every iteration; the state is checked only on each 64th, which
        // also drains waiting keys.
        if (iteration % 64 == 0)
        {
            expectTrustworthy(session);
            // Failed expectations do not stop a test, so this ends it at the first bad check. A
            // failure after iteration 128 was caused somewhere in iterations 65 to 128.
            if (::testing::Test::HasFailure())
                FAIL() << "after iteration " << iteration;
        }
        // Restores the 16 by 8 grid in case mutated messages changed it. As 4096 is a multiple of
        // 64, the state is always checked just before it is thrown away here.
        if (iteration % 4096 == 0)
            prime(guard, session);
    }
}
} // namespace
