/*
 * Finds embedded bytes by resource name, or by file name through a walk of the name table that
 * ends in the same resource lookup.
 */
#include "resources/EmbeddedAssets.h"

#include "AssetFiles.h"

#include <cstring>
#include <limits>

namespace vorl
{
const char* getNamedResource(const char* resourceName, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    if (resourceName == nullptr || *resourceName == '\0')
        return nullptr;
    const auto* file = resources::findEmbeddedFile(resourceName);
    // The size goes out as an int, so a larger file counts as not found, with size 0, before the
    // cast could garble it.
    if (file == nullptr || file->size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    dataSizeInBytes = static_cast<int>(file->size);
    return file->data;
}

const char* getEmbeddedAssetByFileName(const char* fileName, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    if (fileName == nullptr)
        return nullptr;
    for (const auto& asset : embeddedAssetNames)
        if (std::strcmp(asset.fileName, fileName) == 0)
            return getNamedResource(asset.resourceName, dataSizeInBytes);
    return nullptr;
}
} // namespace vorl
