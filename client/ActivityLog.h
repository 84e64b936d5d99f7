#pragma once

#include <QString>

#include "common/KeptLog.h"

class LogView;

// The cleaner's activity log, shown in its log view: the lines that are always written,
// the extended lines that only extended logging writes, and the file the log is kept in,
// written at the saves only.
class ActivityLog {
public:
    ActivityLog(LogView& view, const QString& fileName);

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
    // The same at the program's end, when no later save comes (KeptLog::saveLast).
    void saveLast(const QString& reason);
    void clear();

private:
    KeptLog m_log;
    bool m_extended = false;
};
