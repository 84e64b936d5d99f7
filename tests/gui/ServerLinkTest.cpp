#include <gtest/gtest.h>

#include "TestPrinters.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "CleanerFixture.h"
#include "ReportTestServer.h"
#include "client/testNumber.h"
#include "common/VclTimer.h"

// The cleaner against a test server on 127.0.0.1 port 6000, in a network of the test's
// own. The network is the link's thread's: the window's thread never waits for it, and the
// tests wait for what it tells.
namespace {

using Answer = ReportTestServer::Answer;

// Generous: on a loaded machine a reconnection after a goodbye that found no answer takes
// seconds.
bool eventually(const std::function<bool()>& condition, int ms = 15000) {
    return QTest::qWaitFor(condition, ms);
}

class ServerLinkTest : public CleanerFixture {
protected:
    TF_main& startOnline() {
        TF_main& w = start();
        w.Online1->trigger();
        EXPECT_TRUE(eventually([&] { return w.link().T_connected->isEnabled(); }));
        EXPECT_TRUE(w.link().online());
        newLines();
        return w;
    }
    bool serverHas(qsizetype count) {
        return eventually([&] { return m_server.lines().size() >= count; });
    }
    // Log lines come as the server answers.
    bool logShows(const QString& line) {
        return eventually([&] { return m_window->Memo1->lines().contains(line); });
    }
    ReportTestServer m_server;
};

QByteArray line(const char* text) {
    return QByteArray("PC01: ") + kStamp.toLatin1() + ' ' + text;
}

TEST_F(ServerLinkTest, GoingOnlineAndOffline) {
    ASSERT_TRUE(m_server.bound());
    TF_main& w = start();
    newLines();
    w.Online1->trigger();
    EXPECT_TRUE(eventually([&] { return w.link().T_connected->isEnabled(); }));
    EXPECT_EQ(newLines(), logLines({" Mit Server verbunden...", "", " Übertragung läuft..."}));
    EXPECT_TRUE(w.link().online());
    EXPECT_EQ(w.Online1->text(), QStringLiteral("Vom Server trennen"));
    EXPECT_FALSE(w.link().T_reconnect->isEnabled());
    EXPECT_EQ(m_server.lines(), QList<QByteArray>{line("ONLINE")});

    w.Online1->trigger();
    EXPECT_FALSE(w.link().T_connected->isEnabled());
    EXPECT_TRUE(eventually([&] { return !w.link().online(); }));
    EXPECT_EQ(newLines(),
              logLines({"", " Übertragung wird beendet...", " Vom Server getrennt..."}));
    EXPECT_EQ(w.Online1->text(), QStringLiteral("Mit Server verbinden"));
    EXPECT_FALSE(w.link().T_reconnect->isEnabled()) << "no retry after going offline by hand";
    EXPECT_EQ(m_server.lines().last(), line("OFFLINE"));
    EXPECT_TRUE(m_server.waitForHangUp());

    // Offline by choice, nothing is reported or kept for later.
    w.B_deaktivierenClick();
    EXPECT_EQ(w.link().queued(), 0u);
}

TEST_F(ServerLinkTest, ReportsOnTheWire) {
    TF_main& w = startOnline();
    w.B_deaktivierenClick();
    w.B_aktivierenClick();
    m_system.copyText(QStringLiteral("12 34 567"));
    w.E_Name->setText(QStringLiteral("M\u00fcller"));
    w.E1->setText(QString());
    m_system.copyText(QStringLiteral("12 34 567"));
    w.E_Name->setText(QString());
    w.B_deaktivierenClick();
    ASSERT_TRUE(serverHas(6));
    EXPECT_EQ(m_server.lines(),
              (QList<QByteArray>{line("ONLINE"), line("QOB deaktiviert"), line("QOB aktiviert"),
                                 line("[12 34 567] -> [1234567]"),
                                 "Muller: " + kStamp.toLatin1() + " (" + kStamp.toLatin1() +
                                     ") Fehler Zwischenablage!",
                                 ": " + kStamp.toLatin1() + " QOB deaktiviert"}));
    EXPECT_TRUE(logShows(stamped(" übertrage: [12 34 567] -> [1234567]")));
    EXPECT_TRUE(logShows(stamped(" übertrage: QOB aktiviert")));
}

// The rewrite is done before anything goes to the server, and a server that takes the
// report and never answers holds up nothing: the report stays first and goes again on the
// next connection, after its "ONLINE".
TEST_F(ServerLinkTest, TheRewriteNeverWaitsForTheServer) {
    TF_main& w = startOnline();
    w.link().setReadTimeout(300);
    m_server.answer = Answer::Silent;
    QElapsedTimer took;
    took.start();
    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_LT(took.elapsed(), 200);
    EXPECT_EQ(m_system.held(), QStringLiteral("1234567"));
    EXPECT_EQ(w.cleaner().statistics(), 1);
    EXPECT_EQ(w.P_status->text(),
              QStringLiteral("   ") + kStamp + QStringLiteral(" [12 34 567] -> [1234567]"));

    EXPECT_TRUE(logShows(stamped(" Verbindung wurde unterbrochen...")));
    EXPECT_FALSE(w.link().online());
    EXPECT_TRUE(w.link().T_reconnect->isEnabled());
    EXPECT_EQ(w.link().queued(), 1u);
    EXPECT_TRUE(m_system.boxes.empty());

    m_server.answer = Answer::Ok;
    w.T_reconnectTimer();
    EXPECT_TRUE(logShows(stamped(" übertrage: [12 34 567] -> [1234567]")));
    EXPECT_EQ(m_server.lines().mid(1),
              (QList<QByteArray>{line("[12 34 567] -> [1234567]"), line("ONLINE"),
                                 line("[12 34 567] -> [1234567]")}));
    EXPECT_EQ(w.link().queued(), 0u);
}

// A rewrite the clipboard refused is reported as the failure it was, never as a rewrite.
TEST_F(ServerLinkTest, ARefusedRewriteIsReportedAsAFailure) {
    TF_main& w = startOnline();
    m_system.refuseWrites = 2;
    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_EQ(w.cleaner().statistics(), 0);
    ASSERT_TRUE(serverHas(2));
    EXPECT_EQ(m_server.lines()[1], line("(") + kStamp.toLatin1() + ") Fehler Zwischenablage!");
}

TEST_F(ServerLinkTest, AnswersOtherThanOkAreNoSuccess) {
    TF_main& w = startOnline();
    w.CB_Log->setChecked(false);
    m_server.answer = Answer::Lowercase;
    w.B_deaktivierenClick();
    ASSERT_TRUE(serverHas(2));
    m_server.answer = Answer::LfOnly;
    w.B_aktivierenClick();
    EXPECT_TRUE(logShows(stamped(" übertrage: QOB aktiviert")));
    EXPECT_FALSE(w.Memo1->lines().contains(stamped(" übertrage: QOB deaktiviert")))
        << "'ok' logs nothing";
    EXPECT_EQ(w.link().queued(), 0u) << "yet the report was taken";
    EXPECT_TRUE(m_system.boxes.empty());
}

// Whatever a broken server answers, the link takes the connection for lost, keeps the
// report and tries again; no message box, and the window never waits.
TEST_F(ServerLinkTest, BadAnswersLoseTheConnectionNotTheReport) {
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"part of an answer, then closed", Answer::Partial},
        {"an answer over the line limit", Answer::TooLong},
        {"megabytes of answer", Answer::Flood},
        {"closed without an answer", Answer::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.answer = Answer::Ok;
        TF_main& w = startOnline();
        m_server.answer = c.answer;
        w.B_deaktivieren->click();
        EXPECT_FALSE(w.cleaner().monitoring());
        EXPECT_TRUE(eventually([&] { return !w.link().online(); }));
        EXPECT_TRUE(newLines().contains(stamped(" Verbindung wurde unterbrochen...")));
        EXPECT_TRUE(w.link().T_reconnect->isEnabled());
        EXPECT_EQ(w.link().queued(), 1u);
        EXPECT_TRUE(m_system.boxes.empty());
        m_server.answer = Answer::Close;
        m_window.reset();
        QFile::remove(QStringLiteral("QOB_Outbox.D00"));
        m_seen = 0;
    }
}

TEST_F(ServerLinkTest, OneAnswerTooManyIsTheNextReportsAnswer) {
    m_server.answerFirst = true;
    TF_main& w = startOnline();
    w.B_deaktivieren->click();
    EXPECT_TRUE(logShows(stamped(" übertrage: QOB deaktiviert")));
    w.T_connectedTimer();
    QTest::qWait(100);
    EXPECT_TRUE(w.link().online());
}

TEST_F(ServerLinkTest, FailedAttemptsGoOfflineRetryingWithoutAWord) {
    TF_main& w = start();
    newLines();
    m_server.answer = Answer::Close;
    w.Online1Click();
    EXPECT_TRUE(eventually([&] { return w.link().T_reconnect->isEnabled(); }));
    EXPECT_EQ(newLines(), logLines({" Mit Server verbunden..."}));
    // No address, a name nobody knows, an address no route leads to (the test's network
    // has its loopback only).
    for (const char* address : {"", "nosuchhost.invalid", "192.0.2.1"}) {
        w.E_IP->setText(QString::fromLatin1(address));
        w.Online1Click();
        QTest::qWait(1200);
        EXPECT_EQ(newLines(), QStringList()) << address;
    }
    EXPECT_FALSE(w.link().online());
    EXPECT_EQ(w.Online1->text(), QStringLiteral("Mit Server verbinden"));
    EXPECT_TRUE(w.link().T_reconnect->isEnabled());
    EXPECT_FALSE(w.link().T_connected->isEnabled());
    EXPECT_TRUE(m_system.boxes.empty());
}

TEST_F(ServerLinkTest, WatchNoticesClosedConnectionAndRetryFindsServerAgain) {
    TF_main& w = startOnline();
    w.T_connectedTimer();
    QTest::qWait(100);
    EXPECT_EQ(newLines(), QStringList());
    m_server.dropConnection();
    ASSERT_TRUE(m_server.waitForHangUp());
    w.T_connectedTimer();
    EXPECT_TRUE(eventually([&] { return !w.link().online(); }));
    EXPECT_EQ(newLines(), logLines({" Verbindung wurde unterbrochen..."}));
    EXPECT_FALSE(w.link().T_connected->isEnabled());
    EXPECT_TRUE(w.link().T_reconnect->isEnabled());

    // While it tries again, reports wait in the outbox and go, in order, after "ONLINE".
    w.B_deaktivierenClick();
    w.B_aktivierenClick();
    EXPECT_EQ(w.link().queued(), 2u);
    newLines();
    w.T_reconnectTimer();
    EXPECT_TRUE(eventually([&] { return w.link().queued() == 0; }));
    EXPECT_TRUE(logShows(stamped(" übertrage: QOB aktiviert")));
    EXPECT_EQ(newLines(),
              logLines({" Automatischer Verbindungsversuch...", " Mit Server verbunden...", "",
                        " Übertragung läuft...", "", " übertrage: QOB deaktiviert", "",
                        " übertrage: QOB aktiviert"}));
    EXPECT_TRUE(w.link().online());
    EXPECT_FALSE(w.link().T_reconnect->isEnabled());
    EXPECT_EQ(m_server.lines().mid(1),
              (QList<QByteArray>{line("ONLINE"), line("QOB deaktiviert"), line("QOB aktiviert")}));
}

TEST_F(ServerLinkTest, RetryTimeDecidesTheRetries) {
    TF_main& w = start();
    w.E_IP->setText(QString());
    w.Online1Click();
    for (const auto& [text, counting] : {std::pair{"5", true}, {"0", false}, {"", false}}) {
        w.E_reconnect->setText(QString::fromLatin1(text));
        EXPECT_TRUE(w.link().T_reconnect->isEnabled());
        EXPECT_EQ(w.link().T_reconnect->isCounting(), counting) << text;
    }
    w.E_reconnect->setText(QStringLiteral("5"));
    EXPECT_EQ(w.link().T_reconnect->interval(), 5000);
}

TEST_F(ServerLinkTest, AutomaticConnectionAtStartAndReportAtTheEnd) {
    putFile(QStringLiteral("QOB.D00"), "[QOB]\r\nAuto_Online=1\r\nPC-Name=Kasse\r\n");
    TF_main& w = start();
    EXPECT_TRUE(eventually([&] { return w.link().online(); }));
    EXPECT_FALSE(w.isVisible());
    m_window.reset();
    const QList<QByteArray> lines = m_server.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Kasse: " + kStamp.toLatin1() + " ONLINE");
    EXPECT_EQ(lines[1], "Kasse: " + kStamp.toLatin1() + " Beenden...");
    EXPECT_TRUE(m_server.waitForHangUp());
    EXPECT_TRUE(m_system.atoms.empty());
}

// "OFFLINE" and "Beenden..." that find no answer wait a moment at most; they stay in the
// outbox and go the next time, after the next start too.
TEST_F(ServerLinkTest, UnansweredGoodbyesWaitForTheNextTime) {
    putFile(QStringLiteral("QOB.D00"), "[QOB]\r\nReconnect=0\r\n");
    TF_main& w = startOnline();
    m_server.answer = Answer::Close;
    w.Online1Click();
    EXPECT_TRUE(eventually([&] { return !w.link().online(); }));
    EXPECT_TRUE(m_system.boxes.empty());
    EXPECT_EQ(newLines(), logLines({" Vom Server getrennt..."}));
    EXPECT_FALSE(w.link().T_reconnect->isEnabled());
    EXPECT_EQ(w.link().queued(), 1u);

    m_server.answer = Answer::Ok;
    w.Online1Click();
    EXPECT_TRUE(eventually([&] { return w.link().queued() == 0; }));
    m_server.answer = Answer::Silent;
    QElapsedTimer took;
    took.start();
    m_window.reset();
    EXPECT_LT(took.elapsed(), 4000) << "the end waits a moment, not for the server";
    EXPECT_EQ(m_system.boxes.size(), 0u) << "the end swallows a failed report";

    m_server.answer = Answer::Ok;
    putFile(QStringLiteral("QOB.D00"), "[QOB]\r\nAuto_Online=1\r\n");
    start();
    const QList<QByteArray> again{line("ONLINE"), line("Beenden...")};
    ASSERT_TRUE(eventually([&] {
        const QList<QByteArray> lines = m_server.lines();
        return lines.size() >= 6 && lines.mid(lines.size() - 2) == again;
    }));
    const QList<QByteArray> lines = m_server.lines();
    EXPECT_EQ(lines.mid(0, 4), (QList<QByteArray>{line("ONLINE"), line("OFFLINE"), line("ONLINE"),
                                                  line("OFFLINE")}));
    // Whether "Beenden..." reached the silent server before the end gave up on it depends
    // on how soon the link's thread ran; either way it goes again after the next "ONLINE".
    const QList<QByteArray> last = lines.mid(4);
    EXPECT_TRUE(last == again || last == QList<QByteArray>{line("Beenden...")} + again)
        << ::testing::PrintToString(lines);
}

}  // namespace
