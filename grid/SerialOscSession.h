#pragma once

#include "FixedText.h"
#include "GridDevice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Why a datagram from serialosc was not taken. Every one is counted in the transport's drop line.
enum class SerialOscDrop : std::uint8_t
{
    none,
    malformed,      // not a well-formed OSC message (truncated, bad padding, unknown type tag)
    bundle,         // serialosc never sends bundles
    wrongArguments, // missing arguments or arguments of another type
    unknownAddress,
    keyOutsideGrid, // a key beyond the reported size, or before any size
    sizeOutOfRange, // a side outside 1..maxGridSide
    badPrefix,      // not a text that can start an OSC address
    badDevice,      // an empty or too long id or type, or a port outside 1..65535
    tooManyDevices,
    keyQueueFull,
    foreignSender, // not from 127.0.0.1
    oversized,
};

const char* serialOscDropText(SerialOscDrop reason) noexcept;

struct SerialOscDeviceEntry
{
    FixedText<64> id;
    FixedText<64> type;
    std::int32_t port = 0;
};

struct SerialOscKeyEvent
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool pressed = false;
};

// True when the lower-cased, space-separated words of a serialosc device type include "arc".
bool isArcDeviceType(std::string_view type) noexcept;

// The prefix serialosc reported, made into the start of an OSC address ("grid/" becomes "/grid"); false for
// a text that is not printable ASCII without space, '#', '*', '?', '[', '{', or is longer than the buffer.
bool normaliseSerialOscPrefix(std::string_view reported, FixedText<64>& prefix) noexcept;

// What serialosc and the grid have told the transport: discovered devices, the selection, the handshake
// facts and the keys waiting for the grid thread. All storage is fixed, so handling a datagram never
// allocates. Not thread-safe: the transport holds its mutex around every call.
class SerialOscSession
{
  public:
    static constexpr std::size_t maxDevices = 16;
    static constexpr std::size_t keyQueueCapacity = 1024;

    struct Outcome
    {
        bool changed = false; // state moved: waiters should look again
        SerialOscDrop drop = SerialOscDrop::none;
    };

    // Parses one datagram in place and applies it. Never throws.
    Outcome handleDatagram(const char* data, std::size_t size) noexcept;

    void reset() noexcept;
    // Forgets id, size and the reported prefix before the information handshake.
    void beginHandshake() noexcept;
    // Picks the grid whose id sorts first byte-wise among devices with a port, skipping arcs and blank types.
    void selectDevice() noexcept;

    // Moves up to out.size() waiting keys into out, oldest first; returns how many.
    std::size_t takeKeys(SerialOscKeyEvent* out, std::size_t capacity) noexcept;
    std::size_t waitingKeys() const noexcept { return keyCount; }

    // Reads and clears the request to tell serialosc again that we listen.
    bool takeRenotifyRequest() noexcept;

    std::string_view selectedId() const noexcept { return selectedIdText.view(); }
    std::string_view selectedType() const noexcept { return selectedTypeText.view(); }
    std::int32_t selectedPort() const noexcept { return selectedPortNumber; }
    bool selectedRemoved() const noexcept { return selectedRemovedFlag; }
    bool renotifyRequested() const noexcept { return renotifyRequestedFlag; }
    bool infoComplete() const noexcept { return idConfirmed && sizeKnown; }
    std::int32_t deviceRows() const noexcept { return rows; }
    std::int32_t deviceCols() const noexcept { return cols; }
    const FixedText<64>& pendingPrefix() const noexcept { return pendingPrefixText; }
    const FixedText<64>& activePrefix() const noexcept { return activePrefixText; }
    void activatePendingPrefix() noexcept;
    std::size_t deviceCount() const noexcept { return devicesUsed; }

  private:
    Outcome handleMessage(const char* data, std::size_t size);
    Outcome addDevice(std::string_view id, std::string_view type, std::int32_t port) noexcept;
    void removeDevice(std::string_view id) noexcept;
    Outcome queueKey(std::int32_t x, std::int32_t y, bool pressed) noexcept;

    std::array<SerialOscDeviceEntry, maxDevices> devices{};
    std::size_t devicesUsed = 0;

    std::array<SerialOscKeyEvent, keyQueueCapacity> keyQueue{};
    std::size_t keyHead = 0;
    std::size_t keyCount = 0;

    FixedText<64> selectedIdText;
    FixedText<64> selectedTypeText;
    std::int32_t selectedPortNumber = 0;
    FixedText<64> pendingPrefixText{"/monome"};
    FixedText<64> activePrefixText{"/monome"};
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    bool renotifyRequestedFlag = false;
    bool selectedRemovedFlag = false;
    bool idConfirmed = false;
    bool sizeKnown = false;
};
