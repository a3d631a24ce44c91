/*
 * Holds up to Capacity characters and a terminating zero inline, so changing the text never
 * allocates. assign and append check the room before they touch anything, then move length and the
 * terminator together.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

// A short text in fixed storage, for state that threads with no-allocation rules change.
template <std::size_t Capacity> class FixedText
{
  public:
    FixedText() = default;
    explicit FixedText(std::string_view text) noexcept { assign(text); }

    // False, leaving the text unchanged, when it does not fit.
    bool assign(std::string_view text) noexcept
    {
        if (text.size() > Capacity)
            return false;
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty())
            std::memcpy(chars.data(), text.data(), text.size());
        chars[text.size()] = '\0';
        length = text.size();
        return true;
    }

    bool append(std::string_view text) noexcept
    {
        // length never exceeds Capacity, so this cannot wrap: with Capacity 8 and length 6, three
        // more characters are refused.
        if (text.size() > Capacity - length)
            return false;
        if (!text.empty())
            std::memcpy(chars.data() + length, text.data(), text.size());
        length += text.size();
        chars[length] = '\0';
        return true;
    }

    void clear() noexcept { assign({}); }
    std::string_view view() const noexcept { return {chars.data(), length}; }
    const char* c_str() const noexcept { return chars.data(); }
    std::size_t size() const noexcept { return length; }
    bool empty() const noexcept { return length == 0; }
    static constexpr std::size_t capacity() noexcept { return Capacity; }

  private:
    std::array<char, Capacity + 1> chars{};
    std::size_t length = 0;
};
