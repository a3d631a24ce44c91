#pragma once

#include "engine/VoiceHandle.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorl
{
enum class EngineCommandKind : std::uint8_t
{
    SetLoopWindow = 6, // other values are ignored when applied
};

// A change that must land at an exact engine sample. It names the whole handle, so a command queued for a loop
// that was destroyed (or destroyed and recreated in the same slot) is recognised as stale when it comes due.
struct EngineCommand
{
    EngineCommandKind kind = EngineCommandKind::SetLoopWindow;
    VoiceHandle voice = invalidVoiceHandle;
    std::uint64_t sampleTime = 0;
    std::uint64_t sequence = 0; // push order, stamped by the queue
    double windowStartSeconds = 0.0;
    double windowEndSeconds = 0.0; // exclusive
};

enum class EngineEventKind : std::uint8_t
{
    LoopWrapped = 0,
    LoopWindowApplied = 1,
    RecordStopping = 2,
    RecordFinished = 3,
    TransportChanged = 4,
    Dropped = 5,
};

struct EngineEvent
{
    static constexpr std::uint32_t noVoice = 0xFFFFFFFFu;

    EngineEventKind kind = EngineEventKind::LoopWrapped;
    std::uint32_t voiceIndex = noVoice;
    std::uint32_t sampleOffset = 0; // frame within the block that produced the event
    std::uint64_t sampleTime = 0;   // engine sample clock of the event
};

// Time-stamped commands into the audio thread and events out of it, without locks or allocation.
// Commands: any number of producer threads (the message thread and the audio thread push concurrently), one
// consumer, the audio thread's intake. Events: produced and drained on the audio thread.
class EngineCommandQueue
{
  public:
    static constexpr std::size_t commandCapacity = 1024;
    static constexpr std::size_t eventCapacity = 2048;
    static constexpr std::size_t pendingCapacity = 2048;

    // Applies one due command; offset is its frame within the block (0 for late commands).
    using ApplyFn = void (*)(void* context, const EngineCommand& command, std::uint32_t offset);

    EngineCommandQueue() noexcept;
    EngineCommandQueue(const EngineCommandQueue&) = delete;
    EngineCommandQueue& operator=(const EngineCommandQueue&) = delete;

    // Any thread. false when the ring is full; the loss is reported by the next intake.
    bool pushCommand(EngineCommand command) noexcept;

    // Audio thread, once per block: moves queued commands to the pending list and applies, in time then push
    // order, every pending command due before blockStart + blockLength. Returns the number applied.
    std::uint32_t intake(std::uint64_t blockStart, std::uint32_t blockLength, ApplyFn apply,
                         void* context) noexcept;

    // Forgets every queued and pending command, for a new clock whose sample times mean something else.
    // Audio thread between blocks, or while audio is suspended.
    void discardCommands() noexcept;
    // Forgets the queued and pending commands of one slot, whose loop was destroyed, so that they no longer
    // take room in the ring. Same threads as discardCommands.
    void discardCommandsFor(std::uint32_t voiceIndex) noexcept;

    // Audio thread. false when the ring is full and the event was discarded.
    bool pushEvent(const EngineEvent& event) noexcept;

    // Audio thread. Takes up to capacity events in ring order and writes them sorted by sample time, kind,
    // voice and push order. Returns the number written; the rest wait for the next call.
    std::uint64_t drainEvents(EngineEvent* out, std::uint64_t capacity) noexcept;

  private:
    struct CommandCell
    {
        // Equals the ring index when the cell is free for that index, index + 1 once a command is stored.
        std::atomic<std::uint64_t> turn{0};
        EngineCommand command;
    };

    struct SequencedEvent
    {
        EngineEvent event;
        std::uint64_t sequence = 0;
    };

    // Moves what was queued when the call began out of the ring, to visit(command) one by one.
    template <typename Visit> void takeQueued(Visit&& visit) noexcept;
    // Appends a taken command to the pending list, or reports it dropped when the list is full.
    void keepPending(const EngineCommand& command) noexcept;
    void reportLostCommands(std::uint64_t blockStart) noexcept;

    std::array<CommandCell, commandCapacity> commands;
    alignas(64) std::atomic<std::uint64_t> commandRead{0};
    alignas(64) std::atomic<std::uint64_t> commandWrite{0};
    alignas(64) std::atomic<std::uint64_t> droppedCommands{0};

    alignas(64) std::array<SequencedEvent, eventCapacity> events;
    alignas(64) std::atomic<std::uint64_t> eventRead{0};
    alignas(64) std::atomic<std::uint64_t> eventWrite{0};

    // Audio thread only.
    alignas(64) std::array<EngineCommand, pendingCapacity> pending;
    std::array<SequencedEvent, eventCapacity> drainScratch;

    alignas(64) std::uint64_t pendingCount = 0;
    std::atomic<std::uint64_t> commandSequence{0};
    std::atomic<std::uint64_t> eventSequence{0};
    std::uint64_t reportedCommandDrops = 0;
};
} // namespace vorl
