#include "client/ActivityLog.h"

#include "common/LogStore.h"
#include "common/LogView.h"

namespace {

// The view holds the newest lines, some three thousand; the older ones wait in the log
// file, or since the last save in the spill.
constexpr qsizetype kViewCharacters = 128 * 1024;

}  // namespace

ActivityLog::ActivityLog(LogView& view, const QString& fileName)
    : m_log(diskLogStore(fileName), fileName, KeptLog::Keeping::AtSaves, kViewCharacters) {
    view.showLog(m_log);
}

void ActivityLog::logA(const QString& text) {
    m_log.appendLogLine(text);
}

void ActivityLog::logE(const QString& text) {
    if (m_extended) {
        logA(text);
    }
}

void ActivityLog::emptyLine() {
    m_log.appendLine(QString());
}

void ActivityLog::plainLine(const QString& text) {
    m_log.appendLine(text);
}

void ActivityLog::load() {
    m_log.load();
}

void ActivityLog::save(const QString& reason) {
    logA(reason);
    m_log.save();
}

void ActivityLog::saveLast(const QString& reason) {
    logA(reason);
    m_log.saveLast();
}

void ActivityLog::clear() {
    m_log.clear();
}
