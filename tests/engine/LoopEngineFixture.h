/*
 * Supplies engine tests with a prepared engine and with loops over buffers that the fixture owns.
 * A test creates loops through createLoop, or through request when it wants to alter the request
 * first, then renders blocks and drains the events. Each request adds one pair of buffers, which
 * the test can reach by creation order to seed or inspect samples.
 */
#pragma once

#include "engine/LooperEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// An engine at 48 kHz with four slots and loops over small caller-owned buffers (0.1 s each).
class LoopEngineFixture : public ::testing::Test
{
  protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr std::uint32_t slotCount = 4;
    static constexpr std::uint32_t blockFrames = 256;
    static constexpr std::uint32_t capacityFrames = 4800;

    struct LoopBuffers
    {
        std::vector<double> left = std::vector<double>(capacityFrames);
        std::vector<double> right = std::vector<double>(capacityFrames);

        // The right channel gets the negated value, so swapped or merged channels show up in a
        // comparison.
        void fill(double value)
        {
            std::fill(left.begin(), left.end(), value);
            std::fill(right.begin(), right.end(), -value);
        }
    };

    void SetUp() override
    {
        ASSERT_EQ(engine->prepare({sampleRate, slotCount, blockFrames}), vorl::EngineStatus::ok);
    }

    static double seconds(std::uint32_t frames) { return frames / sampleRate; }

    vorl::LoopCreateRequest request(std::uint32_t startFrame, std::uint32_t lengthFrames)
    {
        // Buffers sit behind unique_ptr, so a reference from buffersOf stays valid when a later
        // request grows the vector.
        auto& buffers = loopBuffers.emplace_back(std::make_unique<LoopBuffers>());
        vorl::LoopCreateRequest created;
        created.left = buffers->left.data();
        created.right = buffers->right.data();
        created.capacityFrames = capacityFrames;
        created.startSeconds = seconds(startFrame);
        created.lengthSeconds = seconds(lengthFrames);
        return created;
    }

    vorl::VoiceHandle createLoop(std::uint32_t startFrame = 0, std::uint32_t lengthFrames = capacityFrames)
    {
        const auto created = engine->createLoop(request(startFrame, lengthFrames));
        // EXPECT is used because GoogleTest's ASSERT macros need a function returning void; the
        // handle is returned even after a failure.
        EXPECT_EQ(created.status, vorl::EngineStatus::ok);
        return created.handle;
    }

    // The index counts calls to request, including those whose loop was never created or was
    // refused.
    LoopBuffers& buffersOf(std::size_t creationIndex) { return *loopBuffers[creationIndex]; }

    // Renders blocks of a constant input; every block must succeed.
    void render(std::uint32_t blocks, double input = 0.0, std::uint32_t frames = blockFrames)
    {
        std::vector<double> in(frames, input), outLeft(frames), outRight(frames);
        // A failed ASSERT leaves only this function, not the calling test. Both input channels
        // share one array.
        for (std::uint32_t b = 0; b < blocks; ++b)
            ASSERT_EQ(engine->processBlock({in.data(), in.data(), outLeft.data(), outRight.data(), frames}),
                      vorl::EngineStatus::ok);
    }

    std::vector<vorl::EngineEvent> drain()
    {
        std::vector<vorl::EngineEvent> events(vorl::EngineCommandQueue::eventCapacity);
        const auto drained = engine->drainEvents(events.data(), events.size());
        EXPECT_EQ(drained.status, vorl::EngineStatus::ok);
        events.resize(drained.count);
        return events;
    }

    std::vector<vorl::EngineEvent> drainKind(vorl::EngineEventKind kind)
    {
        std::vector<vorl::EngineEvent> matching;
        // Events of other kinds are dropped here, so a test that needs several kinds from the same
        // stretch should call drain once and sort them itself.
        for (const auto& event : drain())
            if (event.kind == kind)
                matching.push_back(event);
        return matching;
    }

    std::unique_ptr<vorl::LooperEngine> engine = std::make_unique<vorl::LooperEngine>();
    std::vector<std::unique_ptr<LoopBuffers>> loopBuffers;
};
