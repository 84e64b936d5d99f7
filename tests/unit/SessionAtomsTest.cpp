/*
 * Checks the marks by which running programs tell each other that a name is taken. A mark is a
 * file in a shared folder holding a process id and that process's start time, and it counts only
 * while that very process runs. The tests call find, claim and remove on a temporary folder, and
 * write records by hand or fork where another process must be the owner. The later tests cover
 * which folders and marks are accepted at all, and which folder is the default.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/desktop/SessionAtoms.h"

namespace {

using platform::SessionAtoms;

// The folder is only named here, not made, so a test that starts with claim also checks that claim
// creates it.
class SessionAtomsTest : public ::testing::Test {
protected:
    QString folder() const { return m_dir.filePath(QStringLiteral("atoms")); }
    QString entry(const QString& fileName) const { return folder() + u'/' + fileName; }
    static QByteArray startTimeOf(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray line = stat.readAll();
        // The program name in parentheses may itself hold spaces or brackets, so counting starts
        // after the last ')'. The first item there is field 3 of the stat line, which makes index
        // 19 field 22, the start time.
        return line.mid(line.lastIndexOf(')') + 2).split(' ').at(19);
    }
    // The file name must be the one SessionAtoms forms for the same name, here the case-folded
    // name plus ".atom". A failed ASSERT leaves only this helper, not the calling test.
    void putEntry(const QString& name, const QByteArray& record) const {
        QDir().mkpath(folder());
        QFile file(entry(name.toCaseFolded() + QStringLiteral(".atom")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(record);
    }

    QTemporaryDir m_dir;
    const QString m_name = QStringLiteral("Morvendel [QOB] v1.1");
};

TEST_F(SessionAtomsTest, AddedEntryIsSeenByOthersUntilDeleted) {
    SessionAtoms running(folder());
    EXPECT_EQ(running.find(m_name), 0);
    // An empty result becomes 0, so the range check below also catches a refused claim.
    const std::uint16_t atom = running.claim(m_name).value_or(0);
    EXPECT_GE(atom, 0xC000);

    SessionAtoms second(folder());
    EXPECT_EQ(second.find(m_name), atom);
    EXPECT_EQ(second.find(QStringLiteral("QOB-Server")), 0);
    // Both objects live in the same process, so ownership goes by the object that claimed, not by
    // the process id alone.
    second.remove(atom);  // not its own: stays
    EXPECT_EQ(running.find(m_name), atom);

    running.remove(atom);
    EXPECT_EQ(second.find(m_name), 0);

    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SessionAtomsTest, EntryOfEndedProcessCountsAsAbsent) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    // The start time must be read before waitpid: until then the ended child still has its /proc
    // entry, afterwards it is gone.
    const QByteArray started = startTimeOf(child);
    waitpid(child, nullptr, 0);
    putEntry(m_name, QByteArray::number(child) + ' ' + started + '\n');

    SessionAtoms atoms(folder());
    EXPECT_EQ(atoms.find(m_name), 0);
    // The dead process's mark must not block a new claim on the same name.
    const std::uint16_t atom = atoms.claim(m_name).value_or(0);
    ASSERT_NE(atom, 0);
    EXPECT_EQ(atoms.find(m_name), atom);

    // A process id used again by another process is not the owner either.
    putEntry(QStringLiteral("QOB-Server"), QByteArray::number(getpid()) + " 1\n");
    EXPECT_EQ(atoms.find(QStringLiteral("QOB-Server")), 0);
}

TEST_F(SessionAtomsTest, EntryOfAnotherRunningProcessIsKept) {
    // Process 1 runs as long as the system does, so its record stands for a living owner other
    // than this test.
    putEntry(m_name, "1 " + startTimeOf(1) + '\n');
    SessionAtoms atoms(folder());
    const std::uint16_t atom = atoms.find(m_name);
    ASSERT_NE(atom, 0);
    // An empty result means that another running process holds the name. A refused folder gives 0
    // instead, as the tests below expect.
    EXPECT_EQ(atoms.claim(m_name), std::nullopt);
    atoms.remove(atom);
    EXPECT_EQ(atoms.find(m_name), atom);
}

// Two programs starting at the same instant: exactly one gets the entry, twenty times.
TEST_F(SessionAtomsTest, OfTwoClaimsAtOnceExactlyOneWins) {
    for (int round = 0; round < 20; ++round) {
        // A new name each round keeps marks of earlier rounds from deciding this one.
        const QString name = QStringLiteral("Runde %1").arg(round);
        // Closing the write end of go starts both children, results brings back one byte from
        // each, and closing end lets them exit.
        int go[2];
        int results[2];
        int end[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(end), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = fork();
            if (child == 0) {
                // A child must close its own copies of the write ends, or its reads below would
                // never see the end of the pipe.
                close(go[1]);
                close(end[1]);
                char byte = 0;
                // The read returns 0 once the last write end is closed, which releases both
                // children together.
                bool ok = read(go[0], &byte, 1) == 0;
                byte = SessionAtoms(folder()).claim(name) ? '1' : '0';
                ok = write(results[1], &byte, 1) == 1 && ok;
                // The winner holds its entry while the other looks.
                ok = read(end[0], &byte, 1) == 0 && ok;
                // A failed check in the child would not reach the parent's test result, so the
                // exit code carries it.
                _exit(ok ? 0 : 1);
            }
        }
        close(go[0]);
        close(go[1]);
        char got[2] = {};
        ASSERT_EQ(read(results[0], &got[0], 1), 1);
        ASSERT_EQ(read(results[0], &got[1], 1), 1);
        // Only after both answers are in: a winner that exited earlier would leave a mark that
        // counts as absent, and the second claim could rightly succeed too.
        close(end[1]);
        for (const pid_t child : children) {
            int status = -1;
            waitpid(child, &status, 0);
            EXPECT_EQ(status, 0);
        }
        for (const int fd : {results[0], results[1], end[0]}) {
            close(fd);
        }
        EXPECT_EQ((got[0] == '1') + (got[1] == '1'), 1) << "round " << round;
    }
}

TEST_F(SessionAtomsTest, NamesStayInsideTheFolderAndUnsafeFolderIsRefused) {
    SessionAtoms atoms(folder());
    ASSERT_NE(atoms.claim(QStringLiteral("../../escape/..")).value_or(0), 0);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("atoms")});

    const QString open = m_dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    // Set by chmod because the umask would take bits away from a mode given at creation.
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0777), 0);
    EXPECT_EQ(SessionAtoms(open).claim(m_name), 0);
}

// Another local user must not keep the programs from starting with a mark of its own.
TEST_F(SessionAtomsTest, MarkOrFolderOthersControlIsNotTrusted) {
    const QByteArray running = "1 " + startTimeOf(1) + '\n';
    putEntry(m_name, running);
    const QByteArray markPath = QFile::encodeName(entry(m_name.toCaseFolded() + ".atom"));
    const QByteArray folderPath = QFile::encodeName(folder());

    ASSERT_EQ(chmod(folderPath.constData(), 0777), 0);
    EXPECT_EQ(SessionAtoms(folder()).find(m_name), 0) << "a folder others can write";
    ASSERT_EQ(chmod(folderPath.constData(), 0700), 0);
    // With the mode restored the same mark is found again, so the 0 above came from the folder's
    // mode and not from the record.
    ASSERT_NE(SessionAtoms(folder()).find(m_name), 0);

    // A link in the mark's place is no mark, wherever it points.
    const QString target = m_dir.filePath(QStringLiteral("elsewhere"));
    // The moved file keeps its valid record, so only the link can be the reason for the 0.
    ASSERT_TRUE(QFile::rename(QFile::decodeName(markPath), target));
    ASSERT_TRUE(QFile::link(target, QFile::decodeName(markPath)));
    EXPECT_EQ(SessionAtoms(folder()).find(m_name), 0);
    ASSERT_TRUE(QFile::remove(QFile::decodeName(markPath)));

    // Giving files to another user needs root. The checks above have run by then, even though the
    // test is reported as skipped.
    if (geteuid() != 0) {
        GTEST_SKIP() << "marks and folders of another user need root to be made";
    }
    constexpr uid_t kOtherUser = 54321;
    putEntry(m_name, running);
    ASSERT_EQ(chown(markPath.constData(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(SessionAtoms(folder()).find(m_name), 0) << "another user's mark";
    // The mark goes back to root first, so that the folder's owner is the only thing wrong in the
    // next check.
    ASSERT_EQ(chown(markPath.constData(), 0, 0), 0);
    ASSERT_EQ(chown(folderPath.constData(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(SessionAtoms(folder()).find(m_name), 0) << "another user's folder";
    EXPECT_EQ(SessionAtoms(folder()).claim(m_name), 0);
}

// Without a runtime folder of the session's own (cron, su), the marks go to the user's
// cache folder, not to a name in the shared temp directory that another user can take.
TEST_F(SessionAtomsTest, DefaultFolderIsOneOnlyTheUserCanChange) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    const QString own = m_dir.filePath(QStringLiteral("runtime"));
    const QString open = m_dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(chmod(QFile::encodeName(own).constData(), 0700), 0);
    // Writable by all with the sticky bit, as a shared temp directory is; the sticky bit does not
    // make it acceptable.
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 01777), 0);
    const QString cacheFolder = m_dir.filePath(QStringLiteral("cache"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheFolder));

    const struct {
        const char* runtime;
        QString expected;
    } cases[] = {
        {"runtime", own + QStringLiteral("/qob-atoms")},
        {"open", cacheFolder + QStringLiteral("/qob-atoms")},
        {nullptr, cacheFolder + QStringLiteral("/qob-atoms")},
    };
    for (const auto& c : cases) {
        if (c.runtime == nullptr) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath(c.runtime)));
        }
        EXPECT_EQ(SessionAtoms::defaultFolder(), c.expected) << (c.runtime ? c.runtime : "unset");
    }
    // The variable is still unset from the last case, and the cache folder does not exist yet, so
    // claim has to make both levels.
    EXPECT_NE(SessionAtoms(SessionAtoms::defaultFolder()).claim(m_name).value_or(0), 0);
    for (const auto& [name, value] :
         {std::pair{"XDG_RUNTIME_DIR", runtime}, {"XDG_CACHE_HOME", cache}}) {
        // A null value means the variable was not set before, so it is unset again rather than
        // left empty. The ASSERTs all stand before the first change, since a failing one would
        // return without this restore.
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
}

}  // namespace
