#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QStringList& lines, std::ostream* out) {
    *out << '[' << lines.join(QStringLiteral("|")).toStdString() << ']';
}

// A test case's text as part of its name: ASCII letters, digits and a few signs as they
// are, anything else as its code (a name with blanks or controls would not stay a name).
inline std::string caseName(const QString& text) {
    if (text.isEmpty()) {
        return "empty";
    }
    std::string name;
    for (const QChar c : text) {
        if (c.unicode() < 128 && (c.isLetterOrNumber() || QStringLiteral("-/$+_").contains(c))) {
            name += static_cast<char>(c.unicode());
        } else if (c == u' ') {
            name += '_';
        } else {
            name += 'u';
            name += QString::number(c.unicode(), 16).toStdString();
        }
    }
    return name;
}
