/*
 * Replaces the global operator new and delete with versions over malloc, posix_memalign and free
 * that can count their calls. The new forms lead into allocate, the throwing ones by way of
 * allocateOrThrow, and the delete forms lead into release. A thread-local flag decides whether a
 * call is counted, while the two totals are shared by all threads. A measurement therefore runs in
 * order: resetCounts, a CountingScope on the thread under test, then counted.
 */
#include "HeapUseCounter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Plain thread-local bool: no constructor runs for it, so reading it inside operator new is always safe.
thread_local bool countingThread = false;
// Threads that count at the same time add to the same totals. Relaxed order keeps each total exact
// but orders no other memory, so a reader must first join or otherwise synchronise with those
// threads.
std::atomic<std::uint64_t> allocationCount{0};
std::atomic<std::uint64_t> freeCount{0};

void* allocate(std::size_t size, std::size_t alignment) noexcept
{
    // Counted before the memory is requested, so an attempt that fails is included.
    if (countingThread)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which allocateOrThrow would take for exhausted memory.
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void* memory = nullptr;
    // posix_memalign refuses alignments below the size of a pointer, hence the max.
    return posix_memalign(&memory, std::max(alignment, sizeof(void*)), size) == 0 ? memory : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* memory = allocate(size, alignment);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void release(void* memory) noexcept
{
    // Deleting null gives nothing back, so it is not counted as a free.
    if (memory == nullptr)
        return;
    if (countingThread)
        freeCount.fetch_add(1, std::memory_order_relaxed);
    // free takes memory from both malloc and posix_memalign, which is why the delete forms can
    // ignore size and alignment.
    std::free(memory);
}
} // namespace

namespace heapuse
{
Counts counted() noexcept
{
    return {allocationCount.load(std::memory_order_relaxed), freeCount.load(std::memory_order_relaxed)};
}

void resetCounts() noexcept
{
    allocationCount.store(0, std::memory_order_relaxed);
    freeCount.store(0, std::memory_order_relaxed);
}

CountingScope::CountingScope() noexcept
{
    countingThread = true;
}
CountingScope::~CountingScope()
{
    // The flag is a bool, not a depth: when an inner scope ends, counting stops for an outer one
    // on the same thread too.
    countingThread = false;
}
} // namespace heapuse

void* operator new(std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms hand the null from allocate to the caller instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept
{
    release(memory);
}
void operator delete[](void* memory) noexcept
{
    release(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    release(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    release(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    release(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    release(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(memory);
}
