/*
 * Answers HTTP requests from the web::webAssets table and decides whether a request comes from the
 * server's own page. answerWebRequest resolves the target through findWebAsset and fills in
 * status, content type, caching and body. No state is kept between calls.
 */
#include "WebAssets.h"

#include <iterator>

namespace quon
{
namespace
{
constexpr std::string_view indexPath = "/index.html";
constexpr std::string_view notFoundBody = "not found";

const WebAsset* findExact(std::string_view path) noexcept
{
    for (const auto& asset : web::webAssets)
        if (asset.path == path)
            return &asset;
    return nullptr;
}
} // namespace

const WebAsset* findWebAsset(std::string_view path) noexcept
{
    if (path.empty() || path == "/")
        return findExact(indexPath);
    if (const auto* asset = findExact(path))
        return asset;
    // "/docs/" is looked up as "/docs/index.html"; if that is missing too, the extension test
    // below lets it through to the main page.
    if (path.back() == '/')
    {
        std::string withIndex(path);
        withIndex += "index.html";
        if (const auto* asset = findExact(withIndex))
            return asset;
    }
    // Only a dot after the last slash counts as an extension: a missing "/app.js" (dot at 4, slash
    // at 0) gives null, while "/v1.2/editor" (dot at 3, slash at 5) gives the main page.
    const auto lastDot = path.rfind('.');
    const auto lastSlash = path.rfind('/');
    if (lastDot != std::string_view::npos && (lastSlash == std::string_view::npos || lastDot > lastSlash))
        return nullptr;
    return findExact(indexPath);
}

HttpResponse answerWebRequest(std::string_view target)
{
    HttpResponse response;
    const auto* asset = findWebAsset(target);
    if (asset == nullptr)
    {
        response.status = 404;
        response.contentType = "text/plain; charset=utf-8";
        response.body = notFoundBody;
        return response;
    }
    response.status = 200;
    response.contentType = std::string(asset->contentType);
    // The page itself is checked on every load; everything it names carries a content hash or never changes.
    response.cacheControl = response.contentType.find("text/html") != std::string::npos
                                ? "no-cache"
                                : "public, max-age=604800, immutable";
    response.body = std::string_view(asset->data, asset->size);
    return response;
}

bool isOwnPageRequest(std::string_view host, const std::optional<std::string>& origin, int port)
{
    const std::string portText = std::to_string(port);
    // "<name>:<port>", with "http://" in front for an origin.
    const auto names = [&](std::string_view text, std::string_view scheme)
    {
        // The length test comes first: it keeps the later index in range and leaves no room for
        // extra characters between colon and port. For port 8080, "localhost:8080" must have 9 + 1
        // + 4 = 14.
        for (const std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")})
            if (text.size() == scheme.size() + name.size() + 1 + portText.size() &&
                text.starts_with(scheme) && text.substr(scheme.size(), name.size()) == name &&
                text[scheme.size() + name.size()] == ':' && text.ends_with(portText))
                return true;
        return false;
    };
    return names(host, "") && (!origin || names(*origin, "http://"));
}
} // namespace quon
