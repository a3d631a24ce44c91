/*
 * Keeps the state of one hold and one toast and draws it into a Graphics it is handed; it is not a
 * component and has no timer. Its owner sets the bounds, starts a hold or a toast, then calls
 * updateHold and advance repeatedly and paints in between. All times are in seconds.
 */
#pragma once

// The hold-to-confirm hint and the action toast: a wobbling ring in the footer's corner whose arc fills while a
// destructive key is held, and a shrinking ring with a burst of particles when an action ends. Message thread.

#include "editor/LoopRingParts.h"
#include "state/EditorToasts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>

class KeyHintOverlay
{
  public:
    // none covers both a hold still running and no hold at all; isHolding tells them apart.
    enum HoldOutcome
    {
        none = 0,
        cancelled = 1,
        completed = 2,
    };
    // Room for twelve full bursts of 64.
    static constexpr std::size_t maxParticles = 768;
    static constexpr int burstParticles = 64;
    static constexpr int failedBurstParticles = 56;

    // Scales the two words and their boxes, not the ring; 0.3 is taken as 0.5.
    void setTextScale(float scale) { textScale = juce::jlimit(0.5f, 1.0f, scale); }
    void setBounds(juce::Rectangle<float> area) { bounds = area; }
    juce::Rectangle<float> getBounds() const { return bounds; }

    // nowSeconds must come from the same clock as the one passed to updateHold.
    void beginHold(const juce::String& verb, const juce::String& noun, double durationSeconds,
                   const juce::String& keyLabel, double nowSeconds);
    int updateHold(bool stillHeld, double nowSeconds);
    void startToast(const juce::String& verb, const juce::String& noun, vorl::ActionOutcome outcome,
                    double durationSeconds, vorl::ToastBurst burst);
    // Moves the animation on; true while something is shown.
    bool advance(double dtSeconds);
    void paint(juce::Graphics& g, juce::Colour foreground, juce::Colour muted, juce::Colour accent,
               juce::Typeface::Ptr typeface);

    bool isHolding() const { return holding; }
    // From 0 to 1; stays at 1 after a completed hold and returns to 0 on a cancel or a new hold.
    float getHoldProgress() const { return holdProgress; }
    bool isToastActive() const { return toastActive; }
    bool isToastFailed() const { return toastFailed != 0; }
    juce::String getToastVerb() const { return toastVerb; }
    juce::String getToastNoun() const { return toastNoun; }
    juce::String getVerb() const { return verb; }
    juce::String getKeyLabel() const { return keyLabel; }
    std::size_t getParticleCount() const { return particles.size(); }

  private:
    juce::Path buildWobblyArc(float startAngle, float endAngle, juce::Point<float> centre,
                              float radius) const;
    void addParticle(const vorl::TrailParticle& particle);

    bool holding = false;
    juce::String verb, noun, keyLabel;
    double holdStartSeconds = 0.0;
    double holdDurationSeconds = 1.0;
    float holdProgress = 0.0f;
    bool toastActive = false;
    juce::String toastVerb, toastNoun;
    // Keeps the last toast's result after that toast has ended.
    std::int32_t toastFailed = 0;
    float toastDurationSeconds = 0.45f;
    float toastElapsedSeconds = 0.0f;
    juce::Rectangle<float> bounds;
    // Oldest first, so the cap can drop from the front.
    std::deque<vorl::TrailParticle> particles;
    // Seconds summed by advance; the wobble stands still when advance is not called.
    float overlayTime = 0.0f;
    float overlayNoiseSeed = 23.0f;
    float textScale = 1.0f;
};
