#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <utility>

// The title of the program's message boxes.
void setApplicationTitle(const QString& title);
const QString& applicationTitle();

// The last resort for a failure that leaves a handler: a modal error box titled with the
// application title; the program runs on. A full stop is added unless the text already
// ends in '.' or a character below it.
void showError(const QString& text);
QString withFullStop(const QString& text);

// Shows what the current exception says; call it inside a catch block.
void showCurrentException() noexcept;

// Runs a handler so that no failure leaves it: what it throws goes to the error display.
// Every handler that Qt calls goes through here, since an exception must never cross the
// event loop.
template <class Handler>
void guarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        showCurrentException();
    }
}

// Binds a signal to a handler of the receiver that runs guarded.
template <class Sender, class Signal, class Receiver>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)()) {
    return QObject::connect(sender, signal, receiver, [receiver, handler] {
        guarded([receiver, handler] { (receiver->*handler)(); });
    });
}
