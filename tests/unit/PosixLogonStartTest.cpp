#include <gtest/gtest.h>

#include "TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/LogonStart.h"

// QOB's logon start as the desktops that follow the XDG autostart rules see it: the
// user's own entry in place of the system's, hidden entries starting nothing.
namespace {

using platform::logonStart;
using platform::setLogonStart;

const QString kName = QStringLiteral("QOB");

class LogonStartTest : public ::testing::Test {
protected:
    QString own() const { return m_dir.filePath(QStringLiteral("config/autostart/qob.desktop")); }
    QString system() const {
        return m_dir.filePath(QStringLiteral("etc-xdg/autostart/qob.desktop"));
    }
    void putEntry(const QString& path, const QByteArray& bytes) const {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(writeTestFile(path, bytes));
    }

    QTemporaryDir m_dir;
    OwnSettingsFolders m_settingsFolders{m_dir.path()};
};

const QByteArray kPackaged =
    "# comment\n[Desktop Entry]\nType=Application\nName=QOB\nExec=QOB\nHidden=true\n";

// Whatever the system's entry says, the user's choice holds, with an entry of his own only
// where the system's would decide otherwise.
TEST_F(LogonStartTest, TheUsersChoiceHoldsOverTheSystemsEntry) {
    enum class System { None, Hidden, Shown };
    const struct {
        System system;
        bool on;
        bool ownEntry;
    } cases[] = {
        {System::None, true, true},     {System::None, false, false}, {System::Hidden, true, true},
        {System::Hidden, false, false}, {System::Shown, true, false}, {System::Shown, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "system " << static_cast<int>(c.system) << ", on " << c.on);
        QFile::remove(system());
        if (c.system != System::None) {
            putEntry(system(), c.system == System::Hidden
                                   ? kPackaged
                                   : QByteArray(kPackaged).replace("Hidden=true\n", ""));
        }
        // From the opposite state, so that each case changes something.
        ASSERT_EQ(setLogonStart(kName, QStringLiteral("/usr/bin/QOB"), !c.on), 0);
        ASSERT_EQ(logonStart(kName).on, !c.on);
        ASSERT_EQ(setLogonStart(kName, QStringLiteral("/usr/bin/QOB"), c.on), 0);
        EXPECT_EQ(logonStart(kName).on, c.on);
        EXPECT_FALSE(logonStart(kName).fixed);
        EXPECT_EQ(QFile::exists(own()), c.ownEntry);
        if (c.ownEntry) {
            QProcess validate;
            validate.start(QStringLiteral("desktop-file-validate"), {own()});
            ASSERT_TRUE(validate.waitForFinished(10000));
            EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
        }
    }
}

// Entries a user or another program wrote by hand.
TEST_F(LogonStartTest, EntriesAsOthersWriteThem) {
    const struct {
        const char* entry;
        bool on;
    } cases[] = {
        {"[Desktop Entry]\nExec=QOB\n", true},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        // Only the entry's own group counts.
        {"[Desktop Entry]\nExec=QOB\n[Desktop Action Neu]\nHidden=true\n", true},
        {"", true},
    };
    putEntry(system(), kPackaged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        putEntry(own(), c.entry);
        EXPECT_EQ(logonStart(kName).on, c.on);
    }
}

// The program's path, whatever it holds, comes back as the one argument the desktop runs.
TEST_F(LogonStartTest, TheProgramsPathIsQuotedForTheExecKey) {
    const QString program =
        m_dir.filePath(QStringLiteral("Mein Ordner/$HOME \"x\" 100% `a`\\b/QOB"));
    ASSERT_EQ(setLogonStart(kName, program, true), 0);
    QByteArray exec;
    for (const QByteArray& line : readTestFile(own()).split('\n')) {
        if (line.startsWith("Exec=")) {
            exec = line.mid(5);
        }
    }
    // As the desktop reads it: string escapes first, then the quoting of the argument.
    QString value = QString::fromUtf8(exec).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    ASSERT_TRUE(value.startsWith(u'"') && value.endsWith(u'"')) << value.toStdString();
    QString argument;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        if (value[i] == u'\\') {
            ++i;
        } else if (value[i] == u'%') {
            ASSERT_EQ(value[++i], u'%');
        }
        argument += value[i];
    }
    EXPECT_EQ(argument, program);
    EXPECT_EQ(setLogonStart(kName, QStringLiteral("/tmp/a\nb"), true), EINVAL);
}

// A place that cannot take the entry leaves the state as it was and says why.
TEST_F(LogonStartTest, AnEntryThatCannotBeWrittenChangesNothing) {
    putEntry(m_dir.filePath(QStringLiteral("config/autostart")), "eine Datei");
    EXPECT_NE(setLogonStart(kName, QStringLiteral("/usr/bin/QOB"), true), 0);
    EXPECT_FALSE(logonStart(kName).on);
}

}  // namespace
