#pragma once

// How much memory one load from outside (a session archive, a preset's loop buffers) may ask for in all. A
// size read from a file is checked against it before anything is allocated, because on Linux an allocation
// beyond memory succeeds and the process is killed later, when the pages are touched.

#include <cstdint>
#include <optional>

namespace vorl
{
// Half of the physical memory, unless a test has set another figure.
std::uint64_t getMemoryBudgetBytes();

// Tests lower the budget; none restores the default.
void setMemoryBudgetBytes(std::optional<std::uint64_t> bytes);
} // namespace vorl
