#pragma once

#include "LuaRuntime.h"
#include "ManualTime.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A runtime on the in-memory host and a hand-driven clock, read back through its sinks.
struct RuntimeHarness
{
    ManualTime time;
    std::unique_ptr<quon::LuaRuntime> runtime;
    std::vector<std::pair<std::string, std::string>> output; // stream, text
    std::vector<std::string> errors;

    explicit RuntimeHarness(quon::LuaRuntimeOptions options = {})
    {
        options.steadyTime = time.source();
        runtime = std::make_unique<quon::LuaRuntime>(nullptr, std::move(options));
        runtime->setOutputSink([this](const std::string& stream, const std::string& text)
                               { output.emplace_back(stream, text); });
        runtime->setErrorSink([this](const std::string& message) { errors.push_back(message); });
    }

    quon::RunResult run(const std::string& code, const std::string& chunkName = "t.lua")
    {
        return runtime->runSegment(code, chunkName);
    }

    // Runs code that must succeed and answers what it printed, one entry a print.
    std::vector<std::string> printed(const std::string& code)
    {
        output.clear();
        const auto result = run(code);
        EXPECT_TRUE(result.ok) << code << "\n" << result.error;
        std::vector<std::string> texts;
        for (const auto& [stream, text] : output)
            if (stream == "stdout")
                texts.push_back(text);
        return texts;
    }

    // The one line code prints.
    std::string eval(const std::string& code)
    {
        const auto texts = printed(code);
        EXPECT_EQ(texts.size(), 1u) << code;
        return texts.empty() ? std::string() : texts.front();
    }

    void advance(double seconds)
    {
        time.advanceSeconds(seconds);
        runtime->tickSchedulers();
    }
};
