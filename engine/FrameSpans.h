#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace vorl
{
// A few frame ranges of a loop's buffers, kept apart while there are few of them: a take and the frames its write
// head wrapped round to at the window's end are two, not the whole window between them. Ranges that touch join;
// past maxSpans the two closest join. A value type, no allocation.
class FrameSpans
{
  public:
    struct Span
    {
        std::uint32_t start = 0;
        std::uint32_t end = 0; // exclusive
    };
    static constexpr std::uint32_t maxSpans = 4;

    void add(std::uint32_t start, std::uint32_t end) noexcept
    {
        if (start >= end)
            return;
        // A write head's run grows its last span frame by frame: that span first.
        if (count != 0 && touches(spans[last], start, end))
        {
            widen(last, start, end);
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            if (touches(spans[i], start, end))
            {
                widen(i, start, end);
                last = i;
                return;
            }
        if (count == maxSpans)
            joinClosest();
        spans[count] = {start, end};
        last = count++;
        joinTouching(last);
    }
    void add(const FrameSpans& other) noexcept
    {
        for (std::uint32_t i = 0; i < other.count; ++i)
            add(other.spans[i].start, other.spans[i].end);
    }
    void clear() noexcept
    {
        count = 0;
        last = 0;
    }
    // Each span cut to [start, end); spans left empty go.
    void keepWithin(std::uint32_t start, std::uint32_t end) noexcept
    {
        FrameSpans kept;
        for (std::uint32_t i = 0; i < count; ++i)
            kept.add(std::max(spans[i].start, start), std::min(spans[i].end, end));
        *this = kept;
    }

    bool empty() const noexcept { return count == 0; }
    std::uint32_t size() const noexcept { return count; }
    Span operator[](std::uint32_t index) const noexcept { return spans[index]; }

  private:
    static bool touches(const Span& span, std::uint32_t start, std::uint32_t end) noexcept
    {
        return start <= span.end && end >= span.start;
    }
    void widen(std::uint32_t index, std::uint32_t start, std::uint32_t end) noexcept
    {
        spans[index].start = std::min(spans[index].start, start);
        spans[index].end = std::max(spans[index].end, end);
        joinTouching(index);
    }
    // A span that grew may now touch others: they join it.
    void joinTouching(std::uint32_t index) noexcept
    {
        for (std::uint32_t i = 0; i < count;)
        {
            if (i != index && touches(spans[index], spans[i].start, spans[i].end))
            {
                spans[index].start = std::min(spans[index].start, spans[i].start);
                spans[index].end = std::max(spans[index].end, spans[i].end);
                removeAt(i);
                if (index > i)
                    --index;
                i = 0;
                continue;
            }
            ++i;
        }
        last = index;
    }
    void removeAt(std::uint32_t index) noexcept
    {
        for (std::uint32_t i = index + 1; i < count; ++i)
            spans[i - 1] = spans[i];
        --count;
    }
    void joinClosest() noexcept
    {
        std::uint32_t a = 0, b = 1;
        std::uint64_t closest = ~std::uint64_t{0};
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t j = i + 1; j < count; ++j)
            {
                const auto& x = spans[i];
                const auto& y = spans[j];
                const std::uint64_t gap = x.end <= y.start ? y.start - x.end : x.start - y.end;
                if (gap < closest)
                {
                    closest = gap;
                    a = i;
                    b = j;
                }
            }
        spans[a].start = std::min(spans[a].start, spans[b].start);
        spans[a].end = std::max(spans[a].end, spans[b].end);
        removeAt(b);
        joinTouching(a);
    }

    std::array<Span, maxSpans> spans{};
    std::uint32_t count = 0;
    std::uint32_t last = 0;
};
} // namespace vorl
