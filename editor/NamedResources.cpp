#include "editor/NamedResources.h"

#include "EditorResources.h"

#include <cstring>
#include <limits>
#include <string_view>

const char* getNamedResource(const char* resourceName, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    if (resourceName == nullptr || *resourceName == '\0')
        return nullptr;
    const auto* file = vorl::resources::findEmbeddedFile(resourceName);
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
    for (const auto& asset : vorl::embeddedAssetNames)
        if (std::strcmp(asset.fileName, fileName) == 0)
            return getNamedResource(asset.resourceName, dataSizeInBytes);
    return nullptr;
}
