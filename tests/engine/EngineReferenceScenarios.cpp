/*
 * Renders a fixed list of engine scenarios and keeps the results in files. Each scenario names its
 * block sizes, its length, a setup and steps bound to frames. renderEngineReference builds a new
 * ReferenceSession, runs the setup, applies due steps between blocks and gathers output, events
 * and the final loop buffers. Input and loop audio come from functions of frame or seed, so a
 * scenario is fed the same samples on each run. A changed seed, block size or step therefore makes
 * stored results out of date.
 */
#include "EngineReferenceScenarios.h"

#include "TestSignals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace vorl::test
{
// ---------------------------------------------------------------------------------------------------------------
// Patch

Patch& Patch::rate(double value)
{
    // The setters only fill fields and return the patch for chaining; the engine sees nothing
    // until ReferenceSession::patch hands the fields over.
    fields.playbackRate = value;
    return *this;
}

Patch& Patch::input(double left, double right)
{
    fields.inputGainLeft = left;
    fields.inputGainRight = right;
    return *this;
}

// Gain and slew are written together, so a later keep(0.8) also puts the slew back to its default
// argument. fresh, pan and volume behave the same way.
Patch& Patch::keep(double gain, double slewSeconds)
{
    fields.recordKeepGain = gain;
    fields.recordKeepGainSlewSeconds = slewSeconds;
    return *this;
}

Patch& Patch::fresh(double gain, double slewSeconds)
{
    fields.recordNewGain = gain;
    fields.recordNewGainSlewSeconds = slewSeconds;
    return *this;
}

Patch& Patch::keepFilter(double hz)
{
    fields.keepFilterHz = hz;
    return *this;
}

Patch& Patch::pan(double value, double rampSeconds)
{
    fields.pan = value;
    fields.panRampSeconds = rampSeconds;
    return *this;
}

Patch& Patch::volume(double db, double rampSeconds)
{
    fields.volumeDb = db;
    fields.volumeRampSeconds = rampSeconds;
    return *this;
}

Patch& Patch::fade(double seconds)
{
    fields.fadeSeconds = seconds;
    return *this;
}

Patch& Patch::recordFade(double seconds)
{
    fields.recordFadeSeconds = seconds;
    return *this;
}

// The target counts only together with the cleared free-length flag, so one call sets both.
Patch& Patch::fixedLength(std::uint64_t frames)
{
    fields.freeLengthRecording = false;
    fields.recordTargetFrames = frames;
    return *this;
}

// Turns only the flag; a target set earlier by fixedLength stays in the fields.
Patch& Patch::freeLength()
{
    fields.freeLengthRecording = true;
    return *this;
}

Patch& Patch::tape(double bias, double pregain, double bassHz, double bassBoostDb, double bassQ)
{
    fields.tapeBias = bias;
    fields.tapePregain = pregain;
    fields.tapeBassFrequencyHz = bassHz;
    fields.tapeBassBoostDb = bassBoostDb;
    fields.tapeBassQ = bassQ;
    return *this;
}

Patch& Patch::highpass(double hz, double q)
{
    fields.postHighpassHz = hz;
    fields.postHighpassQ = q;
    return *this;
}

Patch& Patch::lowpass(double hz, double q)
{
    fields.postLowpassHz = hz;
    fields.postLowpassQ = q;
    return *this;
}

Patch& Patch::send(double value)
{
    fields.reverbSend = value;
    return *this;
}

Patch& Patch::note(const NoteEnvelopeSettings& settings)
{
    fields.note = settings;
    return *this;
}

Patch& Patch::tapeStop(std::uint8_t mode)
{
    fields.tapeStopMode = mode;
    return *this;
}

// ---------------------------------------------------------------------------------------------------------------
// Session

ReferenceSession::ReferenceSession()
{
    // A refused prepare does not throw here. It shows up as a refused call in the finished run.
    check(enginePointer->prepare({sampleRate, slotCount, maxBlockFrames}));
}

// Counts a refusal and lets the scenario go on. The total ends up in the run, where the caller can
// tell a scenario that the engine partly refused from a good one.
void ReferenceSession::check(EngineStatus status)
{
    if (status != EngineStatus::ok)
        ++refusedCalls;
}

// Allocates a zeroed left and right buffer for the loop and gives the engine raw pointers to them.
// The session owns the vectors through unique_ptr, so those pointers stay valid when the list of
// buffers grows with the next loop. Loops get their index in order of creation, and setups and
// steps use that index.
void ReferenceSession::createLoop(std::uint32_t windowStart, std::uint32_t windowFrames, std::uint32_t seed)
{
    std::vector<double>* left =
        buffers.emplace_back(std::make_unique<std::vector<double>>(capacityFrames)).get();
    std::vector<double>* right =
        buffers.emplace_back(std::make_unique<std::vector<double>>(capacityFrames)).get();
    LoopCreateRequest request;
    request.left = left->data();
    request.right = right->data();
    request.capacityFrames = capacityFrames;
    request.startSeconds = windowStart / sampleRate;
    request.lengthSeconds = windowFrames / sampleRate;
    const VoiceHandleResult created = enginePointer->createLoop(request);
    check(created.status);
    // Stored even when creation was refused, so that handle number i keeps matching the buffers at
    // 2 * i and 2 * i + 1.
    handles.push_back(created.handle);
    // Seed 0 asks for an empty loop: the buffers stay silent and the window comes from the request
    // alone.
    if (seed == 0)
        return;
    // Loading sets the window to the loaded frames; the window queued by createLoop lands at the first block.
    const std::uint32_t loaded = windowStart + windowFrames;
    // Noise fills the buffer from its first frame to the window's end, for example 300 + 700 =
    // 1000 frames. The right side uses the next seed, so loops in one scenario need seeds at least
    // two apart or a channel would repeat.
    const auto noiseLeft = noise(loaded, seed);
    const auto noiseRight = noise(loaded, seed + 1);
    check(enginePointer->loadLoopAudio(created.handle, {noiseLeft.data(), noiseRight.data(), loaded, 0.0}));
}

void ReferenceSession::patch(std::size_t loopIndex, const Patch& values)
{
    check(enginePointer->applyLoopParameters(loop(loopIndex), values.fields));
}

void ReferenceSession::transport(std::size_t loopIndex, TransportAction action)
{
    check(enginePointer->applyTransportAction(loop(loopIndex), action));
}

// Relies on createLoop appending left, then right: loop 1, channel 0 is entry 2. An index out of
// range throws through at().
const std::vector<double>& ReferenceSession::buffer(std::size_t loopIndex, int channel) const
{
    return *buffers.at(2 * loopIndex + static_cast<std::size_t>(channel));
}

// ---------------------------------------------------------------------------------------------------------------
// Scenarios

namespace
{
constexpr std::uint32_t lengthFrames = 4096; // of most scenarios
// Tape-stop modes as the patch takes them.
constexpr std::uint8_t tapeStopOnStop = 2;
constexpr std::uint8_t tapeStopOnStart = 1;
// Equal to the stop and start values combined, 2 | 1.
constexpr std::uint8_t tapeStopOnBoth = 3;

// Two sines and a little noise on each side, a pure function of the frame.
double inputSample(std::uint32_t frame, int channel)
{
    const double t = frame / ReferenceSession::sampleRate;
    // Unsigned 32-bit arithmetic wraps in a defined way, so the noise is the same on each
    // platform. The channel picks a different constant, which keeps left and right noise apart.
    std::uint32_t hash = (frame + 1u) * 2654435761u ^ (channel == 0 ? 0x9E3779B9u : 0x85EBCA6Bu);
    hash ^= hash >> 15;
    hash *= 0x2C1B3C6Du;
    hash ^= hash >> 12;
    // Keeps the upper 24 bits, which a double holds exactly, and maps them to -0.5 up to just
    // below 0.5. Scaled by 0.05, the noise adds at most 0.025, so the left input stays within 0.3
    // + 0.1 + 0.025 = 0.425.
    const double noiseSample = static_cast<double>(hash >> 8) / 16777216.0 - 0.5;
    constexpr double twoPi = 2.0 * std::numbers::pi;
    if (channel == 0)
        return 0.3 * std::sin(twoPi * 331.0 * t) + 0.1 * std::sin(twoPi * 1733.0 * t) + 0.05 * noiseSample;
    return 0.25 * std::sin(twoPi * 517.0 * t) + 0.1 * std::cos(twoPi * 2203.0 * t) + 0.05 * noiseSample;
}

// Builds a step to be run later. It captures the loop's index, not a handle, because the session
// and its handles do not exist while the scenarios are being put together.
ReferenceStep act(std::size_t loop, TransportAction action)
{
    return [=](ReferenceSession& s) { s.transport(loop, action); };
}

// The patch is captured by value: it is usually a temporary that is gone when the step runs.
ReferenceStep patchStep(std::size_t loop, Patch values)
{
    return [=](ReferenceSession& s) { s.patch(loop, values); };
}

ReferenceStep noteOn(std::size_t loop, std::uint8_t note)
{
    return [=](ReferenceSession& s) { s.check(s.engine().noteOn(s.loop(loop), note, 100)); };
}

ReferenceStep noteOff(std::size_t loop, std::uint8_t note)
{
    return [=](ReferenceSession& s) { s.check(s.engine().noteOff(s.loop(loop), note)); };
}

// One loaded loop overdubbing the input from the first block at the given rate.
EngineReferenceScenario overdub(std::string name, double rate, std::uint32_t block,
                                std::uint32_t windowFrames, std::uint32_t frames = lengthFrames)
{
    // The members are name, block sizes, total frames, setup and steps. There are no steps here,
    // so these scenarios differ only in rate, block size, window and length.
    return {std::move(name),
            {block},
            frames,
            [=](ReferenceSession& s)
            {
                s.createLoop(0, windowFrames, 11);
                s.patch(0, Patch().rate(rate).input(1.0, 1.0).keep(0.8).fresh(0.7).fade(0.004));
                s.transport(0, TransportAction::PlayAndRecord);
            },
            {}};
}

// Four loops at rates 1, 1.37, -0.8 and 2.5 with every stage on: tape colouring, both post filters, the keep
// filter, pan and volume ramps, gain slews, feeds from loop to loop, reverb sends, FVerb and the shimmer
// tank.
void everyStageSetup(ReferenceSession& s)
{
    LooperEngine& e = s.engine();
    s.check(e.setInputLevelDb(-2.0));
    s.check(e.setDryLevelDb(-6.0));
    s.check(e.setWetLevelDb(-1.0));
    s.check(e.setReverbInputPercent(80.0));
    s.check(e.setReverbPredelayMs(5.0));
    s.check(e.setReverbDampingHz(6000.0));
    s.check(e.setReverbModDepthMs(0.4));
    s.check(e.setReverbShimmerPercent(60.0));
    // One rate for each of the four loops: plain, faster, backwards and more than double speed.
    const double rates[] = {1.0, 1.37, -0.8, 2.5};
    for (std::size_t loop = 0; loop < 4; ++loop)
    {
        // Starts are 0, 37, 74 and 111, lengths 1500, 1561, 1622 and 1683, seeds 21, 23, 25 and
        // 27. Different lengths make the loops wrap at different frames.
        s.createLoop(static_cast<std::uint32_t>(37 * loop), 1500 + 61 * static_cast<std::uint32_t>(loop),
                     static_cast<std::uint32_t>(21 + 2 * loop));
        const double side = loop % 2 == 0 ? -0.6 : 0.5;
        // The loop number shifts most values. Loop 3, for example, gets a keep filter at 4500 Hz,
        // volume -6 dB, pregain 3, a highpass at 120 Hz, a lowpass at 6000 Hz and send 0.6, while
        // loop 1 gets 0 as its keep filter.
        s.patch(loop, Patch()
                          .rate(rates[loop])
                          .input(0.9, 0.7)
                          .keep(0.85, 0.01)
                          .fresh(0.6, 0.02)
                          .keepFilter(loop == 1 ? 0.0 : 3000.0 + 500.0 * loop)
                          .pan(side, 0.03)
                          .volume(-3.0 - loop, 0.02)
                          .fade(0.003)
                          .tape(0.3, 1.5 + 0.5 * loop, 90.0, 6.0, 1.2)
                          .highpass(60.0 + 20.0 * loop, 0.8)
                          .lowpass(9000.0 - 1000.0 * loop, 0.9)
                          .send(0.3 + 0.1 * loop)
                          .tapeStop(tapeStopOnBoth));
        // A feed needs both handles, so it can be set only once the later loop exists; loop 0 has
        // no predecessor. The result is a chain 0-1, 1-2, 2-3.
        if (loop > 0)
            s.check(e.setLoopFeedGain(s.loop(loop - 1), s.loop(loop), 0.25, 0.2));
        s.transport(loop, TransportAction::PlayAndRecord);
    }
}

std::vector<TimedStep> everyStageSteps()
{
    NoteEnvelopeSettings mellotron;
    mellotron.noteMode = 0;
    mellotron.attackSeconds = 0.002;
    mellotron.releaseSeconds = 0.004;
    // Steps must stand in ascending frame order, because the renderer stops looking at the first
    // one that is not due. They take effect at block starts: with blocks of 128, the step for 700
    // is applied at 768.
    return {{700, patchStep(1, Patch().pan(0.9, 0.01).volume(-8.0, 0.015))},
            {900, patchStep(3, Patch().note(mellotron))},
            {1000, noteOn(3, 67)},
            {1500, act(2, TransportAction::StopRecording)},
            {2000, act(0, TransportAction::Stop)},
            {2600, noteOff(3, 67)},
            {3100, act(0, TransportAction::Play)},
            {3300, patchStep(2, Patch().rate(-1.6).tape(-0.2, 3.0, 70.0, 12.0, 0.7))},
            {3900, act(1, TransportAction::Stop)},
            {4500, [](ReferenceSession& s) { s.check(s.engine().setWetLevelDb(-12.0)); }}};
}

// Long blocks in which the voice's state changes at frames inside the block: wraps (several per block in a
// short window), record starts and stops, a fixed length ending, jumps and play/stop fades, a kept-material
// filter, rates 1, -1, 0.5 and 3, notes starting and ending, and a window that reaches the buffer's end.
void addBlockSplitScenarios(std::vector<EngineReferenceScenario>& scenarios)
{
    // The blocks alternate, so they start at 0, 1024, 2024, 3048, 4048, 5072 and 6072, and the
    // last one is cut to 72 frames. The steps for 2100 and 2500 therefore both apply at 3048, in
    // list order.
    scenarios.push_back({"split_rate_1_short_window_blocks_1024",
                         {1024, 1000},
                         6144,
                         [](ReferenceSession& s)
                         {
                             // The window of 700 frames is shorter than either block size, so at
                             // rate 1 each full block contains at least one wrap.
                             s.createLoop(300, 700, 43);
                             s.patch(0, Patch().input(0.8, 0.9).keep(0.9).fresh(0.5).fade(0.002));
                             s.transport(0, TransportAction::Play);
                             s.createLoop(248, 1800, 47); // the window ends at the buffer's end
                             s.patch(1, Patch().input(0.6, 0.6).keep(0.7).keepFilter(2500.0).fade(0.001));
                             s.transport(1, TransportAction::PlayAndRecord);
                         },
                         {{1100, act(0, TransportAction::ToggleRecord)},
                          {2100, act(0, TransportAction::StopRecording)},
                          {2500, patchStep(1, Patch().keep(1.0).fresh(0.0).keepFilter(0.0))},
                          {3100, act(0, TransportAction::ToggleRecord)},
                          {3500, patchStep(1, Patch().keep(0.6, 0.004).fresh(0.8, 0.004))},
                          {4200, [](ReferenceSession& s)
                           { s.check(s.engine().setPlaybackPositionFraction(s.loop(0), 0.7)); }},
                          {5000, act(1, TransportAction::Stop)},
                          {5600, act(1, TransportAction::Play)}}});

    // Block starts fall at 0, 1000, 1333, 2333, 2666, 3666 and so on. The steps for 2800, 3000 and
    // 3300 all meet at 3666, where loop 1 changes to rate 3 before its recording is toggled.
    scenarios.push_back({"split_rate_minus1_and_half_blocks_1000",
                         {1000, 333},
                         6144,
                         [](ReferenceSession& s)
                         {
                             s.createLoop(500, 900, 53);
                             s.patch(0, Patch().rate(-1.0).input(1.0, 0.7).keep(0.8).fresh(0.6).fade(0.003));
                             s.transport(0, TransportAction::PlayAndRecord);
                             s.createLoop(100, 1200, 59);
                             // At rate 0.5 the 1200 frames take 2400 output frames to cross. After
                             // the later change to rate 3 they take 400, so the same loop goes
                             // from rare wraps to several in a long block.
                             s.patch(1, Patch().rate(0.5).input(0.7, 1.0).keep(0.85).fresh(0.6).fade(0.002));
                             s.transport(1, TransportAction::PlayAndRecord);
                         },
                         {{1300, act(1, TransportAction::StopRecording)},
                          {1900, act(0, TransportAction::StopRecording)},
                          {2800, patchStep(1, Patch().rate(3.0))},
                          {3000, act(1, TransportAction::ToggleRecord)},
                          {3300, act(0, TransportAction::ToggleRecord)},
                          {4400, patchStep(0, Patch().rate(1.0))},
                          {5100, act(1, TransportAction::TogglePlay)}}});

    // Windows of fewer frames than a block and crossfades of a few frames: the head plays steadily from just
    // behind a wrap to just before the next, while the write head, wrapped, writes the window's last frames
    // before the head reads them.
    scenarios.push_back({"split_tiny_fades_short_windows_blocks_1024",
                         {1024},
                         6144,
                         [](ReferenceSession& s)
                         {
                             // A fade of 0.0001 s is about 5 frames at 48 kHz, and a 200-frame
                             // window wraps about five times in a block of 1024. Seed 0 starts
                             // both loops empty, so what they play is what they recorded.
                             s.createLoop(300, 200, 0);
                             s.patch(0, Patch().input(0.9, 0.8).keep(0.8).fresh(0.7).fade(0.0001));
                             s.transport(0, TransportAction::PlayAndRecord);
                             s.createLoop(400, 180, 0);
                             s.patch(1, Patch().rate(-1.0).input(0.8, 0.9).keep(0.7).fresh(0.6).fade(0.0001));
                             s.transport(1, TransportAction::PlayAndRecord);
                         },
                         {}});

    // noteMode is left at its default here; the mellotron settings are the ones that set it to 0.
    NoteEnvelopeSettings shortNote;
    shortNote.attackSeconds = 0.001;
    shortNote.decaySeconds = 0.005;
    shortNote.sustainLevel = 0.7;
    shortNote.releaseSeconds = 0.003;
    scenarios.push_back({"split_fixed_length_and_notes_blocks_1024",
                         {1024},
                         6144,
                         [shortNote](ReferenceSession& s)
                         {
                             s.createLoop(0, 1500, 0);
                             // The target of 1100 frames is longer than one block of 1024 and no
                             // multiple of it, so the length is meant to run out inside a block,
                             // not at its edge.
                             s.patch(0,
                                     Patch().input(1.0, 1.0).fixedLength(1100).recordFade(0.003).fade(0.002));
                             s.transport(0, TransportAction::PlayAndRecord);
                             s.createLoop(200, 1300, 61);
                             // The notes play on the second loop while the first one records. The
                             // last pair, for 4000 and 4100, applies at 4096 and 5120, so that
                             // note lasts a whole block and not 100 frames.
                             s.patch(1, Patch().note(shortNote).input(0.5, 0.5).keep(0.9).fade(0.002));
                             s.transport(1, TransportAction::PlayAndRecord);
                         },
                         {{1500, noteOn(1, 62)},
                          {2300, noteOff(1, 62)},
                          {3000, act(0, TransportAction::ToggleRecord)},
                          {4000, noteOn(1, 50)},
                          {4100, noteOff(1, 50)}}});
}

std::vector<EngineReferenceScenario> buildScenarios()
{
    std::vector<EngineReferenceScenario> scenarios;
    scenarios.push_back(overdub("overdub_rate_1_blocks_128", 1.0, 128, 1800));
    scenarios.push_back(overdub("overdub_rate_1p37_blocks_64", 1.37, 64, 1800));
    scenarios.push_back(overdub("overdub_rate_minus0p8_blocks_1000", -0.8, 1000, 1700));
    scenarios.push_back(overdub("overdub_rate_2p5_blocks_1024", 2.5, 1024, 1900));
    // Blocks of one frame mean one processBlock call per frame, hence the shorter run; a 700-frame
    // window still wraps three times in 2500 frames.
    scenarios.push_back(overdub("overdub_rate_1_blocks_1", 1.0, 1, 700, 2500));

    // A fresh loop: free-length recording starts, stops into a post-roll, then overdubs again.
    scenarios.push_back({"record_free_start_stop_blocks_1",
                         {1},
                         3600,
                         [](ReferenceSession& s)
                         {
                             // With one-frame blocks the steps land on exactly the frames they
                             // name, so the recording stops at 1700 and not at a later block
                             // start.
                             s.createLoop(100, 1500, 0);
                             s.patch(0, Patch().input(1.0, 0.8).recordFade(0.005).fade(0.002));
                             s.transport(0, TransportAction::PlayAndRecord);
                         },
                         {{1700, act(0, TransportAction::StopRecording)},
                          {2600, act(0, TransportAction::ToggleRecord)},
                          {3300, act(0, TransportAction::ToggleRecord)}}});

    // Fixed-length recording ends inside a block; a second take starts a little later.
    scenarios.push_back({"record_fixed_length_rate_1p37_blocks_1000",
                         {1000},
                         lengthFrames,
                         [](ReferenceSession& s)
                         {
                             s.createLoop(0, 1600, 0);
                             s.patch(0,
                                     Patch().rate(1.37).input(1.0, 1.0).fixedLength(1300).recordFade(0.002));
                             // The second take is due at 2000, which is also a block start here.
                             // Steps due at a block's first frame run before that block.
                             s.transport(0, TransportAction::PlayAndRecord);
                         },
                         {{2000, act(0, TransportAction::ToggleRecord)}}});

    // Recording backwards next to a loop overdubbing at keep 1, new 0, which writes nothing.
    scenarios.push_back({"record_reverse_mixed_blocks",
                         {64, 1000, 1, 128, 1024, 37},
                         lengthFrames,
                         [](ReferenceSession& s)
                         {
                             // The six block sizes repeat every 2254 frames, with starts at 2254,
                             // 2318 and 3318. The steps for 2500 and 3000 therefore both apply at
                             // 3318.
                             s.createLoop(0, 1400, 0);
                             s.patch(0, Patch().rate(-0.8).input(1.0, 1.0).recordFade(0.004).fade(0.003));
                             s.transport(0, TransportAction::PlayAndRecord);
                             s.createLoop(200, 1700, 31);
                             // Keep 1 with new 0 leaves the old material as it is. The later patch
                             // moves both gains over 0.005 s, which is 240 frames at 48 kHz, so
                             // the loop goes from writing nothing to real overdubbing.
                             s.patch(1, Patch().rate(2.5).input(1.0, 1.0).keep(1.0).fresh(0.0));
                             s.transport(1, TransportAction::PlayAndRecord);
                         },
                         {{2500, act(0, TransportAction::StopRecording)},
                          {3000, patchStep(1, Patch().keep(0.5, 0.005).fresh(1.0, 0.005))}}});

    // Windows move, the position jumps, the window is set up afresh, while the loop overdubs.
    scenarios.push_back(
        {"windows_and_jumps_blocks_128",
         {128},
         lengthFrames,
         [](ReferenceSession& s)
         {
             // The window lies wholly within 1800 loaded frames. The steps then address it in
             // three ways: in seconds, written as frame counts over 48000, in fractions, and as
             // playback positions.
             s.createLoop(0, 1800, 13);
             s.patch(0, Patch().input(0.5, 0.5).keep(0.9).fade(0.004));
             s.transport(0, TransportAction::PlayAndRecord);
         },
         {{800, [](ReferenceSession& s)
           { s.check(s.engine().setLoopWindowSeconds(s.loop(0), 300 / 48000.0, 1500 / 48000.0)); }},
          {1600,
           [](ReferenceSession& s) { s.check(s.engine().setPlaybackPositionFraction(s.loop(0), 0.25)); }},
          {2400, [](ReferenceSession& s)
           { s.check(s.engine().initLoopWindow(s.loop(0), 500 / 48000.0, 1000 / 48000.0)); }},
          {2600, act(0, TransportAction::PlayAndRecord)},
          {3000, [](ReferenceSession& s) { s.check(s.engine().setLoopWindowFractions(s.loop(0), 0.1, 0.6)); }},
          {3500,
           [](ReferenceSession& s) { s.check(s.engine().setPlaybackPositionSeconds(s.loop(0), 0.02)); }}}});

    // The tape-stop modes: glides down at a stop, up at a start, or both.
    const struct
    {
        const char* name;
        std::uint8_t mode;
        double rate;
        std::uint32_t block;
        bool recording;
    } tapeStops[] = {
        {"tape_stop_mode_stop_blocks_64", tapeStopOnStop, 1.0, 64, false},
        {"tape_stop_mode_start_rate_1p37_blocks_128", tapeStopOnStart, 1.37, 128, false},
        {"tape_stop_mode_both_overdub_rate_minus0p8_blocks_1000", tapeStopOnBoth, -0.8, 1000, true},
    };
    for (const auto& t : tapeStops)
    {
        // The same action starts the loop and restarts it after the stop, so the recording variant
        // records again the second time.
        const TransportAction start = t.recording ? TransportAction::PlayAndRecord : TransportAction::Play;
        // The setup copies t and start. It runs long after this function has returned, when the
        // local table no longer exists.
        scenarios.push_back(
            {t.name,
             {t.block},
             lengthFrames,
             [t, start](ReferenceSession& s)
             {
                 s.createLoop(0, 1800, 17);
                 s.patch(0, Patch().rate(t.rate).input(1.0, 1.0).keep(0.8).fade(0.015).tapeStop(t.mode));
                 s.transport(0, start);
             },
             {{1200, act(0, TransportAction::Stop)},
              {2600, act(0, start)},
              {3500, act(0, TransportAction::TogglePlay)}}});
    }

    // Notes over a playing loop: one-shot notes with a note start, then the other mode with periodic resets.
    NoteEnvelopeSettings oneShot;
    oneShot.attackSeconds = 0.002;
    oneShot.decaySeconds = 0.01;
    oneShot.sustainLevel = 0.6;
    oneShot.releaseSeconds = 0.01;
    // The mellotron settings below are copied from these, so they inherit this note start and the
    // envelope and change only the mode and the resets.
    oneShot.noteStartPercent = 25.0;
    scenarios.push_back({"notes_one_shot_blocks_128",
                         {128},
                         lengthFrames,
                         [oneShot](ReferenceSession& s)
                         {
                             // The notes overlap on purpose: 72 starts while 60 is held, and 55
                             // starts while 72 is held, so a new note meets a sounding one as well
                             // as a release.
                             s.createLoop(0, 1800, 19);
                             s.patch(0, Patch().note(oneShot).fade(0.003));
                             s.transport(0, TransportAction::Play);
                         },
                         {{300, noteOn(0, 60)},
                          {900, noteOn(0, 72)},
                          {1500, noteOff(0, 60)},
                          {2000, noteOn(0, 55)},
                          {2900, noteOff(0, 72)},
                          {3000, noteOff(0, 55)}}});
    NoteEnvelopeSettings mellotron = oneShot;
    mellotron.noteMode = 0;
    // A reset every 0.02 s is 960 frames at 48 kHz, so several fall within the scenario's 4096
    // frames.
    mellotron.resetEverySeconds = 0.02;
    mellotron.resetToPercent = 40.0;
    scenarios.push_back({"notes_mellotron_resets_mixed_blocks",
                         {1024, 1, 64, 1000, 128},
                         lengthFrames,
                         [mellotron](ReferenceSession& s)
                         {
                             s.createLoop(0, 1800, 23);
                             s.patch(0, Patch().rate(1.37).note(mellotron).input(1.0, 1.0).keep(0.9));
                             // The first note-on is due at frame 0: it runs after this setup and
                             // before the first block is processed.
                             s.transport(0, TransportAction::PlayAndRecord);
                         },
                         {{0, noteOn(0, 60)},
                          {1100, noteOn(0, 64)},
                          {1200, noteOff(0, 60)},
                          {2300, noteOn(0, 48)},
                          {3300, noteOff(0, 64)},
                          {3400, noteOff(0, 48)}}});

    // Setup and steps are the same in both scenarios, but their results are not meant to match
    // each other. The step for 700 applies at 768 with blocks of 128 and at 1193 with the mixed
    // sizes.
    scenarios.push_back({"every_stage_blocks_128", {128}, 6144, everyStageSetup, everyStageSteps()});
    scenarios.push_back(
        {"every_stage_mixed_blocks", {1, 64, 128, 1000, 1024, 7}, 6144, everyStageSetup, everyStageSteps()});

    // Ramps of the loop's pan and volume and of the engine's levels, one frame at a time.
    scenarios.push_back({"levels_pan_volume_ramps_blocks_1",
                         {1},
                         2000,
                         [](ReferenceSession& s)
                         {
                             // A ramp time of 0 asks for the starting pan and volume at once. The
                             // first step then ramps the pan over 0.01 s, which is 480 frames at
                             // 48 kHz, so it is over by about frame 680, before the patch at 900.
                             s.createLoop(0, 1800, 29);
                             s.patch(0, Patch().pan(-1.0, 0.0).volume(6.0, 0.0));
                             s.transport(0, TransportAction::Play);
                             s.check(s.engine().setDryLevelSlew(0.01));
                             s.check(s.engine().setWetLevelSlew(0.005));
                         },
                         {{200, patchStep(0, Patch().pan(1.0, 0.01).volume(-20.0, 0.008))},
                          {300, [](ReferenceSession& s) { s.check(s.engine().setDryLevelDb(-30.0)); }},
                          {900, patchStep(0, Patch().pan(0.0, 0.0).volume(12.0, 0.002))},
                          {1200, [](ReferenceSession& s) { s.check(s.engine().setWetLevelDb(-6.0)); }}}});

    // A stopped loop beside one that is cleared while it plays and overdubs.
    scenarios.push_back({"stopped_and_cleared_blocks_1024",
                         {1024},
                         lengthFrames,
                         [](ReferenceSession& s)
                         {
                             // This loop gets no transport action, so it stays stopped throughout,
                             // while the clear, due at 2000, reaches the other one at 2048.
                             s.createLoop(0, 1800, 37);
                             s.createLoop(0, 1800, 41);
                             s.patch(1, Patch().input(1.0, 1.0).keep(0.7));
                             s.transport(1, TransportAction::PlayAndRecord);
                         },
                         {{2000, [](ReferenceSession& s) { s.check(s.engine().clearLoop(s.loop(1))); }}}});
    addBlockSplitScenarios(scenarios);
    return scenarios;
}
} // namespace

// The list is built on the first call and then kept for the life of the program, so references to
// its scenarios stay valid. Initialising a local static is thread-safe.
const std::vector<EngineReferenceScenario>& engineReferenceScenarios()
{
    static const std::vector<EngineReferenceScenario> scenarios = buildScenarios();
    return scenarios;
}

// Plays one scenario from start to end and returns all it produced. The session is local, so
// nothing carries over from one run to the next. Within a block the order is fixed: due steps,
// input, processBlock, output, events.
EngineReferenceRun renderEngineReference(const EngineReferenceScenario& scenario)
{
    ReferenceSession session;
    scenario.setup(session);
    EngineReferenceRun run;
    run.output.reserve(2 * static_cast<std::size_t>(scenario.totalFrames));
    constexpr std::uint32_t maxFrames = ReferenceSession::maxBlockFrames;
    // The loops below index these without a check, so no block size in a scenario may exceed
    // maxBlockFrames.
    std::vector<double> inLeft(maxFrames), inRight(maxFrames), outLeft(maxFrames), outRight(maxFrames);
    std::vector<EngineEvent> events(EngineCommandQueue::eventCapacity);
    std::size_t nextStep = 0;
    std::size_t blockIndex = 0;
    for (std::uint32_t frame = 0; frame < scenario.totalFrames;)
    {
        // Applies, in list order, each step whose frame has been reached. A step due inside the
        // coming block waits for the next block start, and one due after the last block start is
        // not applied at all.
        while (nextStep < scenario.steps.size() && scenario.steps[nextStep].frame <= frame)
            scenario.steps[nextStep++].step(session);
        // The list of block sizes is cycled, and the last block is cut to the frames that remain.
        // The list must not be empty, and a size of 0 would add no progress.
        const std::uint32_t frames = std::min(
            scenario.blockFrames[blockIndex++ % scenario.blockFrames.size()], scenario.totalFrames - frame);
        // The input depends on the absolute frame, so the same frame gets the same sample however
        // the run is divided into blocks.
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            inLeft[i] = inputSample(frame + i, 0);
            inRight[i] = inputSample(frame + i, 1);
        }
        session.check(session.engine().processBlock(
            {inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), frames}));
        // Left and right are interleaved, hence the reserve of twice totalFrames: frame n sits at
        // 2 * n and 2 * n + 1.
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            run.output.push_back(outLeft[i]);
            run.output.push_back(outRight[i]);
        }
        // Drains until a call returns nothing, after each block, so that events do not pile up in
        // the bounded ring. Within a batch the events are sorted.
        for (;;)
        {
            const EngineCountResult drained = session.engine().drainEvents(events.data(), events.size());
            session.check(drained.status);
            if (drained.count == 0)
                break;
            for (std::uint64_t k = 0; k < drained.count; ++k)
            {
                // Each event becomes three doubles: time, voice, kind. Whole numbers up to 2^53
                // are exact in a double, so these times lose nothing, and events can share the
                // file format of the audio.
                run.events.push_back(static_cast<double>(events[k].sampleTime));
                run.events.push_back(static_cast<double>(events[k].voiceIndex));
                run.events.push_back(static_cast<double>(events[k].kind));
            }
        }
        frame += frames;
    }
    // Taken after the last block, so overdubs are included. The order is loop 0 left, loop 0
    // right, loop 1 left and so on, each with its full capacity and not just its window.
    for (std::size_t loop = 0; loop < session.loopCount(); ++loop)
        for (int channel = 0; channel < 2; ++channel)
        {
            const std::vector<double>& samples = session.buffer(loop, channel);
            run.buffers.insert(run.buffers.end(), samples.begin(), samples.end());
        }
    run.refusedCalls = session.refused();
    return run;
}

// ---------------------------------------------------------------------------------------------------------------
// Files

namespace
{
// Swapping is its own inverse, so the writer and the reader both use this one function. On a
// big-endian machine byte 0 trades places with byte 7, byte 1 with byte 6 and so on.
std::uint64_t littleEndianBits(std::uint64_t bits)
{
    if constexpr (std::endian::native == std::endian::little)
        return bits;
    std::uint64_t swapped = 0;
    for (int byte = 0; byte < 8; ++byte)
        swapped |= ((bits >> (8 * byte)) & 0xFFu) << (8 * (7 - byte));
    return swapped;
}

// Stores the value's exact bits, so a run read back is identical to the last bit, including
// negative zero, with none of the rounding that text could bring.
void writeDouble(std::ofstream& out, double value)
{
    const std::uint64_t bits = littleEndianBits(std::bit_cast<std::uint64_t>(value));
    char bytes[8];
    std::memcpy(bytes, &bits, 8);
    out.write(bytes, 8);
}

// Returns false when fewer than 8 bytes are left, and then leaves value untouched.
bool readDouble(std::ifstream& in, double& value)
{
    char bytes[8];
    if (!in.read(bytes, 8))
        return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes, 8);
    value = std::bit_cast<double>(littleEndianBits(bits));
    return true;
}

// Reads a count and then that many doubles. The count is checked before the resize so that a
// damaged file cannot ask for a huge allocation.
bool readSection(std::ifstream& in, std::uint64_t bytesLeft, std::vector<double>& values)
{
    double count = 0.0;
    // Written as !(count >= 0.0) so that NaN fails too, which count < 0.0 would let through. A
    // file of 80 bytes, for example, can hold no count above 10.
    if (!readDouble(in, count) || !(count >= 0.0) || count > static_cast<double>(bytesLeft / 8))
        return false;
    values.resize(static_cast<std::size_t>(count));
    for (double& value : values)
        if (!readDouble(in, value))
            return false;
    return true;
}
} // namespace

// Writes output, buffers and events in that order, each as its length followed by its values; an
// empty section is just a 0. The count of refused calls is not stored. The section order must
// match that in readEngineReference.
bool writeEngineReference(const std::string& path, const EngineReferenceRun& run)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::vector<double>* section : {&run.output, &run.buffers, &run.events})
    {
        writeDouble(out, static_cast<double>(section->size()));
        for (const double value : *section)
            writeDouble(out, value);
    }
    // Closing flushes what is still buffered, so a late write error reaches the stream's state
    // before it is returned. If the file could not be opened, the result is false as well.
    out.close();
    return static_cast<bool>(out);
}

// Gives the run back only if the whole file fits the format; a missing, short or overlong file
// gives nullopt. refusedCalls keeps its default, since the file does not carry it.
std::optional<EngineReferenceRun> readEngineReference(const std::string& path)
{
    // Opening at the end lets tellg report the file's size; seekg then goes back to the start for
    // reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    EngineReferenceRun run;
    // The full file size is passed for each section. It is only an upper limit for the count; a
    // section that runs past the end is caught by the failed read.
    for (std::vector<double>* section : {&run.output, &run.buffers, &run.events})
        if (!readSection(in, size, *section))
            return std::nullopt;
    if (in.peek() != std::ifstream::traits_type::eof())
        return std::nullopt; // trailing bytes: not a file this writer made
    return run;
}
} // namespace vorl::test
