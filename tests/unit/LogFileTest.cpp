#include <gtest/gtest.h>

#include <sys/stat.h>
#include "TestFiles.h"
#include "TestPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>

#include "Failure.h"
#include "FakePlatform.h"
#include "LogFile.h"
#include "LogView.h"
#include "TextFile.h"

namespace {

class LogFileTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("QOB_Log.D00")); }
    void putFile(const QByteArray& bytes) const { ASSERT_TRUE(writeTestFile(path(), bytes)); }
    QByteArray fileBytes() const { return readTestFile(path()); }

    platform::FakePlatform m_platform;
    QTemporaryDir m_dir;
};

struct LoadCase {
    const char* name;
    QByteArray bytes;
    QStringList lines;
};

TEST_F(LogFileTest, LoadHonoursMarksAndReadsOldFilesAsWindows1252) {
    const QStringList umlauts = {QStringLiteral("Gr\u00fc\u00dfe \u20ac"), QStringLiteral("x")};
    const LoadCase cases[] = {
        {"utf-8",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac\r\nx\r\n",
         umlauts},
        {"utf-8 mark",
         "\xef\xbb\xbfGr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac\r\nx",
         umlauts},
        {"utf-16 le", QByteArray("\xff\xfeG\0r\0\xfc\0\xdf\0e\0 \0\xac\x20\r\0\n\0x\0", 22),
         umlauts},
        {"utf-16 be", QByteArray("\xfe\xff\0G\0r\0\xfc\0\xdf\0e\0 \x20\xac\0\n\0x", 20), umlauts},
        {"windows-1252",
         "Gr\xfc\xdf"
         "e \x80\r\nx\r\n",
         umlauts},
        {"line breaks", "a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"empty", "", {}},
    };
    for (const LoadCase& c : cases) {
        putFile(c.bytes);
        EXPECT_EQ(loadLogFile(path()), c.lines) << c.name;
    }
}

TEST_F(LogFileTest, SaveWritesUtf8LinesEndedByCrLf) {
    const QStringList lines = {QStringLiteral("15.12.2026 10:30:00 Kasse M\u00fcller \u4e2d"),
                               QString(), QStringLiteral("Ende")};
    saveLogFile(path(), lines);
    EXPECT_EQ(
        fileBytes(),
        QStringLiteral("15.12.2026 10:30:00 Kasse M\u00fcller \u4e2d\r\n\r\nEnde\r\n").toUtf8());
    EXPECT_EQ(loadLogFile(path()), lines);

    saveLogFile(path(), {});
    EXPECT_EQ(fileBytes(), QByteArray());
}

TEST_F(LogFileTest, SaveKeepsPermissionsAndLeavesNoTemporaryFile) {
    putFile("old\r\n");
    ASSERT_EQ(chmod(QFile::encodeName(path()).constData(), 0640), 0);
    saveLogFile(path(), {QStringLiteral("new")});
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("QOB_Log.D00")});
}

// A save killed before its rename leaves its temporary file; the next save removes it,
// and only what matches its own naming.
TEST_F(LogFileTest, SaveRemovesTemporariesThatAKilledSaveLeft) {
    putFile("old\r\n");
    ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral(".QOB_Log.D00.a1B2c3")), "half"));
    ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral(".QOB_Logfile.D00.a1B2c3")), "x"));
    ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral(".QOB_Log.D00.keep")), "x"));
    saveLogFile(path(), {QStringLiteral("new")});
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".QOB_Log.D00.keep", ".QOB_Logfile.D00.a1B2c3", "QOB_Log.D00"}));
}

// A FIFO would hang the start, a device would never end.
TEST_F(LogFileTest, OnlyARegularFileIsLoaded) {
    ASSERT_EQ(mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    try {
        loadLogFile(path());
        FAIL() << "a FIFO loaded as a log file";
    } catch (const Failure& failure) {
        EXPECT_TRUE(failure.text().startsWith(
            QStringLiteral("Datei %1 kann nicht geöffnet werden. ").arg(path())));
    }
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path()));
    EXPECT_THROW(loadLogFile(path()), Failure);
}

TEST_F(LogFileTest, SaveThroughLinkChangesTheFileItNames) {
    const QString target = m_dir.filePath(QStringLiteral("real.log"));
    ASSERT_TRUE(QFile::link(target, path()));
    saveLogFile(path(), {QStringLiteral("a")});
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(loadLogFile(target), QStringList{QStringLiteral("a")});
}

TEST_F(LogFileTest, RefusedSaveNamesTheFileAndKeepsTheOldContent) {
    putFile("old\r\n");
    ASSERT_EQ(chmod(QFile::encodeName(path()).constData(), 0444), 0);
    try {
        saveLogFile(path(), {QStringLiteral("new")});
        FAIL() << "a write-protected log file was replaced";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.text(), QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
                                      .arg(path(), m_platform.errorText(EACCES)));
    }
    EXPECT_EQ(fileBytes(), QByteArray("old\r\n"));

    const QString nowhere = m_dir.filePath(QStringLiteral("missing/QOB_Log.D00"));
    EXPECT_THROW(saveLogFile(nowhere, {}), Failure);
}

TEST_F(LogFileTest, UnreadableFileNamesTheFileAndTheReason) {
    // A folder in the file's place cannot be read as a file, not even by root.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("QOB_Log.D00")));
    try {
        loadLogFile(path());
        FAIL() << "a folder loaded as a log file";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.text(), QStringLiteral("Datei %1 kann nicht geöffnet werden. %2")
                                      .arg(path(), m_platform.errorText(EISDIR)));
    }
}

TEST_F(LogFileTest, ViewNeverReplacesAFileItCouldNotRead) {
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
TEST_F(LogFileTest, ABoundedViewLosesNoLineOfTheFile) {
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
TEST_F(LogFileTest, ViewKeepsNoBreakSpaces) {
    LogView view;
    view.appendLine(QStringLiteral("123\u00A0456"));
    EXPECT_EQ(view.lines(), QStringList{QStringLiteral("123\u00A0456")});
}

TEST_F(LogFileTest, RelativeNameResolvesAgainstCurrentFolder) {
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    saveLogFile(QStringLiteral("QOB_Log.D00"), {QStringLiteral("hier")});
    QDir::setCurrent(previous);
    EXPECT_EQ(fileBytes(), QByteArray("hier\r\n"));
}

}  // namespace
