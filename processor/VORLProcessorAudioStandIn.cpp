// Stand-in audio callback until the full callback lands (host transport, grid dispatch, threshold search,
// MIDI, engine events): it runs the control hand-offs and renders the host block through the engine in pieces
// of at most the engine's longest block.
#include "VORLProcessor.h"

// Sizes the four scratch buffers that processBlock renders through. Their length also caps its
// pieces, so a negative count, taken as 0, leaves them empty and no piece is rendered.
void VORLProcessor::resizeBlockScratch(int frames)
{
    const auto size = static_cast<std::size_t>(std::max(frames, 0));
    for (auto* scratch : {&inputLeft, &inputRight, &outputLeft, &outputRight})
        scratch->assign(size, 0.0);
}

void VORLProcessor::releaseMidiState() {}

void VORLProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const juce::AudioProcessLoadMeasurer::ScopedTimer measure(loadMeasurer, buffer.getNumSamples());
    // The destructor lowers the flag on every way out, including the early return below.
    struct AudioCallbackScope
    {
        AudioCallbackScope() { inAudioCallback = true; }
        ~AudioCallbackScope() { inAudioCallback = false; }
    } const onAudioThread;

    const int frames = buffer.getNumSamples();
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear(channel, 0, frames);
    // Leaves the input in the buffer. Past this point there is at least one channel, so
    // rightChannel cannot be negative.
    if (!isEngineReady() || frames == 0 || buffer.getNumChannels() == 0)
        return;

    // The flag is up only while the control state is rebuilt; a change is marked dirty before the
    // publication step runs.
    controlState.inControlIntake = true;
    const bool changed = rebuildControlState();
    controlState.inControlIntake = false;
    if (changed)
        markControlStateDirty();
    publishDueSnapshots(juce::Time::getMillisecondCounterHiRes() / 1000.0);

    // With one channel this is 0, and both engine inputs read that channel.
    const int rightChannel = std::min(1, buffer.getNumChannels() - 1);
    // With a limit of 512, a block of 1200 frames runs as 512, 512 and 176. A limit of 0 must skip
    // the loop, since the offset would never advance.
    const int pieceLimit = static_cast<int>(std::min<std::size_t>(engineMaxBlockSize, inputLeft.size()));
    for (int offset = 0; offset < frames && pieceLimit > 0; offset += pieceLimit)
    {
        const int piece = std::min(pieceLimit, frames - offset);
        const float* left = buffer.getReadPointer(0, offset);
        const float* right = buffer.getReadPointer(rightChannel, offset);
        for (int i = 0; i < piece; ++i)
        {
            inputLeft[static_cast<std::size_t>(i)] = left[i];
            inputRight[static_cast<std::size_t>(i)] = right[i];
        }
        const vorl::EngineBlock block{inputLeft.data(), inputRight.data(), outputLeft.data(),
                                      outputRight.data(), static_cast<std::uint32_t>(piece)};
        // A failed piece keeps its input in the buffer, and the next piece still runs.
        if (engine.processBlock(block) != vorl::EngineStatus::ok)
            continue;
        float* outLeft = buffer.getWritePointer(0, offset);
        for (int i = 0; i < piece; ++i)
            outLeft[i] = static_cast<float>(outputLeft[static_cast<std::size_t>(i)]);
        // In mono the engine's right output is dropped, so it does not overwrite the left just
        // written.
        if (rightChannel == 0)
            continue;
        float* outRight = buffer.getWritePointer(1, offset);
        for (int i = 0; i < piece; ++i)
            outRight[i] = static_cast<float>(outputRight[static_cast<std::size_t>(i)]);
    }
}
