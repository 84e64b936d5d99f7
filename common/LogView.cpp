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
    // A log takes no tabs: Tab leaves it, as in the multi-line boxes of other programs.
    setTabChangesFocus(true);
    // Undo would keep every line ever appended or trimmed.
    setUndoRedoEnabled(false);
    QScrollBar* bar = verticalScrollBar();
    // Only the reader's own scrolling decides; the view moves itself when text is set.
    connect(bar, &QAbstractSlider::actionTriggered, this,
            [this, bar] { m_followNewest = bar->sliderPosition() >= bar->maximum(); });
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_changingItself) {
            m_tailInFile = false;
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
            forgetChangedFile();
            insertMirroredLines();
            if (!m_appender->append(lines)) {
                m_tailInFile = false;
            }
        }
        insertLines(lines);
    }
    if (!lines.isEmpty()) {
        Q_EMIT linesAppended(lines);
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
    // Laying lines out for a view nobody sees would cost the server's answers their speed;
    // they wait, bounded like the view, until it is shown.
    if (m_maxCharacters > 0 && !isVisible()) {
        // One entry per line, as the document would hold them.
        for (const QString& line : lines) {
            for (const QString& part : line.split(u'\n')) {
                m_unshown.append(part);
                m_unshownCharacters += part.size() + 1;
            }
        }
        return;
    }
    insertIntoDocument(lines);
}

void LogView::insertIntoDocument(const QStringList& lines) {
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
        Q_EMIT linesAppended(mirrored);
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
    return splitLines(text) + m_unshown;
}

void LogView::showEvent(QShowEvent* event) {
    if (!m_unshown.isEmpty()) {
        insertIntoDocument(m_unshown);
        forgetUnshown();
    }
    QPlainTextEdit::showEvent(event);
    if (m_followNewest) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void LogView::setLines(const QStringList& lines) {
    forgetUnshown();
    const QScopedValueRollback itself(m_changingItself, true);
    setPlainText(lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n');
}

void LogView::forgetUnshown() {
    m_unshown.clear();
    m_unshownCharacters = 0;
}

void LogView::forgetChangedFile() {
    if (m_appender->changedOutside()) {
        m_headBegin = 0;
        m_headEnd = 0;
        m_tailInFile = false;
    }
}

namespace {

qint64 encodedSize(const QStringList& lines) {
    qint64 bytes = 0;
    for (const QString& line : lines) {
        bytes += line.toUtf8().size() + 2;
    }
    return bytes;
}

}  // namespace

void LogView::loadFile(const QString& fileName) {
    if (!QFile::exists(fileName)) {
        return;
    }
    // Until the file reads, it is neither replaced nor appended to.
    m_fileUnread = true;
    if (bound() && fileName == m_mirrorFile) {
        // Lines of an older installation's encoding would not match the head's bytes.
        convertOldLogFile(fileName);
        headFileReplaced();
        const LogTail tail = loadLogFileTail(fileName, m_maxCharacters);
        setLines(tail.lines);
        m_headBegin = 0;
        m_headEnd = tail.offset;
    } else if (m_appender == nullptr) {
        setLines(loadLogFile(fileName));
    } else {
        auto held = m_appender->lock();
        // What other threads wrote until now is in the file and comes with it.
        const QStringList inTheFile = m_appender->takeForView();
        if (!inTheFile.isEmpty()) {
            Q_EMIT linesAppended(inTheFile);
        }
        // A file that cannot take lines is shown all the same; the lines are refused.
        m_appender->setWritable(true);
        const bool prepared = m_appender->prepare() == 0;
        (void)m_appender->changedOutside();
        LogTail tail;
        try {
            tail = loadLogFileTail(fileName, m_maxCharacters);
        } catch (...) {
            m_appender->setWritable(false);
            throw;
        }
        setLines(tail.lines);
        m_headBegin = 0;
        m_headEnd = tail.offset;
        m_tailInFile = prepared && m_appender->size() == tail.offset + encodedSize(tail.lines);
    }
    m_fileUnread = false;
}

void LogView::saveFile(const QString& fileName) {
    if (m_appender != nullptr && fileName == m_mirrorFile) {
        {
            auto held = m_appender->lock();
            saveMirror(fileName);
        }
        setFileUnread(false);
        return;
    }
    if (bound() && fileName == m_mirrorFile && !m_fileUnread) {
        releaseHeadFile();
        saveLogFileAfterBytes(fileName, m_headBegin, m_headEnd, lines());
        headFileReplaced();
        m_headEnd -= m_headBegin;
        m_headBegin = 0;
        return;
    }
    if (m_fileUnread) {
        const QStringList earlier = loadLogFile(fileName);
        setLines(earlier + lines());
    }
    releaseHeadFile();
    saveLogFile(fileName, lines());
    headFileReplaced();
    setFileUnread(false);
    // The view holds the whole log now.
    m_headBegin = 0;
    m_headEnd = 0;
}

void LogView::keepInHead(const QStringList& lines) {
    if (m_fileUnread) {
        // The file could not be read at start: it is replaced only with its lines first.
        const QStringList earlier = loadLogFile(m_mirrorFile);
        releaseHeadFile();
        saveLogFile(m_mirrorFile, earlier + lines);
        headFileReplaced();
        setFileUnread(false);
        m_headBegin = 0;
        m_headEnd = encodedSize(earlier + lines);
        return;
    }
    {
        // The file holds just the head, as the last trim left it: the lines go behind it,
        // whatever the size of the file.
        const auto held = m_headFile->lock();
        if (m_headBegin == 0 && m_headFile->size() == m_headEnd && m_headFile->append(lines)) {
            m_headEnd += encodedSize(lines);
            return;
        }
    }
    releaseHeadFile();
    saveLogFileAfterBytes(m_mirrorFile, m_headBegin, m_headEnd, lines);
    headFileReplaced();
    m_headEnd = m_headEnd - m_headBegin + encodedSize(lines);
    m_headBegin = 0;
}

void LogView::releaseHeadFile() {
    if (m_headFile != nullptr) {
        const auto held = m_headFile->lock();
        m_headFile->release();
    }
}

void LogView::headFileReplaced() {
    if (m_headFile != nullptr) {
        const auto held = m_headFile->lock();
        m_headFile->fileReplaced();
    }
}

void LogView::saveMirror(const QString& fileName) {
    forgetChangedFile();
    insertMirroredLines();
    const QStringList view = lines();
    if (m_fileUnread) {
        // The file could not be read at start: its lines come first, whole, as the head.
        const QStringList earlier = loadLogFile(fileName);
        m_appender->release();
        saveLogFile(fileName, earlier + view);
        m_headBegin = 0;
        m_headEnd = encodedSize(earlier);
    } else if (m_tailInFile && m_headBegin == 0 &&
               m_appender->size() == m_headEnd + encodedSize(view)) {
        // The file holds the log already.
        m_appender->sync();
        return;
    } else {
        m_appender->release();
        saveLogFileAfterBytes(fileName, m_headBegin, m_headEnd, view);
        m_headEnd -= m_headBegin;
        m_headBegin = 0;
    }
    m_tailInFile = true;
    m_appender->fileReplaced();
}

void LogView::boundInto(const QString& fileName, qsizetype maxCharacters) {
    m_mirrorFile = fileName;
    m_maxCharacters = maxCharacters;
    m_headFile = std::make_shared<LogFileAppender>(fileName);
}

void LogView::mirrorInto(const QString& fileName, qsizetype maxCharacters) {
    m_mirrorFile = fileName;
    m_maxCharacters = maxCharacters;
    m_appender = std::make_shared<LogFileAppender>(fileName);
}

void LogView::clearLog() {
    std::unique_lock<std::mutex> held;
    if (m_appender != nullptr) {
        // Lines that came before "Löschen" go with the rest.
        held = m_appender->lock();
        insertMirroredLines();
        const qint64 end = std::max<qint64>(m_appender->size(), 0);
        m_headBegin = end;
        m_headEnd = end;
        m_tailInFile = true;
    } else {
        m_headBegin = 0;
        m_headEnd = 0;
    }
    forgetUnshown();
    const QScopedValueRollback itself(m_changingItself, true);
    clear();
}

void LogView::trimToBudget() {
    const qsizetype characters = document()->characterCount() + m_unshownCharacters;
    if (m_maxCharacters <= 0 || characters <= m_maxCharacters) {
        return;
    }
    std::unique_lock<std::mutex> held;
    if (m_appender != nullptr) {
        held = m_appender->lock();
        forgetChangedFile();
        // What is in no file yet (typed text, a line the file did not take) is saved
        // before it can leave the view.
        if (!m_tailInFile) {
            try {
                saveMirror(m_mirrorFile);
            } catch (...) {
                // The view must stay bounded all the same; those lines were at risk anyway.
            }
        }
    }
    const QScopedValueRollback itself(m_changingItself, true);
    // A quarter of the budget goes at once, so that trimming is not done line by line;
    // the shown lines first, then those waiting to be shown, the newest line always stays.
    const qsizetype surplus = characters - m_maxCharacters * 3 / 4;
    qsizetype removed = 0;
    qint64 bytes = 0;
    QStringList leaving;
    for (QTextBlock block = document()->begin();
         block.isValid() && block.next().isValid() && removed < surplus; block = block.next()) {
        removed += block.length();
        bytes += block.text().toUtf8().size() + 2;
        if (bound()) {
            leaving.append(block.text());
        }
    }
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(removed), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    qsizetype dropped = 0;
    while (removed < surplus && dropped + 1 < m_unshown.size()) {
        const QString& line = m_unshown[dropped++];
        removed += line.size() + 1;
        m_unshownCharacters -= line.size() + 1;
        bytes += line.toUtf8().size() + 2;
    }
    if (bound()) {
        leaving.append(m_unshown.mid(0, dropped));
        try {
            keepInHead(leaving);
        } catch (...) {
            // The view must stay bounded all the same, as the mirrored log's does; those
            // lines are lost only when the file refuses them.
        }
    }
    m_unshown.remove(0, dropped);
    if (m_tailInFile && m_appender != nullptr) {
        m_headEnd += bytes;
    }
}
