#include "common/Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

const QColor kRed(0xD0, 0x20, 0x20);
const QColor kGreen(0x20, 0xA0, 0x30);
const QColor kBlue(0x30, 0x70, 0xC0);

void drawCross(QPainter& p, qreal s) {
    p.setPen(QPen(kRed, s * 0.16, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.22, s * 0.22), QPointF(s * 0.78, s * 0.78));
    p.drawLine(QPointF(s * 0.78, s * 0.22), QPointF(s * 0.22, s * 0.78));
}

void drawTick(QPainter& p, qreal s) {
    p.setPen(QPen(kGreen, s * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path(QPointF(s * 0.18, s * 0.52));
    path.lineTo(s * 0.42, s * 0.76);
    path.lineTo(s * 0.84, s * 0.24);
    p.drawPath(path);
}

void drawRunner(QPainter& p, qreal s) {
    p.setBrush(kGreen);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(s * 0.6, s * 0.16), s * 0.1, s * 0.1);
    p.setPen(QPen(kGreen, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(s * 0.55, s * 0.3), QPointF(s * 0.45, s * 0.58));  // body
    p.drawPolyline(QList<QPointF>{{s * 0.2, s * 0.4},
                                  {s * 0.38, s * 0.32},
                                  {s * 0.55, s * 0.3},
                                  {s * 0.68, s * 0.45},
                                  {s * 0.84, s * 0.42}});  // arms
    p.drawPolyline(QList<QPointF>{{s * 0.2, s * 0.88},
                                  {s * 0.3, s * 0.7},
                                  {s * 0.45, s * 0.58},
                                  {s * 0.6, s * 0.72},
                                  {s * 0.56, s * 0.9}});  // legs
}

void drawClipboard(QPainter& p, qreal s) {
    p.setPen(QPen(QColor(0x6B, 0x45, 0x20), s * 0.05));
    p.setBrush(QColor(0xB0, 0x80, 0x50));
    p.drawRoundedRect(QRectF(s * 0.16, s * 0.12, s * 0.68, s * 0.82), s * 0.06, s * 0.06);
    p.setPen(QPen(Qt::gray, s * 0.03));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(s * 0.26, s * 0.24, s * 0.48, s * 0.62));
    p.setBrush(QColor(0x90, 0x90, 0x90));
    p.drawRoundedRect(QRectF(s * 0.36, s * 0.06, s * 0.28, s * 0.12), s * 0.03, s * 0.03);
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), s * 0.03));
    for (qreal y : {0.38, 0.5, 0.62, 0.74}) {
        p.drawLine(QPointF(s * 0.32, s * y), QPointF(s * 0.68, s * y));
    }
}

void drawGlobe(QPainter& p, qreal s) {
    const QRectF ball(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
    p.setBrush(kBlue);
    p.setPen(QPen(kBlue.darker(140), s * 0.05));
    p.drawEllipse(ball);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xE0, 0xF0, 0xFF), s * 0.04));
    p.drawEllipse(QRectF(s * 0.32, s * 0.1, s * 0.36, s * 0.8));
    p.drawLine(QPointF(s * 0.5, s * 0.1), QPointF(s * 0.5, s * 0.9));
    p.drawLine(QPointF(s * 0.1, s * 0.5), QPointF(s * 0.9, s * 0.5));
    p.drawLine(QPointF(s * 0.18, s * 0.3), QPointF(s * 0.82, s * 0.3));
    p.drawLine(QPointF(s * 0.18, s * 0.7), QPointF(s * 0.82, s * 0.7));
}

void drawNoEntry(QPainter& p, qreal s) {
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(s * 0.22, s * 0.42, s * 0.56, s * 0.16));
}

void drawFloppy(QPainter& p, qreal s) {
    p.setPen(QPen(QColor(0x20, 0x30, 0x50), s * 0.04));
    p.setBrush(QColor(0x30, 0x50, 0x90));
    QPainterPath body(QPointF(s * 0.1, s * 0.1));
    body.lineTo(s * 0.78, s * 0.1);
    body.lineTo(s * 0.9, s * 0.22);
    body.lineTo(s * 0.9, s * 0.9);
    body.lineTo(s * 0.1, s * 0.9);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD0, 0xD0, 0xD0));
    p.drawRect(QRectF(s * 0.28, s * 0.1, s * 0.42, s * 0.26));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(s * 0.2, s * 0.52, s * 0.6, s * 0.38));
}

void drawSquare(QPainter& p, qreal s, bool emblem) {
    p.setPen(QPen(kRed.darker(150), s * 0.06));
    p.setBrush(kRed);
    p.drawRect(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    if (emblem) {
        // A magnifying glass: the clipboard is looked at.
        p.setPen(QPen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(s * 0.44, s * 0.42), s * 0.2, s * 0.2);
        p.drawLine(QPointF(s * 0.58, s * 0.57), QPointF(s * 0.76, s * 0.76));
    }
}

void drawBanner(QPainter& p, qreal s) {
    drawGlobe(p, s);
    p.save();
    p.translate(s * 0.45, s * 0.45);
    p.scale(0.55, 0.55);
    drawClipboard(p, s);
    p.restore();
}

}  // namespace

QIcon drawPicture(Picture picture, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const auto s = static_cast<qreal>(size);
    switch (picture) {
        case Picture::RedCross:
            drawCross(p, s);
            break;
        case Picture::GreenTick:
            drawTick(p, s);
            break;
        case Picture::RunningFigure:
            drawRunner(p, s);
            break;
        case Picture::ClipboardSheet:
            drawClipboard(p, s);
            break;
        case Picture::Globe:
            drawGlobe(p, s);
            break;
        case Picture::NoEntry:
            drawNoEntry(p, s);
            break;
        case Picture::Floppy:
            drawFloppy(p, s);
            break;
        case Picture::RedSquare:
            drawSquare(p, s, false);
            break;
        case Picture::RedSquareEmblem:
            drawSquare(p, s, true);
            break;
        case Picture::Banner:
            drawBanner(p, s);
            break;
    }
    p.end();
    return QIcon(pixmap);
}

QList<QIcon> imageList24() {
    QList<QIcon> list;
    for (Picture picture :
         {Picture::RedCross, Picture::GreenTick, Picture::RunningFigure, Picture::ClipboardSheet,
          Picture::Globe, Picture::NoEntry, Picture::Floppy}) {
        list.append(drawPicture(picture, 24));
    }
    return list;
}
