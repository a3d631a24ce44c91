/*
 * Turns OSC datagrams into session state. handleDatagram checks and parses a packet, and
 * handleMessage picks the action by address: device entries go to addDevice and selectDevice, id
 * and size replies complete the handshake, and key messages go through queueKey into a ring buffer
 * that takeKeys empties. A key is refused until a size has been reported, so the handshake has to
 * come before input. Each message yields an Outcome that says whether state moved or why the
 * datagram was dropped.
 */
#include "SerialOscSession.h"

#include <osc/OscException.h>
#include <osc/OscReceivedElements.h>

#include <cstring>

namespace
{
constexpr std::string_view keySuffix = "/grid/key";

// A fixed ASCII set, so the result does not depend on the locale, and a negative char is harmless,
// which it would not be for std::isspace.
bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// An empty text counts as blank too.
bool isBlank(std::string_view text) noexcept
{
    for (const char c : text)
        if (!isSpace(c))
            return false;
    return true;
}

char lowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The argument at index, or null when the message has fewer.
const char* typeTagAt(const osc::ReceivedMessage& message, std::uint32_t index) noexcept
{
    return index < message.ArgumentCount() ? message.TypeTags() + index : nullptr;
}

// False leaves value untouched. The tag is checked first because the unchecked read does not
// verify the type itself.
bool int32At(const osc::ReceivedMessage& message, std::uint32_t index, std::int32_t& value)
{
    const char* tag = typeTagAt(message, index);
    if (tag == nullptr || *tag != osc::INT32_TYPE_TAG)
        return false;
    // Arguments differ in size, so the iterator has to step over each earlier one to find where
    // this one starts.
    auto argument = message.ArgumentsBegin();
    for (std::uint32_t i = 0; i < index; ++i)
        ++argument;
    value = argument->AsInt32Unchecked();
    return true;
}

// On success value is a view into the datagram, so it must be copied before the receive buffer is
// reused.
bool stringAt(const osc::ReceivedMessage& message, std::uint32_t index, std::string_view& value)
{
    const char* tag = typeTagAt(message, index);
    if (tag == nullptr || *tag != osc::STRING_TYPE_TAG)
        return false;
    auto argument = message.ArgumentsBegin();
    for (std::uint32_t i = 0; i < index; ++i)
        ++argument;
    value = argument->AsStringUnchecked();
    return true;
}

// The end of the NUL-padded OSC string at offset, or 0 when it is not properly terminated and padded.
std::size_t paddedStringEnd(const char* data, std::size_t size, std::size_t offset) noexcept
{
    if (offset >= size)
        return 0;
    const void* nul = std::memchr(data + offset, '\0', size - offset);
    if (nul == nullptr)
        return 0;
    const auto terminator = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
    // The terminator counts towards the length, rounded up to four: "/sys/id" has its NUL at 7 and
    // ends at 8, while an eight-character text has it at 8 and ends at 12. A valid end is
    // therefore at least 4, which leaves 0 free to mean failure.
    const std::size_t end = (terminator + 4) & ~std::size_t{3};
    if (end > size)
        return 0;
    for (std::size_t i = terminator; i < end; ++i)
        if (data[i] != '\0')
            return 0;
    return end;
}

// oscpack 1.1.0 finds strings by looking at the last byte of each four, so it and a reader of the first NUL
// can disagree on where the type tags start; and it checks a blob's length field against the message but
// forgets to throw, then reads past the datagram. serialosc sends properly padded strings and no blobs, so
// anything else is refused before oscpack parses it.
bool isPlainMessage(const char* data, std::size_t size) noexcept
{
    const std::size_t tagsStart = paddedStringEnd(data, size, 0);
    if (tagsStart == 0)
        return false;
    // An address with no type tag string passes as a message without arguments.
    if (tagsStart == size)
        return true;
    if (data[tagsStart] != ',' || paddedStringEnd(data, size, tagsStart) == 0)
        return false;
    // The check above proved that the tag string ends inside the datagram, so strchr stops there
    // and does not run into the argument bytes.
    return std::strchr(data + tagsStart, osc::BLOB_TYPE_TAG) == nullptr;
}

bool endsWith(std::string_view text, std::string_view suffix) noexcept
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
} // namespace

// The texts are literals, so the pointer stays valid and nothing is allocated. The switch has no
// default, which lets a compiler warn when a new reason lacks its text.
const char* serialOscDropText(SerialOscDrop reason) noexcept
{
    switch (reason)
    {
    case SerialOscDrop::none: return "none";
    case SerialOscDrop::malformed: return "malformed packet";
    case SerialOscDrop::bundle: return "bundle";
    case SerialOscDrop::wrongArguments: return "missing or wrong arguments";
    case SerialOscDrop::unknownAddress: return "unknown address";
    case SerialOscDrop::keyOutsideGrid: return "key outside the grid";
    case SerialOscDrop::sizeOutOfRange: return "size out of range";
    case SerialOscDrop::badPrefix: return "unusable prefix";
    case SerialOscDrop::badDevice: return "unusable device entry";
    case SerialOscDrop::tooManyDevices: return "too many devices";
    case SerialOscDrop::keyQueueFull: return "key queue full";
    case SerialOscDrop::foreignSender: return "sender not 127.0.0.1";
    case SerialOscDrop::oversized: return "oversized datagram";
    }
    return "unknown";
}

// Compares whole words: "monome arc 4" matches at its second word, but "monarc" does not, since
// its length is not 3. Trailing spaces produce an empty word, which fails the same length test.
bool isArcDeviceType(std::string_view type) noexcept
{
    std::size_t i = 0;
    while (i < type.size())
    {
        while (i < type.size() && isSpace(type[i]))
            ++i;
        const std::size_t start = i;
        while (i < type.size() && !isSpace(type[i]))
            ++i;
        const std::string_view word = type.substr(start, i - start);
        if (word.size() == 3 && lowerAscii(word[0]) == 'a' && lowerAscii(word[1]) == 'r' &&
            lowerAscii(word[2]) == 'c')
            return true;
    }
    return false;
}

bool normaliseSerialOscPrefix(std::string_view reported, FixedText<64>& prefix) noexcept
{
    for (const char c : reported)
    {
        const auto code = static_cast<unsigned char>(c);
        // The range test must come first: it rejects a NUL, which strchr would otherwise find as
        // the end of its own list.
        if (code < 0x21 || code > 0x7E || std::strchr("#*?[{", c) != nullptr)
            return false;
    }
    FixedText<64> result;
    if (reported.empty())
    {
        result.assign("/monome");
    }
    else
    {
        const bool leadingSlash = reported.front() == '/';
        // Keeps a lone slash from being stripped to nothing: "/grid//" becomes "/grid", and "//"
        // becomes "/".
        const std::size_t keep = leadingSlash ? 1 : 0;
        while (reported.size() > keep && reported.back() == '/')
            reported.remove_suffix(1);
        if (!leadingSlash && !result.append("/"))
            return false;
        if (!result.append(reported))
            return false;
    }
    // Written last, so a refused text leaves the caller's prefix as it was.
    prefix = result;
    return true;
}

// The parser reports bad input by throwing, and an exception leaving this noexcept function would
// end the process, so each one becomes a malformed drop.
SerialOscSession::Outcome SerialOscSession::handleDatagram(const char* data, std::size_t size) noexcept
{
    try
    {
        return handleMessage(data, size);
    }
    catch (const osc::Exception&)
    {
        return {false, SerialOscDrop::malformed};
    }
    catch (...)
    {
        return {false, SerialOscDrop::malformed};
    }
}

SerialOscSession::Outcome SerialOscSession::handleMessage(const char* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {false, SerialOscDrop::malformed};
    const osc::ReceivedPacket packet(data, size);
    // Tested before the padding check, which would otherwise report a typical bundle as malformed.
    if (packet.IsBundle())
        return {false, SerialOscDrop::bundle};
    if (!isPlainMessage(data, size))
        return {false, SerialOscDrop::malformed};
    const osc::ReceivedMessage message(packet);
    const std::string_view address = message.AddressPattern();

    if (address == "/serialosc/device")
    {
        std::string_view id, type;
        std::int32_t port = 0;
        if (!stringAt(message, 0, id) || !stringAt(message, 1, type) || !int32At(message, 2, port))
            return {false, SerialOscDrop::wrongArguments};
        return addDevice(id, type, port);
    }
    if (address == "/serialosc/add")
    {
        renotifyRequestedFlag = true;
        return {true, SerialOscDrop::none};
    }
    if (address == "/serialosc/remove")
    {
        std::string_view id;
        // A removal without an id is accepted: it still raises the renotify request but takes no
        // device off the list. A first argument that is not a string is refused.
        if (message.ArgumentCount() > 0 && !stringAt(message, 0, id))
            return {false, SerialOscDrop::wrongArguments};
        renotifyRequestedFlag = true;
        if (!id.empty())
            removeDevice(id);
        return {true, SerialOscDrop::none};
    }
    if (address == "/sys/id")
    {
        std::string_view id;
        if (!stringAt(message, 0, id))
            return {false, SerialOscDrop::wrongArguments};
        // The first id is adopted when nothing is selected. After that, an id from another device
        // is accepted without confirming the handshake.
        if (selectedIdText.empty() || selectedIdText.view() == id)
        {
            if (!selectedIdText.assign(id))
                return {false, SerialOscDrop::badDevice};
            idConfirmed = true;
        }
        return {true, SerialOscDrop::none};
    }
    if (address == "/sys/size")
    {
        std::int32_t x = 0, y = 0;
        if (!int32At(message, 0, x) || !int32At(message, 1, y))
            return {false, SerialOscDrop::wrongArguments};
        // rows x cols sizes every per-cell buffer of the grid thread; a silly size must not reach it.
        if (x < 1 || y < 1 || x > maxGridSide || y > maxGridSide)
            return {false, SerialOscDrop::sizeOutOfRange};
        // x is the width and y the height, so a report of 16, 8 gives 16 columns and 8 rows.
        cols = x;
        rows = y;
        sizeKnown = true;
        return {true, SerialOscDrop::none};
    }
    if (address == "/sys/prefix")
    {
        std::string_view reported;
        if (!stringAt(message, 0, reported))
            return {false, SerialOscDrop::wrongArguments};
        FixedText<64> prefix;
        if (!normaliseSerialOscPrefix(reported, prefix))
            return {false, SerialOscDrop::badPrefix};
        pendingPrefixText = prefix;
        activePrefixText = prefix;
        return {true, SerialOscDrop::none};
    }
    // Known but not used, so these count neither as a change nor as a drop.
    if (address == "/sys/rotation" || address == "/sys/host" || address == "/sys/port")
        return {false, SerialOscDrop::none};
    // Tested after the fixed addresses. The part before the suffix is not compared with the active
    // prefix, so keys are taken under any prefix.
    if (endsWith(address, keySuffix))
    {
        std::int32_t x = 0, y = 0, state = 0;
        if (!int32At(message, 0, x) || !int32At(message, 1, y) || !int32At(message, 2, state))
            return {false, SerialOscDrop::wrongArguments};
        return queueKey(x, y, state != 0);
    }
    return {false, SerialOscDrop::unknownAddress};
}

SerialOscSession::Outcome SerialOscSession::addDevice(std::string_view id, std::string_view type,
                                                      std::int32_t port) noexcept
{
    if (id.empty() || port < 1 || port > 65535)
        return {false, SerialOscDrop::badDevice};
    SerialOscDeviceEntry entry;
    if (!entry.id.assign(id) || !entry.type.assign(type))
        return {false, SerialOscDrop::badDevice};
    entry.port = port;

    // A repeated id reuses its slot, so a device that comes back on another port replaces its old
    // entry. This works even when the list is full, as the limit applies to new ids.
    SerialOscDeviceEntry* slot = nullptr;
    for (std::size_t i = 0; i < devicesUsed; ++i)
        if (devices[i].id.view() == id)
            slot = &devices[i];
    if (slot == nullptr)
    {
        if (devicesUsed == devices.size())
            return {false, SerialOscDrop::tooManyDevices};
        slot = &devices[devicesUsed++];
    }
    *slot = entry;
    // Chosen again after every entry, so a changed port reaches the selection and a new id that
    // sorts earlier takes it over.
    selectDevice();
    return {true, SerialOscDrop::none};
}

void SerialOscSession::removeDevice(std::string_view id) noexcept
{
    for (std::size_t i = 0; i < devicesUsed; ++i)
    {
        if (devices[i].id.view() != id)
            continue;
        // The last entry fills the gap. Order is not kept, which is harmless because selectDevice
        // compares ids, not positions.
        devices[i] = devices[devicesUsed - 1];
        --devicesUsed;
        break;
    }
    // The selection itself stays in place and is marked as gone; no other device is picked here.
    // The mark lasts until reset.
    if (selectedIdText.view() == id)
        selectedRemovedFlag = true;
}

SerialOscSession::Outcome SerialOscSession::queueKey(std::int32_t x, std::int32_t y, bool pressed) noexcept
{
    if (!sizeKnown || x < 0 || y < 0 || x >= cols || y >= rows)
        return {false, SerialOscDrop::keyOutsideGrid};
    // When the queue is full the new key is refused and the waiting ones are kept.
    if (keyCount == keyQueue.size())
        return {false, SerialOscDrop::keyQueueFull};
    // The write position wraps: with 1024 slots, a head at 1020 and 10 keys waiting, the next goes
    // to 1030 % 1024 = 6.
    keyQueue[(keyHead + keyCount) % keyQueue.size()] = {x, y, pressed};
    ++keyCount;
    return {true, SerialOscDrop::none};
}

// Keys that do not fit in out stay queued for the next call.
std::size_t SerialOscSession::takeKeys(SerialOscKeyEvent* out, std::size_t capacity) noexcept
{
    std::size_t taken = 0;
    while (taken < capacity && keyCount > 0)
    {
        out[taken++] = keyQueue[keyHead];
        keyHead = (keyHead + 1) % keyQueue.size();
        --keyCount;
    }
    return taken;
}

// Several additions or removals between two calls collapse into one request.
bool SerialOscSession::takeRenotifyRequest() noexcept
{
    const bool requested = renotifyRequestedFlag;
    renotifyRequestedFlag = false;
    return requested;
}

// Forgets everything, including devices, selection and keys still waiting, which beginHandshake
// leaves alone.
void SerialOscSession::reset() noexcept
{
    devicesUsed = 0;
    keyHead = 0;
    keyCount = 0;
    selectedIdText.clear();
    selectedTypeText.clear();
    selectedPortNumber = 0;
    pendingPrefixText.assign("/monome");
    activePrefixText.assign("/monome");
    rows = 0;
    cols = 0;
    renotifyRequestedFlag = false;
    selectedRemovedFlag = false;
    idConfirmed = false;
    sizeKnown = false;
}

// The active prefix is kept, so it still holds the earlier value until a prefix report or
// activatePendingPrefix replaces it.
void SerialOscSession::beginHandshake() noexcept
{
    idConfirmed = false;
    sizeKnown = false;
    rows = 0;
    cols = 0;
    pendingPrefixText.assign("/monome");
}

void SerialOscSession::activatePendingPrefix() noexcept
{
    activePrefixText = pendingPrefixText;
    if (activePrefixText.empty())
        activePrefixText.assign("/monome");
}

void SerialOscSession::selectDevice() noexcept
{
    const SerialOscDeviceEntry* best = nullptr;
    for (std::size_t i = 0; i < devicesUsed; ++i)
    {
        const auto& device = devices[i];
        if (device.port <= 0 || isBlank(device.type.view()) || isArcDeviceType(device.type.view()))
            continue;
        // Bytes are compared, not numbers: "m1000" sorts before "m200" because '1' is below '2'.
        // The result does not depend on the order in which devices were reported.
        if (best == nullptr || device.id.view() < best->id.view())
            best = &device;
    }
    // With no usable grid in the list, the previous selection stands.
    if (best == nullptr)
        return;
    selectedIdText = best->id;
    selectedTypeText = best->type;
    selectedPortNumber = best->port;
}
