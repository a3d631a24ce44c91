// The head debug lines as the printing thread writes them: the texts people grep for, one table row a kind.
#include "engine/VoiceDebugTrace.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{
using vorl::PlayHead;
using vorl::PlayHeadState;
using vorl::VoiceDebugRecord;
using vorl::VoiceDebugTrace;
using Kind = VoiceDebugRecord::Kind;

// One row of the table: a record and the exact text it must give, line ends included.
struct TraceLineCase
{
    VoiceDebugRecord record;
    const char* text;
};

// A record with the same base values for whichever kind is asked for; the tests then set what
// their kind needs, and flags left alone print as 0. The three heads differ in state, position and
// rate, so a line that took a value from the wrong head would show it.
VoiceDebugRecord traced(Kind kind)
{
    VoiceDebugRecord record;
    record.kind = kind;
    record.voice = 3;
    record.seconds = 1.25;
    record.loopStart = 480;
    record.loopEnd = 96000;
    record.active = PlayHead{PlayHeadState::Playing, 1200.5, 1.5, 1.0, 0.0};
    record.inactive = PlayHead{PlayHeadState::FadeOut, 95990.25, -0.5, 0.5, 0.0};
    record.newInactive = PlayHead{PlayHeadState::Stopped, 7.0, 1.0, 0.0, 0.0};
    return record;
}

std::string formatted(const VoiceDebugRecord& record)
{
    std::array<char, 1024> text{};
    const std::size_t length = VoiceDebugTrace::format(record, text.data(), text.size());
    // Built from the returned length rather than up to the terminator, so a wrong length shows up
    // as missing or extra characters.
    return std::string(text.data(), length);
}

TEST(VoiceDebugTrace, EachKindKeepsItsLine)
{
    auto playback = traced(Kind::playbackSwitch);
    playback.on = true;
    auto record = traced(Kind::recordSwitch);
    record.previous = true;
    record.recordState = 2;
    // Being outside the window, with a forced cut, adds a second line; the plain windowSet row
    // gives just the first.
    auto window = traced(Kind::windowSet);
    window.outside = true;
    window.forceCut = true;
    auto block = traced(Kind::block);
    block.playRequested = true;
    block.audible = true;
    block.recordState = 1;
    // In a cut, active is the head that sounded before, inactive the one that takes over and
    // newInactive the one left behind. That is why newActive prints the position 95990.25.
    auto cut = traced(Kind::cut);
    cut.cutKind = "wrap";
    cut.audible = true;
    cut.target = 480.0;
    cut.oldInactiveState = PlayHeadState::FadeIn;
    // A silent cut has a shorter form, with the left-behind head's state alone, and reads
    // "explicit" though no cut kind is set here.
    auto silentCut = traced(Kind::silentCut);
    silentCut.target = -3.0;

    const TraceLineCase cases[] = {
        {playback, "[HEADDBG_CMD voice=3 t=1.250s setPlaybackEnabled(1) prev=0\n"},
        {record, "[HEADDBG_CMD voice=3 t=1.250s setRecordEnabled(0) prev=1 state=2\n"},
        {traced(Kind::windowSet),
         "[HEADDBG_BOUNDARY_SET voice=3 t=1.250s loop=[480,96000) phase=1200.50 outside=0 "
         "forceCut=0 activeState=Playing activeRate=1.5000]\n"},
        {window, "[HEADDBG_BOUNDARY_SET voice=3 t=1.250s loop=[480,96000) phase=1200.50 outside=1 forceCut=1 "
                 "activeState=Playing activeRate=1.5000]\n"
                 "[HEADDBG_BOUNDARY voice=3 t=1.250s outside=1 forceCut=1 phase=1200.50 loop=[480,96000) "
                 "activeState=Playing activeRate=1.5000\n"},
        {block, "[HEADDBG voice=3 t=1.250s req=1 aud=1 fullStop=0 recEn=0 recState=1 loop=[480,96000) "
                "active{phase=1200.50 rate=1.5000 state=Playing} inactive{phase=95990.25 rate=-0.5000 "
                "state=FadeOut}\n"},
        {cut,
         "[HEADDBG_CUT kind=wrap audible=1 target=480.00 oldActive{phase=1200.50 rate=1.5000 state=Playing} "
         "oldInactiveState=FadeIn newActive{phase=95990.25 rate=-0.5000 state=FadeOut} "
         "newInactive{phase=7.00 rate=1.0000 state=Stopped}]\n"},
        {silentCut,
         "[HEADDBG_CUT kind=explicit audible=0 target=-3.00 oldActive{phase=1200.50 rate=1.5000 "
         "state=Playing} newActive{phase=95990.25 rate=-0.5000 state=FadeOut} inactiveState=Stopped]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatted(c.record), c.text);
}

TEST(VoiceDebugTrace, TextLongerThanTheRoomIsCutAndTerminated)
{
    // Room for 15 characters and the terminator, which is exactly "[HEADDBG voice=".
    std::array<char, 16> text{};
    const std::size_t length = VoiceDebugTrace::format(traced(Kind::block), text.data(), text.size());
    // The length counts what was written, not what the whole line would have needed, as snprintf
    // would return.
    EXPECT_EQ(length, text.size() - 1);
    EXPECT_EQ(std::string(text.data()), "[HEADDBG voice=");
}
} // namespace
