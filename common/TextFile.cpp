/*
 * Converts between a text file's bytes and a QString, in both directions. decodeText takes a
 * leading mark at its word, and only unmarked bytes have to prove themselves as UTF-8 before the
 * Windows-1252 table is used. The encoding it reports can go to encodeText, which puts the
 * matching mark back.
 */
#include "common/TextFile.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <utility>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unused codes pass as
// the C1 controls, as Windows reads them.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString decodeWindows1252(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // A plain char may be signed, and a negative value would miss the table: 0x80 must give
        // index 0, the euro sign, while 0xE4 passes unchanged as U+00E4.
        const auto value = static_cast<unsigned char>(byte);
        text.append(value >= 0x80 && value < 0xA0 ? QChar(kCp1252High[value - 0x80])
                                                  : QChar(value));
    }
    return text;
}

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes, bool* valid) {
    // The mark has been taken off already; a second one is content.
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom);
    // The decoder runs when its result becomes a QString, so hasError() means something only after
    // this line.
    QString text = decoder.decode(bytes);
    if (valid != nullptr) {
        *valid = !decoder.hasError();
    }
    return text;
}

}  // namespace

DecodedText decodeText(const QByteArray& bytes) {
    const QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) {
        return {decodeWith(QStringConverter::Utf8, view.sliced(3), nullptr), TextEncoding::Utf8Bom};
    }
    if (view.startsWith("\xFF\xFE")) {
        return {decodeWith(QStringConverter::Utf16LE, view.sliced(2), nullptr),
                TextEncoding::Utf16LE};
    }
    if (view.startsWith("\xFE\xFF")) {
        return {decodeWith(QStringConverter::Utf16BE, view.sliced(2), nullptr),
                TextEncoding::Utf16BE};
    }
    // Empty and pure ASCII input counts as UTF-8. The byte 0xE4 followed by a blank does not, and
    // is read as "ä" instead.
    bool valid = false;
    QString text = decodeWith(QStringConverter::Utf8, view, &valid);
    if (valid) {
        return {std::move(text), TextEncoding::Utf8};
    }
    return {decodeWindows1252(bytes), TextEncoding::Windows1252};
}

QByteArray encodeText(const QString& text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8Bom:
            return "\xEF\xBB\xBF" + text.toUtf8();
        case TextEncoding::Utf16LE: {
            QStringEncoder encoder(QStringConverter::Utf16LE);
            // The encoder writes no mark by default, so it is put in front by hand.
            return "\xFF\xFE" + QByteArray(encoder.encode(text));
        }
        case TextEncoding::Utf16BE: {
            QStringEncoder encoder(QStringConverter::Utf16BE);
            return "\xFE\xFF" + QByteArray(encoder.encode(text));
        }
        case TextEncoding::Utf8:
        case TextEncoding::Windows1252:
            // UTF-8 holds every character; an old file comes back in it.
            break;
    }
    return text.toUtf8();
}
