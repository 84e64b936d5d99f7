/*
 * Answers the command line, then builds the QApplication under a message handler of its own, and
 * last installs Qt's German texts. The handler and startApplication share the globals here, so the
 * program name is set before the handler goes in. Held messages are printed once the constructor
 * has returned and the previous handler is back.
 */
#include "common/ApplicationStart.h"

#include <QByteArray>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "platform/ProgramStart.h"

namespace {

const char* g_program = "";
QStringList g_held;
QtMessageHandler g_previous = nullptr;

// While the application starts, Qt's messages are held back: when the display cannot be
// reached, one line of ours says it all; otherwise they are passed on afterwards.
void startMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        g_held.append(message);
        return;
    }
    std::fputs(platform::noDisplayLine(g_program).constData(), stderr);
    // If the handler returned from a fatal message, Qt would abort; _Exit ends the process first
    // and runs no exit handlers or destructors, hence the flush by hand.
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

namespace {

void answerCommandLine(int argc, char** argv, const char* program, const QByteArray& usage) {
    if (argc < 2) {
        return;
    }
    const QByteArray argument(argv[1]);
    if (argc == 2 && argument == "--help") {
        std::fputs(usage.constData(), stdout);
        std::exit(0);
    }
    if (argc == 2 && argument == "--version") {
        std::printf("%s %s\n", program, QOB_VERSION);
        std::exit(0);
    }
    // "--help" and "--version" stand alone; whatever comes with them is refused.
    const bool known = argument == "--help" || argument == "--version";
    // A known option gets here only with argc above 2, so argv[2] exists: "--help x" names x,
    // while "foo x" names foo.
    std::fprintf(stderr, "%s: unbekanntes Argument \"%s\" (--help zeigt die Aufrufe).\n", program,
                 known ? argv[2] : argv[1]);
    std::exit(2);
}

}  // namespace

std::unique_ptr<QApplication> startApplication(int& argc, char** argv, const char* program,
                                               const QString& desktopFile,
                                               const QByteArray& usage) {
    answerCommandLine(argc, argv, program, usage);
    g_program = program;
    g_previous = qInstallMessageHandler(startMessages);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_previous);
    for (const QString& message : std::exchange(g_held, {})) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
    QGuiApplication::setDesktopFileName(desktopFile);
    auto* translator = new QTranslator(app.get());
    // When no German qtbase file loads, the translator stays uninstalled, owned by the
    // application, and start-up goes on.
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
    return app;
}
