#pragma once

// Debug log switches from the environment: on when the variable is set and does not start with "0". Each is
// read once per process, on its first use.

bool isDebugOverrunsEnabled();      // VORL_DEBUG_OVERRUNS
bool isDebugDuplicateEnabled();     // VORL_DEBUG_DUPLICATE
bool isDebugMonomePatternEnabled(); // VORL_DEBUG_MONOME_PATTERN
