/*
 * Widens captions and moves their neighbours in two passes. The first collects each control's
 * drawn rectangle and growth, the second places it from those values alone, so neither the order
 * of the children nor an earlier call changes the result.
 */
#include "common/TextFit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace {

constexpr char kDrawnPlace[] = "qobDrawnPlace";

struct Placed {
    QWidget* widget;
    QRect drawn;
    int growth;
};

// What a caption needs beyond its drawn width; a label that wraps its words grows in
// height instead, as far as its text needs at its width.
int growthOf(QWidget& widget, const QRect& drawn) {
    if (auto* label = qobject_cast<QLabel*>(&widget); label != nullptr && label->wordWrap()) {
        return 0;
    }
    // Line edits keep their width but are still moved along.
    if (qobject_cast<QLabel*>(&widget) == nullptr &&
        qobject_cast<QAbstractButton*>(&widget) == nullptr) {
        return 0;
    }
    return std::max(0, widget.sizeHint().width() - drawn.width());
}

// Edges that merely meet do not count: a rectangle with top 10 and height 17 has bottom 26, and
// one starting at 26 is on another row.
bool sameRow(const QRect& a, const QRect& b) {
    return a.top() < b.bottom() && b.top() < a.bottom();
}

}  // namespace

int fitTexts(QWidget& panel) {
    std::vector<Placed> placed;
    for (QWidget* child : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Frames and other containers are placed by their windows.
        if (qobject_cast<QLabel*>(child) == nullptr &&
            qobject_cast<QAbstractButton*>(child) == nullptr &&
            qobject_cast<QLineEdit*>(child) == nullptr) {
            continue;
        }
        if (!child->property(kDrawnPlace).isValid()) {
            child->setProperty(kDrawnPlace, child->geometry());
        }
        const QRect drawn = child->property(kDrawnPlace).toRect();
        placed.push_back({child, drawn, growthOf(*child, drawn)});
    }
    int right = 0;
    for (const Placed& item : placed) {
        int shift = 0;
        for (const Placed& before : placed) {
            // Growth adds up along the row: if two captions to the left grow by 6 and 3, this
            // control moves by 9.
            if (before.drawn.right() < item.drawn.left() && sameRow(before.drawn, item.drawn)) {
                shift += before.growth;
            }
        }
        QRect place = item.drawn.translated(shift, 0);
        place.setWidth(item.drawn.width() + item.growth);
        if (auto* label = qobject_cast<QLabel*>(item.widget);
            label != nullptr && label->wordWrap()) {
            // The height depends on the width, and never falls below the drawn one.
            place.setHeight(std::max(item.drawn.height(), label->heightForWidth(place.width())));
        }
        item.widget->setGeometry(place);
        // QRect::right() is the last pixel inside, hence the 1.
        right = std::max(right, place.right() + 1);
    }
    return right;
}
