#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace vorl
{
// The frames of a loop's buffers written since they were last taken, as a few ranges: what a copy of the
// buffers made beside audio must take again to match them at a block boundary. A write head's run stays one
// range (writes close to a range join it); past maxRanges the nearest two ranges join, so that a range may
// hold frames between them that were not written, but no written frame is ever left out. Audio-thread state,
// like the buffers it describes.
class WrittenFrames
{
  public:
    struct Range
    {
        std::uint32_t start = 0;
        std::uint32_t end = 0; // exclusive
    };
    // A copy's writes wait for its turn, up to 16 blocks in a save of 16 loops: a head cut to another place
    // every block or two lays a dozen ranges meanwhile, and a whole buffer counted as written would start the
    // copy again at every turn.
    static constexpr std::uint32_t maxRanges = 32;
    // A head at rate 4 with its resampler writes a few frames apart; gaps this short join one range.
    static constexpr std::uint32_t joinFrames = 64;

    void note(std::uint32_t frame) noexcept
    {
        if (everything)
            return;
        if (count != 0 && isNear(ranges[last], frame, frame + 1))
        {
            widen(ranges[last], frame, frame + 1);
            return;
        }
        noteApart(frame, frame + 1);
    }
    void noteRange(std::uint32_t start, std::uint32_t end) noexcept
    {
        if (start < end && !everything)
            noteApart(start, end);
    }
    void noteEverything() noexcept
    {
        everything = true;
        count = 0;
    }
    void clear() noexcept
    {
        everything = false;
        count = 0;
        last = 0;
        previous = 0;
    }

    bool isEverything() const noexcept { return everything; }
    std::uint32_t rangeCount() const noexcept { return count; }
    Range range(std::uint32_t index) const noexcept { return ranges[index]; }

  private:
    static bool isNear(const Range& range, std::uint32_t start, std::uint32_t end) noexcept
    {
        return std::uint64_t{end} + joinFrames >= range.start &&
               start <= std::uint64_t{range.end} + joinFrames;
    }
    static void widen(Range& range, std::uint32_t start, std::uint32_t end) noexcept
    {
        range.start = std::min(range.start, start);
        range.end = std::max(range.end, end);
    }
    // The frames between two ranges; none when they overlap.
    static std::uint32_t gapBetween(const Range& a, const Range& b) noexcept
    {
        if (a.end <= b.start)
            return b.start - a.end;
        return b.end <= a.start ? a.start - b.end : 0;
    }

    void noteApart(std::uint32_t start, std::uint32_t end) noexcept
    {
        // A head and the pad it mirrors into write in turns, a frame each: the range before the last comes next.
        if (count > 1 && isNear(ranges[previous], start, end))
        {
            widen(ranges[previous], start, end);
            std::swap(last, previous);
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            if (isNear(ranges[i], start, end))
            {
                widen(ranges[i], start, end);
                previous = last;
                last = i;
                return;
            }
        previous = last;
        last = count;
        ranges[count++] = {start, end};
        if (count > maxRanges)
            joinNearestTwo();
    }
    // Bounded: the pairs of maxRanges + 1 ranges, once for each range that comes past maxRanges.
    void joinNearestTwo() noexcept
    {
        std::uint32_t into = 0;
        std::uint32_t from = 1;
        std::uint32_t nearest = ~std::uint32_t{0};
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t j = i + 1; j < count; ++j)
                if (const auto gap = gapBetween(ranges[i], ranges[j]); gap < nearest)
                {
                    nearest = gap;
                    into = i;
                    from = j;
                }
        widen(ranges[into], ranges[from].start, ranges[from].end);
        ranges[from] = ranges[--count];
        const auto follow = [&](std::uint32_t& index)
        {
            if (index == from)
                index = into;
            else if (index == count)
                index = from;
        };
        follow(last);
        follow(previous);
    }

    // One more than maxRanges: a range apart is added before the nearest two join.
    std::array<Range, maxRanges + 1> ranges{};
    std::uint32_t count = 0;
    std::uint32_t last = 0;
    std::uint32_t previous = 0;
    bool everything = false;
};
} // namespace vorl
