#pragma once

// What the header shows of the grid: the processor's grid controller reports it.

#include "processor/VORLProcessor.h"

inline MonomeStatusText getMonomeStatus(const VORLProcessor& processor)
{
    return processor.getMonomeStatus();
}
