#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <limits>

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

// Reads a whole file; returns 0 or the errno of the failure. Only a regular file is read
// (a FIFO or a device would hang or never end: EINVAL, a folder: EISDIR), and one longer
// than maxBytes is refused with EFBIG.
int readWholeFile(const QString& path, QByteArray& bytes,
                  qint64 maxBytes = std::numeric_limits<qint64>::max());

// New files the programs write can be read by their user alone.
constexpr unsigned kNewFileMode = 0600;

// The file a write to `path` goes to: links are followed one at a time, each only where
// the kernel's rule for protected links allows it (EACCES otherwise). Returns 0 or errno.
int resolveForWriting(const QString& path, QByteArray& resolved);

// Replaces the file's content so that it is either the old or the new one, never a part,
// even when the program dies in the middle. A file without write permission is refused
// as the system refuses it. A temporary file that an earlier save left behind when it was
// killed is removed. Returns 0 or the errno of the failure.
int replaceFile(const QString& path, const QByteArray& bytes);
// The same, with the new content written by `write` into the descriptor it is given, for
// content too big to hold; `write` returns 0 or an errno.
int replaceFileWith(const QString& path, const std::function<int(int fd)>& write);
// Writes every byte, going on after interruptions; returns 0 or the errno.
int writeAll(int fd, const QByteArray& bytes);
