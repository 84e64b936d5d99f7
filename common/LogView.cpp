#include "LogView.h"

#include <QFile>
#include <QScrollBar>
#include <QTextCursor>

#include "LogFile.h"
#include "TimeStamp.h"

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = verticalScrollBar();
    // Only the reader's own scrolling decides; the view moves itself when text is set.
    connect(bar, &QAbstractSlider::actionTriggered, this,
            [this, bar] { m_followNewest = bar->sliderPosition() >= bar->maximum(); });
    // A hidden view learns its height, and so its scroll range, only when shown.
    connect(bar, &QAbstractSlider::rangeChanged, this, [this](int, int maximum) {
        if (m_followNewest) {
            verticalScrollBar()->setValue(maximum);
        }
    });
}

void LogView::appendLogLine(const QString& text) {
    appendLine(timeStamp() + text);
}

void LogView::appendLine(const QString& line) {
    appendLines({line});
}

void LogView::appendLines(const QStringList& lines) {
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
    if (m_followNewest) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

QStringList LogView::lines() const {
    // Not toPlainText(): it turns a no-break space into a blank.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return splitLines(text);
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
