#pragma once

#include <QObject>

#include "platform/ChainKeepingPlatform.h"
#include "platform/desktop/SessionAtoms.h"

namespace platform {

// The real services: the X11 CLIPBOARD selection through Qt, POSIX for the rest.
// Needs a QGuiApplication; installs itself as the current backend.
class DesktopPlatform final : public QObject, public ChainKeepingPlatform {
    Q_OBJECT
public:
    DesktopPlatform();
    ~DesktopPlatform() override;

    bool isClipboardTextAvailable() override;
    bool openClipboard() override;
    QString clipboardText() override;
    bool emptyClipboard() override;
    bool setClipboardText(const QString& text) override;
    void closeClipboard() override;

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

private:
    // Asks the X server itself: QClipboard::ownsClipboard() only remembers Qt's last
    // request, which the server may have refused.
    class SelectionOwner {
    public:
        // Nothing without an X11 connection.
        static std::optional<SelectionOwner> ofClipboard();
        bool ours() const { return m_ours; }
        bool operator==(const SelectionOwner&) const = default;

    private:
        std::uint32_t m_window = 0;
        bool m_ours = false;
    };
    bool ownsClipboard() const;

    bool m_unattended = false;
    bool m_changePending = false;
    // Who held the clipboard when its text was last read while open.
    std::optional<SelectionOwner> m_readFrom;
    SessionAtoms m_atoms;
};

// Password managers mark what they copy; such a clipboard is never read as text.
inline constexpr char kSecretHintFormat[] = "x-kde-passwordManagerHint";

}  // namespace platform
