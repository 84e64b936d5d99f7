#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A failure with a text for the user. Handlers let it fly; the guard around each handler
// hands it to the error display.
class Failure : public std::exception {
public:
    explicit Failure(QString text) : m_text(std::move(text)), m_what(m_text.toUtf8()) {}
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_text;
    QByteArray m_what;
};

// Text that is no whole number where one is needed.
class ConversionFailure : public Failure {
public:
    explicit ConversionFailure(const QString& text)
        : Failure(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text)) {}
};
