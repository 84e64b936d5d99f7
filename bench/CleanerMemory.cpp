// The cleaner's resident memory over a long day: 20 000 copied article numbers cleaned
// with extended logging on (some 70 000 log lines), in a cleaner whose window is hidden
// and in one whose window is shown. The log's older lines go into its file.
//
//   build/bench/CleanerMemory

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "ProcessMemory.h"
#include "client/ClipboardCleaner.h"
#include "client/U_main.h"
#include "platform/fake/FakePlatform.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    constexpr int kCopies = 20000;
    for (const bool shown : {false, true}) {
        QTemporaryDir folder;
        QDir::setCurrent(folder.path());
        platform::FakePlatform system;
        TF_main window(TF_main::Options{folder.filePath(QStringLiteral("QOB.D00")), true});
        if (shown) {
            window.Anzeigen1->trigger();
        }
        window.CB_Log->setChecked(true);
        // The first hundred copies bring every code path and font in.
        for (int copy = 0; copy < 100; ++copy) {
            system.copyText(QStringLiteral("12 34 %1").arg(100 + copy % 900));
        }
        QApplication::processEvents();
        const long before = residentKiB();
        for (int copy = 0; copy < kCopies; ++copy) {
            system.copyText(QStringLiteral("12 34 %1").arg(100 + copy % 900));
            if (copy % 1000 == 0) {
                QApplication::processEvents();
            }
        }
        QApplication::processEvents();
        const long after = residentKiB();
        std::printf("window %-6s: %d copies, %d cleaned, resident %ld KiB -> %ld KiB (+%ld KiB)\n",
                    shown ? "shown" : "hidden", kCopies, window.cleaner().statistics(), before,
                    after, after - before);
    }
    return 0;
}
