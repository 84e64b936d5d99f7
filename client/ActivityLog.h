#pragma once

#include <QString>

class LogView;

// The cleaner's activity log over its log view: the lines that are always written, the
// extended lines that only extended logging writes, and the file the log is kept in.
class ActivityLog {
public:
    ActivityLog(LogView& view, QString fileName);

    // A line behind the time stamp of this moment; the text begins with a blank.
    void logA(const QString& text);
    // The same, only while extended logging is on.
    void logE(const QString& text);
    void emptyLine();
    // A line as it is, without a time stamp.
    void plainLine(const QString& text);

    bool extended() const { return m_extended; }
    void setExtended(bool extended) { m_extended = extended; }

    void load();
    // Says why it saves, in the log, and then saves.
    void save(const QString& reason);
    void clear();

private:
    LogView& m_view;
    bool m_extended = false;
    const QString m_fileName;
};
