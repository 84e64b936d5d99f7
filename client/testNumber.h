#pragma once

#include <QLineEdit>

// A one-line edit that refuses every change of its text that would bring in a character
// failing IsValidChar: typed characters, pastes (keys, menu, middle button), drops and
// the program's own set-texts. The program changes the text through setText and
// replaceSelection, which test the whole new text and refuse it, field unchanged, when
// one character fails.
class TFilteredEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TFilteredEdit(QWidget* parent = nullptr);

    virtual bool IsValidChar(QChar ch) const = 0;
    bool IsValidText(const QString& text) const;

    // Returns false when the text was refused; the field then keeps its text.
    bool setText(const QString& text);
    bool replaceSelection(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Digits 0 to 9 only; no length limit, no range, and the empty text is fine.
class tNumberedit : public TFilteredEdit {
    Q_OBJECT
public:
    using TFilteredEdit::TFilteredEdit;

    bool IsValidChar(QChar ch) const override;
};
