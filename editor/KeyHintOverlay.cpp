/*
 * Runs a key hold and a result toast over one shared ring and particle list. beginHold arms the
 * hold, updateHold polls it until it ends, and startToast shows a result and may throw particles
 * from the centre of bounds, so bounds must be set first. advance moves the toast, the particles
 * and the wobble on by a time step, while hold progress is measured against the caller's clock.
 * paint only reads this state, and gives the hold precedence over a toast.
 */
#include "editor/KeyHintOverlay.h"

#include <cmath>

namespace
{
constexpr float hintTwoPi = juce::MathConstants<float>::twoPi;
constexpr float hintHalfPi = juce::MathConstants<float>::halfPi;
constexpr float segmentsPerTurn = 280.0f;
constexpr float lifeLossPerSecond = 0.8f;

juce::Colour alphaOf(juce::Colour colour, float alpha)
{
    return colour.withAlpha(juce::jlimit(0.0f, 1.0f, alpha));
}

void strokeRing(juce::Graphics& g, const juce::Path& path, float width)
{
    g.strokePath(path,
                 juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

void KeyHintOverlay::beginHold(const juce::String& holdVerb, const juce::String& holdNoun,
                               double durationSeconds, const juce::String& label, double nowSeconds)
{
    holding = true;
    verb = holdVerb;
    noun = holdNoun;
    keyLabel = label;
    holdStartSeconds = nowSeconds;
    holdProgress = 0.0f;
    // The floor of 10 ms keeps updateHold from dividing by zero.
    holdDurationSeconds = durationSeconds > 0.01 ? durationSeconds : 0.01;
    // A new hold ends the toast, but particles already in flight live on.
    toastActive = false;
}

// The call that ends a hold reports it once; later calls return none until the next beginHold.
// Release is tested before progress, so a key let go just as the time runs out still cancels.
int KeyHintOverlay::updateHold(bool stillHeld, double nowSeconds)
{
    if (!holding)
        return none;
    if (!stillHeld)
    {
        holding = false;
        holdProgress = 0.0f;
        return cancelled;
    }
    // A hold of 2 s begun at 10.0 stands at 0.25 at 10.5; a clock reading before the start counts
    // as zero.
    holdProgress = static_cast<float>(
        juce::jlimit(0.0, 1.0, std::max(nowSeconds - holdStartSeconds, 0.0) / holdDurationSeconds));
    // Just under 1, so that rounding in the float cannot delay completion by another poll.
    if (holdProgress >= 0.9999f)
    {
        holding = false;
        holdProgress = 1.0f;
        return completed;
    }
    return none;
}

void KeyHintOverlay::addParticle(const vorl::TrailParticle& particle)
{
    // The oldest particle makes way when the list is full, which bounds the cost of many quick
    // toasts.
    if (particles.size() >= maxParticles)
        particles.pop_front();
    particles.push_back(particle);
}

// A second toast replaces the first one's text and restarts its time, but their particles add up.
// A running hold is left alone and goes on being drawn in place of the toast.
void KeyHintOverlay::startToast(const juce::String& toastVerbText, const juce::String& toastNounText,
                                vorl::ActionOutcome outcome, double durationSeconds, vorl::ToastBurst burst)
{
    const bool failed = outcome == vorl::ActionOutcome::failed;
    toastActive = true;
    toastVerb = toastVerbText;
    toastNoun = toastNounText;
    toastFailed = failed ? 1 : 0;
    toastElapsedSeconds = 0.0f;
    toastDurationSeconds = std::max(static_cast<float>(durationSeconds), 0.05f);
    if (burst == vorl::ToastBurst::none)
        return;
    auto& random = juce::Random::getSystemRandom();
    const auto centre = bounds.getCentre();
    const int count = failed ? failedBurstParticles : burstParticles;
    for (int i = 0; i < count; ++i)
    {
        // Any direction, at 28 to 110 pixels per second, with a full life of 1.
        const float angle = hintTwoPi * random.nextFloat();
        const float speed = 28.0f + 82.0f * random.nextFloat();
        addParticle({centre.x, centre.y, std::cos(angle) * speed, std::sin(angle) * speed, 1.0f});
    }
}

// A zero or negative step changes nothing, yet the result still tells whether there is something
// to draw.
bool KeyHintOverlay::advance(double dtSeconds)
{
    if (dtSeconds > 0.0)
    {
        const float dt = static_cast<float>(dtSeconds);
        overlayTime += dt;
        for (auto& particle : particles)
        {
            particle.x += particle.vx * dt;
            particle.y += particle.vy * dt;
            // A life of 1 lasts 1.25 s at this rate, so the fastest particle flies about 137
            // pixels.
            particle.life -= lifeLossPerSecond * dt;
        }
        std::erase_if(particles, [](const vorl::TrailParticle& particle) { return particle.life <= 0.0f; });
        if (toastActive)
        {
            toastElapsedSeconds += dt;
            if (toastElapsedSeconds >= toastDurationSeconds)
                toastActive = false;
        }
    }
    return holding || toastActive || !particles.empty();
}

// Angles are in radians and grow clockwise on screen, from 0 at the right. An empty range or
// radius gives an empty path.
juce::Path KeyHintOverlay::buildWobblyArc(float a0, float a1, juce::Point<float> c, float r) const
{
    juce::Path path;
    if (r <= 0.0f || a0 >= a1)
        return path;
    // A full turn gets 280 segments and a quarter about 70; even the shortest arc gets two.
    const int n = std::max(static_cast<int>(std::ceil((a1 - a0) / hintTwoPi * segmentsPerTurn)), 2);
    const float t = overlayTime;
    for (int i = 0; i <= n; ++i)
    {
        const float angle = static_cast<float>(i) / static_cast<float>(n) * (a1 - a0) + a0;
        // The angle enters only through its cosine and sine, so both ends of a full turn get the
        // same value and the ring meets itself without a step. The time terms make the wobble
        // drift.
        const float u =
            (5.0f * std::cos(angle) + 0.85f * t) * 0.8f + (5.0f * std::sin(angle) + 0.85f * t * 0.73f) * 0.5f;
        const float radius = r + 0.02f * r * vorl::ringNoise(u, overlayNoiseSeed);
        const juce::Point<float> point{c.x + std::cos(angle) * radius, c.y + std::sin(angle) * radius};
        if (i == 0)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
    }
    // The limit lies about 0.001 below a full turn, to allow for rounding. Shorter arcs stay open
    // and keep their round ends.
    if (a1 - a0 >= 6.2821856f)
        path.closeSubPath();
    return path;
}

void KeyHintOverlay::paint(juce::Graphics& g, juce::Colour foreground, juce::Colour muted,
                           juce::Colour accent, juce::Typeface::Ptr typeface)
{
    if (!holding && !toastActive && particles.empty())
        return;
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // Bounds of 100 x 60 give a diameter of 31.2 and, less the 1.4 margin, a radius of 14.2.
    const float d = std::max(std::min(w, h) * 0.52f, 26.0f);
    const float top = y + h / 2.0f - d / 2.0f;
    const juce::Point<float> centre{x + w / 2.0f, y + h / 2.0f};
    const float r = d / 2.0f - 1.4f;
    if (r <= 2.0f)
        return;

    g.setColour(alphaOf(muted, 0.33f));
    strokeRing(g, buildWobblyArc(0.0f, hintTwoPi, centre, r), 1.8f);

    juce::String first, second;
    if (holding)
    {
        const float p = std::min(holdProgress, 1.0f);
        if (p > 0.0001f)
        {
            g.setColour(alphaOf(foreground, 0.95f));
            // The arc starts at the top: a progress of 0.25 ends it at angle 0, on the right.
            strokeRing(g, buildWobblyArc(-hintHalfPi, hintTwoPi * p - hintHalfPi, centre, r), 2.8f);
        }
        first = verb;
        second = noun;
    }
    else if (toastActive)
    {
        // Over the toast's life the ring fades, shrinks and thins. Halfway, at t = 0.5, its alpha
        // is 0.725, its extra radius 2.1 and its width 3.05.
        const float t = juce::jlimit(0.0f, 1.0f, toastElapsedSeconds / std::max(toastDurationSeconds, 0.05f));
        g.setColour(alphaOf(toastFailed != 0 ? accent : foreground, 0.95f - 0.45f * t));
        strokeRing(g, buildWobblyArc(0.0f, hintTwoPi, centre, r + 2.8f * (1.0f - t * t)),
                   2.3f + 1.5f * (1.0f - t));
        first = toastVerb;
        second = toastNoun;
    }
    // The verb goes above the ring and the noun below; both are empty when only particles are
    // left.
    if (first.isNotEmpty() || second.isNotEmpty())
    {
        const auto options = typeface != nullptr ? juce::FontOptions(typeface) : juce::FontOptions();
        g.setFont(juce::Font(options.withHeight(20.0f * textScale)));
        g.setColour(alphaOf(foreground, 0.78f));
        const float s = textScale;
        g.drawText(first, juce::Rectangle<float>(x, top - 24.0f * s - 2.0f * s, w, 24.0f * s).toNearestInt(),
                   juce::Justification::centred, false);
        g.drawText(second, juce::Rectangle<float>(x, top + d + 2.0f * s, w, 24.0f * s).toNearestInt(),
                   juce::Justification::centred, false);
    }
    const auto particleColour = toastActive && toastFailed != 0 ? accent : foreground;
    for (const auto& particle : particles)
    {
        // Remaining life serves as alpha, so a particle fades out evenly until advance drops it.
        g.setColour(alphaOf(particleColour, particle.life));
        g.fillRect(particle.x, particle.y, 3.0f, 3.0f);
    }
}
