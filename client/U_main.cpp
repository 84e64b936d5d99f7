#include "client/U_main.h"

#include <exception>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSystemTrayIcon>

#include "client/ActivityLog.h"
#include "client/ServerLink.h"
#include "client/ViewLines.h"
#include "client/testNumber.h"
#include "common/ErrorDisplay.h"
#include "common/LogView.h"
#include "common/Pictures.h"
#include "common/ProgramLife.h"
#include "common/ReportTexts.h"
#include "common/SettingsFile.h"
#include "common/TimeStamp.h"
#include "common/VclTimer.h"
#include "common/WindowFont.h"
#include "common/WindowHabits.h"

TF_main* F_main = nullptr;

namespace {

// Texts of the single-instance message: lines end with a lone CR.
QString singleInstanceMessage(const QString& caption) {
    return caption + QStringLiteral("\r\r...wird bereits ausgeführt!\r") +
           QStringLiteral("Sie finden das Symbol im \"System-Tray\" (links neben der Uhr)\r\r") +
           QStringLiteral("Starten sie den Computer neu um das Problem zu beheben.");
}

}  // namespace

TF_main::TF_main(Options options)
    : m_options(std::move(options)), m_files(fileLocations(m_options.settingsPath)) {
    F_main = this;
    m_habits = new WindowHabits(*this, m_options.trayAvailable);
    buildForm();
    buildMenus();
    buildParts();
    connectHandlers();
    FormCreate();
}

TF_main::~TF_main() {
    if (!m_startRefused && !m_tornDown) {
        guarded([this] { FormDestroy(); });
    }
    if (F_main == this) {
        F_main = nullptr;
    }
}

// ---------------------------------------------------------------- the form

void TF_main::buildForm() {
    // The font first: the labels with a style sheet of their own take it only when they
    // are made.
    setFont(windowFont(true));
    setupUi(this);
    ImageList_16 = {drawPicture(Picture::RedSquare, 16), drawPicture(Picture::RedSquareEmblem, 16),
                    drawPicture(Picture::RunningFigure, 16), drawPicture(Picture::RedCross, 16),
                    drawPicture(Picture::GreenTick, 16)};
    ImageList_24 = imageList24();
    setWindowIcon(ImageList_16[1]);

    B_aktivieren->setIcon(ImageList_24[1]);
    B_deaktivieren->setIcon(ImageList_24[0]);
    QIcon optionsIcon = ImageList_24[3];
    optionsIcon.addPixmap(ImageList_24[0].pixmap(24), QIcon::Disabled);
    B_Optionen->setIcon(optionsIcon);
    // Caption left: the box keeps its right edge where the layout puts it, the caption
    // takes the room it needs in the font at hand.
    const QRect logPlace = CB_Log->geometry();
    const int logWidth = std::max(logPlace.width(), CB_Log->sizeHint().width());
    CB_Log->setGeometry(logPlace.right() + 1 - logWidth, logPlace.y(), logWidth, logPlace.height());
    darkenOptionFields();
    for (const SlotControls& slot : slotControls()) {
        slotHint(slot.field, slot.box);
    }
    P_Control->installEventFilter(this);
    m_habits->fitCaptions([this] { fitCaptions(); });
    m_habits->pressButtonsWithEnter();

    // The clipboard view keeps its height when the window grows; the log view takes the
    // rest of the window's design height (400) after the strip (95), the status line (26),
    // the credit line (20) and the clipboard view (118).
    Splitter1->setSizes({118, 400 - 95 - 26 - 20 - 118});
}

void TF_main::buildMenus() {
    Ueberwachung->setIcon(ImageList_24[0]);
    Online1->setIcon(ImageList_24[4]);
    Anzeigen1->setIcon(ImageList_24[3]);
    Beenden->setIcon(ImageList_24[2]);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->addActions({Ueberwachung, Online1, Anzeigen1, Break, Beenden});
    PopupMenu1->setDefaultAction(Ueberwachung);

    Speichern1->setIcon(ImageList_24[6]);
    Lschen1->setIcon(ImageList_24[0]);
    PopupMenu2 = new QMenu(this);
    PopupMenu2->addActions({Speichern1, Lschen1});

    TrayIcon1 = new QSystemTrayIcon(ImageList_16[1], this);
    TrayIcon1->setToolTip(QStringLiteral("Zwischablage wird überwacht"));
    TrayIcon1->setContextMenu(PopupMenu1);
}

void TF_main::buildParts() {
    m_log = std::make_unique<ActivityLog>(*Memo1, m_files.logFile(QStringLiteral("QOB_Log.D00")));
    m_link = new ServerLink(*m_log, m_files.logFile(QStringLiteral("QOB_Outbox.D00")), this);
    m_link->serverAddress = [this] { return E_IP->text(); };
    m_cleaner =
        new ClipboardCleaner(*m_log, *m_link,
                             {[this] { return lengthSlots(); },
                              [this](const QString& text) { return clipboardViewLineCount(text); }},
                             this);
    connect(m_cleaner, &ClipboardCleaner::copied, this, &TF_main::showInClipboardView);
    connect(m_cleaner, &ClipboardCleaner::cleaned, this, [this](const QString& change) {
        P_status->setText(QStringLiteral("   ") + timeStamp() + u' ' + change);
    });
    connect(m_cleaner, &ClipboardCleaner::statisticsChanged, this, &TF_main::showStatistics);
    connect(m_link, &ServerLink::onlineChanged, this, &TF_main::setOnlineLook);
}

void TF_main::connectHandlers() {
    connectGuarded(B_aktivieren, &QPushButton::clicked, this, &TF_main::B_aktivierenClick);
    connectGuarded(B_deaktivieren, &QPushButton::clicked, this, &TF_main::B_deaktivierenClick);
    connectGuarded(B_Optionen, &QPushButton::clicked, this, &TF_main::B_OptionenClick);
    connectGuarded(Ueberwachung, &QAction::triggered, this, &TF_main::UeberwachungClick);
    connectGuarded(Anzeigen1, &QAction::triggered, this, &TF_main::Anzeigen1Click);
    connectGuarded(Beenden, &QAction::triggered, this, &TF_main::BeendenClick);
    connectGuarded(Speichern1, &QAction::triggered, this, &TF_main::Speichern1Click);
    connectGuarded(Lschen1, &QAction::triggered, this, &TF_main::Lschen1Click);
    connectGuarded(Online1, &QAction::triggered, this, &TF_main::Online1Click);
    m_link->T_connected->onTimer = [this] { guarded([this] { T_connectedTimer(); }); };
    m_link->T_reconnect->onTimer = [this] { guarded([this] { T_reconnectTimer(); }); };
    m_link->onConnected = [this] { IdTCPClient1Connected(); };
    m_link->onDisconnected = [this] { IdTCPClient1Disconnected(); };
    connectGuarded(CB1, &QCheckBox::toggled, this, &TF_main::CB1Click);
    connectGuarded(CB2, &QCheckBox::toggled, this, &TF_main::CB2Click);
    connectGuarded(CB3, &QCheckBox::toggled, this, &TF_main::CB3Click);
    connectGuarded(CB_Log, &QCheckBox::toggled, this, &TF_main::CB_LogClick);
    // Only the user's click: showing the state as found changes nothing.
    connectGuarded(CB_autostart, &QCheckBox::clicked, this, &TF_main::CB_autostartClick);
    connectGuarded(E1, &QLineEdit::textChanged, this, &TF_main::E1Change);
    connectGuarded(E2, &QLineEdit::textChanged, this, &TF_main::E2Change);
    connectGuarded(E3, &QLineEdit::textChanged, this, &TF_main::E3Change);
    connectGuarded(E_Name, &QLineEdit::textChanged, this, &TF_main::E_NameChange);
    connectGuarded(E_reconnect, &QLineEdit::textChanged, this, &TF_main::E_reconnectChange);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    guarded([this] { TrayIcon1Click(); });
                }
            });
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(Memo1->mapToGlobal(at)); });
}

// ---------------------------------------------------------------- start and end

void TF_main::FormCreate() {
    m_captionText = windowTitle();
    fold();
    if (!m_habits->claimInstance(m_captionText, singleInstanceMessage(m_captionText))) {
        m_startRefused = true;
        return;
    }

    guarded([this] { readSettings(); });
    showStatistics();
    guarded([this] { m_log->load(); });
    m_log->emptyLine();
    m_log->plainLine(timeStamp() + u' ' + E_Name->text() + QStringLiteral(" Client gestartet"));
    m_log->setExtended(CB_Log->isChecked());
    m_log->logE(QStringLiteral(" Log-> AKTIVIERT"));
    m_link->setPcName(E_Name->text());
    m_cleaner->FNextViewer = platform::INVALID_HANDLE_VALUE;
    guarded([this] { B_aktivierenClick(); });
    if (CB_auto_online->isChecked()) {
        guarded([this] { Online1Click(); });
    }
    P_status->setText(QStringLiteral("   ") + timeStamp());
    // Without a notification area the tray menu opens on the status line.
    m_habits->present(*TrayIcon1, *PopupMenu1, *P_status);
}

void TF_main::closeEvent(QCloseEvent* event) {
    m_habits->closeRequest(*event, [this] { FormCloseQuery(); });
}

void TF_main::FormCloseQuery() {
    writeSettings();
    m_link->setPcName(E_Name->text());
    fold();
    m_habits->putAway();
}

void TF_main::showStatistics() {
    L_count->setText(QStringLiteral("Statistik: %1").arg(m_cleaner->statistics()));
}

void TF_main::FormDestroy() {
    // Once, whether it ran at the end of the session or as the window goes.
    m_tornDown = true;
    // A settings file that cannot be written must not cost the run's activity log: the log
    // is saved first, then the failure ends the teardown as before.
    std::exception_ptr settingsFailure;
    try {
        m_files.settingsFile().writeInteger(QStringLiteral("Statistik"), m_cleaner->statistics());
    } catch (...) {
        settingsFailure = std::current_exception();
    }
    if (m_log->extended()) {
        m_log->saveLast(QStringLiteral(" Log-Datei gespeichert (Form)"));
    }
    if (settingsFailure) {
        std::rethrow_exception(settingsFailure);
    }
    try {
        m_link->leave();
        m_cleaner->DetachFromClipboard();
        m_habits->releaseInstance();
    } catch (...) {
        // The program ends either way; nobody is left to tell.
    }
}

void TF_main::Anzeigen1Click() {
    m_habits->bringBack();
}

void TF_main::BeendenClick() {
    ProgramLife::end();
}

// ---------------------------------------------------------------- the clipboard view

void TF_main::showInClipboardView(const QString& text) {
    showClipboardText(*mmoClipbrdContents, text);
}

int TF_main::clipboardViewLineCount(const QString& text) {
    // A window that was never shown has not given the view its width yet; the view spans
    // the window, so the window's width is what it will have.
    return clipboardViewLines(*mmoClipbrdContents,
                              isVisible() ? mmoClipbrdContents->width() : width(), text);
}

// ---------------------------------------------------------------- monitoring switch

void TF_main::B_aktivierenClick() {
    m_cleaner->emptyClipboard();
    switchMonitoring(true);
}

void TF_main::B_deaktivierenClick() {
    switchMonitoring(false);
}

// The switch is busy, and shows it, until the cleaner has joined or left the chain.
void TF_main::switchMonitoring(bool on) {
    (on ? B_aktivieren : B_deaktivieren)->setEnabled(false);
    Ueberwachung->setEnabled(false);
    setCursor(Qt::WaitCursor);
    Ueberwachung->setText(on ? QStringLiteral("Überwachung deaktivieren")
                             : QStringLiteral("Überwachung aktivieren"));
    Ueberwachung->setIcon(ImageList_24[on ? 0 : 1]);
    TrayIcon1->setIcon(ImageList_16[on ? 1 : 0]);
    TrayIcon1->setToolTip(on ? QStringLiteral("Zwischenablage wird überwacht")
                             : QStringLiteral("Zwischenablage wird NICHT überwacht"));
    m_cleaner->setMonitoring(on);
    if (on) {
        m_log->logE(QStringLiteral(" Log-> Zwischenablage wird überwacht"));
        m_cleaner->AttachToClipboard();
    } else {
        m_log->logE(QStringLiteral(" Log-> Zwischenablage wird NICHT überwacht"));
        m_cleaner->DetachFromClipboard();
    }
    (on ? B_deaktivieren : B_aktivieren)->setEnabled(true);
    Ueberwachung->setEnabled(true);
    unsetCursor();
    SendReport((on ? report::kMonitoringOn : report::kMonitoringOff).toString());
}

void TF_main::UeberwachungClick() {
    if (m_cleaner->monitoring()) {
        B_deaktivierenClick();
    } else {
        B_aktivierenClick();
    }
}

void TF_main::TrayIcon1Click() {
    // A menu item does nothing while it is disabled, that is while a switch runs.
    if (Ueberwachung->isEnabled()) {
        UeberwachungClick();
    }
}

// ---------------------------------------------------------------- activity log

void TF_main::CB_LogClick() {
    m_log->setExtended(CB_Log->isChecked());
    m_log->logA(m_log->extended() ? QStringLiteral(" Erweitertes Protokoll aktiviert")
                                  : QStringLiteral(" Erweitertes Protokoll deaktiviert"));
}

void TF_main::Speichern1Click() {
    m_log->save(QStringLiteral(" Log-Datei gespeichert (User)"));
}

void TF_main::Lschen1Click() {
    m_log->clear();
}

// ---------------------------------------------------------------- server link

void TF_main::setOnlineLook(bool online) {
    Online1->setText(online ? QStringLiteral("Vom Server trennen")
                            : QStringLiteral("Mit Server verbinden"));
    Online1->setIcon(ImageList_24[online ? 5 : 4]);
}

void TF_main::Online1Click() {
    m_link->toggle();
}

void TF_main::IdTCPClient1Connected() {
    m_link->connected();
}

void TF_main::IdTCPClient1Disconnected() {
    m_link->disconnected();
}

void TF_main::T_connectedTimer() {
    m_link->watch();
}

void TF_main::T_reconnectTimer() {
    m_link->retry();
}

void SendReport(const QString& text) {
    F_main->link().report(text);
}
