#pragma once

#include "FileInFolder.h"
#include "common/KeptLog.h"
#include "common/LogStore.h"

// A log file in a folder of its own.
class LogFileInFolder : public FileInFolder {
protected:
    LogFileInFolder() : FileInFolder(QStringLiteral("QOB_Log.D00")) {}

    // A line as the server's log appends it.
    static void appendThroughLog(const QString& fileName, const QString& line) {
        KeptLog(diskLogStore(fileName), fileName, KeptLog::Keeping::EveryLine, 1 << 20)
            .appendLine(line);
    }
};
