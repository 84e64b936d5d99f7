#include "client/testNumber.h"

#include <QKeyEvent>
#include <QValidator>
#include <algorithm>

namespace {

// Every edit the user makes goes through the validator; the field only ever holds valid
// text, so the new text is valid exactly when what was put in is. An invalid paste is
// thereby refused whole.
class CharacterValidator : public QValidator {
public:
    explicit CharacterValidator(TFilteredEdit& edit) : QValidator(&edit), m_edit(edit) {}
    State validate(QString& input, int&) const override {
        return m_edit.IsValidText(input) ? Acceptable : Invalid;
    }

private:
    const TFilteredEdit& m_edit;
};

}  // namespace

TFilteredEdit::TFilteredEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new CharacterValidator(*this));
}

bool TFilteredEdit::IsValidText(const QString& text) const {
    return std::all_of(text.begin(), text.end(), [this](QChar c) { return IsValidChar(c); });
}

bool TFilteredEdit::setText(const QString& text) {
    if (!IsValidText(text)) {
        return false;
    }
    QLineEdit::setText(text);
    return true;
}

bool TFilteredEdit::replaceSelection(const QString& text) {
    if (!IsValidText(text)) {
        return false;
    }
    insert(text);
    return true;
}

void TFilteredEdit::keyPressEvent(QKeyEvent* event) {
    // Of the control characters only backspace and Ctrl+V get through, so Ctrl+C, Ctrl+X,
    // Ctrl+Z and Ctrl+A do nothing here. Keys that move or delete (arrows, Home, End,
    // Delete, Tab) are no characters and work as in any edit.
    const bool paste = event->matches(QKeySequence::Paste);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool controlCharacter =
        modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier) &&
        event->key() >= Qt::Key_Space && event->key() <= Qt::Key_AsciiTilde;
    const bool character = !event->text().isEmpty() && event->key() != Qt::Key_Delete &&
                           event->key() != Qt::Key_Backspace && event->key() != Qt::Key_Tab &&
                           event->key() != Qt::Key_Backtab;
    if (!paste && (controlCharacter || (character && !IsValidText(event->text())))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool tNumberedit::IsValidChar(QChar ch) const {
    return ch >= u'0' && ch <= u'9';
}
