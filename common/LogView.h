#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <memory>

class LogFileAppender;

// A log view: a text box whose lines are the log. The user may type into it, and what is
// typed is part of the log. Every line the program appends ends with a line break, so
// the view holds one line per append, an empty one included.
class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // The time stamp of this moment followed by the text, which begins with a blank.
    void appendLogLine(const QString& text);
    void appendEmptyLine() { appendLine(QString()); }
    // The text as it is, for lines that carry no time stamp of their own.
    void appendLine(const QString& line);
    // Many lines in one go, as cheap as one.
    void appendLines(const QStringList& lines);

    QStringList lines() const;
    void setLines(const QStringList& lines);

    // The log file, when there is one, in place of the view's lines. A file that is there
    // but cannot be read is never replaced: a save fails as the load did until the file
    // reads, and then keeps the file's lines ahead of the view's.
    void loadFile(const QString& fileName);
    // The whole view into the file.
    void saveFile(const QString& fileName);
    // Keeps the file current as lines come (each appended line goes into the file at once)
    // and holds only the newest maxCharacters of the log: the older lines stay in the file,
    // ahead of the view's at every save. A file someone else truncated or replaced starts
    // anew: the lines it held are no longer part of the log.
    void mirrorInto(const QString& fileName, qsizetype maxCharacters);
    // For a log saved only now and then: holds only the newest maxCharacters of the log,
    // and the lines that leave the view go into the file, where every later save keeps
    // them ahead of the view's. A load takes only the file's newest lines into the view.
    void boundInto(const QString& fileName, qsizetype maxCharacters);
    // Empties the log; the next save writes only what comes after.
    void clearLog();

    // The mirrored file's appender, through which other threads write lines into the file
    // that the view then shows (see showMirroredLines).
    std::shared_ptr<LogFileAppender> mirror() const { return m_appender; }
    // Shows what other threads wrote into the mirrored file; every append, save, load and
    // clear does so first, so that the view keeps the file's order.
    void showMirroredLines();

Q_SIGNALS:
    // Lines the view took in, of other threads or of the program, in the log's order.
    void linesAppended(const QStringList& lines);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void insertLines(const QStringList& lines);
    void insertIntoDocument(const QStringList& lines);
    void forgetUnshown();
    // These three hold the appender's lock.
    void insertMirroredLines();
    void forgetChangedFile();
    void saveMirror(const QString& fileName);
    void setFileUnread(bool unread);
    void trimToBudget();
    // Puts these lines behind the head in the bound file; they become part of the head.
    void keepInHead(const QStringList& lines);
    // A save put a new bound file in place: the next append opens it.
    // Where an open file cannot be replaced (Windows), the head's appender lets go of it
    // before a save.
    void releaseHeadFile();
    void headFileReplaced();
    bool bound() const { return m_appender == nullptr && m_maxCharacters > 0; }

    // The bound file's appends, which add to its head between saves.
    std::shared_ptr<LogFileAppender> m_headFile;
    bool m_fileUnread = false;
    bool m_followNewest = true;
    bool m_changingItself = false;
    std::shared_ptr<LogFileAppender> m_appender;
    QString m_mirrorFile;
    qsizetype m_maxCharacters = 0;
    // The log a mirrored file keeps is the head, the lines that left the view since the
    // last "Löschen" or load, then the view. The head is the bytes [m_headBegin,
    // m_headEnd) of the file; when m_tailInFile holds, the view follows it there exactly,
    // line for line, up to the file's end, so that a save has nothing to write when the
    // head begins the file.
    qint64 m_headBegin = 0;
    qint64 m_headEnd = 0;
    bool m_tailInFile = true;
    // Lines of a bounded view that came while it was hidden, after those of the document.
    QStringList m_unshown;
    qsizetype m_unshownCharacters = 0;
};
