#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "common/TextFile.h"

// The INI settings file that both programs keep beside their program file. One object
// serves one batch of reads or writes: it reads the file once, on the first read, and
// writes each key to the file at once, leaving every other line as it stands.
class SettingsFile {
public:
    explicit SettingsFile(QString path, QString section = QStringLiteral("QOB"));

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
};

// The settings file "QOB.D00" in the folder of the running program file; for a program
// installed where its user cannot write, in ~/.config/QOB (or $XDG_CONFIG_HOME/QOB).
QString settingsPathBesideProgram();
