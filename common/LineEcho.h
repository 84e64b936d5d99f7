#pragma once

#include <QByteArray>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <thread>

// Lines copied to standard output for a service's log collector, written on a thread of
// their own: a reader that is slow or gone can neither hold the program nor end it. What
// the reader does not take in time is dropped; the log file has every line.
class LineEcho {
public:
    LineEcho();
    ~LineEcho();
    LineEcho(const LineEcho&) = delete;
    LineEcho& operator=(const LineEcho&) = delete;

    void write(const QStringList& lines);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    QByteArray m_waiting;
    bool m_stopping = false;
    std::thread m_thread;
};
