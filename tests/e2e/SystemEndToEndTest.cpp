#include <gtest/gtest.h>

#include "DesktopInput.h"
#include "HeadlessServer.h"
#include "TestFiles.h"
#include "TestPrinters.h"
#include "Xclip.h"

#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

// Both real programs on a virtual display with a notification area (scripts/with-xvfb),
// the real X11 clipboard with xclip as the other program, and real TCP on 127.0.0.1:6000.
namespace {

// Clicks the notification-area icon of the program whose X11 class is given, as the
// user would with the left mouse button.
bool clickTrayIcon(const QString& program) {
    const std::optional<QPoint> icon = trayIconCenter(program);
    return icon && clickAt(*icon, 1);
}

class SystemEndToEndTest : public ::testing::Test {
protected:
    SystemEndToEndTest() {
        QFile::copy(QStringLiteral(QOB_BINARY), m_dir.filePath(QStringLiteral("QOB")));
        QFile::copy(QStringLiteral(QOB_SERVER_BINARY),
                    m_dir.filePath(QStringLiteral("QOB_Server")));
    }
    ~SystemEndToEndTest() override {
        for (QProcess* program : {&m_cleaner, &m_server}) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished();
            }
        }
    }

    // Through `wrapper` when one is given, which gets the program's path last.
    void start(QProcess& program, const char* name, const QStringList& wrapper = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(m_dir.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        if (wrapper.isEmpty()) {
            program.start(path, {});
        } else {
            program.start(wrapper.first(), wrapper.mid(1) << path);
        }
        ASSERT_TRUE(program.waitForStarted());
    }
    void terminate(QProcess& program) {
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0);
    }
    QByteArray serverLog() const {
        return readTestFile(m_dir.filePath(QStringLiteral("QOB_Logfile.D00")));
    }
    // The server keeps its lines in its view until it saves; switching it off and on by
    // ending it is the one way in from outside, so the tests read the file at the end.
    void writeSettings(const QByteArray& settings) {
        ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral("QOB.D00")), settings));
    }
    // Copies seldom and pastes often: a copying program that ends while the cleaner still
    // asks it for its text holds the cleaner for the X11 clipboard's time-out of 5 s.
    bool waitForCleanPaste(const QString& copied, const QString& expected, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            copy(copied);
            if (pasteExpecting(expected, 6000) == expected) {
                return true;
            }
        }
        return false;
    }

    // The server, then the cleaner with these settings; returns once a copy of the probe
    // comes back without blanks.
    void startBoth(const QByteArray& settings, const QString& probe) {
        writeSettings(settings);
        start(m_server, "QOB_Server");
        QTest::qWait(500);
        start(m_cleaner, "QOB");
        ASSERT_TRUE(waitForCleanPaste(probe, QString(probe).remove(u' '), 20000));
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    QProcess m_server;
    QProcess m_cleaner;
};

TEST_F(SystemEndToEndTest, CopiedArticleNumberReachesTheServerLog) {
    ASSERT_NO_FATAL_FAILURE(startBoth("[QOB]\r\nAuto_Online=1\r\nPC-Name=Kasse 1\r\nLogging=0\r\n",
                                      QStringLiteral("96 12 345 678")));
    terminate(m_cleaner);
    terminate(m_server);

    const QList<QByteArray> lines = serverLog().split('\n');
    auto find = [&lines](const QByteArray& piece) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(piece)) {
                return i;
            }
        }
        return qsizetype(-1);
    };
    const qsizetype online = find("Kasse 1: ");
    const qsizetype report = find("] -> [9612345678]\r");
    const qsizetype ending = find(" Beenden...\r");
    const qsizetype ended = find(" Server beendet\r");
    ASSERT_GE(online, 0);
    EXPECT_TRUE(lines[online].endsWith(" ONLINE\r"));
    ASSERT_GE(report, 0);
    EXPECT_TRUE(lines[report].startsWith("Kasse 1: "));
    EXPECT_TRUE(lines[report].contains(" [96 12 345 678] -> [9612345678]"));
    EXPECT_GT(ending, report);
    EXPECT_GT(ended, ending);
    EXPECT_EQ(ended, lines.size() - 2) << "the server's last line";
}

TEST_F(SystemEndToEndTest, TrayClickSwitchesMonitoringAndTellsTheServer) {
    ASSERT_NO_FATAL_FAILURE(
        startBoth("[QOB]\r\nAuto_Online=1\r\nLogging=0\r\n", QStringLiteral("12 34 567")));

    ASSERT_TRUE(clickTrayIcon(QStringLiteral("QOB")));
    QTest::qWait(500);
    copy(QStringLiteral("123 456"));
    QTest::qWait(300);
    EXPECT_EQ(paste(), QStringLiteral("123 456")) << "monitoring is off";
    ASSERT_TRUE(clickTrayIcon(QStringLiteral("QOB")));
    QTest::qWait(500);
    EXPECT_TRUE(waitForCleanPaste(QStringLiteral("123 456"), QStringLiteral("123456"), 20000));
    terminate(m_cleaner);
    terminate(m_server);

    const QByteArray log = serverLog();
    const qsizetype off = log.indexOf(" QOB deaktiviert\r\n");
    const qsizetype on = log.indexOf(" QOB aktiviert\r\n");
    EXPECT_GE(off, 0) << log.constData();
    EXPECT_GT(on, off) << log.constData();
}

TEST_F(SystemEndToEndTest, RetryFindsTheServerAgain) {
    ASSERT_NO_FATAL_FAILURE(startBoth("[QOB]\r\nAuto_Online=1\r\nReconnect=1\r\nLogging=0\r\n",
                                      QStringLiteral("12 34 567")));
    terminate(m_server);
    QFile::remove(m_dir.filePath(QStringLiteral("QOB_Logfile.D00")));

    // The watch notices within 5 s, the retry comes every second after that.
    QTest::qWait(1000);
    start(m_server, "QOB_Server");
    QTest::qWait(8000);
    copy(QStringLiteral("123 456"));
    QTest::qWait(300);
    terminate(m_server);
    const QByteArray log = serverLog();
    EXPECT_TRUE(log.contains(" ONLINE\r\n")) << log.constData();
    EXPECT_TRUE(log.contains(" [123 456] -> [123456]\r\n")) << log.constData();
}

// A server that hangs (stopped, as a frozen disk or a sleeping PC leaves it: the system
// still takes connections and lines) holds up no copy; the cleaner killed meanwhile loses
// no report; once the server runs again every rewrite is in its log once, in order.
TEST_F(SystemEndToEndTest, AHungServerHoldsUpNoCopyAndGetsEveryReportOnce) {
    ASSERT_NO_FATAL_FAILURE(
        startBoth("[QOB]\r\nAuto_Online=1\r\nReconnect=1\r\nLogging=0\r\nPC-Name=Kasse\r\n",
                  QStringLiteral("12 34 567")));
    const auto server = static_cast<pid_t>(m_server.processId());
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    QStringList made;
    const auto copyNumbers = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const QString number = QStringLiteral("55 66 %1").arg(100 + i);
            const QString cleaned = QString(number).remove(u' ');
            copy(number);
            QElapsedTimer took;
            took.start();
            EXPECT_EQ(pasteExpecting(cleaned, 1000), cleaned) << "copy " << i;
            EXPECT_LT(took.elapsed(), 1000) << "copy " << i;
            made << QStringLiteral("[%1] -> [%2]").arg(number, cleaned);
            // Copies spread over the time the cleaner gives up on a silent server and tries
            // again, which the system accepts.
            QTest::qWait(1200);
        }
    };
    copyNumbers(0, 8);
    m_cleaner.kill();
    ASSERT_TRUE(m_cleaner.waitForFinished(5000));
    start(m_cleaner, "QOB");
    ASSERT_TRUE(waitForCleanPaste(QStringLiteral("1 2 3 4"), QStringLiteral("1234"), 20000));
    made << QStringLiteral("[1 2 3 4] -> [1234]");
    copyNumbers(8, 12);
    ASSERT_EQ(::kill(server, SIGCONT), 0);

    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && !serverLog().contains(made.last().toLatin1())) {
        QTest::qWait(200);
    }
    terminate(m_cleaner);
    terminate(m_server);
    QList<QByteArray> rewrites;
    for (const QByteArray& line : serverLog().split('\n')) {
        if (line.startsWith("Kasse: ") && line.contains("] -> [") &&
            !line.contains("[12 34 567]")) {
            rewrites << line.mid(line.indexOf(" [") + 1).chopped(1);
        }
    }
    QList<QByteArray> expected;
    for (const QString& rewrite : made) {
        expected << rewrite.toLatin1();
    }
    EXPECT_EQ(rewrites, expected) << serverLog().constData();
}

// With a notification area the server starts there; a double click on its icon shows its
// window. A slow start (under a sanitizer) may not take the first one yet.
std::optional<QRect> showServerWindow() {
    std::optional<QRect> window;
    QElapsedTimer waited;
    waited.start();
    while (!window && waited.elapsed() < 60000) {
        if (const std::optional<QPoint> icon = trayIconCenter(QStringLiteral("QOB_Server"))) {
            runTool(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(icon->x()),
                     QString::number(icon->y()), QStringLiteral("click"),
                     QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
        }
        for (int look = 0; look < 10 && !window; ++look) {
            QTest::qWait(300);
            window = windowGeometry(QStringLiteral("QOB-Server v.1.0"));
        }
    }
    return window;
}

// A line typed into the server's view while its disk has room for lines appended but not
// for a second copy of the log, which writing the log whole needs: when the server ends,
// the typed line is in the file, with every line the file held.
TEST_F(SystemEndToEndTest, ATypedLineOutlastsADiskWithoutRoomForASecondCopy) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a small disk of its own (tmpfs in a mount namespace) needs root";
    }
    QByteArray old;
    for (int i = 0; i < 100000; ++i) {
        old += "Kasse-1: " + QByteArray::number(i).rightJustified(7, '0') + ' ' +
               QByteArray(50, 'a' + static_cast<char>(i % 26)) + "\r\n";
    }
    const QString oldFile = m_dir.filePath(QStringLiteral("old"));
    ASSERT_TRUE(writeTestFile(oldFile, old));
    const QString disk = m_dir.filePath(QStringLiteral("disk"));
    const QString kept = m_dir.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(disk));
    // The disk lives as long as the mount namespace: the log is copied out once the server
    // has ended, with the server's exit status; SIGTERM goes on to the server.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=10m qob \"$0\" && cp \"$1\" \"$0/QOB_Logfile.D00\" && "
        "printf '[QOB]\\r\\n' >\"$0/QOB.D00\" && cd \"$0\" || exit 9\n"
        "\"$3\" & server=$!\n"
        "trap 'kill -TERM $server' TERM\n"
        "wait $server; wait $server; status=$?\n"
        "cp QOB_Logfile.D00 \"$2\"; exit $status\n");
    ASSERT_NO_FATAL_FAILURE(
        start(m_server, "QOB_Server",
              {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("sh"),
               QStringLiteral("-c"), script, disk, oldFile, kept}));
    const std::optional<QRect> window = showServerWindow();
    ASSERT_TRUE(window) << "the server's window is not shown";
    ASSERT_TRUE(clickAt(QPoint(window->right() - 150, window->center().y()), 1));
    ASSERT_TRUE(
        pressKeys({QStringLiteral("ctrl+Home"), QStringLiteral("Return"), QStringLiteral("Up")}));
    const QString typed = QStringLiteral("Notiz0123456789getippt");
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), typed});
    QTest::qWait(500);
    terminate(m_server);

    const QByteArray file = readTestFile(kept);
    EXPECT_EQ(file.count(typed.toLatin1() + "\r\n"), 1) << "the typed line is lost";
    EXPECT_TRUE(file.startsWith(old)) << "the old lines are not kept";
    EXPECT_TRUE(file.contains("Die Zeilen, die auf sie warten, folgen hier.\r\n"));
}

struct TypingCase {
    const char* name;
    // Where the user goes before typing a line of their own.
    QStringList keys;
};

class TypingIntoTheServerTest : public SystemEndToEndTest,
                                public ::testing::WithParamInterface<TypingCase> {};

// A user types a line into the server's log view, with the keyboard, while a cleaner's flood
// fills the view and makes it trim itself: the typed line stays one line, whole, and no
// line the server answered "OK" changes or goes.
TEST_P(TypingIntoTheServerTest, TheTypedLineStaysWholeAndNoAnsweredLineChanges) {
    writeSettings("[QOB]\r\n");
    start(m_server, "QOB_Server");
    QElapsedTimer waited;
    waited.start();
    const std::optional<QRect> window = showServerWindow();
    ASSERT_TRUE(window) << "the server's window is not shown";
    std::atomic<bool> stop{false};
    std::atomic<qsizetype> sent{0};
    QList<QByteArray> answered;
    std::thread flood([&] {
        headless::OneByOne cleaner;
        for (qsizetype i = 0; !stop; ++i) {
            const QByteArray line = "Kasse-9: " + QByteArray::number(i).rightJustified(7, '0') +
                                    ' ' + QByteArray(60, 'a' + static_cast<char>(i % 26));
            if (cleaner.report(line, 5000)) {
                answered.append(line);
            }
            sent = i;
        }
    });
    // The view fills up to its bound before the user types; the flood then trims it.
    while (sent < 40000 && waited.elapsed() < 120000) {
        QTest::qWait(100);
    }
    ASSERT_TRUE(clickAt(QPoint(window->right() - 150, window->center().y()), 1));
    ASSERT_TRUE(pressKeys(GetParam().keys));
    const QString typed = QStringLiteral("Notiz0123456789getippt");
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("200"), typed});
    QTest::qWait(500);
    stop = true;
    flood.join();
    terminate(m_server);

    const QList<QByteArray> lines = serverLog().split('\n');
    QHash<QByteArray, int> count;
    for (QByteArray line : lines) {
        count[line.endsWith('\r') ? line.chopped(1) : line] += 1;
    }
    qsizetype changed = 0;
    for (const QByteArray& line : answered) {
        changed += count.value(line) == 1 ? 0 : 1;
    }
    EXPECT_GT(answered.size(), 40000);
    EXPECT_EQ(changed, 0) << "answered lines lost, doubled or changed";
    EXPECT_EQ(count.value(typed.toLatin1()), 1) << "the typed line is not one whole line";
}

INSTANTIATE_TEST_SUITE_P(Places, TypingIntoTheServerTest,
                         ::testing::Values(TypingCase{"AtTheEnd", {QStringLiteral("ctrl+End")}},
                                           TypingCase{
                                               "AtTheTop",
                                               {QStringLiteral("ctrl+Home"),
                                                QStringLiteral("Return"), QStringLiteral("Up")}}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
