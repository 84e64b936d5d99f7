#include <gtest/gtest.h>
#include <signal.h>

#include "DesktopInput.h"
#include "ReportTestServer.h"
#include "TestFiles.h"
#include "TestPrinters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

// Each way of ending either real program, on a virtual display of its own
// (scripts/with-xvfb), with and without a notification area, its window put away or
// shown. Whatever the way, the program ends at once through its teardown, and the
// teardown writes nothing but its own keys.
namespace {

enum class Program { Cleaner, Server };
enum class Way { Beenden, Term, Hup };

struct ProgramFacts {
    const char* binary;
    QString title;  // the window caption
    QString trayClass;
    int showItem;     // "Anzeigen" counted from the top of the tray menu
    QPoint menuSpot;  // where, in the window, a right click opens the tray menu without a tray
    bool bottomSpot;  // menuSpot.y() counts from the window's lower edge
    QString logFile;
    QByteArray lastLine;
    QByteArray handEdit;
};

ProgramFacts facts(Program program) {
    if (program == Program::Cleaner) {
        return {QOB_BINARY,
                QStringLiteral("Morvendel [QOB] v1.1"),
                QStringLiteral("QOB"),
                3,
                {60, 33},
                true,
                QStringLiteral("QOB_Log.D00"),
                " Log-Datei gespeichert (Form)",
                "Form_Top=321\r\n"};
    }
    return {QOB_SERVER_BINARY,
            QStringLiteral("QOB-Server v.1.0"),
            QStringLiteral("QOB_Server"),
            2,
            {300, 20},
            false,
            QStringLiteral("QOB_Logfile.D00"),
            " Server beendet",
            "Server_Top=321\r\n"};
}

struct EndCase {
    Program program;
    bool tray;
    bool shown;
    Way way;
};

std::string caseName(const EndCase& c) {
    std::string name = c.program == Program::Cleaner ? "QOB" : "QOB_Server";
    name += c.tray ? "_Tray" : "_NoTray";
    name += c.shown ? "_Shown" : "_PutAway";
    name += c.way == Way::Beenden ? "_Beenden" : c.way == Way::Term ? "_SIGTERM" : "_SIGHUP";
    return name;
}

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << caseName(c);
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > ms) {
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

class EndingTest : public ::testing::TestWithParam<EndCase> {
protected:
    ~EndingTest() override {
        for (QProcess* process : {&m_program, &m_tray, &m_windowManager}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    void startHelper(QProcess& process, const QString& program, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted()) << program.toStdString();
    }

    void startProgram(const ProgramFacts& program,
                      const QByteArray& settings = "[QOB]\r\nLogging=1\r\n") {
        // The file's name is the program's X11 class, by which its tray icon is found.
        const QString file = m_dir.filePath(program.trayClass);
        ASSERT_TRUE(QFile::copy(QString::fromLatin1(program.binary), file));
        ASSERT_TRUE(writeTestFile(settingsPath(), settings));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        if (!m_displayName.isEmpty()) {
            environment.insert(QStringLiteral("DISPLAY"), m_displayName);
        }
        m_program.setProcessEnvironment(environment);
        m_program.setWorkingDirectory(m_dir.path());
        m_program.setProcessChannelMode(m_captureErrors ? QProcess::ForwardedOutputChannel
                                                        : QProcess::ForwardedChannels);
        m_program.start(file, {});
        ASSERT_TRUE(m_program.waitForStarted());
    }

    QString settingsPath() const { return m_dir.filePath(QStringLiteral("QOB.D00")); }

    // Opens the tray menu, on the icon or (without a tray) on the window, and chooses
    // with the keyboard as a user may.
    void chooseFromTrayMenu(const ProgramFacts& program, bool tray, const QStringList& keys) {
        if (tray) {
            const std::optional<QPoint> icon = trayIconCenter(program.trayClass);
            ASSERT_TRUE(icon);
            ASSERT_TRUE(clickAt(*icon, 3));
        } else {
            const std::optional<QRect> window = windowGeometry(program.title);
            ASSERT_TRUE(window);
            const int y = program.bottomSpot ? window->bottom() - program.menuSpot.y()
                                             : window->top() + program.menuSpot.y();
            ASSERT_TRUE(clickAt({window->left() + program.menuSpot.x(), y}, 3));
        }
        QTest::qWait(500);
        ASSERT_TRUE(pressKeys(keys));
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    bool m_captureErrors = false;
    QString m_displayName;  // another display than the test's own
    QProcess m_program;
    QProcess m_tray;
    QProcess m_windowManager;
};

TEST_P(EndingTest, EndsAtOnceThroughItsTeardownAndWritesOnlyItsKeys) {
    const EndCase c = GetParam();
    const ProgramFacts program = facts(c.program);
    const bool windowManager = !c.tray || c.shown;
    if (c.tray) {
        startHelper(m_tray, QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"),
                     QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
        QTest::qWait(700);
    }
    if (windowManager) {
        startHelper(m_windowManager, QStringLiteral("openbox"), {});
        QTest::qWait(700);
    }
    ASSERT_NO_FATAL_FAILURE(startProgram(program));

    // Started: the icon is in the tray, or without one the window is shown.
    if (c.tray) {
        ASSERT_TRUE(waitFor([&] { return trayIconCenter(program.trayClass).has_value(); }, 10000));
    } else {
        ASSERT_TRUE(waitFor([&] { return windowGeometry(program.title).has_value(); }, 10000));
    }
    if (c.tray && c.shown) {
        QStringList keys(program.showItem, QStringLiteral("Down"));
        ASSERT_NO_FATAL_FAILURE(
            chooseFromTrayMenu(program, true, keys << QStringLiteral("Return")));
        ASSERT_TRUE(waitFor([&] { return windowGeometry(program.title).has_value(); }, 5000));
    }
    if (!c.tray && !c.shown) {
        // The close request minimizes the window when there is no tray to come back by.
        runTool(QStringLiteral("wmctrl"), {QStringLiteral("-c"), program.title});
        ASSERT_TRUE(waitFor([&] { return !windowGeometry(program.title).has_value(); }, 5000));
    }
    QTest::qWait(300);
    // A hand edit while the program runs must outlive its end.
    QFile settings(settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::Append));
    settings.write(program.handEdit);
    settings.close();

    switch (c.way) {
        case Way::Beenden:
            ASSERT_NO_FATAL_FAILURE(chooseFromTrayMenu(
                program, c.tray, {QStringLiteral("Up"), QStringLiteral("Return")}));
            break;
        case Way::Term:
            ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
            break;
        case Way::Hup:
            ::kill(static_cast<pid_t>(m_program.processId()), SIGHUP);
            break;
    }
    ASSERT_TRUE(m_program.waitForFinished(5000)) << "the program did not end";
    EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_program.exitCode(), 0);

    const QList<QByteArray> lines = readTestFile(m_dir.filePath(program.logFile)).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(program.lastLine + '\r'))
        << lines[lines.size() - 2].toStdString();
    EXPECT_EQ(readTestFile(m_dir.filePath(program.logFile)).count(program.lastLine), 1)
        << "the teardown ran once";
    EXPECT_TRUE(readTestFile(settingsPath()).contains(program.handEdit))
        << readTestFile(settingsPath()).toStdString();
}

std::vector<EndCase> endCases() {
    std::vector<EndCase> cases;
    for (Program program : {Program::Cleaner, Program::Server}) {
        for (bool tray : {true, false}) {
            for (bool shown : {false, true}) {
                for (Way way : {Way::Beenden, Way::Term, Way::Hup}) {
                    // A minimized window without a tray offers no menu until it is shown.
                    if (!tray && !shown && way == Way::Beenden) {
                        continue;
                    }
                    cases.push_back({program, tray, shown, way});
                }
            }
        }
    }
    return cases;
}

// The cleaner's teardown waits for the server's answer to "Beenden..."; signals that come
// meanwhile must not cut it short.
TEST_F(EndingTest, FurtherSignalsDuringTheTeardownAreIgnored) {
    ReportTestServer server;
    ASSERT_TRUE(server.bound());
    const ProgramFacts program = facts(Program::Cleaner);
    ASSERT_NO_FATAL_FAILURE(startProgram(program, "[QOB]\r\nLogging=1\r\nAuto_Online=1\r\n"));

    auto heard = [&server](const char* text) {
        for (const QByteArray& line : server.lines()) {
            if (line.endsWith(text)) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return heard(" ONLINE"); }, 10000));
    server.answer = ReportTestServer::Answer::Silent;
    const pid_t pid = static_cast<pid_t>(m_program.processId());
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(waitFor([&] { return heard(" Beenden..."); }, 5000));
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGINT);
    EXPECT_FALSE(m_program.waitForFinished(500)) << "still waiting for the answer";
    server.dropConnection();
    ASSERT_TRUE(m_program.waitForFinished(5000));
    EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_program.exitCode(), 0);
    EXPECT_TRUE(readTestFile(m_dir.filePath(program.logFile)).contains(program.lastLine));
}

// A settings file that cannot be written stops the teardown with an error; on a signal
// nobody may be at the screen, so the error goes to standard error and the program ends.
TEST_F(EndingTest, ASignalEndsTheCleanerEvenWhenTheSettingsCannotBeWritten) {
    const ProgramFacts program = facts(Program::Cleaner);
    m_captureErrors = true;
    ASSERT_NO_FATAL_FAILURE(startProgram(program));
    m_program.setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(waitFor([&] { return windowGeometry(program.title).has_value(); }, 10000));
    // Not even root writes a file where a folder is.
    ASSERT_TRUE(QFile::remove(settingsPath()));
    ASSERT_TRUE(QDir().mkdir(settingsPath()));
    ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
    ASSERT_TRUE(m_program.waitForFinished(5000)) << "the program did not end";
    EXPECT_EQ(m_program.exitCode(), 0);
    EXPECT_TRUE(m_program.readAllStandardError().contains("Morvendel [QOB]: "));
}

// A box the start shows (here: a log file that cannot be read) holds no termination
// request: the program ends within a second, through its teardown.
TEST_F(EndingTest, ASignalEndsAProgramWhoseStartShowsABox) {
    for (Program which : {Program::Cleaner, Program::Server}) {
        const ProgramFacts program = facts(which);
        SCOPED_TRACE(program.trayClass.toStdString());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(program.logFile));
        ASSERT_NO_FATAL_FAILURE(startProgram(program));
        const QString caption = which == Program::Cleaner ? QStringLiteral("Morvendel [QOB]")
                                                          : QStringLiteral("QOB-Server");
        ASSERT_TRUE(waitFor([&] { return windowGeometry(caption).has_value(); }, 10000))
            << "no box at the start";
        QElapsedTimer ending;
        ending.start();
        ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
        ASSERT_TRUE(m_program.waitForFinished(5000)) << "the box held the request";
        EXPECT_LT(ending.elapsed(), 1000);
        EXPECT_EQ(m_program.exitCode(), 0);
        QDir(m_dir.filePath(program.logFile)).removeRecursively();
        QFile::remove(m_dir.filePath(program.trayClass));
    }
}

// At a login the panel often comes after the programs of the autostart: its notification
// area, started 3 s after the program, gets the icon, and a close request then hides the
// window instead of minimizing it.
TEST_F(EndingTest, ANotificationAreaThatComesLaterIsUsed) {
    startHelper(m_windowManager, QStringLiteral("openbox"), {});
    QTest::qWait(700);
    for (Program which : {Program::Cleaner, Program::Server}) {
        const ProgramFacts program = facts(which);
        SCOPED_TRACE(program.trayClass.toStdString());
        ASSERT_NO_FATAL_FAILURE(startProgram(program));
        ASSERT_TRUE(waitFor([&] { return windowGeometry(program.title).has_value(); }, 10000));
        QTest::qWait(3000);
        startHelper(m_tray, QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"),
                     QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
        ASSERT_TRUE(waitFor([&] { return trayIconCenter(program.trayClass).has_value(); }, 5000))
            << "no icon in the notification area";
        runTool(QStringLiteral("wmctrl"), {QStringLiteral("-c"), program.title});
        ASSERT_TRUE(waitFor([&] { return !windowGeometry(program.title).has_value(); }, 5000));
        // Hidden, not minimized: the window manager no longer lists it.
        EXPECT_FALSE(
            runTool(QStringLiteral("wmctrl"), {QStringLiteral("-l")}).contains(program.title));
        m_program.terminate();
        ASSERT_TRUE(m_program.waitForFinished(5000));
        m_tray.terminate();
        m_tray.waitForFinished();
        QFile::remove(m_dir.filePath(program.trayClass));
    }
}

// A session's end may take the X server away first; Qt then ends the process at once, and
// the teardown still runs.
TEST_F(EndingTest, WhenTheDisplayGoesTheTeardownStillRuns) {
    for (Program which : {Program::Cleaner, Program::Server}) {
        const ProgramFacts program = facts(which);
        SCOPED_TRACE(program.trayClass.toStdString());
        QProcess display;
        const QString number =
            runTool(QStringLiteral(FREE_DISPLAY), {QStringLiteral("40")}).trimmed();
        ASSERT_FALSE(number.isEmpty());
        display.start(QStringLiteral("Xvfb"),
                      {u':' + number, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(display.waitForStarted());
        ASSERT_TRUE(waitFor(
            [&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + number); }, 5000));
        m_displayName = u':' + number;
        ASSERT_NO_FATAL_FAILURE(startProgram(program));
        QTest::qWait(1500);
        display.terminate();
        display.waitForFinished();
        ASSERT_TRUE(m_program.waitForFinished(5000)) << "the program did not end";
        EXPECT_TRUE(
            readTestFile(m_dir.filePath(program.logFile)).endsWith(program.lastLine + "\r\n"));
        QFile::remove(m_dir.filePath(program.logFile));
        QFile::remove(m_dir.filePath(program.trayClass));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingTest, ::testing::ValuesIn(endCases()),
                         [](const auto& param) { return caseName(param.param); });

}  // namespace
