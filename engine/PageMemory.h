#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace vorl
{
// The pages behind large buffers (loop buffers, a saved chunk). A thread that faults pages in or gives them back
// in bulk holds up the process's other threads, the audio thread among them, on some systems (virtual machines
// that shadow the page tables) for milliseconds: so pages are made ready before audio touches them and given
// back a piece at a time, with a pause after each piece that leaves most blocks of 64 frames untouched (shorter
// pauses still brought blocks of 1.5-6 ms in a host save on the build machine). Any thread but the audio
// thread.
namespace pages
{
inline constexpr std::size_t pieceBytes = std::size_t{2} << 20;
inline constexpr auto pauseAfterPiece = std::chrono::microseconds(1000);

// Makes every page of [data, data + bytes) the process's and writable, keeping what it holds: a piece at a time,
// with a pause after each.
void makeReady(void* data, std::size_t bytes) noexcept;
// Gives back the pages that lie wholly inside [data, data + bytes), a piece at a time, with a pause after each:
// they read as zero afterwards, and freeing the buffer then costs little.
void giveBack(void* data, std::size_t bytes) noexcept;

// Which pieces (pieceBytes, on multiples of it) of a range are ready, so that a thread that must never fault a
// page in (the audio thread copying into a saved chunk) writes only there, and the range's other pages stay
// untouched until they are needed. Made ready by one thread, the owner; read by any.
class ReadyPieces
{
  public:
    ReadyPieces() = default;
    // None ready; false, none at all, when memory ran out.
    bool cover(void* data, std::size_t bytes);
    // Makes the pieces that [from, to) (byte offsets into the range) touches ready, those not ready yet, as
    // makeReady does, each marked once it is. The owner.
    void makeReady(std::size_t from, std::size_t to) noexcept;
    // The end of the ready bytes that run on from from, at most to: from itself when its piece is not ready.
    std::size_t readyEnd(std::size_t from, std::size_t to) const noexcept;

  private:
    std::size_t pieceOf(std::size_t offset) const noexcept
    {
        return (base + offset) / pieceBytes - base / pieceBytes;
    }

    std::uintptr_t base = 0;
    std::size_t bytes = 0;
    std::vector<std::atomic<bool>> ready;
};
} // namespace pages

// A vector of count zeros whose pages are the process's already (pages::makeReady); false, the vector empty,
// when memory ran out. Small pages: the audio thread reads loop buffers block after block, and large pages
// behind them made its blocks slower (measured on a virtual machine whose kernel samples page access).
template <typename T> bool makeZeroed(std::vector<T>& out, std::size_t count)
{
    try
    {
        std::vector<T> made;
        made.reserve(count);
        pages::makeReady(made.data(), count * sizeof(T));
        made.resize(count);
        out = std::move(made);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        out = {};
        return false;
    }
}

// Frees the vector after giving its pages back a piece at a time (pages::giveBack).
template <typename T> void freeGently(std::vector<T>& buffer) noexcept
{
    pages::giveBack(buffer.data(), buffer.size() * sizeof(T));
    buffer = {};
}
} // namespace vorl
