#include "common/LogView.h"

#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "common/KeptLog.h"

namespace {

// A paragraph separator inside a line would split it into two blocks; it shows as the
// line separator, which stays within its block.
QString shown(const QString& line) {
    QString text = line;
    text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    return text;
}

// The lines as the document takes them, each ended by a line break.
QString displayText(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) {
        text += shown(line);
        text += u'\n';
    }
    return text;
}

}  // namespace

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
    // A hidden view learns its height, and so its scroll range, only when shown.
    connect(bar, &QAbstractSlider::rangeChanged, this, [this](int, int maximum) {
        if (m_followNewest) {
            verticalScrollBar()->setValue(maximum);
        }
    });
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_changingItself && m_log != nullptr) {
            m_typingBlock = textCursor().block();
            m_typedAt.start();
            m_log->viewEdited();
        }
    });
}

void LogView::showLog(KeptLog& log) {
    m_log = &log;
    log.setViewSource([this](const QStringList& current) { return typedLines(current); });
    log.setTypingLine([this] { return typingLine(); });
    connect(&log, &KeptLog::appended, this, &LogView::insert);
    connect(&log, &KeptLog::trimmed, this, &LogView::removeFirst);
    connect(&log, &KeptLog::reset, this, &LogView::refill);
    refill();
}

QStringList LogView::lines() const {
    return m_log != nullptr ? m_log->view() : QStringList();
}

void LogView::insert(const QStringList& lines) {
    if (m_stale || !isVisible()) {
        // Laying lines out for a view nobody sees would cost the server's answers their
        // speed.
        m_stale = true;
        return;
    }
    const QScopedValueRollback itself(m_changingItself, true);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QString text = displayText(lines);
    // Typed text may have left the last line open; the log has it as a line of its own,
    // and the user, typing on, stays in it rather than going along to the end.
    const int userAnchor = textCursor().anchor();
    const int userPosition = textCursor().position();
    const bool typingInLastLine = !document()->isEmpty() && !cursor.atBlockStart();
    if (typingInLastLine) {
        text.prepend(u'\n');
    }
    const bool userAtEnd = userPosition == cursor.position();
    cursor.insertText(text);
    if (typingInLastLine && userAtEnd) {
        QTextCursor stay(document());
        stay.setPosition(userAnchor);
        stay.setPosition(userPosition, QTextCursor::KeepAnchor);
        setTextCursor(stay);
    }
    followNewest();
}

void LogView::removeFirst(qsizetype lines) {
    if (m_stale || !isVisible()) {
        m_stale = true;
        return;
    }
    const QScopedValueRollback itself(m_changingItself, true);
    const QTextBlock first = document()->findBlockByNumber(static_cast<int>(lines));
    const bool userInTrimmed = textCursor().blockNumber() < lines;
    QTextCursor cursor(document());
    if (first.isValid()) {
        cursor.setPosition(first.position(), QTextCursor::KeepAnchor);
    } else {
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    // The line the user was in is gone: the user goes to the end, where new text belongs,
    // and not into the line that moved up in its place.
    if (userInTrimmed) {
        moveCursor(QTextCursor::End);
        followNewest();
    }
}

qsizetype LogView::typingLine() const {
    // A user who stays away from the line a while is no longer typing in it.
    constexpr qint64 kTypingMs = 30000;
    const QTextCursor user = textCursor();
    if (!hasFocus() || !m_typedAt.isValid() || m_typedAt.elapsed() > kTypingMs ||
        user.block() != m_typingBlock) {
        return -1;
    }
    return user.blockNumber();
}

void LogView::refill() {
    if (!isVisible()) {
        m_stale = true;
        const QScopedValueRollback itself(m_changingItself, true);
        clear();
        return;
    }
    m_stale = false;
    const QString text = m_log != nullptr ? displayText(m_log->view()) : QString();
    const QScopedValueRollback itself(m_changingItself, true);
    setPlainText(text);
    followNewest();
}

QStringList LogView::typedLines(const QStringList& current) const {
    // Not toPlainText(): it turns a no-break space into a blank.
    const QString text = document()->toRawText();
    QStringList blocks = text.split(QChar::ParagraphSeparator);
    if (!blocks.isEmpty() && blocks.last().isEmpty()) {
        blocks.removeLast();
    }
    // Lines the user left as they were keep what the view shows differently.
    for (qsizetype i = 0; i < std::min(blocks.size(), current.size()); ++i) {
        if (blocks[i] == shown(current[i])) {
            blocks[i] = current[i];
        }
    }
    return blocks;
}

void LogView::showEvent(QShowEvent* event) {
    if (m_stale) {
        refill();
    }
    QPlainTextEdit::showEvent(event);
    followNewest();
}

void LogView::followNewest() {
    // Follow the newest line unless the reader has scrolled back.
    if (m_followNewest) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}
