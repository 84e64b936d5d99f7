/*
 * Reads the text once from left to right, past blanks, sign and base mark, and gathers the digits
 * in 64 bits; parseInt32 reports failure as an empty optional, which toInt32 turns into an
 * exception.
 */
#include "common/IntegerText.h"

#include "common/Failure.h"

std::optional<std::int32_t> parseInt32(QStringView text) {
    qsizetype at = 0;
    while (at < text.size() && text[at] == u' ') {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    int base = 10;
    if (at < text.size() && (text[at] == u'$' || text[at] == u'x' || text[at] == u'X')) {
        base = 16;
        ++at;
    }
    // Empty text ends here, as does a sign or base mark without digits, such as "-$".
    if (at == text.size()) {
        return std::nullopt;
    }
    // The negative range reaches one further: "-2147483648" passes, "2147483648" does not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        int digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // Checked after each digit, so that the next multiplication, even by 16, stays far inside
        // 64 bits however long the text is.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::int32_t toInt32(QStringView text) {
    const auto value = parseInt32(text);
    if (!value) {
        throw ConversionFailure(text.toString());
    }
    return *value;
}
