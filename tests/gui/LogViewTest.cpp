#include <gtest/gtest.h>

#include "FileInFolder.h"
#include "TestPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QScrollBar>
#include <QTextCursor>

#include "common/Failure.h"
#include "common/LogFile.h"
#include "common/LogView.h"

namespace {

class LogViewTest : public FileInFolder {
protected:
    LogViewTest() : FileInFolder(QStringLiteral("QOB_Log.D00")) {}
};

TEST_F(LogViewTest, NeverReplacesAFileItCouldNotRead) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("QOB_Log.D00")));
    LogView view;
    EXPECT_THROW(view.loadFile(path()), Failure);
    view.appendLine(QStringLiteral("neu"));
    EXPECT_THROW(view.saveFile(path()), Failure);

    // Once the file reads, a save keeps its lines ahead of the view's.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("QOB_Log.D00")));
    putFile("alt\r\n");
    view.saveFile(path());
    EXPECT_EQ(fileBytes(), QByteArray("alt\r\nneu\r\n"));
    view.saveFile(path());
    EXPECT_EQ(fileBytes(), QByteArray("alt\r\nneu\r\n"));
}

// Like any log view it shows the newest line, also once it is first shown, unless the
// reader has scrolled back.
TEST(LogViewScrolling, FollowsTheNewestLineUnlessTheReaderScrolledBack) {
    LogView view;
    view.resize(300, 100);
    QStringList earlier;
    for (int i = 0; i < 200; ++i) {
        earlier.append(QString::number(i));
    }
    view.setLines(earlier);  // as a loaded log file
    view.appendLine(QStringLiteral("gestartet"));
    view.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "shown at the newest line";

    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int reading = bar->value();
    view.appendLine(QStringLiteral("neu"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), reading) << "the reader's place stays";

    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    view.appendLine(QStringLiteral("neuer"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The user may type into the log and leave the line open; the next line is a line of
// its own all the same.
TEST(LogViewTyping, AppendedLinesNeverJoinATypedLine) {
    LogView view;
    view.appendLine(QStringLiteral("a"));
    view.moveCursor(QTextCursor::End);
    view.insertPlainText(QStringLiteral("Notiz"));
    view.appendLines({QStringLiteral("b"), QString()});
    EXPECT_EQ(view.lines(), (QStringList{"a", "Notiz", "b", ""}));
}

// The server's view holds only the newest part of its log; the file holds all of it, at
// once as lines come and after every save, typed lines included.
TEST_F(LogViewTest, ABoundedViewLosesNoLineOfTheFile) {
    QStringList all;
    for (int i = 0; i < 300; ++i) {
        all.append(QStringLiteral("Kasse-%1: ").arg(i, 3, 10, QChar(u'0')) + QString(40, u'x'));
    }
    auto fileLines = [this] { return loadLogFile(path()); };
    {
        LogView view;
        view.mirrorInto(path(), 2000);
        view.appendLines(all.mid(0, 100));
        view.moveCursor(QTextCursor::End);
        view.insertPlainText(QStringLiteral("getippt\n"));
        view.appendLines(all.mid(100, 100));
        EXPECT_LE(view.document()->characterCount(), 2000);
        EXPECT_EQ(view.lines().last(), all[199]);
        QStringList expected = all.mid(0, 100) + QStringList{"getippt"} + all.mid(100, 100);
        EXPECT_EQ(fileLines(), expected) << "the typed line was saved before it left the view";
        view.saveFile(path());
        EXPECT_EQ(fileLines(), expected);
    }
    {
        // A big file loads as its newest lines; a save keeps the older ones in front.
        LogView view;
        view.mirrorInto(path(), 2000);
        view.loadFile(path());
        EXPECT_LE(view.document()->characterCount(), 2001);
        EXPECT_EQ(view.lines().last(), all[199]);
        view.appendLines(all.mid(200));
        view.saveFile(path());
        EXPECT_EQ(fileLines().size(), 301);
        EXPECT_EQ(fileLines().last(), all.last());
        view.clearLog();
        view.appendLine(QStringLiteral("neu"));
        view.saveFile(path());
        EXPECT_EQ(fileLines(), QStringList{QStringLiteral("neu")}) << "Löschen keeps its meaning";
    }
}

// A no-break space is a character of the log like any other, in the view and the file.
TEST_F(LogViewTest, KeepsNoBreakSpaces) {
    LogView view;
    view.appendLine(QStringLiteral("123\u00A0456"));
    EXPECT_EQ(view.lines(), QStringList{QStringLiteral("123\u00A0456")});
}

}  // namespace
