#pragma once

#include <QFont>
#include <QString>

class QPlainTextEdit;

// How many lines a text box of the given text width shows for the text, counted up to
// two: the handling only asks whether it is exactly one. Each line break starts a line,
// and so does each break that word wrap makes; an empty last line is not counted, so an
// empty text has no line. A line longer than any text box is wide (4096 characters) is
// not laid out: it wraps.
int countViewLines(const QString& text, const QFont& font, qreal textWidth);

// Shows the copied text in the clipboard view: its first 16 K characters. The view only
// shows the text; a copied text of megabytes would cost the view gigabytes and seconds,
// and the line count does not come from the view.
void showClipboardText(QPlainTextEdit& view, const QString& text);

// The lines, up to two, that the clipboard view shows for the text when it is viewWidth
// pixels wide, frame included.
int clipboardViewLines(const QPlainTextEdit& view, int viewWidth, const QString& text);
