/*
 * Puts unsuitable things at the settings file's path and checks that a read falls back to the
 * caller's default and a write throws Failure. The tests cover a FIFO, a device link, an oversized
 * file, a read-only file and a missing folder, then the mode of a newly made file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include "FileInFolder.h"
#include "TestFiles.h"
#include "TestPrinters.h"

#include <QFile>

#include "common/Failure.h"
#include "common/SettingsFile.h"

// The settings file where POSIX files decide: FIFOs and devices, permissions.
namespace {

class SettingsFileTest : public FileInFolder {
protected:
    SettingsFileTest() : FileInFolder(QStringLiteral("QOB.D00")) {}
};

// What lies at the settings file's place may be anything but a settings file.
TEST_F(SettingsFileTest, OnlyARegularFileOfSaneSizeIsRead) {
    ASSERT_EQ(mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    SettingsFile fifo(path());
    EXPECT_EQ(fifo.readInteger(QStringLiteral("Statistik"), 7), 7) << "no wait for a writer";
    EXPECT_THROW(fifo.writeInteger(QStringLiteral("Statistik"), 1), Failure);
    ASSERT_TRUE(QFile::remove(path()));

    // /dev/zero has no end, so reading it to the end would never return.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path()));
    EXPECT_EQ(SettingsFile(path()).readInteger(QStringLiteral("Statistik"), 7), 7);
    EXPECT_THROW(SettingsFile(path()).writeInteger(QStringLiteral("Statistik"), 1), Failure);
    ASSERT_TRUE(QFile::remove(path()));

    // The entry is valid and comes first, so 7 instead of 3 shows that the whole file is refused,
    // not cut at a limit.
    putFile("[QOB]\r\nStatistik=3\r\n" + QByteArray(5 << 20, ';'));
    EXPECT_EQ(SettingsFile(path()).readInteger(QStringLiteral("Statistik"), 7), 7);
}

TEST_F(SettingsFileTest, RefusedWriteNamesTheFileAndKeepsEarlierKeys) {
    SettingsFile settings(path());
    settings.writeInteger(QStringLiteral("Form_Top"), 1);
    ASSERT_EQ(chmod(QFile::encodeName(path()).constData(), 0444), 0);
    try {
        settings.writeInteger(QStringLiteral("Form_Left"), 2);
        FAIL() << "a write-protected file took a write";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.text(),
                  QStringLiteral("In %1 kann nicht geschrieben werden").arg(path()));
    }
    // The exact bytes also rule out a half-written Form_Left.
    EXPECT_EQ(fileBytes(), QByteArray("[QOB]\r\nForm_Top=1\r\n"));

    const QString nowhere = m_dir.filePath(QStringLiteral("missing/QOB.D00"));
    EXPECT_THROW(SettingsFile(nowhere).writeBool(QStringLiteral("Logging"), true), Failure);
}

TEST_F(SettingsFileTest, ANewSettingsFileIsTheUsersAlone) {
    SettingsFile(path()).writeInteger(QStringLiteral("Statistik"), 5);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &info), 0);
    // The mask drops the file type bits: 0100600 becomes 0600. A mode of 0644 would fail here.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
