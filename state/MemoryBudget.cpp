/*
 * Gives the byte limit for loads: a process-wide override if one is set, else half the physical
 * memory.
 */
#include "state/MemoryBudget.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vorl
{
namespace
{
std::atomic<std::uint64_t> budgetOverride{0}; // 0: none
} // namespace

std::uint64_t getMemoryBudgetBytes()
{
    if (const auto set = budgetOverride.load(std::memory_order_relaxed); set != 0)
        return set;
    // Widened to 64 bits before the multiplication, which would overflow an int: 16384 MB gives 8
    // GiB.
    const auto megabytes =
        static_cast<std::uint64_t>(std::max(juce::SystemStats::getMemorySizeInMegabytes(), 256));
    return megabytes * 1024 * 1024 / 2;
}

void setMemoryBudgetBytes(std::optional<std::uint64_t> bytes)
{
    budgetOverride.store(bytes.value_or(0), std::memory_order_relaxed);
}
} // namespace vorl
