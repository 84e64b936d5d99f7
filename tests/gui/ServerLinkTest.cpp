#include <gtest/gtest.h>

#include "TestPrinters.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "CleanerFixture.h"
#include "ReportTestServer.h"
#include "client/testNumber.h"
#include "common/TcpClient.h"
#include "common/VclTimer.h"

// The cleaner against a test server on 127.0.0.1 port 6000; the tests that use the port
// run one at a time.
namespace {

class ServerLinkTest : public CleanerFixture {
protected:
    TF_main& startOnline() {
        TF_main& w = start();
        w.Online1->trigger();
        EXPECT_TRUE(w.link().online());
        newLines();
        return w;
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
    EXPECT_EQ(newLines(), logLines({" Mit Server verbunden...", "", " Übertragung läuft..."}));
    EXPECT_TRUE(w.link().online());
    EXPECT_EQ(w.Online1->text(), QStringLiteral("Vom Server trennen"));
    EXPECT_TRUE(w.link().T_connected->isEnabled());
    EXPECT_FALSE(w.link().T_reconnect->isEnabled());
    EXPECT_EQ(m_server.lines(), QList<QByteArray>{line("ONLINE")});

    w.Online1->trigger();
    EXPECT_EQ(newLines(),
              logLines({"", " Übertragung wird beendet...", " Vom Server getrennt..."}));
    EXPECT_FALSE(w.link().online());
    EXPECT_EQ(w.Online1->text(), QStringLiteral("Mit Server verbinden"));
    EXPECT_FALSE(w.link().T_connected->isEnabled());
    EXPECT_FALSE(w.link().T_reconnect->isEnabled()) << "no retry after going offline by hand";
    EXPECT_EQ(m_server.lines().last(), line("OFFLINE"));
    EXPECT_TRUE(m_server.waitForHangUp());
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
    EXPECT_EQ(m_server.lines(),
              (QList<QByteArray>{line("ONLINE"), line("QOB deaktiviert"), line("QOB aktiviert"),
                                 line("[12 34 567] -> [1234567]"),
                                 "Muller: " + kStamp.toLatin1() + " (" + kStamp.toLatin1() +
                                     ") Fehler Zwischenablage!",
                                 ": " + kStamp.toLatin1() + " QOB deaktiviert"}));
    const QStringList lines = w.Memo1->lines();
    EXPECT_TRUE(lines.contains(stamped(" übertrage: [12 34 567] -> [1234567]")));
    EXPECT_TRUE(lines.contains(stamped(" übertrage: QOB aktiviert")));
}

// The report goes out before the clipboard is written: when it fails, the copy stays as
// the copying program left it and nothing is counted.
TEST_F(ServerLinkTest, TheReportComesBeforeTheRewrite) {
    TF_main& w = startOnline();
    m_server.answer = ReportTestServer::Answer::Close;
    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_EQ(m_server.lines().last(), line("[12 34 567] -> [1234567]"));
    EXPECT_EQ(m_system.held(), QStringLiteral("12 34 567"));
    EXPECT_EQ(w.cleaner().statistics(), 0);
    EXPECT_EQ(w.P_status->text(),
              QStringLiteral("   ") + kStamp + QStringLiteral(" [12 34 567] -> [1234567]"));
}

TEST_F(ServerLinkTest, AnswersOtherThanOkAreNoSuccess) {
    TF_main& w = startOnline();
    w.CB_Log->setChecked(false);
    newLines();
    m_server.answer = ReportTestServer::Answer::Lowercase;
    w.B_deaktivierenClick();
    EXPECT_EQ(newLines(), QStringList()) << "'ok' logs nothing";
    EXPECT_TRUE(m_system.boxes.empty());

    m_server.answer = ReportTestServer::Answer::LfOnly;
    w.B_aktivierenClick();
    EXPECT_EQ(newLines(), logLines({"", " übertrage: QOB aktiviert"}));

    m_server.answer = ReportTestServer::Answer::TooLong;
    w.B_deaktivieren->click();
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_EQ(m_system.boxes[0].text, QStringLiteral("Maximale Zeilenlänge überschritten."));
    EXPECT_FALSE(w.cleaner().monitoring()) << "the switch is complete before the report";
}

// Whatever a broken server answers, a failed report leaves nothing behind that would make
// the watch take the connection for alive.
TEST_F(ServerLinkTest, BadAnswersLeaveNoConnectionThatLooksAlive) {
    using Answer = ReportTestServer::Answer;
    const struct {
        const char* name;
        Answer answer;
        bool stillOnline;
    } cases[] = {
        {"part of an answer, then closed", Answer::Partial, false},
        {"an answer over the line limit", Answer::TooLong, false},
        {"megabytes of answer", Answer::Flood, false},
        // A peer that has closed is gone, whatever it left unread.
        {"one answer too many, then closed", Answer::TwiceThenClose, false},
        {"an answer before the line", Answer::Ok, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.answerFirst = c.answer == Answer::Ok;
        m_server.answer = Answer::Ok;
        TF_main& w = startOnline();
        const int hangUps = m_server.hangUps();
        m_server.answer = c.answer;
        w.B_deaktivieren->click();
        // The watch looks at what has come by now: a close on its way does not count yet.
        if (!c.stillOnline) {
            ASSERT_TRUE(m_server.waitForHangUp(hangUps + 1));
        }
        w.T_connectedTimer();
        EXPECT_EQ(w.link().online(), c.stillOnline);
        EXPECT_EQ(w.link().T_reconnect->isEnabled(), !c.stillOnline);
        if (!c.stillOnline) {
            EXPECT_TRUE(w.Memo1->lines().contains(stamped(" Verbindung wurde unterbrochen...")));
        }
        m_server.answer = Answer::Close;
        m_window.reset();
        m_system.boxes.clear();
        m_seen = 0;
    }
}

TEST_F(ServerLinkTest, FailedAttemptsGoOfflineRetryingWithoutAWord) {
    TF_main& w = start();
    newLines();
    w.E_IP->setText(QStringLiteral("127.0.0.1"));
    m_server.answer = ReportTestServer::Answer::Close;
    w.Online1Click();
    EXPECT_EQ(newLines(), logLines({" Mit Server verbunden..."}));
    // No address, a name nobody knows, an address no route leads to (the test's network
    // has its loopback only).
    for (const char* address : {"", "nosuchhost.invalid", "192.0.2.1"}) {
        w.E_IP->setText(QString::fromLatin1(address));
        w.Online1Click();
        EXPECT_EQ(newLines(), QStringList()) << address;
    }
    EXPECT_FALSE(w.link().online());
    EXPECT_EQ(w.Online1->text(), QStringLiteral("Mit Server verbinden"));
    EXPECT_TRUE(w.link().T_reconnect->isEnabled());
    EXPECT_FALSE(w.link().T_connected->isEnabled());
    EXPECT_TRUE(m_system.boxes.empty());
}

TEST_F(ServerLinkTest, ServerThatNeverAnswersDoesNotHoldTheClient) {
    TF_main& w = start();
    w.link().IdTCPClient1->ReadTimeout = 300;
    m_server.answer = ReportTestServer::Answer::Silent;
    w.Online1Click();
    EXPECT_FALSE(w.link().online());
    EXPECT_TRUE(w.link().T_reconnect->isEnabled());

    m_server.answer = ReportTestServer::Answer::Ok;
    w.T_reconnectTimer();
    ASSERT_TRUE(w.link().online());
    m_server.answer = ReportTestServer::Answer::Silent;
    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_TRUE(w.Memo1->lines().contains(stamped(" Fehler Zwischenablage!")));
    ASSERT_EQ(m_system.boxes.size(), 1u) << "the failure report could not be sent either";
    w.T_connectedTimer();
    EXPECT_FALSE(w.link().online());
    EXPECT_TRUE(w.link().T_reconnect->isEnabled());
}

TEST_F(ServerLinkTest, WatchNoticesClosedConnectionAndRetryFindsServerAgain) {
    TF_main& w = startOnline();
    w.T_connectedTimer();
    EXPECT_EQ(newLines(), QStringList());
    m_server.dropConnection();
    ASSERT_TRUE(m_server.waitForHangUp());
    w.T_connectedTimer();
    EXPECT_EQ(newLines(), logLines({" Verbindung wurde unterbrochen..."}));
    EXPECT_FALSE(w.link().online());
    EXPECT_FALSE(w.link().T_connected->isEnabled());
    EXPECT_TRUE(w.link().T_reconnect->isEnabled());

    w.T_reconnectTimer();
    EXPECT_EQ(newLines(), logLines({" Automatischer Verbindungsversuch...",
                                    " Mit Server verbunden...", "", " Übertragung läuft..."}));
    EXPECT_TRUE(w.link().online());
    EXPECT_FALSE(w.link().T_reconnect->isEnabled());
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
    EXPECT_TRUE(w.link().online());
    EXPECT_FALSE(w.isVisible());
    m_window.reset();
    const QList<QByteArray> lines = m_server.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Kasse: " + kStamp.toLatin1() + " ONLINE");
    EXPECT_EQ(lines[1], "Kasse: " + kStamp.toLatin1() + " Beenden...");
    EXPECT_TRUE(m_server.waitForHangUp());
    EXPECT_TRUE(m_system.atoms.empty());
}

TEST_F(ServerLinkTest, FailedReportsAtTheEndAndWhenGoingOffline) {
    TF_main& w = startOnline();
    m_server.answer = ReportTestServer::Answer::Close;
    w.Online1Click();
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_FALSE(w.link().online()) << "a failed OFFLINE report still goes offline";
    EXPECT_EQ(newLines(), logLines({" Vom Server getrennt..."}));

    m_server.answer = ReportTestServer::Answer::Ok;
    w.Online1Click();
    ASSERT_TRUE(w.link().online());
    m_server.answer = ReportTestServer::Answer::Close;
    m_window.reset();
    EXPECT_EQ(m_system.boxes.size(), 1u) << "the end swallows a failed report";
}

}  // namespace
