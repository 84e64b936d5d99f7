#include <gtest/gtest.h>

#include "LogFileInFolder.h"
#include "TestPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

#include "common/Failure.h"
#include "common/KeptLog.h"
#include "common/LogFile.h"
#include "common/LogStore.h"
#include "common/TextFile.h"

namespace {

using LogFileTest = LogFileInFolder;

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

// A kept log on the disk shows the newest lines, as loadLogFile reads them, and a save
// keeps every line, also when a line break falls on the edge of a piece the file is read
// in (1 MiB).
TEST_F(LogFileTest, AKeptLogShowsTheNewestLinesAndKeepsEveryLine) {
    constexpr qsizetype kPiece = 1 << 20;
    const struct {
        const char* name;
        QByteArray breakAtEdge;  // ends at byte kPiece - 1 or spans it
        qsizetype breakStart;
    } cases[] = {
        {"CR LF split", "\r\n", kPiece - 1},
        {"CR last", "\r", kPiece - 1},
        {"LF first", "\n", kPiece},
        {"CR CR", "\r\r", kPiece - 1},
    };
    for (const auto& c : cases) {
        QByteArray bytes = QByteArray(c.breakStart - 2, 'a') + "\xc3\xbc" + c.breakAtEdge +
                           "M\xc3\xbcller\r\nletzte";
        putFile(bytes);
        const QStringList all = loadLogFile(path());
        for (const auto keeping : {KeptLog::Keeping::EveryLine, KeptLog::Keeping::AtSaves}) {
            putFile(bytes);
            KeptLog log(diskLogStore(path()), path(), keeping, 14);  // the last two lines
            log.load();
            EXPECT_EQ(log.view(), all.mid(all.size() - 2)) << c.name;
            log.appendLine(QStringLiteral("neu"));
            log.save();
            EXPECT_EQ(loadLogFile(path()), all + QStringList{QStringLiteral("neu")}) << c.name;
        }
    }
}

// Whether bytes are in the format written now, fed in pieces, from a file's beginning or
// from its middle.
TEST(LogFormatTest, TellsTheFormatWrittenNowPieceByPiece) {
    const struct {
        const char* name;
        QList<QByteArray> pieces;
        bool midFile;
        bool current;
    } cases[] = {
        {"CR LF lines", {"a\r\nb\r\n"}, false, true},
        {"CR LF split between pieces", {"a\r", "\nb\r\n"}, false, true},
        {"UTF-8 split between pieces", {"M\xc3", "\xbcller\r\n"}, false, true},
        {"LF alone", {"a\r\nb\nc\r\n"}, false, false},
        {"CR alone", {"a\rb\r\n"}, false, false},
        {"CR at the very end", {"a\r\nb\r"}, false, false},
        {"a mark",
         {"\xEF\xBB\xBF"
          "a\r\n"},
         false,
         false},
        {"Windows-1252", {"B\xFCro\r\n"}, false, false},
        {"LF first in the middle of a file", {"\nb\r\n"}, true, true},
        {"a character begun before the middle", {"\x9c\xa4x\r\n"}, true, true},
        {"LF alone later in the middle", {"\nb\nc\r\n"}, true, false},
        {"a mark in the middle is a character",
         {"x\xEF\xBB\xBF"
          "a\r\n"},
         true,
         true},
    };
    for (const auto& c : cases) {
        FormatCheck check(c.midFile);
        bool current = true;
        for (const QByteArray& piece : c.pieces) {
            current = check.feed(piece) && current;
        }
        EXPECT_EQ(check.finish() && current, c.current) << c.name;
    }
}

// The server loads a large log's newest lines only and checks the rest as it reads it: an
// older installation's lines before the view stay as they are until then; in the view they
// make the whole file be written anew, as a whole check does.
TEST_F(LogFileTest, ALoadOfTheNewestLinesLeavesTheOlderPartAsItIs) {
    QByteArray current;
    for (int i = 0; i < 100; ++i) {
        current += "Kasse1: " + QByteArray::number(1000 + i) + "\r\n";
    }
    const QByteArray old = "B\xFCro: 1\nB\xFCro: 2\n";
    for (const auto check : {KeptLog::Check::Newest, KeptLog::Check::Whole}) {
        putFile(old + current);
        KeptLog log(diskLogStore(path()), path(), KeptLog::Keeping::EveryLine, 40);
        log.load(check);
        const QStringList lines = loadLogFile(path());
        if (check == KeptLog::Check::Newest) {
            EXPECT_EQ(fileBytes(), old + current);
        } else {
            EXPECT_EQ(lines.first(), QStringLiteral("Büro: 1"));
            EXPECT_EQ(fileBytes().left(10), QByteArray("B\xc3\xbcro: 1\r\n"));
        }
        ASSERT_FALSE(log.view().isEmpty());
        EXPECT_EQ(log.view(), lines.mid(lines.size() - log.view().size()));
        EXPECT_TRUE(fileBytes().mid(log.loadedFrom()).startsWith(log.view().first().toUtf8()));
    }
    putFile(current + old);
    KeptLog log(diskLogStore(path()), path(), KeptLog::Keeping::EveryLine, 40);
    log.load(KeptLog::Check::Newest);
    EXPECT_EQ(fileBytes(), current + "B\xc3\xbcro: 1\r\nB\xc3\xbcro: 2\r\n");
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

// Files are saved from threads besides the window's, which end again; two such threads
// ending at once after their saves must leave the program running.
TEST_F(LogFileTest, ThreadsThatSavedEndWithoutHarm) {
    const QString other = m_dir.filePath(QStringLiteral("other.D00"));
    for (int round = 0; round < 100; ++round) {
        std::thread first([this] { saveLogFile(path(), {QStringLiteral("a")}); });
        std::thread second([&other] { saveLogFile(other, {QStringLiteral("b")}); });
        first.join();
        second.join();
    }
    EXPECT_EQ(loadLogFile(path()), QStringList{QStringLiteral("a")});
    EXPECT_EQ(loadLogFile(other), QStringList{QStringLiteral("b")});
}

// A log file replaced whole while others act on it: what they append in the meantime goes
// into the new file after its content; a file moved away, removed or cut short meanwhile
// is not replaced, and the file that took its name keeps what it holds.
TEST_F(LogFileTest, AReplaceTakesUpNotesAndLeavesAFileThatChangedHands) {
    enum class Act { Note, MoveAway, Remove, Truncate };
    const struct {
        const char* name;
        Act act;
        int error;
        QByteArray named;
    } cases[] = {
        {"note", Act::Note, 0, "neu\r\nNotiz\n"},
        {"moved away", Act::MoveAway, platform::error::moved, "anderer\r\n"},
        {"removed", Act::Remove, platform::error::moved, {}},
        {"truncated", Act::Truncate, platform::error::moved, {}},
    };
    const QString away = path() + QStringLiteral(".1");
    for (const auto& c : cases) {
        QFile::remove(away);
        putFile("alt\r\n");
        const auto store = diskLogStore(path());
        platform::Carry carry{5};
        const int error = store->replace(
            [&](const LogStore::Put& put) {
                switch (c.act) {
                    case Act::Note:
                        EXPECT_TRUE(appendTestFile(path(), "Notiz\n"));
                        break;
                    case Act::MoveAway:
                        EXPECT_TRUE(QFile::rename(path(), away));
                        putFile("anderer\r\n");
                        break;
                    case Act::Remove:
                        EXPECT_TRUE(QFile::remove(path()));
                        break;
                    case Act::Truncate:
                        EXPECT_TRUE(QFile::resize(path(), 0));
                        break;
                }
                return put("neu\r\n");
            },
            carry);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(QFile::exists(path()) ? fileBytes() : QByteArray(), c.named) << c.name;
        EXPECT_EQ(carry.taken, c.act == Act::Note ? 6 : 0) << c.name;
        if (c.act == Act::MoveAway) {
            EXPECT_EQ(readTestFile(away), QByteArray("alt\r\n")) << c.name;
        }
        // Nothing of the replace stays behind.
        EXPECT_EQ(QDir(m_dir.path())
                      .entryList({QStringLiteral(".QOB_Log.D00.*")}, QDir::Files | QDir::Hidden),
                  QStringList())
            << c.name;
    }
}

// A save killed before its rename leaves its temporary file beside the log; the next
// start removes it, whether or not the log is ever saved again.
TEST_F(LogFileTest, ALoadRemovesTemporariesThatAKilledSaveLeft) {
    putFile("alt\r\n");
    ASSERT_TRUE(writeTestFile(m_dir.filePath(QStringLiteral(".QOB_Log.D00.a1B2c3")), "halb"));
    KeptLog log(diskLogStore(path()), path(), KeptLog::Keeping::EveryLine, 100);
    log.load();
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("QOB_Log.D00")});
    EXPECT_EQ(log.view(), QStringList{QStringLiteral("alt")});
}

TEST_F(LogFileTest, RelativeNameResolvesAgainstCurrentFolder) {
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    saveLogFile(QStringLiteral("QOB_Log.D00"), {QStringLiteral("hier")});
    QDir::setCurrent(previous);
    EXPECT_EQ(fileBytes(), QByteArray("hier\r\n"));
}

}  // namespace
