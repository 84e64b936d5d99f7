/*
 * Tests the fake platform itself, since other tests rely on its clipboard behaving like the
 * Windows viewer chain. Windows made by the fixture record their messages in one shared list,
 * while viewers added through the fake keep their own. The tests follow a window as it joins,
 * hears of changes and leaves, then cover forced refusals and the states of the clipboard's
 * content.
 */
#include <gtest/gtest.h>

#include "TestPrinters.h"

#include <vector>

#include "platform/fake/FakePlatform.h"

namespace {

using namespace platform;

class ViewerChainTest : public ::testing::Test {
protected:
    // A window of our own that records what it receives and answers with `result`.
    Hwnd ownWindow(LResult result = 0) {
        return m_system.viewerChain().createWindow(
            [this, result](unsigned message, WParam wParam, LParam lParam) {
                m_received.push_back({message, wParam, lParam});
                return result;
            });
    }
    struct Message {
        unsigned message;
        WParam wParam;
        LParam lParam;
    };
    FakePlatform m_system;
    std::vector<Message> m_received;
};

TEST_F(ViewerChainTest, JoiningGivesPreviousFirstAndTellsOfTheClipboard) {
    FakePlatform::Viewer& other = m_system.addViewer();
    const Hwnd own = ownWindow();
    EXPECT_EQ(m_system.setClipboardViewer(own), other.handle);
    // The return value alone is ambiguous: 0 can mean an empty chain or a refusal, so callers need
    // the error code to tell them apart.
    EXPECT_EQ(m_system.lastError(), 0);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].message, WM_DRAWCLIPBOARD);
    EXPECT_EQ(m_system.viewerChain().firstViewer(), own);
}

TEST_F(ViewerChainTest, ChangeReachesFirstViewerAndPassesDownTheChain) {
    const Hwnd own = ownWindow(5);
    FakePlatform::Viewer& second = m_system.addViewer(7);
    FakePlatform::Viewer& first = m_system.addViewer(9);
    // The viewer added last stands first, so the chain runs from first to second. The fake
    // notifies the head, and the second hears of the copy by being next in line.
    ASSERT_EQ(first.next, second.handle);
    m_system.copyText(QStringLiteral("x"));
    EXPECT_EQ(first.received.back(), WM_DRAWCLIPBOARD);
    EXPECT_EQ(second.received.back(), WM_DRAWCLIPBOARD);
    EXPECT_EQ(m_received.size(), 0u);  // never joined
    EXPECT_EQ(m_system.sendMessage(own, WM_DRAWCLIPBOARD, 1, 2), 5);
    // A handle that belongs to no window is answered with 0 instead of failing.
    EXPECT_EQ(m_system.sendMessage(0xBAD, WM_DRAWCLIPBOARD, 1, 2), 0);
}

TEST_F(ViewerChainTest, LeavingTheChainKeepsItWhole) {
    FakePlatform::Viewer& last = m_system.addViewer();
    FakePlatform::Viewer& middle = m_system.addViewer();
    const Hwnd own = ownWindow();
    const Hwnd next = m_system.setClipboardViewer(own);
    ASSERT_EQ(next, middle.handle);

    // The middle viewer leaves: the first window hears of it.
    m_system.removeViewer(middle);
    // The chain was own, middle, last. The message carries the leaving handle in wParam and its
    // successor in lParam; a window whose next viewer is the leaving one must take over that
    // successor. From here on the handle in next is out of date, which is why last.handle is
    // passed below.
    ASSERT_EQ(m_received.back().message, WM_CHANGECBCHAIN);
    EXPECT_EQ(m_received.back().wParam, next);
    EXPECT_EQ(m_received.back().lParam, static_cast<LParam>(last.handle));

    // The first window leaves: the chain starts at whoever it names.
    EXPECT_TRUE(m_system.changeClipboardChain(own, last.handle));
    EXPECT_EQ(m_system.viewerChain().firstViewer(), last.handle);
}

TEST_F(ViewerChainTest, FakeCanRefuseJoiningAndOpening) {
    m_system.failNextSetViewerWith = 5;
    EXPECT_EQ(m_system.setClipboardViewer(ownWindow()), 0u);
    EXPECT_EQ(m_system.lastError(), 5);
    // A refused window must not be left in the chain.
    EXPECT_EQ(m_system.viewerChain().firstViewer(), 0u);

    m_system.refuseOpenWith = 16;
    EXPECT_FALSE(m_system.openClipboard());
    EXPECT_EQ(m_system.lastError(), 16);
}

TEST_F(ViewerChainTest, FakeClipboardHoldsTextNoTextOrEmptyText) {
    // The explicit length of 7 keeps the NUL inside the string; without it fromUtf16 would stop
    // there and the fake's own cut to "abc" would go untested.
    m_system.copyText(QString::fromUtf16(u"abc\0def", 7));
    EXPECT_TRUE(m_system.isClipboardTextAvailable());
    ASSERT_TRUE(m_system.openClipboard());
    EXPECT_EQ(m_system.clipboardText(), QStringLiteral("abc"));
    m_system.closeClipboard();

    m_system.copyText(QString());
    // Empty text still counts as text, unlike content in another format.
    EXPECT_TRUE(m_system.isClipboardTextAvailable());
    m_system.copyWithoutText();
    EXPECT_FALSE(m_system.isClipboardTextAvailable());

    // Writers' changes reach the chain once the clipboard is closed.
    const Hwnd own = ownWindow();
    m_system.setClipboardViewer(own);
    // Joining has already sent one WM_DRAWCLIPBOARD; without this the list would not be empty
    // before the close and would hold two messages after it.
    m_received.clear();
    ASSERT_TRUE(m_system.openClipboard());
    EXPECT_TRUE(m_system.setClipboardText(QStringLiteral("neu")));
    EXPECT_TRUE(m_received.empty());
    m_system.closeClipboard();
    EXPECT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_system.held(), QStringLiteral("neu"));
}

}  // namespace
