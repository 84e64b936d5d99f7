#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <optional>

// Whole files for the tests' folders.
inline bool writeTestFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// As another program appends to a file, `echo >>` say.
inline bool appendTestFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

inline QByteArray readTestFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The user's and the system's settings folders (XDG_CONFIG_HOME, XDG_CONFIG_DIRS) in a
// test's own folder, "config" and "etc-xdg" under `base`, while the object lives.
class OwnSettingsFolders {
public:
    explicit OwnSettingsFolders(const QString& base)
        : m_home(set("XDG_CONFIG_HOME", base + QStringLiteral("/config"))),
          m_dirs(set("XDG_CONFIG_DIRS", base + QStringLiteral("/etc-xdg"))) {}
    ~OwnSettingsFolders() {
        restore("XDG_CONFIG_HOME", m_home);
        restore("XDG_CONFIG_DIRS", m_dirs);
    }
    OwnSettingsFolders(const OwnSettingsFolders&) = delete;
    OwnSettingsFolders& operator=(const OwnSettingsFolders&) = delete;

private:
    using Previous = std::optional<QByteArray>;
    static Previous set(const char* name, const QString& folder) {
        Previous previous;
        if (qEnvironmentVariableIsSet(name)) {
            previous = qgetenv(name);
        }
        qputenv(name, QFile::encodeName(folder));
        return previous;
    }
    static void restore(const char* name, const Previous& previous) {
        previous ? qputenv(name, *previous) : qunsetenv(name);
    }

    Previous m_home;
    Previous m_dirs;
};
