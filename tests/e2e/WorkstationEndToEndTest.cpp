#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <algorithm>

#include "HeadlessServer.h"
#include "TestFiles.h"
#include "TestPrinters.h"

#include <QDir>
#include <QMap>

// The real QOB_Server headless, as the service runs it, with three cleaners' connections
// sending what QOB sends: the metrics file it keeps for node_exporter tells each
// workstation, read with the Prometheus project's own parser.
namespace {

using headless::connectToServer;
using headless::report;

// "name workstation value" for each sample, as prometheus_client's parser reads the file.
QMap<QString, double> parsed(const QString& file) {
    QProcess python;
    // Debian's own Python, which has the parser of python3-prometheus-client.
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import sys\n"
             "from prometheus_client.parser import text_string_to_metric_families\n"
             "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
             "    for s in family.samples:\n"
             "        print(s.name, s.labels.get('workstation', ''), s.value, sep='\\t')\n"),
         file});
    QMap<QString, double> samples;
    if (!python.waitForFinished(10000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return samples;
    }
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3) {
            samples[QString::fromUtf8(fields[0] + ' ' + fields[1])] = fields[2].toDouble();
        }
    }
    return samples;
}

class WorkstationEndToEndTest : public headless::HeadlessServer {};

TEST_F(WorkstationEndToEndTest, TheMetricsFileTellsEachWorkstation) {
    const QString folder = m_dir.filePath(QStringLiteral("metrics"));
    ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral("QOB.D00")),
                              "[QOB]\r\nServer_Metrics=" + folder.toUtf8() + "\r\n"));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QString file = folder + QStringLiteral("/qob_server.prom");
    // The server listens before it reads its log, so the first figures follow shortly.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file); }, 5000))
        << "written at the start, not 15 s later";

    const QByteArray stamp = "16.12.2026 10:00:00";
    const int kasse = connectToServer();
    const int lager = connectToServer();
    const int buero = connectToServer();
    ASSERT_GE(kasse, 0);
    ASSERT_GE(lager, 0);
    ASSERT_GE(buero, 0);
    for (const auto& [fd, line] : std::initializer_list<std::pair<int, QByteArray>>{
             {kasse, "Kasse1: " + stamp + " ONLINE"},
             {lager, "Lager: " + stamp + " ONLINE"},
             {buero, "Buero: " + stamp + " ONLINE"},
             {kasse, "Kasse1: " + stamp + " [96 12 345 678] -> [9612345678]"},
             {kasse, "Kasse1: " + stamp + " [12 34] -> [1234]"},
             {lager, "Lager: " + stamp + " (" + stamp + ") Fehler Zwischenablage!"},
             {buero, "Buero: " + stamp + " OFFLINE"}}) {
        ASSERT_EQ(report(fd, line, 2000), QByteArray("OK\r\n")) << line.toStdString();
    }
    ::close(buero);
    const qint64 before = QDateTime::currentSecsSinceEpoch();

    // The next write, at most 15 s later.
    QMap<QString, double> samples;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            samples = parsed(file);
            return samples.value(QStringLiteral("qob_server_lines_total ")) == 7;
        },
        20000));
    const QMap<QString, double> expected{
        {QStringLiteral("qob_workstation_connected Kasse1"), 1},
        {QStringLiteral("qob_workstation_connected Lager"), 1},
        {QStringLiteral("qob_workstation_connected Buero"), 0},
        {QStringLiteral("qob_workstation_rewrites_total Kasse1"), 2},
        {QStringLiteral("qob_workstation_rewrites_total Lager"), 0},
        {QStringLiteral("qob_workstation_rewrites_total Buero"), 0},
        {QStringLiteral("qob_workstation_failures_total Kasse1"), 0},
        {QStringLiteral("qob_workstation_failures_total Lager"), 1},
        {QStringLiteral("qob_workstation_failures_total Buero"), 0},
        {QStringLiteral("qob_server_lines_total "), 7},
        {QStringLiteral("qob_server_connections "), 2},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(samples.value(it.key(), -1), it.value()) << it.key().toStdString();
    }
    for (const char* name : {"Kasse1", "Lager", "Buero"}) {
        const double at = samples.value(
            QStringLiteral("qob_workstation_last_report_timestamp_seconds ") + QLatin1String(name));
        EXPECT_LE(std::abs(at - static_cast<double>(before)), 20) << name;
    }
    EXPECT_TRUE(QFileInfo(file).permissions().testFlag(QFileDevice::ReadOther))
        << "node_exporter runs as a user of its own";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left beside it";

    // The teardown writes the last figures: nobody connected.
    ::kill(static_cast<pid_t>(m_server.processId()), SIGTERM);
    ASSERT_TRUE(m_server.waitForFinished(10000));
    samples = parsed(file);
    EXPECT_EQ(samples.value(QStringLiteral("qob_server_connections "), -1), 0);
    EXPECT_EQ(samples.value(QStringLiteral("qob_workstation_connected Kasse1"), -1), 0);
    ::close(kasse);
    ::close(lager);
}

// Server_Allow: a connection from elsewhere is closed unread. It gets no "OK" and changes
// no row, no figure and no line of the log but one notice for its address, however often
// it comes back within the hour.
TEST_F(WorkstationEndToEndTest, OnlyAllowedAddressesMayReport) {
    const QString folder = m_dir.filePath(QStringLiteral("metrics"));
    ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral("QOB.D00")),
                              "[QOB]\r\nServer_Metrics=" + folder.toUtf8() +
                                  "\r\nServer_Allow=127.0.0.0/30, Kasse7\r\n"));
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QByteArray stamp = "17.12.2026 10:00:05";
    const int kasse = connectToServer(1000, "127.0.0.1");
    ASSERT_GE(kasse, 0);
    ASSERT_EQ(report(kasse, "Kasse1: " + stamp + " ONLINE", 2000), QByteArray("OK\r\n"));
    for (int i = 0; i < 3; ++i) {
        const int stranger = connectToServer(1000, "127.0.0.9");
        ASSERT_GE(stranger, 0) << "the connection is accepted, then closed";
        EXPECT_EQ(
            report(stranger, "Kasse1: " + stamp + " (" + stamp + ") Fehler Zwischenablage!", 2000),
            QByteArray());
        ::close(stranger);
    }
    // Kasse1 again, and its line is answered after the strangers' tries: they were handled.
    ASSERT_EQ(report(kasse, "Kasse1: " + stamp + " [12 34] -> [1234]", 2000), QByteArray("OK\r\n"));
    ::kill(static_cast<pid_t>(m_server.processId()), SIGTERM);
    ASSERT_TRUE(m_server.waitForFinished(10000));
    ::close(kasse);

    const QList<QByteArray> lines = logFile().split('\n');
    const auto count = [&lines](const char* text) {
        return std::count_if(lines.begin(), lines.end(),
                             [text](const QByteArray& line) { return line.contains(text); });
    };
    EXPECT_EQ(count("Fehler Zwischenablage"), 0);
    EXPECT_EQ(count("Verbindung von 127.0.0.9 abgewiesen"), 1);
    EXPECT_EQ(count("\"Kasse7\" ist weder eine IPv4-Adresse"), 1);
    EXPECT_EQ(count("Meldungen nur von: 127.0.0.0/30, Kasse7"), 1);
    const QMap<QString, double> samples = parsed(folder + QStringLiteral("/qob_server.prom"));
    EXPECT_EQ(samples.value(QStringLiteral("qob_workstation_failures_total Kasse1"), -1), 0);
    EXPECT_EQ(samples.value(QStringLiteral("qob_workstation_rewrites_total Kasse1"), -1), 1);
    EXPECT_EQ(samples.value(QStringLiteral("qob_server_lines_total "), -1), 2);
}

// A log written with a block of lines `blocks` times, after the bytes `first`; returns how
// many lines each of the workstations Kasse0..Kasse99 has in it.
int writeLog(const QString& path, const QByteArray& first, int blocks, qsizetype blockSize) {
    QByteArray block;
    int perStation = 0;
    while (block.size() < blockSize) {
        for (int i = 0; i < 100; ++i) {
            block += "Kasse" + QByteArray::number(i) +
                     ": 17.12.2026 10:00:00 [96 12 345 678] -> [9612345678]\r\n";
        }
        ++perStation;
    }
    QFile log(path);
    EXPECT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(first);
    for (int i = 0; i < blocks; ++i) {
        EXPECT_EQ(log.write(block), block.size());
    }
    return perStation * blocks;
}

class LargeLogTest : public WorkstationEndToEndTest {
protected:
    QString logPath() const { return m_dir.filePath(QStringLiteral("QOB_Logfile.D00")); }
    QString metricsFile() const {
        return m_dir.filePath(QStringLiteral("metrics/qob_server.prom"));
    }

    void SetUp() override {
        ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral("QOB.D00")),
                                  "[QOB]\r\nServer_Metrics=" +
                                      m_dir.filePath(QStringLiteral("metrics")).toUtf8() + "\r\n"));
    }

    // Starts the server and sends Kasse1's lines: the first is answered within the
    // cleaner's 10 s limit for an answer, counted from the start.
    void startAndReport() {
        QElapsedTimer started;
        started.start();
        ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::ForwardedChannels, false));
        ASSERT_TRUE(headless::listensWithin(10000)) << "no port within 10 s";
        const int fd = connectToServer();
        ASSERT_GE(fd, 0);
        const QByteArray stamp = "18.12.2026 07:00:00";
        const QByteArray online = "Kasse1: " + stamp + " ONLINE";
        EXPECT_EQ(
            report(fd, online, static_cast<int>(std::max<qint64>(0, 10000 - started.elapsed()))),
            QByteArray("OK\r\n"))
            << "no answer within 10 s of the start";
        const QByteArray rewrite = "Kasse1: " + stamp + " [11 22] -> [1122]";
        EXPECT_EQ(report(fd, rewrite, 10000), QByteArray("OK\r\n"));
        ::close(fd);
    }

    // The figures once Kasse1's rewrites reached `rewrites`.
    QMap<QString, double> figuresOnce(int rewrites) {
        const QByteArray wanted = "qob_workstation_rewrites_total{workstation=\"Kasse1\"} " +
                                  QByteArray::number(rewrites) + '\n';
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return readTestFile(metricsFile()).contains(wanted); }, 180000));
        return parsed(metricsFile());
    }

    void end() {
        ::kill(static_cast<pid_t>(m_server.processId()), SIGTERM);
        ASSERT_TRUE(m_server.waitForFinished(60000));
        EXPECT_EQ(m_server.exitCode(), 0);
    }
};

// A log of a gigabyte: the cleaner's first lines are answered within its limit while the
// server still reads the log, and a SIGTERM meanwhile ends it through its teardown with
// them in the file. Figures that lack the unread lines are never written.
TEST_F(LargeLogTest, HoldsUpNoAnswerAndEndsWhileReading) {
    writeLog(logPath(), {}, 16, 64 << 20);
    ASSERT_NO_FATAL_FAILURE(startAndReport());
    ASSERT_NO_FATAL_FAILURE(end());
    QFile log(logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    ASSERT_TRUE(log.seek(std::max<qint64>(0, log.size() - 4096)));
    const QByteArray end = log.readAll();
    EXPECT_EQ(end.count("Kasse1: 18.12.2026 07:00:00 [11 22] -> [1122]\r\n"), 1);
    EXPECT_TRUE(end.endsWith(" Server beendet\r\n"));
    EXPECT_FALSE(QFile::exists(metricsFile())) << "figures without the log's older part";
}

// An older installation's line (Windows-1252, LF alone) before the lines the server loads
// at once, in a log several views long: every line counted once read, and the log brought
// into the format written now.
TEST_F(LargeLogTest, AnOlderInstallationsLinesAreCountedAndWrittenAnew) {
    const int lines =
        writeLog(logPath(), "B\xFCro: 16.12.2026 09:00:00 [1 2] -> [12]\n", 4, 4 << 20);
    ASSERT_NO_FATAL_FAILURE(startAndReport());
    // Every line of the file once, and the lines answered meanwhile.
    const QMap<QString, double> figures = figuresOnce(lines + 1);
    EXPECT_EQ(figures.value(QStringLiteral("qob_workstation_rewrites_total Kasse1")), lines + 1);
    EXPECT_EQ(figures.value(QStringLiteral("qob_workstation_rewrites_total Kasse0")), lines);
    EXPECT_EQ(figures.value(QStringLiteral("qob_workstation_rewrites_total Büro")), 1);
    const QByteArray converted = "Büro: 16.12.2026 09:00:00 [1 2] -> [12]\r\n";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return readTestFile(logPath()).startsWith(converted); }, 60000));
    ASSERT_NO_FATAL_FAILURE(end());
    const QByteArray file = readTestFile(logPath());
    EXPECT_EQ(file.count('\n'), file.count("\r\n"));
    EXPECT_EQ(file.count("[11 22] -> [1122]"), 1);
}

// Without the key nothing is written.
TEST_F(WorkstationEndToEndTest, WithoutAFolderNoMetricsAreWritten) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const int fd = connectToServer();
    ASSERT_EQ(report(fd, "Kasse1: 16.12.2026 ONLINE", 2000), QByteArray("OK\r\n"));
    ::close(fd);
    ::kill(static_cast<pid_t>(m_server.processId()), SIGTERM);
    ASSERT_TRUE(m_server.waitForFinished(10000));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.prom")}, QDir::Files, QDir::Name),
              QStringList());
}

}  // namespace
