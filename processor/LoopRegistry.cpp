/*
 * Keeps the loop records in loop-number order and answers lookups by linear scans over them.
 * Records that leave the list pass their buffers to a retired list, where a loop made in the same
 * structural change can claim a pair before takeRetiredBuffers empties it. Grid requests leave the
 * records untouched: they only set atomic marks, which the take functions in the header later read
 * and reset.
 */
#include "processor/LoopRegistry.h"

#include <algorithm>

namespace vorl
{
void LoopRegistry::add(LoopRecord&& record)
{
    records.push_back(std::move(record));
    sortLoops();
}

void LoopRegistry::clear()
{
    // Buffers must move out first, since clearing the records would free any they still held.
    for (auto& record : records)
        retire(record);
    records.clear();
}

// Both channels must match the length exactly, so the pair needs no resizing; nullopt leaves the
// retired list as it was.
std::optional<LoopBuffers> LoopRegistry::takeRetiredPair(std::size_t frames)
{
    const auto pair = std::find_if(retired.begin(), retired.end(),
                                   [frames](const LoopBuffers& buffers) {
                                       return buffers.left.size() == frames && buffers.right.size() == frames;
                                   });
    if (pair == retired.end())
        return std::nullopt;
    auto taken = std::move(*pair);
    retired.erase(pair);
    return taken;
}

void LoopRegistry::retire(LoopRecord& record)
{
    if (record.left.empty() && record.right.empty())
        return;
    // The move empties the record's vectors, so callers must erase the record afterwards.
    retired.push_back({std::move(record.left), std::move(record.right)});
}

void LoopRegistry::sortLoops()
{
    std::sort(records.begin(), records.end(),
              [](const LoopRecord& a, const LoopRecord& b)
              {
                  if (a.loopNumber != b.loopNumber)
                      return a.loopNumber < b.loopNumber;
                  return a.handle.index < b.handle.index;
              });
}

//======================================================================================================
// Lookups

LoopRecord* LoopRegistry::findLoop(VoiceHandle loop)
{
    for (auto& record : records)
        if (sameVoiceHandle(record.handle, loop))
            return &record;
    return nullptr;
}

const LoopRecord* LoopRegistry::findLoop(VoiceHandle loop) const
{
    return const_cast<LoopRegistry*>(this)->findLoop(loop);
}

std::optional<VoiceHandle> LoopRegistry::findLoopByNumber(int loopNumber) const
{
    for (const auto& record : records)
        if (record.loopNumber == loopNumber)
            return record.handle;
    return std::nullopt;
}

std::optional<int> LoopRegistry::getLoopNumber(VoiceHandle loop) const
{
    if (const auto* record = findLoop(loop))
        return record->loopNumber;
    return std::nullopt;
}

bool LoopRegistry::isLoopNumberInUse(int loopNumber) const
{
    return findLoopByNumber(loopNumber).has_value();
}

// Slots count the other loops in number order, skipping the loop itself. With loops 1, 2 and 4,
// loop 2 sees 1 in slot 0, 4 in slot 1 and nothing in slot 2.
std::optional<int> LoopRegistry::getInputSourceLoopNumber(VoiceHandle loop, int slot) const
{
    const auto ownNumber = getLoopNumber(loop);
    if (!ownNumber || slot < 0 || slot > 14)
        return std::nullopt;
    int remaining = slot;
    for (const auto& record : records)
    {
        if (record.loopNumber == *ownNumber)
            continue;
        if (remaining-- == 0)
            return record.loopNumber;
    }
    return std::nullopt;
}

//======================================================================================================
// The grid's structural requests

void LoopRegistry::requestGridLoopCreation(int loopNumber) noexcept
{
    if (loopNumber < 1 || loopNumber > static_cast<int>(maxLoopCount))
        return;
    // Loop 3 sets bit 2 (value 4); repeated requests before the next take merge into one.
    gridLoopCreationRequests.fetch_or(1u << (loopNumber - 1), std::memory_order_release);
}

void LoopRegistry::requestGridLoopRemoval(VoiceHandle loop) noexcept
{
    const auto number = getLoopNumber(loop);
    if (!number)
        return;
    // The generation travels with the index, so the request names this exact loop and not just its
    // number.
    const auto raw = (static_cast<std::uint64_t>(loop.generation) << 32) | loop.index;
    gridLoopRemovalRequests[static_cast<std::size_t>(*number - 1)].store(raw, std::memory_order_release);
}
} // namespace vorl
