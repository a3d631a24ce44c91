#include "engine/PageMemory.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vorl::pages
{
namespace
{
#if defined(__linux__)
// Linux 5.14 and later fault a range in with one call; older kernels answer EINVAL, and the pages are touched.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

std::size_t pageBytes() noexcept
{
#if defined(__linux__)
    static const std::size_t bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return bytes;
#else
    return 4096;
#endif
}

// The pages wholly inside the range: the first and last may hold another object's bytes (an allocator's
// bookkeeping), which only advice that keeps contents may reach.
bool innerPages(void* data, std::size_t bytes, std::uintptr_t& start, std::uintptr_t& end) noexcept
{
    const std::uintptr_t page = pageBytes();
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    start = (from + page - 1) / page * page;
    end = (from + bytes) / page * page;
    return data != nullptr && start < end;
}

// Every page the range touches: advice on a part of a mapping splits it, and a split mapping gets no large page
// where it is cut.
bool outerPages(void* data, std::size_t bytes, std::uintptr_t& start, std::uintptr_t& end) noexcept
{
    const std::uintptr_t page = pageBytes();
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    start = from / page * page;
    end = (from + bytes + page - 1) / page * page;
    return data != nullptr && bytes > 0;
}

// Pieces end on multiples of pieceBytes, a large page: a piece that cut one would split it.
template <typename Step> void inPieces(std::uintptr_t start, std::uintptr_t end, Step&& step) noexcept
{
    for (std::uintptr_t piece = start; piece < end;)
    {
        const std::uintptr_t next = std::min<std::uintptr_t>((piece / pieceBytes + 1) * pieceBytes, end);
        step(piece, static_cast<std::size_t>(next - piece));
        std::this_thread::sleep_for(pauseAfterPiece);
        piece = next;
    }
}

// A byte of every page in [from, to) written to what it holds; only bytes of the range, which may share its
// first and last page with another object.
void touch(std::uintptr_t from, std::uintptr_t to) noexcept
{
    const std::uintptr_t page = pageBytes();
    for (std::uintptr_t at = from; at < to; at = (at / page + 1) * page)
    {
        auto* byte = reinterpret_cast<volatile std::uint8_t*>(at);
        *byte = *byte;
    }
}
} // namespace

void makeReady(void* data, std::size_t bytes) noexcept
{
    std::uintptr_t start = 0, end = 0;
    if (!outerPages(data, bytes, start, end))
        return;
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t to = from + bytes;
    if (bytes < pieceBytes)
    {
        touch(from, to);
        return;
    }
    // Faulting a page in keeps what it holds, so the partial pages at either end are taken whole. Faulted in,
    // a page can still cost its first writer (a virtual machine backs it then): so it is also written here, to
    // what it holds.
    inPieces(start, end,
             [from, to](std::uintptr_t piece, std::size_t length)
             {
#if defined(__linux__)
                 madvise(reinterpret_cast<void*>(piece), length, MADV_POPULATE_WRITE);
#endif
                 touch(std::max(piece, from), std::min(piece + length, to));
             });
}

bool ReadyPieces::cover(void* data, std::size_t count)
{
    base = reinterpret_cast<std::uintptr_t>(data);
    bytes = data != nullptr ? count : 0;
    try
    {
        ready = std::vector<std::atomic<bool>>(bytes > 0 ? pieceOf(bytes - 1) + 1 : 0);
        for (auto& piece : ready)
            piece.store(false, std::memory_order_relaxed);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        bytes = 0;
        ready.clear();
        return false;
    }
}

void ReadyPieces::makeReady(std::size_t from, std::size_t to) noexcept
{
    to = std::min(to, bytes);
    if (from >= to)
        return;
    for (std::size_t piece = pieceOf(from); piece <= pieceOf(to - 1); ++piece)
    {
        if (ready[piece].load(std::memory_order_relaxed))
            continue;
        // The piece's bytes within the range.
        const std::uintptr_t pieceStart = (base / pieceBytes + piece) * pieceBytes;
        const std::uintptr_t start = std::max(pieceStart, base);
        const std::uintptr_t end = std::min<std::uintptr_t>(pieceStart + pieceBytes, base + bytes);
        pages::makeReady(reinterpret_cast<void*>(start), static_cast<std::size_t>(end - start));
        ready[piece].store(true, std::memory_order_release);
    }
}

std::size_t ReadyPieces::readyEnd(std::size_t from, std::size_t to) const noexcept
{
    to = std::min(to, bytes);
    std::size_t end = from;
    while (end < to && ready[pieceOf(end)].load(std::memory_order_acquire))
        end = std::min(to, (base + end) / pieceBytes * pieceBytes + pieceBytes - base);
    return end;
}

void giveBack(void* data, std::size_t bytes) noexcept
{
#if defined(__linux__)
    std::uintptr_t start = 0, end = 0;
    if (innerPages(data, bytes, start, end))
        inPieces(start, end,
                 [](std::uintptr_t piece, std::size_t length)
                 { madvise(reinterpret_cast<void*>(piece), length, MADV_DONTNEED); });
#else
    (void)data;
    (void)bytes;
#endif
}
} // namespace vorl::pages
