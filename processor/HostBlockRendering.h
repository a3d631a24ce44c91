#pragma once

#include "engine/EngineStatus.h"
#include "engine/EngineTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorl
{
// The engine's double-precision block buffers, sized outside the audio callback to the engine's longest block.
struct EngineBlockScratch
{
    std::vector<double> inputLeft, inputRight, outputLeft, outputRight;

    void resize(std::size_t frames)
    {
        for (auto* samples : {&inputLeft, &inputRight, &outputLeft, &outputRight})
            samples->assign(frames, 0.0);
    }

    std::size_t frames() const noexcept { return inputLeft.size(); }
};

// The host's float channels of one block, input and output possibly the same memory. A mono block passes its
// one channel as both inputs and leaves outputRight null; a block without channels passes nulls: it renders
// silence and writes nothing.
struct HostBlockChannels
{
    const float* inputLeft = nullptr;
    const float* inputRight = nullptr;
    float* outputLeft = nullptr;
    float* outputRight = nullptr;
};

// Renders frames [from, to) of a host block through renderEngine in calls of at most the scratch's length,
// converting the host's floats to the engine's doubles and back, so a host block of any length plays exactly as
// the same audio in engine-sized blocks. A call that fails leaves its frames silent, never the raw input, and
// the rest of the range still renders; onFailure(status, frames) hears of each failed call.
template <typename RenderEngine, typename OnFailure>
void renderHostRange(const HostBlockChannels& host, int from, int to, EngineBlockScratch& scratch,
                     RenderEngine&& renderEngine, OnFailure&& onFailure) noexcept
{
    const int pieceFrames = static_cast<int>(scratch.frames());
    if (pieceFrames == 0)
    {
        for (float* output : {host.outputLeft, host.outputRight})
            if (output != nullptr && to > from)
                std::fill(output + from, output + to, 0.0f);
        onFailure(EngineStatus::invalid_state, to - from);
        return;
    }
    for (int start = from; start < to; start += pieceFrames)
    {
        const int frames = std::min(pieceFrames, to - start);
        for (int i = 0; i < frames; ++i)
        {
            scratch.inputLeft[i] = host.inputLeft != nullptr ? host.inputLeft[start + i] : 0.0;
            scratch.inputRight[i] = host.inputRight != nullptr ? host.inputRight[start + i] : 0.0;
        }
        const EngineBlock block{scratch.inputLeft.data(), scratch.inputRight.data(),
                                scratch.outputLeft.data(), scratch.outputRight.data(),
                                static_cast<std::uint32_t>(frames)};
        if (const EngineStatus status = renderEngine(block); status != EngineStatus::ok)
        {
            std::fill_n(scratch.outputLeft.begin(), frames, 0.0);
            std::fill_n(scratch.outputRight.begin(), frames, 0.0);
            onFailure(status, frames);
        }
        for (int i = 0; i < frames; ++i)
        {
            if (host.outputLeft != nullptr)
                host.outputLeft[start + i] = static_cast<float>(scratch.outputLeft[i]);
            if (host.outputRight != nullptr)
                host.outputRight[start + i] = static_cast<float>(scratch.outputRight[i]);
        }
    }
}
} // namespace vorl
