#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QString>
#include <cstdlib>

#include "client/U_main.h"
#include "client/ViewLines.h"
#include "platform/fake/FakePlatform.h"

// The one-line test and the whole handling of a copied text, from a kilobyte to 50 MB,
// with break points (words of nine characters) and without (one word).
namespace {

QString copiedText(qsizetype size, bool breaks) {
    if (!breaks) {
        return QString(size, u'A');
    }
    QString text = QStringLiteral("12345678 ").repeated(size / 9 + 1);
    text.truncate(size);
    return text;
}

void BM_OneLineTest(benchmark::State& state) {
    const QString text = copiedText(state.range(0), state.range(1) != 0);
    const QFont font(QStringLiteral("Tahoma"), -1, QFont::Bold);
    for (auto _ : state) {
        benchmark::DoNotOptimize(countViewLines(text, font, 486));
    }
}

// Read, show, count, decide: one clipboard change in a cleaner whose window was never shown.
void BM_ClipboardChange(benchmark::State& state) {
    const QString text = copiedText(state.range(0), state.range(1) != 0);
    platform::FakePlatform system;
    TF_main window(TF_main::Options{QStringLiteral("/nonexistent/QOB.D00"), true});
    window.CB_Log->setChecked(false);
    for (auto _ : state) {
        system.copyText(text);
    }
}

void sizes(benchmark::internal::Benchmark* bench) {
    for (const std::int64_t size : {1 << 10, 100 << 10, 1 << 20, 50 << 20}) {
        for (const std::int64_t breaks : {0, 1}) {
            bench->Args({size, breaks});
        }
    }
    bench->ArgNames({"chars", "breaks"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_OneLineTest)->Apply(sizes);
BENCHMARK(BM_ClipboardChange)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
