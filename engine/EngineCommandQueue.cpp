/*
 * Moves commands and events through two rings whose indices only grow and are reduced modulo the
 * capacity to find a cell. A command passes from the ring to the pending list, which intake sorts,
 * applies up to the block's end and compacts; later commands stay for later blocks. A turn number
 * in each command cell tells producers and consumer whose move it is, while the event ring gets by
 * with its read and write indices. Failed pushes are counted by the producer and become an event
 * in the next intake.
 */
#include "engine/EngineCommandQueue.h"

#include <algorithm>

namespace vorl
{
EngineCommandQueue::EngineCommandQueue() noexcept
{
    // Cell i starts free for index i. Were all turns 0, the push at index 1 would see a lead of -1
    // and take the empty ring for a full one.
    for (std::size_t i = 0; i < commandCapacity; ++i)
        commands[i].turn.store(i, std::memory_order_relaxed);
}

bool EngineCommandQueue::pushCommand(EngineCommand command) noexcept
{
    // Numbered before the full test, so a refused command still uses up its number.
    command.sequence = commandSequence.fetch_add(1, std::memory_order_relaxed);

    std::uint64_t position = commandWrite.load(std::memory_order_relaxed);
    for (;;)
    {
        CommandCell& cell = commands[position % commandCapacity];
        const std::uint64_t turn = cell.turn.load(std::memory_order_acquire);
        // Zero means the cell is free, negative that it still holds the command of a lap before,
        // positive that another producer already took this index. At index 1024 with command 0
        // unread, cell 0 has turn 1 and the lead is -1023; once read, its turn is 1024 and the
        // lead 0.
        const auto lead = static_cast<std::int64_t>(turn - position);
        if (lead == 0)
        {
            // A failed exchange puts the current index into position, ready for the retry. Relaxed
            // order is enough because turn, not the index, hands over the cell's content.
            if (commandWrite.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                cell.command = command;
                cell.turn.store(position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (lead < 0)
        {
            droppedCommands.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        else
        {
            position = commandWrite.load(std::memory_order_relaxed);
        }
    }
}

void EngineCommandQueue::reportLostCommands(std::uint64_t blockStart) noexcept
{
    const std::uint64_t dropped = droppedCommands.load(std::memory_order_relaxed);
    if (dropped <= reportedCommandDrops)
        return;
    // One event stands for however many pushes failed since the last report.
    pushEvent({EngineEventKind::Dropped, EngineEvent::noVoice, 0, blockStart});
    reportedCommandDrops = dropped;
}

// Only what was queued when the call began is taken, so producers that keep pushing cannot keep the walk going.
// A producer that has claimed a cell but not finished writing it stops the walk; its command, and any behind it,
// are taken by the next call.
template <typename Visit> void EngineCommandQueue::takeQueued(Visit&& visit) noexcept
{
    std::uint64_t position = commandRead.load(std::memory_order_relaxed);
    const std::uint64_t queuedEnd = commandWrite.load(std::memory_order_acquire);
    while (position < queuedEnd)
    {
        CommandCell& cell = commands[position % commandCapacity];
        if (cell.turn.load(std::memory_order_acquire) != position + 1)
            break;
        // Copied first: after the store below, a producer one lap on may overwrite the cell.
        const EngineCommand command = cell.command;
        cell.turn.store(position + commandCapacity, std::memory_order_release);
        ++position;
        commandRead.store(position, std::memory_order_release);
        visit(command);
    }
}

std::uint32_t EngineCommandQueue::intake(std::uint64_t blockStart, std::uint32_t blockLength, ApplyFn apply,
                                         void* context) noexcept
{
    takeQueued([this](const EngineCommand& command) { keepPending(command); });
    reportLostCommands(blockStart);

    if (pendingCount == 0 || apply == nullptr)
        return 0;

    std::sort(pending.begin(), pending.begin() + pendingCount,
              [](const EngineCommand& a, const EngineCommand& b) {
                  // The sequence settles equal times, since std::sort is not stable and producers
                  // may claim cells in another order than they drew their numbers.
                  return a.sampleTime != b.sampleTime ? a.sampleTime < b.sampleTime : a.sequence < b.sequence;
              });

    const std::uint64_t blockEnd = blockStart + blockLength;
    std::uint32_t applied = 0;
    std::uint64_t kept = 0;
    for (std::uint64_t i = 0; i < pendingCount; ++i)
    {
        const EngineCommand& command = pending[i];
        // For a block at 1000 of 256 frames, a command for 1100 gets offset 100, a late one for
        // 900 gets 0, and one for 1256 waits.
        if (command.sampleTime < blockEnd)
        {
            const auto offset = command.sampleTime > blockStart
                                    ? static_cast<std::uint32_t>(command.sampleTime - blockStart)
                                    : 0u;
            apply(context, command, offset);
            ++applied;
        }
        else
        {
            // kept never exceeds i, so closing the gaps cannot overwrite a command still to be
            // looked at.
            pending[kept++] = command;
        }
    }
    pendingCount = kept;
    return applied;
}

void EngineCommandQueue::keepPending(const EngineCommand& command) noexcept
{
    if (pendingCount < pendingCapacity)
        pending[pendingCount++] = command;
    else
        pushEvent({EngineEventKind::Dropped, command.voice.index, 0, command.sampleTime});
}

void EngineCommandQueue::discardCommands() noexcept
{
    // Draining leaves the turns of the cells right for producers still pushing; setting the
    // indices back would not.
    takeQueued([](const EngineCommand&) {});
    pendingCount = 0;
}

// No intake runs meanwhile, so this thread may take the consumer's part; producers may go on pushing.
void EngineCommandQueue::discardCommandsFor(std::uint32_t voiceIndex) noexcept
{
    const auto forSlot = [voiceIndex](const EngineCommand& command)
    { return command.voice.index == voiceIndex; };
    pendingCount = static_cast<std::uint64_t>(
        std::remove_if(pending.begin(), pending.begin() + pendingCount, forSlot) - pending.begin());
    takeQueued(
        [this, &forSlot](const EngineCommand& command)
        {
            if (!forSlot(command))
                keepPending(command);
        });
}

bool EngineCommandQueue::pushEvent(const EngineEvent& event) noexcept
{
    const std::uint64_t sequence = eventSequence.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t write = eventWrite.load(std::memory_order_relaxed);
    if (write - eventRead.load(std::memory_order_acquire) >= eventCapacity)
        return false;
    events[write % eventCapacity] = {event, sequence};
    eventWrite.store(write + 1, std::memory_order_release);
    return true;
}

std::uint64_t EngineCommandQueue::drainEvents(EngineEvent* out, std::uint64_t capacity) noexcept
{
    if (out == nullptr || capacity == 0)
        return 0;
    const std::uint64_t wanted = std::min<std::uint64_t>(capacity, eventCapacity);
    std::uint64_t read = eventRead.load(std::memory_order_relaxed);
    std::uint64_t taken = 0;
    while (taken < wanted && read != eventWrite.load(std::memory_order_acquire))
    {
        drainScratch[taken++] = events[read % eventCapacity];
        ++read;
        eventRead.store(read, std::memory_order_release);
    }

    // Only this batch is sorted; an event left in the ring may be earlier than one returned now.
    std::sort(drainScratch.begin(), drainScratch.begin() + taken,
              [](const SequencedEvent& a, const SequencedEvent& b)
              {
                  if (a.event.sampleTime != b.event.sampleTime)
                      return a.event.sampleTime < b.event.sampleTime;
                  if (a.event.kind != b.event.kind)
                      return a.event.kind < b.event.kind;
                  if (a.event.voiceIndex != b.event.voiceIndex)
                      return a.event.voiceIndex < b.event.voiceIndex;
                  return a.sequence < b.sequence;
              });
    for (std::uint64_t i = 0; i < taken; ++i)
        out[i] = drainScratch[i].event;
    return taken;
}
} // namespace vorl
