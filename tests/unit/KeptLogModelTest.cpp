/*
 * Runs pseudo-random sequences of operations against the kept log, once for each way of keeping
 * it, and reports the first seed that fails. Each seed is turned into a list of steps, which is
 * tried as a whole and, on failure, shrunk and played again for the report.
 */
#include <gtest/gtest.h>

#include "KeptLogModel.h"
#include "platform/fake/FakePlatform.h"

namespace {

using namespace keptlogmodel;

struct ModelCase {
    const char* name;
    KeptLog::Keeping keeping;
};

class KeptLogModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(KeptLogModelTest, HoldsItsPromiseThroughRandomSequences) {
    platform::FakePlatform platform;
    // QOB_MODEL_SEED replays one sequence; QOB_MODEL_RUNS sets how many are tried,
    // QOB_MODEL_STEPS how long each is.
    const QByteArray only = qgetenv("QOB_MODEL_SEED");
    // An unset or unreadable variable gives 0, which selects the defaults further down: 2000
    // sequences of 60 steps.
    const int runs = only.isEmpty() ? qEnvironmentVariableIntValue("QOB_MODEL_RUNS") : 1;
    const int count = runs > 0 ? runs : 2000;
    const int length = qEnvironmentVariableIntValue("QOB_MODEL_STEPS");
    const KeptLog::Keeping keeping = GetParam().keeping;
    // Sequences beyond the first ones that once found a fault run every time.
    static const struct {
        const char* fault;
        unsigned seed;
    } found[] = {
        {"a file truncated and written to its old size again", 4359},
        {"a line received after a failed load", 5267},
        {"a note in the log saved only now and then", 26618},
    };
    std::vector<std::pair<unsigned, const char*>> seeds;
    if (only.isEmpty()) {
        for (int i = 0; i < count; ++i) {
            seeds.emplace_back(static_cast<unsigned>(i), "");
        }
        // The default run covers seeds 0 to 1999 and these lie above it, so they are added by
        // hand. They replay the recorded fault only as long as a seed yields the same steps, and
        // the step count matters as well.
        for (const auto& [fault, seed] : found) {
            seeds.emplace_back(seed, fault);
        }
    } else {
        seeds.emplace_back(only.toUInt(), "");
    }
    for (const auto& [seed, fault] : seeds) {
        const auto steps = Sequence::steps(seed, length > 0 ? length : 60);
        if (!fails(seed, keeping, steps)) {
            continue;
        }
        // The shortest sequence that still fails, shown as it fails.
        const auto few = shrink(seed, keeping, steps);
        // A fresh Sequence with the same seed, so that the shortened steps start from the initial
        // state. FAIL then leaves the test, and later seeds are not tried.
        Sequence run(seed, keeping);
        for (const auto& step : few) {
            run.step(step);
        }
        FAIL() << fault << " seed " << seed << " (QOB_MODEL_SEED=" << seed << "), operations "
               << traceOf(steps) << "; fails with only " << traceOf(few);
    }
}

INSTANTIATE_TEST_SUITE_P(Keepings, KeptLogModelTest,
                         ::testing::Values(ModelCase{"EveryLine", KeptLog::Keeping::EveryLine},
                                           ModelCase{"AtSaves", KeptLog::Keeping::AtSaves}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
