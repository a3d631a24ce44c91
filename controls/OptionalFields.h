#pragma once

#include <optional>

namespace vorl
{
// The merge rule of every patch record: a present field of the newer record replaces the older one's.
template <typename T> void replaceWhenPresent(std::optional<T>& older, const std::optional<T>& newer) noexcept
{
    if (newer)
        older = newer;
}

// How a patch is applied: a present field is written over the value, an absent one leaves it.
template <typename T> void writeWhenPresent(T& value, const std::optional<T>& patch) noexcept
{
    if (patch)
        value = *patch;
}
} // namespace vorl
