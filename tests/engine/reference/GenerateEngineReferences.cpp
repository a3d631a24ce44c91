// Records the engine's run of every reference scenario as <directory>/<name>.bin. Run by hand, only after a
// deliberate change of sound (see README.md next to the files); CI only compares.
#include "EngineReferenceScenarios.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <reference directory>\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    int failures = 0;
    for (const vorl::test::EngineReferenceScenario& scenario : vorl::test::engineReferenceScenarios())
    {
        const vorl::test::EngineReferenceRun run = vorl::test::renderEngineReference(scenario);
        const std::string path = directory + "/" + scenario.name + ".bin";
        if (run.refusedCalls != 0)
        {
            std::fprintf(stderr, "%s: the engine refused %llu calls; not written\n", scenario.name.c_str(),
                         static_cast<unsigned long long>(run.refusedCalls));
            ++failures;
            continue;
        }
        if (!vorl::test::writeEngineReference(path, run))
        {
            std::fprintf(stderr, "%s: cannot write %s\n", scenario.name.c_str(), path.c_str());
            ++failures;
            continue;
        }
        std::printf("%s: %zu frames, %zu buffer samples, %zu events\n", path.c_str(), run.output.size() / 2,
                    run.buffers.size(), run.events.size() / 3);
    }
    return failures == 0 ? 0 : 1;
}
