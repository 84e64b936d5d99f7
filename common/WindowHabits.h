#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QCloseEvent;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// What the main windows of both programs do alike: one instance per session, the tray
// icon (or, on a desktop without a notification area, the window itself) as the way in,
// a close request that only puts the window away, and one way to end that nothing can
// refuse.
class WindowHabits : public QObject {
    Q_OBJECT
public:
    // Without a given answer the desktop is asked whether it has a notification area.
    WindowHabits(QWidget& window, std::optional<bool> trayAvailable);
    ~WindowHabits() override;

    bool trayAvailable() const { return m_trayAvailable; }

    // True when this is the only instance; otherwise the message has been shown and the
    // instance must stop without touching anything.
    bool claimInstance(const QString& atomName, const QString& message);
    // Gives the session-wide entry back; nothing when none was claimed.
    void releaseInstance();

    // The way in, once the start is claimed: the tray icon, or without a notification
    // area the window itself, whose `menuAnchor` then opens the tray menu on a right click.
    void present(QSystemTrayIcon& tray, QMenu& trayMenu, QWidget& menuAnchor);

    // Enter presses the focused button, as Space does; call once the window's buttons are
    // made.
    void pressButtonsWithEnter();
    // Places the window's captions now and again whenever its font changes; call once
    // its controls are made.
    void fitCaptions(std::function<void()> fit);

    // Shows the window in front, also when it was minimized.
    void bringBack();

    // A close request never closes: the window's own handling runs instead.
    void closeRequest(QCloseEvent& event, const std::function<void()>& formCloseQuery);
    // Puts the window away after a close request: hidden, or minimized without a
    // notification area, since a hidden window could not be reached again.
    void putAway();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    bool m_trayAvailable = false;
    bool m_watchForTray = false;
    std::function<void()> m_fitCaptions;
    std::uint16_t m_atom = 0;
};
