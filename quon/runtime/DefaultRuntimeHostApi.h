#pragma once

#include "RuntimeHostApi.h"

#include <memory>

namespace quon
{
// The in-memory host: loops are plain records, nothing moves audio. Used when the runtime runs without a
// plug-in behind it. Values are stored as given, unchecked.
std::unique_ptr<RuntimeHostApi> makeDefaultRuntimeHostApi();
} // namespace quon
