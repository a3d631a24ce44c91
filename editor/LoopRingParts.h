#pragma once

// The small pieces a loop's ring is drawn from: the value noise that shapes it, the ramps that smooth its
// length and phase, the particle trails behind its heads, and the snapshot the loop manager hands it.
// Message thread only.

#include "engine/VoiceHandle.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace vorl
{
// One-dimensional value noise in [-1, 1], smooth between whole numbers; the seed picks the sequence.
float ringNoise(float t, float seed) noexcept;

// ringNoise along a path that stays between the same whole numbers for many steps (an outline): the two
// lattice values are kept while they serve. The same values as ringNoise.
class RingNoiseRun
{
  public:
    explicit RingNoiseRun(float seed) noexcept : seedOffset(seed * 31.37f) {}
    float operator()(float t) noexcept;

  private:
    float seedOffset;
    float cell = std::numeric_limits<float>::quiet_NaN();
    float low = 0.0f, high = 0.0f;
};

// The handle's own number in [0, 1): every loop gets its recognisable shape and colour from it.
double ringShapeHash(VoiceHandle handle) noexcept;

// Colours of the smile theme, by the handle's slot index modulo 10.
inline constexpr std::array<juce::uint32, 10> loopColourPalette{
    0xFFFFCFD2, 0xFFF1C0E8, 0xFFCFBAF0, 0xFFA3C4F3, 0xFF90DBF4,
    0xFF8EECF5, 0xFFFFD6A5, 0xFFFDFFB6, 0xFFCAFFBF, 0xFFFFFFFC};

// Moves from its value to a new target in a fixed number of steps (ticks).
class LinearRamp
{
  public:
    LinearRamp(double initial, int steps) noexcept : current(initial), target(initial), steps(steps) {}

    void setTarget(double value) noexcept;
    void jumpTo(double value) noexcept;
    double next() noexcept;
    double getTarget() const noexcept { return target; }

  private:
    double current;
    double target;
    int countdown = 0;
    double step = 0.0;
    int steps;
};

struct TrailParticle
{
    float x = 0.0f, y = 0.0f;   // in the parent's coordinates
    float vx = 0.0f, vy = 0.0f; // px/s
    float life = 1.0f;          // 1 at birth, gone at 0
};

// Particles shed behind a moving head, more the faster it moves; at most 1024 alive, each 1.25 s.
class HeadTrail
{
  public:
    static constexpr std::size_t maxParticles = 1024;

    void update(juce::Point<float> point, float dt);
    void reset() noexcept;
    // Each particle a 3 x 3 square; offset is the view's top-left in the parent.
    void draw(juce::Graphics& g, juce::Colour colour, juce::Point<float> offset) const;
    const std::vector<TrailParticle>& getParticles() const noexcept { return particles; }

  private:
    juce::Point<float> position;
    juce::Point<float> velocity;
    bool valid = false;
    float accumulator = 0.0f;
    juce::Point<float> last;
    bool started = false;
    std::vector<TrailParticle> particles; // oldest first
};

struct LoopViewHead
{
    std::uint8_t source = 0; // 0 active head, 1 inactive head, 2 note voice
    std::uint8_t state = 0;  // 0 stopped, 1 fading in, 2 playing, 3 fading out
    double phase = 0.0;      // 0..1 of the loop window
    double rate = 0.0;
    double gain = 0.0;
    std::uint8_t note = 0;
    bool releasing = false;
};

struct LoopViewSnapshot
{
    static constexpr std::size_t maxHeads = 130;

    bool playing = false;
    bool recording = false;
    bool armed = false;
    double windowLengthSeconds = 0.0;
    double phase = 0.0; // within the window, 0..1
    double rate = 1.0;
    std::array<LoopViewHead, maxHeads> heads{};
    std::uint64_t headCount = 0;
};
} // namespace vorl
