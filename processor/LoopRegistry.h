#pragma once

#include "controls/VoiceParameters.h"
#include "engine/VoiceHandle.h"
#include "processor/LoopRecord.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vorl
{
// The loop list, sorted by loop number; each record owns its loop's buffers. The list changes only while
// audio processing is suspended, never on the audio thread, so the audio thread and the thread that changes
// it may both read it directly. The grid's structural requests are the exception: the audio thread marks
// them, the message thread takes them.
class LoopRegistry
{
  public:
    LoopRegistry() { records.reserve(maxLoopCount); }

    auto begin() noexcept { return records.begin(); }
    auto end() noexcept { return records.end(); }
    auto begin() const noexcept { return records.begin(); }
    auto end() const noexcept { return records.end(); }
    std::size_t size() const noexcept { return records.size(); }
    bool empty() const noexcept { return records.empty(); }
    LoopRecord& operator[](std::size_t i) noexcept { return records[i]; }
    const LoopRecord& back() const noexcept { return records.back(); }
    LoopRecord* data() noexcept { return records.data(); }

    // Structural changes; the list stays sorted. The buffers of erased records are kept aside until
    // takeRetiredBuffers, so that they are freed after audio processing resumes, not while it is suspended.
    void add(LoopRecord&& record);
    template <typename Predicate> void eraseIf(Predicate&& predicate)
    {
        for (auto& record : records)
            if (predicate(record))
                retire(record);
        std::erase_if(records, predicate);
        sortLoops();
    }
    void clear();
    void sortLoops();
    std::vector<LoopBuffers> takeRetiredBuffers() noexcept { return std::exchange(retired, {}); }
    // A pair retired in this structural change, of this length, for a loop made in it; still holding audio.
    std::optional<LoopBuffers> takeRetiredPair(std::size_t frames);

    LoopRecord* findLoop(VoiceHandle loop);
    const LoopRecord* findLoop(VoiceHandle loop) const;
    std::optional<VoiceHandle> findLoopByNumber(int loopNumber) const;
    std::optional<int> getLoopNumber(VoiceHandle loop) const;
    bool isLoopNumberInUse(int loopNumber) const;
    std::optional<int> getInputSourceLoopNumber(VoiceHandle loop, int slot) const;

    // The grid's structural requests: marked on the audio thread, taken on the message thread.
    void requestGridLoopCreation(int loopNumber) noexcept;
    void requestGridLoopRemoval(VoiceHandle loop) noexcept;
    // The removals asked for since the last call, each once.
    template <typename Visit> void takeGridLoopRemovals(Visit&& visit)
    {
        for (auto& request : gridLoopRemovalRequests)
        {
            const auto raw = request.exchange(0, std::memory_order_acquire);
            if (raw != 0)
                visit(VoiceHandle{static_cast<std::uint32_t>(raw & 0xFFFFFFFFu),
                                  static_cast<std::uint32_t>(raw >> 32)});
        }
    }
    // Bit n - 1 asks for loop number n.
    std::uint32_t takeGridLoopCreations() noexcept
    {
        return gridLoopCreationRequests.exchange(0, std::memory_order_acquire);
    }

  private:
    void retire(LoopRecord& record);

    std::vector<LoopRecord> records;
    std::vector<LoopBuffers> retired;
    std::atomic<std::uint32_t> gridLoopCreationRequests{0};
    std::array<std::atomic<std::uint64_t>, maxLoopCount> gridLoopRemovalRequests{}; // raw handle bits, 0 none
};
} // namespace vorl
