#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorl
{
// A map from voiceHandleKey to a value with a fixed number of entries, so that the audio thread can insert,
// replace and erase without touching the heap. Entries are contiguous; their order carries no meaning.
template <typename Value, std::size_t Capacity> class LoopKeyedTable
{
  public:
    using Key = std::uint64_t;

    struct Entry
    {
        Key key = 0;
        Value value{};
    };

    static constexpr std::size_t capacity() noexcept { return Capacity; }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    bool full() const noexcept { return count == Capacity; }

    Value* find(Key key) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            if (entries[i].key == key)
                return &entries[i].value;
        return nullptr;
    }

    const Value* find(Key key) const noexcept { return const_cast<LoopKeyedTable*>(this)->find(key); }
    bool contains(Key key) const noexcept { return find(key) != nullptr; }

    // The entry for the key, inserted with a default value when missing; null when the table is full.
    Value* findOrInsert(Key key) noexcept
    {
        if (auto* existing = find(key))
            return existing;
        if (full())
            return nullptr;
        entries[count] = Entry{key, Value{}};
        return &entries[count++].value;
    }

    // Stores the value under the key, replacing an earlier one; false when the key is new and the table full.
    bool insertOrAssign(Key key, const Value& value) noexcept
    {
        auto* slot = findOrInsert(key);
        if (slot == nullptr)
            return false;
        *slot = value;
        return true;
    }

    bool erase(Key key) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            if (entries[i].key != key)
                continue;
            entries[i] = entries[count - 1];
            --count;
            return true;
        }
        return false;
    }

    void clear() noexcept { count = 0; }

    Entry* begin() noexcept { return entries.data(); }
    Entry* end() noexcept { return entries.data() + count; }
    const Entry* begin() const noexcept { return entries.data(); }
    const Entry* end() const noexcept { return entries.data() + count; }

    bool operator==(const LoopKeyedTable& other) const noexcept
    {
        if (count != other.count)
            return false;
        for (const auto& entry : *this)
        {
            const auto* theirs = other.find(entry.key);
            if (theirs == nullptr || !(*theirs == entry.value))
                return false;
        }
        return true;
    }

  private:
    std::array<Entry, Capacity> entries{};
    std::size_t count = 0;
};

// A set of voiceHandleKey values with a fixed capacity.
template <std::size_t Capacity> class LoopKeySet
{
  public:
    using Key = std::uint64_t;

    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }

    bool contains(Key key) const noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            if (keys[i] == key)
                return true;
        return false;
    }

    // False only when the key is new and the set is full.
    bool insert(Key key) noexcept
    {
        if (contains(key))
            return true;
        if (count == Capacity)
            return false;
        keys[count++] = key;
        return true;
    }

    bool erase(Key key) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            if (keys[i] != key)
                continue;
            keys[i] = keys[--count];
            return true;
        }
        return false;
    }

    void clear() noexcept { count = 0; }

    const Key* begin() const noexcept { return keys.data(); }
    const Key* end() const noexcept { return keys.data() + count; }
    Key* begin() noexcept { return keys.data(); }
    Key* end() noexcept { return keys.data() + count; }

  private:
    std::array<Key, Capacity> keys{};
    std::size_t count = 0;
};
} // namespace vorl
