/*
 * Stresses one voice shared by two threads: a spawned thread renders 3000 blocks of 128 frames
 * while the test's own thread runs 20000 steps of changes and reads. Value changes travel through
 * a mailbox that the rendering thread empties before each block, so the voice's values are touched
 * from that thread alone until it is joined. Switches, jumps and queries go straight to the voice.
 * A failed render or a non-finite sample comes back through an atomic flag, read after the join,
 * when the test thread takes over the mailbox and the rendering to check the final state.
 */
#include "PatchMailbox.h"
#include "VoiceRig.h"

#include "engine/PlayHeadSnapshot.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using vorl::EngineStatus;
using vorl::Voice;
using vorl::testing::VoiceRig;

// The audio thread renders (and switches recording between blocks) while another thread changes values (posted
// as patches the audio thread applies at block start), switches playback, jumps and reads everything back. Run
// under ThreadSanitizer this shows the voice's hand-offs are race-free; without it, that nothing read back is
// ever torn or out of range.
TEST(VoiceThreads, SettersSwitchesJumpsAndQueriesRunAlongsideRender)
{
    VoiceRig rig(4096, 500, 3500);
    rig.input = [](std::uint64_t t) { return std::sin(0.003 * static_cast<double>(t)); };
    rig.voice->setPlaybackEnabled(true);
    std::atomic<bool> finiteOutput{true};
    vorl::testing::PatchMailbox<1> mailbox;

    std::thread audio(
        [&]
        {
            std::vector<double> in(128), out(128);
            for (std::uint64_t block = 0; block < 3000; ++block)
            {
                // Recording is on for 64 blocks and off for the next 64, beginning with on at
                // block 0.
                if (block % 64 == 0)
                    rig.voice->setRecordEnabled(block % 128 == 0);
                mailbox.take([&](std::size_t, const vorl::LoopParameterPatch& patch)
                             { rig.voice->values().apply(patch); });
                for (std::size_t i = 0; i < in.size(); ++i)
                    in[i] = rig.input(block * 128 + i);
                // Clock and input both count from block * 128, so block 2 starts at time 256 with
                // the input's sample for 256.
                rig.voice->setClock(block * 128);
                const vorl::VoiceRenderIo io{in.data(),  in.data(),  nullptr, nullptr,
                                             out.data(), out.data(), 128};
                if (rig.voice->render(io) != EngineStatus::ok)
                    finiteOutput = false;
                for (double v : out)
                    if (!std::isfinite(v))
                        finiteOutput = false;
            }
        });

    Voice& voice = *rig.voice;
    vorl::PlayHeadSnapshot shots[Voice::maxPlayHeadSnapshots];
    // One patch serves the whole loop, so a post also carries the fields that earlier steps set.
    vorl::LoopParameterPatch patch;
    for (int i = 0; i < 20000; ++i)
    {
        switch (i % 10)
        {
        case 0:
            // i is a multiple of 10 here and i % 81 still reaches 0 to 80, so rates run from -4.0
            // through 0 to 4.0, the bound checked on the snapshots below.
            patch.playbackRate = -4.0 + (i % 81) * 0.1;
            mailbox.post(0, patch);
            break;
        case 1:
            patch.pan = (i % 21) * 0.1 - 1.0;
            patch.panRampSeconds = 0.001 * (i % 5);
            mailbox.post(0, patch);
            break;
        case 2:
            // Gains of 0.5 to 3.0 in dB: a remainder of 1 gives about -6 dB, 6 gives about +9.5
            // dB, and 0 stands for silence, whose logarithm has no finite value.
            patch.volumeDb =
                i % 7 == 0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10((i % 7) * 0.5);
            patch.recordKeepGain = (i % 3) * 0.5;
            patch.recordNewGain = 1.0 - (i % 3) * 0.5;
            mailbox.post(0, patch);
            break;
        case 3: voice.setPlaybackEnabled(i % 20 != 3); break;
        case 4: ASSERT_EQ(voice.jumpToFraction((i % 11) * 0.1), EngineStatus::ok); break;
        case 5:
            patch.fadeSeconds = 0.001 * (i % 13);
            patch.recordFadeSeconds = 0.002 * (i % 4);
            patch.keepFilterHz = i % 2 ? 500.0 : 0.0;
            mailbox.post(0, patch);
            break;
        case 6:
        {
            if (!patch.note)
                patch.note.emplace();
            patch.note->resetEverySeconds = (i % 4) * 0.01;
            mailbox.post(0, patch);
            voice.jumpToSeconds(0.02 * (i % 7), voice.getActiveRate());
            break;
        }
        default:
        {
            const std::uint32_t count = voice.getPlayHeadSnapshots(shots, Voice::maxPlayHeadSnapshots);
            ASSERT_LE(count, Voice::maxPlayHeadSnapshots);
            for (std::uint32_t k = 0; k < count; ++k)
            {
                ASSERT_GE(shots[k].phase, 0.0);
                ASSERT_LT(shots[k].phase, 1.0);
                ASSERT_LE(std::abs(shots[k].rate), 4.0);
            }
            const double seconds = voice.getPublishedPositionSeconds();
            // A head still crossfading out after a fast wrap may run past the buffer end (reads wrap
            // modulo the capacity), so only a torn or garbage value is a fault here.
            ASSERT_TRUE(std::isfinite(seconds));
            ASSERT_GT(seconds, -4096.0 / VoiceRig::rateHz);
            ASSERT_LT(seconds, 2.0 * 4096.0 / VoiceRig::rateHz);
            ASSERT_LE(voice.getRecordedStart(), voice.getRecordedEnd());
            ASSERT_LE(voice.getRecordedEnd(), 4096u);
            ASSERT_LE(std::abs(voice.getPanCurrent()), 1.0);
            ASSERT_LE(voice.getVolumeCurrent(), Voice::maxVolumeGain);
            ASSERT_TRUE(voice.isConfigured());
            break;
        }
        }
    }
    voice.setPlaybackEnabled(false);
    patch.playbackRate = 1.0;
    mailbox.post(0, patch);
    audio.join();
    // The audio thread may have rendered its last block before the final post, leaving that patch
    // in the mailbox. With the thread joined, this one may apply it, so the rate of 1.0 checked
    // below doesn't depend on timing.
    mailbox.take([&](std::size_t, const vorl::LoopParameterPatch& last) { voice.values().apply(last); });
    EXPECT_TRUE(finiteOutput);
    EXPECT_FALSE(voice.isPlaybackEnabled());
    rig.render(2000);
    EXPECT_FALSE(voice.isPlaybackEnabled());
    EXPECT_EQ(voice.getActiveRate(), 1.0);
}
