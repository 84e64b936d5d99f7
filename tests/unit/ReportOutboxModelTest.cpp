#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <stdexcept>

#include "client/ReportOutbox.h"
#include "platform/Files.h"

// The outbox against a reference model, through random seeded sequences of reports put,
// delivered and dropped, restarts, a disk that fills and empties, a file removed by
// someone else, and the program killed in the middle of a write. The disk double calls
// back at each of its I/O points, where the sequence lets the world act.
namespace {

struct Killed {};

// What the world does at one I/O point of the store.
enum class AtPoint { Nothing, Kill, Remove };

class FakeOutboxDisk {
public:
    QByteArray bytes;
    bool exists = false;
    qint64 capacity = std::numeric_limits<qint64>::max();
    // Asked at each I/O point, before the operation takes effect.
    std::function<AtPoint()> world = [] { return AtPoint::Nothing; };
    std::mt19937* random = nullptr;

    int removals = 0;

    void remove() {
        bytes.clear();
        exists = false;
        ++removals;
    }

    int load(QByteArray& out) {
        act();
        if (!exists) {
            return platform::error::notFound;
        }
        out = bytes;
        return 0;
    }

    // As the disk store does it: a file of another size is left alone; a write that does
    // not fit writes what fits, fails, and is taken back; a kill leaves what was written.
    int append(const QByteArray& more, qint64 expectedSize) {
        const AtPoint action = act();
        if (exists && bytes.size() != expectedSize) {
            return platform::error::ioFailed;
        }
        if (!exists && expectedSize != 0) {
            return platform::error::ioFailed;
        }
        exists = true;
        if (action == AtPoint::Kill) {
            bytes += more.left(pick(more.size()));
            throw Killed{};
        }
        if (bytes.size() + more.size() > capacity) {
            return platform::error::ioFailed;
        }
        bytes += more;
        return 0;
    }

    // Either the old or the new content, even when killed.
    int replace(const QByteArray& whole) {
        const AtPoint action = act();
        if (action == AtPoint::Kill) {
            if (pick(1) == 1 && whole.size() <= capacity) {
                bytes = whole;
                exists = true;
            }
            throw Killed{};
        }
        if (whole.size() > capacity) {
            return platform::error::ioFailed;
        }
        bytes = whole;
        exists = true;
        return 0;
    }

private:
    AtPoint act() {
        const AtPoint action = world();
        if (action == AtPoint::Remove) {
            remove();
        }
        return action;
    }
    qsizetype pick(qsizetype upTo) {
        return std::uniform_int_distribution<qsizetype>(0, upTo)(*random);
    }
};

class FakeStore : public OutboxStore {
public:
    explicit FakeStore(FakeOutboxDisk& disk) : m_disk(disk) {}
    int load(QByteArray& bytes) override { return m_disk.load(bytes); }
    int append(const QByteArray& bytes, qint64 expectedSize) override {
        return m_disk.append(bytes, expectedSize);
    }
    int replace(const QByteArray& bytes) override { return m_disk.replace(bytes); }

private:
    FakeOutboxDisk& m_disk;
};

// The reference: the queue and the count of dropped reports, as the promise has them.
struct Model {
    std::deque<QByteArray> queue;
    qint64 dropped = 0;
    bool operator==(const Model&) const = default;

    void put(const QByteArray& line, const OutboxBound& bound) {
        queue.push_back(line);
        dropBeyond(bound);
    }
    void dropBeyond(const OutboxBound& bound) {
        for (;;) {
            qsizetype bytes = 0;
            for (const QByteArray& report : queue) {
                bytes += report.size();
            }
            if (queue.size() <= bound.reports && bytes <= bound.bytes) {
                return;
            }
            queue.pop_front();
            ++dropped;
        }
    }
};

Model stateOf(const ReportOutbox& outbox) {
    return {{outbox.reports().begin(), outbox.reports().end()}, outbox.dropped()};
}

std::string describe(const Model& model) {
    std::string text = "dropped " + std::to_string(model.dropped) + ":";
    for (const QByteArray& line : model.queue) {
        text += " [" + line.toStdString() + "]";
    }
    return text;
}

constexpr OutboxBound kBound{5, 120};

class Sequence {
public:
    explicit Sequence(unsigned seed) : m_random(seed) {
        m_disk.random = &m_random;
        m_disk.world = [this] { return std::exchange(m_nextPoint, AtPoint::Nothing); };
        restart();
    }

    // One step; false with `why` filled when the outbox broke its promise.
    bool step(std::string& trace, std::string& why) {
        const int choice = pick(99);
        // At the next I/O point of this step the world may act.
        const int inWrite = pick(19);
        m_nextPoint = inWrite == 0   ? AtPoint::Kill
                      : inWrite == 1 ? AtPoint::Remove
                                     : AtPoint::Nothing;
        if (m_nextPoint != AtPoint::Nothing) {
            trace += m_nextPoint == AtPoint::Kill ? " (killed inside)" : " (removed inside)";
        }
        Model after = m_model;
        try {
            if (choice < 45) {
                const QByteArray line = randomLine();
                trace += " put " + line.toPercentEncoding().toStdString();
                after.put(line, kBound);
                m_outbox->put(line);
            } else if (choice < 50 && m_model.dropped > 0) {
                trace += " notice";
                after.dropped = 0;
                after.put("notice", kBound);
                m_outbox->putDropNotice("notice");
            } else if (choice < 80 && !m_model.queue.empty()) {
                trace += " delivered";
                after.queue.pop_front();
                m_outbox->delivered();
            } else if (choice < 85) {
                trace += " restart";
                restart();
                after = stateOf(*m_outbox);
                if (!(after == durable())) {
                    why = "a start found " + describe(after) + ", not " + describe(durable());
                    return false;
                }
            } else if (choice < 92) {
                trace += " disk full";
                m_disk.capacity = m_disk.bytes.size() + pick(20);
            } else if (choice < 96) {
                trace += " disk has room";
                m_disk.capacity = std::numeric_limits<qint64>::max();
            } else {
                trace += " removed";
                m_disk.remove();
            }
        } catch (const Killed&) {
            m_nextPoint = AtPoint::Nothing;
            restart();
            const Model loaded = stateOf(*m_outbox);
            if (!(loaded == durable()) && !(loaded == after)) {
                why = "after a kill the file gave " + describe(loaded) + ", neither " +
                      describe(durable()) + " nor " + describe(after);
                return false;
            }
            // What the file gave is what it holds, whether the write after the load took.
            m_model = loaded;
            m_durable = loaded;
            return check(why);
        }
        m_nextPoint = AtPoint::Nothing;
        m_model = after;
        return check(why);
    }

private:
    int pick(int upTo) { return std::uniform_int_distribution<int>(0, upTo)(m_random); }

    // Reports with what the file must escape, and of sizes that reach the byte bound.
    QByteArray randomLine() {
        static const char* const kPieces[] = {
            "PC01: 17.12.2026 ", "[12 34 567]", "\\", "\r\n", "\n", "x", "\xc3\xa4", "ONLINE"};
        QByteArray line;
        for (int n = pick(4); n >= 0; --n) {
            line += kPieces[pick(7)];
        }
        return line;
    }

    void restart() {
        m_outbox = std::make_unique<ReportOutbox>(std::make_unique<FakeStore>(m_disk), kBound);
        m_outbox->load();
    }
    // What a start must find: what the file was last known to hold, nothing once someone
    // removed it (until the outbox writes it again).
    Model durable() {
        if (std::exchange(m_removalsSeen, m_disk.removals) != m_disk.removals) {
            m_durable = {};
        }
        return m_durable;
    }

    bool check(std::string& why) {
        try {
            m_outbox->checkRepresentation();
        } catch (const std::logic_error& broken) {
            why = broken.what();
            return false;
        }
        const Model state = stateOf(*m_outbox);
        if (!(state == m_model)) {
            why = "holds " + describe(state) + ", the model " + describe(m_model);
            return false;
        }
        // A removal seen now is one the outbox has written the file again after, or not.
        durable();
        if (m_outbox->fileFailure() != 0 || !m_disk.exists) {
            return true;
        }
        // What the file holds now is what a start would find.
        m_durable = m_model;
        FakeOutboxDisk copy;
        copy.bytes = m_disk.bytes;
        copy.exists = m_disk.exists;
        copy.random = &m_random;
        ReportOutbox fresh(std::make_unique<FakeStore>(copy), kBound);
        fresh.load();
        if (!(stateOf(fresh) == m_model)) {
            why = "the file gives " + describe(stateOf(fresh)) + ", the model " + describe(m_model);
            return false;
        }
        return true;
    }

    std::mt19937 m_random;
    FakeOutboxDisk m_disk;
    AtPoint m_nextPoint = AtPoint::Nothing;
    std::unique_ptr<ReportOutbox> m_outbox;
    Model m_model;
    Model m_durable;
    int m_removalsSeen = 0;
};

TEST(ReportOutboxModelTest, RandomSequencesKeepThePromise) {
    constexpr unsigned kSequences = 3000;
    constexpr int kSteps = 80;
    for (unsigned seed = 1; seed <= kSequences; ++seed) {
        Sequence sequence(seed);
        std::string trace;
        for (int step = 0; step < kSteps; ++step) {
            std::string why;
            if (!sequence.step(trace, why)) {
                FAIL() << "seed " << seed << ", step " << step << ": " << why
                       << "\nsteps:" << trace;
            }
        }
    }
}

// The cases a reader checks first, spelled out: the bytes a report may hold survive the
// file, and a file cut in the middle of a record loads as the records before the cut.
TEST(ReportOutboxModelTest, AFileCutInARecordLoadsWhatCameBefore) {
    FakeOutboxDisk disk;
    std::mt19937 random(1);
    disk.random = &random;
    const QByteArray odd = "a\\b\r\nc\nd\xc3\xa4";
    {
        ReportOutbox outbox(std::make_unique<FakeStore>(disk));
        ASSERT_EQ(outbox.put(odd), 0);
        ASSERT_EQ(outbox.put("zwei"), 0);
    }
    disk.bytes.chop(2);
    ReportOutbox outbox(std::make_unique<FakeStore>(disk));
    EXPECT_EQ(outbox.load(), 0);
    EXPECT_EQ(stateOf(outbox), (Model{{odd}, 0}));
    EXPECT_EQ(outbox.put("drei"), 0);
    ReportOutbox again(std::make_unique<FakeStore>(disk));
    again.load();
    EXPECT_EQ(stateOf(again), (Model{{odd, "drei"}, 0}));
}

}  // namespace
