#pragma once

namespace vorl
{
// The rate everything runs at before the host names one, and the stand-in wherever a rate is not positive.
inline constexpr double defaultSampleRateHz = 48000.0;
} // namespace vorl
