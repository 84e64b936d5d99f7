#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>

// Report lines on their way from the connection threads to the window. The threads only
// add to it; the window takes everything that has come at once, so a burst of reports
// costs the window one append, not one per line.
class ReceivedLines {
public:
    // Returns true when the window has to be told: the lines before were taken already.
    bool add(const QString& line);
    QStringList takeAll();
    // More is waiting than the window should take in one go: the connections wait for it
    // to catch up, so that what clients send cannot fill the memory.
    bool full() const { return m_characters.load() > kMaxWaiting; }

private:
    static constexpr qsizetype kMaxWaiting = 4 << 20;
    QMutex m_mutex;
    QStringList m_lines;
    std::atomic<qsizetype> m_characters{0};
};
