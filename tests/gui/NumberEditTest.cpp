/*
 * Drives a line edit that takes nothing but digits, by typing, by paste and by text set from code.
 * Each test starts with a fresh edit holding "7", so a refused change shows as the old text left
 * standing. Events go straight to the widget, and the menu it opens is then searched for by
 * caption. The clipboard belongs to the whole application, so a test fills it before relying on
 * it.
 */
#include <gtest/gtest.h>

#include "TestPrinters.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include "client/testNumber.h"

namespace {

class NumberEditTest : public ::testing::Test {
protected:
    NumberEditTest() { m_edit.setText(QStringLiteral("7")); }
    static void copy(const QString& text) { QApplication::clipboard()->setText(text); }
    void typeCharacter(const QString& text) {
        // With key code 0 the edit has only the event's text to judge by, which also lets a test
        // send characters that have no key of their own.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(&m_edit, &press);
    }
    // The edit's own context menu, as a right click opens it.
    QMenu* openContextMenu() {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                m_edit.mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(&m_edit, &event);
        // The menu is a top-level widget of its own; the visibility check passes over one that is
        // closed but not yet deleted.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible()) {
                return menu;
            }
        }
        return nullptr;
    }
    static QAction* action(QMenu* menu, const char* caption) {
        for (QAction* item : menu->actions()) {
            // Captions are looked up in QLineEdit's translations, and only the start is compared
            // because a shortcut may follow the caption.
            if (item->text().startsWith(QLineEdit::tr(caption))) {
                return item;
            }
        }
        return nullptr;
    }

    tNumberedit m_edit;
};

TEST_F(NumberEditTest, TypingLetsDigitsBackspaceAndDeleteThrough) {
    m_edit.clear();
    QTest::keyClicks(&m_edit, QStringLiteral("4a4"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("44"));
    // The fullwidth one and the superscript two are numeric in Unicode, yet only ASCII digits may
    // pass.
    for (const QString& refused : {QStringLiteral("\uff11"), QStringLiteral("\u00b2"),
                                   QStringLiteral(" "), QStringLiteral("-")}) {
        typeCharacter(refused);
    }
    EXPECT_EQ(m_edit.text(), QStringLiteral("44"));
    QTest::keyClick(&m_edit, Qt::Key_Backspace);
    EXPECT_EQ(m_edit.text(), QStringLiteral("4"));
    // "4" grows to "40042", Delete at the start leaves "0042", and a 9 after the first zero gives
    // "09042": leading zeros stay.
    QTest::keyClicks(&m_edit, QStringLiteral("0042"));
    QTest::keyClick(&m_edit, Qt::Key_Home);
    QTest::keyClick(&m_edit, Qt::Key_Delete);
    EXPECT_EQ(m_edit.text(), QStringLiteral("0042"));
    QTest::keyClick(&m_edit, Qt::Key_Right);
    QTest::keyClicks(&m_edit, QStringLiteral("9"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("09042"));
}

TEST_F(NumberEditTest, PasteTakesAllOrNothing) {
    const struct {
        const char* clipboard;
        // "12a" must leave "7", not "712": the digits of a mixed text are not picked out.
        const char* after;
    } cases[] = {{"123", "7123"}, {"12a", "7"}, {"1 2", "7"}, {"-5", "7"}, {"", "7"}};
    for (const auto& c : cases) {
        m_edit.setText(QStringLiteral("7"));
        copy(QString::fromLatin1(c.clipboard));
        QTest::keyClick(&m_edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(m_edit.text(), QString::fromLatin1(c.after)) << c.clipboard;
    }
    copy(QStringLiteral("9x"));
    QMenu* menu = openContextMenu();
    ASSERT_NE(menu, nullptr);
    action(menu, "&Paste")->trigger();
    EXPECT_EQ(m_edit.text(), QStringLiteral("7"));
    // openContextMenu returns the first visible menu, so this one has to go before the next opens.
    menu->close();

    copy(QStringLiteral("99"));
    menu = openContextMenu();
    ASSERT_NE(menu, nullptr);
    action(menu, "&Paste")->trigger();
    EXPECT_EQ(m_edit.text(), QStringLiteral("799"));
    menu->close();
}

TEST_F(NumberEditTest, ProgramSetTextsAreTestedWhole) {
    EXPECT_FALSE(m_edit.setText(QStringLiteral("abc")));
    EXPECT_EQ(m_edit.text(), QStringLiteral("7"));
    EXPECT_FALSE(m_edit.setText(QStringLiteral("1\u0661")));
    // These 33 digits exceed any 64-bit integer, so acceptance cannot depend on converting the
    // text to one.
    EXPECT_TRUE(m_edit.setText(QStringLiteral("000123456789012345678901234567890")));
    EXPECT_TRUE(m_edit.setText(QString()));
    EXPECT_EQ(m_edit.text(), QString());

    m_edit.setText(QStringLiteral("12"));
    m_edit.selectAll();
    EXPECT_FALSE(m_edit.replaceSelection(QStringLiteral("3a")));
    EXPECT_EQ(m_edit.text(), QStringLiteral("12"));
    // The refused replacement must also have kept the selection, or "34" would not replace "12"
    // here.
    EXPECT_TRUE(m_edit.replaceSelection(QStringLiteral("34")));
    EXPECT_EQ(m_edit.text(), QStringLiteral("34"));
}

TEST_F(NumberEditTest, ControlCharactersDoNothingButTheMenuStillCopies) {
    copy(QStringLiteral("vorher"));
    m_edit.setText(QStringLiteral("123"));
    m_edit.setSelection(0, 2);
    // Copy or cut would change the clipboard, cut or undo the text, and select-all the selection;
    // the three checks below cover them.
    for (Qt::Key key : {Qt::Key_C, Qt::Key_X, Qt::Key_Z, Qt::Key_A}) {
        QTest::keyClick(&m_edit, key, Qt::ControlModifier);
    }
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("123"));
    EXPECT_EQ(m_edit.selectedText(), QStringLiteral("12"));

    QMenu* menu = openContextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(action(menu, "Cu&t"), nullptr);
    ASSERT_NE(action(menu, "Delete"), nullptr);
    action(menu, "&Copy")->trigger();
    menu->close();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("12"));
}

}  // namespace
