#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace vorl
{
// The frames of a loop's buffers written since they were last taken, as a few ranges: what a copy of the
// buffers made beside audio must take again to match them at a block boundary. A write head's run stays one
// range (writes close to a range join it); past maxRanges the whole buffer counts as written. Audio-thread
// state, like the buffers it describes.
class WrittenFrames
{
  public:
    struct Range
    {
        std::uint32_t start = 0;
        std::uint32_t end = 0; // exclusive
    };
    static constexpr std::uint32_t maxRanges = 4;
    // A head at rate 4 with its resampler writes a few frames apart; gaps this short join one range.
    static constexpr std::uint32_t joinFrames = 64;

    void note(std::uint32_t frame) noexcept
    {
        if (everything)
            return;
        if (count != 0)
        {
            Range& range = ranges[last];
            if (std::uint64_t{frame} + joinFrames >= range.start &&
                frame <= std::uint64_t{range.end} + joinFrames)
            {
                range.start = std::min(range.start, frame);
                range.end = std::max(range.end, frame + 1);
                return;
            }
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
    }

    bool isEverything() const noexcept { return everything; }
    std::uint32_t rangeCount() const noexcept { return count; }
    Range range(std::uint32_t index) const noexcept { return ranges[index]; }

  private:
    void noteApart(std::uint32_t start, std::uint32_t end) noexcept
    {
        for (std::uint32_t i = 0; i < count; ++i)
        {
            Range& range = ranges[i];
            if (std::uint64_t{end} + joinFrames >= range.start &&
                start <= std::uint64_t{range.end} + joinFrames)
            {
                range.start = std::min(range.start, start);
                range.end = std::max(range.end, end);
                last = i;
                return;
            }
        }
        if (count == maxRanges)
        {
            noteEverything();
            return;
        }
        last = count;
        ranges[count++] = {start, end};
    }

    std::array<Range, maxRanges> ranges{};
    std::uint32_t count = 0;
    std::uint32_t last = 0;
    bool everything = false;
};
} // namespace vorl
