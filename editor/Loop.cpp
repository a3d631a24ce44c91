/*
 * Draws one loop as a slowly wobbling ring with its play heads, and turns clicks on the ring into
 * playback positions. applySnapshot takes over the engine's state and sets the targets of two
 * ramps, for length and phase; advanceAnimation steps these ramps, the animation time and the
 * trails on each timer tick and asks for a repaint, and paint shows the result. Length sets the
 * ring's size and phase the place of the main head. The outline, the heads and the hit tests share
 * one radius formula with the same time and seed, so they agree on where the ring is.
 */
#include "editor/Loop.h"

#include "engine/LooperEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float ringTwoPi = juce::MathConstants<float>::twoPi;
constexpr float halfPi = juce::MathConstants<float>::halfPi;
constexpr double tickSeconds = 1.0 / Loop::timerHz;
constexpr int ringPoints = Loop::outlineSegments;
constexpr float minRadius = 7.0f;
constexpr float maxRadius = 250.0f;
// The ends of the logarithmic length scale in getRingRadius; lengths beyond them are drawn as the
// smallest or the largest ring.
constexpr double shortestLengthSeconds = 0.01;
constexpr double longestLengthSeconds = 600.0;
constexpr float arrowSize = 8.1f;
constexpr float markerDiameter = 12.0f;
constexpr float fadingHaloDiameter = 19.116f;
constexpr float inactiveHeadDiameter = 4.4f;

struct RingColours
{
    juce::Colour contrast, grey, armedFill;
};

// Any theme number other than 1 and 2 gets the default set.
RingColours ringColours(int theme)
{
    switch (theme)
    {
    case 1: return {juce::Colour(0xFF000000), juce::Colour(0xFF5F5F5F), juce::Colour(0xFFFFFFFF)};
    case 2: return {juce::Colour(0xFF000000), juce::Colour(0xFF5F5F5F), juce::Colour(0xFFFBF8CC)};
    default: return {juce::Colour(0xFFFFFFFF), juce::Colour(0xFF8F8F8F), juce::Colour(0xFF000000)};
    }
}

void drawHeadArrow(juce::Graphics& g, juce::Point<float> point, float angle, float size, float direction,
                   juce::Colour colour)
{
    // The derivative of the circle at this angle, so direction 1 points the way the angle grows,
    // which is clockwise on screen because y runs down: at angle 0 it is (0, 1), straight down.
    // With -1 the arrow turns round for reverse playback.
    const juce::Point<float> tangent{-std::sin(angle) * direction, std::cos(angle) * direction};
    const juce::Point<float> normal{std::cos(angle), std::sin(angle)};
    const auto tip = point + tangent * size;
    const auto base = point - tangent * (0.75f * size);
    juce::Path arrow;
    arrow.addTriangle(tip, base + normal * (0.65f * size), base - normal * (0.65f * size));
    g.setColour(colour);
    g.fillPath(arrow);
}

juce::Rectangle<float> circleAt(juce::Point<float> centre, float diameter)
{
    return juce::Rectangle<float>(diameter, diameter).withCentre(centre);
}

// The unit vectors of the outline's points, worked out as the outline always did.
const std::array<juce::Point<float>, ringPoints + 1>& ringDirections()
{
    static const auto directions = []
    {
        std::array<juce::Point<float>, ringPoints + 1> d{};
        for (int i = 0; i <= ringPoints; ++i)
        {
            // The last entry stands at a full turn and repeats the first within a rounding, so
            // indices run from 0 to ringPoints inclusive.
            const float angle = static_cast<float>(i) / ringPoints * ringTwoPi;
            d[static_cast<std::size_t>(i)] = {std::cos(angle), std::sin(angle)};
        }
        return d;
    }();
    return directions;
}

// sin and cos of k times each outline point's angle, for the outline's four harmonics (k = 2, 3, 5, 7): a sine
// of k a + phase is then two products with the phase's sine and cosine, worked out once an outline.
struct Harmonics
{
    // The order is that of the arguments E, F, G, H of shapedRadius and of the phases in
    // buildOutline; all three must change together.
    static constexpr std::array<int, 4> orders{7, 5, 2, 3};
    std::array<std::array<float, ringPoints + 1>, 4> sine{}, cosine{};
};

const Harmonics& outlineHarmonics()
{
    static const auto harmonics = []
    {
        Harmonics h;
        for (std::size_t k = 0; k < Harmonics::orders.size(); ++k)
            for (int i = 0; i <= ringPoints; ++i)
            {
                const float angle = static_cast<float>(i) / ringPoints * ringTwoPi;
                const double a = static_cast<double>(Harmonics::orders[k]) * static_cast<double>(angle);
                h.sine[k][static_cast<std::size_t>(i)] = static_cast<float>(std::sin(a));
                h.cosine[k][static_cast<std::size_t>(i)] = static_cast<float>(std::cos(a));
            }
        return h;
    }();
    return harmonics;
}

// The outline's radius from its four noises (A-D) and four harmonics (E-H).
float shapedRadius(float baseRadius, float scale, float A, float B, float C, float D, float E, float F,
                   float G, float H)
{
    // Both terms below are taken from this unshaped radius. Their weights add up to 1.26 and 0.62,
    // so with noises no larger than 1 the ring strays about 11 % from its base. The floor of one
    // pixel keeps the outline from collapsing onto the centre.
    float r = baseRadius * scale;
    r = r + 0.075f * r * (0.45f * D + 0.3f * A + 0.15f * B + 0.26f * G + 0.1f * H) +
        0.022f * r * (0.2f * C + 0.3f * F + 0.12f * E);
    return std::max(r, 1.0f);
}

// Zero when the vectors are parallel; buildFillOutsideHalo relies on that to find rays that run
// along a halo edge.
float cross(juce::Point<float> a, juce::Point<float> b)
{
    return a.x * b.y - a.y * b.x;
}

// How far inside the halo's edge the ring's fill still goes: the anti-aliased edge pixels of the halo then
// see the fill as before, at any display scale down to a half.
constexpr float haloEdgeOverlap = 2.0f;
} // namespace

Loop::Loop(vorl::LooperEngine* e, vorl::VoiceHandle h)
    : engine(e), handle(h), shapeHash(vorl::ringShapeHash(h))
{
    // Keys pass up to the editor: the view takes focus but handles none.
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    // The ticks run from construction on, so the ring moves even before the first snapshot.
    startTimerHz(timerHz);
}

Loop::~Loop() = default;

void Loop::setTheme(int newTheme)
{
    if (newTheme == theme)
        return;
    theme = newTheme;
    repaint();
}

void Loop::setSelected(bool isSelected)
{
    if (isSelected == selected)
        return;
    selected = isSelected;
    repaint();
}

// With no selection at all, paint highlights this ring just as if it were selected.
void Loop::setNoSelection(bool none)
{
    if (none == noSelection)
        return;
    noSelection = none;
    repaint();
}

// The first snapshot places length and phase at once, and later ones only move the ramps' targets,
// so that changes glide. A snapshot without a positive length keeps the length drawn so far.
void Loop::applySnapshot(const vorl::LoopViewSnapshot& snapshot)
{
    if (snapshot.windowLengthSeconds > 0.0)
    {
        targetLengthSeconds = snapshot.windowLengthSeconds;
        if (lengthRampStarted)
            lengthRamp.setTarget(targetLengthSeconds);
        else
        {
            drawnLengthSeconds = targetLengthSeconds;
            lengthRamp.jumpTo(targetLengthSeconds);
            lengthRampStarted = true;
        }
    }
    playing = snapshot.playing;
    recording = snapshot.recording;
    armed = snapshot.armed;
    // Limited to the array's size, so that loops over heads up to headCount stay inside it.
    // Entries past headCount are left over from earlier snapshots and must not be read.
    headCount = std::min<std::uint64_t>(snapshot.headCount, heads.size());
    std::copy_n(snapshot.heads.begin(), headCount, heads.begin());

    rate = snapshot.rate;
    // The snapshot's own phase and rate serve only when there is no head with source 0; otherwise
    // the first such head supplies both.
    targetPhase = std::clamp(snapshot.phase, 0.0, 1.0);
    for (std::uint64_t i = 0; i < headCount; ++i)
        if (heads[i].source == 0)
        {
            targetPhase = std::clamp(heads[i].phase, 0.0, 1.0);
            rate = heads[i].rate;
            break;
        }

    if (!phaseRampStarted)
    {
        drawnPhase = targetPhase;
        phaseRamp.jumpTo(targetPhase);
        phaseRampStarted = true;
        return;
    }
    // The value congruent to the new phase nearest to the ramp's target: the head takes the short way round.
    const double t = phaseRamp.getTarget();
    // The ramp counts whole turns and is not wrapped. With the target at 3.95 and a new phase of
    // 0.05, e becomes 4.05: the head moves 0.1 forward across the top instead of 0.9 back.
    // advanceAnimation drops the whole turns again.
    double e = std::round(t - targetPhase) + targetPhase;
    if (e - t > 0.5)
        e -= 1.0;
    else if (e - t < -0.5)
        e += 1.0;
    phaseRamp.setTarget(e);
}

juce::Point<float> Loop::centre() const
{
    return getLocalBounds().toFloat().getCentre();
}

float Loop::getRingRadius() const
{
    // The smaller side limits the ring, with 6 pixels left around it. rmax is kept at minRadius or
    // more, so that the clamp at the end has its bounds in order even in a tiny component.
    const float side = static_cast<float>(std::min(getWidth(), getHeight()));
    const float rmax = std::max(std::clamp(side * 0.5f - 6.0f, 1.0f, maxRadius), minRadius);
    const double low = std::log10(shortestLengthSeconds);
    const double u = std::clamp((std::log10(std::max(drawnLengthSeconds, shortestLengthSeconds)) - low) /
                                    (std::log10(longestLengthSeconds) - low),
                                0.0, 1.0);
    // Squaring keeps short loops small and leaves more of the space to long ones. With rmax = 200,
    // a loop of 6 s has u = 0.58 and f = 0.34, which gives a radius of about 72.
    const float f = std::clamp(static_cast<float>(u * u), 0.0f, 1.0f);
    return std::clamp(minRadius + (rmax - minRadius) * f, minRadius, rmax);
}

float Loop::getRingRadiusAt(float baseRadius, float angle, float scale, float seedOffset, float timeScale,
                            float timeOffset) const
{
    return radiusAt(baseRadius, angle, std::cos(angle), std::sin(angle), scale, seedOffset, timeScale,
                    timeOffset);
}

float Loop::radiusAt(float baseRadius, float angle, float c, float s, float scale, float seedOffset,
                     float timeScale, float timeOffset) const
{
    // The hash and the seed offset move the noise inputs, so loops and layers differ in shape. The
    // angle enters the noises only through its sine and cosine, and the harmonics only in whole
    // multiples, so the outline meets itself after a full turn. buildOutline repeats these
    // formulas; a change to one must be made in the other, or the heads leave the line.
    const float o = static_cast<float>(shapeHash) * 29.0f + seedOffset;
    const float T = timeScale * animationTime + timeOffset;
    const float A = vorl::ringNoise(1.1f * s + 1.43f * o - 0.17f * T, noiseSeed);
    const float B = vorl::ringNoise(1.45f * s * c + 0.67f * o + 0.11f * T, noiseSeed);
    const float C = vorl::ringNoise(0.91f * o + 2.4f * c + 2.4f * s + 0.48f * T, noiseSeed);
    const float D = vorl::ringNoise(1.2f * c + o + 0.2f * T, noiseSeed);
    const float E = std::sin(0.95f * T + 7.0f * angle - 0.29f * o);
    const float F = std::sin(5.0f * angle - 1.3f * T + 0.41f * o);
    const float G = std::sin(2.0f * angle + 0.31f * o + 0.42f * T);
    const float H = std::sin(3.0f * angle - 0.17f * o - 0.27f * T);
    return shapedRadius(baseRadius, scale, A, B, C, D, E, F, G, H);
}

// The radii of radiusAt at the outline's angles, with each harmonic's phase turned once for the outline and the
// noises' lattice values kept while they serve.
void Loop::buildOutline(juce::Point<float> c, float baseRadius, float scale, float seedOffset,
                        float timeScale, float timeOffset, Outline& outline) const
{
    const auto& directions = ringDirections();
    const auto& harmonics = outlineHarmonics();
    const float o = static_cast<float>(shapeHash) * 29.0f + seedOffset;
    const float T = timeScale * animationTime + timeOffset;
    // Everything in E, F, G and H of radiusAt that does not depend on the angle, in the order of
    // Harmonics::orders.
    const std::array<float, 4> phases{0.95f * T - 0.29f * o, 0.41f * o - 1.3f * T, 0.31f * o + 0.42f * T,
                                      -0.17f * o - 0.27f * T};
    std::array<float, 4> phaseSine{}, phaseCosine{};
    for (std::size_t k = 0; k < phases.size(); ++k)
    {
        phaseSine[k] = std::sin(phases[k]);
        phaseCosine[k] = std::cos(phases[k]);
    }
    // sin(ka + p) = sin(ka) cos(p) + cos(ka) sin(p), with the first factors from the table.
    const auto harmonic = [&](std::size_t k, std::size_t i)
    { return harmonics.sine[k][i] * phaseCosine[k] + harmonics.cosine[k][i] * phaseSine[k]; };
    // Each noise has its own run, because its inputs follow a path of their own along the ring and
    // a shared run would mix the four.
    vorl::RingNoiseRun noiseA(noiseSeed), noiseB(noiseSeed), noiseC(noiseSeed), noiseD(noiseSeed);
    for (std::size_t i = 0; i <= static_cast<std::size_t>(ringPoints); ++i)
    {
        const float cosAngle = directions[i].x, sinAngle = directions[i].y;
        const float A = noiseA(1.1f * sinAngle + 1.43f * o - 0.17f * T);
        const float B = noiseB(1.45f * sinAngle * cosAngle + 0.67f * o + 0.11f * T);
        const float C = noiseC(0.91f * o + 2.4f * cosAngle + 2.4f * sinAngle + 0.48f * T);
        const float D = noiseD(1.2f * cosAngle + o + 0.2f * T);
        const float r = shapedRadius(baseRadius, scale, A, B, C, D, harmonic(0, i), harmonic(1, i),
                                     harmonic(2, i), harmonic(3, i));
        outline.radius[i] = r;
        outline.point[i] = {c.x + cosAngle * r, c.y + sinAngle * r};
    }
}

juce::Path Loop::buildRingPath(juce::Point<float> c, float baseRadius, float scale, float seedOffset,
                               float timeScale, float timeOffset) const
{
    Outline outline;
    buildOutline(c, baseRadius, scale, seedOffset, timeScale, timeOffset, outline);
    return outlinePath(outline);
}

juce::Path Loop::outlinePath(const Outline& outline)
{
    juce::Path path;
    // Three values for each point, a marker and two coordinates, with room to spare for closing
    // the path.
    path.preallocateSpace(3 * (ringPoints + 2));
    path.startNewSubPath(outline.point[0]);
    for (std::size_t i = 1; i < outline.point.size(); ++i)
        path.lineTo(outline.point[i]);
    path.closeSubPath();
    return path;
}

// The part of the ring that lies outside the halo (less an overlap at the halo's edge): per ray from the centre,
// from where it meets the halo to the ring's outline. False when the halo does not surround the centre so that
// each ray meets its outline once; then the whole ring is filled.
bool Loop::buildFillOutsideHalo(juce::Point<float> c, const Outline& ring, const Outline& halo,
                                juce::Path& fill)
{
    constexpr std::size_t n = ringPoints; // the last halo point repeats the first within a rounding
    std::array<float, n + 1> angles{};
    std::array<juce::Point<float>, n + 1> corners{};
    std::size_t first = 0;
    float previous = 0.0f, turned = 0.0f;
    // Angles are measured from the ring's centre c, not the halo's own, which has drifted away
    // from it. first becomes the corner with the smallest angle.
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto d = halo.point[i] - c;
        float a = std::atan2(d.y, d.x);
        if (a < 0.0f)
            a += ringTwoPi;
        angles[i] = a;
        if (a < angles[first])
            first = i;
        if (i > 0)
        {
            // Steps are brought into half a turn either way, so that crossing angle 0 counts
            // properly: from 359 to 1 degree is a step of 2, not -358. A step that is zero or
            // backwards means a ray could meet the halo more than once.
            float step = a - previous;
            if (step > juce::MathConstants<float>::pi)
                step -= ringTwoPi;
            else if (step < -juce::MathConstants<float>::pi)
                step += ringTwoPi;
            if (step <= 0.0f)
                return false;
            turned += step;
        }
        previous = a;
    }
    // The step from the last corner back to the first. Together with the others it must make
    // exactly one turn, within a small rounding allowance.
    float closing = angles[0] - previous;
    if (closing < 0.0f)
        closing += ringTwoPi;
    if (closing <= 0.0f || std::abs(turned + closing - ringTwoPi) > 1.0e-3f)
        return false;

    // Halo corners by increasing angle from 0, and the first again one turn on.
    std::array<float, n + 1> sorted{};
    // The angles are known to rise all the way round, so starting the list at the smallest one
    // sorts it.
    for (std::size_t k = 0; k < n; ++k)
    {
        sorted[k] = angles[(first + k) % n];
        corners[k] = halo.point[(first + k) % n];
    }
    sorted[n] = sorted[0] + ringTwoPi;
    corners[n] = corners[0];

    const auto& directions = ringDirections();
    std::array<float, ringPoints + 1> inner{};
    std::array<bool, ringPoints + 1> shows{};
    bool any = false, all = true;
    for (std::size_t j = 0; j <= static_cast<std::size_t>(ringPoints); ++j)
    {
        // The ray's angle is moved into the turn that starts at sorted[0]. If the first corner is
        // at 0.02, the ray at 0 is looked up as a full turn and falls on the last edge, between
        // corners n - 1 and n.
        float a = static_cast<float>(j) / ringPoints * ringTwoPi;
        if (a < sorted[0])
            a += ringTwoPi;
        // The last corner at or before the ray. The clamp matters when a ray lands on sorted[n]
        // itself: the search then runs off the end and would give n, which has no corner after it.
        const auto k = static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(std::upper_bound(sorted.begin(), sorted.end(), a) - sorted.begin() - 1,
                                       0, static_cast<std::ptrdiff_t>(n - 1)));
        const auto u = directions[j];
        const auto edge = corners[k + 1] - corners[k];
        // The ray c + t u meets the edge's line at t = cross(corner - c, edge) / cross(u, edge).
        // When the two are nearly parallel the division is useless, and the corner's own distance
        // stands in.
        const float denominator = cross(u, edge);
        const float reach = std::abs(denominator) > 1.0e-6f ? cross(corners[k] - c, edge) / denominator
                                                            : corners[k].getDistanceFrom(c);
        // The fill starts a little inside the halo: a reach of 50 gives 48.
        inner[j] = std::max(0.0f, reach - haloEdgeOverlap);
        shows[j] = ring.radius[j] > inner[j];
        any = any || shows[j];
        all = all && shows[j];
    }

    // When the halo hides the whole ring the path stays empty but the result is still true; false
    // would make paint fill the whole ring.
    fill.clear();
    if (!any)
        return true;
    // Limited to the ring's radius, so at a point that does not show, inner and outer point
    // coincide and a piece narrows to nothing there.
    const auto innerPoint = [&](std::size_t j)
    { return c + directions[j] * std::min(inner[j], ring.radius[j]); };
    constexpr std::size_t m = ringPoints + 1;
    if (all)
    {
        fill.startNewSubPath(ring.point[0]);
        for (std::size_t j = 1; j < m; ++j)
            fill.lineTo(ring.point[j]);
        fill.closeSubPath();
        // The inner boundary runs the opposite way to the outer one. The path fills by non-zero
        // winding, so the two cancel inside and leave a hole; run the same way, the hole would be
        // filled too.
        fill.startNewSubPath(innerPoint(m - 1));
        for (std::size_t j = m - 1; j-- > 0;)
            fill.lineTo(innerPoint(j));
        fill.closeSubPath();
        return true;
    }
    // Each run of showing points, one point wider on either side so that its ends close on the outline.
    for (std::size_t start = 0; start < m; ++start)
    {
        // Only the first point of a run starts a piece. Some points show and some do not when this
        // loop is reached, so there is such a start and the search for the end stops. Indices
        // wrap, so a run across angle 0 stays one piece.
        if (!shows[start] || shows[(start + m - 1) % m])
            continue;
        std::size_t end = start;
        while (shows[(end + 1) % m])
            end = (end + 1) % m;
        const std::size_t from = (start + m - 1) % m;
        // The run's length plus one neighbour on each side. With m = 10, a run from 8 to 1 has 4
        // points and count is 6: points 7, 8, 9, 0, 1, 2.
        const std::size_t count = (end + m - start) % m + 3;
        fill.startNewSubPath(ring.point[from]);
        for (std::size_t i = 1; i < count; ++i)
            fill.lineTo(ring.point[(from + i) % m]);
        for (std::size_t i = count; i-- > 0;)
            fill.lineTo(innerPoint((from + i) % m));
        fill.closeSubPath();
    }
    return true;
}

juce::Point<float> Loop::getHeadPoint(double phase) const
{
    // Phase 0 is at the top and grows clockwise: 0.25 gives angle 0, on the right. The radius
    // takes the same scale and offsets as the main outline in paint, which keeps the head on the
    // line as it wobbles.
    const float angle = static_cast<float>(std::clamp(phase, 0.0, 1.0)) * ringTwoPi - halfPi;
    const float r = getRingRadiusAt(getRingRadius(), angle, 1.0f, 0.0f, 1.0f, 0.0f);
    const auto c = centre();
    return {c.x + std::cos(angle) * r, c.y + std::sin(angle) * r};
}

bool Loop::containsPickPoint(juce::Point<float> point) const
{
    // A plain circle, wider than the ring and independent of its wobble: a radius of 40 is picked
    // up to 60 pixels from the centre.
    return point.getDistanceFrom(centre()) <= 1.25f * getRingRadius() + 10.0f;
}

bool Loop::coversPoint(juce::Point<float> point) const
{
    const float R = getRingRadius();
    const auto c = centre();
    const float angle = std::atan2(point.y - c.y, point.x - c.x);
    if (point.getDistanceFrom(c) <= getRingRadiusAt(R, angle, 1.0f, 0.0f, 1.0f, 0.0f) + jumpTolerancePixels)
        return true;
    if (theme != 2)
        return false;
    // In theme 2 the halo counts as part of the loop. It drifts off centre, so the point is tested
    // against its real path rather than a radius.
    Outline halo;
    buildHaloOutline(c, R, halo);
    return outlinePath(halo).contains(point);
}

void Loop::buildHaloOutline(juce::Point<float> c, float baseRadius, Outline& halo) const
{
    // Slightly larger than the ring, slower and with other offsets, so the two move apart and
    // together. The centre drifts by 0.085 of the base radius times the noise. paint and
    // coversPoint both come here, so the halo that is hit is the one that is seen.
    const float w = static_cast<float>(shapeHash) * 17.0f;
    const float T = animationTime;
    const juce::Point<float> drift{vorl::ringNoise(0.24f * T + w, noiseSeed),
                                   vorl::ringNoise(0.19f * T + 1.37f * w + 23.0f, noiseSeed)};
    buildOutline(c + drift * (0.085f * baseRadius), baseRadius, 1.03f, 0.41f * w, 0.88f, 4.0f, halo);
}

bool Loop::jumpToRingPosition(juce::Point<float> point)
{
    // Only a selected loop with an engine takes a jump; false leaves the click unused here.
    if (!selected || engine == nullptr)
        return false;
    const auto c = centre();
    const auto d = point.getDistanceFrom(c);
    const float angle = std::atan2(point.y - c.y, point.x - c.x);
    if (std::abs(d - getRingRadiusAt(getRingRadius(), angle, 1.0f, 0.0f, 1.0f, 0.0f)) > jumpTolerancePixels)
        return false;
    // With the arguments in this order the angle starts at the top and grows clockwise, matching
    // getHeadPoint. A point on the right gives 0.25; one on the left gives -0.25, which becomes
    // 0.75.
    double fraction = std::atan2(static_cast<double>(point.x - c.x), -static_cast<double>(point.y - c.y)) /
                      juce::MathConstants<double>::twoPi;
    if (fraction < 0.0)
        fraction += 1.0;
    if (engine->setPlaybackPositionFraction(handle, fraction) != vorl::EngineStatus::ok)
        return false;
    repaint();
    return true;
}

void Loop::timerCallback()
{
    advanceAnimation();
}

void Loop::advanceAnimation()
{
    // Time moves by a fixed step a tick, whatever really elapsed. Time and ramps go first, because
    // getHeadPoint below depends on the drawn length and the animation time.
    animationTime += static_cast<float>(tickSeconds);
    drawnLengthSeconds = lengthRamp.next();
    const double p = phaseRamp.next();
    // Taking the floor also wraps negative values: -0.25 becomes 0.75.
    drawnPhase = p - std::floor(p);
    // Trails are fed in the parent's coordinates, so a point keeps its place when this component
    // is moved.
    const auto offset = getPosition().toFloat();
    const auto dt = static_cast<float>(tickSeconds);

    // Marks which trails got a head in this tick; the others are reset below. Heads whose note is
    // 128 or more have no trail.
    std::array<bool, 128> fedNotes{};
    bool inactiveFed = false;
    for (std::uint64_t i = 0; i < headCount; ++i)
    {
        const auto& head = heads[i];
        if (head.source == 1)
        {
            inactiveTrail.update(getHeadPoint(head.phase) + offset, dt);
            inactiveFed = true;
        }
        else if (head.source == 2 && head.note < fedNotes.size())
        {
            noteTrails[head.note].update(getHeadPoint(head.phase) + offset, dt);
            fedNotes[head.note] = true;
        }
    }
    if (!inactiveFed)
        inactiveTrail.reset();
    for (std::size_t note = 0; note < noteTrails.size(); ++note)
        if (!fedNotes[note])
            noteTrails[note].reset();
    mainTrail.update(getHeadPoint(drawnPhase) + offset, dt);
    repaint();
}

void Loop::paint(juce::Graphics& g)
{
    // Painted from back to front: halo and fill in theme 2, the outline, the other heads, the main
    // marker and at last the trails.
    const float R = getRingRadius();
    const auto c = centre();
    const auto colours = ringColours(theme);
    const bool highlighted = selected || noSelection;
    const float strokeWidth = highlighted ? 3.5f : 3.0f;
    Outline outline;
    buildOutline(c, R, 1.0f, 0.0f, 1.0f, 0.0f, outline);
    const auto ring = outlinePath(outline);
    auto ringColour = highlighted ? colours.contrast : colours.grey;

    if (theme == 2)
    {
        // Loops beyond the palette's size start again at its first colour.
        const auto palette =
            juce::Colour(vorl::loopColourPalette[handle.index % vorl::loopColourPalette.size()]);
        Outline halo;
        buildHaloOutline(c, R, halo);
        g.setColour(palette.withAlpha(0.95f));
        g.fillPath(outlinePath(halo));
        ringColour = highlighted ? juce::Colours::black : juce::Colours::black.withAlpha(0.62f);
        g.setColour(palette.withAlpha(highlighted ? 0.32f : 0.22f));
        // Over the near-opaque halo the fill would shift the colour by under 2 % of the local contrast, at the
        // cost of blending the whole ring again: it is drawn where it shows.
        juce::Path outside;
        if (haloTrimsRingFill && buildFillOutsideHalo(c, outline, halo, outside))
            g.fillPath(outside);
        else
            g.fillPath(ring);
    }

    g.setColour(ringColour);
    g.strokePath(ring, juce::PathStrokeType(strokeWidth, juce::PathStrokeType::mitered));

    // Points into heads, which paint does not change; null when no head has source 0.
    const vorl::LoopViewHead* activeHead = nullptr;
    for (std::uint64_t i = 0; i < headCount; ++i)
    {
        const auto& head = heads[i];
        if (head.source == 0 && activeHead == nullptr)
            activeHead = &head;
        if (head.source == 1)
        {
            g.setColour(ringColour.withAlpha(0.45f));
            g.fillEllipse(circleAt(getHeadPoint(head.phase), inactiveHeadDiameter));
        }
        else if (head.source == 2)
        {
            const float angle = static_cast<float>(std::clamp(head.phase, 0.0, 1.0)) * ringTwoPi - halfPi;
            // Quiet notes stay visible at 0.1, and a releasing one is dimmed after that limit: a
            // gain of 0.5 gives 0.3, a gain of 0 gives 0.06.
            float alpha = std::clamp(static_cast<float>(head.gain), 0.1f, 1.0f);
            if (head.releasing)
                alpha *= 0.6f;
            drawHeadArrow(g, getHeadPoint(head.phase), angle, arrowSize, head.rate >= 0.0 ? 1.0f : -1.0f,
                          ringColour.withAlpha(alpha));
        }
    }

    const auto headPoint = getHeadPoint(drawnPhase);
    // One marker only: recording wins over armed, and the arrow appears when neither is set. All
    // three sit at the ramped phase, not the snapshot's.
    if (recording)
    {
        g.setColour(ringColour);
        g.fillEllipse(circleAt(headPoint, markerDiameter));
    }
    else if (armed)
    {
        g.setColour(colours.armedFill);
        g.fillEllipse(circleAt(headPoint, markerDiameter));
        g.setColour(ringColour);
        g.drawEllipse(circleAt(headPoint, markerDiameter), 2.0f);
    }
    else
    {
        if (activeHead != nullptr && activeHead->state == 3)
        {
            g.setColour(ringColour.withAlpha(0.32f));
            g.fillEllipse(circleAt(headPoint, fadingHaloDiameter));
        }
        const float angle = static_cast<float>(std::clamp(drawnPhase, 0.0, 1.0)) * ringTwoPi - halfPi;
        drawHeadArrow(g, headPoint, angle, arrowSize, rate >= 0.0 ? 1.0f : -1.0f, ringColour);
    }

    // The same offset as in advanceAnimation, for bringing the trails back to this component's
    // coordinates. The note check again keeps the index inside noteTrails.
    const auto offset = getPosition().toFloat();
    inactiveTrail.draw(g, ringColour, offset);
    for (std::uint64_t i = 0; i < headCount; ++i)
        if (heads[i].source == 2 && heads[i].note < noteTrails.size())
            noteTrails[heads[i].note].draw(g, ringColour, offset);
    mainTrail.draw(g, ringColour, offset);
}
