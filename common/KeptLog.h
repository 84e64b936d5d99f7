#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/LogStore.h"

// A log kept in a file and shown in a bounded view: the server's log (every line goes into
// the file as it comes, before it is answered) and the cleaner's activity log (the file is
// written at the saves only). The view holds the newest lines, about `viewCharacters` of
// them; the older ones wait in the file, or, between the saves of a log saved now and then,
// in the store's spill.
//
// Words: the head is the part of the file older than the view (bytes [m_headBegin,
// m_headEnd)); the spill holds lines that left the view of a log saved only now and then,
// until the next save; received lines went into the file from a connection and wait for
// the view; lines of others (a note appended with `echo >>`) are taken up when the log
// notices them and are shown as received lines are.
//
// Promise:
// 1. A received line is in the file, whole, before receive() returns 0 (the server's "OK").
// 2. Every line that was in the file, was received, was taken up or was shown is in the
//    file once, whole and in its order after the next save that succeeds; but the lines
//    the user removed ("Löschen", then a save) and the lines of a file someone moved away,
//    truncated or removed: those are that file's and never come back into the new one.
// 3. What others append to the file stays in it, even while the log writes the file whole
//    (it goes after the log's lines); a whole-file write never replaces a file that took
//    the name meanwhile.
// 4. A write that fails is said once, is tried again at the next chance, and drops nothing
//    it was to write; what a full disk cut off is taken back.
// 5. A file that could not be read at the load is taken up with the first write that goes
//    into it; until then what others add to it is that file's.
// 6. Lines received while another thread writes go into the file together, in one write
//    and in the order they came, right after it; receive() returns for each of them after
//    that write, with its result: all of them are kept, or none.
// Limits: between two looks at the file's name and end (a quarter of a second) a file moved
// away, or truncated and written to its old size again, is taken for the log's own; lines
// others append to a file of the log between its look and its append are taken up once
// the log looks again, and the file is written whole in the log's order.
//
// Representation (checkRepresentation() checks it):
// 1. m_view and m_state are as long; m_state tells of each line whether it waits for the
//    file (kWaiting), is in it (kInFile) or is in a file moved away (kOld); m_spilled tells
//    the same of the spill's pieces. m_viewCharacters is the view's length.
// 2. After the head the file holds view[0, m_written) byte for byte (but the kOld ones, which
//    are in no file of the log's), none of which waits; then the received lines not shown
//    yet; unless m_mismatch or the spill says the view was changed there (typed text, lines
//    of others written differently): a rewrite then writes the log whole.
// 3. m_fileKnown: m_fileSize, the head, m_lastBytes (the file's last bytes, up to
//    kLastBytes) and m_closeOpenLine describe the file; otherwise there are none of them.
//    While m_appendsKnown, the file was the log's when it was m_writtenSince shorter and
//    ended with m_checkedEnd, and m_writtenSince is what the log appended since.
// 4. m_unread: the load could not read the file; it is not known then.
// 5. Between commands nothing waits in m_untold; m_receivedInOldFile counts the first of
//    m_received.
// 6. m_group is empty while no thread holds the lock to write; m_arrivals holds the lines of
//    threads waiting for it, none of them written yet.
//
// Members are for the view's thread, but receive() and full(), which any thread calls.
class KeptLog : public QObject {
    Q_OBJECT
public:
    enum class Keeping {
        // Every line goes into the file as it comes; a save only settles what was typed.
        EveryLine,
        // The file is written only by the saves; until then it keeps its content.
        AtSaves,
    };
    // When the file is looked up by its name and a failed rewrite tried again depends on
    // the time; a test sets it.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    KeptLog(std::unique_ptr<LogStore> store, QString fileName, Keeping keeping,
            qsizetype viewCharacters, Clock clock = std::chrono::steady_clock::now);
    ~KeptLog() override;
    KeptLog(const KeptLog&) = delete;
    KeptLog& operator=(const KeptLog&) = delete;

    // The file's newest lines become the view, the older ones the head. A file that is
    // there but cannot be read fails with "Datei <path> kann nicht geöffnet werden. ..."
    // and is neither appended to nor replaced until it reads; a save then keeps its lines
    // ahead of the log's. A file of an older installation's format is brought into the one
    // written now; with Check::Newest only the bytes the view's lines are read from are
    // looked at to tell, and the caller checks the head (a large file is loaded at once).
    enum class Check { Whole, Newest };
    void load(Check check = Check::Whole);
    // Where the view's first line began in the file at the last load that read it.
    qint64 loadedFrom() const;
    void append(const QStringList& lines);
    void appendLine(const QString& line) { append({line}); }
    // The time stamp of this moment followed by the text, which begins with a blank.
    void appendLogLine(const QString& text);
    // The whole log into the file. Fails with "Datei "<path>" kann nicht erstellt werden. ...";
    // the log keeps every line.
    void save();
    // The save at the program's end, after which no later chance comes: when the file cannot
    // be written whole (no room for a second copy of it, a folder that takes no new file),
    // the lines that wait for it go at its end instead, after a line that says why, where
    // an append needs room for them alone. A line changed in place then keeps its old text
    // in the file too, and "Löschen" removes nothing. Fails as save() when that fails too.
    void saveLast();
    // "Löschen": the log starts empty; the file keeps its content until the next save.
    void clear();
    // Takes the received lines into the view.
    void showReceived();
    // The view's lines, typed changes included.
    QStringList view();

    // Where typed changes of the view are read from: gets the view as the log holds it and
    // returns it as the user left it. viewEdited() says that the user changed it.
    void setViewSource(std::function<QStringList(const QStringList&)> source);
    // The line of the view the user is typing in, or -1: no trim takes it or a line after
    // it, so that the user's keystrokes stay in the line they went to.
    void setTypingLine(std::function<qsizetype()> typingLine);
    void viewEdited() { m_edited = true; }

    // Any thread: writes the line into the file and keeps it for the view. 0, or the error
    // of a write that failed: the line is then not part of the log.
    enum class Tell { Nothing, LinesWaiting, Failed };
    int receive(const QString& line, Tell& tell);
    // More received lines wait for the view than it should take in one go.
    bool full() const;

    QString fileName() const { return m_fileName; }

    // Throws std::logic_error naming the first rule of the representation that does not
    // hold; for tests, between commands.
    void checkRepresentation() const;

Q_SIGNALS:
    // The view's changes, in the order they happened: lines added at its end, lines gone
    // from its beginning, or a view to show anew.
    void appended(const QStringList& lines);
    void trimmed(qsizetype lines);
    void reset();
    // A write outside a save failed; said once until a write goes well again.
    void writeFailed(int error);

private:
    // A received line on its way into the file, kept by the thread that received it; the
    // thread that writes it tells how it went there.
    struct Arrival {
        explicit Arrival(const QString& received) : line(received) {}
        const QString& line;
        int error = 0;
        Tell tell = Tell::Nothing;
        bool done = false;
    };

    // All of these hold the lock.
    // Writes the lines of `group` with one write, and tells each how it went.
    void commit(const std::vector<Arrival*>& group);
    void noticeOutside(bool now);
    void leaveFile();
    bool keepOwnTail(qint64 size);
    void forgetFile();
    void markLines(char from, char to);
    int adopt();
    void takeOutsideLines(qint64 size);
    bool takeLinesAmongOwn(qint64 size);
    void markChecked();
    int writeFile(const QByteArray& bytes);
    void takeBackTorn(const QByteArray& all);
    int reopen();
    int flushPending();
    int rewrite(bool save);
    void stayUnread(bool unread);
    int readUnreadFile();
    int settle();
    int writeOut(bool save, bool justTakenUp);
    void saveWhole(bool last);
    int appendWaiting(int failed);
    void rememberEnd();
    void clearSpill();
    bool endIsOurs();
    void takeEdits();
    void drainReceived();
    qsizetype trim();
    void addToView(const QStringList& lines, char state);
    qsizetype leadingOld() const;
    QByteArray encodeOurs(qsizetype from, qsizetype to) const;
    qint64 fileEnd() const { return m_fileSize + (m_closeOpenLine ? 2 : 0); }
    // The file's end could be read when the log last wrote or took it up: a file cut short
    // meanwhile gives fewer bytes, and is no longer the log's.
    bool endKnown() const;
    bool followsTheFile() const { return !m_mismatch && m_spilled.isEmpty(); }
    // Emits what a change did, without the lock.
    void tellView(const QStringList& added, qsizetype trimmed, int error);
    void syncSoon();
    void assertRepresentation() const;

    // Looking the file up by its name costs more than an append: between the commands that
    // look at once, a file moved away is noticed a few times a second. The lines written
    // into it meanwhile are in that file.
    static constexpr auto kLookInterval = std::chrono::milliseconds(250);
    static constexpr auto kRewriteRetry = std::chrono::seconds(2);
    // Enough of the file's end to know it is still what this log left there.
    static constexpr qint64 kLastBytes = 64;
    // Appends since the file was last checked, up to this size, are looked for behind lines
    // others appended at their moment.
    static constexpr qint64 kWrittenSince = 4 << 20;
    // How often a file that went away in the middle of an operation is looked at anew.
    static constexpr int kTries = 3;

    const std::unique_ptr<LogStore> m_store;
    const QString m_fileName;
    const Keeping m_keeping;
    const qsizetype m_budget;
    const Clock m_clock;
    mutable std::mutex m_mutex;

    // Where the view's first line began at the last load; told, never relied on.
    qint64 m_loadedFrom = 0;
    bool m_unread = false;
    // m_fileSize and the head describe the file; false before the first load or write and
    // once the file went.
    bool m_fileKnown = false;
    qint64 m_fileSize = 0;
    QByteArray m_lastBytes;
    // The file's end when the log last knew it whole, and what it appended since, while
    // these are known.
    bool m_appendsKnown = false;
    QByteArray m_checkedEnd;
    QByteArray m_writtenSince;
    // The file's last line has no line break: the next write begins with one, and the
    // sizes count it already.
    bool m_closeOpenLine = false;
    qint64 m_headBegin = 0;
    qint64 m_headEnd = 0;
    // The spill's pieces in their order, and what each is to the file (as m_state for the
    // view).
    struct Spilled {
        qint64 bytes;
        char state;
    };
    QList<Spilled> m_spilled;
    QStringList m_view;
    qsizetype m_viewCharacters = 0;
    // What each line of the view is to the file: waiting for it, in it, or in a file that
    // was moved away.
    static constexpr char kWaiting = 'w';
    static constexpr char kInFile = 'f';
    static constexpr char kOld = 'o';
    QByteArray m_state;
    // view[0, written) are in the file after the head in their order, but the old ones.
    qsizetype m_written = 0;
    bool m_mismatch = false;

    QStringList m_received;
    // Lines the view took during a command, which it has not been told of yet.
    QStringList m_untold;
    // The first of the received lines went into a file that was moved away since.
    qsizetype m_receivedInOldFile = 0;
    std::atomic<qsizetype> m_waitingCharacters{0};
    // Received lines wait here for the next write, which the first of them to get the lock
    // makes; the writer holds them in m_group meanwhile. m_arrivals is under m_arrivalsLock,
    // which a thread takes alone or while it holds m_mutex, never the other way round.
    mutable std::mutex m_arrivalsLock;
    std::vector<Arrival*> m_arrivals;
    std::vector<Arrival*> m_group;
    // A failing write is said once, whoever met it, until a write goes well.
    bool m_failing = false;
    std::chrono::steady_clock::time_point m_nextLook;
    std::chrono::steady_clock::time_point m_nextRewrite;

    bool m_edited = false;
    std::function<QStringList(const QStringList&)> m_viewSource;
    std::function<qsizetype()> m_typingLine;
    QTimer m_syncTimer;
};
