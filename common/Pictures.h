#pragma once

#include <QIcon>
#include <QList>

// The programs' pictures, drawn here rather than shipped as files.
enum class Picture {
    RedCross,
    GreenTick,
    RunningFigure,
    ClipboardSheet,
    Globe,
    NoEntry,
    Floppy,
    RedSquare,
    RedSquareEmblem,
    Banner,
};

QIcon drawPicture(Picture picture, int size);

// The seven 24-pixel pictures of buttons and menus, in the order both programs number
// them: red cross, green tick, running figure, clipboard, globe, no-entry sign, floppy.
QList<QIcon> imageList24();
