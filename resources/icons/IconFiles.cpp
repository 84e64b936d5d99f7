// Writes the programs' icons from the same drawings the programs paint their tray icons
// with: PNG files of the sizes panels ask for, and for Windows one ICO file per program
// holding them all.
//
//   IconFiles <folder>   ->  <folder>/<size>/qob.png, <folder>/<size>/qob-server.png,
//                            <folder>/qob.ico, <folder>/qob-server.ico

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/Pictures.h"

namespace {

const int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

void appendLittleEndian16(QByteArray& bytes, quint16 value) {
    char le[2];
    qToLittleEndian(value, le);
    bytes.append(le, 2);
}

void appendLittleEndian32(QByteArray& bytes, quint32 value) {
    char le[4];
    qToLittleEndian(value, le);
    bytes.append(le, 4);
}

// An ICO file of PNG images, which Windows reads since Vista in every size.
QByteArray icoFile(const std::vector<std::pair<int, QByteArray>>& pngs) {
    QByteArray ico;
    appendLittleEndian16(ico, 0);  // reserved
    appendLittleEndian16(ico, 1);  // an icon, not a cursor
    appendLittleEndian16(ico, static_cast<quint16>(pngs.size()));
    quint32 offset = static_cast<quint32>(6 + 16 * pngs.size());
    for (const auto& [size, png] : pngs) {
        // 256 is written as 0: the field is a byte.
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append('\0');  // no palette
        ico.append('\0');
        appendLittleEndian16(ico, 1);   // colour planes
        appendLittleEndian16(ico, 32);  // bits per pixel
        appendLittleEndian32(ico, static_cast<quint32>(png.size()));
        appendLittleEndian32(ico, offset);
        offset += static_cast<quint32>(png.size());
    }
    for (const auto& [size, png] : pngs) {
        ico.append(png);
    }
    return ico;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: IconFiles <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const auto& [picture, name] :
         {std::pair{Picture::RedSquareEmblem, "qob"}, std::pair{Picture::Globe, "qob-server"}}) {
        std::vector<std::pair<int, QByteArray>> pngs;
        for (const int size : kSizes) {
            const QString sized = QString::number(size);
            folder.mkpath(sized);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!drawPicture(picture, size).pixmap(size, size).save(&buffer, "PNG")) {
                return 1;
            }
            QFile file(
                folder.filePath(sized + u'/' + QString::fromLatin1(name) + QStringLiteral(".png")));
            if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
                return 1;
            }
            pngs.emplace_back(size, png);
        }
        QFile ico(folder.filePath(QString::fromLatin1(name) + QStringLiteral(".ico")));
        const QByteArray bytes = icoFile(pngs);
        if (!ico.open(QIODevice::WriteOnly) || ico.write(bytes) != bytes.size()) {
            return 1;
        }
    }
    return 0;
}
