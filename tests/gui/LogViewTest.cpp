#include <gtest/gtest.h>

#include "FileInFolder.h"
#include "TestPrinters.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <memory>
#include <random>

#include "common/Failure.h"
#include "common/KeptLog.h"
#include "common/LogFile.h"
#include "common/LogStore.h"
#include "common/LogView.h"

namespace {

// A kept log on the disk, shown in a view.
class LogViewTest : public FileInFolder {
protected:
    LogViewTest() : FileInFolder(QStringLiteral("QOB_Logfile.D00")) {}

    void keep(KeptLog::Keeping keeping, qsizetype budget) {
        m_log = std::make_unique<KeptLog>(diskLogStore(path()), path(), keeping, budget);
        m_view = std::make_unique<LogView>();
        m_view->resize(300, 100);
        m_view->showLog(*m_log);
    }
    // The server's log of `lines`, loaded into a shown view that has the focus, as a user
    // who clicked into it finds it.
    bool focusedServerLog(const QStringList& lines, qsizetype budget) {
        putFile(encodeLogLines(lines));
        keep(KeptLog::Keeping::EveryLine, budget);
        m_log->load();
        m_view->show();
        QApplication::setActiveWindow(m_view.get());
        m_view->setFocus();
        return QTest::qWaitFor([&] { return m_view->hasFocus(); });
    }
    // What the document shows, one line per block.
    QStringList shownLines() const {
        QStringList lines;
        for (QTextBlock block = m_view->document()->begin(); block.isValid();
             block = block.next()) {
            lines.append(block.text());
        }
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }

    std::unique_ptr<KeptLog> m_log;
    std::unique_ptr<LogView> m_view;
};

QStringList numbered(const QString& prefix, int from, int to) {
    QStringList lines;
    for (int i = from; i < to; ++i) {
        lines.append(prefix + QString::number(i) + QString(30, u'x'));
    }
    return lines;
}

TEST_F(LogViewTest, NeverReplacesAFileItCouldNotRead) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("QOB_Logfile.D00")));
    keep(KeptLog::Keeping::AtSaves, 1 << 20);
    EXPECT_THROW(m_log->load(), Failure);
    m_log->appendLine(QStringLiteral("neu"));
    EXPECT_THROW(m_log->save(), Failure);

    // Once the file reads, a save keeps its lines ahead of the view's.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("QOB_Logfile.D00")));
    putFile("alt\r\n");
    m_log->save();
    EXPECT_EQ(fileBytes(), QByteArray("alt\r\nneu\r\n"));
    m_log->save();
    EXPECT_EQ(fileBytes(), QByteArray("alt\r\nneu\r\n"));
}

// Like any log view it shows the newest line, also once it is first shown, unless the
// reader has scrolled back.
TEST_F(LogViewTest, FollowsTheNewestLineUnlessTheReaderScrolledBack) {
    putFile(encodeLogLines(numbered(QStringLiteral("alt"), 0, 200)));
    keep(KeptLog::Keeping::AtSaves, 1 << 20);
    m_log->load();
    m_log->appendLine(QStringLiteral("gestartet"));
    m_view->show();
    QCoreApplication::processEvents();
    QScrollBar* bar = m_view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "shown at the newest line";

    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int reading = bar->value();
    m_log->appendLine(QStringLiteral("neu"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), reading) << "the reader's place stays";

    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    m_log->appendLine(QStringLiteral("neuer"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The user may type into the log and leave the line open; the next line is a line of its
// own all the same, and what was typed is in the file after the next save, also once it
// has left the bounded view.
TEST_F(LogViewTest, TypedTextIsPartOfTheLog) {
    for (const auto keeping : {KeptLog::Keeping::EveryLine, KeptLog::Keeping::AtSaves}) {
        QFile::remove(path());
        keep(keeping, 2000);
        m_view->show();
        m_log->appendLine(QStringLiteral("a"));
        m_view->moveCursor(QTextCursor::End);
        m_view->insertPlainText(QStringLiteral("Notiz"));
        m_log->append({QStringLiteral("b"), QString()});
        EXPECT_EQ(m_view->lines(), (QStringList{"a", "Notiz", "b", ""}));
        EXPECT_EQ(shownLines(), m_view->lines());
        const QStringList more = numbered(QStringLiteral("Kasse-"), 0, 200);
        m_log->append(more);
        EXPECT_LE(m_view->document()->characterCount(), 2001);
        EXPECT_EQ(shownLines(), m_view->lines()) << "the view trims what the log trims";
        m_log->save();
        EXPECT_EQ(loadLogFile(path()), QStringList({"a", "Notiz", "b", ""}) + more);
    }
}

// The user types on in the last line while the server's lines come: the typed line stays
// one line, where the user began it, and every received line stays as it came.
TEST_F(LogViewTest, TypingOnWhileLinesComeKeepsTheTypedLineWhole) {
    keep(KeptLog::Keeping::EveryLine, 1 << 20);
    m_log->load();
    m_view->show();
    m_log->appendLine(QStringLiteral("a"));
    m_view->moveCursor(QTextCursor::End);
    QStringList received;
    for (const QString typed : {"TY", "PE", "D"}) {
        m_view->insertPlainText(typed);
        received.append(QStringLiteral("Kasse-1: ") + typed);
        KeptLog::Tell tell = KeptLog::Tell::Nothing;
        ASSERT_EQ(m_log->receive(received.last(), tell), 0);
        m_log->showReceived();
    }
    EXPECT_EQ(m_view->lines(), QStringList({"a", "TYPED"}) + received);
    EXPECT_EQ(shownLines(), m_view->lines());
    m_log->save();
    EXPECT_EQ(loadLogFile(path()), m_view->lines());
}

// The user types at the top of a view that the server's lines trim: the line the user
// types in stays in the view, and no keystroke lands in a line that came from a cleaner.
TEST_F(LogViewTest, ATrimLeavesTheLineTheUserTypesIn) {
    const QStringList old = numbered(QStringLiteral("alt"), 0, 40);
    ASSERT_TRUE(focusedServerLog(old, 2000));
    m_view->moveCursor(QTextCursor::Start);
    const QString first = m_view->lines().first();
    QStringList received;
    for (int i = 0; i < 200; ++i) {
        m_view->insertPlainText(QStringLiteral("X"));
        received.append(QStringLiteral("Kasse-2: Zeile %1").arg(i));
        KeptLog::Tell tell = KeptLog::Tell::Nothing;
        ASSERT_EQ(m_log->receive(received.last(), tell), 0);
        m_log->showReceived();
    }
    EXPECT_EQ(m_view->lines().first(), QString(200, u'X') + first);
    EXPECT_EQ(shownLines(), m_view->lines());
    m_log->save();
    const QStringList file = loadLogFile(path());
    for (const QString& line : received) {
        EXPECT_EQ(file.count(line), 1) << line.toStdString();
    }
    EXPECT_EQ(file.count(QString(200, u'X') + first), 1);
    EXPECT_EQ(file.size(), old.size() + received.size());
}

// Random sequences of what a cleaner and the user do to the server's view: lines come and
// trim the view, the user puts the cursor at a place the sequence chooses and types a few
// characters there. After every step the keystrokes are in the line the user put them in,
// where they went, and every other line is as it came; after a save the file holds every
// line once, in its order, with what the user typed. QOB_MODEL_RUNS sets how many
// sequences are tried, QOB_MODEL_SEED replays one.
TEST_F(LogViewTest, KeystrokesStayWhereTheUserPutThemWhileLinesTrimTheView) {
    const QByteArray only = qgetenv("QOB_MODEL_SEED");
    const int runs = qEnvironmentVariableIntValue("QOB_MODEL_RUNS");
    const unsigned first = only.isEmpty() ? 0 : only.toUInt();
    const unsigned count = only.isEmpty() ? (runs > 0 ? static_cast<unsigned>(runs) : 40) : 1;
    for (unsigned seed = first; seed < first + count; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        QStringList all = numbered(QStringLiteral("alt"), 0, 30);
        ASSERT_TRUE(focusedServerLog(all, 1500));
        // The line the user types in: where it is among all lines, and where the cursor is.
        constexpr qsizetype kNowhere = -1;
        constexpr qsizetype kAtTheEnd = -2;
        qsizetype typing = kNowhere;
        bool typed = false;
        int column = 0;
        int received = 0;
        for (int step = 0; step < 40; ++step) {
            switch (random() % 3) {
                case 0: {
                    const int lines = 1 + static_cast<int>(random() % 8);
                    for (int i = 0; i < lines; ++i) {
                        all.append(QStringLiteral("Kasse-%1: Zeile %2")
                                       .arg(received % 3)
                                       .arg(received, 4, 10, QChar(u'0')));
                        ++received;
                        KeptLog::Tell tell = KeptLog::Tell::Nothing;
                        ASSERT_EQ(m_log->receive(all.last(), tell), 0);
                    }
                    m_log->showReceived();
                    const qsizetype shown = m_view->lines().size();
                    if (typing >= 0 && typing < all.size() - shown) {
                        // A trim takes the line the cursor is in only before the user typed
                        // there: the cursor goes to the end then, where a new line begins.
                        EXPECT_FALSE(typed)
                            << "a trim took the line the user types in, step " << step;
                        typing = kAtTheEnd;
                    }
                    break;
                }
                case 1: {
                    const QStringList shown = m_view->lines();
                    const auto line = static_cast<int>(random() % shown.size());
                    typing = all.lastIndexOf(shown[line]);
                    ASSERT_GE(typing, 0) << "a line nobody wrote: " << shown[line].toStdString();
                    column = static_cast<int>(random() % (shown[line].size() + 1));
                    QTextCursor cursor(m_view->document()->findBlockByNumber(line));
                    cursor.setPosition(cursor.position() + column);
                    m_view->setTextCursor(cursor);
                    typed = false;
                    break;
                }
                default: {
                    if (typing == kNowhere) {
                        break;
                    }
                    const QString keys = QString(1 + static_cast<int>(random() % 3),
                                                 QChar(u'a' + static_cast<int>(random() % 26)));
                    QTest::keyClicks(m_view.get(), keys);
                    if (typing == kAtTheEnd) {
                        all.append(QString());
                        typing = all.size() - 1;
                        column = 0;
                    }
                    all[typing].insert(column, keys);
                    column += static_cast<int>(keys.size());
                    typed = true;
                    break;
                }
            }
            // What the view shows is the end of all lines.
            const QStringList shown = m_view->lines();
            ASSERT_FALSE(shown.isEmpty());
            EXPECT_EQ(shown, all.mid(all.size() - shown.size())) << "step " << step;
            if (typing != kNowhere) {
                const QTextCursor cursor = m_view->textCursor();
                EXPECT_EQ(cursor.block().text(), typing == kAtTheEnd ? QString() : all[typing])
                    << "step " << step;
                EXPECT_EQ(cursor.positionInBlock(), typing == kAtTheEnd ? 0 : column)
                    << "step " << step;
            }
        }
        m_log->save();
        EXPECT_EQ(loadLogFile(path()), all);
        m_view.reset();
        m_log.reset();
        QFile::remove(path());
    }
}

// A hidden view lays nothing out; shown, it holds what the log's view holds. A paragraph
// separator inside a line does not split it, and a no-break space stays what it is.
TEST_F(LogViewTest, AHiddenViewCatchesUpWhenShown) {
    keep(KeptLog::Keeping::EveryLine, 2000);
    const QString odd = QStringLiteral("PC05: eins\u2029zwei 123\u00A0456");
    m_log->append(numbered(QStringLiteral("Kasse-"), 0, 100) + QStringList{odd});
    EXPECT_TRUE(m_view->document()->isEmpty());
    m_view->show();
    EXPECT_EQ(m_view->lines().last(), odd);
    EXPECT_EQ(shownLines().size(), m_view->lines().size());
    m_view->moveCursor(QTextCursor::End);
    m_view->insertPlainText(QStringLiteral("getippt"));
    EXPECT_EQ(m_view->lines().mid(m_view->lines().size() - 2), (QStringList{odd, "getippt"}))
        << "a line the user left alone keeps its characters";
    m_log->save();
    EXPECT_EQ(loadLogFile(path()).mid(99),
              (QStringList{numbered(QStringLiteral("Kasse-"), 99, 100).first(), odd, "getippt"}));
}

}  // namespace
