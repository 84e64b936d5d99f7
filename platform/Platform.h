#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/ViewerChain.h"

// The services the two programs ask of the operating system, behind one interface.
// The programs install the desktop backend, the tests the fake one.
namespace platform {

enum class MessageIcon { Information, Error };

class Platform {
public:
    Platform() = default;
    virtual ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // Clipboard text access. The opening calls report failure by their result and leave
    // the cause in lastError().
    virtual bool isClipboardTextAvailable() = 0;
    virtual bool openClipboard() = 0;
    // The clipboard's text up to its first NUL; empty when it holds no text.
    virtual QString clipboardText() = 0;
    virtual bool emptyClipboard() = 0;
    virtual bool setClipboardText(const QString& text) = 0;
    virtual void closeClipboard() = 0;

    // The clipboard viewer chain of this session (see ViewerChain). A window that
    // receives the chain's messages through the handler.
    virtual Hwnd createWindow(MessageHandler handler) = 0;
    virtual void destroyWindow(Hwnd window) = 0;
    virtual Hwnd setClipboardViewer(Hwnd window) = 0;
    virtual bool changeClipboardChain(Hwnd remove, Hwnd next) = 0;
    virtual LResult sendMessage(Hwnd window, unsigned message, WParam wParam, LParam lParam) = 0;

    // Named entries visible to every program of the user's session; 0 means none.
    virtual std::uint16_t globalFindAtom(const QString& name) = 0;
    // Adds the entry unless a running program holds it, in one step, so that of two
    // programs starting at the same instant only one gets it: nothing when another holds
    // it, 0 when it cannot be added.
    virtual std::optional<std::uint16_t> claimGlobalAtom(const QString& name) = 0;
    virtual void globalDeleteAtom(std::uint16_t atom) = 0;

    // The computer's short name; nothing when the system cannot tell it.
    virtual std::optional<QString> computerName() = 0;
    // The system's text for an error code, in the user's language.
    virtual QString errorText(int code) = 0;
    int lastError() const { return m_lastError; }
    void setLastError(int code) { m_lastError = code; }

    virtual QDateTime now() = 0;
    // The user's short date and long time formats.
    virtual QString shortDate(const QDateTime& when) = 0;
    virtual QString longTime(const QDateTime& when) = 0;

    // A modal box with one OK button; returns when the user has closed it.
    virtual void messageBox(const QString& caption, const QString& text, MessageIcon icon) = 0;

private:
    int m_lastError = 0;
};

// The backend the program runs on. A backend installs itself for its lifetime.
Platform& current();
void install(Platform* backend);

}  // namespace platform
