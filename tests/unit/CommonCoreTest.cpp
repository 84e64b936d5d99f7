/*
 * Checks three small building blocks: the text form of a time, the display of errors that escape
 * an action, and a timer that can be idle although enabled. The first two take the clock and the
 * message boxes from a FakePlatform created in the test, which makes their results exact. The
 * timer runs in real time and needs the Qt event loop that the QTest waits turn.
 */
#include <gtest/gtest.h>

#include "TestPrinters.h"

#include <QTest>
#include <stdexcept>

#include "common/ErrorDisplay.h"
#include "common/Failure.h"
#include "common/TimeStamp.h"
#include "common/VclTimer.h"
#include "platform/fake/FakePlatform.h"

namespace {

using namespace platform;

TEST(TimeStamp, LeavesOutTheTimeAtExactlyMidnight) {
    FakePlatform system;
    const QDate day(2026, 12, 15);
    EXPECT_EQ(timeStamp(QDateTime(day, QTime(10, 30, 5))), QStringLiteral("15.12.2026 10:30:05"));
    EXPECT_EQ(timeStamp(QDateTime(day, QTime(0, 0, 0))), QStringLiteral("15.12.2026"));
    EXPECT_EQ(timeStamp(QDateTime(day, QTime(0, 0, 1))), QStringLiteral("15.12.2026 00:00:01"));
    // Milliseconds are not part of the time shown, and do not keep midnight from being one.
    EXPECT_EQ(timeStamp(QDateTime(day, QTime(0, 0, 0, 500))), QStringLiteral("15.12.2026"));
    system.clock = QDateTime(day, QTime(23, 59, 59));
    EXPECT_EQ(timeStamp(), QStringLiteral("15.12.2026 23:59:59"));
}

TEST(ErrorDisplay, FullStopRuleAndGuard) {
    // The rows fit a cut by character code: '!', ')' and '.' end a text as they are, while '/',
    // which directly follows '.' in ASCII, digits and letters get a full stop. Empty text stays
    // empty.
    const struct {
        const char16_t* text;
        const char16_t* shown;
    } cases[] = {{u"Fehler", u"Fehler."}, {u"Fehler.", u"Fehler."}, {u"Fertig!", u"Fertig!"},
                 {u"Pfad /", u"Pfad /."}, {u"(a)", u"(a)"},         {u"", u""},
                 {u"Zeit 5", u"Zeit 5."}};
    for (const auto& c : cases) {
        EXPECT_EQ(withFullStop(QString::fromUtf16(c.text)), QString::fromUtf16(c.shown));
    }

    FakePlatform system;
    setApplicationTitle(QStringLiteral("Morvendel [QOB]"));
    bool after = false;
    guarded([] { throw Failure(QStringLiteral("In /x/QOB.D00 kann nicht geschrieben werden")); });
    guarded([] { throw std::runtime_error("kaputt"); });
    // Runs only if both earlier calls swallowed their exceptions; it adds no box, so the count
    // stays 2.
    guarded([&after] { after = true; });
    ASSERT_EQ(system.boxes.size(), 2u);
    EXPECT_EQ(system.boxes[0].caption, QStringLiteral("Morvendel [QOB]"));
    EXPECT_EQ(system.boxes[0].text, QStringLiteral("In /x/QOB.D00 kann nicht geschrieben werden."));
    EXPECT_EQ(system.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(system.boxes[1].text, QStringLiteral("kaputt."));
    EXPECT_TRUE(after);
}

TEST(VclTimer, IntervalZeroNeverFiresAndNewIntervalRestarts) {
    VclTimer timer(0);
    int fired = 0;
    timer.onTimer = [&fired] { ++fired; };
    timer.setEnabled(true);
    EXPECT_FALSE(timer.isCounting());
    // A QTimer with interval 0 would fire on every pass of the event loop, so this wait would
    // expose one.
    QTest::qWait(30);
    EXPECT_EQ(fired, 0);

    timer.setInterval(10);
    EXPECT_TRUE(timer.isCounting());
    EXPECT_TRUE(QTest::qWaitFor([&fired] { return fired >= 2; }, 2000));

    timer.setEnabled(false);
    EXPECT_FALSE(timer.isCounting());
    // While disabled, a new interval is only stored; while enabled, as above, it starts the
    // counting.
    timer.setInterval(20);
    EXPECT_FALSE(timer.isCounting());
    EXPECT_EQ(timer.interval(), 20);
}

}  // namespace
