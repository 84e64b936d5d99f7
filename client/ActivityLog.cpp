#include "client/ActivityLog.h"

#include "common/LogView.h"

void ActivityLog::logA(const QString& text) {
    m_view.appendLogLine(text);
}

void ActivityLog::logE(const QString& text) {
    if (m_extended) {
        m_view.appendLogLine(text);
    }
}

namespace {

// The view holds the newest lines, some three thousand; the older ones wait in the log
// file.
constexpr qsizetype kViewCharacters = 128 * 1024;

}  // namespace

ActivityLog::ActivityLog(LogView& view, QString fileName)
    : m_view(view), m_fileName(std::move(fileName)) {
    m_view.boundInto(m_fileName, kViewCharacters);
}

void ActivityLog::emptyLine() {
    m_view.appendEmptyLine();
}

void ActivityLog::plainLine(const QString& text) {
    m_view.appendLine(text);
}

void ActivityLog::load() {
    m_view.loadFile(m_fileName);
}

void ActivityLog::save(const QString& reason) {
    m_view.appendLogLine(reason);
    m_view.saveFile(m_fileName);
}

void ActivityLog::clear() {
    m_view.clearLog();
}
