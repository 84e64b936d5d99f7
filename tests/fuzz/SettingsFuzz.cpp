#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "common/LogFile.h"
#include "common/SettingsFile.h"
#include "common/TextFile.h"
#include "platform/fake/FakePlatform.h"

// Any bytes as a settings file: reading gives values of bounded length, and writing a key
// costs no other line its place.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::FakePlatform system;
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("QOB.D00"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size()) {
            return 0;
        }
    }
    SettingsFile settings(path);
    for (const char* key : {"Statistik", "PC-Name", "Artikelnummer_3_Stellen", "Server_Top"}) {
        if (settings.readString(QString::fromLatin1(key), QString()).size() > 2047) {
            std::abort();
        }
    }
    try {
        SettingsFile(path).writeString(QStringLiteral("PC-Name"), QStringLiteral("Kasse 1"));
    } catch (...) {
        return 0;  // a file over the size limit is refused
    }
    QFile written(path);
    written.open(QIODevice::ReadOnly);
    const QStringList before = splitLines(decodeText(bytes).text);
    const QStringList after = splitLines(decodeText(written.readAll()).text);
    // Every line but the key that was written keeps its place in the file.
    for (const QString& line : before) {
        const QString key = line.section(u'=', 0, 0).trimmed();
        if (line.contains(u'=') &&
            key.compare(QStringLiteral("PC-Name"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        if (!after.contains(line)) {
            std::abort();
        }
    }
    return 0;
}
