#pragma once

#include <QIcon>
#include <QList>
#include <QWidget>
#include <optional>

#include "ViewerChain.h"

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class LogView;
class TcpClient;
class VclTimer;
class WindowHabits;
class tNumberedit;
namespace platform {
class Platform;
}

// A message of the clipboard viewer chain with the result its handler gives.
struct TMessage {
    unsigned Msg = 0;
    platform::WParam WParam = 0;
    platform::LParam LParam = 0;
    platform::LResult Result = 0;
};

// The clipboard cleaner's main window. It lives hidden in the notification area, joins
// the clipboard viewer chain and rewrites article numbers copied with blanks.
class TF_main : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The settings file; by default "QOB.D00" beside the program file.
        QString settingsPath;
        // Whether the desktop has a notification area; asked of the desktop when not given.
        std::optional<bool> trayAvailable;
    };

    // Creating the window runs the start-up; a second instance stops in it.
    explicit TF_main(Options options = {});
    // Destroying the window runs the teardown, unless the start-up was refused.
    ~TF_main() override;
    bool startRefused() const { return m_startRefused; }

    // --- the form's controls
    QFrame* P_Control;
    QPushButton* B_aktivieren;
    QPushButton* B_deaktivieren;
    QPushButton* B_Optionen;
    QLabel* L_Name;
    QLineEdit* E_Name;
    QCheckBox* CB_Log;
    QLabel* L_IP;
    QLineEdit* E_IP;
    QLabel* L_Reconnect;
    QCheckBox* CB_auto_online;
    tNumberedit* E_reconnect;
    QLabel* L_Sekunden;
    QFrame* P_optionen;
    tNumberedit* E1;
    QCheckBox* CB1;
    tNumberedit* E2;
    QCheckBox* CB2;
    tNumberedit* E3;
    QCheckBox* CB3;
    QWidget* P_main;
    QPlainTextEdit* mmoClipbrdContents;
    QSplitter* Splitter1;
    LogView* Memo1;
    QLabel* P_status;
    QFrame* P_About;
    QLabel* L_count;
    QSystemTrayIcon* TrayIcon1;
    QMenu* PopupMenu1;
    QAction* Ueberwachung;
    QAction* Online1;
    QAction* Anzeigen1;
    QAction* Break;
    QAction* Beenden;
    QMenu* PopupMenu2;
    QAction* Speichern1;
    QAction* Lschen1;
    VclTimer* T_reconnect;
    VclTimer* T_connected;
    TcpClient* IdTCPClient1;
    QList<QIcon> ImageList_16;
    QList<QIcon> ImageList_24;

    // --- the window's place in the clipboard viewer chain
    platform::Hwnd Handle() const { return m_handle; }
    platform::Hwnd FNextViewer = platform::INVALID_HANDLE_VALUE;
    platform::Platform* ClpBrd() const { return FClpBrd; }

    // --- process-wide values
    bool online() const { return m_online; }
    bool monitoring() const { return m_monitoring; }
    bool extendedLogging() const { return m_extendedLogging; }
    std::int32_t statistics() const { return m_statistics; }
    const QString& pcName() const { return m_pcName; }

    // --- handlers
    void FormCreate();
    void FormCloseQuery();
    void FormDestroy();
    void WMDrawClipboard(TMessage& Msg);
    void WMChangeCBChain(TMessage& Msg);
    void AttachToClipboard();
    void DetachFromClipboard();
    QString LastErrorText() const;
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
    void Speichern1Click();
    void Lschen1Click();
    void Online1Click();
    void IdTCPClient1Connected();
    void IdTCPClient1Disconnected();
    void T_connectedTimer();
    void T_reconnectTimer();

    static QString ComputerNameOrDefault();
    // The lines, up to two, that the clipboard view shows for the text, at its width in
    // the laid-out window, whether the window has been shown or not.
    int clipboardViewLineCount(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void buildMenus();
    void connectHandlers();
    platform::LResult dispatch(unsigned message, platform::WParam wParam, platform::LParam lParam);
    void handleClipboardChange();
    void passOn(TMessage& Msg);
    void showInClipboardView(const QString& text);
    void lookAgainIfMissed();
    void readSettings();
    void writeSettings();
    void fold();
    // The options that "Optionen" shows and a close request hides, besides P_optionen.
    QList<QWidget*> optionControls() const;
    void showStatistics();
    void setControlHeight(int height);
    void slotHint(tNumberedit* field, QCheckBox* box);
    void logE(const QString& text);
    void logA(const QString& text);
    void connectionAttempt();
    void setOnlineLook(bool online);

    Options m_options;
    bool m_startRefused = false;
    WindowHabits* m_habits = nullptr;
    platform::Hwnd m_handle = 0;
    platform::Platform* FClpBrd = nullptr;

    QString m_captionText;
    QString m_settingsPath;
    QString m_logFileName;
    QString m_pcName;
    bool m_online = false;
    bool m_monitoring = false;
    bool m_extendedLogging = false;
    std::int32_t m_statistics = 0;
    // Set while this program writes the clipboard; a change handled meanwhile never
    // rewrites.
    bool m_rewriting = false;
    bool m_changeMissed = false;
    int m_lookedAgain = 0;
};

// The window of this process, while it exists.
extern TF_main* F_main;

// Sends one report line to the server and waits for its answer; logs the exchange when
// the answer is "OK". Called only while online.
void SendReport(const QString& text);
