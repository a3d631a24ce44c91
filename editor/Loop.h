#pragma once

// One loop's view inside the loop manager: a slowly breathing ring, its size from the loop's length, its
// shape from the loop's handle, the play heads moving clockwise from 12 o'clock with particle trails behind
// them, and signs for recording and armed. It animates itself at 120 Hz; the manager hands it a snapshot 60
// times a second and does its mouse handling. Message thread only.

#include "editor/LoopRingParts.h"
#include "engine/VoiceHandle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace vorl
{
class LooperEngine;
}

class Loop : public juce::Component, private juce::Timer
{
  public:
    static constexpr int timerHz = 120;
    static constexpr int outlineSegments = 120; // the last of its 121 points closes onto the first
    static constexpr float jumpTolerancePixels = 12.0f;

    Loop(vorl::LooperEngine* engine, vorl::VoiceHandle handle);
    ~Loop() override;

    void paint(juce::Graphics& g) override;

    vorl::VoiceHandle getVoiceHandle() const noexcept { return handle; }
    void setTheme(int theme);
    void setSelected(bool isSelected);
    void setNoSelection(bool none);
    bool isSelected() const noexcept { return selected; }
    void applySnapshot(const vorl::LoopViewSnapshot& snapshot);

    // Inside 1.25 R + 10 px of the centre (view coordinates).
    bool containsPickPoint(juce::Point<float> point) const;
    // Where the ring is drawn, for a click: inside its line or within the jump's 12 px of it, and in the smile
    // theme also under its halo (view coordinates).
    bool coversPoint(juce::Point<float> point) const;
    // A click within 12 px of the selected ring's line moves the loop's play position there.
    bool jumpToRingPosition(juce::Point<float> point);

    float getRingRadius() const;
    float getRingRadiusAt(float baseRadius, float angle, float scale, float seedOffset, float timeScale,
                          float timeOffset) const;
    juce::Path buildRingPath(juce::Point<float> centre, float baseRadius, float scale, float seedOffset,
                             float timeScale, float timeOffset) const;
    juce::Point<float> getHeadPoint(double phase) const;

    // In the smile theme the ring's own fill is drawn only where it shows past the halo (inside the halo it
    // tints by under 2 % of the local contrast); false draws it over the whole ring.
    void setHaloTrimsRingFill(bool trims) noexcept { haloTrimsRingFill = trims; }

    // One animation step, as the 120 Hz timer takes it.
    void advanceAnimation();
    float getAnimationTime() const noexcept { return animationTime; }
    void setAnimationTime(float seconds) noexcept { animationTime = seconds; }
    double getDrawnLengthSeconds() const noexcept { return drawnLengthSeconds; }
    double getDrawnPhase() const noexcept { return drawnPhase; }
    const vorl::HeadTrail& getMainTrail() const noexcept { return mainTrail; }

  private:
    struct Outline
    {
        std::array<float, outlineSegments + 1> radius;
        std::array<juce::Point<float>, outlineSegments + 1> point;
    };

    void timerCallback() override;
    juce::Point<float> centre() const;
    float radiusAt(float baseRadius, float angle, float cosAngle, float sinAngle, float scale,
                   float seedOffset, float timeScale, float timeOffset) const;
    void buildOutline(juce::Point<float> centre, float baseRadius, float scale, float seedOffset,
                      float timeScale, float timeOffset, Outline& outline) const;
    void buildHaloOutline(juce::Point<float> centre, float baseRadius, Outline& halo) const;
    static juce::Path outlinePath(const Outline& outline);
    static bool buildFillOutsideHalo(juce::Point<float> centre, const Outline& ring, const Outline& halo,
                                     juce::Path& fill);

    vorl::LooperEngine* engine;
    vorl::VoiceHandle handle;
    bool selected = false;
    bool noSelection = false;
    int theme = 0;
    bool haloTrimsRingFill = true;
    bool playing = false, recording = false, armed = false;
    double targetLengthSeconds = 1.0;
    double drawnLengthSeconds = 1.0;
    double targetPhase = 0.0;
    double drawnPhase = 0.0;
    double rate = 1.0;
    std::array<vorl::LoopViewHead, vorl::LoopViewSnapshot::maxHeads> heads{};
    std::uint64_t headCount = 0;
    bool lengthRampStarted = false;
    vorl::LinearRamp lengthRamp{1.0, 102}; // 0.85 s at 120 Hz
    bool phaseRampStarted = false;
    vorl::LinearRamp phaseRamp{0.0, 9}; // 0.08 s at 120 Hz
    float animationTime = 0.0f;
    float noiseSeed = 11.0f;
    double shapeHash = 0.0;
    vorl::HeadTrail mainTrail;
    vorl::HeadTrail inactiveTrail;
    std::array<vorl::HeadTrail, 128> noteTrails;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Loop)
};
