/*
 * Carries debug records from time-critical threads to stderr without making them wait. A producer
 * copies a record into a fixed ring, or counts it as dropped when the ring is full. One background
 * thread wakes at a fixed interval, drains the ring in order, turns each record into text and
 * writes it out, then reports the number dropped. Ring and thread live in a single function-local
 * object, whose destructor stops the thread after a last drain.
 */
#include "engine/VoiceDebugTrace.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace vorl
{
namespace
{
// Producers never signal the printing thread, so this sets how long a record may sit in the ring,
// and the ring must hold all that is pushed meanwhile.
constexpr auto printInterval = std::chrono::milliseconds(5);

// A bounded ring of many producers and one consumer: each cell's sequence says whose turn it is, so a producer
// claims a cell with one compare-and-swap and publishes it with one release store.
class TraceRing
{
  public:
    TraceRing() noexcept
    {
        // Cell i starts at i, meaning free for the producer that claims position i. With capacity
        // 4096, cell 0 goes from 0 to 1 when position 0 is published, then to 4096 when it is
        // read, which frees it for position 4096.
        for (std::uint32_t i = 0; i < VoiceDebugTrace::capacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    void push(const VoiceDebugRecord& record) noexcept
    {
        std::uint64_t position = writePosition.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[position % VoiceDebugTrace::capacity];
            const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
            if (sequence == position)
            {
                // Relaxed order is enough because the record itself is handed over through the
                // cell's sequence. On failure the exchange loads the current write position into
                // position, so the next turn looks at the right cell.
                if (writePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    cell.record = record;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return;
                }
            }
            else if (sequence < position)
            {
                // The cell still belongs to the lap before: position 4096 finding 1 in cell 0
                // means record 0 has not been read. The ring is full, and the new record is given
                // up rather than the old one overwritten.
                dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            else
                position = writePosition.load(std::memory_order_relaxed);
        }
    }

    // The printing thread only.
    bool pop(VoiceDebugRecord& record) noexcept
    {
        Cell& cell = cells[readPosition % VoiceDebugTrace::capacity];
        // False means either an empty ring or a cell claimed but not yet published. In the second
        // case later records wait behind it, even if finished, which keeps the output in claim
        // order.
        if (cell.sequence.load(std::memory_order_acquire) != readPosition + 1)
            return false;
        record = cell.record;
        // Hands the cell to the producer one lap ahead. The release comes after the copy above, so
        // that producer cannot overwrite the record while it is still being read.
        cell.sequence.store(readPosition + VoiceDebugTrace::capacity, std::memory_order_release);
        ++readPosition;
        return true;
    }

    // Reading and zeroing are one step, so a drop counted at the same moment lands in this report
    // or the next, never in neither.
    std::uint64_t takeDropped() noexcept { return dropped.exchange(0, std::memory_order_relaxed); }

  private:
    struct Cell
    {
        std::atomic<std::uint64_t> sequence{0};
        VoiceDebugRecord record;
    };
    std::array<Cell, VoiceDebugTrace::capacity> cells;
    std::atomic<std::uint64_t> writePosition{0};
    // Not atomic, since pop alone touches it and has one calling thread.
    std::uint64_t readPosition = 0;
    std::atomic<std::uint64_t> dropped{0};
};

class TracePrinter
{
  public:
    // The flag is set under the mutex so that the change cannot slip between the thread's check of
    // it and its wait. The join keeps the ring alive until the last drain is done; if start never
    // ran there is no thread to join.
    ~TracePrinter()
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
    }

    void start()
    {
        std::call_once(started, [this] { thread = std::thread([this] { run(); }); });
    }

    TraceRing ring;

  private:
    void run()
    {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;)
        {
            // Returns the flag's value: false after a plain timeout, true once stopping is set.
            // Printing comes before the return, so records published before the stop still get
            // out.
            const bool stop = wake.wait_for(hold, printInterval, [this] { return stopping; });
            printPending();
            if (stop)
                return;
        }
    }

    void printPending()
    {
        std::array<char, 1024> text;
        VoiceDebugRecord record;
        while (ring.pop(record))
        {
            const std::size_t length = VoiceDebugTrace::format(record, text.data(), text.size());
            std::fwrite(text.data(), 1, length, stderr);
        }
        // Printed after the drained records, so it tells how many were lost since the last report
        // but not where in the sequence.
        if (const std::uint64_t lost = ring.takeDropped(); lost > 0)
            std::fprintf(stderr, "[HEADDBG dropped=%llu]\n", static_cast<unsigned long long>(lost));
        std::fflush(stderr);
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false; // guarded by mutex
    std::once_flag started;
    std::thread thread;
};

// Built on first use, with initialization guarded by the language when several threads arrive
// together, and destroyed at normal program exit.
TracePrinter& printer() noexcept
{
    static TracePrinter instance;
    return instance;
}

// Turns snprintf's result, the length the full text would have had, into the characters really
// stored: a result of 250 with size 100 gives 99. A negative result, an encoding error, counts as
// nothing. Size must be at least 1, or size - 1 wraps around.
std::size_t written(int length, std::size_t size) noexcept
{
    if (length < 0)
        return 0;
    return std::min(static_cast<std::size_t>(length), size - 1);
}
} // namespace

void VoiceDebugTrace::record(const VoiceDebugRecord& record) noexcept
{
    // The debug switch is not tested here. Without a running printer the ring fills once, and from
    // then on records are only counted as dropped.
    printer().ring.push(record);
}

void VoiceDebugTrace::startPrinter()
{
    if (headDebugEnabled())
        printer().start();
}

std::size_t VoiceDebugTrace::format(const VoiceDebugRecord& r, char* out, std::size_t size) noexcept
{
    if (size == 0)
        return 0;
    using Kind = VoiceDebugRecord::Kind;
    switch (r.kind)
    {
    case Kind::playbackSwitch:
        return written(std::snprintf(out, size,
                                     "[HEADDBG_CMD voice=%u t=%.3fs setPlaybackEnabled(%d) prev=%d\n",
                                     r.voice, r.seconds, r.on ? 1 : 0, r.previous ? 1 : 0),
                       size);
    case Kind::recordSwitch:
        return written(std::snprintf(out, size,
                                     "[HEADDBG_CMD voice=%u t=%.3fs setRecordEnabled(%d) prev=%d state=%d\n",
                                     r.voice, r.seconds, r.on ? 1 : 0, r.previous ? 1 : 0,
                                     static_cast<int>(r.recordState)),
                       size);
    case Kind::windowSet:
    {
        const std::size_t first = written(
            std::snprintf(out, size,
                          "[HEADDBG_BOUNDARY_SET voice=%u t=%.3fs loop=[%u,%u) phase=%.2f outside=%d "
                          "forceCut=%d activeState=%s activeRate=%.4f]\n",
                          r.voice, r.seconds, r.loopStart, r.loopEnd, r.active.position, r.outside ? 1 : 0,
                          r.forceCut ? 1 : 0, playHeadStateName(r.active.state), r.active.rate),
            size);
        if (!r.outside)
            return first;
        // The second line starts on the first one's terminating null. As first is at most size -
        // 1, at least one byte is left: a first line cut to 1023 of 1024 leaves room for the null
        // alone, and this adds 0.
        return first +
               written(std::snprintf(out + first, size - first,
                                     "[HEADDBG_BOUNDARY voice=%u t=%.3fs outside=1 forceCut=%d "
                                     "phase=%.2f loop=[%u,%u) activeState=%s activeRate=%.4f\n",
                                     r.voice, r.seconds, r.forceCut ? 1 : 0, r.active.position, r.loopStart,
                                     r.loopEnd, playHeadStateName(r.active.state), r.active.rate),
                       size - first);
    }
    case Kind::block:
        return written(
            std::snprintf(out, size,
                          "[HEADDBG voice=%u t=%.3fs req=%d aud=%d fullStop=%d recEn=%d recState=%d "
                          "loop=[%u,%u) active{phase=%.2f rate=%.4f state=%s} inactive{phase=%.2f rate=%.4f "
                          "state=%s}\n",
                          r.voice, r.seconds, r.playRequested ? 1 : 0, r.audible ? 1 : 0, r.fullStop ? 1 : 0,
                          r.recordEnabled ? 1 : 0, static_cast<int>(r.recordState), r.loopStart, r.loopEnd,
                          r.active.position, r.active.rate, playHeadStateName(r.active.state),
                          r.inactive.position, r.inactive.rate, playHeadStateName(r.inactive.state)),
            size);
    case Kind::cut:
        return written(
            std::snprintf(out, size,
                          "[HEADDBG_CUT kind=%s audible=%d target=%.2f oldActive{phase=%.2f rate=%.4f "
                          "state=%s} oldInactiveState=%s newActive{phase=%.2f rate=%.4f state=%s} "
                          "newInactive{phase=%.2f rate=%.4f state=%s}]\n",
                          r.cutKind, r.audible ? 1 : 0, r.target, r.active.position, r.active.rate,
                          playHeadStateName(r.active.state), playHeadStateName(r.oldInactiveState),
                          r.inactive.position, r.inactive.rate, playHeadStateName(r.inactive.state),
                          r.newInactive.position, r.newInactive.rate, playHeadStateName(r.newInactive.state)),
            size);
    // Kind and audible are fixed in this text, so the record's cutKind and audible fields are not
    // read.
    case Kind::silentCut:
        return written(
            std::snprintf(out, size,
                          "[HEADDBG_CUT kind=explicit audible=%d target=%.2f oldActive{phase=%.2f rate=%.4f "
                          "state=%s} newActive{phase=%.2f rate=%.4f state=%s} inactiveState=%s]\n",
                          0, r.target, r.active.position, r.active.rate, playHeadStateName(r.active.state),
                          r.inactive.position, r.inactive.rate, playHeadStateName(r.inactive.state),
                          playHeadStateName(r.newInactive.state)),
            size);
    }
    // Reached only by a kind value outside the enumerators.
    return 0;
}
} // namespace vorl
