#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Puts received lines into the log file as they come, so that a line answered "OK" is on
// disk even when the server dies before its next save (power cut, a kill, a crash). The
// file keeps its meaning: each save still replaces it with the whole log view, and lines
// come after the save's in the order received. A line costs one append, whatever the size
// of the file; the disk is asked to keep what was appended within a second.
class LogFileAppender : public QObject {
    Q_OBJECT
public:
    explicit LogFileAppender(QString fileName, QObject* parent = nullptr);
    ~LogFileAppender() override;
    LogFileAppender(const LogFileAppender&) = delete;
    LogFileAppender& operator=(const LogFileAppender&) = delete;

    // Best effort: a file that cannot take the lines gets them with the next save.
    void append(const QStringList& lines);
    // A save has put a new file in place; the next append goes there.
    void fileReplaced();

private:
    bool open();
    void sync();
    void close();

    QString m_fileName;
    int m_fd = -1;
    QTimer m_syncTimer;
};
