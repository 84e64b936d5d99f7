#pragma once

#include <QFont>
#include <QString>

// How many lines a text box of the given text width shows for the text, as it counts
// them: each line break starts a line, and so does each break that word wrap makes; an
// empty last line is not counted, so an empty text has no line.
int countViewLines(const QString& text, const QFont& font, qreal textWidth);
