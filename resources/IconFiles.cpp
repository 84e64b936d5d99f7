// Writes the programs' icons as PNG files of the sizes panels ask for, from the same
// drawings the programs paint their tray icons with.
//
//   IconFiles <folder>   ->  <folder>/<size>/qob.png and <folder>/<size>/qob-server.png

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "common/Pictures.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: IconFiles <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString sized = QString::number(size);
        folder.mkpath(sized);
        for (const auto& [picture, name] : {std::pair{Picture::RedSquareEmblem, "qob.png"},
                                            std::pair{Picture::Globe, "qob-server.png"}}) {
            const QPixmap pixmap = drawPicture(picture, size).pixmap(size, size);
            if (!pixmap.save(folder.filePath(sized + u'/' + QString::fromLatin1(name)), "PNG")) {
                return 1;
            }
        }
    }
    return 0;
}
