/*
 * One mutex serialises adding and taking, so no line is lost or taken twice.
 */
#include "server/ReceivedLines.h"

#include <utility>

bool ReceivedLines::add(const QString& line) {
    QMutexLocker lock(&m_mutex);
    m_lines.append(line);
    // The extra one makes empty lines count towards full() too.
    m_characters += line.size() + 1;
    return m_lines.size() == 1;
}

QStringList ReceivedLines::takeAll() {
    QMutexLocker lock(&m_mutex);
    m_characters = 0;
    return std::exchange(m_lines, {});
}
