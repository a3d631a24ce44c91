#pragma once

// Audio files for import tests, made by sox (the outside reference), and sox's own reading of them as raw
// 32-bit float samples.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorl::test
{
// Runs a program and answers whether it exited with 0.
inline bool runTool(const juce::StringArray& command, juce::String* output = nullptr)
{
    juce::ChildProcess child;
    if (!child.start(command))
        return false;
    const auto text = child.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    return child.waitForProcessToFinish(120000) && child.getExitCode() == 0;
}

// sox with the given arguments; fails the calling test through the answer.
inline bool sox(const juce::StringArray& arguments)
{
    juce::StringArray command{"sox"};
    command.addArray(arguments);
    return runTool(command);
}

// Interleaved samples as sox decodes the file, in 32-bit float.
inline std::vector<float> soxSamples(const juce::File& file)
{
    const auto raw = file.getSiblingFile(file.getFileNameWithoutExtension() + "-reference.f32");
    if (!sox(
            {file.getFullPathName(), "-t", "raw", "-e", "floating-point", "-b", "32", raw.getFullPathName()}))
        return {};
    juce::MemoryBlock block;
    raw.loadFileAsData(block);
    std::vector<float> samples(block.getSize() / sizeof(float));
    std::memcpy(samples.data(), block.getData(), samples.size() * sizeof(float));
    return samples;
}

// A RIFF/WAVE header of 44 bytes followed by the given data bytes; the declared data size may lie.
inline juce::MemoryBlock wavBytes(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                                  std::uint16_t bits, std::uint32_t declaredDataBytes, const void* data,
                                  std::size_t dataBytes)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    out.write("RIFF", 4);
    out.writeInt(
        static_cast<int>(std::min<std::uint64_t>(36u + std::uint64_t{declaredDataBytes}, 0xFFFFFFFFu)));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(static_cast<short>(format));
    out.writeShort(static_cast<short>(channels));
    out.writeInt(static_cast<int>(rate));
    out.writeInt(static_cast<int>(rate * blockAlign));
    out.writeShort(static_cast<short>(blockAlign));
    out.writeShort(static_cast<short>(bits));
    out.write("data", 4);
    out.writeInt(static_cast<int>(declaredDataBytes));
    if (dataBytes > 0)
        out.write(data, dataBytes);
    return out.getMemoryBlock();
}
} // namespace vorl::test
