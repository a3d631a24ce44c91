#pragma once

#include "EngineStatus.h"

#include <cstdint>

namespace vorl
{
// Fixed for the engine's life until the next prepare.
struct EngineConfig
{
    double sampleRate = 0.0;         // > 0
    std::uint32_t voiceCapacity = 0; // voice slots, > 0
    std::uint32_t maxBlockSize = 0;  // longest block in frames, > 0
};

// One block. The inputs are read before the outputs are first written, so they may be the same arrays.
struct EngineBlock
{
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    std::uint32_t numSamples = 0;
};

struct EngineValueResult
{
    EngineStatus status = EngineStatus::ok;
    double value = 0.0;
};

struct EngineCountResult
{
    EngineStatus status = EngineStatus::ok;
    std::uint64_t count = 0;
};
} // namespace vorl
