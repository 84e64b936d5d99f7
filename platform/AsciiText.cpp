/*
 * Maps text to bytes below 0x80 and back, one unit per byte, so lengths stay equal but accents are
 * lost.
 */
#include "platform/AsciiText.h"

namespace platform {

namespace {

// Base letters of U+00C0 to U+00FF; '?' where there is none (Æ, ×, Þ, ß, æ, ÷, þ).
constexpr char kLatin1Letters[] =
    "AAAAAA?CEEEEIIII"
    "DNOOOOO?OUUUUY??"
    "aaaaaa?ceeeeiiii"
    "dnooooo?ouuuuy?y";
// 64 letters plus the closing NUL; a missing one would shift those after it.
static_assert(sizeof(kLatin1Letters) == 64 + 1);

char toAsciiByte(char16_t unit) {
    if (unit < 0x80) {
        return static_cast<char>(unit);
    }
    if (unit >= 0xC0 && unit <= 0xFF) {
        // U+00E9 gives index 41, an 'e'.
        return kLatin1Letters[unit - 0xC0];
    }
    return '?';
}

}  // namespace

QByteArray toUsAscii(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar unit : text) {
        bytes.append(toAsciiByte(unit.unicode()));
    }
    return bytes;
}

QString fromUsAscii(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Where char is signed, 0xE9 would otherwise be negative and pass as below 0x80.
        const auto value = static_cast<unsigned char>(byte);
        text.append(value < 0x80 ? QChar(value) : QChar(u'?'));
    }
    return text;
}

}  // namespace platform
