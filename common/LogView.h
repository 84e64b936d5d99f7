#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>

class KeptLog;

// Shows a kept log's view: one block per line. The user may type into it, and what is
// typed is part of the log; the log reads it back when it needs it. A hidden view lays
// nothing out: it shows the log's lines anew when it is shown.
class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    void showLog(KeptLog& log);
    // The lines the view shows, as the log holds them.
    QStringList lines() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void insert(const QStringList& lines);
    void removeFirst(qsizetype lines);
    void refill();
    QStringList typedLines(const QStringList& current) const;
    void followNewest();
    qsizetype typingLine() const;

    KeptLog* m_log = nullptr;
    // The block the user last typed in, and when: while the user stays in it, no trim
    // takes it.
    QTextBlock m_typingBlock;
    QElapsedTimer m_typedAt;
    // The document lags behind the log while hidden.
    bool m_stale = false;
    bool m_followNewest = true;
    bool m_changingItself = false;
};
