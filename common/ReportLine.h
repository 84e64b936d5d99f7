#pragma once

#include <QByteArray>
#include <QString>

// The longest line either end accepts, counted before its LF, a CR there included.
inline constexpr qsizetype kMaxLineLength = 16384;

// "<PC name>: <time stamp> <message>"
QString reportLine(const QString& pcName, const QString& stamp, const QString& message);

// One byte per character, every byte below 0x80, then CR LF.
QByteArray encodeLine(const QString& line);
// One character per byte; bytes above 0x7F and control characters but the tab show as '?'.
QString decodeLine(const QByteArray& bytes);

// Collects received bytes and hands out lines: a line ends at the first LF, one CR right
// before it is dropped, and the bytes after the LF wait for the next line. A line longer
// than the limit is an error as soon as the limit is passed, so a peer that never sends
// an LF cannot make the buffer grow.
class LineBuffer {
public:
    enum class Status { Line, NeedMore, TooLong };

    void append(const char* data, qsizetype size) { m_buffer.append(data, size); }
    // On Line, `line` holds the line and the buffer has given it up; on TooLong the
    // buffer is left as it was.
    Status takeLine(QByteArray& line);
    bool isEmpty() const { return m_buffer.isEmpty(); }
    qsizetype size() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    qsizetype m_scanned = 0;
};
