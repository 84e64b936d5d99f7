/*
 * Tells a copied article number from other text and strips its blanks. FindLengthSlot compares the
 * whole line's length with the slots, CheckArticleNumber then judges the characters of a line that
 * fits, and RemoveBlanks makes the cleaned text. None of the functions keeps state.
 */
#include "client/ArticleNumber.h"

#include <algorithm>

#include "common/IntegerText.h"

namespace {

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isLowercase(QChar c) {
    const char16_t u = c.unicode();
    // The German capitals with umlaut count as lowercase too: a part number never has them.
    return (u >= u'a' && u <= u'z') || u == u'ä' || u == u'ö' || u == u'ü' || u == u'ß' ||
           u == u'Ä' || u == u'Ö' || u == u'Ü';
}

}  // namespace

std::optional<int> FindLengthSlot(const QString& line, const LengthSlots& lengthSlots) {
    for (int number = 1; number <= 3; ++number) {
        const LengthSlot& slot = lengthSlots[static_cast<size_t>(number - 1)];
        // Skipped before its text is converted, so an empty field in a disabled slot cannot throw.
        if (!slot.enabled) {
            continue;
        }
        // With 7, 9 and 13 enabled, "96 12 345 678" has 13 units and gives 3; of two equal lengths
        // the lower number wins.
        if (toInt32(slot.lengthText) == line.size()) {
            return number;
        }
    }
    return std::nullopt;
}

TArticleCheck CheckArticleNumber(const QString& line) {
    if (!line.contains(u' ')) {
        return TArticleCheck::acNoBlank;
    }
    if (line.contains(u'-') || line.contains(u'/')) {
        return TArticleCheck::acHyphenOrSlash;
    }
    if (!ContainsDigit(line)) {
        return TArticleCheck::acNoDigit;
    }
    if (ContainsLowercase(line)) {
        return TArticleCheck::acLowercase;
    }
    return TArticleCheck::acArticleNumber;
}

QString RemoveBlanks(const QString& line) {
    QString result = line;
    result.remove(u' ');
    return result;
}

bool ContainsDigit(const QString& text) {
    return std::any_of(text.begin(), text.end(), isDigit);
}

bool ContainsLowercase(const QString& text) {
    return std::any_of(text.begin(), text.end(), isLowercase);
}
