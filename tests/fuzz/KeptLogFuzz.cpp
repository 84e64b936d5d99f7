#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "KeptLogModel.h"
#include "platform/fake/FakePlatform.h"

// Bytes as a sequence for the kept log and its reference model: the first byte chooses how
// the log keeps its file and the old file it starts with, every further two bytes an
// operation and what it draws. A broken promise aborts with the steps that still break it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "KeptLogFuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static platform::FakePlatform system;
    if (size < 1) {
        return 0;
    }
    const auto keeping =
        (data[0] & 1) != 0 ? KeptLog::Keeping::AtSaves : KeptLog::Keeping::EveryLine;
    const unsigned seed = data[0] >> 1;
    std::vector<keptlogmodel::Sequence::Step> steps;
    for (std::size_t at = 1; at + 1 < size && steps.size() < 400; at += 2) {
        steps.push_back({static_cast<keptlogmodel::Op>(data[at] % keptlogmodel::kOps),
                         static_cast<unsigned>(data[at + 1])});
    }
    if (keptlogmodel::fails(seed, keeping, steps)) {
        const auto few = keptlogmodel::shrink(seed, keeping, steps);
        std::fprintf(stderr, "the kept log breaks its promise with %s\n",
                     keptlogmodel::traceOf(few).c_str());
        std::abort();
    }
    return 0;
}
