#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Called for every grid key on the thread that polls the transport. x counts columns from the left, y rows
// from the top, both from 0.
using GridKeyCallback = std::function<void(std::uint32_t x, std::uint32_t y, bool pressed)>;

// The transport in use. Log lines name them "libmonome" and "serialosc".
enum class GridBackend : std::int32_t
{
    none = 0,
    libmonome = 1, // direct serial
    serialosc = 2,
};

// What a transport knows about the grid it holds; a transport keeps one exactly while it holds a device.
struct GridDeviceInfo
{
    std::string port;
    std::string serial;
    std::string name;
    std::string protocol;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
};

// Levels of one 8 x 8 quad, row by row, x fastest, each 0..15.
constexpr int gridQuadCells = 64;
// Largest grid side either transport accepts; a device reporting more is refused.
constexpr int maxGridSide = 256;
