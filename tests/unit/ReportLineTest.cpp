/*
 * Checks the way of a report line between text and bytes. LineBuffer cuts a byte stream into
 * lines, reportLine and encodeLine build what is sent, and decodeLine turns received bytes into
 * text for the log. The AsciiText conversions are checked on their own, since they treat some
 * control characters differently from decodeLine.
 */
#include <gtest/gtest.h>

#include "TestPrinters.h"

#include <QList>

#include "common/ReportLine.h"
#include "platform/AsciiText.h"

namespace {

// One stream and what repeated takes from it must give: a Line status for each entry of lines,
// then last.
struct Feed {
    const char* name;
    QByteArray input;
    QList<QByteArray> lines;  // the lines taken, in order
    LineBuffer::Status last;  // what the next take gives
};

TEST(LineBuffer, LineRules) {
    const QByteArray longest(kMaxLineLength, 'a');
    // The CR counts towards the limit and the LF does not. With a limit of 10, nine letters plus
    // CR LF would pass, while ten letters plus CR LF would be too long.
    const QByteArray longestCr = QByteArray(kMaxLineLength - 1, 'b') + '\r';
    const Feed feeds[] = {
        {"CR LF and LF alone",
         "eins\r\nzwei\nfrei",
         {"eins", "zwei"},
         LineBuffer::Status::NeedMore},
        {"empty lines", "\r\n\n", {"", ""}, LineBuffer::Status::NeedMore},
        {"only one CR dropped", "a\r\r\nb\rc\n", {"a\r", "b\rc"}, LineBuffer::Status::NeedMore},
        {"longest with LF", longest + '\n', {longest}, LineBuffer::Status::NeedMore},
        {"longest with CR LF",
         longestCr + '\n',
         {longestCr.chopped(1)},
         LineBuffer::Status::NeedMore},
        {"one byte more with LF", longest + "a\n", {}, LineBuffer::Status::TooLong},
        {"one byte more with CR LF", longest + "\r\n", {}, LineBuffer::Status::TooLong},
        {"limit passed without LF", longest + 'a', {}, LineBuffer::Status::TooLong},
        {"at the limit without LF", longest, {}, LineBuffer::Status::NeedMore},
    };
    for (const Feed& feed : feeds) {
        LineBuffer buffer;
        buffer.append(feed.input.constData(), feed.input.size());
        QByteArray line;
        for (const QByteArray& expected : feed.lines) {
            ASSERT_EQ(buffer.takeLine(line), LineBuffer::Status::Line) << feed.name;
            EXPECT_EQ(line, expected) << feed.name;
        }
        // Bytes after the last LF are no line yet: "frei" in the first case gives NeedMore. A full
        // buffer without LF gives it too, because the LF may still come.
        EXPECT_EQ(buffer.takeLine(line), feed.last) << feed.name;
    }
}

TEST(LineBuffer, LineArrivingInPiecesAndTooLongTakesNothing) {
    LineBuffer buffer;
    QByteArray line;
    // CR and LF arrive apart, so the CR can be dropped only once the LF after it is there.
    for (const char* piece : {"OK", "\r", "\nnext"}) {
        buffer.append(piece, qsizetype(strlen(piece)));
    }
    ASSERT_EQ(buffer.takeLine(line), LineBuffer::Status::Line);
    EXPECT_EQ(line, "OK");

    const QByteArray tooLong = QByteArray(kMaxLineLength + 1, 'x') + '\n';
    LineBuffer refusing;
    refusing.append(tooLong.constData(), tooLong.size());
    EXPECT_EQ(refusing.takeLine(line), LineBuffer::Status::TooLong);
    // Asking again gives the same answer: the overlong line is not skipped on the first refusal.
    EXPECT_EQ(refusing.takeLine(line), LineBuffer::Status::TooLong);
}

TEST(ReportLine, BytesOnTheWire) {
    const QString line =
        reportLine(QStringLiteral("M\u00fcller"), QStringLiteral("15.12.2026 10:30:00"),
                   QStringLiteral("[96 12 345 678] -> [9612345678]"));
    EXPECT_EQ(encodeLine(line), "Muller: 15.12.2026 10:30:00 [96 12 345 678] -> [9612345678]\r\n");
    // An empty name still leaves the colon and the space in front of the date.
    EXPECT_EQ(
        encodeLine(reportLine(QString(), QStringLiteral("15.12.2026"), QStringLiteral("ONLINE"))),
        ": 15.12.2026 ONLINE\r\n");
}

// A received line is one line of the log, whatever bytes it holds.
TEST(ReportLine, ReceivedControlCharactersShowAsQuestionMarks) {
    EXPECT_EQ(decodeLine("Kasse-9: [1 2] -> [12]\rFALSCH: gefaelscht"),
              QStringLiteral("Kasse-9: [1 2] -> [12]?FALSCH: gefaelscht"));
    // The length is given because the bytes hold a zero, where a plain C string would end after
    // "a". The tab stays, and the two UTF-8 bytes of one letter become two question marks.
    EXPECT_EQ(decodeLine(QByteArray("a\0b\x1b[31mc\x7f\td\xc3\xa4", 14)),
              QStringLiteral("a?b?[31mc?\td??"));
}

// Accented letters with a base letter keep it, others become a question mark. The emoji is a
// surrogate pair, two UTF-16 units, and so gives two. DEL passes here in both directions, though
// decodeLine replaces it.
TEST(AsciiText, OneByteBelow0x80PerUtf16Unit) {
    const struct {
        const char16_t* text;
        const char* bytes;
    } cases[] = {
        {u"Pr\u00fcfung \u00c4\u00d6\u00dc\u00e4\u00f6\u00fc", "Prufung AOUaou"},
        {u"\u00df\u00e6\u00c6\u00d7\u00f7\u00fe", "??????"},
        {u"\u00e9\u00e8\u00ea\u00c7\u00f1\u00ff\u00d8", "eeeCnyO"},
        {u"\u20ac \u4e2d \U0001F600", "? ? ??"},
        {u"\u00a0\u00b2\u007f\t", "??\x7f\t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::toUsAscii(QString::fromUtf16(c.text)), QByteArray(c.bytes));
    }
    EXPECT_EQ(platform::fromUsAscii(QByteArray("OK \xc3\xa4\x7f")), QStringLiteral("OK ??\x7f"));
}

}  // namespace
