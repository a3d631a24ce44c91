/*
 * Renders a set of loops into the caller's stereo block and mixes them with the live input.
 * prepare allocates the buffers and resets levels and clock; until it has succeeded, the other
 * public calls here answer invalid_state. In processBlock, level requests, clears and queued
 * commands land first, then input gains are applied, routing builds the loops' inputs from earlier
 * outputs, voices render, the reverb processes their sum, and wet and dry are mixed. The sample
 * clock stands at the block's start throughout and moves on only at the end.
 */
#include "engine/LooperEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace vorl
{
namespace
{
// Minus infinity decibels is a gain of exactly 0, where a finite floor would still let a trace of
// the signal through.
constexpr double silentDb = -std::numeric_limits<double>::infinity();
constexpr double defaultInputLevelDb = 0.0;
constexpr double defaultDryLevelDb = silentDb; // nothing of the input is heard unless asked for
constexpr double defaultWetLevelDb = 0.0;

// A non-finite input sample would be recorded into loops, fed to other loops and the reverb and never leave
// again: it enters as silence.
double finiteOrSilence(double sample) noexcept
{
    return std::isfinite(sample) ? sample : 0.0;
}
} // namespace

LooperEngine::LooperEngine() = default;
LooperEngine::~LooperEngine() = default;

// Replaces the whole setup: slots, scratch buffers, levels, reverb state and clock all start
// afresh, so levels set before the call have to be set again. It allocates and must not overlap
// processBlock.
EngineStatus LooperEngine::prepare(const EngineConfig& config) noexcept
{
    // The rate test is written as a negated comparison so that NaN, which compares false with
    // everything, is refused along with zero and negative rates.
    if (!(config.sampleRate > 0.0) || !std::isfinite(config.sampleRate) || config.voiceCapacity == 0 ||
        config.maxBlockSize == 0)
        return EngineStatus::invalid_argument;

    // Widened before multiplying, so that where size_t has 64 bits a large product cannot wrap as
    // it would in 32: 65536 voices of 65536 frames would come out as 0.
    const std::size_t voiceFrames = std::size_t{config.voiceCapacity} * config.maxBlockSize;
    // Everything is built aside first, so a configuration too large to allocate leaves the old one in place.
    try
    {
        LoopSlots newSlots(prepared, config.voiceCapacity, config.sampleRate);
        std::vector<double> outLeft(voiceFrames), outRight(voiceFrames), inLeft(voiceFrames),
            inRight(voiceFrames);
        std::vector<double*> outLeftPtrs(config.voiceCapacity), outRightPtrs(config.voiceCapacity),
            inLeftPtrs(config.voiceCapacity), inRightPtrs(config.voiceCapacity);
        std::vector<std::uint32_t> newActiveList;
        // Room for every slot is reserved here so that push_back in processBlock never allocates
        // on the audio thread.
        newActiveList.reserve(config.voiceCapacity);
        std::vector<std::uint8_t> newSilent(config.voiceCapacity);
        std::vector<double> gainedL(config.maxBlockSize), gainedR(config.maxBlockSize),
            dry(config.maxBlockSize), wet(config.maxBlockSize);
        reverbBus.prepare(config.sampleRate, config.maxBlockSize, config.voiceCapacity);

        for (std::uint32_t i = 0; i < config.voiceCapacity; ++i)
        {
            // Voices lie one after another in each buffer: with blocks of 512 frames, voice 2
            // starts at frame 1024 and ends before 1536.
            const std::size_t offset = std::size_t{i} * config.maxBlockSize;
            outLeftPtrs[i] = outLeft.data() + offset;
            outRightPtrs[i] = outRight.data() + offset;
            inLeftPtrs[i] = inLeft.data() + offset;
            inRightPtrs[i] = inRight.data() + offset;
        }

        sampleRate = config.sampleRate;
        maxBlockSize = config.maxBlockSize;
        sampleClock.store(0, std::memory_order_relaxed);
        // Assigned into the existing member because windows, loader, transport and the other areas
        // hold references to it; its address must not change.
        slots = std::move(newSlots);
        // Swapping vectors keeps their storage where it is, so the pointers computed above stay
        // valid once the tables are swapped in too. A copy here would leave the tables pointing at
        // freed memory.
        voiceOutputLeft.swap(outLeft);
        voiceOutputRight.swap(outRight);
        voiceInputLeft.swap(inLeft);
        voiceInputRight.swap(inRight);
        outputLeftTable.swap(outLeftPtrs);
        outputRightTable.swap(outRightPtrs);
        inputLeftTable.swap(inLeftPtrs);
        inputRightTable.swap(inRightPtrs);
        activeList.swap(newActiveList);
        silentVoices.swap(newSilent);
        gainedLeft.swap(gainedL);
        gainedRight.swap(gainedR);
        dryGains.swap(dry);
        wetGains.swap(wet);
    }
    catch (const std::bad_alloc&)
    {
        // Returns ahead of the level resets, the queue discard and the prepared flag, so an engine
        // that was prepared before still counts as prepared.
        return EngineStatus::capacity_exceeded;
    }

    inputLevel.resetTo(defaultInputLevelDb);
    dryLevel.resetTo(defaultDryLevelDb);
    wetLevel.resetTo(defaultWetLevelDb);
    reverbBus.reset();
    // Commands queued against the old clock and the old loops mean nothing now.
    commandQueue.discardCommands();
    // Stored last with release order: a thread that reads true with acquire also sees everything
    // prepare wrote before it.
    prepared.store(true, std::memory_order_release);
    return EngineStatus::ok;
}

EngineStatus LooperEngine::processBlock(const EngineBlock& block) noexcept
{
    if (!prepared.load(std::memory_order_acquire))
        return EngineStatus::invalid_state;
    const std::uint32_t n = block.numSamples;
    // An empty block succeeds before the pointers are checked, so they may be null; no request or
    // command is taken in and the clock stays put.
    if (n == 0)
        return EngineStatus::ok;
    if (block.inputLeft == nullptr || block.inputRight == nullptr || block.outputLeft == nullptr ||
        block.outputRight == nullptr)
        return EngineStatus::null_pointer;
    if (n > maxBlockSize)
        return EngineStatus::invalid_argument;

    const std::uint64_t blockStart = sampleClock.load(std::memory_order_relaxed);
    // Requests, clears and commands are taken in before any voice begins its block, so beginBlock,
    // the routing and the render all see the same settled state.
    inputLevel.takeRequests(sampleRate);
    dryLevel.takeRequests(sampleRate);
    wetLevel.takeRequests(sampleRate);
    slots.performRequestedClears();
    commandQueue.intake(blockStart, n, &LooperEngine::applyCommandThunk, this);

    for (std::uint32_t k = 0; k < n; ++k)
    {
        // Each level steps once per frame and serves both channels. Wet and dry gains are kept in
        // arrays because they are needed only after the voices have rendered.
        const double inputGain = inputLevel.step();
        // The check follows the gain because the product can turn bad by itself: a gain of 0 times
        // an infinite sample is NaN. The block's input is not read after this loop, so the caller
        // may pass the same buffers for input and output.
        gainedLeft[k] = finiteOrSilence(inputGain * block.inputLeft[k]);
        gainedRight[k] = finiteOrSilence(inputGain * block.inputRight[k]);
        dryGains[k] = dryLevel.step();
        wetGains[k] = wetLevel.step();
    }

    // Clearing keeps the reserved capacity. Entries of silentVoices are refreshed only for the
    // slots listed here; those of inactive slots may be stale.
    activeList.clear();
    for (std::uint32_t i = 0; i < slots.capacity(); ++i)
    {
        if (!slots.isActive(i))
            continue;
        activeList.push_back(i);
        // A loop that will be silent in this block reads no input: the routing need not build it.
        Voice& voice = slots.voice(i);
        voice.setClock(blockStart);
        silentVoices[i] = voice.beginBlock() ? 1 : 0;
    }

    // Must run before renderVoices: the output tables still hold the previous block, which is what
    // feeds between loops read. Rendering first would make a feed depend on slot order.
    const EngineStatus routed = slots.routing().mix(
        blockStart, n, gainedLeft.data(), gainedRight.data(), outputLeftTable.data(), outputRightTable.data(),
        inputLeftTable.data(), inputRightTable.data(), activeList.data(),
        static_cast<std::uint32_t>(activeList.size()), silentVoices.data());
    if (routed != EngineStatus::ok)
        return routed;

    if (const EngineStatus rendered = renderVoices(blockStart, block); rendered != EngineStatus::ok)
        return rendered;
    slots.routing().storeHistory(outputLeftTable.data(), outputRightTable.data(), n);
    if (const EngineStatus reverbStatus = reverbBus.process(block.outputLeft, block.outputRight, n);
        reverbStatus != EngineStatus::ok)
        return reverbStatus;

    mixWetAndDry(block);
    // Advanced last, since command and event times within the block are counted from its start: a
    // block of 256 frames begun at 1024 leaves the clock at 1280.
    sampleClock.store(blockStart + n, std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus LooperEngine::renderVoices(std::uint64_t blockStart, const EngineBlock& block) noexcept
{
    const std::uint32_t n = block.numSamples;
    std::fill_n(block.outputLeft, n, 0.0);
    std::fill_n(block.outputRight, n, 0.0);
    reverbBus.beginBlock(n);

    for (std::uint32_t i = 0; i < slots.capacity(); ++i)
    {
        double* outLeft = outputLeftTable[i];
        double* outRight = outputRightTable[i];
        if (!slots.isActive(i))
        {
            // Inactive slots are zeroed because storeHistory is handed the tables for all slots;
            // otherwise the last output of a loop that once held the slot would linger there.
            std::fill_n(outLeft, n, 0.0);
            std::fill_n(outRight, n, 0.0);
            continue;
        }
        Voice& voice = slots.voice(i);
        voice.setClock(blockStart);
        const VoiceRenderIo io{gainedLeft.data(),
                               gainedRight.data(),
                               inputLeftTable[i],
                               inputRightTable[i],
                               outLeft,
                               outRight,
                               n};
        if (const EngineStatus rendered = voice.render(io); rendered != EngineStatus::ok)
            return rendered;
        // Copies what the voice recorded into the buffers' own records, first the recorded range
        // and then the spans written, so that they match the audio once the block is done.
        if (const EngineStatus copied =
                slots.buffers().setRecordedRange(i, voice.getRecordedStart(), voice.getRecordedEnd());
            copied != EngineStatus::ok)
            return copied;
        const FrameSpans written = voice.takeWrittenSpans();
        for (std::uint32_t s = 0; s < written.size(); ++s)
            if (const EngineStatus noted =
                    slots.buffers().noteAudioWritten(i, written[s].start, written[s].end);
                noted != EngineStatus::ok)
                return noted;
        if (const EngineStatus sent = reverbBus.addLoopSend(i, outLeft, outRight, n);
            sent != EngineStatus::ok)
            return sent;
        // A silent render would add only zeros, so the sum is skipped; its reverb send and
        // position are still passed on.
        if (!voice.renderedSilence())
        {
            for (std::uint32_t k = 0; k < n; ++k)
            {
                block.outputLeft[k] += outLeft[k];
                block.outputRight[k] += outRight[k];
            }
        }
        const VoiceHandleResult handle = slots.registry().lookup(i);
        // The position is the one reached after this block, so it is stamped with the clock value
        // of the block's end.
        slots.registry().publishPosition(handle.handle, voice.getPublishedPositionSeconds(), blockStart + n);
    }
    return EngineStatus::ok;
}

void LooperEngine::mixWetAndDry(const EngineBlock& block) noexcept
{
    // The output holds loops and reverb, so the wet level scales both. The dry path uses input
    // that already carries the input level, so the two add up: -6 dB input and -6 dB dry give -12
    // dB.
    for (std::uint32_t k = 0; k < block.numSamples; ++k)
    {
        block.outputLeft[k] = wetGains[k] * block.outputLeft[k] + dryGains[k] * gainedLeft[k];
        block.outputRight[k] = wetGains[k] * block.outputRight[k] + dryGains[k] * gainedRight[k];
    }
}

void LooperEngine::applyCommandThunk(void* engine, const EngineCommand& command,
                                     std::uint32_t offset) noexcept
{
    // The pointer is the this that processBlock hands to intake along with the function; the cast
    // relies on that pairing.
    static_cast<LooperEngine*>(engine)->applyCommand(command, offset);
}

void LooperEngine::dropCommand(const EngineCommand& command, std::uint32_t offset) noexcept
{
    // The clock still stands at the block's start here, so adding the offset gives the absolute
    // frame: 4800 with offset 12 is 4812.
    commandQueue.pushEvent({EngineEventKind::Dropped, command.voice.index, offset, clock() + offset});
}

// A command that no longer fits its loop (destroyed, recreated, or a window beyond the buffers) is dropped with
// an event; the block renders regardless.
void LooperEngine::applyCommand(const EngineCommand& command, std::uint32_t offset) noexcept
{
    // Checked before the kind, so a command of any kind for a dead handle is reported as dropped
    // and never reaches a loop that has since taken the slot.
    if (!slots.isLive(command.voice))
    {
        dropCommand(command, offset);
        return;
    }
    if (command.kind == EngineCommandKind::SetLoopWindow && !windows.applyWindowCommand(command, offset))
        dropCommand(command, offset);
}

// Only leaves a request with the control; takeRequests picks it up at the start of the next
// non-empty block, which keeps the ramp itself on the audio thread.
EngineStatus LooperEngine::setLevel(LevelControl& level, double db) noexcept
{
    if (!prepared.load(std::memory_order_acquire))
        return EngineStatus::invalid_state;
    return level.request(db);
}

EngineStatus LooperEngine::setSlew(LevelControl& level, double seconds) noexcept
{
    if (!prepared.load(std::memory_order_acquire))
        return EngineStatus::invalid_state;
    return level.requestSlew(seconds);
}

EngineValueResult LooperEngine::getLevel(const LevelControl& level) const noexcept
{
    // The 0.0 returned with a failure is also a valid level, so callers have to look at the status
    // first.
    if (!prepared.load(std::memory_order_acquire))
        return {EngineStatus::invalid_state, 0.0};
    return {EngineStatus::ok, level.levelDb()};
}

EngineStatus LooperEngine::setInputLevelDb(double db) noexcept
{
    return setLevel(inputLevel, db);
}
EngineStatus LooperEngine::setDryLevelDb(double db) noexcept
{
    return setLevel(dryLevel, db);
}
EngineStatus LooperEngine::setWetLevelDb(double db) noexcept
{
    return setLevel(wetLevel, db);
}
EngineStatus LooperEngine::setInputLevelSlew(double seconds) noexcept
{
    return setSlew(inputLevel, seconds);
}
EngineStatus LooperEngine::setDryLevelSlew(double seconds) noexcept
{
    return setSlew(dryLevel, seconds);
}
EngineStatus LooperEngine::setWetLevelSlew(double seconds) noexcept
{
    return setSlew(wetLevel, seconds);
}
EngineValueResult LooperEngine::getInputLevelDb() const noexcept
{
    return getLevel(inputLevel);
}
EngineValueResult LooperEngine::getDryLevelDb() const noexcept
{
    return getLevel(dryLevel);
}
EngineValueResult LooperEngine::getWetLevelDb() const noexcept
{
    return getLevel(wetLevel);
}

EngineCountResult LooperEngine::drainEvents(EngineEvent* out, std::uint64_t capacity) noexcept
{
    if (!prepared.load(std::memory_order_acquire))
        return {EngineStatus::invalid_state, 0};
    // A null pointer is accepted when the capacity is 0, as nothing can be written then.
    if (capacity > 0 && out == nullptr)
        return {EngineStatus::null_pointer, 0};
    return {EngineStatus::ok, commandQueue.drainEvents(out, capacity)};
}
} // namespace vorl
