#pragma once

#include <QString>
#include <QTest>
#include <memory>

#include "platform/Platform.h"

// What every backend's clipboard, chain and atoms promise, run on each system against its
// real backend (ClipboardContractTest.cpp). Each system's test binary provides the two
// parts below.

// Another program of the session using the clipboard by the system's own means.
class OtherProgram {
public:
    OtherProgram() = default;
    virtual ~OtherProgram() = default;
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Copies the text; a secret one marked as password managers mark what they copy.
    virtual bool copy(const QString& text) = 0;
    virtual bool copySecret(const QString& text) = 0;
    // What pasting gives: the clipboard's text, or "<no text>".
    virtual QString paste() = 0;
};

// The clipboard's text as the cleaner reads it after a change: another viewer (or Wine's
// bridge to the X display) may hold the clipboard open for a moment. "<none>" without text.
inline QString readClipboardText(platform::Platform& system) {
    if (!QTest::qWaitFor([&system] { return system.openClipboard(); }, 1000)) {
        return QStringLiteral("<not opened>");
    }
    const QString text =
        system.isClipboardTextAvailable() ? system.clipboardText() : QStringLiteral("<none>");
    system.closeClipboard();
    return text;
}

struct ClipboardSystem {
    std::unique_ptr<platform::Platform> backend;
    std::unique_ptr<OtherProgram> other;
};

ClipboardSystem makeClipboardSystem();
