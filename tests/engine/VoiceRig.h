/*
 * Drives a real voice in tests as an audio callback would, feeding it generated input and
 * collecting what comes out. The constructor configures the voice on buffers the rig owns and
 * connects the queue; render then sets the engine clock, renders a block, appends its output and
 * drains its events before starting the next. The clock field is shared by the input function and
 * the voice, so a test can move it between renders to choose the engine time of the next block.
 */
#pragma once

#include "engine/EngineCommandQueue.h"
#include "engine/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace vorl::testing
{
// A configured voice over small caller-owned buffers, rendered block by block with its events drained from a
// real event queue.
struct VoiceRig
{
    static constexpr double rateHz = 48000.0;
    static constexpr std::uint32_t blockFrames = 128;

    std::vector<double> left;
    std::vector<double> right;
    // Declared before the voice, as are the sample buffers, so that the voice is destroyed first
    // and does not outlive what it points to.
    std::unique_ptr<EngineCommandQueue> queue = std::make_unique<EngineCommandQueue>();
    std::unique_ptr<Voice> voice = std::make_unique<Voice>();
    std::uint64_t clock = 0;
    std::vector<double> outLeft;
    std::vector<double> outRight;
    std::vector<EngineEvent> events;
    // Input of the frame at an engine time; the default is silence.
    std::function<double(std::uint64_t)> input = [](std::uint64_t) { return 0.0; };

    VoiceRig(std::uint32_t capacity, std::uint32_t start, std::uint32_t end, double fadeSeconds = 0.01,
             std::uint32_t index = 0)
        : left(capacity, 0.0), right(capacity, 0.0)
    {
        VoiceConfig config;
        config.sampleRate = rateHz;
        config.left = left.data();
        config.right = right.data();
        config.capacityFrames = capacity;
        config.windowStartFrame = start;
        config.windowEndFrame = end;
        config.fadeSeconds = fadeSeconds;
        config.voiceIndex = index;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(voice->configure(config), EngineStatus::ok);
        voice->setEventQueue(queue.get());
        voice->setClock(0);
    }

    // Renders frames in blocks of at most blockFrames; the output of every frame is kept.
    void render(std::uint64_t frames, std::uint32_t block = blockFrames)
    {
        std::vector<double> inL(block), inR(block), oL(block), oR(block);
        while (frames > 0)
        {
            // The last block may be short: 300 frames render as 128, 128 and 44.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, block));
            for (std::uint32_t i = 0; i < n; ++i)
            {
                inL[i] = input(clock + i);
                // The right input is the left one negated, so the two channels can be told apart.
                inR[i] = -inL[i];
            }
            VoiceRenderIo io;
            io.inputLeft = inL.data();
            io.inputRight = inR.data();
            io.outputLeft = oL.data();
            io.outputRight = oR.data();
            io.numFrames = n;
            voice->setClock(clock);
            ASSERT_EQ(voice->render(io), EngineStatus::ok);
            outLeft.insert(outLeft.end(), oL.begin(), oL.begin() + n);
            outRight.insert(outRight.end(), oR.begin(), oR.begin() + n);
            clock += n;
            frames -= n;
            drain();
        }
    }

    void drain()
    {
        EngineEvent buffer[256];
        std::uint64_t count = 0;
        // One call returns at most 256 events, so it repeats until the queue reports zero.
        while ((count = queue->drainEvents(buffer, 256)) > 0)
            events.insert(events.end(), buffer, buffer + count);
    }

    std::vector<EngineEvent> eventsOf(EngineEventKind kind) const
    {
        std::vector<EngineEvent> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [kind](const EngineEvent& e) { return e.kind == kind; });
        return found;
    }

    double activeFrame() const { return voice->getActivePositionSeconds() * rateHz; }
};
} // namespace vorl::testing
