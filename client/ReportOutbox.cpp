#include "client/ReportOutbox.h"

#include <stdexcept>

#include "platform/Files.h"

// The file is a list of records, one a line: "+<report>" a report put, "n<report>" the
// notice of dropped reports put (the count starts again), "-" the oldest delivered, "x"
// the oldest dropped, "d<count>" the count of dropped reports. A report's backslash, CR
// and LF are written as "\\", "\r" and "\n". Appending records is all a change costs;
// the file is written whole only when it holds many records of what is gone.

namespace {

// More records than this beyond twice the live ones, and the file is written whole.
constexpr std::size_t kSpareRecords = 256;
// A file beyond the bound's size with room for the records of what left is no outbox.
constexpr qint64 kMaxFileBytes = 64 << 20;

QByteArray escaped(const QByteArray& line) {
    QByteArray out;
    out.reserve(line.size() + 2);
    for (const char c : line) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

QByteArray unescaped(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return out;
}

QByteArray record(char kind, const QByteArray& line = {}) {
    return kind + escaped(line) + '\n';
}

}  // namespace

ReportOutbox::ReportOutbox(std::unique_ptr<OutboxStore> store, Bound bound)
    : m_store(std::move(store)), m_bound(bound) {}

int ReportOutbox::load() {
    m_queue.clear();
    m_bytes = 0;
    m_dropped = 0;
    m_records = 0;
    m_fileBytes = 0;
    m_failure = 0;
    QByteArray bytes;
    if (const int error = m_store->load(bytes); error != 0) {
        // Nothing to take up; a file that is there but cannot be read is replaced by the
        // first change rather than appended to.
        if (error == platform::error::notFound) {
            return 0;
        }
        m_failure = error;
        return error;
    }
    m_fileBytes = bytes.size();
    // Set where the file is not what it should be: the next write then writes it whole.
    bool mend = false;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0) {
            // Cut off by an end in the middle of a write: an append behind it would join
            // the two, so the next change writes the file whole.
            mend = true;
            break;
        }
        const QByteArrayView line(bytes.constData() + at, end - at);
        at = end + 1;
        ++m_records;
        const char kind = line.isEmpty() ? '\0' : line[0];
        if (kind == '+' || kind == 'n') {
            m_queue.push_back(unescaped(line.sliced(1)));
            m_bytes += m_queue.back().size();
            if (kind == 'n') {
                m_dropped = 0;
            }
        } else if ((kind == '-' || kind == 'x') && !m_queue.empty()) {
            popFront();
            m_dropped += kind == 'x' ? 1 : 0;
        } else if (kind == 'd') {
            bool ok = false;
            const qint64 count = line.sliced(1).toLongLong(&ok);
            m_dropped = ok && count > 0 ? count : 0;
        } else {
            mend = true;
        }
    }
    // A bound that was lower once, or a file written by hand: the bound holds from here.
    mend = !dropBeyondBound().isEmpty() || mend;
    return mend ? write({}, true) : 0;
}

void ReportOutbox::popFront() {
    m_bytes -= m_queue.front().size();
    m_queue.pop_front();
    ++m_frontNumber;
}

QByteArray ReportOutbox::dropBeyondBound() {
    QByteArray records;
    while (beyondBound()) {
        popFront();
        ++m_dropped;
        records += record('x');
    }
    return records;
}

int ReportOutbox::put(const QByteArray& line) {
    return add('+', line);
}

int ReportOutbox::putDropNotice(const QByteArray& line) {
    m_dropped = 0;
    return add('n', line);
}

int ReportOutbox::add(char kind, const QByteArray& line) {
    m_queue.push_back(line);
    m_bytes += line.size();
    const QByteArray records = record(kind, line);
    return write(records + dropBeyondBound());
}

int ReportOutbox::delivered() {
    if (m_queue.empty()) {
        throw std::logic_error("ReportOutbox: nothing to deliver");
    }
    popFront();
    return write(record('-'));
}

QByteArray ReportOutbox::wholeFile() const {
    QByteArray bytes;
    if (m_dropped > 0) {
        bytes += 'd' + QByteArray::number(m_dropped) + '\n';
    }
    for (const QByteArray& line : m_queue) {
        bytes += record('+', line);
    }
    return bytes;
}

std::size_t ReportOutbox::liveRecords() const {
    return m_queue.size() + (m_dropped > 0 ? 1 : 0);
}

int ReportOutbox::write(const QByteArray& records, bool mend) {
    const std::size_t live = liveRecords();
    const std::size_t added = static_cast<std::size_t>(records.count('\n'));
    // A failed write may have left part of its bytes: only a whole write mends that.
    const bool whole = mend || m_failure != 0 || m_records + added > 2 * live + kSpareRecords;
    m_failure = whole ? -1 : m_store->append(records, m_fileBytes);
    if (m_failure == 0) {
        m_records += added;
        m_fileBytes += records.size();
    } else {
        // Also where the append failed: a file removed or cut meanwhile holds less than
        // the records before these.
        const QByteArray bytes = wholeFile();
        m_failure = m_store->replace(bytes);
        if (m_failure == 0) {
            m_records = live;
            m_fileBytes = bytes.size();
        }
    }
    return m_failure;
}

void ReportOutbox::checkRepresentation() const {
    qsizetype bytes = 0;
    for (const QByteArray& line : m_queue) {
        bytes += line.size();
    }
    const auto fail = [](const char* what) {
        throw std::logic_error(std::string("ReportOutbox: ") + what);
    };
    if (bytes != m_bytes) {
        fail("the byte count is not the queue's");
    }
    if (beyondBound()) {
        fail("the queue is beyond its bound");
    }
    if (m_dropped < 0) {
        fail("a negative count of dropped reports");
    }
    if (m_failure == 0 && m_records > 2 * liveRecords() + kSpareRecords) {
        fail("the file holds more spent records than a whole write would leave");
    }
}

// ---------------------------------------------------------------- on the disk

namespace {

class DiskOutboxStore : public OutboxStore {
public:
    explicit DiskOutboxStore(QString fileName) : m_fileName(std::move(fileName)) {}

    int load(QByteArray& bytes) override {
        return platform::readWholeFile(m_fileName, bytes, kMaxFileBytes);
    }

    int append(const QByteArray& bytes, qint64 expectedSize) override {
        if (!m_file.isOpen()) {
            QByteArray resolved;
            if (const int error = platform::resolveForWriting(m_fileName, resolved); error != 0) {
                return error;
            }
            if (const int error = m_file.open(resolved); error != 0) {
                return error;
            }
        }
        qint64 size = 0;
        if (const int error = m_file.look(size); error != 0 || size != expectedSize) {
            m_file.close();
            return error != 0 ? error : platform::error::ioFailed;
        }
        if (const int error = m_file.write(bytes); error != 0) {
            m_file.truncate(size);
            return error;
        }
        m_file.sync();
        return 0;
    }

    int replace(const QByteArray& bytes) override {
        // The open file is the old one once the new one takes its name.
        m_file.close();
        return platform::replaceFile(m_fileName, bytes);
    }

private:
    QString m_fileName;
    platform::AppendFile m_file;
};

}  // namespace

std::unique_ptr<OutboxStore> diskOutboxStore(const QString& fileName) {
    return std::make_unique<DiskOutboxStore>(fileName);
}
