#pragma once

#include <QString>
#include <array>
#include <optional>

// The rules that tell an article number written with blanks ("96 12 345 678") from any
// other copied line. Lengths count UTF-16 code units, blanks included.

struct LengthSlot {
    bool enabled = false;
    // The text of the slot's digits-only field, read anew at every decision.
    QString lengthText;
};
using LengthSlots = std::array<LengthSlot, 3>;

enum class TArticleCheck { acNoBlank, acHyphenOrSlash, acNoDigit, acLowercase, acArticleNumber };

// The number (1 to 3) of the first enabled slot whose length equals the line's.
// Throws ConversionFailure for an enabled slot it reaches whose length is no number.
std::optional<int> FindLengthSlot(const QString& line, const LengthSlots& lengthSlots);

// Blank, then neither '-' nor '/', then a digit, then no lowercase letter; the first
// check that fails decides.
TArticleCheck CheckArticleNumber(const QString& line);

// Only U+0020 is a blank; tabs and no-break spaces stay.
QString RemoveBlanks(const QString& line);

// '0' to '9' only.
bool ContainsDigit(const QString& text);

// 'a' to 'z', 'ä', 'ö', 'ü', 'ß' and also 'Ä', 'Ö', 'Ü'.
bool ContainsLowercase(const QString& text);
