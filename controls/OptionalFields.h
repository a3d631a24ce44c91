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
} // namespace vorl
