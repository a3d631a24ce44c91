#pragma once

#include "QuonWebAssets.h"
#include "WebSocketTransport.h"

#include <optional>
#include <string>
#include <string_view>

namespace quon
{
using WebAsset = web::UrlEntry;

// The entry a request target names, or null: "" and "/" give "/index.html"; a target ending in "/" is tried
// with "index.html" appended; a target whose last segment has an extension names a missing file; any other
// target gives "/index.html", so the page's own routes load it. Bytes compared exactly, case-sensitive.
const WebAsset* findWebAsset(std::string_view path) noexcept;

// The HTTP answer for a request target (the method is not looked at).
HttpResponse answerWebRequest(std::string_view target);

// True when Host is "127.0.0.1:<port>" or "localhost:<port>" and Origin is absent or the page's own
// ("http://127.0.0.1:<port>" or "http://localhost:<port>"). Anything else may be another site in the user's
// browser (a page of its own, or a DNS name rebound to this machine) and must not reach the runtime.
bool isOwnPageRequest(std::string_view host, const std::optional<std::string>& origin, int port);
} // namespace quon
