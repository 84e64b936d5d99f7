#include "common/WindowHabits.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "common/ErrorDisplay.h"
#include "common/ProgramLife.h"
#include "platform/Platform.h"

namespace {

// How often a desktop without a notification area is asked whether one has come.
constexpr int kTrayWatchMs = 1000;

}  // namespace

WindowHabits::WindowHabits(QWidget& window, std::optional<bool> trayAvailable)
    : QObject(&window),
      m_window(window),
      m_trayAvailable(trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable())),
      m_watchForTray(!trayAvailable.has_value()) {
    // A quit request from outside (the session manager's, say) would ask the windows
    // first, and they refuse; it ends the program the one way instead.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

WindowHabits::~WindowHabits() = default;

bool WindowHabits::claimInstance(const QString& atomName, const QString& message) {
    platform::Platform& system = platform::current();
    // Another start at the same instant may add it between the look-up and the claim.
    const std::optional<std::uint16_t> claimed =
        system.globalFindAtom(atomName) == 0 ? system.claimGlobalAtom(atomName) : std::nullopt;
    if (!claimed) {
        system.messageBox(applicationTitle(), message, platform::MessageIcon::Information);
        return false;
    }
    m_atom = *claimed;
    return true;
}

void WindowHabits::releaseInstance() {
    if (m_atom != 0) {
        platform::current().globalDeleteAtom(std::exchange(m_atom, 0));
    }
}

void WindowHabits::present(QSystemTrayIcon& tray, QMenu& trayMenu, QWidget& menuAnchor) {
    if (m_trayAvailable) {
        tray.show();
        return;
    }
    menuAnchor.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(
        &menuAnchor, &QWidget::customContextMenuRequested, &trayMenu,
        [&trayMenu, &menuAnchor](const QPoint& at) { trayMenu.popup(menuAnchor.mapToGlobal(at)); });
    m_window.show();
    if (!m_watchForTray) {
        return;
    }
    // The panel of a login often starts after the programs of the autostart: its
    // notification area is taken as soon as it is there (Qt's own watch for it is gone).
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this, watch, &tray] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            return;
        }
        watch->deleteLater();
        m_trayAvailable = true;
        tray.show();
    });
    watch->start(kTrayWatchMs);
}

void WindowHabits::pressButtonsWithEnter() {
    for (QPushButton* button : m_window.findChildren<QPushButton*>()) {
        button->installEventFilter(this);
    }
}

void WindowHabits::fitCaptions(std::function<void()> fit) {
    m_fitCaptions = std::move(fit);
    m_fitCaptions();
    m_window.installEventFilter(this);
}

void WindowHabits::bringBack() {
    // show() leaves a minimized window minimized.
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void WindowHabits::closeRequest(QCloseEvent& event, const std::function<void()>& formCloseQuery) {
    event.ignore();
    guarded(formCloseQuery);
}

void WindowHabits::putAway() {
    if (m_trayAvailable) {
        m_window.hide();
    } else {
        m_window.showMinimized();
    }
}

bool WindowHabits::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        ProgramLife::end();
        return true;
    }
    if (watched == &m_window && event->type() == QEvent::FontChange && m_fitCaptions) {
        m_fitCaptions();
    }
    if (auto* button = qobject_cast<QPushButton*>(watched);
        button != nullptr && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            button->click();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
