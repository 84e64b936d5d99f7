#include <QString>
#include <cstdint>
#include <cstdlib>

#include "client/ArticleNumber.h"
#include "common/Failure.h"

// Any copied line and any slot lengths: a decision or a conversion failure, and a cleaned
// article number that holds no blank and is as long as the line without its blanks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const LengthSlots slots = {{{(data[0] & 1) != 0, QString::number(data[0] >> 1)},
                                {(data[1] & 1) != 0, QString::number(data[1] >> 1)},
                                {(data[2] & 1) != 0, QString::fromLatin1("1x")}}};
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data + 3),
                                           static_cast<qsizetype>(size - 3));
    try {
        (void)FindLengthSlot(line, slots);
    } catch (...) {
        // A slot whose length is no number fails; that is its rule.
    }
    if (CheckArticleNumber(line) == TArticleCheck::acArticleNumber) {
        const QString cleaned = RemoveBlanks(line);
        if (cleaned.contains(u' ') || cleaned.size() != line.size() - line.count(u' ')) {
            std::abort();
        }
    }
    return 0;
}
