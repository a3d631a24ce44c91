// Every reference scenario rendered by today's engine must match its recorded run within 1e-12: a rewrite of
// the voice may reorder arithmetic, never change the sound. To record new runs after a deliberate change of
// sound, see tests/engine/reference/README.md.
#include "EngineReferenceScenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

namespace vorl::test
{
// Names the scenario in test output instead of dumping its bytes.
void PrintTo(const EngineReferenceScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}
} // namespace vorl::test

namespace
{
using vorl::test::EngineReferenceRun;
using vorl::test::EngineReferenceScenario;

constexpr double tolerance = 1e-12;

std::string referencePath(const EngineReferenceScenario& scenario)
{
    return std::string(VORL_ENGINE_REFERENCE_DIR) + "/" + scenario.name + ".bin";
}

// The first value beyond the tolerance, reported with its place, so a failure says which frame moved.
void expectSameSection(const char* section, const std::vector<double>& expected,
                       const std::vector<double>& actual, std::size_t valuesPerFrame)
{
    ASSERT_EQ(actual.size(), expected.size()) << section << ": a different number of values";
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        const double difference = std::abs(actual[k] - expected[k]);
        if (!(difference <= tolerance))
        {
            ADD_FAILURE() << section << ": value " << k << " (frame " << k / valuesPerFrame << ", part "
                          << k % valuesPerFrame << ") is " << actual[k] << ", recorded " << expected[k]
                          << ", off by " << difference;
            return;
        }
    }
}

class EngineReference : public ::testing::TestWithParam<EngineReferenceScenario>
{
};

TEST_P(EngineReference, MatchesTheRecordedRun)
{
    const EngineReferenceScenario& scenario = GetParam();
    const std::optional<EngineReferenceRun> recorded =
        vorl::test::readEngineReference(referencePath(scenario));
    ASSERT_TRUE(recorded.has_value()) << "missing or unreadable " << referencePath(scenario);
    const EngineReferenceRun run = vorl::test::renderEngineReference(scenario);
    EXPECT_EQ(run.refusedCalls, 0u) << "the engine refused a call of the scenario";
    expectSameSection("output", recorded->output, run.output, 2);
    expectSameSection("buffers", recorded->buffers, run.buffers, 1);
    expectSameSection("events", recorded->events, run.events, 3);

    // A scenario that sounds like silence would prove nothing.
    double peak = 0.0;
    for (const double sample : run.output)
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EngineReference,
                         ::testing::ValuesIn(vorl::test::engineReferenceScenarios()),
                         [](const ::testing::TestParamInfo<EngineReferenceScenario>& info)
                         { return info.param.name; });
} // namespace
