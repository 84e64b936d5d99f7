#pragma once

#include <QFont>

// The windows were laid out for Tahoma at 11 pixels. Where it is missing, Liberation Sans
// (Debian's fonts-liberation2) comes closest in width, so the captions keep to their places.
inline QFont windowFont(bool bold) {
    QFont font;
    font.setFamilies(
        {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}
