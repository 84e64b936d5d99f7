/*
 * Walks a widget tree and gathers a readable entry, by object name, for each label or button found
 * cut off or overlapping; sizes are read as they stand, so the layout must be done before the
 * call.
 */
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

// The captions under `root` whose text does not fit their control, or that run into a
// neighbour on their row.
inline QStringList cutCaptions(QWidget& root) {
    QStringList cut;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(widget);
        auto* button = qobject_cast<QAbstractButton*>(widget);
        const QString text = label != nullptr ? label->text() : button ? button->text() : QString();
        if (text.trimmed().isEmpty()) {
            continue;
        }
        // A wrapped label may grow in lines, so its height at the present width decides; other
        // captions need their hinted width.
        const bool fits = label != nullptr && label->wordWrap()
                              ? label->heightForWidth(widget->width()) <= widget->height()
                              : widget->sizeHint().width() <= widget->width();
        if (!fits) {
            cut << widget->objectName() + QStringLiteral(" (too small)");
        }
        for (QWidget* other :
             widget->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Geometry is relative to the parent, so only siblings compare. Frames, QLabel among
            // them, don't count as neighbours. With lefts 10 and 90, only the caption at 10
            // reports the overlap.
            if (other != widget && !other->inherits("QFrame") &&
                other->geometry().intersects(widget->geometry()) &&
                widget->geometry().left() < other->geometry().left()) {
                cut << widget->objectName() + QStringLiteral(" runs into ") + other->objectName();
            }
        }
    }
    return cut;
}
