#include "client/ViewLines.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

namespace {

// Laying out one long word grows faster than its length, and a copied text may be
// megabytes: a line this long cannot fit a text box on any screen.
constexpr qsizetype kLongestLaidOut = 4096;

int linesOfParagraph(QStringView paragraph, const QFont& font, qreal textWidth) {
    if (paragraph.size() > kLongestLaidOut) {
        return 2;
    }
    QTextLayout layout(paragraph.toString(), font);
    QTextOption option;
    // The text box's own wrap mode: at word boundaries, or anywhere in a word too long.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid() && lines < 2;
         line = layout.createLine()) {
        line.setLineWidth(textWidth);
        ++lines;
    }
    layout.endLayout();
    return std::max(lines, 1);
}

}  // namespace

int countViewLines(const QString& text, const QFont& font, qreal textWidth) {
    if (text.isEmpty()) {
        return 0;
    }
    const qsizetype end = text.indexOf(u'\n');
    const QStringView first = end < 0 ? QStringView(text) : QStringView(text).first(end);
    const bool moreLines = end >= 0 && end + 1 < text.size();
    return std::min(2, linesOfParagraph(first, font, textWidth) + (moreLines ? 1 : 0));
}

void showClipboardText(QPlainTextEdit& view, const QString& text) {
    constexpr qsizetype kShownLimit = 16 * 1024;
    qsizetype shown = std::min(text.size(), kShownLimit);
    if (shown < text.size() && text[shown - 1].isHighSurrogate()) {
        --shown;
    }
    view.setPlainText(text.left(shown));
}

int clipboardViewLines(const QPlainTextEdit& view, int viewWidth, const QString& text) {
    const int textWidth =
        viewWidth - 2 * view.frameWidth() - 2 * static_cast<int>(view.document()->documentMargin());
    return countViewLines(text, view.font(), textWidth);
}
