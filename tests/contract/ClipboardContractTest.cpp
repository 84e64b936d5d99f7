/*
 * Exercises a backend's clipboard, viewer chain and atoms while a second program uses the same
 * clipboard. The fixture joins the chain with a window whose handler counts draw messages and
 * forwards what it gets. The clipboard tests note that count, let the other program copy, wait for
 * the count to grow and only then read or rewrite. The waits process events, which lets the
 * handler run in between.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "ClipboardContract.h"

namespace {

using platform::Hwnd;

constexpr unsigned kDrawClipboard = 0x0308;  // WM_DRAWCLIPBOARD
constexpr unsigned kChangeCbChain = 0x030D;  // WM_CHANGECBCHAIN

class ClipboardContractTest : public ::testing::Test {
protected:
    ClipboardContractTest() : m_made(makeClipboardSystem()), m_system(*m_made.backend) {
        m_window = m_system.createWindow([this](unsigned message, platform::WParam wParam,
                                                platform::LParam lParam) -> platform::LResult {
            if (message == kDrawClipboard) {
                ++m_changes;
            }
            // A well-behaved viewer passes each message on.
            if (message == kChangeCbChain && static_cast<Hwnd>(wParam) == m_next) {
                // The message carries the leaving window and its successor: with 5 next and (5, 9)
                // arriving, 9 becomes next and nothing is forwarded to 5.
                m_next = static_cast<Hwnd>(lParam);
            } else if (m_next != 0) {
                return m_system.sendMessage(m_next, message, wParam, lParam);
            }
            return 0;
        });
        // Until this returns m_next is 0, so a message arriving during the call ends here.
        m_next = m_system.setClipboardViewer(m_window);
    }
    ~ClipboardContractTest() override {
        // Leaving comes before destroying the window, or the chain would still lead to a dead one.
        if (m_inChain) {
            m_system.changeClipboardChain(m_window, m_next);
        }
        m_system.destroyWindow(m_window);
    }

    bool changedSince(int before) {
        return QTest::qWaitFor([&] { return m_changes > before; }, 5000);
    }

    QString readText() { return readClipboardText(m_system); }

    // Must stay declared before m_system, which is bound to the backend owned here.
    ClipboardSystem m_made;
    platform::Platform& m_system;
    Hwnd m_window = 0;
    Hwnd m_next = 0;
    bool m_inChain = true;
    int m_changes = 0;
};

TEST_F(ClipboardContractTest, WhatOthersCopyReachesTheChainAsTheyCopiedIt) {
    struct Case {
        const char* copied;
        bool secret;
        const char* read;
    };
    // The secret copy is announced but offers no text; the last row repeats the first to show that
    // ordinary text is readable again afterwards.
    const Case cases[] = {
        {"96 12 345 678", false, "96 12 345 678"},
        {"12 34 567 \xc3\xa4\xe2\x82\xac", false, "12 34 567 \xc3\xa4\xe2\x82\xac"},
        {"12\t34\n567", false, "12\t34\n567"},
        {"12 34 567", true, "<none>"},
        {"96 12 345 678", false, "96 12 345 678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copied);
        // Taken before the copy, so a message delivered during it still counts as a change.
        const int before = m_changes;
        const QString text = QString::fromUtf8(c.copied);
        ASSERT_TRUE(c.secret ? m_made.other->copySecret(text) : m_made.other->copy(text));
        ASSERT_TRUE(changedSince(before));
        EXPECT_EQ(readText(), QString::fromUtf8(c.read));
    }
}

// The cleaner rewrites when the chain tells it of a copy. (Sooner, an X server may refuse
// it the clipboard: Qt's newest time stamp can be older than the other program's copy.)
TEST_F(ClipboardContractTest, OurRewriteReachesOthersAndAnEmptiedClipboardHoldsNoText) {
    const int before = m_changes;
    ASSERT_TRUE(m_made.other->copy(QStringLiteral("96 12 345 678")));
    ASSERT_TRUE(changedSince(before));
    ASSERT_TRUE(m_system.openClipboard());
    EXPECT_TRUE(m_system.emptyClipboard());
    EXPECT_TRUE(m_system.setClipboardText(QStringLiteral("9612345678")));
    m_system.closeClipboard();
    EXPECT_EQ(m_made.other->paste(), QStringLiteral("9612345678"));
    EXPECT_EQ(readText(), QStringLiteral("9612345678"));

    ASSERT_TRUE(m_system.openClipboard());
    EXPECT_TRUE(m_system.emptyClipboard());
    m_system.closeClipboard();
    EXPECT_EQ(readText(), QStringLiteral("<none>"));
    EXPECT_EQ(m_made.other->paste(), QStringLiteral("<no text>"));
}

TEST_F(ClipboardContractTest, AViewerThatLeftTheChainHearsNoMore) {
    const int before = m_changes;
    ASSERT_TRUE(m_made.other->copy(QStringLiteral("1 2 3")));
    ASSERT_TRUE(changedSince(before));

    EXPECT_TRUE(m_system.changeClipboardChain(m_window, m_next));
    // Keeps the destructor from leaving the chain a second time.
    m_inChain = false;
    const int left = m_changes;
    ASSERT_TRUE(m_made.other->copy(QStringLiteral("4 5 6")));
    // Absence has no event to wait for, so this fixed wait gives a stray message time to be
    // counted.
    QTest::qWait(300);
    EXPECT_EQ(m_changes, left);
    EXPECT_EQ(readText(), QStringLiteral("4 5 6"));
}

TEST_F(ClipboardContractTest, AtomsAreClaimedOnceAndServicesAnswer) {
    const QString name = QStringLiteral("QOB-Server Vertrag");
    EXPECT_EQ(m_system.globalFindAtom(name), 0);
    const std::optional<std::uint16_t> atom = m_system.claimGlobalAtom(name);
    ASSERT_TRUE(atom && *atom != 0);
    EXPECT_EQ(m_system.globalFindAtom(name), *atom);
    EXPECT_EQ(m_system.claimGlobalAtom(name), atom) << "its own claim";
    // One delete suffices after two claims: the repeated claim returned the same atom without
    // needing a release of its own.
    m_system.globalDeleteAtom(*atom);
    EXPECT_EQ(m_system.globalFindAtom(name), 0);

    EXPECT_FALSE(m_system.computerName().value_or(QString()).isEmpty());
    const QString text = m_system.errorText(2);  // ENOENT and ERROR_FILE_NOT_FOUND alike
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.endsWith(u'\n') || text.endsWith(u'\r'));
    // Only the day contains 15 and only the minutes 30, so the checks hold for any field order and
    // for 12- or 24-hour clocks.
    const QDateTime when(QDate(2026, 12, 15), QTime(10, 30, 5));
    EXPECT_TRUE(m_system.shortDate(when).contains(QStringLiteral("15")));
    EXPECT_TRUE(m_system.longTime(when).contains(QStringLiteral("30")));
}

}  // namespace
