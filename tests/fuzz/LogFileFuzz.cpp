#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <cstdint>
#include <cstdlib>

#include "common/LogFile.h"
#include "common/TextFile.h"

// Any bytes as a log file: decoded whole, split into lines that hold no line break, and
// written back as UTF-8 that decodes to the same lines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const DecodedText decoded = decodeText(bytes);
    const QStringList lines = splitLines(decoded.text);
    QString joined;
    QStringList saved;  // as UTF-8 keeps them: a lone surrogate of a broken file is lost
    for (const QString& line : lines) {
        if (line.contains(u'\r') || line.contains(u'\n')) {
            std::abort();
        }
        joined += line + QStringLiteral("\r\n");
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        saved.append(utf8.decode(line.toUtf8()));
    }
    // What a save writes loads as the same lines; only a first line that begins with
    // what reads as a byte-order mark may differ.
    const QStringList reloaded = splitLines(decodeText(joined.toUtf8()).text);
    if (reloaded != saved && !saved.isEmpty() && !saved.first().startsWith(QChar(0xFEFF))) {
        std::abort();
    }
    return 0;
}
