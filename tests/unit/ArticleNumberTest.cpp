/*
 * Pins two separate decisions about a line of text: which of three length slots it falls into, and
 * whether its characters make it an article number. One table feeds each line to both functions,
 * so a fitting length can meet refused content and the reverse. The other tests pass slots of
 * their own to fix search order and failures, and probe the digit and lowercase sets directly.
 */
#include <gtest/gtest.h>

#include "TestPrinters.h"

#include "client/ArticleNumber.h"
#include "common/Failure.h"

namespace {

// The lengths include the blanks: "123 456" has 7 units, "12 34 567" has 9 and "96 12 345 678" has
// 13.
LengthSlots defaults() {
    return {{{true, "7"}, {true, "9"}, {true, "13"}}};
}

// Slots count from 1; nullopt means that no enabled slot has the line's length.
struct Decision {
    const char16_t* line;
    std::optional<int> slot;
    TArticleCheck check;
    const char16_t* cleaned;  // after RemoveBlanks, for article numbers
};

void PrintTo(const Decision& c, std::ostream* out) {
    *out << caseName(QString::fromUtf16(c.line));
}

class DecisionTest : public ::testing::TestWithParam<Decision> {};

TEST_P(DecisionTest, WithDefaultSlots) {
    const Decision& c = GetParam();
    const QString line = QString::fromUtf16(c.line);
    EXPECT_EQ(FindLengthSlot(line, defaults()), c.slot);
    EXPECT_EQ(CheckArticleNumber(line), c.check);
    if (c.check == TArticleCheck::acArticleNumber) {
        EXPECT_EQ(RemoveBlanks(line), QString::fromUtf16(c.cleaned));
    }
}

using enum TArticleCheck;
// Only U+0020 counts as a blank, so a tab or no-break space adds to the length but still gives
// acNoBlank. "ab- cde" lacks a digit and has lowercase letters, yet the hyphen decides, as it is
// tested before both. "1234 567" has 8 units and fits no slot, but remains an article number.
INSTANTIATE_TEST_SUITE_P(
    Lines, DecisionTest,
    ::testing::Values(Decision{u"123 456", 1, acArticleNumber, u"123456"},
                      Decision{u"12 34 567", 2, acArticleNumber, u"1234567"},
                      Decision{u"96 12 345 678", 3, acArticleNumber, u"9612345678"},
                      Decision{u"1234 567", std::nullopt, acArticleNumber, u"1234567"},
                      Decision{u"1234567", 1, acNoBlank, nullptr},
                      Decision{u"123\u00a0456", 1, acNoBlank, nullptr},
                      Decision{u"123\t456", 1, acNoBlank, nullptr},
                      Decision{u"B-A 123", 1, acHyphenOrSlash, nullptr},
                      Decision{u"12/ 456", 1, acHyphenOrSlash, nullptr},
                      Decision{u"ab- cde", 1, acHyphenOrSlash, nullptr},
                      Decision{u"ABC DEF", 1, acNoDigit, nullptr},
                      Decision{u"       ", 1, acNoDigit, nullptr},
                      Decision{u"12a 345", 1, acLowercase, nullptr},
                      Decision{u"12\u00c4 345", 1, acLowercase, nullptr},
                      Decision{u"12\u00df 345", 1, acLowercase, nullptr},
                      Decision{u"12A 345", 1, acArticleNumber, u"12A345"},
                      Decision{u"12\u00c9 345", 1, acArticleNumber, u"12\u00c9345"},
                      Decision{u" 123456", 1, acArticleNumber, u"123456"},
                      Decision{u"1 2 3 4", 1, acArticleNumber, u"1234"},
                      // Other scripts' digits are no digits.
                      Decision{u"\u0661\u0662 \u0663\u0664\u0665\u0666", 1, acNoDigit, nullptr},
                      // One character outside the BMP counts two units: 5 + 2 = 7.
                      Decision{u"12 34\U0001F600", 1, acArticleNumber, u"1234\U0001F600"}));

TEST(FindLengthSlot, FirstMatchingEnabledSlotWins) {
    const QString nine = QStringLiteral("12 34 567");
    EXPECT_EQ(FindLengthSlot(nine, {{{true, "9"}, {true, "9"}, {true, "13"}}}), 1);
    EXPECT_EQ(FindLengthSlot(nine, {{{false, "9"}, {true, "9"}, {true, "9"}}}), 2);
    // "007" is read as the number 7, not compared as text.
    EXPECT_EQ(FindLengthSlot(QStringLiteral("123 456"), {{{true, "007"}, {}, {}}}), 1);
    EXPECT_EQ(FindLengthSlot(nine, {{{true, "7"}, {false, "9"}, {false, "9"}}}), std::nullopt);
}

TEST(FindLengthSlot, LengthZeroMatchesTheEmptyLine) {
    EXPECT_EQ(FindLengthSlot(QString(), {{{true, "0"}, {}, {}}}), 1);
    // A matching slot does not make an article number. The empty line has no digit either, so the
    // blank is tested before the digit.
    EXPECT_EQ(CheckArticleNumber(QString()), TArticleCheck::acNoBlank);
}

TEST(FindLengthSlot, LengthThatIsNoNumberFailsWhenReached) {
    const QString line = QStringLiteral("12 34 567");
    // An enabled empty slot 1 blocks every slot behind it.
    EXPECT_THROW(FindLengthSlot(line, {{{true, ""}, {true, "9"}, {true, "13"}}}),
                 ConversionFailure);
    // One above the largest int. Slot 1 does not fit the nine units, so the search reaches slot 2
    // and throws before the fitting slot 3.
    EXPECT_THROW(FindLengthSlot(line, {{{true, "7"}, {true, "2147483648"}, {true, "9"}}}),
                 ConversionFailure);
    // Slots before the bad one that match win; a disabled bad slot is never read.
    EXPECT_EQ(FindLengthSlot(line, {{{true, "9"}, {true, ""}, {}}}), 1);
    EXPECT_EQ(FindLengthSlot(line, {{{false, ""}, {true, "9"}, {}}}), 2);
    // Integer division gives a line of 2147 units. The largest int is still a valid length, so
    // slot 1 is passed over without a throw.
    EXPECT_EQ(FindLengthSlot(QString(2147483647 / 1000000, u'1'),
                             {{{true, "2147483647"}, {true, "2147"}, {}}}),
              2);
}

TEST(CharacterSets, DigitsAndLowercaseAreExactlyTheGivenCharacters) {
    // 26 letters and 7 German ones give 33; the capital umlauts are in the set, so "12Ä 345" is
    // refused as lowercase.
    QString lowercase =
        QStringLiteral("abcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00fc\u00df\u00c4\u00d6\u00dc");
    ASSERT_EQ(lowercase.size(), 33);
    for (QChar c : lowercase) {
        EXPECT_TRUE(ContainsLowercase(QString(c))) << int(c.unicode());
    }
    for (QChar c : QStringLiteral("ABZ\u00e9\u00f1\u03b1\u0431\u00e0")) {
        EXPECT_FALSE(ContainsLowercase(QString(c))) << int(c.unicode());
    }
    EXPECT_TRUE(ContainsDigit(QStringLiteral("x0")));
    EXPECT_TRUE(ContainsDigit(QStringLiteral("9")));
    // '/' and ':' are the ASCII neighbours of '0' and '9', so a range one too wide would show
    // here.
    EXPECT_FALSE(ContainsDigit(QStringLiteral("\uff11\u00b2/:")));
    EXPECT_FALSE(ContainsDigit(QString()));
    EXPECT_FALSE(ContainsLowercase(QString()));
}

}  // namespace
