#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "LogFileInFolder.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/Failure.h"
#include "common/LogFile.h"

// The log file where POSIX files decide: permissions, FIFOs and devices, links, other users.
namespace {

using LogFileTest = LogFileInFolder;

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

TEST_F(LogFileTest, NewFilesAreTheUsersAloneAndOldOnesKeepTheirMode) {
    const auto modeOf = [](const QString& file) {
        struct stat info {};
        return stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    saveLogFile(path(), {QStringLiteral("a")});
    EXPECT_EQ(modeOf(path()), 0600u);

    const QString appended = m_dir.filePath(QStringLiteral("QOB_Logfile.D00"));
    appendThroughLog(appended, QStringLiteral("b"));
    EXPECT_EQ(modeOf(appended), 0600u);
    ASSERT_EQ(chmod(QFile::encodeName(appended).constData(), 0644), 0);
    appendThroughLog(appended, QStringLiteral("c"));
    EXPECT_EQ(modeOf(appended), 0644u);
    EXPECT_EQ(readTestFile(appended), QByteArray("b\r\nc\r\n"));
}

// Another local user plants a link in a folder everyone can write (sticky, as /tmp is),
// where a program is started: the link must not take the write into a file of its choice.
// The kernel follows such a link only for its owner or the folder's; so must the programs.
class PlantedLinkTest : public LogFileTest {
protected:
    static constexpr uid_t kOtherUser = 54321;

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a link of another user needs root to be made (lchown)";
        }
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("private")));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("shared")));
        ASSERT_EQ(chmod(QFile::encodeName(shared()).constData(), 01777), 0);
    }
    QString shared() const { return m_dir.filePath(QStringLiteral("shared")); }
    QString victim() const { return m_dir.filePath(QStringLiteral("private/planted.txt")); }
    QString plant(const QString& name, const QString& target, uid_t owner) const {
        const QString link = shared() + u'/' + name;
        EXPECT_TRUE(QFile::link(target, link));
        EXPECT_EQ(lchown(QFile::encodeName(link).constData(), owner, owner), 0);
        return link;
    }
};

TEST_F(PlantedLinkTest, LinkOfAnotherUserInASharedFolderIsNotFollowed) {
    const QString link = plant(QStringLiteral("QOB_Logfile.D00"), victim(), kOtherUser);
    try {
        saveLogFile(link, {QStringLiteral("[Desktop Entry]"), QStringLiteral("Exec=sh -c id")});
        FAIL() << "the save followed another user's link";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.text(), QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
                                      .arg(link, m_platform.errorText(EACCES)));
    }
    appendThroughLog(link, QStringLiteral("Exec=sh -c id"));
    EXPECT_FALSE(QFile::exists(victim()));
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link itself is left as it is";
    EXPECT_EQ(QDir(shared()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("QOB_Logfile.D00")})
        << "no temporary file is left behind";

    // Behind a link of the user's own, the other user's link is still not followed.
    const QString own = m_dir.filePath(QStringLiteral("QOB_Log.D00"));
    ASSERT_TRUE(QFile::link(link, own));
    EXPECT_THROW(saveLogFile(own, {QStringLiteral("x")}), Failure);
    EXPECT_FALSE(QFile::exists(victim()));
}

TEST_F(PlantedLinkTest, LinkTheKernelWouldFollowIsFollowed) {
    // The user's own link in the shared folder.
    saveLogFile(plant(QStringLiteral("own"), victim(), geteuid()), {QStringLiteral("a")});
    EXPECT_EQ(readTestFile(victim()), QByteArray("a\r\n"));
    // Another user's link in a folder that is not shared.
    const QString link = m_dir.filePath(QStringLiteral("private/QOB_Log.D00"));
    ASSERT_TRUE(QFile::link(victim(), link));
    ASSERT_EQ(lchown(QFile::encodeName(link).constData(), kOtherUser, kOtherUser), 0);
    appendThroughLog(link, QStringLiteral("b"));
    EXPECT_EQ(readTestFile(victim()), QByteArray("a\r\nb\r\n"));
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

}  // namespace
