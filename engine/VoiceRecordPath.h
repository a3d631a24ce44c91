#pragma once

#include "engine/LinearSmoother.h"
#include "engine/RecordController.h"
#include "engine/RecordWriteHead.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorl
{
// What one frame's record state machine did, for the rest of that frame.
struct RecordFrame
{
    RecordState before = RecordState::Idle;
    RecordState after = RecordState::Idle;
    RecordFrameGains gains;
    bool finished = false; // a take ended in this frame
    double postRollSeconds = 0.0;
    bool gapWritten = false;
};

// A voice's record path: the record state machine, the write head with its stop tail and mirror, the record
// gains with their ramps and the keep filter's cutoff. Audio-thread state. The frame steps run in the order
// of a frame: step, then writeBeforeHeads, the heads' tick, writeWithHeads, then endFrame.
struct VoiceRecordPath
{
    static constexpr double minKeepFilterHz = 20.0;
    static constexpr double maxKeepFilterHz = 20000.0;

    RecordController recorder;
    RecordWriteHead writer;
    double keepFilterHz = 0.0; // 0 = off
    LinearSmoother keepGain{.current = 1.0, .target = 1.0};
    LinearSmoother newGain{.current = 1.0, .target = 1.0};
    // Last ramp times set, so that a repeated value does not restart a running ramp.
    double keepSlewSeconds = 0.0;
    double newSlewSeconds = 0.0;

    // Over the loop's buffers, every frame recorded, the gains at 1 landing at once and the keep filter off.
    void configure(double* left, double* right, std::uint32_t capacityFrames, std::uint32_t loopStart,
                   std::uint32_t loopEnd, double sampleRate) noexcept;

    void setKeepGain(double gain) noexcept;
    void setNewGain(double gain) noexcept;
    void setKeepGainSlew(double seconds, double sampleRate) noexcept;
    void setNewGainSlew(double seconds, double sampleRate) noexcept;
    void setKeepFilterHz(double hz) noexcept;

    // Whether the record controller, the stop tail's gap or a clear's zeroing may write into the buffers in the
    // next frame.
    bool writesBuffers() const noexcept
    {
        return recorder.state() != RecordState::Idle || writer.gapPending() ||
               writer.pendingSilence.pending();
    }
    // Whether a stop has yet to write frames that the recorded range already holds as the take's: its gap (the
    // last frames of the take), or its tail's post-roll on the way to the range's edge.
    bool stopOwesRecordedFrames() const noexcept
    {
        return writer.gapPending() ||
               (recorder.state() == RecordState::Finishing && writer.tailOwesRecordedFrames());
    }
    bool gainsRamping() const noexcept { return isRamping(keepGain) || isRamping(newGain); }
    // One frame's step of the record gains into the state machine.
    void stepGains() noexcept
    {
        recorder.setGains(std::clamp(keepGain.step(), 0.0, 1.0), std::clamp(newGain.step(), 0.0, 1.0));
    }

    // The state machine's step at the frame's rate; a take that starts here starts the write head, as an
    // overdub when the loop already holds a take.
    RecordFrame step(double rate, double sampleRate, bool holdsTake) noexcept
    {
        RecordFrame frame;
        frame.before = recorder.state();
        frame.gains = recorder.step(rate);
        frame.after = recorder.state();
        frame.postRollSeconds = recorder.postRollSeconds();
        if (frame.before == RecordState::Idle && frame.after == RecordState::Recording)
            writer.startRecording(rate, frame.postRollSeconds, sampleRate, holdsTake);
        frame.finished = frame.before != RecordState::Idle && frame.after == RecordState::Idle;
        writer.setWriteActive(frame.gains.state == RecordState::Recording);
        return frame;
    }

    // Before the heads move: a stop sets up its tail at the active head's position, a finishing take grows
    // its edge, and a pending gap frame of the tail is written.
    void writeBeforeHeads(RecordFrame& frame, double positionBefore, double inLeft, double inRight,
                          double sampleRate) noexcept
    {
        const RecordFrameGains& gains = frame.gains;
        if (gains.stopped)
            writer.stopSetup(gains.reversed, positionBefore, frame.postRollSeconds, sampleRate);
        if (gains.state == RecordState::Finishing)
            writer.growEdge();
        frame.gapWritten = writer.writeGap(inLeft, inRight, gains.keepGain, gains.newGain, keepFilterHz);
    }

    // The write beside the heads' tick; playPosition and playRate are the active head's before it.
    void writeWithHeads(const RecordFrame& frame, double playPosition, double playRate, double inLeft,
                        double inRight) noexcept
    {
        const RecordFrameGains& gains = frame.gains;
        writer.writeFrame(playPosition, playRate, inLeft, inRight, gains.keepGain, gains.newGain,
                          keepFilterHz);
        if (gains.state == RecordState::Finishing && !frame.gapWritten)
            writer.writeTail(inLeft, inRight, gains.keepGain, gains.newGain, keepFilterHz);
    }

    // The active head wrapped in this frame: a take that was recording has its first pass.
    void noteWrap(const RecordFrame& frame) noexcept
    {
        if (frame.before == RecordState::Recording)
        {
            writer.enableMirror();
            recorder.endFadeIn();
        }
    }

    void endFrame(const RecordFrame& frame, double sampleRate) noexcept
    {
        const RecordFrameGains& gains = frame.gains;
        if (gains.state == RecordState::Recording)
        {
            // A frame that keeps everything and adds nothing changed no frame, so it has nothing to mirror: a
            // pass at keep 1, new 0 leaves the whole buffer as it was, past the window end included.
            const bool keepFilterOn = keepFilterHz > 0.0 && std::isfinite(keepFilterHz);
            const bool changed = gains.keepGain != 1.0 || gains.newGain != 0.0 || keepFilterOn;
            writer.mirrorFrame(changed, gains.keepGain, gains.newGain, keepFilterHz, frame.postRollSeconds,
                               sampleRate);
        }
        if (frame.finished)
        {
            // What a wrap at rate 1 reads past an edge at its shortest fade, and the spline's two frames.
            writer.finishTake(
                static_cast<std::uint32_t>(std::ceil(RecordController::fadeSeconds * sampleRate)) + 2);
            writer.clearMirror();
        }
    }

    // frames steady frames at one rate (no state changes): the state machine passes them, and while
    // recording the write head writes them behind the play head's positions, one input pair a frame.
    void passSteadyRun(const double* playPositions, double playRate, double rate, const double* inLeft,
                       const double* inRight, std::uint32_t frames, double sampleRate) noexcept
    {
        writer.setCurrentRate(rate);
        const bool recording = recorder.state() == RecordState::Recording;
        recorder.passSteadyFrames(frames);
        writer.setWriteActive(recording);
        if (!recording)
        {
            writer.clearWritten();
            return;
        }
        const double keep = recorder.keepGainSetting();
        const double fresh = recorder.newGainSetting();
        const bool keepFilterOn = keepFilterHz > 0.0 && std::isfinite(keepFilterHz);
        const bool changed = keep != 1.0 || fresh != 0.0 || keepFilterOn;
        writer.writeSteady(playPositions, playRate, inLeft, inRight, frames, keep, fresh, keepFilterHz,
                           changed, recorder.postRollSeconds(), sampleRate);
    }

    // frames of a silent voice, which records nothing: gains and the state machine's count move on.
    void passSilence(std::uint32_t frames) noexcept
    {
        recorder.setGains(std::clamp(stepFrames(keepGain, frames), 0.0, 1.0),
                          std::clamp(stepFrames(newGain, frames), 0.0, 1.0));
        recorder.passIdleFrames(frames);
        writer.setWriteActive(false);
    }
};
} // namespace vorl
