#include "server/U_Server.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

#include "common/ErrorDisplay.h"
#include "common/KeptLog.h"
#include "common/LineEcho.h"
#include "common/LogStore.h"
#include "common/LogView.h"
#include "common/Pictures.h"
#include "common/ProgramLife.h"
#include "common/ReportLine.h"
#include "common/SettingsFile.h"
#include "common/TcpServer.h"
#include "common/TextFit.h"
#include "common/WindowFont.h"
#include "common/WindowHabits.h"
#include "platform/Journal.h"
#include "platform/Platform.h"
#include "server/OlderLogLines.h"
#include "server/ReportReceiver.h"
#include "server/WorkstationOverview.h"

namespace {
// Short enough that nobody sees it, long enough to gather a burst.
constexpr int kBatchDelayMs = 20;
constexpr qsizetype kViewCharacters = 2 << 20;
// A file the server writes on its own refused a write: said on standard error (the
// journal of a service) at once, and returned for the log.
QString sayNotWritten(const QString& path, int error) {
    const QString text =
        QStringLiteral(" Datei \"%1\" kann nicht geschrieben werden. %2")
            .arg(QFileInfo(path).absoluteFilePath(), platform::current().errorText(error));
    platform::writeDiagnostic(platform::Priority::Error, applicationTitle() + u':' + text);
    return text;
}

// What node_exporter's textfile collector expects of a file it reads at each scrape.
constexpr int kMetricsIntervalMs = 15000;
constexpr int kOverviewWidth = 330;

// The window takes the received lines and events a moment after the first of them came, so
// that one notice serves everything that comes meanwhile. Qt drops the notice once the
// window is gone.
void showSoon(const QPointer<TForm1>& window) {
    QMetaObject::invokeMethod(
        window,
        [window] {
            QTimer::singleShot(kBatchDelayMs, window, [window] { window->showReceived(); });
        },
        Qt::QueuedConnection);
}
}  // namespace

TForm1::TForm1(Options options)
    : m_options(std::move(options)),
      m_files(fileLocations(m_options.settingsPath)),
      m_logFileName(m_files.logFile(QStringLiteral("QOB_Logfile.D00"))) {
    m_habits = new WindowHabits(*this, m_options.trayAvailable);
    buildForm();
    buildMenus();
    connectHandlers();
    setUpListener();
    FormCreate();
}

TForm1::~TForm1() {
    if (!m_startRefused && !m_tornDown) {
        guarded([this] { FormDestroy(); });
    }
    delete IdTCPServer1;
}

void TForm1::buildForm() {
    // The font first: the controls made by the designer file take it from the window.
    setFont(windowFont(false));
    setupUi(this);
    m_habits->fitCaptions([this] { fitCaptions(); });
    ImageList_24 = imageList24();
    ImageList_16 = {drawPicture(Picture::Globe, 16)};
    setWindowIcon(ImageList_16[0]);
    Image1->setPixmap(drawPicture(Picture::Banner, 96).pixmap(96));
    // Every answered line is in the file at once; the view holds the newest few megabytes,
    // whatever clients send.
    m_log = std::make_shared<KeptLog>(diskLogStore(m_logFileName), m_logFileName,
                                      KeptLog::Keeping::EveryLine, kViewCharacters);
    Memo1->showLog(*m_log);
    buildOverview();
}

// Beside the log view, the overview; the log view shares its place with its narrowed
// reading.
void TForm1::buildOverview() {
    CB_arbeitsplaetze = new QCheckBox(QStringLiteral("Arbeitsplätze"), Panel1);
    CB_arbeitsplaetze->setGeometry(16, 24, 120, 17);
    CB_arbeitsplaetze->setChecked(true);
    Overview = new WorkstationOverview(m_workstations);
    FilteredMemo = new FilteredLog(*m_log);
    m_logStack = new QStackedWidget;
    m_split = new QSplitter(Qt::Horizontal);
    m_split->setChildrenCollapsible(false);
    // The layout hands back the item that held the log view, now the caller's.
    delete Form1Layout->replaceWidget(Memo1, m_split);
    m_logStack->addWidget(Memo1);
    m_logStack->addWidget(FilteredMemo);
    m_split->addWidget(Overview);
    m_split->addWidget(m_logStack);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({kOverviewWidth, 670 - kOverviewWidth});
}

void TForm1::buildMenus() {
    Speichern1->setIcon(ImageList_24[6]);
    Clear1->setIcon(ImageList_24[0]);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->addActions({Speichern1, Clear1});
    Online1->setIcon(ImageList_24[0]);
    Anzeigen1->setIcon(ImageList_24[3]);
    Beenden->setIcon(ImageList_24[2]);
    PopupMenu2 = new QMenu(this);
    PopupMenu2->addActions({Online1, Anzeigen1});
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(Beenden);

    TrayIcon1 = new QSystemTrayIcon(ImageList_16[0], this);
    TrayIcon1->setToolTip(QStringLiteral("QOB-Server"));
    TrayIcon1->setContextMenu(PopupMenu2);
}

void TForm1::connectHandlers() {
    connectGuarded(CB_online, &QCheckBox::toggled, this, &TForm1::CB_onlineClick);
    connectGuarded(Online1, &QAction::triggered, this, &TForm1::Online1Click);
    connectGuarded(Anzeigen1, &QAction::triggered, this, &TForm1::Anzeigen1Click);
    connectGuarded(Beenden, &QAction::triggered, this, &TForm1::BeendenClick);
    connectGuarded(Speichern1, &QAction::triggered, this, &TForm1::Speichern1Click);
    connectGuarded(Clear1, &QAction::triggered, this, &TForm1::Clear1Click);
    if (m_options.service) {
        m_echo = std::make_unique<LineEcho>();
        connect(m_log.get(), &KeptLog::appended, this,
                [this](const QStringList& lines) { m_echo->write(lines); });
    }
    connect(m_log.get(), &KeptLog::writeFailed, this, &TForm1::lineNotStored);
    connect(CB_arbeitsplaetze, &QCheckBox::toggled, this, [this](bool shown) {
        Overview->setVisible(shown);
        guarded([this, shown] {
            m_files.settingsFile().writeBool(QStringLiteral("Server_Overview"), shown);
        });
    });
    connect(&Overview->notifyBox(), &QCheckBox::toggled, this, [this](bool on) {
        guarded(
            [this, on] { m_files.settingsFile().writeBool(QStringLiteral("Server_Notify"), on); });
    });
    connect(Overview, &WorkstationOverview::chosenChanged, this, [this](const QString& key) {
        FilteredMemo->showWorkstation(key);
        m_logStack->setCurrentWidget(key.isEmpty() ? static_cast<QWidget*>(Memo1) : FilteredMemo);
    });
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(Memo1->mapToGlobal(at)); });
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    guarded([this] { TrayIcon1DblClick(); });
                }
            });
}

void TForm1::setUpListener() {
    IdTCPServer1 = new TcpServer;
    IdTCPServer1->Port = 6000;
    IdTCPServer1->ListenQueue = 15;
    // The listener is stopped by the teardown, before the window goes; a notice that comes
    // later finds no window, and Qt drops what is queued for one that is gone.
    const QPointer<TForm1> window(this);
    m_receiver = std::make_shared<ReportReceiver>(
        m_log, ReportReceiver::Notices{
                   [window] { showSoon(window); },
                   [window](int error) {
                       if (window) {
                           QMetaObject::invokeMethod(window, "lineNotStored", Qt::QueuedConnection,
                                                     Q_ARG(int, error));
                       }
                   },
                   [window](int error) {
                       if (window) {
                           QMetaObject::invokeMethod(window, "connectionsRefused",
                                                     Qt::QueuedConnection, Q_ARG(int, error));
                       }
                   },
                   [window](const QString& address) {
                       if (window) {
                           QMetaObject::invokeMethod(window, "connectionNotAllowed",
                                                     Qt::QueuedConnection, Q_ARG(QString, address));
                       }
                   }});
    m_receiver->serve(*IdTCPServer1);
}

void TForm1::showReceived() {
    m_log->showReceived();
    takeEvents();
}

void TForm1::takeEvents() {
    const std::vector<ConnectionEvent> events = m_receiver->events().take();
    if (events.empty()) {
        return;
    }
    // One stamp for the batch, at most a batch's delay late; in UTC, since the local time
    // costs a look at the system's time zone file.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const ConnectionEvent& event : events) {
        m_linesTotal += event.lines();
        if (const std::optional<int> failure = m_workstations.apply(event, now)) {
            notifyFailure(*failure);
        }
    }
    overviewChanged(false);
}

void TForm1::overviewChanged(bool reset) {
    Overview->tableChanged(reset);
    TrayIcon1->setToolTip(QStringLiteral("QOB-Server: %1 verbunden, %2 mit Fehlern")
                              .arg(m_workstations.connected())
                              .arg(m_workstations.withFailures()));
}

void TForm1::notifyFailure(int row) {
    if (!Overview->notifyBox().isChecked() || !TrayIcon1->isVisible()) {
        return;
    }
    const Workstation& workstation = m_workstations.rows()[static_cast<std::size_t>(row)];
    TrayIcon1->showMessage(QStringLiteral("QOB-Server"),
                           workstation.name + QStringLiteral(": ") + workstation.lastText,
                           QSystemTrayIcon::Warning);
}

void TForm1::writeMetrics() {
    // Figures without the log's older part would count its lines as new ones once it is
    // read: a monitoring system takes a counter's jump for fresh failures.
    if (!m_metrics || m_countsPartial) {
        return;
    }
    bool tell = false;
    const int error = m_metrics->write(metricsText(m_workstations, m_linesTotal), tell);
    if (tell) {
        const QString text = sayNotWritten(m_metrics->path(), error);
        // The log's last line stays the one of the teardown.
        if (!m_tornDown) {
            m_log->appendLogLine(text);
        }
    }
}

// What the log file holds counts as if it had come now, but for the connections and the
// times of receipt, which the file does not keep: the loaded lines at once, the older part
// as it is read.
void TForm1::overviewFromLogFile() {
    for (const QString& line : m_log->view()) {
        m_workstations.addLoggedLine(line);
        m_receiver->resends().kept(line);
    }
    const qint64 older = m_log->loadedFrom();
    if (older == 0) {
        return;
    }
    // Of a line longer than any report, its beginning is enough to tell it.
    m_countsPartial = true;
    m_olderLines = std::make_unique<OlderLogLines>(
        m_logFileName, older, kMaxLineLength * 4,
        [this](const QStringList& lines) {
            for (const QString& line : lines) {
                m_workstations.addEarlierLine(line);
                m_receiver->resends().keptEarlier(line);
            }
            overviewChanged(false);
        },
        [this](bool currentFormat) {
            olderPartRead();
            if (!currentFormat) {
                // An older installation's lines: the log is brought into one format, with the
                // user's typed changes settled first.
                guarded([this] {
                    m_log->save();
                    m_log->load(KeptLog::Check::Whole);
                });
            }
        });
}

void TForm1::olderPartRead() {
    // Called by the reader itself, which ends once it returns.
    m_olderLines.release()->deleteLater();
    m_countsPartial = false;
    m_receiver->resends().earlierDone();
    overviewChanged(false);
    writeMetrics();
}

void TForm1::readOverviewSettings() {
    SettingsFile settings = m_files.settingsFile();
    CB_arbeitsplaetze->setChecked(settings.readBool(QStringLiteral("Server_Overview"), true));
    Overview->setVisible(CB_arbeitsplaetze->isChecked());
    const int width = settings.readInteger(QStringLiteral("Server_Overview_Width"), kOverviewWidth);
    m_split->setSizes({width, std::max(1, this->width() - width)});
    Overview->notifyBox().setChecked(settings.readBool(QStringLiteral("Server_Notify"), false));
    const QString folder = settings.readString(QStringLiteral("Server_Metrics"), QString());
    if (!folder.isEmpty()) {
        m_metrics.emplace(folder, MetricsFile::onDisk());
        auto* every = new QTimer(this);
        connect(every, &QTimer::timeout, this, &TForm1::writeMetrics);
        every->start(kMetricsIntervalMs);
    }
}

void TForm1::connectionsRefused(int error) {
    m_log->appendLogLine(QStringLiteral(" Verbindung abgelehnt: ") +
                         platform::current().errorText(error));
}

void TForm1::connectionNotAllowed(const QString& address) {
    m_log->appendLogLine(
        address.isEmpty()
            ? QStringLiteral(" Verbindungen von weiteren Adressen abgewiesen, die nicht in "
                             "Server_Allow stehen: mehr als %1 in einer Stunde werden nicht "
                             "einzeln genannt")
                  .arg(RefusalNotes::kMostNamed)
            : QStringLiteral(" Verbindung von %1 abgewiesen: die Adresse steht nicht in "
                             "Server_Allow. Weitere Verbindungen von ihr werden eine Stunde "
                             "lang nicht genannt")
                  .arg(address));
}

void TForm1::readAllowSetting() {
    const QString setting = m_files.settingsFile().readString(QStringLiteral("Server_Allow"), {});
    QStringList rejected;
    const AllowList allowed = AllowList::parse(setting, rejected);
    for (const QString& entry : rejected) {
        m_log->appendLogLine(QStringLiteral(" Server_Allow: \"%1\" ist weder eine IPv4-Adresse "
                                            "noch ein Netz (a.b.c.d/n) und l\u00e4sst niemanden zu")
                                 .arg(entry));
    }
    if (!allowed.everyone()) {
        m_log->appendLogLine(
            QStringLiteral(" Meldungen nur von: %1 (Server_Allow)").arg(setting.simplified()));
    }
    m_receiver->allowOnly(allowed);
}

void TForm1::lineNotStored(int error) {
    m_log->appendLogLine(sayNotWritten(m_logFileName, error));
}

void TForm1::fitCaptions() {
    fitTexts(*Panel1);
    fitTexts(*Panel2);
}

void TForm1::FormCreate() {
    m_atomName = QStringLiteral("QOB-Server");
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
        const QRect place =
            m_files.settingsFile().readPlace(QStringLiteral("Server"), {40, 40, 670, 500});
        move(place.topLeft());
        resize(place.size());
    });
    guarded([this] { readOverviewSettings(); });
    // Before the listener: what the file holds now is counted from it, every line received
    // from now on from the connections, and none twice. A large log's older part is read
    // while the server answers.
    guarded([this] { m_log->load(KeptLog::Check::Newest); });
    overviewFromLogFile();
    // Without its allow list the server stays closed rather than open to everyone.
    guarded([this] {
        readAllowSetting();
        startListener();
    });
    overviewChanged(true);
    m_log->appendLogLine(QStringLiteral(" Server gestartet"));
    writeMetrics();
    // Without a notification area the tray menu opens on the top panel.
    if (!m_options.service) {
        m_habits->present(*TrayIcon1, *PopupMenu2, *Panel1);
    }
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
        m_log->appendLogLine(QStringLiteral(" Server ONLINE"));
    } else {
        IdTCPServer1->Stop();
        m_online = false;
        Online1->setText(QStringLiteral("Mit Server verbinden"));
        Online1->setIcon(ImageList_24[1]);
        m_log->appendLogLine(QStringLiteral(" Server OFFLINE"));
    }
    m_log->save();
}

void TForm1::Online1Click() {
    CB_online->setChecked(!m_online);
}

void TForm1::Speichern1Click() {
    m_log->appendLogLine(QStringLiteral(" Datei gespeichert (User)"));
    m_log->save();
}

void TForm1::Clear1Click() {
    // The counts start again: lines of the older part still unread no longer count.
    m_olderLines.reset();
    m_countsPartial = false;
    m_receiver->resends().earlierDone();
    m_log->clear();
    m_workstations.clear();
    overviewChanged(true);
}

void TForm1::Anzeigen1Click() {
    m_habits->bringBack();
}

void TForm1::TrayIcon1DblClick() {
    Anzeigen1Click();
}

void TForm1::BeendenClick() {
    IdTCPServer1->Stop();
    ProgramLife::end();
}

void TForm1::closeEvent(QCloseEvent* event) {
    m_habits->closeRequest(*event, [this] { FormCloseQuery(); });
}

void TForm1::FormCloseQuery() {
    SettingsFile settings = m_files.settingsFile();
    settings.writePlace(QStringLiteral("Server"), {pos(), size()});
    if (Overview->isVisible()) {
        settings.writeInteger(QStringLiteral("Server_Overview_Width"), Overview->width());
    }
    m_habits->putAway();
}

void TForm1::FormDestroy() {
    // Once, whether it ran at the end of the session or as the window goes.
    m_tornDown = true;
    m_olderLines.reset();
    m_log->appendLogLine(QStringLiteral(" Server beendet"));
    m_log->saveLast();
    IdTCPServer1->Stop();
    m_online = false;
    // The last figures: every connection closed.
    takeEvents();
    writeMetrics();
    m_habits->releaseInstance();
}
