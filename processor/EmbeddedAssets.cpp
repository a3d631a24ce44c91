/*
 * Finds a bundled file in a fixed table by its file name and fetches the bytes through
 * getNamedResource under the resource name paired with it.
 */
#include "processor/EmbeddedAssets.h"

#include "editor/NamedResources.h"

#include <cstring>

namespace vorl
{
namespace
{
struct EmbeddedAsset
{
    const char* fileName;
    const char* resourceName;
};

// The resource names drop the hyphen and turn the dot into an underscore: "fast-forward.svg" is
// "fastforward_svg". A new file needs both spellings here.
constexpr EmbeddedAsset embeddedAssets[] = {
    {"Poppins-Regular.ttf", "PoppinsRegular_ttf"},
    {"play.svg", "play_svg"},
    {"square.svg", "square_svg"},
    {"fast-forward.svg", "fastforward_svg"},
    {"rewind.svg", "rewind_svg"},
    {"circle.svg", "circle_svg"},
    {"smile.svg", "smile_svg"},
    {"download.svg", "download_svg"},
    {"x.svg", "x_svg"},
    {"flute.wav", "flute_wav"},
};
} // namespace

const char* getEmbeddedAssetByFileName(const char* fileName, int& sizeInBytes)
{
    // Set before the first return, so a null or unknown name leaves size 0.
    sizeInBytes = 0;
    if (fileName == nullptr)
        return nullptr;
    for (const auto& asset : embeddedAssets)
        if (std::strcmp(asset.fileName, fileName) == 0)
            return getNamedResource(asset.resourceName, sizeInBytes);
    return nullptr;
}
} // namespace vorl
