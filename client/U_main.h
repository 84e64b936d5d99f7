#pragma once

#include <QIcon>
#include <QList>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "client/ClipboardCleaner.h"
#include "common/SettingsFile.h"
#include "ui_U_main.h"

class QMenu;
class QSystemTrayIcon;
class ActivityLog;
class ServerLink;
class WindowHabits;

// The clipboard cleaner's main window. It lives hidden in the notification area; its
// parts join the clipboard viewer chain and rewrite article numbers copied with blanks
// (ClipboardCleaner), report to the server (ServerLink) and keep the activity log
// (ActivityLog). The window holds the controls, the options and the settings, and the
// orders in which the parts start and end. Its controls come from the designer file
// U_main.ui, each under its own name.
class TF_main : public QWidget, public Ui_TF_main {
    Q_OBJECT
public:
    struct Options {
        // The settings file; by default where fileLocations() finds it.
        QString settingsPath;
        // Whether the desktop has a notification area; asked of the desktop when not given.
        std::optional<bool> trayAvailable;
    };

    // Creating the window runs the start-up; a second instance stops in it.
    explicit TF_main(Options options = {});
    // Destroying the window runs the teardown, unless the start-up was refused.
    ~TF_main() override;
    bool startRefused() const { return m_startRefused; }

    // --- what the designer file does not hold
    QSystemTrayIcon* TrayIcon1;
    QMenu* PopupMenu1;
    QMenu* PopupMenu2;
    QList<QIcon> ImageList_16;
    QList<QIcon> ImageList_24;

    // --- the parts
    ClipboardCleaner& cleaner() { return *m_cleaner; }
    ServerLink& link() { return *m_link; }
    ActivityLog& activityLog() { return *m_log; }

    // --- handlers
    void FormCreate();
    void FormCloseQuery();
    void FormDestroy();
    void B_aktivierenClick();
    void B_deaktivierenClick();
    void UeberwachungClick();
    void TrayIcon1Click();
    void Anzeigen1Click();
    void BeendenClick();
    void B_OptionenClick();
    void CB1Click();
    void CB2Click();
    void CB3Click();
    void E1Change();
    void E2Change();
    void E3Change();
    void E_NameChange();
    void E_reconnectChange();
    void CB_LogClick();
    void CB_autostartClick();
    void Speichern1Click();
    void Lschen1Click();
    void Online1Click();
    void IdTCPClient1Connected();
    void IdTCPClient1Disconnected();
    void T_connectedTimer();
    void T_reconnectTimer();

    static QString ComputerNameOrDefault();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void buildMenus();
    void buildParts();
    void connectHandlers();
    void showInClipboardView(const QString& text);
    // The lines, up to two, that the clipboard view shows for the text, at its width in
    // the laid-out window, whether the window has been shown or not.
    int clipboardViewLineCount(const QString& text);
    void showStatistics();
    void switchMonitoring(bool on);
    void setOnlineLook(bool online);
    // In CleanerOptions.cpp: the options and the settings file.
    void darkenOptionFields();
    void readSettings();
    void writeSettings();
    void fold();
    // The logon start as the system keeps it, which anyone may change meanwhile.
    void showLogonStart();
    // The options that "Optionen" shows and a close request hides, besides P_optionen.
    QList<QWidget*> optionControls() const;
    void setControlHeight(int height);
    // Gives every caption the width its text needs in the window's font.
    void fitCaptions();
    void slotHint(tNumberedit* field, QCheckBox* box);
    // The length slots' controls, first to third, and the length each has by default.
    struct SlotControls {
        tNumberedit* field;
        QCheckBox* box;
        const char* defaultLength;
    };
    std::array<SlotControls, 3> slotControls() const;
    LengthSlots lengthSlots() const;

    Options m_options;
    const FileLocations m_files;
    bool m_startRefused = false;
    bool m_tornDown = false;
    WindowHabits* m_habits = nullptr;
    std::unique_ptr<ActivityLog> m_log;
    ServerLink* m_link = nullptr;
    ClipboardCleaner* m_cleaner = nullptr;

    QString m_captionText;
    int m_optionsWidth = 0;
};

// The window of this process, while it exists.
extern TF_main* F_main;

// A report to the server, while the user wants the cleaner online: into the outbox now,
// logged once the server has answered it "OK".
void SendReport(const QString& text);
