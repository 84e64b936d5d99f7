#include "platform/LogonStart.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

#include "platform/Files.h"

// The autostart entries of the desktops that follow the XDG autostart rules: a file
// <name>.desktop in the autostart folder of the user's settings folder, else the first of
// the system's settings folders that has one. An entry with "Hidden=true" starts nothing,
// and the user's own entry, hidden or not, takes the place of the system's.
namespace platform {

namespace {

constexpr qint64 kMaxEntrySize = 64 * 1024;

QString entryName(const QString& name) {
    return name.toLower() + QStringLiteral(".desktop");
}

QString userEntry(const QString& name) {
    return userSettingsFolder() + QStringLiteral("/autostart/") + entryName(name);
}

QString systemEntry(const QString& name) {
    for (const QString& folder : presetFolders()) {
        const QString entry = folder + QStringLiteral("/autostart/") + entryName(name);
        if (QFileInfo::exists(entry)) {
            return entry;
        }
    }
    return {};
}

// Whether an entry that is there starts its program: not when hidden, nor when GNOME's
// own switch is off.
bool starts(const QString& entry) {
    QByteArray bytes;
    if (readWholeFile(entry, bytes, kMaxEntrySize) != 0) {
        return false;
    }
    bool inEntry = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inEntry || equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return true;
}

// The program as the Exec key takes it: quoted, with the characters the quotes do not
// protect escaped, and then escaped once more as every string value of the file is.
QByteArray execValue(const QString& program) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c == u'%' ? QStringLiteral("%%") : QString(c);
    }
    quoted += u'"';
    return quoted.replace(u'\\', QStringLiteral("\\\\")).toUtf8();
}

}  // namespace

LogonStart logonStart(const QString& name) {
    const QString own = userEntry(name);
    if (QFileInfo::exists(own)) {
        return {starts(own), false};
    }
    const QString system = systemEntry(name);
    return {!system.isEmpty() && starts(system), false};
}

int setLogonStart(const QString& name, const QString& program, bool on) {
    const QString own = userEntry(name);
    const QString system = systemEntry(name);
    // Without an entry of the system's that says otherwise, none of the user's is needed.
    if (on == (!system.isEmpty() && starts(system))) {
        return QFile::remove(own) || !QFileInfo::exists(own) ? 0 : EACCES;
    }
    if (program.contains(u'\n') || program.contains(u'\r')) {
        return EINVAL;
    }
    QByteArray entry = "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() +
                       "\nExec=" + execValue(program) + "\nTerminal=false\n";
    if (!on) {
        entry += "Hidden=true\n";
    }
    if (!QDir().mkpath(QFileInfo(own).path())) {
        return EACCES;
    }
    return replaceFile(own, entry);
}

QString logonStartPlace(const QString& name) {
    return userEntry(name);
}

}  // namespace platform
