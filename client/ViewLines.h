#pragma once

#include <QFont>
#include <QString>

// How many lines a text box of the given text width shows for the text, counted up to
// two: the handling only asks whether it is exactly one. Each line break starts a line,
// and so does each break that word wrap makes; an empty last line is not counted, so an
// empty text has no line. A line longer than any text box is wide (4096 characters) is
// not laid out: it wraps.
int countViewLines(const QString& text, const QFont& font, qreal textWidth);
