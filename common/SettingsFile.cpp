#include "common/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/Failure.h"
#include "common/IntegerText.h"
#include "common/LogFile.h"
#include "platform/Files.h"

namespace {

constexpr qsizetype kMaxValueLength = 2047;
// Some hundred keys of 2047 characters; anything bigger is not a settings file.
constexpr qint64 kMaxFileSize = 4 << 20;

struct IniText {
    QStringList lines;
    QString lineBreak = QStringLiteral("\r\n");
    bool endsWithBreak = true;
    TextEncoding encoding = TextEncoding::Utf8;
};

IniText parse(const QByteArray& bytes) {
    IniText ini;
    if (bytes.isEmpty()) {
        return ini;
    }
    const DecodedText decoded = decodeText(bytes);
    ini.encoding = decoded.encoding;
    const QString& text = decoded.text;
    // Lines end in CR LF, LF or CR, mixed as Linux tools and Windows ones leave them; the
    // file is written back with the break most of its lines had.
    ini.lineBreak = text.count(QStringLiteral("\r\n")) * 2 >= text.count(u'\n')
                        ? QStringLiteral("\r\n")
                        : QStringLiteral("\n");
    ini.endsWithBreak = text.endsWith(u'\n') || text.endsWith(u'\r');
    ini.lines = splitLines(text);
    return ini;
}

QByteArray serialize(const IniText& ini) {
    QString text = ini.lines.join(ini.lineBreak);
    if (ini.endsWithBreak && !ini.lines.isEmpty()) {
        text += ini.lineBreak;
    }
    return encodeText(text, ini.encoding);
}

std::optional<QString> sectionName(const QString& line) {
    const QString trimmed = line.trimmed();
    const qsizetype close = trimmed.indexOf(u']');
    if (!trimmed.startsWith(u'[') || close < 0) {
        return std::nullopt;
    }
    return trimmed.mid(1, close - 1).trimmed();
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where the section's lines are: [first key line, end).
struct SectionPlace {
    qsizetype header = -1;
    qsizetype end = -1;
};

SectionPlace findSection(const QStringList& lines, const QString& section) {
    SectionPlace place;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i]);
        if (!name) {
            continue;
        }
        if (place.header >= 0) {
            place.end = i;
            return place;
        }
        if (sameName(*name, section)) {
            place.header = i;
        }
    }
    if (place.header >= 0) {
        place.end = lines.size();
    }
    return place;
}

qsizetype findKey(const QStringList& lines, SectionPlace place, const QString& key) {
    for (qsizetype i = place.header + 1; i < place.end; ++i) {
        const qsizetype equals = lines[i].indexOf(u'=');
        if (equals >= 0 && sameName(lines[i].left(equals).trimmed(), key)) {
            return i;
        }
    }
    return -1;
}

}  // namespace

SettingsFile::SettingsFile(QString path, QString section)
    : m_path(std::move(path)), m_section(std::move(section)) {}

SettingsFile::SettingsFile(QString path, QStringList presets, QString section, PolicySource policy)
    : m_path(std::move(path)),
      m_section(std::move(section)),
      m_policy(std::move(policy)),
      m_presets(std::move(presets)),
      m_presetLines(m_presets.size()) {}

std::optional<QString> SettingsFile::findValue(const QString& key) {
    // An unreadable file reads as a missing one.
    const auto linesOf = [](const QString& path) {
        QByteArray bytes;
        return platform::readWholeFile(path, bytes, kMaxFileSize) == 0 ? parse(bytes).lines
                                                                       : QStringList();
    };
    if (!m_lines) {
        m_lines = linesOf(m_path);
    }
    const QStringList* lines = &*m_lines;
    SectionPlace place = findSection(*lines, m_section);
    qsizetype line = place.header < 0 ? -1 : findKey(*lines, place, key);
    if (line < 0 && m_policy) {
        if (std::optional<QString> value = m_policy(m_section, key)) {
            return value->left(kMaxValueLength);
        }
    }
    for (qsizetype preset = 0; line < 0 && preset < m_presets.size(); ++preset) {
        std::optional<QStringList>& presetLines = m_presetLines[preset];
        if (!presetLines) {
            presetLines = linesOf(m_presets[preset]);
        }
        lines = &*presetLines;
        place = findSection(*lines, m_section);
        line = place.header < 0 ? -1 : findKey(*lines, place, key);
    }
    if (line < 0) {
        return std::nullopt;
    }
    const QString& text = (*lines)[line];
    QString value = text.mid(text.indexOf(u'=') + 1).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.mid(1, value.size() - 2);
    }
    return value.left(kMaxValueLength);
}

QString SettingsFile::readString(const QString& key, const QString& defaultValue) {
    return findValue(key).value_or(defaultValue);
}

std::int32_t SettingsFile::readInteger(const QString& key, std::int32_t defaultValue) {
    QString text = findValue(key).value_or(QString());
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        text.replace(0, 2, u'$');
    }
    return parseInt32(text).value_or(defaultValue);
}

bool SettingsFile::readBool(const QString& key, bool defaultValue) {
    return readInteger(key, defaultValue ? 1 : 0) != 0;
}

void SettingsFile::writeString(const QString& key, const QString& value) {
    // A line break in a value would start a line of its own in the file and could forge
    // other keys.
    QString oneLine = value;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString entry = key + u'=' + oneLine;

    // Against the other program's writes while one key is changed.
    const platform::FolderLock lock(QFileInfo(m_path).absolutePath());
    QByteArray bytes;
    const int readError = platform::readWholeFile(m_path, bytes, kMaxFileSize);
    IniText ini = readError == 0 ? parse(bytes) : IniText();
    const SectionPlace place = findSection(ini.lines, m_section);
    if (place.header < 0) {
        ini.lines.append(u'[' + m_section + u']');
        ini.lines.append(entry);
    } else if (const qsizetype line = findKey(ini.lines, place, key); line >= 0) {
        ini.lines[line] = entry;
    } else {
        // After the section's last key, before any blank lines that close it.
        qsizetype at = place.end;
        while (at > place.header + 1 && ini.lines[at - 1].trimmed().isEmpty()) {
            --at;
        }
        ini.lines.insert(at, entry);
    }
    ini.endsWithBreak = true;
    if ((readError != 0 && readError != platform::error::notFound) ||
        platform::replaceFile(m_path, serialize(ini)) != 0) {
        throw Failure(QStringLiteral("In %1 kann nicht geschrieben werden").arg(m_path));
    }
    m_lines = ini.lines;
}

void SettingsFile::writeInteger(const QString& key, std::int32_t value) {
    writeString(key, QString::number(value));
}

void SettingsFile::writeBool(const QString& key, bool value) {
    writeString(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QRect SettingsFile::readPlace(const QString& prefix, const QRect& defaultPlace) {
    const int top = readInteger(prefix + QStringLiteral("_Top"), defaultPlace.y());
    const int left = readInteger(prefix + QStringLiteral("_Left"), defaultPlace.x());
    const int height = readInteger(prefix + QStringLiteral("_Height"), defaultPlace.height());
    const int width = readInteger(prefix + QStringLiteral("_Width"), defaultPlace.width());
    return {left, top, width, height};
}

void SettingsFile::writePlace(const QString& prefix, const QRect& place) {
    writeInteger(prefix + QStringLiteral("_Top"), place.y());
    writeInteger(prefix + QStringLiteral("_Left"), place.x());
    writeInteger(prefix + QStringLiteral("_Height"), place.height());
    writeInteger(prefix + QStringLiteral("_Width"), place.width());
}

namespace {

// The programs' own folder in one of the user's, made when missing.
QString ownFolder(const QString& base) {
    const QString own = base + QStringLiteral("/QOB");
    QDir().mkpath(own);
    return own;
}

}  // namespace

FileLocations fileLocations(const QString& givenSettings) {
    if (!givenSettings.isEmpty()) {
        FileLocations given = fileLocations();
        given.settings = givenSettings;
        given.presets.clear();
        given.policy = {};
        return given;
    }
    const QString folder = QCoreApplication::applicationDirPath();
    const QString beside = folder + QStringLiteral("/QOB.D00");
    // An installed program never writes into a system folder, not even run by root, who
    // could: no package owns such a file, and removing the package leaves it behind.
    if (!platform::isSystemFolder(folder) && platform::folderWritable(folder)) {
        return {beside, {}, {}, platform::folderWritable(QDir::currentPath()) ? QString() : folder};
    }
    // Both programs share the one folder, as they would share the folder beside them.
    QStringList presets;
    for (const QString& system : platform::presetFolders()) {
        presets << system + QStringLiteral("/QOB/QOB.D00");
    }
    presets << beside;
    return {ownFolder(platform::userSettingsFolder()) + QStringLiteral("/QOB.D00"),
            platform::policyValue, presets, ownFolder(platform::userStateFolder())};
}
