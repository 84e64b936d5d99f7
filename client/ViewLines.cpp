#include "ViewLines.h"

#include <QTextLayout>
#include <QTextOption>

int countViewLines(const QString& text, const QFont& font, qreal textWidth) {
    QStringList paragraphs = text.split(u'\n');
    if (paragraphs.last().isEmpty()) {
        paragraphs.removeLast();
    }
    QTextOption option;
    // The text box's own wrap mode: at word boundaries, or anywhere in a word too long.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int count = 0;
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(textWidth);
            ++lines;
        }
        layout.endLayout();
        count += std::max(lines, 1);
    }
    return count;
}
