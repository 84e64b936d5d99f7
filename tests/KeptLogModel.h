#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <atomic>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "FakeLogStore.h"
#include "TestPrinters.h"
#include "common/Failure.h"
#include "common/KeptLog.h"
#include "common/LogFile.h"
#include "common/TextFile.h"

// The kept log against a reference model of what it promises, side by side through random
// sequences of what users, clients, other programs and the disk do, checked after every
// step. The model is a list of the log's lines and the lines the file must hold; the
// outside world is the fake disk with every file that was moved away. Every line text is
// unique, so that a line lost, doubled or torn shows.
namespace keptlogmodel {

constexpr qsizetype kBudget = 160;

enum class Op {
    Receive,
    Own,
    Show,
    Save,
    Clear,
    Typed,
    EditLast,
    Teardown,
    Kill,
    Note,
    NoteOpen,
    MoveAway,
    CopyTruncate,
    Remove,
    FolderOn,
    FolderOff,
    DiskFull,
    DiskPartly,
    DiskFree,
    ReadOnlyOn,
    ReadOnlyOff,
    Later,
};
constexpr int kOps = static_cast<int>(Op::Later) + 1;

// What others do in the middle of a step, at one of the disk's points.
enum class Act { Note, MoveAway, CopyTruncate, Remove, DiskFull };
constexpr int kActs = static_cast<int>(Act::DiskFull) + 1;
// Steps with an act in their middle, one in this many; the point is one of the first ones
// the step reaches.
constexpr unsigned kActEvery = 3;
constexpr unsigned kActPoints = 12;

struct Meddling {
    Act act;
    unsigned point;
};
// Drawn from the step's seed apart from what the step itself draws.
inline std::optional<Meddling> meddlingOf(unsigned seed) {
    std::mt19937 random(seed ^ 0x5bd1e995u);
    if (random() % kActEvery != 0) {
        return std::nullopt;
    }
    const auto act = static_cast<Act>(random() % kActs);
    return Meddling{act, static_cast<unsigned>(random() % kActPoints)};
}

inline QStringList linesOf(const QByteArray& bytes) {
    return splitLines(decodeText(bytes).text);
}

// The lines of a file moved, copied or removed away. A copy taken while an append of the
// log's was torn by a full disk, before the log took the piece back, ends with that piece:
// it is that copy's, and no line of the log.
inline QStringList awayLinesOf(const FakeDisk::File& file) {
    return linesOf(file.tornAt < 0 ? file.bytes : file.bytes.left(file.tornAt));
}

// A file of an older installation, the first one of a run.
inline QByteArray oldFile(std::mt19937& random) {
    const int kind = static_cast<int>(random() % 6);
    QByteArray bytes;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
        QString line = QStringLiteral("alt%1 ä").arg(i);
        if (kind == 3) {
            // Separators that are no line ends in the file.
            line += QStringList{QString(QChar(0x2028)), QString(QChar(0x2029)),
                                QString(QChar(0x85))}[i % 3] +
                    QStringLiteral("weiter");
        }
        if (kind == 5) {
            const QString withBreak = line + QStringLiteral("\r\n");
            if (bytes.isEmpty()) {
                bytes += "\xFF\xFE";
            }
            bytes +=
                QByteArray(reinterpret_cast<const char*>(withBreak.utf16()), withBreak.size() * 2);
        } else {
            const char* ending = kind == 1 ? "\n" : kind == 4 ? "\r" : "\r\n";
            bytes += (kind == 2 ? line.toLatin1() : line.toUtf8()) + ending;
        }
    }
    return bytes;
}

class Sequence {
public:
    // Each step draws from a random source of its own, so that a sequence with steps left
    // out does what it did in the others.
    struct Step {
        Op op;
        unsigned seed;
    };
    static std::vector<Step> steps(unsigned seed, int count) {
        std::mt19937 random(seed);
        std::vector<Step> result;
        for (int i = 0; i < count; ++i) {
            const auto op = static_cast<Op>(random() % kOps);
            result.push_back({op, static_cast<unsigned>(random())});
        }
        return result;
    }

    Sequence(unsigned seed, KeptLog::Keeping keeping)
        : m_random(seed), m_keeping(keeping), m_disk(std::make_shared<FakeDisk>()) {
        if (m_random() % 4 != 0) {
            m_disk->named = std::make_shared<FakeDisk::File>();
            m_disk->named->bytes = oldFile(m_random);
        }
        m_disk->at = [this](FakeDisk::Point point) {
            if (m_hold) {
                m_hold();
            }
            if (m_meddling && m_meddling->point-- == 0) {
                const Act act = m_meddling->act;
                m_meddling.reset();
                meddle(act, point);
            }
        };
        start();
    }

    void step(const Step& step) {
        m_random.seed(step.seed);
        m_stepSeed = step.seed;
        m_meddling = meddlingOf(step.seed);
        if (step.op == Op::Clear && m_meddling && m_meddling->act == Act::Note) {
            // A note written while "Löschen" runs may be cleared with the log or stay; the
            // model cannot tell which from outside.
            m_meddling.reset();
        }
        // Any step on a faulty disk may meet a failed rewrite, which is tried again only a
        // while later: the log's own lines are promised to the file by the next save then.
        if (m_disk->faulty()) {
            m_cleanSinceSave = false;
        }
        switch (step.op) {
            case Op::Receive:
                receive();
                break;
            case Op::Own:
                own();
                break;
            case Op::Show:
                m_log->showReceived();
                checkView();
                break;
            case Op::Save:
                save();
                break;
            case Op::Clear:
                m_log->clear();
                m_logLines.clear();
                checkView();
                break;
            case Op::Typed:
                edit(false);
                break;
            case Op::EditLast:
                edit(true);
                break;
            case Op::Teardown:
                saveLast();
                restart();
                break;
            case Op::Kill:
                restart();
                break;
            case Op::Note:
                note(true);
                break;
            case Op::NoteOpen:
                note(false);
                break;
            case Op::MoveAway:
                m_disk->moveAway();
                break;
            case Op::CopyTruncate:
                m_disk->copyTruncate();
                break;
            case Op::Remove:
                m_disk->remove();
                break;
            case Op::FolderOn:
                if (!m_disk->folder) {
                    m_disk->remove();
                    m_disk->folder = true;
                }
                break;
            case Op::FolderOff:
                m_disk->folder = false;
                break;
            case Op::DiskFull:
                m_disk->fill();
                break;
            case Op::DiskPartly:
                m_disk->capacity = (m_disk->named ? m_disk->named->bytes.size() : 0) +
                                   static_cast<qint64>(m_random() % 200);
                break;
            case Op::DiskFree:
                m_disk->capacity = std::numeric_limits<qint64>::max();
                break;
            case Op::ReadOnlyOn:
                m_disk->readOnly = true;
                break;
            case Op::ReadOnlyOff:
                m_disk->readOnly = false;
                break;
            case Op::Later:
                m_now += std::chrono::seconds(3);
                break;
        }
        m_meddling.reset();
        try {
            m_log->checkRepresentation();
        } catch (const std::logic_error& broken) {
            ADD_FAILURE() << broken.what();
        }
        checkFiles();
    }

private:
    void meddle(Act act, FakeDisk::Point point) {
        // The log closes a line another program left open with the line break its next
        // append begins with. When that program closes its line itself, or the file is
        // emptied, between the log's look at the file and that append, the file gets an
        // empty line: nothing is lost or doubled, and no append can look and write at once.
        switch (act) {
            case Act::Note:
                if (!m_disk->endsOpen()) {
                    note(true);
                }
                break;
            case Act::MoveAway:
                m_disk->moveAway();
                break;
            case Act::CopyTruncate:
                if (point != FakeDisk::Point::Append || !m_disk->endsOpen()) {
                    m_disk->copyTruncate();
                }
                break;
            case Act::Remove:
                m_disk->remove();
                break;
            case Act::DiskFull:
                m_disk->fill();
                break;
        }
    }

    QString fresh(const char* kind) {
        // Now and then a line longer than the budget, and characters the file encodes.
        const int length = m_random() % 12 == 0 ? 200 : static_cast<int>(m_random() % 20);
        ++m_counter;
        return QStringLiteral("%1%2 ").arg(QLatin1String(kind)).arg(m_counter) +
               QString(length, QChar(u'a' + m_counter % 26)) +
               (m_counter % 7 == 0 ? QStringLiteral(" ü€") : QString());
    }

    void start() {
        m_log = std::make_unique<KeptLog>(std::make_unique<FakeLogStore>(m_disk),
                                          QStringLiteral("QOB_Logfile.D00"), m_keeping, kBudget,
                                          [this] { return m_now; });
        m_log->setViewSource(
            [this](const QStringList& current) { return m_typed.value_or(current); });
        QStringList inFile = currentLines();
        m_loading = true;
        m_notesWhileLoading.clear();
        try {
            // As each program loads it: the server leaves the older part's format to its reader.
            m_log->load(m_keeping == KeptLog::Keeping::EveryLine ? KeptLog::Check::Newest
                                                                 : KeptLog::Check::Whole);
            m_loading = false;
            inFile += m_notesWhileLoading;
            m_unreadHead.clear();
            m_unread = false;
        } catch (const Failure&) {
            m_loading = false;
            inFile += m_notesWhileLoading;
            EXPECT_TRUE(m_disk->faulty()) << "a load failed on a sound disk";
            m_unreadHead = inFile;
            m_unread = true;
        }
        m_logLines = m_unreadHead.isEmpty() ? inFile : QStringList();
        m_fileMust = inFile;
        m_cleanSinceSave = !m_disk->faulty();
        checkView();
    }

    void restart() {
        m_log.reset();
        start();
    }

    void receive() {
        if (m_keeping != KeptLog::Keeping::EveryLine) {
            return own();
        }
        // Apart from what the step draws, as the meddling is.
        if (std::mt19937(m_stepSeed ^ 0x2545f491u)() % 3 == 0) {
            return receiveTogether();
        }
        const QString line = fresh("R");
        KeptLog::Tell tell = KeptLog::Tell::Nothing;
        received({line}, {m_log->receive(line, tell)});
    }

    // Lines from several connections at once. The first one's write is held at its first
    // point on the disk until the others wait for the log: they then go into the file
    // together, with the next write.
    void receiveTogether() {
        if (m_meddling && m_meddling->act == Act::Note) {
            // A note between the two writes stands between lines of one step, which the
            // model takes as written after its notes.
            m_meddling.reset();
        }
        const int count = 2 + static_cast<int>(m_random() % 4);
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            lines.append(fresh("R"));
        }
        std::vector<int> results(static_cast<size_t>(count), 0);
        std::atomic<int> arrived{0};
        std::atomic<bool> held{false};
        std::atomic<bool> firstDone{false};
        const auto receiveOne = [&](int i) {
            KeptLog::Tell tell = KeptLog::Tell::Nothing;
            results[static_cast<size_t>(i)] = m_log->receive(lines[i], tell);
        };
        std::thread first([&] {
            receiveOne(0);
            firstDone = true;
        });
        const std::thread::id firstId = first.get_id();
        m_hold = [&] {
            if (std::this_thread::get_id() != firstId || held.exchange(true)) {
                return;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived < count - 1 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            // From their count to their wait for the log.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        while (!held && !firstDone) {
            std::this_thread::yield();
        }
        std::vector<std::thread> others;
        for (int i = 1; i < count; ++i) {
            others.emplace_back([&, i] {
                ++arrived;
                receiveOne(i);
            });
        }
        first.join();
        for (std::thread& other : others) {
            other.join();
        }
        m_hold = nullptr;
        received(lines, results);
    }

    // What the model learns of lines received at once, with what receive() said of each.
    // Lines kept go into the file in the order they were written, which the disk shows.
    void received(const QStringList& lines, const std::vector<int>& results) {
        QStringList kept;
        bool refused = false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (results[static_cast<size_t>(i)] == 0) {
                kept.append(lines[i]);
            } else {
                refused = true;
            }
        }
        for (const QString& line : inWrittenOrder(kept)) {
            // The file was taken up ahead of the log's lines to write this one.
            takeUpUnread();
            m_logLines.append(line);
            m_fileMust.append(line);
        }
        if (refused) {
            EXPECT_TRUE(m_disk->faulty()) << "a line was refused on a sound disk";
            // Lines of the view that waited may have gone in first, which takes the file up.
            const QStringList inFile = currentLines();
            if (m_unread && std::any_of(m_logLines.begin(), m_logLines.end(),
                                        [&](const QString& l) { return inFile.contains(l); })) {
                takeUpUnread();
            }
        }
    }

    // Lines by where the disk has them: files moved away in the order they went, then the
    // named one. A line found nowhere goes last, where the checks miss it.
    QStringList inWrittenOrder(QStringList lines) const {
        std::vector<QStringList> files;
        for (const auto& away : m_disk->away) {
            files.push_back(awayLinesOf(*away));
        }
        files.push_back(currentLines());
        const auto place = [&](const QString& line) {
            for (size_t file = 0; file < files.size(); ++file) {
                if (const qsizetype at = files[file].indexOf(line); at >= 0) {
                    return std::pair<size_t, qsizetype>(file, at);
                }
            }
            return std::pair<size_t, qsizetype>(files.size(), 0);
        };
        std::stable_sort(lines.begin(), lines.end(),
                         [&](const QString& a, const QString& b) { return place(a) < place(b); });
        return lines;
    }

    void own() {
        QString line = fresh("O");
        if (m_counter % 11 == 0) {
            line += QChar(0x2029) + QStringLiteral("x");
        }
        m_log->appendLine(line);
        m_logLines.append(line);
        if (m_keeping == KeptLog::Keeping::EveryLine && !m_disk->faulty() && m_cleanSinceSave) {
            m_fileMust.append(line);
        }
        if (m_disk->faulty()) {
            m_cleanSinceSave = false;
        }
        checkView();
    }

    void save() {
        try {
            m_log->save();
        } catch (const Failure& failure) {
            EXPECT_TRUE(m_disk->faulty()) << "a save failed on a sound disk: " << failure.what();
            return;
        }
        takeUpUnread();
        const QStringList expected = kept(m_logLines);
        expectSameLines(currentLines(), expected, "after a save");
        m_fileMust = expected;
        m_cleanSinceSave = !m_disk->faulty();
        checkView();
    }

    // The program's last save: the log whole, or, when it cannot be written whole, what
    // waited for the file at its end behind a line that says so.
    void saveLast() {
        const auto notices = [this] {
            const QStringList lines = currentLines();
            return std::count_if(lines.begin(), lines.end(), isWaitingNotice);
        };
        const auto before = notices();
        try {
            m_log->saveLast();
        } catch (const Failure& failure) {
            EXPECT_TRUE(m_disk->faulty())
                << "a last save failed on a sound disk: " << failure.what();
            return;
        }
        takeUpUnread();
        const QStringList expected = kept(m_logLines);
        const QStringList current = currentLines();
        if (notices() <= before) {
            expectSameLines(current, expected, "after the last save");
            return;
        }
        EXPECT_TRUE(m_disk->faulty()) << "the log was not written whole on a sound disk";
        for (const QString& line : expected) {
            EXPECT_TRUE(current.contains(line)) << "lost at the end: " << line.toStdString();
        }
    }

    static bool isWaitingNotice(const QString& line) {
        return line.endsWith(QStringLiteral("Die Zeilen, die auf sie warten, folgen hier."));
    }

    void edit(bool replaceLast) {
        // Received lines the view has not taken yet come before the typed text.
        m_log->showReceived();
        QStringList view = m_log->view();
        const QString typed = fresh("T");
        if (replaceLast && !view.isEmpty()) {
            const QString gone = view.last();
            const qsizetype at = m_logLines.lastIndexOf(gone);
            ASSERT_GE(at, 0) << "shown but not in the log: " << gone.toStdString();
            if (m_keeping == KeptLog::Keeping::EveryLine) {
                // The user changed it; the file follows at once.
                m_fileMust.removeAll(gone);
            }
            m_logLines.remove(at);
            view.removeLast();
        }
        // After the last line shown that is not a note: a note stands where it was noticed,
        // which may be after lines the log had taken before it came.
        qsizetype anchor = view.size() - 1;
        while (anchor >= 0 && m_notes.contains(view[anchor])) {
            --anchor;
        }
        // An empty view shows the end of the log: the lines before it are in the file.
        const qsizetype after =
            anchor >= 0 ? m_logLines.lastIndexOf(view[anchor]) : m_logLines.size() - 1;
        m_logLines.insert(after + 1, typed);
        view.append(typed);
        m_typed = view;
        m_log->viewEdited();
        EXPECT_EQ(m_log->view(), view);
        m_typed.reset();
        m_cleanSinceSave = false;
    }

    void note(bool ended) {
        // Whoever writes a note by hand takes longer than the log waits between two looks
        // at the file's name and end.
        m_now += std::chrono::seconds(1);
        const QString line = fresh("N");
        // Another program closes its own open line before it writes the next.
        if (!m_disk->appendNote((m_disk->endsOpen() ? "\n" : "") + line.toUtf8() +
                                (ended ? "\n" : ""))) {
            return;
        }
        // A note left open is closed by the line written next.
        m_notes.insert(line);
        if (m_loading) {
            // The file the load reads is the one that has it.
            m_notesWhileLoading.append(line);
            return;
        }
        // A file not read yet takes it as one of its own.
        (m_unread ? m_unreadHead : m_logLines).append(line);
        m_fileMust.append(line);
    }

    // A file that could not be read at the start is ahead of the log from now on.
    void takeUpUnread() {
        m_logLines = m_unreadHead + m_logLines;
        m_unreadHead.clear();
        m_unread = false;
    }

    QStringList currentLines() const {
        return m_disk->named && !m_disk->folder ? linesOf(m_disk->named->bytes) : QStringList();
    }

    // The lines that are not in a file someone moved away: those belong to it.
    QStringList kept(const QStringList& lines) const {
        QSet<QString> away;
        for (const auto& file : m_disk->away) {
            for (const QString& line : awayLinesOf(*file)) {
                away.insert(line);
            }
        }
        QStringList result;
        for (const QString& line : lines) {
            if (!away.contains(line)) {
                result.append(line);
            }
        }
        return result;
    }

    // Others' notes, and the lines that say why a last save kept its lines at the end.
    QStringList withoutNotes(QStringList lines) const {
        lines.removeIf([this](const QString& line) {
            return m_notes.contains(line) || isWaitingNotice(line);
        });
        return lines;
    }

    // The same lines, each once; notes may stand where they were noticed.
    void expectSameLines(const QStringList& actual, const QStringList& expected,
                         const char* when) const {
        EXPECT_EQ(withoutNotes(actual), withoutNotes(expected)) << when;
        QStringList sortedActual = actual;
        QStringList sortedExpected = expected;
        sortedActual.removeIf(isWaitingNotice);
        sortedExpected.removeIf(isWaitingNotice);

        sortedActual.sort();
        sortedExpected.sort();
        EXPECT_EQ(sortedActual, sortedExpected) << when;
    }

    void checkView() {
        // Notes are shown where they were noticed, which may be later.
        const QStringList view = m_log->view();
        const QStringList logLines = withoutNotes(m_logLines);
        const QStringList shown = withoutNotes(view);
        ASSERT_LE(shown.size(), logLines.size())
            << ::testing::PrintToString(view) << " log " << ::testing::PrintToString(m_logLines);
        EXPECT_EQ(shown, logLines.mid(logLines.size() - shown.size())) << "the view";
        qsizetype characters = 0;
        for (const QString& line : view) {
            characters += line.size() + 1;
        }
        if (!m_disk->faulty() && m_cleanSinceSave) {
            EXPECT_LE(characters, kBudget + 220) << "the view is bounded";
        }
    }

    void checkFiles() {
        const QStringList current = currentLines();
        // Never doubled: within the file and across every file.
        QSet<QString> seen;
        std::vector<QStringList> files{current};
        for (const auto& file : m_disk->away) {
            files.push_back(awayLinesOf(*file));
        }
        for (const QStringList& lines : files) {
            for (const QString& line : lines) {
                // Two last saves that met the same fault within a second say so alike.
                if (isWaitingNotice(line)) {
                    continue;
                }
                EXPECT_FALSE(seen.contains(line)) << "doubled: " << line.toStdString();
                seen.insert(line);
            }
        }
        // Never torn: every line in the file is one somebody wrote.
        for (const QString& line : current) {
            EXPECT_TRUE(line.startsWith(u'R') || line.startsWith(u'O') || line.startsWith(u'T') ||
                        line.startsWith(u'N') || line.startsWith(QStringLiteral("alt")) ||
                        isWaitingNotice(line))
                << "a stranger in the file: " << line.toStdString();
        }
        // Kept: what the file must hold is there, in its order.
        qsizetype at = 0;
        for (const QString& line : kept(m_fileMust)) {
            if (m_notes.contains(line)) {
                EXPECT_TRUE(current.contains(line)) << "lost note: " << line.toStdString();
                continue;
            }
            while (at < current.size() && current[at] != line) {
                ++at;
            }
            EXPECT_LT(at, current.size()) << "lost or out of order: " << line.toStdString();
        }
        if (m_keeping == KeptLog::Keeping::AtSaves) {
            // Between saves nothing but others touches the file.
            expectSameLines(current, kept(m_fileMust), "between saves");
        }
    }

    std::mt19937 m_random;
    const KeptLog::Keeping m_keeping;
    std::shared_ptr<FakeDisk> m_disk;
    std::unique_ptr<KeptLog> m_log;
    std::chrono::steady_clock::time_point m_now;
    int m_counter = 0;
    QStringList m_logLines;
    QStringList m_fileMust;
    // The load failed, and no save or line written has taken the file up since.
    bool m_unread = false;
    QStringList m_unreadHead;

    QSet<QString> m_notes;
    std::optional<Meddling> m_meddling;
    unsigned m_stepSeed = 0;
    // Called first at each point on the disk while lines come at once.
    std::function<void()> m_hold;
    bool m_loading = false;
    QStringList m_notesWhileLoading;
    std::optional<QStringList> m_typed;
    bool m_cleanSinceSave = true;
};

inline std::string traceOf(const std::vector<Sequence::Step>& steps) {
    std::string trace;
    for (const auto& step : steps) {
        static const char* const names[kOps] = {
            "Receive",      "Own",        "Show",        "Save",      "Clear",    "Typed",
            "EditLast",     "Teardown",   "Kill",        "Note",      "NoteOpen", "MoveAway",
            "CopyTruncate", "Remove",     "FolderOn",    "FolderOff", "DiskFull", "DiskPartly",
            "DiskFree",     "ReadOnlyOn", "ReadOnlyOff", "Later"};
        trace += names[static_cast<int>(step.op)];
        if (const auto meddling = meddlingOf(step.seed)) {
            static const char* const acts[kActs] = {"Note", "MoveAway", "CopyTruncate", "Remove",
                                                    "DiskFull"};
            trace += std::string("[") + acts[static_cast<int>(meddling->act)] + '@' +
                     std::to_string(meddling->point) + ']';
        }
        trace += ' ';
    }
    return trace;
}

// Whether the steps, run from the seed's start, break a promise; quietly.
inline bool fails(unsigned seed, KeptLog::Keeping keeping,
                  const std::vector<Sequence::Step>& steps) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter quiet(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        Sequence run(seed, keeping);
        for (const auto& step : steps) {
            run.step(step);
            if (results.size() > 0) {
                break;
            }
        }
    }
    return results.size() > 0;
}

// The failing steps with every step left out that the failure does not need.
inline std::vector<Sequence::Step> shrink(unsigned seed, KeptLog::Keeping keeping,
                                          std::vector<Sequence::Step> steps) {
    for (bool smaller = true; smaller;) {
        smaller = false;
        for (std::size_t i = steps.size(); i-- > 0;) {
            auto fewer = steps;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
            if (fails(seed, keeping, fewer)) {
                steps = std::move(fewer);
                smaller = true;
            }
        }
    }
    return steps;
}

}  // namespace keptlogmodel
