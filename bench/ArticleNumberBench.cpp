/*
 * Times the decision made for one copied text: FindLengthSlot comes first, CheckArticleNumber runs
 * only when that finds a slot, and RemoveBlanks only for a line that passes both. Each iteration
 * takes the next line of a fixed list, so the reported time is a mean over the mixture and shifts
 * when lines are added or removed.
 */
#include <benchmark/benchmark.h>

#include <QStringList>

#include "client/ArticleNumber.h"

// What the counter staff copy in a day: mostly article numbers with blanks, some already
// clean, licence plates, order texts, prices and whole paragraphs.
namespace {

const QStringList& copiedLines() {
    static const QStringList lines = {QStringLiteral("96 12 345 678"),
                                      QStringLiteral("12 34 567"),
                                      QStringLiteral("123 456"),
                                      QStringLiteral("9612345678"),
                                      QStringLiteral("B-AB 1234"),
                                      QStringLiteral("0 986 424 797"),
                                      QStringLiteral("Bremsscheibe vorne links"),
                                      QStringLiteral("12,95 EUR"),
                                      QStringLiteral("A 000 420 17 20"),
                                      QStringLiteral("1K0 615 301 AA"),
                                      QStringLiteral("Bitte bis Freitag liefern, danke"),
                                      QStringLiteral("34 11 6 855 000"),
                                      QStringLiteral("KD 12/345"),
                                      QStringLiteral("ÖLFILTER 123"),
                                      QStringLiteral("447 010 0063")};
    return lines;
}

void BM_ArticleNumberDecision(benchmark::State& state) {
    const LengthSlots lengthSlots = {{{true, "7"}, {true, "9"}, {true, "13"}}};
    // Fetched ahead of the loop, so that building the static list on the first call is not timed.
    const QStringList& lines = copiedLines();
    qsizetype next = 0;
    for (auto _ : state) {
        const QString& line = lines[next];
        // Wraps at the end: with 15 lines, index 14 is followed by (14 + 1) % 15 = 0.
        next = (next + 1) % lines.size();
        if (FindLengthSlot(line, lengthSlots) &&
            CheckArticleNumber(line) == TArticleCheck::acArticleNumber) {
            // Keeps the compiler from dropping a result that nothing reads.
            benchmark::DoNotOptimize(RemoveBlanks(line));
        }
    }
    // One iteration handles one line, so items per second are lines per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArticleNumberDecision);

}  // namespace

BENCHMARK_MAIN();
