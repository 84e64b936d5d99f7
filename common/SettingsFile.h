#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/TextFile.h"

// Where the system keeps an administrator's settings apart from files: a section's key to
// its value, or nothing.
using PolicySource =
    std::function<std::optional<QString>(const QString& section, const QString& key)>;

// The INI settings file that both programs keep beside their program file. One object
// serves one batch of reads or writes: it reads the file once, on the first read, and
// writes each key to the file at once, leaving every other line as it stands.
class SettingsFile {
public:
    explicit SettingsFile(QString path, QString section = QStringLiteral("QOB"));
    // Written at `path`; a key missing there is read from the system's policies, then from
    // the first of `presets` that has it: the administrator's settings, which the user
    // cannot write.
    SettingsFile(QString path, QStringList presets, QString section, PolicySource policy = {});

    // The value's text (blanks around it and one pair of enclosing quotes taken off, at
    // most 2047 characters); the default when the key is missing.
    QString readString(const QString& key, const QString& defaultValue);
    // Decimal, "0x…" or "$…" hexadecimal, blanks in front; the default when it is none.
    std::int32_t readInteger(const QString& key, std::int32_t defaultValue);
    // Any whole number but 0 is true.
    bool readBool(const QString& key, bool defaultValue);

    // Each write fails with "In <path> kann nicht geschrieben werden" when the file or
    // its folder refuses it; the keys written before stay written.
    void writeString(const QString& key, const QString& value);
    void writeInteger(const QString& key, std::int32_t value);
    void writeBool(const QString& key, bool value);

    // A window's place: its top left corner and size under "<prefix>_Top", "_Left",
    // "_Height" and "_Width", in that order.
    QRect readPlace(const QString& prefix, const QRect& defaultPlace);
    void writePlace(const QString& prefix, const QRect& place);

private:
    std::optional<QString> findValue(const QString& key);

    QString m_path;
    QString m_section;
    std::optional<QStringList> m_lines;
    PolicySource m_policy;
    QStringList m_presets;
    // Each preset's lines, read when a key is first looked for in it.
    QList<std::optional<QStringList>> m_presetLines;
};

// Where both programs keep their files. A program in a folder its user can write keeps
// the settings file "QOB.D00" beside it and its log file in the folder it was started
// from (beside the program when that folder cannot be written). An installed program,
// or one in a folder its user cannot write, keeps its settings in the user's settings
// folder, reading every key missing there from the administrator's presets (the system's
// own places first, then the file beside the program), and its log files in the user's
// state folder.
struct FileLocations {
    QString settings;
    // Read, in this order, for the keys `settings` lacks.
    PolicySource policy;
    QStringList presets;
    // The log files' folder; empty for the current folder.
    QString logFolder;

    QString logFile(const QString& name) const {
        return logFolder.isEmpty() ? name : logFolder + u'/' + name;
    }
    // One batch of reads or writes of the settings.
    SettingsFile settingsFile() const {
        return SettingsFile(settings, presets, QStringLiteral("QOB"), policy);
    }
};
// A settings file given (tests give one) is read and written alone.
FileLocations fileLocations(const QString& givenSettings = {});
