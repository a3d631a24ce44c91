#pragma once

// The files compiled into the plug-in, found by their file name.

namespace vorl
{
// The asset's bytes (living for the whole process) and size, or null with size 0. The name is compared
// exactly, case included.
const char* getEmbeddedAssetByFileName(const char* fileName, int& sizeInBytes);
} // namespace vorl
