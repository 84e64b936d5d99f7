#include "U_main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "ArticleNumber.h"
#include "ErrorDisplay.h"
#include "Failure.h"
#include "IntegerText.h"
#include "LogView.h"
#include "Pictures.h"
#include "Platform.h"
#include "ReportLine.h"
#include "SettingsFile.h"
#include "TcpClient.h"
#include "TimeStamp.h"
#include "VclTimer.h"
#include "ViewLines.h"
#include "WindowFont.h"
#include "WindowHabits.h"
#include "testNumber.h"

TF_main* F_main = nullptr;

namespace {

const QString kCaption = QStringLiteral("Morvendel [QOB] v1.1");
constexpr int kControlUnfolded = 95;
constexpr int kControlFolded = 49;
constexpr int kControlMinimum = 50;
constexpr int kOptionsWidth = 102;
constexpr qsizetype kClipboardViewLimit = 16 * 1024;
// A copy that overtook a rewrite is looked at again once the clipboard has settled.
constexpr int kLookAgainDelayMs = 100;
constexpr int kMaxLooksAgain = 3;

// Texts of the single-instance message: lines end with a lone CR.
QString singleInstanceMessage(const QString& caption) {
    return caption + QStringLiteral("\r\r...wird bereits ausgeführt!\r") +
           QStringLiteral("Sie finden das Symbol im \"System-Tray\" (links neben der Uhr)\r\r") +
           QStringLiteral("Starten sie den Computer neu um das Problem zu beheben.");
}

QString slotHintText(const QString& length) {
    return QStringLiteral("Bei ") + length +
           QStringLiteral(" stelligen Artikelnummern werden die Leerzeichen entfernt.");
}

// The options fields: no border, centred, on the button-shadow colour.
void styleOptionField(QLineEdit* field) {
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Dark));
    field->setPalette(palette);
}

QCheckBox* captionLeftCheckBox(const QString& caption, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setLayoutDirection(Qt::RightToLeft);
    return box;
}

// Opens the clipboard for one read or write and closes it on every way out.
class OpenClipboard {
public:
    explicit OpenClipboard(platform::Platform& clipboard, const TF_main& window)
        : m_clipboard(clipboard) {
        if (!m_clipboard.openClipboard()) {
            throw Failure(QStringLiteral("Zwischenablage kann nicht geöffnet werden: ") +
                          window.LastErrorText());
        }
    }
    ~OpenClipboard() { m_clipboard.closeClipboard(); }
    OpenClipboard(const OpenClipboard&) = delete;
    OpenClipboard& operator=(const OpenClipboard&) = delete;

private:
    platform::Platform& m_clipboard;
};

}  // namespace

TF_main::TF_main(Options options) : m_options(std::move(options)) {
    F_main = this;
    m_habits = new WindowHabits(*this, m_options.trayAvailable);
    buildForm();
    buildMenus();
    connectHandlers();
    m_handle = platform::current().viewerChain().createWindow(
        [this](unsigned message, platform::WParam wParam, platform::LParam lParam) {
            return dispatch(message, wParam, lParam);
        });
    FormCreate();
}

TF_main::~TF_main() {
    if (!m_startRefused) {
        guarded([this] { FormDestroy(); });
    }
    delete IdTCPClient1;
    platform::current().viewerChain().destroyWindow(m_handle);
    if (F_main == this) {
        F_main = nullptr;
    }
}

// ---------------------------------------------------------------- the form

void TF_main::buildForm() {
    ImageList_16 = {drawPicture(Picture::RedSquare, 16), drawPicture(Picture::RedSquareEmblem, 16),
                    drawPicture(Picture::RunningFigure, 16), drawPicture(Picture::RedCross, 16),
                    drawPicture(Picture::GreenTick, 16)};
    ImageList_24 = imageList24();

    setWindowTitle(kCaption);
    setMinimumSize(500, 400);
    setFont(windowFont(true));
    setWindowIcon(ImageList_16[1]);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    P_Control = new QFrame(this);
    P_Control->setMinimumWidth(325);
    P_Control->installEventFilter(this);
    layout->addWidget(P_Control);

    auto button = [this](const QString& caption, int x, const QIcon& icon) {
        auto* b = new QPushButton(icon, caption, P_Control);
        b->setGeometry(x, 10, 110, 33);
        b->setIconSize(QSize(24, 24));
        return b;
    };
    B_aktivieren = button(QStringLiteral("Aktivieren"), 15, ImageList_24[1]);
    B_deaktivieren = button(QStringLiteral("Deaktivieren"), 129, ImageList_24[0]);
    B_deaktivieren->setEnabled(false);
    QIcon optionsIcon = ImageList_24[3];
    optionsIcon.addPixmap(ImageList_24[0].pixmap(24), QIcon::Disabled);
    B_Optionen = button(QStringLiteral("Optionen"), 245, optionsIcon);

    auto label = [this](const QString& caption, QRect place) {
        auto* l = new QLabel(caption, P_Control);
        l->setGeometry(place);
        return l;
    };
    L_Name = label(QStringLiteral("PC-Name:"), {18, 54, 54, 13});
    E_Name = new QLineEdit(QStringLiteral("Computer"), P_Control);
    E_Name->setGeometry(78, 54, 100, 14);
    CB_Log = captionLeftCheckBox(QStringLiteral("Logging:"), P_Control);
    // Caption left: the box keeps its right edge where the layout puts it, the caption
    // takes the room it needs in the font at hand.
    const int logWidth = std::max(64, CB_Log->sizeHint().width());
    CB_Log->setGeometry(216 + 64 - logWidth, 54, logWidth, 17);
    CB_Log->setToolTip(QStringLiteral("Erweiterte Fehler-Diagnose"));
    L_IP = label(QStringLiteral("Server-IP:"), {14, 73, 58, 13});
    E_IP = new QLineEdit(QStringLiteral("127.0.0.1"), P_Control);
    E_IP->setGeometry(78, 73, 100, 14);
    const QString retryHint = QStringLiteral("Zeit, bis zum nächsten Verbindungsversuch.");
    L_Reconnect = label(QStringLiteral("Reconnect:"), {200, 73, 63, 13});
    L_Reconnect->setToolTip(retryHint);
    CB_auto_online = new QCheckBox(P_Control);
    CB_auto_online->setGeometry(267, 72, 13, 17);
    E_reconnect = new tNumberedit(P_Control);
    E_reconnect->setText(QStringLiteral("30"));
    E_reconnect->setGeometry(282, 73, 25, 14);
    E_reconnect->setToolTip(retryHint);
    L_Sekunden = label(QStringLiteral("Sekunden"), {313, 73, 56, 13});
    L_Sekunden->setToolTip(retryHint);
    // CB_Log stays shown: the folded strip's lower edge hides it.
    for (QWidget* option : optionControls()) {
        option->setVisible(option == CB_Log);
    }

    P_optionen = new QFrame(P_Control);
    P_optionen->hide();
    auto slotRow = [this](const QString& length, int y) {
        auto* field = new tNumberedit(P_optionen);
        field->setText(length);
        field->setGeometry(7, y + 2, 20, 14);
        auto* box = captionLeftCheckBox(QStringLiteral("Stellen"), P_optionen);
        box->setGeometry(30, y, 60, 17);
        box->setChecked(true);
        field->setToolTip(slotHintText(length));
        box->setToolTip(slotHintText(length));
        styleOptionField(field);
        return std::pair{field, box};
    };
    std::tie(E1, CB1) = slotRow(QStringLiteral("7"), 5);
    std::tie(E2, CB2) = slotRow(QStringLiteral("9"), 25);
    std::tie(E3, CB3) = slotRow(QStringLiteral("13"), 45);
    for (QLineEdit* field : {E_Name, E_IP, static_cast<QLineEdit*>(E_reconnect)}) {
        styleOptionField(field);
    }
    setTabOrder(B_aktivieren, B_deaktivieren);
    setTabOrder(B_deaktivieren, B_Optionen);
    setTabOrder(B_Optionen, E_IP);
    setTabOrder(E_IP, E_reconnect);
    setTabOrder(E_reconnect, E1);
    setTabOrder(E1, E2);
    setTabOrder(E2, E3);
    setTabOrder(E3, CB1);
    setTabOrder(CB1, CB2);
    setTabOrder(CB2, CB3);
    setTabOrder(CB3, CB_auto_online);
    setTabOrder(CB_auto_online, E_Name);
    setTabOrder(E_Name, CB_Log);

    P_main = new QWidget(this);
    auto* mainLayout = new QVBoxLayout(P_main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Vertical, P_main);
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    mmoClipbrdContents = new QPlainTextEdit(Splitter1);
    mmoClipbrdContents->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmoClipbrdContents->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmoClipbrdContents->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1 = new LogView(Splitter1);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    Splitter1->addWidget(mmoClipbrdContents);
    Splitter1->addWidget(Memo1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({118, 400 - 95 - 26 - 20 - 118});
    mainLayout->addWidget(Splitter1);
    layout->addWidget(P_main, 1);

    P_status = new QLabel(QStringLiteral("   Status..."), this);
    P_status->setFixedHeight(26);
    P_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(P_status);

    P_About = new QFrame(this);
    P_About->setFixedHeight(20);
    auto* credit = new QLabel(QStringLiteral("Morvendel-Team 2012 "), P_About);
    credit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    credit->setStyleSheet(QStringLiteral("color: grey;"));
    auto* aboutLayout = new QHBoxLayout(P_About);
    aboutLayout->setContentsMargins(0, 0, 0, 0);
    aboutLayout->addWidget(credit);
    L_count = new QLabel(QStringLiteral("Statistik:"), P_About);
    L_count->move(5, 3);
    L_count->setStyleSheet(QStringLiteral("color: silver;"));
    L_count->raise();
    layout->addWidget(P_About);

    T_reconnect = new VclTimer(30000, this);
    T_connected = new VclTimer(5000, this);
    IdTCPClient1 = new TcpClient;
    setControlHeight(kControlUnfolded);
    resize(500, 400);
}

void TF_main::buildMenus() {
    PopupMenu1 = new QMenu(this);
    Ueberwachung = PopupMenu1->addAction(ImageList_24[0], QStringLiteral("Überwachung aktivieren"));
    QFont bold = Ueberwachung->font();
    bold.setBold(true);
    Ueberwachung->setFont(bold);
    PopupMenu1->setDefaultAction(Ueberwachung);
    Online1 = PopupMenu1->addAction(ImageList_24[4], QStringLiteral("Mit Server verbinden"));
    Anzeigen1 = PopupMenu1->addAction(ImageList_24[3], QStringLiteral("Anzeigen"));
    Break = PopupMenu1->addSeparator();
    Beenden = PopupMenu1->addAction(ImageList_24[2], QStringLiteral("Beenden"));

    PopupMenu2 = new QMenu(this);
    Speichern1 = PopupMenu2->addAction(ImageList_24[6], QStringLiteral("Speichern"));
    Lschen1 = PopupMenu2->addAction(ImageList_24[0], QStringLiteral("Löschen"));

    TrayIcon1 = new QSystemTrayIcon(ImageList_16[1], this);
    TrayIcon1->setToolTip(QStringLiteral("Zwischablage wird überwacht"));
    TrayIcon1->setContextMenu(PopupMenu1);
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
    T_connected->onTimer = [this] { guarded([this] { T_connectedTimer(); }); };
    T_reconnect->onTimer = [this] { guarded([this] { T_reconnectTimer(); }); };
    IdTCPClient1->OnConnected = [this] { IdTCPClient1Connected(); };
    IdTCPClient1->OnDisconnected = [this] { IdTCPClient1Disconnected(); };
    connectGuarded(CB1, &QCheckBox::toggled, this, &TF_main::CB1Click);
    connectGuarded(CB2, &QCheckBox::toggled, this, &TF_main::CB2Click);
    connectGuarded(CB3, &QCheckBox::toggled, this, &TF_main::CB3Click);
    connectGuarded(CB_Log, &QCheckBox::toggled, this, &TF_main::CB_LogClick);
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

bool TF_main::eventFilter(QObject* watched, QEvent* event) {
    if (watched == P_Control && event->type() == QEvent::Resize) {
        P_optionen->setGeometry(P_Control->width() - kOptionsWidth, 0, kOptionsWidth,
                                P_Control->height());
    }
    return QWidget::eventFilter(watched, event);
}

void TF_main::setControlHeight(int height) {
    // The strip never gets lower than its minimum height, whatever is asked.
    P_Control->setFixedHeight(std::max(height, kControlMinimum));
}

// ---------------------------------------------------------------- start and end

void TF_main::FormCreate() {
    m_captionText = kCaption;
    m_logFileName = QStringLiteral("QOB_Log.D00");
    setControlHeight(kControlFolded);
    m_settingsPath =
        m_options.settingsPath.isEmpty() ? settingsPathBesideProgram() : m_options.settingsPath;

    if (!m_habits->claimInstance(m_captionText, singleInstanceMessage(m_captionText))) {
        m_startRefused = true;
        return;
    }

    guarded([this] { readSettings(); });
    showStatistics();
    guarded([this] { Memo1->loadFile(m_logFileName); });
    Memo1->appendEmptyLine();
    Memo1->appendLine(timeStamp() + u' ' + E_Name->text() + QStringLiteral(" Client gestartet"));
    m_extendedLogging = CB_Log->isChecked();
    logE(QStringLiteral(" Log-> AKTIVIERT"));
    m_pcName = E_Name->text();
    FClpBrd = &platform::current();
    FNextViewer = platform::INVALID_HANDLE_VALUE;
    guarded([this] { B_aktivierenClick(); });
    m_online = false;
    if (CB_auto_online->isChecked()) {
        guarded([this] { Online1Click(); });
    }
    P_status->setText(QStringLiteral("   ") + timeStamp());
    // Without a notification area the tray menu opens on the status line.
    m_habits->present(*TrayIcon1, *PopupMenu1, *P_status);
}

void TF_main::readSettings() {
    SettingsFile settings(m_settingsPath);
    // Each value goes into its control at once, and the control's own handling runs.
    CB_auto_online->setChecked(settings.readBool(QStringLiteral("Auto_Online"), false));
    E_IP->setText(settings.readString(QStringLiteral("Server_IP"), QStringLiteral("127.0.0.1")));
    E_Name->setText(settings.readString(QStringLiteral("PC-Name"), ComputerNameOrDefault()));
    E_reconnect->setText(settings.readString(QStringLiteral("Reconnect"), QStringLiteral("30")));
    CB_Log->setChecked(settings.readBool(QStringLiteral("Logging"), true));
    E1->setText(
        settings.readString(QStringLiteral("Artikelnummer_1_Stellen"), QStringLiteral("7")));
    CB1->setChecked(settings.readBool(QStringLiteral("Artikelnummer_1_aktiv"), true));
    E2->setText(
        settings.readString(QStringLiteral("Artikelnummer_2_Stellen"), QStringLiteral("9")));
    CB2->setChecked(settings.readBool(QStringLiteral("Artikelnummer_2_aktiv"), true));
    E3->setText(
        settings.readString(QStringLiteral("Artikelnummer_3_Stellen"), QStringLiteral("13")));
    CB3->setChecked(settings.readBool(QStringLiteral("Artikelnummer_3_aktiv"), true));
    m_statistics = settings.readInteger(QStringLiteral("Statistik"), 0);
    const int top = settings.readInteger(QStringLiteral("Form_Top"), 70);
    const int left = settings.readInteger(QStringLiteral("Form_Left"), 80);
    const int height = settings.readInteger(QStringLiteral("Form_Height"), 400);
    const int width = settings.readInteger(QStringLiteral("Form_Width"), 500);
    move(left, top);
    resize(width, height);
    // The log view fills whatever the splitter leaves it; the value does not last.
    const int logHeight = settings.readInteger(QStringLiteral("Form_Splitter"), 100);
    Memo1->resize(Memo1->width(), logHeight);
}

void TF_main::writeSettings() {
    SettingsFile settings(m_settingsPath);
    settings.writeBool(QStringLiteral("Auto_Online"), CB_auto_online->isChecked());
    settings.writeString(QStringLiteral("Server_IP"), E_IP->text());
    settings.writeString(QStringLiteral("PC-Name"), E_Name->text());
    settings.writeBool(QStringLiteral("Logging"), CB_Log->isChecked());
    settings.writeString(QStringLiteral("Reconnect"), E_reconnect->text());
    settings.writeString(QStringLiteral("Artikelnummer_1_Stellen"), E1->text());
    settings.writeBool(QStringLiteral("Artikelnummer_1_aktiv"), CB1->isChecked());
    settings.writeString(QStringLiteral("Artikelnummer_2_Stellen"), E2->text());
    settings.writeBool(QStringLiteral("Artikelnummer_2_aktiv"), CB2->isChecked());
    settings.writeString(QStringLiteral("Artikelnummer_3_Stellen"), E3->text());
    settings.writeBool(QStringLiteral("Artikelnummer_3_aktiv"), CB3->isChecked());
    settings.writeInteger(QStringLiteral("Statistik"), m_statistics);
    settings.writeInteger(QStringLiteral("Form_Top"), y());
    settings.writeInteger(QStringLiteral("Form_Left"), x());
    settings.writeInteger(QStringLiteral("Form_Height"), height());
    settings.writeInteger(QStringLiteral("Form_Width"), width());
    settings.writeInteger(QStringLiteral("Form_Splitter"), Memo1->height());
}

void TF_main::closeEvent(QCloseEvent* event) {
    m_habits->closeRequest(*event, [this] { FormCloseQuery(); });
}

void TF_main::FormCloseQuery() {
    writeSettings();
    m_pcName = E_Name->text();
    fold();
    m_habits->putAway();
}

QList<QWidget*> TF_main::optionControls() const {
    return {E_IP,           L_IP,        L_Name,      E_Name,    CB_Log,
            CB_auto_online, L_Reconnect, E_reconnect, L_Sekunden};
}

void TF_main::showStatistics() {
    L_count->setText(QStringLiteral("Statistik: %1").arg(m_statistics));
    L_count->adjustSize();
}

void TF_main::fold() {
    P_optionen->hide();
    for (QWidget* option : optionControls()) {
        option->hide();
    }
    B_Optionen->show();
    setControlHeight(kControlFolded);
}

void TF_main::FormDestroy() {
    SettingsFile(m_settingsPath).writeInteger(QStringLiteral("Statistik"), m_statistics);
    if (m_extendedLogging) {
        Memo1->appendLogLine(QStringLiteral(" Log-Datei gespeichert (Form)"));
        Memo1->saveFile(m_logFileName);
    }
    try {
        if (m_online) {
            SendReport(QStringLiteral("Beenden..."));
            T_reconnect->setEnabled(false);
            IdTCPClient1->Disconnect();
        }
        DetachFromClipboard();
        FClpBrd = nullptr;
        m_habits->releaseInstance();
    } catch (...) {
        // The program ends either way; nobody is left to tell.
    }
}

void TF_main::Anzeigen1Click() {
    show();
    raise();
    activateWindow();
}

void TF_main::BeendenClick() {
    WindowHabits::endProgram();
}

QString TF_main::ComputerNameOrDefault() {
    return platform::current().computerName().value_or(QStringLiteral("[nn]"));
}

// ---------------------------------------------------------------- the viewer chain

platform::LResult TF_main::dispatch(unsigned message, platform::WParam wParam,
                                    platform::LParam lParam) {
    TMessage msg{message, wParam, lParam, 0};
    guarded([this, &msg] {
        if (msg.Msg == platform::WM_DRAWCLIPBOARD) {
            WMDrawClipboard(msg);
        } else if (msg.Msg == platform::WM_CHANGECBCHAIN) {
            WMChangeCBChain(msg);
        }
    });
    return msg.Result;
}

QString TF_main::LastErrorText() const {
    platform::Platform& system = platform::current();
    return system.errorText(system.lastError()).left(256);
}

void TF_main::AttachToClipboard() {
    logE(QStringLiteral(" Log-> AttachToClipboard"));
    if (FNextViewer != platform::INVALID_HANDLE_VALUE) {
        return;
    }
    FNextViewer = FClpBrd->setClipboardViewer(Handle());
    logE(QStringLiteral(" Log-> FNextViewer := SetClipboardViewer(Handle);"));
    if (FNextViewer != 0 || FClpBrd->lastError() == 0) {
        return;
    }
    logE(QStringLiteral(" Log-> GetLastError <> 0"));
    if (m_online) {
        SendReport(LastErrorText());
    } else {
        Memo1->appendLine(LastErrorText());
    }
}

void TF_main::DetachFromClipboard() {
    if (FNextViewer == platform::INVALID_HANDLE_VALUE) {
        return;
    }
    logE(QStringLiteral(" Log-> FNextViewer <> INVALID_HANDLE_VALUE"));
    FClpBrd->changeClipboardChain(Handle(), FNextViewer);
    FNextViewer = platform::INVALID_HANDLE_VALUE;
}

void TF_main::WMChangeCBChain(TMessage& Msg) {
    logE(QStringLiteral(" Log-> WMChangeCBChain"));
    if (Msg.WParam == FNextViewer) {
        logE(QStringLiteral(" Log-> Msg.Remove = FNextViewer"));
        FNextViewer = static_cast<platform::Hwnd>(Msg.LParam);
        Msg.Result = 0;
    } else if (FNextViewer != 0) {
        Msg.Result = platform::current().sendMessage(FNextViewer, platform::WM_CHANGECBCHAIN,
                                                     Msg.WParam, Msg.LParam);
        logE(QStringLiteral(" Log-> ELSE -> FNextViewer <> 0"));
    }
}

void TF_main::passOn(TMessage& Msg) {
    if (FNextViewer != 0) {
        Msg.Result = platform::current().sendMessage(FNextViewer, Msg.Msg, Msg.WParam, Msg.LParam);
    }
}

void TF_main::WMDrawClipboard(TMessage& Msg) {
    const bool outermost = !m_rewriting;
    std::exception_ptr reportFailure;
    try {
        handleClipboardChange();
    } catch (...) {
        logA(QStringLiteral(" Fehler Zwischenablage!"));
        Memo1->appendEmptyLine();
        if (m_online) {
            try {
                SendReport(u'(' + timeStamp() + QStringLiteral(") Fehler Zwischenablage!"));
            } catch (...) {
                reportFailure = std::current_exception();
            }
        }
    }
    // The next viewer hears of every change, whatever became of this one.
    passOn(Msg);
    if (outermost) {
        lookAgainIfMissed();
    }
    if (reportFailure) {
        std::rethrow_exception(reportFailure);
    }
}

void TF_main::lookAgainIfMissed() {
    if (!std::exchange(m_changeMissed, false)) {
        m_lookedAgain = 0;
        return;
    }
    // A clipboard whose writes keep being refused is given up after a few looks; the
    // next copy starts afresh.
    if (m_lookedAgain >= kMaxLooksAgain) {
        m_lookedAgain = 0;
        return;
    }
    ++m_lookedAgain;
    QTimer::singleShot(kLookAgainDelayMs, this, [this] {
        if (m_monitoring) {
            dispatch(platform::WM_DRAWCLIPBOARD, 0, 0);
        }
    });
}

// One clipboard change. Each handling keeps its own candidate and cleaned text, so a
// change handled inside it (the rewrite causes one) does not disturb it.
void TF_main::handleClipboardChange() {
    platform::Platform& clipboard = *FClpBrd;
    if (!clipboard.isClipboardTextAvailable()) {
        mmoClipbrdContents->clear();
        return;
    }
    logE(QStringLiteral(" Log-> ClpBrd.HasFormat(CF_TEXT)"));
    QString text;
    {
        OpenClipboard open(clipboard, *this);
        text = clipboard.clipboardText();
    }
    // The view breaks lines at CR LF, CR and LF alike.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    showInClipboardView(text);
    if (clipboardViewLineCount(text) != 1) {
        return;
    }
    logE(QStringLiteral(" Log-> Bedingung: Nur 1 Zeile"));
    // The text itself: the view's plain text would show a no-break space as a blank.
    logA(QStringLiteral(" Log-> ClipBoard: ") + text);

    const QString candidate = text.section(u'\n', 0, 0);
    const LengthSlots lengthSlots = {{{CB1->isChecked(), E1->text()},
                                      {CB2->isChecked(), E2->text()},
                                      {CB3->isChecked(), E3->text()}}};
    const std::optional<int> slot = FindLengthSlot(candidate, lengthSlots);
    if (!slot) {
        return;
    }
    logE(QStringLiteral(" Log-> Bedingung: ") +
         lengthSlots[static_cast<size_t>(*slot - 1)].lengthText + QStringLiteral(" Stellig"));

    const TArticleCheck check = CheckArticleNumber(candidate);
    using enum TArticleCheck;
    if (check == acNoBlank) {
        logA(QStringLiteral(" Log-> Kein Leerzeichen -> exit"));
        Memo1->appendEmptyLine();
        return;
    }
    logE(QStringLiteral(" Log-> Bedingung: mindestens 1 Leerzeichen"));
    if (check == acHyphenOrSlash) {
        logE(QStringLiteral(" Log-> Bedingung: - oder / enthalten"));
        logA(QStringLiteral(" Log-> evtl. Kennzeichen -> exit"));
        Memo1->appendEmptyLine();
        return;
    }
    logE(QStringLiteral(" Log-> Bedingung: KEIN - oder / enthalten"));
    if (check == acNoDigit) {
        logA(QStringLiteral(" Log-> Keine Zahlen -> exit"));
        Memo1->appendEmptyLine();
        return;
    }
    logE(QStringLiteral(" Log-> Bedingung: Zahlen enthalten"));
    if (check == acLowercase) {
        logA(QStringLiteral(" Log-> Kleinbuchstaben -> exit"));
        Memo1->appendEmptyLine();
        return;
    }
    logE(QStringLiteral(" Log-> Bedingung: Keine Kleinbuchstaben"));
    if (m_rewriting) {
        // This change came while this program wrote the clipboard, yet it is not what was
        // written: the write was refused, or another copy overtook it. Rewriting from in
        // here could go on for ever; the clipboard is looked at again once the rewrite
        // is over.
        m_changeMissed = true;
        return;
    }

    const QString cleaned = RemoveBlanks(candidate);
    const QString change = u'[' + candidate + QStringLiteral("] -> [") + cleaned + u']';
    P_status->setText(QStringLiteral("   ") + timeStamp() + u' ' + change);
    if (m_online) {
        SendReport(change);
    }
    {
        // The changes the rewrite causes are handled inside it, up to the closing.
        const QScopedValueRollback rewriting(m_rewriting, true);
        OpenClipboard open(clipboard, *this);
        clipboard.emptyClipboard();
        if (!clipboard.setClipboardText(cleaned)) {
            throw Failure(QStringLiteral("Zwischenablage kann nicht beschrieben werden: ") +
                          LastErrorText());
        }
    }
    logE(QStringLiteral(" Log-> NEU: ") + cleaned);
    if (m_extendedLogging) {
        Memo1->appendEmptyLine();
    }
    ++m_statistics;
    showStatistics();
}

void TF_main::showInClipboardView(const QString& text) {
    // The view only shows the text; a copied text of megabytes would cost the view
    // gigabytes and seconds, and the line count does not come from it.
    qsizetype shown = std::min(text.size(), kClipboardViewLimit);
    if (shown < text.size() && text[shown - 1].isHighSurrogate()) {
        --shown;
    }
    mmoClipbrdContents->setPlainText(text.left(shown));
}

int TF_main::clipboardViewLineCount(const QString& text) {
    // A window that was never shown has not given the view its width yet; the view spans
    // the window, so the window's width is what it will have.
    const int viewWidth = isVisible() ? mmoClipbrdContents->width() : width();
    const int textWidth = viewWidth - 2 * mmoClipbrdContents->frameWidth() -
                          2 * static_cast<int>(mmoClipbrdContents->document()->documentMargin());
    return countViewLines(text, mmoClipbrdContents->font(), textWidth);
}

// ---------------------------------------------------------------- monitoring switch

void TF_main::B_aktivierenClick() {
    {
        OpenClipboard open(*FClpBrd, *this);
        FClpBrd->emptyClipboard();
    }
    B_aktivieren->setEnabled(false);
    Ueberwachung->setEnabled(false);
    setCursor(Qt::WaitCursor);
    Ueberwachung->setText(QStringLiteral("Überwachung deaktivieren"));
    Ueberwachung->setIcon(ImageList_24[0]);
    TrayIcon1->setIcon(ImageList_16[1]);
    TrayIcon1->setToolTip(QStringLiteral("Zwischenablage wird überwacht"));
    m_monitoring = true;
    logE(QStringLiteral(" Log-> Zwischenablage wird überwacht"));
    AttachToClipboard();
    B_deaktivieren->setEnabled(true);
    Ueberwachung->setEnabled(true);
    unsetCursor();
    if (m_online) {
        SendReport(QStringLiteral("QOB aktiviert"));
    }
}

void TF_main::B_deaktivierenClick() {
    B_deaktivieren->setEnabled(false);
    Ueberwachung->setEnabled(false);
    setCursor(Qt::WaitCursor);
    Ueberwachung->setText(QStringLiteral("Überwachung aktivieren"));
    Ueberwachung->setIcon(ImageList_24[1]);
    TrayIcon1->setIcon(ImageList_16[0]);
    TrayIcon1->setToolTip(QStringLiteral("Zwischenablage wird NICHT überwacht"));
    m_monitoring = false;
    logE(QStringLiteral(" Log-> Zwischenablage wird NICHT überwacht"));
    DetachFromClipboard();
    B_aktivieren->setEnabled(true);
    Ueberwachung->setEnabled(true);
    unsetCursor();
    if (m_online) {
        SendReport(QStringLiteral("QOB deaktiviert"));
    }
}

void TF_main::UeberwachungClick() {
    if (m_monitoring) {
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

// ---------------------------------------------------------------- options

void TF_main::B_OptionenClick() {
    P_optionen->show();
    setControlHeight(kControlUnfolded);
    for (QWidget* option : optionControls()) {
        option->show();
    }
    B_Optionen->hide();
}

void TF_main::CB1Click() {
    // The first slot cannot be switched off: unticking it ticks it again at once.
    CB1->setChecked(true);
}

void TF_main::CB2Click() {
    E2->setEnabled(CB2->isChecked());
}

void TF_main::CB3Click() {
    E3->setEnabled(CB3->isChecked());
}

void TF_main::slotHint(tNumberedit* field, QCheckBox* box) {
    const QString hint = slotHintText(field->text());
    field->setToolTip(hint);
    box->setToolTip(hint);
}

void TF_main::E1Change() {
    slotHint(E1, CB1);
}

void TF_main::E2Change() {
    slotHint(E2, CB2);
}

void TF_main::E3Change() {
    slotHint(E3, CB3);
}

void TF_main::E_NameChange() {
    m_pcName = E_Name->text();
}

void TF_main::E_reconnectChange() {
    // Seconds to milliseconds by appending "000" to the text, so that an empty field gives
    // "000", an interval of 0, which never fires; a number too big fails as a conversion.
    T_reconnect->setInterval(toInt32(E_reconnect->text() + QStringLiteral("000")));
}

// ---------------------------------------------------------------- activity log

void TF_main::logE(const QString& text) {
    if (m_extendedLogging) {
        Memo1->appendLogLine(text);
    }
}

void TF_main::logA(const QString& text) {
    Memo1->appendLogLine(text);
}

void TF_main::CB_LogClick() {
    m_extendedLogging = CB_Log->isChecked();
    Memo1->appendLogLine(m_extendedLogging ? QStringLiteral(" Erweitertes Protokoll aktiviert")
                                           : QStringLiteral(" Erweitertes Protokoll deaktiviert"));
}

void TF_main::Speichern1Click() {
    Memo1->appendLogLine(QStringLiteral(" Log-Datei gespeichert (User)"));
    Memo1->saveFile(m_logFileName);
}

void TF_main::Lschen1Click() {
    Memo1->clearLog();
}

// ---------------------------------------------------------------- server link

void TF_main::setOnlineLook(bool online) {
    Online1->setText(online ? QStringLiteral("Vom Server trennen")
                            : QStringLiteral("Mit Server verbinden"));
    Online1->setIcon(ImageList_24[online ? 5 : 4]);
}

void TF_main::Online1Click() {
    if (!m_online) {
        connectionAttempt();
        return;
    }
    T_connected->setEnabled(false);
    try {
        SendReport(QStringLiteral("OFFLINE"));
    } catch (...) {
        // The user asked to go offline: after telling of the failure, the client goes
        // offline all the same instead of staying "online" over a dead connection.
        showCurrentException();
    }
    IdTCPClient1->Disconnect();
}

void TF_main::connectionAttempt() {
    IdTCPClient1->Host = E_IP->text();
    IdTCPClient1->Port = 6000;
    try {
        IdTCPClient1->ConnectTimeout = 1000;
        IdTCPClient1->Connect();
        // The connected step has run; a connection the server closed in that instant is
        // a failed attempt. Nothing here waits, so the window stays responsive.
        if (!IdTCPClient1->Connected()) {
            throw Failure(QStringLiteral("Verbindung vom Server geschlossen"));
        }
    } catch (...) {
        IdTCPClient1->Close();
        T_connected->setEnabled(false);
        setOnlineLook(false);
        m_online = false;
        T_reconnect->setEnabled(true);
    }
}

void TF_main::IdTCPClient1Connected() {
    logA(QStringLiteral(" Mit Server verbunden..."));
    T_reconnect->setEnabled(false);
    m_online = true;
    setOnlineLook(true);
    SendReport(QStringLiteral("ONLINE"));
    T_connected->setEnabled(true);
}

void TF_main::IdTCPClient1Disconnected() {
    logA(QStringLiteral(" Vom Server getrennt..."));
    setOnlineLook(false);
    m_online = false;
}

void TF_main::T_connectedTimer() {
    if (IdTCPClient1->Connected()) {
        return;
    }
    T_connected->setEnabled(false);
    m_online = false;
    logA(QStringLiteral(" Verbindung wurde unterbrochen..."));
    setOnlineLook(false);
    T_reconnect->setEnabled(true);
}

void TF_main::T_reconnectTimer() {
    logA(QStringLiteral(" Automatischer Verbindungsversuch..."));
    Online1Click();
}

// ---------------------------------------------------------------- reports

void SendReport(const QString& text) {
    TF_main& window = *F_main;
    window.IdTCPClient1->WriteLn(reportLine(window.pcName(), timeStamp(), text));
    if (window.IdTCPClient1->ReadLn() != QStringLiteral("OK")) {
        return;
    }
    window.Memo1->appendEmptyLine();
    if (text == QStringLiteral("ONLINE")) {
        window.Memo1->appendLogLine(QStringLiteral(" Übertragung läuft..."));
    } else if (text == QStringLiteral("OFFLINE")) {
        window.Memo1->appendLogLine(QStringLiteral(" Übertragung wird beendet..."));
    } else {
        window.Memo1->appendLogLine(QStringLiteral(" übertrage: ") + text);
    }
}
