/*
 * Drives the report server's window through its widgets, files in a temporary folder and loopback
 * connections, then compares answers, log view, log file, overview rows and message boxes with
 * exact expectations. A test puts the settings or log file it needs in place, calls start() to
 * build the window, and lets Peer objects send lines and collect one "OK" for each line taken. An
 * answer can arrive before the window shows its line, so received() and the qWaitFor calls run the
 * event loop until the view catches up, while the log file can be compared straight after the
 * answer. Destroying the window is a step of its own in several tests, because the teardown writes
 * the last log line and frees the port.
 */
#include <gtest/gtest.h>

#include "CaptionCheck.h"
#include "TestPrinters.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <thread>

#include "ReportTestServer.h"
#include "TestFiles.h"
#include "common/ErrorDisplay.h"
#include "common/LogFile.h"
#include "common/LogView.h"
#include "common/ReportLine.h"
#include "platform/Sockets.h"
#include "platform/fake/FakePlatform.h"
#include "server/U_Server.h"
#include "server/WorkstationOverview.h"

// The report server's window on the fake backend, with its listener on the real TCP port
// 6000 of 127.0.0.1; these tests run one at a time.
namespace {

// Expected log lines are built from this one value, so the comparisons hold only while the clock
// the window reads stands still at it.
const QString kStamp = QStringLiteral("15.12.2026 10:30:00");

// A cleaner's side of the connection, reduced to bytes.
class Peer {
public:
    Peer() : m_socket(platform::net::tcpSocket(true)) {
        m_connected =
            platform::net::connect(m_socket, qToBigEndian<std::uint32_t>(0x7f000001), 6000) == 0;
    }
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return m_connected; }
    // The exchange leaves kNoSocket behind, so the destructor after an explicit close() does not
    // close the old handle a second time, when its number may already belong to another socket.
    void close() { platform::net::close(std::exchange(m_socket, platform::net::kNoSocket)); }
    void send(const QByteArray& bytes) {
        platform::net::send(m_socket, bytes.constData(), bytes.size());
    }
    // What arrives within the time, up to `count` answers; stops early at a closed end.
    QByteArray receive(int answers, int ms = 2000) {
        // Line ends are counted over everything gathered so far, so an answer split between two
        // reads still counts once. The result can hold more answers than asked for, since one read
        // takes up to 4096 bytes.
        QByteArray got;
        QElapsedTimer waited;
        waited.start();
        while (got.count("\r\n") < answers && waited.elapsed() < ms) {
            platform::net::Wait wait{m_socket, platform::net::kReadable};
            if (platform::net::poll(&wait, 1, 20) <= 0) {
                // When 20 ms bring nothing, the calling thread's events get a turn. On the test's
                // main thread that keeps the window working while the peer waits; on a client
                // thread it does not touch the window's events.
                QCoreApplication::processEvents();
                continue;
            }
            char buffer[4096];
            const qint64 n = platform::net::receive(m_socket, buffer, sizeof buffer);
            // An orderly end (0) and an error (below 0) both count as closed. What was gathered
            // before is still returned.
            if (n <= 0) {
                m_closed = true;
                break;
            }
            got.append(buffer, n);
        }
        return got;
    }
    // True once the server has closed the connection.
    bool closedByServer(int ms = 2000) {
        // Asks for far more answers than a test here expects, so the wait ends with the closed
        // connection or the time, and the bytes read are dropped. m_closed stays set, so the
        // answer is also right when an earlier receive() saw the end. A connection that stays open
        // costs the whole time.
        receive(1000, ms);
        return m_closed;
    }

private:
    platform::net::Socket m_socket;
    bool m_connected = false;
    bool m_closed = false;
};

// Gives a test its own folder, fake platform and, after start(), one window. The window is not
// built in the constructor, so that files can be put in place before it reads them.
class ReportServerTest : public ::testing::Test {
protected:
    ReportServerTest() {
        m_previousFolder = QDir::currentPath();
        // With the temporary folder as the working directory, a file opened by a relative name
        // lands there and not in the folder the tests run from.
        QDir::setCurrent(m_dir.path());
        setApplicationTitle(QStringLiteral("QOB-Server"));
    }
    ~ReportServerTest() override {
        // The window goes first, because its teardown still writes to the log file; only then may
        // the working directory move away, and it has to before m_dir deletes the folder.
        m_window.reset();
        QDir::setCurrent(m_previousFolder);
    }
    TForm1& start() {
        // The new window is built before the assignment drops an old one. A test that starts twice
        // therefore resets m_window in between, or the second would meet the first still running
        // and be refused.
        m_window = std::make_unique<TForm1>(
            TForm1::Options{m_dir.filePath(QStringLiteral("QOB.D00")), true, false});
        return *m_window;
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. That ends this
    // helper only; the test that called it goes on.
    void putFile(const char* name, const QByteArray& bytes) const {
        ASSERT_TRUE(writeTestFile(path(name), bytes));
    }
    QByteArray fileBytes(const char* name) const { return readTestFile(path(name)); }
    // The view's lines after the start line, once `count` of them have come.
    QStringList received(int count) {
        (void)QTest::qWaitFor([&] { return m_window->Memo1->lines().size() >= count + 1; }, 3000);
        // A timeout is not reported here: the lines present are returned as they are, and the
        // caller's comparison fails on them. There can also be more than `count`, so tests check
        // the size or the whole list.
        return m_window->Memo1->lines().mid(1);
    }

    // Declared first, so the fake platform exists before the window and outlives it; members are
    // destroyed from the last to the first.
    platform::FakePlatform m_system;
    QTemporaryDir m_dir;
    QString m_previousFolder;
    std::unique_ptr<TForm1> m_window;
};

// The captions were placed for one font; in any other each still has the room its text
// needs.
TEST_F(ReportServerTest, CaptionsFitInAnyFont) {
    TForm1& w = start();
    for (const char* family : {"DejaVu Sans", "Liberation Sans", "DejaVu Serif"}) {
        SCOPED_TRACE(family);
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(11);
        w.setFont(font);
        EXPECT_EQ(cutCaptions(*w.Panel1), QStringList());
    }
}

TEST_F(ReportServerTest, EveryLineIsAnsweredAndLoggedInOrder) {
    TForm1& w = start();
    EXPECT_EQ(w.Memo1->lines(), QStringList{kStamp + QStringLiteral(" Server gestartet")});
    Peer peer;
    ASSERT_TRUE(peer.connected());
    // Three lines in one send, one of them ended by a bare "\n", give three separate answers:
    // lines are split at the line end, not by how the bytes arrive.
    peer.send("PC01: eins\r\nPC01: zwei\nPC01: drei\r\n");
    EXPECT_EQ(peer.receive(3), QByteArray("OK\r\nOK\r\nOK\r\n"));
    // The literal is broken before the "e" because a hex escape takes every hex digit that
    // follows, and "\x9fe" would be one number too large for a char.
    peer.send(
        "\r\n"
        "Gr\xc3\xbc\xc3\x9f"
        "e\r\n");
    EXPECT_EQ(peer.receive(2), QByteArray("OK\r\nOK\r\n"));
    // The empty line is logged like the others. Each byte outside ASCII becomes one "?", so the
    // two letters sent as two bytes each turn into four.
    EXPECT_EQ(received(5), (QStringList{"PC01: eins", "PC01: zwei", "PC01: drei", "", "Gr????e"}));
    // Every line of the view is kept in the file at once, before any save.
    auto viewAsFile = [&w] {
        // join() puts line ends only between lines, so the last one is added by hand to match the
        // file.
        return (w.Memo1->lines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    };
    EXPECT_EQ(fileBytes("QOB_Logfile.D00"), viewAsFile());
    // A save in the middle must not disturb the appending: after the next line, file and view are
    // compared as a whole again.
    w.Speichern1Click();
    peer.send("PC01: vier\n");
    EXPECT_EQ(peer.receive(1), QByteArray("OK\r\n"));
    received(8);
    EXPECT_EQ(fileBytes("QOB_Logfile.D00"), viewAsFile());
}

TEST_F(ReportServerTest, LineLengthLimit) {
    start();
    // The limit is 16384 bytes before the "\n", and a "\r" counts. So 16383 + "\r" = 16384 passes
    // and so does 16384 with a bare "\n", while 16384 + "\r" = 16385 and 16385 alone are refused.
    const struct {
        QByteArray bytes;
        bool answered;
    } cases[] = {
        {QByteArray(16383, 'a') + "\r\n", true},
        {QByteArray(16384, 'b') + "\n", true},
        {QByteArray(16384, 'c') + "\r\n", false},
        {QByteArray(16385, 'd') + "\n", false},
    };
    for (const auto& c : cases) {
        // A new connection for each case, since a line that is too long costs the sender its
        // connection.
        Peer peer;
        peer.send(c.bytes);
        if (c.answered) {
            EXPECT_EQ(peer.receive(1), QByteArray("OK\r\n"));
        } else {
            EXPECT_TRUE(peer.closedByServer());
        }
    }
    const QStringList lines = received(2);
    // Exactly two lines: the refused ones left nothing in the view, not even a shortened piece.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString(16383, u'a'));
    EXPECT_EQ(lines[1], QString(16384, u'b'));
}

TEST_F(ReportServerTest, HalfLineLeavesNothing) {
    TForm1& w = start();
    {
        // The end of this block destroys the peer and closes the connection with its text still
        // lacking a line end.
        Peer peer;
        peer.send("PC01: ohne Zeilenende");
    }
    Peer other;
    other.send("PC01: danach\r\n");
    EXPECT_EQ(other.receive(1), QByteArray("OK\r\n"));
    EXPECT_EQ(received(1), QStringList{"PC01: danach"});
    // The start line and the second peer's line; the unfinished text neither got a line of its own
    // nor was put in front of the next one.
    EXPECT_EQ(w.Memo1->lines().size(), 2);
}

TEST_F(ReportServerTest, GoingOfflineClosesEveryConnection) {
    TForm1& w = start();
    Peer first;
    Peer second;
    first.send("a\r\n");
    second.send("b\r\n");
    // An answer proves that the server itself has taken the connection. A successful connect()
    // alone would not, as the kernel completes it while the connection still waits in the listen
    // queue.
    ASSERT_EQ(first.receive(1), QByteArray("OK\r\n"));
    ASSERT_EQ(second.receive(1), QByteArray("OK\r\n"));
    w.CB_online->click();
    EXPECT_TRUE(first.closedByServer());
    EXPECT_TRUE(second.closedByServer());
    EXPECT_FALSE(w.online());
    EXPECT_EQ(w.Online1->text(), QStringLiteral("Mit Server verbinden"));
    const QStringList lines = w.Memo1->lines();
    EXPECT_EQ(lines.last(), kStamp + QStringLiteral(" Server OFFLINE"));
    // One line for the switch, however many connections it ended.
    EXPECT_EQ(lines.count(kStamp + QStringLiteral(" Server OFFLINE")), 1);
    EXPECT_TRUE(fileBytes("QOB_Logfile.D00").endsWith(" Server OFFLINE\r\n"));
    // The listening socket is gone too, not just the connections it had accepted.
    EXPECT_FALSE(Peer().connected());

    w.Online1->trigger();
    EXPECT_TRUE(w.online());
    EXPECT_TRUE(Peer().connected());
    EXPECT_EQ(w.Memo1->lines().last(), kStamp + QStringLiteral(" Server ONLINE"));
}

TEST_F(ReportServerTest, PortHeldByAnotherProgram) {
    // Holds port 6000 before the window asks for it. The pointer allows the port to be released in
    // the middle of the test.
    auto other = std::make_unique<ReportTestServer>();
    ASSERT_TRUE(other->bound());
    TForm1& w = start();
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_EQ(m_system.boxes[0].text,
              QStringLiteral("Could not bind socket. Address and port are already in use."));
    EXPECT_FALSE(w.online());
    // A failed bind leaves the box checked and the menu offering to disconnect, although online()
    // is false: they show what was asked for, not what was reached.
    EXPECT_TRUE(w.CB_online->isChecked());
    EXPECT_EQ(w.Online1->text(), QStringLiteral("Vom Server trennen"));

    other.reset();
    // The box is still checked, so the first click only clears it; the second checks it again and
    // makes the new attempt to bind.
    w.CB_online->click();
    w.CB_online->click();
    EXPECT_TRUE(w.online());
    Peer peer;
    peer.send("wieder da\r\n");
    EXPECT_EQ(peer.receive(1), QByteArray("OK\r\n"));
}

TEST_F(ReportServerTest, ManyCleanersAtOnceLoseNoLine) {
    start();
    constexpr int kClients = 200;
    constexpr int kLines = 100;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int c = 0; c < kClients; ++c) {
        // The number is captured by value because the loop changes it while the thread runs. The
        // counter can be a reference, as the threads are joined before it goes out of scope.
        clients.emplace_back([c, &answered] {
            Peer peer;
            for (int i = 0; i < kLines; ++i) {
                peer.send(QByteArray("K") + QByteArray::number(c) + ": " + QByteArray::number(i) +
                          "\r\n");
                // With 200 connections at once the listen backlog of 15 overflows, and the
                // kernel takes seconds to retry a handshake: wait long, count every answer.
                answered += static_cast<int>(peer.receive(1, 30000).count("OK\r\n"));
            }
        });
    }
    // Runs the window's event loop while the clients work. It is an EXPECT so that the joins below
    // are reached even after a timeout: destroying a thread that was not joined ends the whole
    // program.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered == kClients * kLines; }, 120000));
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(answered, kClients * kLines);
    const QStringList lines = received(kClients * kLines);
    ASSERT_EQ(lines.size(), kClients * kLines);
    // The next number due from each client. For "K17: 42" the part before the colon without its
    // "K" gives 17, the part after the space 42, and next[17] must be 42 before it goes up. Lines
    // of different clients may mix freely.
    std::vector<int> next(kClients, 0);
    for (const QString& line : lines) {
        const int client = line.section(u':', 0, 0).mid(1).toInt();
        EXPECT_EQ(line.section(u' ', 1).toInt(), next[static_cast<size_t>(client)]++)
            << "order of K" << client;
    }
}

TEST_F(ReportServerTest, StartWithSettingsAndLogFileAndSecondInstance) {
    putFile("QOB.D00", "[QOB]\r\nServer_Top=-5\r\nServer_Left=4000\r\n");
    putFile("QOB_Logfile.D00", "alt\r\n");
    TForm1& w = start();
    EXPECT_FALSE(w.isVisible());
    // QPoint takes left before top, the reverse of the order in the settings; a negative top is
    // kept as it is.
    EXPECT_EQ(w.pos(), QPoint(4000, -5));
    // The settings name no size, so this is the default.
    EXPECT_EQ(w.size(), QSize(670, 500));
    EXPECT_EQ(w.Memo1->lines(), (QStringList{"alt", kStamp + QStringLiteral(" Server gestartet")}));

    // A second window in the same process stands in for a second copy of the program; it meets the
    // first one's entry in the fake platform.
    TForm1 second(TForm1::Options{path("QOB.D00"), true, false});
    EXPECT_TRUE(second.startRefused());
    EXPECT_FALSE(second.TrayIcon1->isVisible()) << "a refused start shows no second icon";
    EXPECT_TRUE(w.TrayIcon1->isVisible());
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_EQ(m_system.boxes[0].caption, QStringLiteral("QOB-Server"));
    EXPECT_EQ(m_system.boxes[0].text,
              QStringLiteral("QOB-Server v1.0\r\r...wird bereits ausgeführt!\r"
                             "Sie finden das Symbol im \"System-Tray\" (links neben der Uhr)\r\r"
                             "Starten sie den Computer neu um das Problem zu beheben."));
    EXPECT_TRUE(w.online()) << "the first copy keeps listening";
    // The refused copy neither added an entry nor removed that of the first.
    EXPECT_EQ(m_system.atoms.size(), 1u);
}

TEST_F(ReportServerTest, CloseRequestTeardownAndLogMenu) {
    TForm1& w = start();
    w.Anzeigen1->trigger();
    w.move(12, 34);
    w.close();
    EXPECT_FALSE(w.isVisible());
    // The place, then the overview's width beside the log view.
    EXPECT_EQ(fileBytes("QOB.D00"),
              QByteArray("[QOB]\r\nServer_Top=34\r\nServer_Left=12\r\nServer_Height=500\r\n"
                         "Server_Width=670\r\nServer_Overview_Width=") +
                  QByteArray::number(w.Overview->width()) + "\r\n");
    EXPECT_TRUE(w.online()) << "closing the window leaves the listener running";

    // Clearing first leaves the save's own line as the only content, so the whole file can be
    // compared.
    w.Clear1->trigger();
    w.Speichern1->trigger();
    EXPECT_EQ(fileBytes("QOB_Logfile.D00"),
              (kStamp + QStringLiteral(" Datei gespeichert (User)\r\n")).toUtf8());

    // The teardown writes the last line, gives back the entry that marks a running copy and stops
    // the listener; the three checks below take these in turn.
    m_window.reset();
    EXPECT_TRUE(fileBytes("QOB_Logfile.D00").endsWith(" Server beendet\r\n"));
    EXPECT_TRUE(m_system.atoms.empty());
    EXPECT_FALSE(Peer().connected());
}

// A line answered "OK" a moment before the end has not reached the window yet; the
// teardown still writes it, ahead of its own last line.
TEST_F(ReportServerTest, LinesAnsweredJustBeforeTheEndReachTheFile) {
    start();
    Peer peer;
    ASSERT_TRUE(peer.connected());
    peer.send("Kasse-1: zuletzt\r\n");
    ASSERT_EQ(peer.receive(1), QByteArray("OK\r\n"));
    m_window.reset();
    EXPECT_TRUE(fileBytes("QOB_Logfile.D00")
                    .endsWith("Kasse-1: zuletzt\r\n" + kStamp.toUtf8() + " Server beendet\r\n"));
}

// "OK" is the promise that the line is kept: the line is in the file before the answer
// leaves, before the window has even heard of it; the offline switch shows it first.
TEST_F(ReportServerTest, AnsweredMeansInTheFileAndTheOfflineSwitchKeepsTheOrder) {
    TForm1& w = start();
    Peer peer;
    peer.send("Kasse-1: eins\r\nKasse-1: zwei\r\n");
    ASSERT_EQ(peer.receive(2), QByteArray("OK\r\nOK\r\n"));
    EXPECT_TRUE(fileBytes("QOB_Logfile.D00").endsWith("Kasse-1: eins\r\nKasse-1: zwei\r\n"));
    w.CB_online->click();
    const QStringList expected = {kStamp + QStringLiteral(" Server gestartet"),
                                  QStringLiteral("Kasse-1: eins"), QStringLiteral("Kasse-1: zwei"),
                                  kStamp + QStringLiteral(" Server OFFLINE")};
    EXPECT_EQ(w.Memo1->lines(), expected);
    EXPECT_EQ(loadLogFile(path("QOB_Logfile.D00")), expected);
}

// A line the file cannot take is not answered: the connection ends, so that the cleaner
// knows; the failure is said once, and lines are answered again once the file takes them.
TEST_F(ReportServerTest, ALineTheFileCannotTakeIsNotAnswered) {
    TForm1& w = start();
    w.Speichern1->trigger();
    ASSERT_TRUE(QFile::remove(path("QOB_Logfile.D00")));
    // /dev/full can be opened, but every write to it fails as on a full disk. The failure thus
    // comes at the write and not at the open.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path("QOB_Logfile.D00")));
    // Two failures, so that the single notice checked below is shown not to repeat.
    for (int i = 0; i < 2; ++i) {
        Peer peer;
        peer.send("Kasse-1: verloren\r\n");
        EXPECT_TRUE(peer.closedByServer());
        EXPECT_EQ(peer.receive(1, 100), QByteArray()) << "no OK for a line not written";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return w.Memo1->lines().last().contains(QStringLiteral("kann nicht geschrieben werden"));
    }));
    EXPECT_EQ(w.Memo1->lines().filter(QStringLiteral("kann nicht geschrieben werden")).size(), 1);
    EXPECT_FALSE(w.Memo1->lines().contains(QStringLiteral("Kasse-1: verloren")));

    // Removes the link, not the device, so the next write creates a new, empty log file. What was
    // logged earlier went with the old file, which is why two lines are expected.
    ASSERT_TRUE(QFile::remove(path("QOB_Logfile.D00")));
    Peer peer;
    peer.send("Kasse-1: wieder\r\n");
    EXPECT_EQ(peer.receive(1), QByteArray("OK\r\n"));
    // The server's own line about it was shown, so it is kept too, ahead of the next.
    const QStringList kept = loadLogFile(path("QOB_Logfile.D00"));
    ASSERT_EQ(kept.size(), 2);
    EXPECT_TRUE(kept[0].contains(QStringLiteral("kann nicht geschrieben werden")));
    EXPECT_EQ(kept[1], QStringLiteral("Kasse-1: wieder"));
}

TEST_F(ReportServerTest, UnreadableLogIsNeverReplaced) {
    // A folder under the log's name cannot be read or written as a file, whatever rights the user
    // has.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("QOB_Logfile.D00")));
    TForm1& w = start();
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_TRUE(m_system.boxes[0].text.startsWith(QStringLiteral("Datei ")));
    w.Speichern1->trigger();
    // The save asked for by hand fails with a box of its own, on top of the one from the start.
    EXPECT_EQ(m_system.boxes.size(), 2u);
    EXPECT_TRUE(QFileInfo(path("QOB_Logfile.D00")).isDir());
}

// An allow list that leaves out 127.0.0.1: its connections are closed unread and answered
// nothing, however often they come back, and the log names the address once.
TEST_F(ReportServerTest, AnAddressOutsideTheAllowListIsClosedUnreadAndNamedOnce) {
    putFile("QOB.D00", "[QOB]\r\nServer_Allow=10.0.0.0/8\r\n");
    TForm1& w = start();
    for (int i = 0; i < 3; ++i) {
        Peer peer;
        // A well-formed report that would give PC01 a row in the overview if it were read; the
        // empty rows at the end show that it was not.
        peer.send("PC01: " + kStamp.toUtf8() + " ONLINE\r\n");
        EXPECT_EQ(peer.receive(1), QByteArray());
        EXPECT_TRUE(peer.closedByServer());
    }
    const QString notice = QStringLiteral("Verbindung von 127.0.0.1 abgewiesen");
    (void)QTest::qWaitFor([&] { return !w.Memo1->lines().filter(notice).isEmpty(); }, 3000);
    // The wait above ends at the first notice. This pause gives a second one the time to appear
    // before they are counted.
    QTest::qWait(100);
    EXPECT_EQ(w.Memo1->lines().filter(notice).size(), 1)
        << w.Memo1->lines().join(u'\n').toStdString();
    EXPECT_TRUE(w.Memo1->lines().filter(QStringLiteral("PC01")).isEmpty());
    EXPECT_TRUE(w.workstations().rows().empty());
}

}  // namespace

// --- The workstation overview beside the log view.

struct Row {
    // The overview's columns that tests compare as one value; the defaulted comparison covers all
    // four.
    QString name;
    QString connected;
    qint64 rewrites;
    qint64 failures;
    bool operator==(const Row&) const = default;
};
// GoogleTest finds this through the namespace of Row, so both must stay in the same one; a failed
// comparison then prints the rows as text.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name.toStdString() << ' ' << row.connected.toStdString() << ' ' << row.rewrites
         << ' ' << row.failures;
}

// The rows as the view shows them, top to bottom.
std::vector<Row> shownRows(TForm1& w) {
    std::vector<Row> rows;
    // Read from the view's own model, so the rows come in the order shown, and the tests check the
    // sorting as well.
    const QAbstractItemModel* model = w.Overview->view().model();
    for (int r = 0; r < model->rowCount(); ++r) {
        auto cell = [&](int column) { return model->index(r, column).data(); };
        rows.push_back({cell(WorkstationModel::Name).toString(),
                        cell(WorkstationModel::Connected).toString(),
                        cell(WorkstationModel::Rewrites).toLongLong(),
                        cell(WorkstationModel::Failures).toLongLong()});
    }
    return rows;
}

TEST_F(ReportServerTest, TheOverviewShowsEachWorkstationAndNarrowsTheLog) {
    putFile("QOB.D00", "[QOB]\r\nServer_Metrics=" + m_dir.path().toUtf8() + "\r\n");
    TForm1& w = start();
    w.Anzeigen1->trigger();
    EXPECT_TRUE(w.Overview->isVisible()) << "a new user sees the overview at once";
    Peer kasse;
    Peer lager;
    Peer buero;
    kasse.send("Kasse1: " + kStamp.toLatin1() + " ONLINE\r\nKasse1: " + kStamp.toLatin1() +
               " [96 12] -> [9612]\r\n");
    lager.send("Lager: " + kStamp.toLatin1() + " ONLINE\r\nLager: " + kStamp.toLatin1() + " (" +
               kStamp.toLatin1() + ") Fehler Zwischenablage!\r\n");
    buero.send("B\xc3\xbcro: " + kStamp.toLatin1() + " ONLINE\r\n");
    ASSERT_EQ(kasse.receive(2), QByteArray("OK\r\nOK\r\n"));
    ASSERT_EQ(lager.receive(2), QByteArray("OK\r\nOK\r\n"));
    ASSERT_EQ(buero.receive(1), QByteArray("OK\r\n"));
    buero.send("B\xc3\xbcro: " + kStamp.toLatin1() + " OFFLINE\r\n");
    ASSERT_EQ(buero.receive(1), QByteArray("OK\r\n"));
    buero.close();

    const std::vector<Row> expected{{QStringLiteral("Lager"), QStringLiteral("ja"), 0, 1},
                                    {QStringLiteral("B??ro"), QStringLiteral("nein"), 0, 0},
                                    {QStringLiteral("Kasse1"), QStringLiteral("ja"), 1, 0}};
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownRows(w) == expected; }, 3000))
        << "failures first, then by name";
    // The wait gives only true or false; comparing once more prints both lists when they differ.
    EXPECT_EQ(shownRows(w), expected);
    const QModelIndex first = w.Overview->view().model()->index(0, WorkstationModel::Address);
    EXPECT_EQ(first.data().toString(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(first.data(Qt::BackgroundRole).isValid()) << "the failing workstation is marked";
    EXPECT_FALSE(w.Overview->view().model()->index(1, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(w.TrayIcon1->toolTip(), QStringLiteral("QOB-Server: 2 verbunden, 1 mit Fehlern"));

    // Choosing a workstation narrows the log view to its lines; "Alle" shows every line.
    w.Overview->view().selectRow(0);
    EXPECT_TRUE(w.FilteredMemo->isVisible());
    EXPECT_FALSE(w.Memo1->isVisible());
    EXPECT_EQ(w.FilteredMemo->toPlainText().split(u'\n').size(), 2);
    EXPECT_TRUE(w.FilteredMemo->toPlainText().startsWith(QStringLiteral("Lager: ")));
    // Sent while the filter is on: a new line of the chosen workstation must also reach the
    // narrowed view.
    lager.send("Lager: " + kStamp.toLatin1() + " QOB deaktiviert\r\n");
    ASSERT_EQ(lager.receive(1), QByteArray("OK\r\n"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.FilteredMemo->toPlainText().endsWith(QStringLiteral("QOB deaktiviert")); },
        3000));
    const QStringList logged = w.Memo1->lines();
    w.Overview->allButton().click();
    EXPECT_TRUE(w.Memo1->isVisible());
    EXPECT_EQ(w.Memo1->lines(), logged) << "the filter changes nothing of the log";

    // The metrics file has the same figures.
    w.writeMetrics();
    const QByteArray metrics = fileBytes("qob_server.prom");
    EXPECT_TRUE(metrics.contains("qob_workstation_failures_total{workstation=\"Lager\"} 1\n"));
    EXPECT_TRUE(metrics.contains("qob_workstation_rewrites_total{workstation=\"Kasse1\"} 1\n"));
    EXPECT_TRUE(metrics.contains("qob_server_lines_total 7\n"));

    // "Löschen" starts the counts again.
    w.Clear1->trigger();
    // Only the counts are cleared. The two workstations stay connected, as their connections are
    // still open.
    EXPECT_EQ(w.TrayIcon1->toolTip(), QStringLiteral("QOB-Server: 2 verbunden, 0 mit Fehlern"));
}

// Started again, the server reads what its log file holds into the same rows.
TEST_F(ReportServerTest, TheOverviewReadFromTheLogFileIsTheOneBuiltLive) {
    std::vector<Row> live;
    {
        TForm1& w = start();
        w.Anzeigen1->trigger();
        Peer a;
        Peer b;
        a.send("Kasse1: " + kStamp.toLatin1() + " [1 2] -> [12]\r\n");
        b.send("Lager: " + kStamp.toLatin1() + " (x) Fehler Zwischenablage!\r\nLager: x\r\n");
        ASSERT_EQ(a.receive(1), QByteArray("OK\r\n"));
        ASSERT_EQ(b.receive(2), QByteArray("OK\r\nOK\r\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownRows(w).size() == 2; }, 3000));
        live = shownRows(w);
        // The first window must be gone before start() builds the next, and from here on its
        // reference `w` is no longer valid.
        m_window.reset();
    }
    TForm1& again = start();
    EXPECT_TRUE(shownRows(again).empty()) << "a hidden overview sorts nothing";
    again.Anzeigen1->trigger();
    std::vector<Row> read = shownRows(again);
    // No workstation is connected right after a restart, so this column is set to "nein" before
    // comparing; names, counts and order must match as they are.
    for (Row& row : live) {
        row.connected = QStringLiteral("nein");
    }
    EXPECT_EQ(read, live);
}

// A metrics folder that cannot be written is said once in the log, not at every write.
TEST_F(ReportServerTest, AMetricsFileThatCannotBeWrittenIsSaidOnce) {
    // An ordinary file where the folder should be: no file can be created below it, even by a user
    // with all rights.
    putFile("kein-ordner", "");
    putFile("QOB.D00", "[QOB]\r\nServer_Metrics=" + path("kein-ordner").toUtf8() + "\r\n");
    TForm1& w = start();
    // Called directly, so the test does not wait for a timed write; the second failure must add no
    // line.
    w.writeMetrics();
    w.writeMetrics();
    const QStringList said = w.Memo1->lines().filter(QStringLiteral("qob_server.prom"));
    ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("\" kann nicht geschrieben werden. ")))
        << said[0].toStdString();
}
