#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "common/ReportLine.h"

// Any bytes from the network, in pieces of any size: lines within the limit, never a
// control character but the tab in a decoded line, and a buffer that cannot grow past the
// limit without a line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LineBuffer buffer;
    std::size_t at = 0;
    while (at < size) {
        // The first byte of each piece tells the piece's length.
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] % 64);
        buffer.append(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(piece));
        at += piece;
        for (;;) {
            QByteArray line;
            const LineBuffer::Status status = buffer.takeLine(line);
            if (status == LineBuffer::Status::TooLong) {
                return 0;
            }
            if (status == LineBuffer::Status::NeedMore) {
                break;
            }
            if (line.size() > kMaxLineLength) {
                std::abort();
            }
            for (const QChar c : decodeLine(line)) {
                if ((c < QChar(0x20) && c != u'\t') || c >= QChar(0x7F)) {
                    if (c != u'?') {
                        std::abort();
                    }
                }
            }
        }
        if (buffer.size() > kMaxLineLength + 64) {
            std::abort();
        }
    }
    return 0;
}
