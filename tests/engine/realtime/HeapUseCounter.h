#pragma once

#include <cstdint>

// Counts calls of the global operators new and delete made by threads that have switched counting on. This
// program replaces those operators, so every allocation through them passes the counter; threads that never
// switch counting on are not counted.
namespace heapuse
{
struct Counts
{
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
};

Counts counted() noexcept;
void resetCounts() noexcept;

// Counting is on for the calling thread while one of these lives.
class CountingScope
{
  public:
    CountingScope() noexcept;
    ~CountingScope();
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
};
} // namespace heapuse
