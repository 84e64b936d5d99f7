#include <gtest/gtest.h>

#include <unistd.h>
#include "TestPrinters.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/desktop/DesktopPlatform.h"

#include "contract/ClipboardContract.h"

// Runs on a virtual X display of its own (scripts/with-xvfb); xclip is the other program.
namespace {

using namespace platform;

// Another program copies the text into the given selection.
// With a target, the copy offers that one alone.
bool xclipCopy(const QString& text, const char* selection = "clipboard",
               const char* target = nullptr) {
    QProcess xclip;
    QStringList arguments{QStringLiteral("-selection"), QString::fromLatin1(selection),
                          QStringLiteral("-i")};
    if (target != nullptr) {
        arguments << QStringLiteral("-t") << QString::fromLatin1(target);
    }
    xclip.start(QStringLiteral("xclip"), arguments);
    if (!xclip.waitForStarted()) {
        return false;
    }
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    // xclip stays behind as the selection's owner; the started process returns at once.
    return QTest::qWaitFor([&xclip] { return xclip.state() == QProcess::NotRunning; }, 5000) &&
           xclip.exitCode() == 0;
}

class Xclip final : public OtherProgram {
public:
    bool copy(const QString& text) override { return xclipCopy(text); }
    // xclip offers one target only; Qt, in this process, copies as password managers do.
    bool copySecret(const QString& text) override {
        auto* secret = new QMimeData;
        secret->setText(text);
        secret->setData(QString::fromLatin1(kSecretHintFormat), "secret");
        QApplication::clipboard()->setMimeData(secret, QClipboard::Clipboard);
        return true;
    }
    // The event loop keeps running so that we can answer the paste.
    QString paste() override {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"),
                                              QStringLiteral("clipboard"), QStringLiteral("-o")});
        if (!QTest::qWaitFor([&xclip] { return xclip.state() == QProcess::NotRunning; }, 5000)) {
            return QStringLiteral("<timeout>");
        }
        return xclip.exitCode() == 0 ? QString::fromUtf8(xclip.readAllStandardOutput())
                                     : QStringLiteral("<no text>");
    }
};

// The session's atoms live in a runtime folder of the test's own.
void useOwnRuntimeFolder() {
    static const QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

class DesktopClipboardTest : public ::testing::Test {
protected:
    DesktopClipboardTest() {
        useOwnRuntimeFolder();
        m_system = std::make_unique<DesktopPlatform>();
        m_window = m_system->viewerChain().createWindow([this](unsigned message, WParam, LParam) {
            if (message == WM_DRAWCLIPBOARD) {
                ++m_changes;
                m_seen.append(m_system->isClipboardTextAvailable() ? m_system->clipboardText()
                                                                   : QStringLiteral("<none>"));
            }
            return 0;
        });
        m_system->setClipboardViewer(m_window);
        m_changes = 0;
        m_seen.clear();
    }

    bool waitForChanges(int count) {
        return QTest::qWaitFor([this, count] { return m_changes >= count; }, 5000);
    }

    std::unique_ptr<DesktopPlatform> m_system;
    Hwnd m_window = 0;
    int m_changes = 0;
    QStringList m_seen;
};

TEST_F(DesktopClipboardTest, PrimarySelectionIsNotWatched) {
    ASSERT_TRUE(xclipCopy(QStringLiteral("erst")));
    ASSERT_TRUE(waitForChanges(1));
    const int before = m_changes;
    ASSERT_TRUE(xclipCopy(QStringLiteral("markiert"), "primary"));
    QTest::qWait(300);
    EXPECT_EQ(m_changes, before);
}

// Changes that come while the program is busy reach the chain as one, which sees the
// newest content.
TEST_F(DesktopClipboardTest, ChangesThatPileUpAreHandledAsOne) {
    for (const char* text : {"erste", "zweite", "dritte"}) {
        QApplication::clipboard()->setText(QString::fromLatin1(text), QClipboard::Clipboard);
    }
    ASSERT_TRUE(waitForChanges(1));
    QTest::qWait(200);
    EXPECT_EQ(m_seen, QStringList{QStringLiteral("dritte")});
}

// What a text reader takes for text, and a file manager's copied file, which is no text.
TEST_F(DesktopClipboardTest, TextTargetsAreTextAndFileListsAreNot) {
    struct Case {
        const char* target;
        const char* copied;
        const char* seen;
    };
    const Case cases[] = {
        {"UTF8_STRING", "12 34 567 \xc3\xa4", "12 34 567 \xc3\xa4"},
        {"text/plain;charset=utf-8", "12 34 567 \xc3\xa4", "12 34 567 \xc3\xa4"},
        {"STRING", "12 34 567", "12 34 567"},
        {"TEXT", "12 34 567", "12 34 567"},
        {"text/plain", "12 34 567", "12 34 567"},
        {"text/uri-list", "file:///tmp/12%2034%20567\r\n", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const int before = m_changes;
        ASSERT_TRUE(xclipCopy(QString::fromUtf8(c.copied), "clipboard", c.target));
        ASSERT_TRUE(waitForChanges(before + 1));
        EXPECT_EQ(m_seen.last(), QString::fromUtf8(c.seen));
    }
}

TEST_F(DesktopClipboardTest, SystemServicesInTheCLocale) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(m_system->computerName(), QString::fromLocal8Bit(host).section(u'.', 0, 0));

    // LC_ALL=C in the test's environment.
    const QDateTime when(QDate(2026, 12, 15), QTime(10, 30, 5));
    EXPECT_EQ(m_system->shortDate(when), QStringLiteral("12/15/26"));
    EXPECT_EQ(m_system->longTime(when), QStringLiteral("10:30:05"));
    EXPECT_EQ(m_system->errorText(ENOENT), QStringLiteral("No such file or directory"));
}

}  // namespace

ClipboardSystem makeClipboardSystem() {
    useOwnRuntimeFolder();
    return {std::make_unique<DesktopPlatform>(), std::make_unique<Xclip>()};
}
