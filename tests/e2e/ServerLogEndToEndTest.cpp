#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HeadlessServer.h"
#include "TestFiles.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>
#include <algorithm>

// The real QOB_Server's log file on the paths where others change it or the disk fails:
// every line answered "OK", every line the file held, and every note someone appended is
// in the file once, whole and in its order, whatever happens in between.
namespace {

using headless::connectToServer;

// Sends the lines on one connection as fast as it takes them and reads the answers: the
// number answered "OK", which are the first ones (after a line it could not keep, the
// server answers none of the others).
qsizetype reportAll(const QList<QByteArray>& lines) {
    const int fd = connectToServer();
    if (fd < 0) {
        return 0;
    }
    QByteArray out;
    for (const QByteArray& line : lines) {
        out += line + "\r\n";
    }
    qsizetype sent = 0;
    QByteArray answers;
    QElapsedTimer quiet;
    quiet.start();
    while (answers.size() < 4 * lines.size() && quiet.elapsed() < 5000) {
        pollfd wait{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
        if (::poll(&wait, 1, 50) <= 0) {
            continue;
        }
        if ((wait.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(
                fd, out.constData() + sent,
                static_cast<size_t>(std::min<qsizetype>(out.size() - sent, 65536)), MSG_NOSIGNAL);
            sent += std::max<ssize_t>(n, 0);
        }
        if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            answers.append(buffer, n);
            quiet.restart();
        }
    }
    ::close(fd);
    return answers.count("OK\r\n");
}

QList<QByteArray> numbered(const char* prefix, int from, int count, int width = 60) {
    QList<QByteArray> lines;
    for (int i = from; i < from + count; ++i) {
        lines.append(prefix + QByteArray::number(i).rightJustified(6, '0') + ' ' +
                     QByteArray(width, static_cast<char>('a' + i % 26)));
    }
    return lines;
}

QByteArray asFile(const QList<QByteArray>& lines) {
    QByteArray bytes;
    for (const QByteArray& line : lines) {
        bytes += line + "\r\n";
    }
    return bytes;
}

QList<QByteArray> linesOf(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (QByteArray& line : lines) {
        // An administrator's note keeps the bare LF it was written with until the server
        // writes the file anew, which a kill may come before.
        EXPECT_TRUE(line.endsWith('\r') || line.startsWith("Notiz: "))
            << "a line without its CR LF: " << line.left(40).toStdString();
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    return lines;
}

// Each line of `kept` is in `file` once and in its order; no line of `mine` (the lines
// this test wrote, under their prefixes) is there but those.
void expectKept(const QList<QByteArray>& file, const QList<QByteArray>& kept,
                const QList<QByteArray>& prefixes) {
    const QSet<QByteArray> wanted(kept.begin(), kept.end());
    QHash<QByteArray, qsizetype> at;
    for (qsizetype i = 0; i < file.size(); ++i) {
        if (wanted.contains(file[i]) && at.contains(file[i])) {
            ADD_FAILURE() << "doubled: " << file[i].left(40).toStdString();
        }
        at.insert(file[i], i);
    }
    qsizetype previous = -1;
    qsizetype missing = 0;
    qsizetype misplaced = 0;
    for (const QByteArray& line : kept) {
        const auto found = at.constFind(line);
        if (found == at.constEnd()) {
            ++missing;
            continue;
        }
        misplaced += *found < previous ? 1 : 0;
        previous = *found;
    }
    EXPECT_EQ(missing, 0) << "lines lost of " << kept.size();
    EXPECT_EQ(misplaced, 0) << "lines out of their order";
    for (const QByteArray& line : file) {
        const bool ours =
            std::any_of(prefixes.begin(), prefixes.end(),
                        [&](const QByteArray& prefix) { return line.contains(prefix); });
        EXPECT_TRUE(!ours || wanted.contains(line))
            << "torn or not kept: " << line.left(60).toStdString();
    }
}

class ServerLogEndToEndTest : public headless::HeadlessServer {
protected:
    // The server says every line on its standard output as well; the file is what counts.
    ServerLogEndToEndTest() { m_server.setStandardOutputFile(QProcess::nullDevice()); }

    QString logPath() const { return m_dir.filePath(QStringLiteral("QOB_Logfile.D00")); }

    void end(bool kill) {
        ::kill(static_cast<pid_t>(m_server.processId()), kill ? SIGKILL : SIGTERM);
        ASSERT_TRUE(m_server.waitForFinished(30000));
        if (!kill) {
            EXPECT_EQ(m_server.exitCode(), 0);
        }
    }

    // Each line waits for its answer, as a cleaner's does; after a line that gets none the
    // next goes on a new connection. The lines answered "OK".
    QList<QByteArray> reportOneByOne(const QList<QByteArray>& lines) {
        QList<QByteArray> answered;
        headless::OneByOne cleaner;
        for (const QByteArray& line : lines) {
            if (cleaner.report(line, 2000)) {
                answered.append(line);
            }
        }
        return answered;
    }

    // Sends the lines in batches on connections of their own, each batch as fast as the
    // connection takes it; the lines answered "OK". Only where every line is kept: a
    // connection the server ends may take answers with it.
    QList<QByteArray> reportInBatches(const QList<QByteArray>& lines, qsizetype batch = 500) {
        QList<QByteArray> answered;
        for (qsizetype from = 0; from < lines.size(); from += batch) {
            const QList<QByteArray> some = lines.mid(from, batch);
            answered.append(some.mid(0, reportAll(some)));
        }
        return answered;
    }
};

// A disk-full spell while the log is bigger than the view: nothing is answered while the
// disk is full, part of the traffic when space comes back in part, all of it once space is
// back; then the server ends. Every old and every answered line is in the file.
TEST_F(ServerLogEndToEndTest, ADiskFullSpellLosesNoAnsweredAndNoOldLine) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a small disk of its own (tmpfs in a mount namespace) needs root";
    }
    const QList<QByteArray> old = numbered("alt ", 0, 40000);
    const QString oldFile = m_dir.filePath(QStringLiteral("old"));
    ASSERT_TRUE(writeTestFile(oldFile, asFile(old)));
    const QString disk = m_dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_NO_FATAL_FAILURE(
        startServer({QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("sh"),
                     QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs -o size=16m qob \"$0\" && cp \"$1\" "
                                    "\"$0/QOB_Logfile.D00\" && cd \"$0\" && exec \"$2\""),
                     disk, oldFile},
                    QProcess::SeparateChannels));
    const QString inside = QStringLiteral("/proc/%1/root%2").arg(m_server.processId()).arg(disk);
    QList<QByteArray> answered = reportInBatches(numbered("Kasse-7: ", 0, 1000));
    EXPECT_EQ(answered.size(), 1000);

    // Full: a filler takes every byte that is left.
    const QByteArray filler = QFile::encodeName(inside + QStringLiteral("/filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray block(65536, 'x');
    off_t filled = 0;
    for (ssize_t n = 1; n > 0; filled += std::max<ssize_t>(n, 0)) {
        n = ::write(fd, block.constData(), static_cast<size_t>(block.size()));
    }
    for (char byte = 'x'; ::write(fd, &byte, 1) == 1; ++filled) {
    }
    // What is left of the file's last page takes a few lines.
    const QList<QByteArray> whileFull = reportOneByOne(numbered("Kasse-7: ", 1000, 200));
    EXPECT_LT(whileFull.size(), 100) << " answered on a full disk";
    answered += whileFull;

    // Space in part: room for more lines than the view sheds at once, not for the log whole.
    ASSERT_EQ(::ftruncate(fd, filled - 1024 * 1024), 0);
    const QList<QByteArray> inPart = reportOneByOne(numbered("Kasse-7: ", 1200, 16000));
    EXPECT_GT(inPart.size(), 10000);
    EXPECT_LT(inPart.size(), 16000);
    answered += inPart;

    // Space back whole: enough lines that the view sheds its oldest.
    ::close(fd);
    ASSERT_EQ(::unlink(filler.constData()), 0);
    const QList<QByteArray> after = numbered("Kasse-7: ", 17200, 30000);
    answered += reportInBatches(after);
    EXPECT_EQ(answered.size(), 1000 + whileFull.size() + inPart.size() + 30000);

    const QByteArray file = readTestFile(inside + QStringLiteral("/QOB_Logfile.D00"));
    ASSERT_NO_FATAL_FAILURE(end(false));
    expectKept(linesOf(file), old + answered, {"alt ", "Kasse-7: "});
}

struct NoteCase {
    const char* name;
    bool kill;
};

class OutsideNoteTest : public ServerLogEndToEndTest,
                        public ::testing::WithParamInterface<NoteCase> {};

// An administrator's note appended while the server runs (with `echo >>`, a bare LF): the
// history older than the view, every answered line and the note stay, at a kill as well.
TEST_P(OutsideNoteTest, KeepsTheHistoryTheNoteAndEveryAnsweredLine) {
    const QList<QByteArray> old = numbered("alt ", 0, 60000);
    ASSERT_TRUE(writeTestFile(logPath(), asFile(old)));
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::SeparateChannels));
    QList<QByteArray> answered = reportInBatches(numbered("Kasse-2: ", 0, 20000));
    {
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("Notiz: Kasse 2 neu aufgesetzt\n");
    }
    answered += reportInBatches(numbered("Kasse-2: ", 20000, 20000));
    ASSERT_EQ(answered.size(), 40000);
    ASSERT_NO_FATAL_FAILURE(end(GetParam().kill));
    const QList<QByteArray> file = linesOf(readTestFile(logPath()));
    expectKept(file, old + answered, {"alt ", "Kasse-2: "});
    EXPECT_EQ(file.count("Notiz: Kasse 2 neu aufgesetzt"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, OutsideNoteTest,
                         ::testing::Values(NoteCase{"Terminate", false}, NoteCase{"Kill", true}),
                         [](const auto& test) { return std::string(test.param.name); });

enum class Rotation { Rename, CopyTruncate, Remove };

class RotationTest : public ServerLogEndToEndTest,
                     public ::testing::WithParamInterface<Rotation> {};

// A log rotated from outside between two batches: what went into the rotated file stays
// there, what comes after goes into the new one, and no line is in both.
TEST_P(RotationTest, NoLineIsInBothFiles) {
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::SeparateChannels));
    const QList<QByteArray> before = reportInBatches(numbered("Kasse-3: ", 0, 1000));
    ASSERT_EQ(before.size(), 1000);
    const QString rotated = logPath() + QStringLiteral(".1");
    switch (GetParam()) {
        case Rotation::Rename:
            ASSERT_TRUE(QFile::rename(logPath(), rotated));
            break;
        case Rotation::CopyTruncate:
            ASSERT_TRUE(QFile::copy(logPath(), rotated));
            ASSERT_EQ(::truncate(QFile::encodeName(logPath()).constData(), 0), 0);
            break;
        case Rotation::Remove:
            ASSERT_TRUE(QFile::remove(logPath()));
            break;
    }
    const QList<QByteArray> after = reportInBatches(numbered("Kasse-3: ", 1000, 1000));
    ASSERT_EQ(after.size(), 1000);
    ASSERT_NO_FATAL_FAILURE(end(false));
    const QList<QByteArray> current = linesOf(readTestFile(logPath()));
    const QList<QByteArray> old = linesOf(readTestFile(rotated));
    const QSet<QByteArray> inCurrent(current.begin(), current.end());
    for (const QByteArray& line : old) {
        EXPECT_FALSE(line.contains("Kasse-3: ") && inCurrent.contains(line))
            << "in both files: " << line.left(20).toStdString();
    }
    if (GetParam() == Rotation::Remove) {
        expectKept(current, after, {"Kasse-3: "});
    } else {
        expectKept(old + current, before + after, {"Kasse-3: "});
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RotationTest,
                         ::testing::Values(Rotation::Rename, Rotation::CopyTruncate,
                                           Rotation::Remove),
                         [](const auto& test) {
                             return std::string(test.param == Rotation::Rename ? "Rename"
                                                : test.param == Rotation::CopyTruncate
                                                    ? "CopyTruncate"
                                                    : "Remove");
                         });

// An old log whose lines hold Unicode line and paragraph separators and NEL, bigger than
// the view: no line is torn and every answered line is kept.
TEST_F(ServerLogEndToEndTest, SeparatorsInsideOldLinesTearNothing) {
    QList<QByteArray> old = numbered("alt ", 0, 40000);
    const QList<QByteArray> separators{"\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85"};
    for (qsizetype i = 0; i < old.size(); i += 7) {
        old[i].insert(10, separators[(i / 7) % 3] + "weiter ");
    }
    ASSERT_TRUE(writeTestFile(logPath(), asFile(old)));
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::SeparateChannels));
    const QList<QByteArray> answered = reportInBatches(numbered("Kasse-4: ", 0, 30000));
    ASSERT_EQ(answered.size(), 30000);
    ASSERT_NO_FATAL_FAILURE(end(false));
    expectKept(linesOf(readTestFile(logPath())), old + answered, {"alt ", "Kasse-4: "});
}

// A log made read-only while the server runs is still written through the file it holds
// open: what is answered is in the file.
TEST_F(ServerLogEndToEndTest, ALogMadeReadOnlyWhileRunningKeepsWhatIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::SeparateChannels));
    QList<QByteArray> answered = reportInBatches(numbered("Kasse-5: ", 0, 100));
    ASSERT_EQ(::chmod(QFile::encodeName(logPath()).constData(), 0444), 0);
    answered += reportInBatches(numbered("Kasse-5: ", 100, 100));
    EXPECT_EQ(answered.size(), 200);
    ASSERT_NO_FATAL_FAILURE(end(false));
    expectKept(linesOf(readTestFile(logPath())), answered, {"Kasse-5: "});
}

enum class Meanwhile { Note, Rename };

class StartUpConversionTest : public ServerLogEndToEndTest,
                              public ::testing::WithParamInterface<Meanwhile> {
protected:
    // The server's temporary file beside the log: it writes the log anew.
    bool writingAnew() const {
        return !QDir(m_dir.path())
                    .entryList({QStringLiteral(".QOB_Logfile.D00.*")}, QDir::Files | QDir::Hidden)
                    .isEmpty();
    }
};

// An old log with an older installation's line ends (LF alone), big enough that the
// server takes a while to write it anew at its start. What others do meanwhile stays
// theirs: a note appended is in the log once; after a rotation by renaming, the rotated
// file keeps the old lines and the new log gets none of them.
TEST_P(StartUpConversionTest, WhatOthersDoMeanwhileStays) {
    const QList<QByteArray> old = numbered("alt ", 0, 800000);
    QByteArray bytes;
    for (const QByteArray& line : old) {
        bytes += line + '\n';
    }
    ASSERT_TRUE(writeTestFile(logPath(), bytes));
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::SeparateChannels, false));
    QElapsedTimer waited;
    waited.start();
    while (!writingAnew() && waited.elapsed() < 30000) {
        QThread::usleep(200);
    }
    ASSERT_TRUE(writingAnew()) << "the old log was not written anew";
    const QString rotated = logPath() + QStringLiteral(".1");
    if (GetParam() == Meanwhile::Note) {
        ASSERT_TRUE(appendTestFile(logPath(), "Notiz: Umstellung laeuft\n"));
    } else {
        ASSERT_TRUE(QFile::rename(logPath(), rotated));
        ASSERT_TRUE(writeTestFile(logPath(), {}));
    }
    EXPECT_TRUE(writingAnew()) << "the act came after the new log was in place";
    ASSERT_TRUE(headless::listensWithin(60000));
    const QList<QByteArray> answered = reportOneByOne(numbered("Kasse-7: ", 0, 10));
    ASSERT_EQ(answered.size(), 10);
    ASSERT_NO_FATAL_FAILURE(end(false));
    const QList<QByteArray> file = linesOf(readTestFile(logPath()));
    if (GetParam() == Meanwhile::Note) {
        expectKept(file, old + answered, {"alt ", "Kasse-7: "});
        EXPECT_EQ(file.count("Notiz: Umstellung laeuft"), 1);
    } else {
        expectKept(file, answered, {"alt ", "Kasse-7: "});
        EXPECT_EQ(readTestFile(rotated), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Acts, StartUpConversionTest,
                         ::testing::Values(Meanwhile::Note, Meanwhile::Rename),
                         [](const auto& test) {
                             return std::string(test.param == Meanwhile::Note ? "Note" : "Rename");
                         });

// A save killed before its rename left its temporary file beside the log: the next start
// removes it.
TEST_F(ServerLogEndToEndTest, AStartRemovesWhatAKilledSaveLeft) {
    ASSERT_TRUE(writeTestFile(logPath(), "alt\r\n"));
    const QString left = m_dir.filePath(QStringLiteral(".QOB_Logfile.D00.Ab12Cd"));
    ASSERT_TRUE(writeTestFile(left, "alt\r\nhal"));
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::SeparateChannels));
    EXPECT_FALSE(QFile::exists(left));
    ASSERT_NO_FATAL_FAILURE(end(false));
    EXPECT_TRUE(readTestFile(logPath()).startsWith("alt\r\n"));
}

// A folder where the log should be: said as what it is, and no line is answered.
TEST_F(ServerLogEndToEndTest, AFolderInPlaceOfTheLogIsSaidAndNothingIsAnswered) {
    ASSERT_TRUE(QDir().mkpath(logPath()));
    const QString said = m_dir.filePath(QStringLiteral("said"));
    m_server.setStandardOutputFile(said);
    ASSERT_NO_FATAL_FAILURE(startServer({}, QProcess::MergedChannels));
    EXPECT_EQ(reportAll(numbered("Kasse-6: ", 0, 1)), 0);
    ASSERT_NO_FATAL_FAILURE(end(false));
    const QByteArray output = readTestFile(said);
    // At the start, and for the line that could not be kept.
    EXPECT_TRUE(output.contains("kann nicht geöffnet werden. Is a directory"))
        << output.toStdString();
    EXPECT_TRUE(output.contains("kann nicht geschrieben werden. Is a directory"))
        << output.toStdString();
}

}  // namespace
