/*
 * Checks the web side of the runtime: which asset answers a path, which Host and Origin pairs are
 * accepted, how numbers are read from the environment, and how a server starts or refuses to. The
 * servers here are real and bind loopback ports, so the port tests ask for port 0 and use what the
 * system gives. A failed start is reported by exception from RuntimeServer, while
 * launchRuntimeServer is checked through its log lines and the server it may return.
 */
#include "WebAssets.h"
#include "RuntimeLaunch.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>

namespace
{
TEST(WebAssets, TableIsSortedAndTyped)
{
    const auto& table = quon::web::webAssets;
    ASSERT_GT(std::size(table), 3u);
    EXPECT_TRUE(std::is_sorted(std::begin(table), std::end(table),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
    for (const auto& asset : table)
    {
        EXPECT_EQ(asset.path, asset.fileName);
        EXPECT_EQ(asset.path.front(), '/');
        EXPECT_FALSE(asset.contentType.empty()) << asset.path;
    }
    const auto* index = quon::findWebAsset("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->contentType, "text/html; charset=utf-8");
    // The view is built from pointer and size, so the search does not depend on a terminating
    // zero.
    EXPECT_NE(std::string_view(index->data, index->size).find("<title>vorl live coding</title>"),
              std::string_view::npos);
}

TEST(WebAssets, LookupRules)
{
    const auto* index = quon::findWebAsset("/index.html");
    const auto* font = quon::findWebAsset("/fonts/JetBrainsMono-Bold.woff2");
    ASSERT_NE(font, nullptr);
    struct Case
    {
        const char* path;
        const quon::WebAsset* expected;
    };
    // The last path segment decides. Without a dot it gets the index page, as in "/a.b/c", where
    // the dot is in a folder name; with a dot it must match an asset exactly, so "/x.y/z.js" finds
    // nothing. Case, a query and percent escapes are not normalised. Results are compared as
    // pointers, so the same table entry must come back.
    const Case cases[] = {
        {"", index},
        {"/", index},
        {"/loops/3", index},
        {"/fonts/", index},
        {"/a.b/c", index},
        {"/missing.png", nullptr},
        {"/x.y/z.js", nullptr},
        {"/INDEX.HTML", nullptr},
        {"/index.html?v=1", nullptr},
        {"/fonts/JetBrainsMono-Bold.woff2", font},
        {"/%69ndex.html", nullptr},
        {"manifest.json", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quon::findWebAsset(c.path), c.expected) << c.path;

    const auto missing = quon::answerWebRequest("/missing.png");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not found");
    EXPECT_TRUE(missing.cacheControl.empty());
    EXPECT_EQ(quon::answerWebRequest("/").cacheControl, "no-cache");
    // 604800 s is seven days; the page itself is sent with no-cache instead.
    EXPECT_EQ(quon::answerWebRequest("/fonts/JetBrainsMono-Bold.woff2").cacheControl,
              "public, max-age=604800, immutable");
}

TEST(WebAssets, OnlyThePagesOwnHostAndOriginReachTheRuntime)
{
    const std::optional<std::string> none;
    struct Case
    {
        const char* host;
        std::optional<std::string> origin;
        bool accepted;
    };
    // The host must be one of the two loopback names with the exact port. An absent origin is
    // accepted, but an empty one is not. A present origin must be http with either name and the
    // same port, with nothing after it: port 40000 begins with 4000 and is still refused.
    const Case cases[] = {
        {"127.0.0.1:4000", none, true},
        {"localhost:4000", none, true},
        {"127.0.0.1:4000", "http://127.0.0.1:4000", true},
        {"localhost:4000", "http://localhost:4000", true},
        {"127.0.0.1:4000", "http://localhost:4000", true},
        {"127.0.0.1:4000", "http://evil.example", false},
        {"127.0.0.1:4000", "null", false},
        {"127.0.0.1:4000", "", false},
        {"127.0.0.1:4000", "https://127.0.0.1:4000", false},
        {"127.0.0.1:4000", "http://127.0.0.1:40000", false},
        {"127.0.0.1:4000", "http://127.0.0.1:4000/", false},
        {"evil.example:4000", none, false},
        {"127.0.0.1:4001", none, false},
        {"127.0.0.1", none, false},
        {"LOCALHOST:4000", none, false},
        {"", none, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quon::isOwnPageRequest(c.host, c.origin, 4000), c.accepted)
            << c.host << " " << c.origin.value_or("(none)");
}

TEST(RuntimeLaunch, EnvironmentNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<int> value;
    };
    // A leading blank or plus sign is accepted, anything after the digits is not. Values outside 1
    // to 65535, numbers too long for an int and an unset variable (the null pointer) all give no
    // value.
    const Case ports[] = {
        {" 8080", 8080},         {"+8080", 8080},
        {"8080 ", std::nullopt}, {"80x", std::nullopt},
        {"0", std::nullopt},     {"65536", std::nullopt},
        {"65535", 65535},        {"", std::nullopt},
        {"-1", std::nullopt},    {"99999999999999999999", std::nullopt},
        {"+", std::nullopt},     {nullptr, std::nullopt},
    };
    for (const auto& c : ports)
        EXPECT_EQ(quon::parseEnvironmentInteger(c.text, 1, 65535), c.value) << (c.text ? c.text : "(unset)");
    // These two lines fix the upper bound at 256, itself included.
    EXPECT_EQ(quon::parseEnvironmentInteger("257", 1, quon::maxPortSearchCount), std::nullopt);
    EXPECT_EQ(quon::parseEnvironmentInteger("256", 1, quon::maxPortSearchCount), 256);
}

TEST(RuntimeServer, RefusesAddressesOffTheLoopback)
{
    for (const char* address : {"0.0.0.0", "127.0.0.2", "LOCALHOST", "::1", ""})
    {
        quon::RuntimeServer server(nullptr);
        try
        {
            server.start(address, 0);
            ADD_FAILURE() << address << " was accepted";
        }
        catch (const quon::RuntimeStartError&)
        {
            // A refused address must not arrive as RuntimeStartError, the type a busy port gives.
            // This handler stands first so that such an error cannot pass for the plain one below.
            ADD_FAILURE() << address;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "runtime must bind on loopback only");
        }
        EXPECT_EQ(server.getPort(), 0);
    }
}

TEST(RuntimeServer, BusyPortIsReportedAsAddressInUse)
{
    quon::RuntimeServer first(nullptr);
    first.start("localhost", 0);
    const int port = first.getPort();
    ASSERT_GT(port, 0);

    quon::RuntimeServer second(nullptr);
    try
    {
        second.start("127.0.0.1", port);
        FAIL() << "a second server on one port";
    }
    catch (const quon::RuntimeStartError& error)
    {
        EXPECT_TRUE(error.isAddressInUse());
        // rfind with position 0 tests for a prefix; the system's own wording follows it and is
        // left open.
        EXPECT_EQ(std::string(error.what()).rfind("runtime start failed during listen: ", 0), 0u)
            << error.what();
    }

    std::vector<std::string> log;
    quon::RuntimeEndpointConfig config;
    config.host = "0.0.0.0";
    config.basePort = port;
    // Two ports are tried, the busy one and the next, so a server that does start must be on port
    // + 1.
    config.portSearchCount = 2;
    auto launch = quon::launchRuntimeServer(
        config, [] { return std::make_unique<quon::RuntimeServer>(nullptr); },
        [&](const std::string& line) { log.push_back(line); });
    if (launch.server) // the next port may belong to someone else on a shared machine
    {
        EXPECT_EQ(launch.port, port + 1);
        EXPECT_EQ(launch.host, "127.0.0.1");
    }
    ASSERT_FALSE(log.empty());
    // The host is corrected before any port is tried, so its line comes first in the log.
    EXPECT_EQ(log.front(), "[quon] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1");
}
} // namespace
