#pragma once

namespace vorl
{
// A left and a right value in one register: each operation works both channels at once, each lane doing
// exactly what the scalar code does with its channel.
using StereoPair = double __attribute__((vector_size(16)));
} // namespace vorl
