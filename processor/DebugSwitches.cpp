/*
 * Answers three yes-or-no questions from environment variables through one shared reader and keeps
 * each answer in a function-local static.
 */
#include "processor/DebugSwitches.h"

#include <cstdlib>

namespace
{
bool readDebugSwitch(const char* name)
{
    const char* value = std::getenv(name);
    // Only the first character decides: "0" and "01" are off, "1" and even "false" are on.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}
} // namespace

bool isDebugOverrunsEnabled()
{
    static const bool enabled = readDebugSwitch("VORL_DEBUG_OVERRUNS");
    return enabled;
}

bool isDebugDuplicateEnabled()
{
    static const bool enabled = readDebugSwitch("VORL_DEBUG_DUPLICATE");
    return enabled;
}

bool isDebugMonomePatternEnabled()
{
    static const bool enabled = readDebugSwitch("VORL_DEBUG_MONOME_PATTERN");
    return enabled;
}
