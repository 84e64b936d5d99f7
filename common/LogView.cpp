#include "LogView.h"

#include <QFile>
#include <QScrollBar>
#include <QTextCursor>

#include "LogFile.h"
#include "TimeStamp.h"

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void LogView::appendLogLine(const QString& text) {
    appendLine(timeStamp() + text);
}

void LogView::appendLine(const QString& line) {
    appendLines({line});
}

void LogView::appendLines(const QStringList& lines) {
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QString text = lines.join(u'\n');
    // Typed text may have left the last line open.
    if (!document()->isEmpty() && !cursor.atBlockStart()) {
        text.prepend(u'\n');
    }
    text.append(u'\n');
    cursor.insertText(text);
    // Follow the newest line unless the reader has scrolled back.
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

QStringList LogView::lines() const {
    return splitLines(toPlainText());
}

void LogView::setLines(const QStringList& lines) {
    setPlainText(lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n');
}

void LogView::loadFile(const QString& fileName) {
    if (!QFile::exists(fileName)) {
        return;
    }
    m_fileUnread = true;
    setLines(loadLogFile(fileName));
    m_fileUnread = false;
}

void LogView::saveFile(const QString& fileName) {
    if (m_fileUnread) {
        const QStringList earlier = loadLogFile(fileName);
        setLines(earlier + lines());
        m_fileUnread = false;
    }
    saveLogFile(fileName, lines());
}
