#pragma once

#include <QByteArray>
#include <QString>

// How a text file's bytes were written.
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows1252 };

struct DecodedText {
    QString text;
    TextEncoding encoding = TextEncoding::Utf8;
};

// Honours a UTF-8, UTF-16 LE or UTF-16 BE byte-order mark; without one, valid UTF-8 is
// UTF-8 and anything else is Windows-1252, as files of older installations are.
DecodedText decodeText(const QByteArray& bytes);
QByteArray encodeText(const QString& text, TextEncoding encoding);
