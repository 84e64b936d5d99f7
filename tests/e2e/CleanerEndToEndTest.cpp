#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "ReportTestServer.h"
#include "TestFiles.h"
#include "TestPrinters.h"
#include "Xclip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The real QOB on a virtual display with a notification area (scripts/with-xvfb), the real
// X11 clipboard, and xclip as the program the user copies in and pastes into.
namespace {

class CleanerEndToEndTest : public ::testing::Test {
protected:
    // Starts QOB as a user does: its program file in a folder of its own (the settings file
    // lies beside it) and that folder as the current folder (the log file lies there).
    // A read-only folder is the deployment an administrator makes: root's test makes it
    // with a read-only mount of its own, anyone else's by taking away the write permission.
    void startCleaner(const QByteArray& settings = {}, bool readOnlyFolder = false) {
        const QString program = m_dir.filePath(QStringLiteral("QOB"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QOB_BINARY), program));
        if (!settings.isEmpty()) {
            ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral("QOB.D00")), settings));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath("config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath("state"));
        // The machine's own presets stay out of the test.
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"),
                           m_home.filePath("xdg") + u':' + m_home.filePath("etc-xdg"));
        m_cleaner.setProcessEnvironment(environment);
        m_cleaner.setWorkingDirectory(m_dir.path());
        m_cleaner.setProcessChannelMode(QProcess::ForwardedChannels);
        if (readOnlyFolder && geteuid() == 0) {
            m_cleaner.start(QStringLiteral("unshare"),
                            {QStringLiteral("--mount"), QStringLiteral("--"), QStringLiteral("sh"),
                             QStringLiteral("-c"),
                             QStringLiteral("mount --bind \"$1\" \"$1\" && "
                                            "mount -o remount,bind,ro \"$1\" && exec \"$1/QOB\""),
                             QStringLiteral("sh"), m_dir.path()});
        } else {
            if (readOnlyFolder) {
                ASSERT_TRUE(QFile::setPermissions(
                    m_dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            }
            m_cleaner.start(program, {});
        }
        ASSERT_TRUE(m_cleaner.waitForStarted());
        // Monitoring is on once a copied article number comes back clean. The probe is
        // copied seldom: a copying program that ends while the cleaner still asks it for
        // its text holds the cleaner for the X11 clipboard's time-out of 5 s.
        QTest::qWait(500);
        for (int attempt = 0; attempt < 4; ++attempt) {
            copy(QStringLiteral("1 2 3 4 5"));
            if (pasteExpecting(QStringLiteral("12345"), 6000) == QStringLiteral("12345")) {
                ++m_rewrites;
                return;
            }
        }
        FAIL() << "QOB did not start monitoring";
    }

    void terminateCleaner() {
        m_cleaner.terminate();
        ASSERT_TRUE(m_cleaner.waitForFinished(20000));
        EXPECT_EQ(m_cleaner.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_cleaner.exitCode(), 0);
    }

    QByteArray fileBytes(const QString& name) const { return readTestFile(m_dir.filePath(name)); }

    ~CleanerEndToEndTest() override {
        if (m_cleaner.state() != QProcess::NotRunning) {
            m_cleaner.kill();
            m_cleaner.waitForFinished();
        }
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    QProcess m_cleaner;
    int m_rewrites = 0;
};

TEST_F(CleanerEndToEndTest, CleansTheThreeDefaultLengthsAndKeepsTheRunAfterTermination) {
    startCleaner();
    const struct {
        const char* copied;
        const char* pasted;
    } cases[] = {{"123 456", "123456"},  {"12 34 567", "1234567"}, {"96 12 345 678", "9612345678"},
                 {"B-A 123", "B-A 123"}, {"12a 345", "12a 345"},   {"1234 567", "1234 567"}};
    for (const auto& c : cases) {
        copy(QString::fromUtf8(c.copied));
        EXPECT_EQ(pasteExpecting(QString::fromUtf8(c.pasted)), QString::fromUtf8(c.pasted))
            << c.copied;
        if (QByteArray(c.copied) != QByteArray(c.pasted)) {
            ++m_rewrites;
        } else {
            // Nothing changes on the clipboard to tell that QOB has read this copy; the next
            // copy must not overtake it.
            QTest::qWait(300);
        }
    }
    terminateCleaner();

    EXPECT_TRUE(fileBytes(QStringLiteral("QOB.D00"))
                    .contains(QByteArray("Statistik=") + QByteArray::number(m_rewrites) + "\r\n"));
    const QByteArray log = fileBytes(QStringLiteral("QOB_Log.D00"));
    EXPECT_TRUE(log.contains(" Log-> ClipBoard: 96 12 345 678\r\n"));
    EXPECT_TRUE(log.contains(" Log-> evtl. Kennzeichen -> exit\r\n"));
    EXPECT_TRUE(log.endsWith(" Log-Datei gespeichert (Form)\r\n"));
    EXPECT_TRUE(QDir(m_runtime.path() + QStringLiteral("/qob-atoms"))
                    .entryList({QStringLiteral("*.atom")}, QDir::Files)
                    .isEmpty())
        << "the single-instance entry is gone";
}

TEST_F(CleanerEndToEndTest, SettingsWrittenBeforeStartChangeTheSlots) {
    startCleaner("[QOB]\r\nArtikelnummer_1_Stellen=8\r\nArtikelnummer_3_aktiv=0\r\nLogging=0\r\n");
    copy(QStringLiteral("1234 567"));
    EXPECT_EQ(pasteExpecting(QStringLiteral("1234567")), QStringLiteral("1234567"));
    copy(QStringLiteral("96 12 345 678"));
    QTest::qWait(200);
    EXPECT_EQ(paste(), QStringLiteral("96 12 345 678"));
    terminateCleaner();
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("QOB_Log.D00"))))
        << "with extended logging off the end saves no log";
}

// An activity log longer than the view holds, extended logging off: the file keeps what its
// last save wrote, through copies that push lines out of the view and the end.
TEST_F(CleanerEndToEndTest, ALongActivityLogStaysWholeWithLoggingOff) {
    QByteArray old;
    for (int i = 0; i < 4000; ++i) {
        old += "16.12.2026 08:00:00 Log-> ClipBoard: alt " + QByteArray::number(i) + ' ' +
               QByteArray(20, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral("QOB_Log.D00")), old));
    startCleaner("[QOB]\r\nLogging=0\r\n");
    for (int i = 0; i < 20; ++i) {
        const QString number = QStringLiteral("96 12 345 %1").arg(100 + i);
        copy(number);
        ASSERT_EQ(pasteExpecting(QString(number).remove(u' ')), QString(number).remove(u' '));
    }
    QTest::qWait(5000);
    terminateCleaner();
    EXPECT_EQ(fileBytes(QStringLiteral("QOB_Log.D00")), old);
}

// An administrator's read-only deployment, started from its own folder: the presets in the
// system's settings folders and beside the program count, the user's own file takes what
// QOB writes, the log files go to the user's state folder, and the folder stays as it was.
TEST_F(CleanerEndToEndTest, AReadOnlyProgramFolderKeepsItsSettingsAndTakesNoFile) {
    const QByteArray deployed =
        "[QOB]\r\nArtikelnummer_1_Stellen=8\r\nPC-Name=Beside\r\nLogging=1\r\n";
    ASSERT_TRUE(QDir().mkpath(m_home.filePath("etc-xdg/QOB")));
    ASSERT_TRUE(writeTestFile(m_home.filePath("etc-xdg/QOB/QOB.D00"), "[QOB]\nPC-Name=Kasse 7\n"));
    startCleaner(deployed, true);
    copy(QStringLiteral("1234 567"));
    EXPECT_EQ(pasteExpecting(QStringLiteral("1234567")), QStringLiteral("1234567"));
    ++m_rewrites;
    terminateCleaner();

    EXPECT_EQ(fileBytes(QStringLiteral("QOB.D00")), deployed);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({"QOB", "QOB.D00"}));
    const QByteArray own = readTestFile(m_home.filePath("config/QOB/QOB.D00"));
    EXPECT_TRUE(own.contains("Statistik=" + QByteArray::number(m_rewrites) + "\r\n"))
        << own.toStdString();
    const QByteArray log = readTestFile(m_home.filePath("state/QOB/QOB_Log.D00"));
    EXPECT_TRUE(log.contains(" Kasse 7 Client gestartet\r\n")) << log.toStdString();
    EXPECT_TRUE(log.endsWith(" Log-Datei gespeichert (Form)\r\n"));
}

// The window is never shown here: lines wrap at the width the view has in the laid-out
// window, and a line added to the settings file with a Linux tool counts.
TEST_F(CleanerEndToEndTest, WideNumbersTabsAndHandEditedSettings) {
    startCleaner("[QOB]\r\nLogging=0\r\nArtikelnummer_3_Stellen=15\n");
    const struct {
        const char* copied;
        const char* pasted;
    } cases[] = {{"WWW 1234 56 789", "WWW123456789"}, {"12\t34 567", "12\t34567"}};
    for (const auto& c : cases) {
        copy(QString::fromUtf8(c.copied));
        EXPECT_EQ(pasteExpecting(QString::fromUtf8(c.pasted)), QString::fromUtf8(c.pasted))
            << c.copied;
    }
    // A copied megabyte without a break point holds nothing up.
    copy(QString(1 << 20, u'A'));
    QTest::qWait(300);
    copy(QStringLiteral("12 34 567"));
    EXPECT_EQ(pasteExpecting(QStringLiteral("1234567"), 3000), QStringLiteral("1234567"));
    terminateCleaner();
}

// Another program takes the clipboard 20 000 times while QOB watches: the changes that
// pile up are handled as one, so a number copied after the storm is cleaned at once and
// a termination request in the middle of one is honoured at once.
TEST_F(CleanerEndToEndTest, AStormOfChangesHoldsNothingUp) {
    startCleaner("[QOB]\r\nLogging=0\r\n");
    QProcess storm;
    storm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    storm.start(QStringLiteral(CLIPBOARD_STORM), {QStringLiteral("20000"), QStringLiteral("8000")});
    ASSERT_TRUE(storm.waitForReadyRead(120000));
    ASSERT_EQ(storm.readLine().trimmed(), QByteArray("done"));
    copy(QStringLiteral("12 34 567"));
    EXPECT_EQ(pasteExpecting(QStringLiteral("1234567"), 1000), QStringLiteral("1234567"));
    storm.waitForFinished(20000);

    storm.start(QStringLiteral(CLIPBOARD_STORM), {QStringLiteral("20000")});
    ASSERT_TRUE(storm.waitForStarted());
    QTest::qWait(1500);
    m_cleaner.terminate();
    EXPECT_TRUE(m_cleaner.waitForFinished(1000)) << "still running after 1 s";
    storm.waitForFinished(60000);
}

// Two copies while the cleaner cannot run: the X server refuses its write for the older
// copy's time, the newer one is cleaned once the clipboard settles, and nothing loops.
// The log, the count and the server hear of each rewrite that took, once.
TEST_F(CleanerEndToEndTest, TwoQuickCopiesAreCleanedWithoutALoop) {
    ReportTestServer server;
    ASSERT_TRUE(server.bound());
    startCleaner("[QOB]\r\nLogging=1\r\nAuto_Online=1\r\n");
    const auto pid = static_cast<pid_t>(m_cleaner.processId());
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        const QString older = QStringLiteral("12 34 %1").arg(100 + round);
        const QString newer = QStringLiteral("98 76 %1").arg(100 + round);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(copyAndSettle(older));
        ASSERT_TRUE(copyAndSettle(newer));
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        EXPECT_EQ(pasteExpecting(QString(newer).remove(u' '), 6000), QString(newer).remove(u' '))
            << "round " << round;
        ASSERT_EQ(m_cleaner.state(), QProcess::Running) << "round " << round;
        // A look again comes 100 ms after a refused write at the latest.
        QTest::qWait(300);
        ++m_rewrites;
    }
    terminateCleaner();
    const QByteArray log = fileBytes(QStringLiteral("QOB_Log.D00"));
    EXPECT_EQ(log.count(" Log-> NEU: "), m_rewrites);
    EXPECT_EQ(log.count(" Fehler Zwischenablage!"), 0);
    EXPECT_TRUE(fileBytes(QStringLiteral("QOB.D00"))
                    .contains(QByteArray("Statistik=") + QByteArray::number(m_rewrites) + "\r\n"));
    qsizetype reports = 0;
    for (const QByteArray& line : server.lines()) {
        reports += line.contains("] -> [") ? 1 : 0;
    }
    EXPECT_EQ(reports, m_rewrites);
}

// Whatever becomes of the server, a copy is cleaned at once: with an address no route leads
// to (the test's network has its loopback only) the reports wait in the outbox; a cleaner
// that was never online sends nothing and keeps nothing for later.
TEST_F(CleanerEndToEndTest, CopiesNeverWaitForTheServer) {
    ReportTestServer server;
    ASSERT_TRUE(server.bound());
    const struct {
        const char* name;
        QByteArray settings;
        bool queued;
    } cases[] = {
        {"no route to the server", "[QOB]\r\nLogging=0\r\nAuto_Online=1\r\nServer_IP=192.0.2.1\r\n",
         true},
        {"never online", "[QOB]\r\nLogging=0\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_dir.filePath(QStringLiteral("QOB")));
        QFile::remove(m_dir.filePath(QStringLiteral("QOB_Outbox.D00")));
        ASSERT_NO_FATAL_FAILURE(startCleaner(c.settings));
        for (int i = 0; i < 5; ++i) {
            const QString number = QStringLiteral("77 88 %1").arg(100 + i);
            copy(number);
            QElapsedTimer took;
            took.start();
            EXPECT_EQ(pasteExpecting(QString(number).remove(u' '), 1000),
                      QString(number).remove(u' '));
            EXPECT_LT(took.elapsed(), 1000);
        }
        terminateCleaner();
        const QByteArray outbox = fileBytes(QStringLiteral("QOB_Outbox.D00"));
        EXPECT_EQ(outbox.count("] -> ["), c.queued ? 6 : 0) << outbox.constData();
        EXPECT_EQ(outbox.contains(" Beenden..."), c.queued);
    }
    EXPECT_TRUE(server.lines().isEmpty());
}

}  // namespace
