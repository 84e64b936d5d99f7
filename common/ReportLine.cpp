#include "common/ReportLine.h"

#include "platform/AsciiText.h"

QString reportLine(const QString& pcName, const QString& stamp, const QString& message) {
    return pcName + QStringLiteral(": ") + stamp + u' ' + message;
}

QByteArray encodeLine(const QString& line) {
    return platform::toUsAscii(line) + "\r\n";
}

QString decodeLine(const QByteArray& bytes) {
    QString line = platform::fromUsAscii(bytes);
    // A lone CR would start a line of its own in the log, forged to look like another
    // workstation's; NUL, ESC and the like have no place in a text file either. A tab is
    // text.
    for (QChar& c : line) {
        if ((c < QChar(0x20) && c != u'\t') || c == QChar(0x7F)) {
            c = u'?';
        }
    }
    return line;
}

LineBuffer::Status LineBuffer::takeLine(QByteArray& line) {
    const qsizetype lf = m_buffer.indexOf('\n', m_scanned);
    if (lf < 0) {
        m_scanned = m_buffer.size();
        return m_buffer.size() > kMaxLineLength ? Status::TooLong : Status::NeedMore;
    }
    if (lf > kMaxLineLength) {
        return Status::TooLong;
    }
    const qsizetype length = lf > 0 && m_buffer[lf - 1] == '\r' ? lf - 1 : lf;
    line = m_buffer.left(length);
    m_buffer.remove(0, lf + 1);
    m_scanned = 0;
    return Status::Line;
}
