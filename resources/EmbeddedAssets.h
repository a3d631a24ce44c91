#pragma once

// The ten files compiled into the plug-in: the typeface, the SVG icons and the flute sample. The bytes live
// for the whole process and are never copied.

namespace vorl
{
// Each asset by its file name and by its resource name (the file name with '.' as '_' and '-' dropped).
struct EmbeddedAssetName
{
    const char* fileName;
    const char* resourceName;
};

inline constexpr EmbeddedAssetName embeddedAssetNames[] = {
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

// By resource name ("PoppinsRegular_ttf", "play_svg", ... "flute_wav"); null with size 0 for a null, empty or
// unknown name.
const char* getNamedResource(const char* resourceName, int& dataSizeInBytes);

// By file name ("Poppins-Regular.ttf", "play.svg", ... "flute.wav"), exact spelling, case included; null with
// size 0 otherwise.
const char* getEmbeddedAssetByFileName(const char* fileName, int& dataSizeInBytes);
} // namespace vorl
