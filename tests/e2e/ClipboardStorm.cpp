// Another program that takes the clipboard many times in a row, as fast as the X server
// lets it, then keeps it and answers for a while: clipboard-storm COUNT STAY_MS. Says
// "done" on standard output when the last change is made.
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int count = arguments.value(1, QStringLiteral("20000")).toInt();
    const int stayMs = arguments.value(2, QStringLiteral("0")).toInt();
    for (int change = 0; change < count; ++change) {
        QGuiApplication::clipboard()->setText(QStringLiteral("Sturm %1").arg(change));
        QCoreApplication::processEvents();
    }
    std::puts("done");
    std::fflush(stdout);
    QElapsedTimer stayed;
    stayed.start();
    while (stayed.elapsed() < stayMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return 0;
}
