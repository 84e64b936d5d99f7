#include "common/LogView.h"

#include <QFile>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "common/LogFile.h"
#include "common/LogFileAppender.h"
#include "common/TimeStamp.h"

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Undo would keep every line ever appended or trimmed.
    setUndoRedoEnabled(false);
    QScrollBar* bar = verticalScrollBar();
    // Only the reader's own scrolling decides; the view moves itself when text is set.
    connect(bar, &QAbstractSlider::actionTriggered, this,
            [this, bar] { m_followNewest = bar->sliderPosition() >= bar->maximum(); });
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_changingItself) {
            m_typedSinceSave = true;
        }
    });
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
    {
        std::unique_lock<std::mutex> held;
        if (m_appender != nullptr) {
            held = m_appender->lock();
            insertMirroredLines();
            m_appender->append(lines);
        }
        insertLines(lines);
    }
    trimToBudget();
    // Follow the newest line unless the reader has scrolled back.
    if (m_followNewest) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void LogView::showMirroredLines() {
    appendLines({});
}

void LogView::insertLines(const QStringList& lines) {
    if (lines.isEmpty()) {
        return;
    }
    const QScopedValueRollback itself(m_changingItself, true);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QString text = lines.join(u'\n');
    // Typed text may have left the last line open.
    if (!document()->isEmpty() && !cursor.atBlockStart()) {
        text.prepend(u'\n');
    }
    text.append(u'\n');
    cursor.insertText(text);
}

void LogView::insertMirroredLines() {
    const QStringList mirrored = m_appender->takeForView();
    if (!mirrored.isEmpty()) {
        insertLines(mirrored);
        Q_EMIT mirroredLinesShown(mirrored);
    }
}

void LogView::setFileUnread(bool unread) {
    m_fileUnread = unread;
    if (m_appender != nullptr) {
        const auto held = m_appender->lock();
        m_appender->setWritable(!unread);
    }
}

QStringList LogView::lines() const {
    // Not toPlainText(): it turns a no-break space into a blank.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return splitLines(text);
}

void LogView::setLines(const QStringList& lines) {
    const QScopedValueRollback itself(m_changingItself, true);
    setPlainText(lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n');
}

void LogView::loadFile(const QString& fileName) {
    if (!QFile::exists(fileName)) {
        return;
    }
    setFileUnread(true);
    std::unique_lock<std::mutex> held;
    if (m_appender != nullptr) {
        // What other threads wrote until now is in the file and comes with it.
        held = m_appender->lock();
        const QStringList inTheFile = m_appender->takeForView();
        if (!inTheFile.isEmpty()) {
            Q_EMIT mirroredLinesShown(inTheFile);
        }
    }
    if (m_maxCharacters > 0) {
        LogTail tail = loadLogFileTail(fileName, m_maxCharacters);
        setLines(tail.lines);
        m_headLines = tail.skipped;
    } else {
        setLines(loadLogFile(fileName));
    }
    if (held.owns_lock()) {
        held.unlock();
    }
    setFileUnread(false);
}

void LogView::saveFile(const QString& fileName) {
    std::unique_lock<std::mutex> held;
    if (m_appender != nullptr) {
        held = m_appender->lock();
        insertMirroredLines();
    }
    if (m_fileUnread) {
        const QStringList earlier = loadLogFile(fileName);
        setLines(earlier + lines());
    }
    if (m_headLines > 0 && fileName == m_mirrorFile) {
        saveLogFileAfterHead(fileName, m_headLines, lines());
    } else {
        saveLogFile(fileName, lines());
    }
    m_typedSinceSave = false;
    if (m_appender != nullptr) {
        m_appender->fileReplaced();
        held.unlock();
    }
    setFileUnread(false);
}

void LogView::mirrorInto(const QString& fileName, qsizetype maxCharacters) {
    m_mirrorFile = fileName;
    m_maxCharacters = maxCharacters;
    m_appender = std::make_shared<LogFileAppender>(fileName);
}

void LogView::clearLog() {
    {
        std::unique_lock<std::mutex> held;
        if (m_appender != nullptr) {
            // Lines that came before "Löschen" go with the rest.
            held = m_appender->lock();
            insertMirroredLines();
        }
        const QScopedValueRollback itself(m_changingItself, true);
        clear();
    }
    m_headLines = 0;
}

void LogView::trimToBudget() {
    const qsizetype characters = document()->characterCount();
    if (m_maxCharacters <= 0 || characters <= m_maxCharacters) {
        return;
    }
    // What the user typed is in no file yet; before it can leave the view it is saved.
    if (m_typedSinceSave) {
        try {
            saveFile(m_mirrorFile);
        } catch (...) {
            // The view must stay bounded all the same; the typed text was at risk anyway.
        }
    }
    const QScopedValueRollback itself(m_changingItself, true);
    // A quarter of the budget goes at once, so that trimming is not done line by line.
    const qsizetype surplus = characters - m_maxCharacters * 3 / 4;
    qsizetype removed = 0;
    qsizetype lines = 0;
    for (QTextBlock block = document()->begin();
         block.isValid() && block.next().isValid() && removed < surplus; block = block.next()) {
        removed += block.length();
        ++lines;
    }
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(removed), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_headLines += lines;
}
