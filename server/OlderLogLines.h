#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The part of the log file older than the lines the kept log loaded, read on a thread of its
// own while the server already answers, so that a large log holds up no answer. Its lines
// reach the window's thread in batches, in the file's order, each batch once the one before
// was taken (a slow window costs no memory); at the end it tells whether the part is in the
// format the log is written in now.
class OlderLogLines : public QObject {
public:
    using Take = std::function<void(const QStringList& lines)>;
    using Done = std::function<void(bool currentFormat)>;

    // Reads [0, end) of `fileName`; `take` and `done` run on the thread that makes this.
    // Lines longer than `longest` bytes come as their beginning.
    OlderLogLines(const QString& fileName, qint64 end, qsizetype longest, Take take, Done done);
    // Stops the reading; nothing more is taken.
    ~OlderLogLines() override;

private:
    void read(const QString& fileName, qint64 end, qsizetype longest);
    // False once stopped.
    bool hand(QStringList lines);

    const Take m_take;
    const Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_batchWaits = false;
    std::thread m_thread;
};
