#include "U_Server.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ErrorDisplay.h"
#include "Failure.h"
#include "LogView.h"
#include "Pictures.h"
#include "Platform.h"
#include "ReportLine.h"
#include "SettingsFile.h"
#include "TcpServer.h"
#include "TimeStamp.h"
#include "WindowFont.h"
#include "WindowHabits.h"

namespace {
// Short enough that nobody sees it, long enough to gather a burst.
constexpr int kBatchDelayMs = 20;
constexpr qsizetype kViewCharacters = 2 << 20;
}  // namespace

bool ReceivedLines::add(const QString& line) {
    QMutexLocker lock(&m_mutex);
    m_lines.append(line);
    m_characters += line.size() + 1;
    return m_lines.size() == 1;
}

QStringList ReceivedLines::takeAll() {
    QMutexLocker lock(&m_mutex);
    m_characters = 0;
    return std::exchange(m_lines, {});
}

TForm1::TForm1(Options options) : m_options(std::move(options)) {
    m_habits = new WindowHabits(*this, m_options.trayAvailable);
    buildForm();
    FormCreate();
}

TForm1::~TForm1() {
    if (!m_startRefused) {
        guarded([this] { FormDestroy(); });
    }
    delete IdTCPServer1;
}

void TForm1::buildForm() {
    ImageList_24 = imageList24();
    ImageList_16 = {drawPicture(Picture::Globe, 16)};
    setWindowTitle(QStringLiteral("QOB-Server v.1.0"));
    setWindowIcon(ImageList_16[0]);
    setMinimumSize(470, 370);
    const QFont font = windowFont(false);
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setFixedHeight(113);
    layout->addWidget(Panel1);

    CB_online = new QCheckBox(QStringLiteral("Online"), Panel1);
    QFont bold = font;
    bold.setBold(true);
    CB_online->setFont(bold);
    CB_online->setGeometry(16, 7, 57, 17);
    CB_online->setChecked(true);
    Label2 = new QLabel(QStringLiteral("QOB-Server komuniziert im Netzwerk mit QOB.exe um eine "
                                       "bessere Fehler-Analyse zu ermöglichen. Diese "
                                       "Software-Komponente ist Teil des Morvendels."),
                        Panel1);
    // Wider than its 175 pixels of old, so that the text fits in the font at hand.
    Label2->setGeometry(10, 42, 230, 65);
    Label2->setWordWrap(true);
    Label2->setEnabled(false);

    Panel2 = new QFrame(Panel1);
    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addStretch(1);
    Panel2->setFixedWidth(245);
    panelLayout->addWidget(Panel2);
    Label1 = new QLabel(QStringLiteral("Morvendel-Team 2012"), Panel2);
    Label1->setGeometry(17, 1, 228, 13);
    Label1->setFont(bold);
    Label1->setEnabled(false);
    Image1 = new QLabel(Panel2);
    Image1->setGeometry(145, 7, 100, 100);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(drawPicture(Picture::Banner, 96).pixmap(96));

    Memo1 = new LogView(this);
    // Every answered line is in the file at once; the view holds the newest few megabytes,
    // whatever clients send.
    Memo1->mirrorInto(m_logFileName, kViewCharacters);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(Memo1, 1);

    PopupMenu1 = new QMenu(this);
    Speichern1 = PopupMenu1->addAction(ImageList_24[6], QStringLiteral("Speichern"));
    Clear1 = PopupMenu1->addAction(ImageList_24[0], QStringLiteral("Löschen"));
    PopupMenu2 = new QMenu(this);
    Online1 = PopupMenu2->addAction(ImageList_24[0], QStringLiteral("Vom Server trennen"));
    Anzeigen1 = PopupMenu2->addAction(ImageList_24[3], QStringLiteral("Anzeigen"));
    PopupMenu2->addSeparator();
    Beenden = PopupMenu2->addAction(ImageList_24[2], QStringLiteral("Beenden"));

    TrayIcon1 = new QSystemTrayIcon(ImageList_16[0], this);
    TrayIcon1->setToolTip(QStringLiteral("QOB-Server"));
    TrayIcon1->setContextMenu(PopupMenu2);

    connectGuarded(CB_online, &QCheckBox::toggled, this, &TForm1::CB_onlineClick);
    connectGuarded(Online1, &QAction::triggered, this, &TForm1::Online1Click);
    connectGuarded(Anzeigen1, &QAction::triggered, this, &TForm1::Anzeigen1Click);
    connectGuarded(Beenden, &QAction::triggered, this, &TForm1::BeendenClick);
    connectGuarded(Speichern1, &QAction::triggered, this, &TForm1::Speichern1Click);
    connectGuarded(Clear1, &QAction::triggered, this, &TForm1::Clear1Click);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(Memo1->mapToGlobal(at)); });
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    guarded([this] { TrayIcon1DblClick(); });
                }
            });

    IdTCPServer1 = new TcpServer;
    IdTCPServer1->Port = 6000;
    IdTCPServer1->ListenQueue = 15;
    // The connection threads never touch the window: they hand each line over and answer
    // at once. The window is told through a queued call, which Qt drops once it is gone.
    const std::shared_ptr<ReceivedLines> received = m_received;
    const QPointer<TForm1> window(this);
    IdTCPServer1->OnExecute = [received, window](TcpConnection& connection) {
        // Not a wait for the window's lock: the window never waits for a connection while
        // it takes lines, and a stop ends the wait.
        while (received->full() && !connection.Stopping()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const QString line = decodeLine(connection.ReadLn());
        if (received->add(line) && window) {
            // The window takes the lines a moment later, so that one notice and one append
            // serve every line that comes meanwhile.
            QMetaObject::invokeMethod(
                window,
                [window] {
                    QTimer::singleShot(kBatchDelayMs, window,
                                       [window] { window->takeReceivedLines(); });
                },
                Qt::QueuedConnection);
        }
        connection.WriteLn("OK");
    };
    // The accepting thread has ended before the window goes (the teardown stops the
    // listener), and Qt drops a notice for a window that is gone.
    IdTCPServer1->OnRefused = [this](int error) {
        QMetaObject::invokeMethod(this, "connectionsRefused", Qt::QueuedConnection,
                                  Q_ARG(int, error));
    };
    resize(535, 333);
}

void TForm1::connectionsRefused(int error) {
    Memo1->appendLogLine(QStringLiteral(" Verbindung abgelehnt: ") +
                         platform::current().errorText(error));
}

void TForm1::takeReceivedLines() {
    const QStringList lines = m_received->takeAll();
    if (!lines.isEmpty()) {
        Memo1->appendLines(lines);
        if (m_options.echoLines) {
            for (const QString& line : lines) {
                std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
            }
            std::fflush(stdout);
        }
    }
}

void TForm1::FormCreate() {
    m_atomName = QStringLiteral("QOB-Server");
    m_settingsPath =
        m_options.settingsPath.isEmpty() ? settingsPathBesideProgram() : m_options.settingsPath;
    if (!m_habits->claimInstance(
            m_atomName,
            m_atomName + QStringLiteral(" v1.0\r\r...wird bereits ausgeführt!\r") +
                QStringLiteral("Sie finden das Symbol im \"System-Tray\" (links neben der "
                               "Uhr)\r\r") +
                QStringLiteral("Starten sie den Computer neu um das Problem zu beheben."))) {
        m_startRefused = true;
        return;
    }

    guarded([this] {
        SettingsFile settings(m_settingsPath);
        const int top = settings.readInteger(QStringLiteral("Server_Top"), 40);
        const int left = settings.readInteger(QStringLiteral("Server_Left"), 40);
        const int height = settings.readInteger(QStringLiteral("Server_Height"), 500);
        const int width = settings.readInteger(QStringLiteral("Server_Width"), 670);
        move(left, top);
        resize(width, height);
    });
    guarded([this] { startListener(); });
    guarded([this] { Memo1->loadFile(m_logFileName); });
    Memo1->appendLogLine(QStringLiteral(" Server gestartet"));
    // Without a notification area the tray menu opens on the top panel.
    m_habits->present(*TrayIcon1, *PopupMenu2, *Panel1);
}

void TForm1::startListener() {
    IdTCPServer1->Start();
    m_online = true;
}

void TForm1::CB_onlineClick() {
    if (CB_online->isChecked()) {
        startListener();
        Online1->setText(QStringLiteral("Vom Server trennen"));
        Online1->setIcon(ImageList_24[0]);
        Memo1->appendLogLine(QStringLiteral(" Server ONLINE"));
    } else {
        IdTCPServer1->Stop();
        m_online = false;
        Online1->setText(QStringLiteral("Mit Server verbinden"));
        Online1->setIcon(ImageList_24[1]);
        Memo1->appendLogLine(QStringLiteral(" Server OFFLINE"));
    }
    Memo1->saveFile(m_logFileName);
}

void TForm1::Online1Click() {
    CB_online->setChecked(!m_online);
}

void TForm1::Speichern1Click() {
    Memo1->appendLogLine(QStringLiteral(" Datei gespeichert (User)"));
    Memo1->saveFile(m_logFileName);
}

void TForm1::Clear1Click() {
    Memo1->clearLog();
}

void TForm1::Anzeigen1Click() {
    show();
    raise();
    activateWindow();
}

void TForm1::TrayIcon1DblClick() {
    Anzeigen1Click();
}

void TForm1::BeendenClick() {
    IdTCPServer1->Stop();
    WindowHabits::endProgram();
}

void TForm1::closeEvent(QCloseEvent* event) {
    m_habits->closeRequest(*event, [this] { FormCloseQuery(); });
}

void TForm1::FormCloseQuery() {
    SettingsFile settings(m_settingsPath);
    settings.writeInteger(QStringLiteral("Server_Top"), y());
    settings.writeInteger(QStringLiteral("Server_Left"), x());
    settings.writeInteger(QStringLiteral("Server_Height"), height());
    settings.writeInteger(QStringLiteral("Server_Width"), width());
    m_habits->putAway();
}

void TForm1::FormDestroy() {
    // Lines that arrived until now belong in the file.
    takeReceivedLines();
    Memo1->appendLogLine(QStringLiteral(" Server beendet"));
    Memo1->saveFile(m_logFileName);
    IdTCPServer1->Stop();
    m_online = false;
    m_habits->releaseInstance();
}
