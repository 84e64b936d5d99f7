#include <gtest/gtest.h>

#include <sys/stat.h>
#include "FileInFolder.h"
#include "TestPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QScrollBar>
#include <QTextCursor>
#include <memory>

#include "common/Failure.h"
#include "common/LogFile.h"
#include "common/LogView.h"
#include "common/TextFile.h"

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
        view.show();  // a user types only into a view that is shown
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

// A log saved only now and then (the cleaner's): the lines that leave its bounded view wait
// in the file, and every save keeps them ahead of the view's, exactly.
TEST_F(LogViewTest, ABoundViewKeepsItsOlderLinesInTheFile) {
    QStringList all;
    for (int i = 0; i < 300; ++i) {
        all.append(QStringLiteral("12/15/26 10:%1 Log-> ").arg(i, 3, 10, QChar(u'0')) +
                   QString(30, u'x'));
    }
    auto fileLines = [this] { return QFile::exists(path()) ? loadLogFile(path()) : QStringList(); };
    QStringList expected = all.mid(0, 100) + QStringList{"getippt"} + all.mid(100, 100);
    {
        LogView view;
        view.boundInto(path(), 2000);
        view.appendLines(all.mid(0, 100));
        view.show();
        view.moveCursor(QTextCursor::End);
        view.insertPlainText(QStringLiteral("getippt\n"));
        view.appendLines(all.mid(100, 100));
        EXPECT_LE(view.document()->characterCount(), 2000);
        EXPECT_EQ(fileLines() + view.lines(), expected) << "between saves";
        view.saveFile(path());
        EXPECT_EQ(fileLines(), expected);
        // The lines saved with the view leave it later: they stay once, in their place.
        view.appendLines(all.mid(200, 50));
        expected += all.mid(200, 50);
        EXPECT_EQ(fileLines() + view.lines(), expected);
        view.saveFile(path());
        EXPECT_EQ(fileLines(), expected);
    }
    {
        // A big file loads as its newest lines; a load and a save change no byte.
        const QByteArray saved = fileBytes();
        LogView view;
        view.boundInto(path(), 2000);
        view.loadFile(path());
        EXPECT_LE(view.document()->characterCount(), 2001);
        EXPECT_EQ(view.lines().last(), expected.last());
        view.saveFile(path());
        EXPECT_EQ(fileBytes(), saved);
        view.clearLog();
        view.appendLine(QStringLiteral("neu"));
        view.saveFile(path());
        EXPECT_EQ(fileLines(), QStringList{QStringLiteral("neu")}) << "Löschen keeps its meaning";
    }
}

// The log a bounded view keeps in its file: after every save exactly the lines that left
// the view since "Löschen" or the load, then the view; between saves that, then every line
// appended since; whatever happened in between.
class MirroredLogTest : public LogViewTest {
protected:
    static QStringList numbered(const char* prefix, int from, int count) {
        QStringList lines;
        for (int i = from; i < from + count; ++i) {
            lines.append(QString::fromUtf8(prefix) +
                         QStringLiteral("%1 ").arg(i, 3, 10, QChar(u'0')) + QString(40, u'x'));
        }
        return lines;
    }
    std::unique_ptr<LogView> mirrored() const {
        auto view = std::make_unique<LogView>();
        view->mirrorInto(path(), 2000);
        view->loadFile(path());
        return view;
    }
};

TEST_F(MirroredLogTest, ClearedLinesStayClearedAndTrimmedOnesStay) {
    auto view = mirrored();
    view->appendLines(numbered("vor ", 0, 100));
    view->clearLog();
    const QStringList after = numbered("nach ", 0, 100);
    for (const QString& line : after) {
        view->appendLine(line);
    }
    ASSERT_LT(view->lines().size(), 100) << "the view was trimmed";
    view->saveFile(path());
    EXPECT_EQ(loadLogFile(path()), after);

    view->clearLog();
    view->appendLine(QStringLiteral("gespeichert"));
    view->saveFile(path());
    EXPECT_EQ(loadLogFile(path()), QStringList{QStringLiteral("gespeichert")});
}

// Copy-and-truncate rotation, or a file moved away and a new one made: the lines that were
// in it are the rotated file's; the log goes on in the new one, once and in order.
TEST_F(MirroredLogTest, AFileTruncatedOrReplacedFromOutsideStartsAnew) {
    for (const bool truncate : {true, false}) {
        QFile::remove(path());
        auto view = mirrored();
        view->appendLines(numbered("alt ", 0, 100));
        // What the view still holds is part of the log; what left it went with the file.
        const QStringList stillShown = view->lines();
        if (truncate) {
            QFile file(path());
            ASSERT_TRUE(file.resize(0));
        } else {
            ASSERT_TRUE(QFile::rename(path(), path() + QStringLiteral(".1")));
            ASSERT_TRUE(writeTestFile(path(), ""));
        }
        const QStringList fresh = numbered("neu ", 0, 10);
        view->appendLines(fresh);
        EXPECT_EQ(loadLogFile(path()), fresh) << "between saves, truncate " << truncate;
        view->appendLines(numbered("neu ", 10, 60));
        view->saveFile(path());
        EXPECT_EQ(loadLogFile(path()), stillShown + numbered("neu ", 0, 70))
            << "after the save, truncate " << truncate;
    }
}

// A file that could not be read at start keeps its lines ahead of the view's once it reads,
// at every later save too.
TEST_F(MirroredLogTest, AFileThatCouldNotBeReadKeepsItsLinesInFront) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("QOB_Log.D00")));
    LogView view;
    view.mirrorInto(path(), 2000);
    EXPECT_THROW(view.loadFile(path()), Failure);
    view.appendLine(QStringLiteral("neu"));
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("QOB_Log.D00")));
    putFile("alt\r\n");
    view.saveFile(path());
    EXPECT_EQ(fileBytes(), QByteArray("alt\r\nneu\r\n"));
    view.appendLine(QStringLiteral("danach"));
    view.saveFile(path());
    EXPECT_EQ(fileBytes(), QByteArray("alt\r\nneu\r\ndanach\r\n"));
}

// Files of older installations, bigger than the view: loaded, appended to, saved and loaded
// again, every line comes back as it was, and the file is UTF-8 from the first append on.
TEST_F(MirroredLogTest, OldFilesBiggerThanTheViewAreConvertedWhole) {
    QStringList old = numbered("M\u00fcller ", 0, 150);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"utf-16", encodeText(old.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"),
                              TextEncoding::Utf16LE)},
        {"windows-1252", old.join(QStringLiteral("\r\n")).toLatin1() + "\r\n"},
    };
    for (const auto& c : cases) {
        putFile(c.bytes);
        for (int start = 0; start < 3; ++start) {
            auto view = mirrored();
            view->appendLine(QStringLiteral("Start %1").arg(start));
            QStringList expected = old;
            for (int i = 0; i <= start; ++i) {
                expected.append(QStringLiteral("Start %1").arg(i));
            }
            EXPECT_EQ(QString::fromUtf8(fileBytes()),
                      expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))
                << c.name << " start " << start;
            view->saveFile(path());
            EXPECT_EQ(loadLogFile(path()), expected) << c.name << " start " << start;
        }
    }
}

// A save of a file that holds the log already writes nothing: a big log does not make the
// teardown slow.
TEST_F(MirroredLogTest, ASaveWritesOnlyWhatChanged) {
    auto view = mirrored();
    view->appendLines(numbered("a ", 0, 100));
    view->saveFile(path());
    const auto inode = [this] {
        struct stat info {};
        return stat(QFile::encodeName(path()).constData(), &info) == 0 ? info.st_ino : 0;
    };
    const QByteArray saved = fileBytes();
    const auto before = inode();
    view->appendLine(QStringLiteral("Server beendet"));
    view->saveFile(path());
    // Where the system numbers no files (Windows), only the bytes tell.
    const bool numbered = before != 0;
    EXPECT_TRUE(!numbered || inode() == before) << "the file was rewritten";
    EXPECT_EQ(fileBytes(), saved + "Server beendet\r\n");

    view->show();
    view->moveCursor(QTextCursor::End);
    view->insertPlainText(QStringLiteral("getippt\n"));
    view->saveFile(path());
    EXPECT_TRUE(!numbered || inode() != before) << "typed text is written by a save";
    EXPECT_TRUE(fileBytes().endsWith("getippt\r\n"));
}

// A no-break space is a character of the log like any other, in the view and the file.
TEST_F(LogViewTest, KeepsNoBreakSpaces) {
    LogView view;
    view.appendLine(QStringLiteral("123\u00A0456"));
    EXPECT_EQ(view.lines(), QStringList{QStringLiteral("123\u00A0456")});
}

}  // namespace
