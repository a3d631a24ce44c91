/*
 * Computes the repeatable noise and per-handle number behind a ring's look, the fixed-step ramps
 * that smooth a value, and the particles shed by a moving head. The noise hashes whole-number
 * positions through a small per-thread cache and blends between neighbours. Ramps and trails keep
 * state between calls and advance by one step per call, so their owner has to call them at a
 * steady pace.
 */
#include "editor/LoopRingParts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorl
{
namespace
{
float fract(float v) noexcept
{
    return v - std::floor(v);
}

float hashedValue(float v) noexcept
{
    return 2.0f * fract(std::sin(v * 127.1f) * 43758.5453f) - 1.0f;
}

// The rings ask for the same few lattice values over and over (a frame of sixteen rings asks thousands of times
// for a handful of them), and a sine costs more than the look-up.
float cachedHashedValue(float v) noexcept
{
    struct Entry
    {
        std::uint64_t key; // the argument's bits, with bit 32 set once filled
        float value;
    };
    // Entries start with key 0, which no real key equals because of bit 32, so an argument of 0.0
    // is not mistaken for a filled entry.
    thread_local std::array<Entry, 64> cache{};
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint64_t key = bits | (std::uint64_t{1} << 32);
    // Neighbouring lattice values differ mainly in a float's upper bits, so these are folded into
    // the six index bits. Near 345 a step of 1 changes bit 15, which the shift by 11 brings to bit
    // 4. A collision only costs a new sine, since the whole key is compared.
    auto& entry = cache[(bits ^ (bits >> 11) ^ (bits >> 19)) & 63u];
    if (entry.key != key)
        entry = {key, hashedValue(v)};
    return entry.value;
}

std::uint32_t mix(std::uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

constexpr float minimumTrailSpeed = 10.0f;    // px/s
constexpr float particlesPerSpeed = 0.08f;    // particles per px/s per second
constexpr float trailSpread = 0.55f;          // rad either side
constexpr float velocityInheritance = 0.06f;  // of the head's velocity
constexpr float particleLifePerSecond = 0.8f; // so a particle lives 1.25 s
constexpr float particleSide = 3.0f;          // px
} // namespace

// The weight f * f * (3 - 2f) is flat at both ends, so neighbouring cells join without a kink; at
// t = 2.5 it is 0.5, midway between the values for 2 and 3.
float ringNoise(float t, float seed) noexcept
{
    const float i = std::floor(t);
    const float f = t - i;
    const float s = seed * 31.37f;
    const float a = cachedHashedValue(s + i);
    const float b = cachedHashedValue((i + 1.0f) + s);
    return a + (b - a) * f * f * (3.0f - 2.0f * f);
}

float RingNoiseRun::operator()(float t) noexcept
{
    const float i = std::floor(t);
    const float f = t - i;
    // The cell starts as NaN, which equals nothing, so the first call loads both values.
    if (!(i == cell))
    {
        cell = i;
        low = cachedHashedValue(seedOffset + i);
        high = cachedHashedValue((i + 1.0f) + seedOffset);
    }
    return low + (high - low) * f * f * (3.0f - 2.0f * f);
}

double ringShapeHash(VoiceHandle handle) noexcept
{
    std::uint32_t h = handle.index + 0x3B581719u;
    const std::uint32_t k = h ^ 0x9E3779B9u;
    h ^= (k << 6) + (k >> 2) + handle.generation + 0xC2B2AE35u;
    const std::uint32_t x = mix(h ^ 0x9E3779B9u);
    const std::uint32_t y = mix(x ^ 0x63D83595u);
    // Dividing by 2^32 keeps even the largest 32-bit value below 1.
    return static_cast<double>(y) / 4294967296.0;
}

void LinearRamp::setTarget(double value) noexcept
{
    const double tolerance =
        std::numeric_limits<double>::epsilon() * std::max(std::abs(value), std::abs(target));
    // Repeating the target leaves a running ramp alone instead of restarting its countdown. A new
    // one starts from the current value: 1.0 to 2.02 in 102 steps moves 0.01 a step.
    if (std::abs(value - target) <= tolerance)
        return;
    target = value;
    if (steps <= 0)
    {
        current = value;
        countdown = 0;
        return;
    }
    countdown = steps;
    step = (value - current) / steps;
}

void LinearRamp::jumpTo(double value) noexcept
{
    current = target = value;
    countdown = 0;
}

double LinearRamp::next() noexcept
{
    if (countdown == 0)
        return current = target;
    --countdown;
    // The last step lands on the target itself, so rounding errors of the additions don't remain.
    current = countdown == 0 ? target : current + step;
    return current;
}

void HeadTrail::update(juce::Point<float> point, float dt)
{
    if (!valid || dt <= 1.0e-6f)
    {
        position = point;
        velocity = {};
        valid = true;
    }
    else
    {
        // Smooths the speed: a head going from rest to a steady 240 px/s reads 67.2 after one step
        // and about 115.6 after two.
        velocity = velocity * 0.72f + (point - position) * (0.28f / dt);
        position = point;
    }
    if (dt <= 0.0f)
        return;

    if (!started)
    {
        last = point;
        started = true;
    }
    const float speed = velocity.getDistanceFromOrigin();
    if (speed >= minimumTrailSpeed)
    {
        // The fraction is carried over to later steps. At 240 px/s and 120 steps a second, 230 *
        // 0.08 / 120 gives about 0.153 a step, so one particle every six or seven steps.
        accumulator += (speed - minimumTrailSpeed) * particlesPerSpeed * dt;
        const int count = static_cast<int>(std::floor(accumulator));
        if (count > 0)
        {
            accumulator -= static_cast<float>(count);
            auto& random = juce::Random::getSystemRandom();
            const auto backwards = -velocity / speed;
            for (int i = 0; i < count; ++i)
            {
                const float r1 = random.nextFloat();
                const float r2 = random.nextFloat();
                const float r3 = random.nextFloat();
                // Spreads the particles along the stretch just travelled, one to each equal part,
                // so a fast head leaves no clumps.
                const auto at =
                    last + (point - last) * ((r1 + static_cast<float>(i)) / static_cast<float>(count));
                const float angle = r2 * 2.0f * trailSpread - trailSpread;
                const float particleSpeed = 20.0f + 50.0f * r3;
                const float c = std::cos(angle), s = std::sin(angle);
                const juce::Point<float> direction{backwards.x * c - backwards.y * s,
                                                   backwards.x * s + backwards.y * c};
                const auto v = velocity * velocityInheritance + direction * particleSpeed;
                if (particles.size() >= maxParticles)
                    particles.erase(particles.begin());
                particles.push_back({at.x, at.y, v.x, v.y, 1.0f});
            }
        }
    }
    // Moves on even when nothing was shed, so the next particles start from this point.
    last = point;

    for (auto& p : particles)
    {
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        p.life -= particleLifePerSecond * dt;
    }
    particles.erase(std::remove_if(particles.begin(), particles.end(),
                                   [](const TrailParticle& p) { return p.life <= 0.0f; }),
                    particles.end());
}

// Clearing both flags makes the next update start at its own point, without a speed or a trail
// across the gap.
void HeadTrail::reset() noexcept
{
    position = {};
    velocity = {};
    valid = false;
    accumulator = 0.0f;
    started = false;
    particles.clear();
}

void HeadTrail::draw(juce::Graphics& g, juce::Colour colour, juce::Point<float> offset) const
{
    for (const auto& p : particles)
    {
        g.setColour(colour.withAlpha(std::clamp(p.life, 0.0f, 1.0f)));
        g.fillRect(p.x - offset.x, p.y - offset.y, particleSide, particleSide);
    }
}
} // namespace vorl
