#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HeadlessServer.h"
#include "ReportTestServer.h"
#include "TestFiles.h"
#include "TestPrinters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Both real programs where there is no display: QOB_Server headless (offscreen), as a
// service runs it, on TCP port 6000 of 127.0.0.1, pressed the way a real network and a
// real machine press it; and either program started with no display at all.
namespace {

// CPU time the process has used, in clock ticks.
long cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLong() + fields.value(12).toLong();
}

// A number from the process's status: "Threads", or "VmSize" in KiB; -1 when unknown.
long statusNumber(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

using headless::connectToServer;
using headless::report;

class HeadlessEndToEndTest : public headless::HeadlessServer {};

// Two starts at the same instant, twenty times: one runs, the other says why and ends.
TEST_F(HeadlessEndToEndTest, OfTwoStartsAtOnceExactlyOneRuns) {
    const QString program = m_dir.filePath(QStringLiteral("QOB_Server"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QOB_SERVER_BINARY), program));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QProcess starts[2];
        for (QProcess& start : starts) {
            start.setProcessEnvironment(environment);
            start.setWorkingDirectory(m_dir.path());
        }
        for (QProcess& start : starts) {
            start.start(program, {});
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&starts] {
                return starts[0].state() == QProcess::NotRunning ||
                       starts[1].state() == QProcess::NotRunning;
            },
            10000));
        QTest::qWait(300);
        QProcess& ended = starts[0].state() == QProcess::NotRunning ? starts[0] : starts[1];
        QProcess& running = &ended == &starts[0] ? starts[1] : starts[0];
        EXPECT_EQ(running.state(), QProcess::Running);
        EXPECT_TRUE(QString::fromUtf8(ended.readAllStandardError())
                        .contains(QStringLiteral("...wird bereits ausgeführt!")));
        running.terminate();
        ASSERT_TRUE(running.waitForFinished(5000));
        EXPECT_EQ(running.exitCode(), 0);
    }
}

// Started from a folder it cannot write ('/' for a menu's start): the server keeps its log
// beside itself and answers as ever. Root's test makes the folder read-only with a mount
// of its own, anyone else's by taking away the write permission.
TEST_F(HeadlessEndToEndTest, AStartFromAnUnwritableFolderKeepsTheLogBesideTheProgram) {
    QTemporaryDir elsewhere;
    const QString enter = QStringLiteral("cd \"$0\" && exec \"$@\"");
    QStringList wrapper{QStringLiteral("sh"), QStringLiteral("-c"), enter, elsewhere.path()};
    if (geteuid() == 0) {
        wrapper = QStringList{QStringLiteral("unshare"),
                              QStringLiteral("--mount"),
                              QStringLiteral("--"),
                              QStringLiteral("sh"),
                              QStringLiteral("-c"),
                              QStringLiteral("mount --bind \"$0\" \"$0\" && "
                                             "mount -o remount,bind,ro \"$0\" && ") +
                                  enter,
                              elsewhere.path()};
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0555), 0);
    }
    ASSERT_NO_FATAL_FAILURE(startServer(wrapper));
    ASSERT_NO_FATAL_FAILURE(reportOnceAndTerminate("Kasse-1: [12 34 567] -> [1234567]"));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700);
}

// Answered "OK" means kept, whatever happens to the process afterwards, even a kill the
// moment the answer came.
TEST_F(HeadlessEndToEndTest, ALineAnsweredBeforeAKillIsInTheFile) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_NO_FATAL_FAILURE(startServer());
        const int fd = connectToServer();
        ASSERT_GE(fd, 0);
        const QByteArray line =
            "Kasse-1: 15.12.2026 10:30:00 [12 34 567] -> [" + QByteArray::number(round) + "]";
        ASSERT_EQ(report(fd, line, 5000), QByteArray("OK\r\n"));
        ::kill(static_cast<pid_t>(m_server.processId()), SIGKILL);
        ASSERT_TRUE(m_server.waitForFinished());
        ::close(fd);
        EXPECT_TRUE(logFile().contains(line + "\r\n")) << "round " << round;
        QFile::remove(m_dir.filePath(QStringLiteral("QOB_Server")));
    }
}

TEST_F(HeadlessEndToEndTest, LongLinesAnsweredBeforeAKillAreInTheFile) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const int fd = connectToServer();
    ASSERT_GE(fd, 0);
    std::vector<QByteArray> sent;
    for (int i = 0; i < 300; ++i) {
        sent.push_back(QByteArray::number(i).rightJustified(5, '0') + ':' +
                       QByteArray(16000, static_cast<char>('a' + i % 26)));
        ASSERT_EQ(report(fd, sent.back(), 5000), QByteArray("OK\r\n")) << "line " << i;
    }
    ::kill(static_cast<pid_t>(m_server.processId()), SIGKILL);
    ASSERT_TRUE(m_server.waitForFinished());
    ::close(fd);
    const QByteArray file = logFile();
    int missing = 0;
    for (const QByteArray& line : sent) {
        missing += file.contains(line + "\r\n") ? 0 : 1;
    }
    EXPECT_EQ(missing, 0);
}

// A full disk: every line answered "OK" is in the file, whole; the line that did not fit
// is not answered and not in the file, and the server goes on.
TEST_F(HeadlessEndToEndTest, AFullDiskGetsNoOkAndLeavesNoPieceOfALine) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a small disk of its own (tmpfs in a mount namespace) needs root";
    }
    const QString disk = m_dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_NO_FATAL_FAILURE(startServer(
        {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("sh"),
         QStringLiteral("-c"),
         QStringLiteral("mount -t tmpfs -o size=64k qob \"$0\" && cd \"$0\" && exec \"$1\""),
         disk}));
    // The file as the server sees it, on its own small disk.
    const QString file =
        QStringLiteral("/proc/%1/root%2/QOB_Logfile.D00").arg(m_server.processId()).arg(disk);
    QList<QByteArray> answered;
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        const int fd = connectToServer();
        ASSERT_GE(fd, 0);
        const QByteArray line = "Kasse-6: " + QByteArray::number(i) + ' ' + QByteArray(1000, 'v');
        const QByteArray answer = report(fd, line, 2000);
        ::close(fd);
        if (answer == "OK\r\n") {
            answered.append(line);
        } else {
            EXPECT_EQ(answer, QByteArray()) << "only OK or nothing";
            refused = true;
        }
    }
    ASSERT_TRUE(refused) << "the disk never filled";
    const QList<QByteArray> lines = readTestFile(file).split('\n');
    for (const QByteArray& line : answered) {
        EXPECT_TRUE(lines.contains(line + '\r')) << line.left(20).toStdString();
    }
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(line.isEmpty() || line.endsWith('\r')) << "a piece of a line is left";
        EXPECT_TRUE(!line.startsWith("Kasse-6") || answered.contains(line.chopped(1)))
            << "a line not answered is in the file";
    }
    EXPECT_EQ(m_server.state(), QProcess::Running);
}

// More connections than descriptors: the server keeps descriptors back for what the
// libraries it uses open on their own (running out there aborts the process), refuses
// the rest, says so once, stays idle, and serves again once the connections are gone.
TEST_F(HeadlessEndToEndTest, RunningOutOfDescriptorsNeitherSpinsNorWedges) {
    constexpr int kLimit = 1024;
    constexpr int kConnections = 1100;
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max < kConnections + 64) {
        GTEST_SKIP() << "this test needs more descriptors than the hard limit allows";
    }
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_NO_FATAL_FAILURE(
        startServer({QStringLiteral("prlimit"), QStringLiteral("--nofile=%1:%1").arg(kLimit),
                     QStringLiteral("--")}));
    // A moment between connections: the listen queue holds 15, and a connection dropped
    // from a full queue is tried again by the kernel only a second later.
    std::vector<int> flood;
    for (int i = 0; i < kConnections; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int fd = connectToServer(1000);
        if (fd >= 0) {
            flood.push_back(fd);
        }
    }
    // Held idle while the server's other threads go about their work.
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(m_server.processId()));
    qsizetype most = 0;
    QElapsedTimer held;
    held.start();
    bool refused = false;
    while (held.elapsed() < 3000 || (!refused && held.elapsed() < 10000)) {
        most = std::max(most, descriptors.entryList(QDir::Files | QDir::System).size());
        refused = refused || logFile().contains(" Verbindung abgelehnt: ");
        QTest::qWait(100);
    }
    EXPECT_TRUE(refused) << "the flood never reached the cap";
    EXPECT_LT(most, kLimit - 32) << "the descriptors ran out";
    ASSERT_EQ(m_server.state(), QProcess::Running) << "the server ended under the flood";
    for (const int fd : flood) {
        ::close(fd);
    }
    // The connections' threads end and are gathered first (slow under AddressSanitizer):
    // that is work, not spinning.
    QElapsedTimer gathering;
    gathering.start();
    while (statusNumber(m_server.processId(), "Threads") > 16 && gathering.elapsed() < 20000) {
        QTest::qWait(100);
    }
    QTest::qWait(500);

    const long before = cpuTicks(m_server.processId());
    QTest::qWait(2000);
    const long used = cpuTicks(m_server.processId()) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) * 2 / 5) << "more than a fifth of a core while idle";

    QElapsedTimer waited;
    waited.start();
    QByteArray answer;
    while (answer.isEmpty() && waited.elapsed() < 5000) {
        const int fd = connectToServer();
        if (fd >= 0) {
            answer = report(fd, "Kasse-2: danach", 1000);
            ::close(fd);
        }
    }
    EXPECT_EQ(answer, QByteArray("OK\r\n"));

    m_server.terminate();
    ASSERT_TRUE(m_server.waitForFinished(5000));
    EXPECT_EQ(logFile().count(" Verbindung abgelehnt: "), 1) << logFile().toStdString();
    EXPECT_TRUE(logFile().contains("Kasse-2: danach\r\n"));
}

// Address space for a dozen connection threads more than the server needs to run: a
// thread that cannot be started refuses its connection alone.
TEST_F(HeadlessEndToEndTest, AThreadThatCannotStartRefusesOnlyItsConnection) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
    ASSERT_NO_FATAL_FAILURE(startServer());
    const long needed = statusNumber(m_server.processId(), "VmSize");
    ASSERT_GT(needed, 0);
    m_server.kill();
    m_server.waitForFinished();
    QFile::remove(m_dir.filePath(QStringLiteral("QOB_Server")));
    const QString limit = QStringLiteral("--as=%1").arg((needed + 100 * 1024) * 1024);
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("prlimit"), limit, QStringLiteral("--")}));

    std::vector<int> held;
    int answered = 0;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectToServer();
        if (fd < 0) {
            continue;
        }
        held.push_back(fd);
        answered += report(fd, "Kasse-3: gehalten", 1000) == "OK\r\n" ? 1 : 0;
    }
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, 40) << "the limit left room for every thread";
    for (const int fd : held) {
        ::close(fd);
    }
    QTest::qWait(500);
    const int fd = connectToServer();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(report(fd, "Kasse-3: danach", 2000), QByteArray("OK\r\n"));
    ::close(fd);
    m_server.terminate();
    ASSERT_TRUE(m_server.waitForFinished(5000));
    EXPECT_EQ(m_server.exitCode(), 0);
    EXPECT_GE(logFile().count(" Verbindung abgelehnt: "), 1);
}

// As a service nobody could answer a box, nor press "Online" again: the reason goes to
// standard error and the service ends with a failure, so that its manager can act.
TEST_F(HeadlessEndToEndTest, APortTakenEndsTheServiceWithAFailure) {
    ReportTestServer other;  // another program holds the port
    ASSERT_TRUE(other.bound());
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::SeparateChannels, false));
    ASSERT_TRUE(m_server.waitForFinished(10000)) << "a service without its port runs on";
    EXPECT_EQ(m_server.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(m_server.exitCode(), 0);
    EXPECT_TRUE(m_server.readAllStandardError().contains(
        "QOB-Server: Could not bind socket. Address and port are already in use."));
    EXPECT_TRUE(logFile().endsWith(" Server beendet\r\n"));
}

// A log collector that is gone or never reads neither ends the service nor holds it: the
// lines are answered and in the file, and SIGTERM ends it through its teardown.
TEST_F(HeadlessEndToEndTest, StandardOutputClosedOrNeverReadHoldsNothingUp) {
    const QString fifo = m_dir.filePath(QStringLiteral("never-read"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opened for reading and never read: the pipe fills up.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const struct {
        const char* name;
        QString redirection;
    } cases[] = {
        {"closed", QStringLiteral("exec \"$0\" | true")},
        {"never read", QStringLiteral("exec \"$0\" >'%1'").arg(fifo)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_dir.filePath(QStringLiteral("QOB_Server")));
        QFile::remove(m_dir.filePath(QStringLiteral("QOB_Logfile.D00")));
        ASSERT_NO_FATAL_FAILURE(
            startServer({QStringLiteral("sh"), QStringLiteral("-c"), c.redirection},
                        QProcess::ForwardedErrorChannel));
        const int fd = connectToServer();
        ASSERT_GE(fd, 0);
        int answered = 0;
        for (int i = 0; i < 5000; ++i) {
            answered +=
                report(fd, "Kasse-5: Zeile " + QByteArray::number(i) + ' ' + QByteArray(100, 'x'),
                       5000) == "OK\r\n";
        }
        ::close(fd);
        EXPECT_EQ(answered, 5000);
        // In the first case the server is the shell's child, and the shell waits for it.
        const qint64 shell = m_server.processId();
        if (readTestFile(QStringLiteral("/proc/%1/comm").arg(shell)).startsWith("QOB_Server")) {
            m_server.terminate();
        } else {
            QProcess::execute(QStringLiteral("pkill"),
                              {QStringLiteral("-TERM"), QStringLiteral("-x"), QStringLiteral("-P"),
                               QString::number(shell), QStringLiteral("QOB_Server")});
        }
        ASSERT_TRUE(m_server.waitForFinished(5000)) << "the end was held up";
        const QByteArray file = logFile();
        EXPECT_TRUE(file.contains("Kasse-5: Zeile 4999 ")) << "answered lines are kept";
        EXPECT_TRUE(file.endsWith(" Server beendet\r\n")) << "the teardown ran";
    }
    ::close(reader);
}

// Every received line goes to standard output for the log collector, and SIGTERM ends
// the service through its teardown.
TEST_F(HeadlessEndToEndTest, ServiceLogsToStandardOutputAndEndsOnSigterm) {
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::SeparateChannels));
    const int fd = connectToServer();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(report(fd, "Kasse-4: 15.12.2026 10:30:00 ONLINE", 5000), QByteArray("OK\r\n"));
    ::close(fd);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return m_output.append(m_server.readAllStandardOutput()).contains("ONLINE"); },
        5000));
    EXPECT_TRUE(m_output.contains("Kasse-4: 15.12.2026 10:30:00 ONLINE\n"));

    // A second start is refused on standard error, at once.
    QProcess second;
    second.setProcessEnvironment(m_server.processEnvironment());
    second.setWorkingDirectory(m_dir.path());
    second.start(m_dir.filePath(QStringLiteral("QOB_Server")), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_TRUE(second.readAllStandardError().contains("QOB-Server: QOB-Server v1.0"));

    m_server.terminate();
    ASSERT_TRUE(m_server.waitForFinished(5000));
    EXPECT_EQ(m_server.exitCode(), 0);
    EXPECT_TRUE(logFile().endsWith(" Server beendet\r\n"));
}

// "--service" runs it as a service without being told the platform, as Windows' service
// manager starts it; where there is no such manager it serves and ends the same way.
TEST_F(HeadlessEndToEndTest, TheServiceSwitchServesWithoutADisplay) {
    m_serviceSwitch = true;
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(reportOnceAndTerminate("Kasse-5: 15.12.2026 10:31:00 ONLINE"));
    EXPECT_TRUE(logFile().endsWith(" Server beendet\r\n"));
}

// Nothing to show a window on: one clear line and status 1, no abort and no core dump.
TEST_F(HeadlessEndToEndTest, NoDisplayEndsWithOneLineAndStatusOne) {
    for (const char* binary : {QOB_BINARY, QOB_SERVER_BINARY}) {
        SCOPED_TRACE(binary);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(m_dir.path());
        program.start(QString::fromLatin1(binary), {});
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QByteArray errors = program.readAllStandardError();
        EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(": Keine Anzeige erreichbar (")) << errors.toStdString();
    }
}

// The command line only answers: the usage or the version on standard output, status 0,
// without a display and without a file touched; anything else is refused with status 2.
TEST_F(HeadlessEndToEndTest, CommandLineAnswersAndRefusesWithoutTouchingAnything) {
    const struct {
        QStringList arguments;
        int status;
        const char* output;
        const char* error;
    } cases[] = {
        {{"--help"}, 0, "Aufruf: ", ""},
        {{"--version"}, 0, " 1.1\n", ""},
        {{"--versio"}, 2, "", "unbekanntes Argument \"--versio\""},
        {{"--help", "-platform"}, 2, "", "unbekanntes Argument \"-platform\""},
        {{"-session", "1"}, 2, "", "unbekanntes Argument \"-session\""},
    };
    for (const char* binary : {QOB_BINARY, QOB_SERVER_BINARY}) {
        const QString folder = QFileInfo(QString::fromLatin1(binary)).absolutePath();
        const QStringList besideBefore = QDir(folder).entryList(QDir::Files);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(binary) + ' ' + c.arguments.join(u' ').toStdString());
            QProcess program;
            QProcessEnvironment environment;
            environment.insert(QStringLiteral("HOME"), m_dir.path());
            environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
            program.setProcessEnvironment(environment);
            program.setWorkingDirectory(m_dir.path());
            program.start(QString::fromLatin1(binary), c.arguments);
            ASSERT_TRUE(program.waitForFinished(10000));
            EXPECT_EQ(program.exitCode(), c.status);
            const QByteArray output = program.readAllStandardOutput();
            const QByteArray errors = program.readAllStandardError();
            EXPECT_TRUE(output.contains(c.output)) << output.toStdString();
            EXPECT_EQ(errors.count('\n'), c.status == 0 ? 0 : 1) << errors.toStdString();
            EXPECT_TRUE(errors.contains(c.error)) << errors.toStdString();
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), besideBefore);
    }
    EXPECT_TRUE(QDir(m_dir.path())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty())
        << "a file was made";
}

}  // namespace
