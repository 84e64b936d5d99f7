#pragma once

#include <QObject>
#include <map>

#include "platform/Platform.h"

namespace platform {

// The real services on Windows: the system's clipboard and its chain of clipboard
// viewers, the session's global atom table, the computer name, the system's error texts
// and the user's date and time formats. Needs a QApplication, whose event loop delivers
// the chain's messages; installs itself as the current backend.
class WindowsPlatform final : public QObject, public Platform {
    Q_OBJECT
public:
    WindowsPlatform();
    ~WindowsPlatform() override;

    bool isClipboardTextAvailable() override;
    bool openClipboard() override;
    QString clipboardText() override;
    bool emptyClipboard() override;
    bool setClipboardText(const QString& text) override;
    void closeClipboard() override;

    Hwnd createWindow(MessageHandler handler) override;
    void destroyWindow(Hwnd window) override;
    Hwnd setClipboardViewer(Hwnd window) override;
    bool changeClipboardChain(Hwnd remove, Hwnd next) override;
    LResult sendMessage(Hwnd window, unsigned message, WParam wParam, LParam lParam) override;

    std::uint16_t globalFindAtom(const QString& name) override;
    std::optional<std::uint16_t> claimGlobalAtom(const QString& name) override;
    void globalDeleteAtom(std::uint16_t atom) override;

    std::optional<QString> computerName() override;
    QString errorText(int code) override;

    QDateTime now() override;
    QString shortDate(const QDateTime& when) override;
    QString longTime(const QDateTime& when) override;

    void messageBox(const QString& caption, const QString& text, MessageIcon icon) override;
    // Boxes as showMessageBox shows them unattended.
    void setUnattended(bool unattended) { m_unattended = unattended; }

    // For the window procedure of the backend's windows: the handler's answer, nothing
    // for a window that has none.
    std::optional<LResult> deliver(Hwnd window, unsigned message, WParam wParam, LParam lParam);

private:
    // The window the clipboard is opened for: the first viewer window made, else one of
    // the backend's own.
    Hwnd clipboardOwner();
    bool remember(bool succeeded);

    std::map<Hwnd, MessageHandler> m_handlers;
    Hwnd m_ownWindow = 0;
    bool m_unattended = false;
    // The atoms this process added, each with the handle that makes its claim one step.
    std::map<std::uint16_t, void*> m_claims;
};

}  // namespace platform
