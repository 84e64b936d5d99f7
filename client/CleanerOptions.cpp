/*
 * Moves the option values between the controls, the settings file, the server link and the
 * cleaner. The controls themselves hold the state: readSettings fills them, lengthSlots takes a
 * snapshot for a decision, and writeSettings stores them. The order in slotControls numbers the
 * three slots for all of these. B_OptionenClick and fold undo each other over the list from
 * optionControls, while fitCaptions works out the panel width that eventFilter uses at later
 * resizes.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client/ClipboardCleaner.h"
#include "client/ServerLink.h"
#include "client/U_main.h"
#include "client/testNumber.h"
#include "common/Failure.h"
#include "common/LogView.h"
#include "common/SettingsFile.h"
#include "common/TextFit.h"
#include "platform/LogonStart.h"
#include "platform/Platform.h"

// The options of the cleaner's window: the controls that "Optionen" unfolds, their
// handlers, and the settings file that keeps them and the window's place.

namespace {

constexpr int kControlUnfolded = 95;
constexpr int kControlFolded = 49;
constexpr int kControlMinimum = 50;
constexpr int kOptionsWidth = 102;
// Room right of the option slots' captions, and between the rows and the slots.
constexpr int kOptionsMargin = 12;
constexpr int kRowsGap = 8;
// The name the system's autostart knows QOB by.
const QString kLogonStartName = QStringLiteral("QOB");

QString slotHintText(const QString& length) {
    return QStringLiteral("Bei ") + length +
           QStringLiteral(" stelligen Artikelnummern werden die Leerzeichen entfernt.");
}

}  // namespace

// ---------------------------------------------------------------- the option controls

// The options fields lie on the button-shadow colour of the desktop's palette.
void TF_main::darkenOptionFields() {
    for (QLineEdit* field :
         std::initializer_list<QLineEdit*>{E_Name, E_IP, E_reconnect, E1, E2, E3}) {
        // A copy is changed and set back, so the field's other colours stay. Base is the fill
        // behind the text; without a colour group it is set for disabled fields too.
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Dark));
        field->setPalette(palette);
    }
}

void TF_main::B_OptionenClick() {
    // Asked of the system at each unfolding, as the autostart entry can change outside this
    // program; the settings file does not keep it.
    showLogonStart();
    P_optionen->show();
    setControlHeight(kControlUnfolded);
    for (QWidget* option : optionControls()) {
        option->show();
    }
    B_Optionen->hide();
}

void TF_main::showLogonStart() {
    const platform::LogonStart state = platform::logonStart(kLogonStartName);
    CB_autostart->setChecked(state.on);
    // A fixed entry is still shown as ticked or not, but cannot be clicked.
    CB_autostart->setEnabled(!state.fixed);
    CB_autostart->setToolTip(
        state.fixed ? QStringLiteral("Vom Administrator für alle Benutzer eingerichtet.")
                    : QStringLiteral("QOB startet bei jeder Anmeldung dieses Benutzers."));
}

void TF_main::CB_autostartClick() {
    const int error = platform::setLogonStart(
        kLogonStartName, QCoreApplication::applicationFilePath(), CB_autostart->isChecked());
    // Comes before the throw, so that after a refused change the box shows what the system really
    // holds and not the click.
    showLogonStart();
    if (error != 0) {
        throw Failure(QStringLiteral("In %1 kann nicht geschrieben werden. %2")
                          .arg(platform::logonStartPlace(kLogonStartName),
                               platform::current().errorText(error)));
    }
}

void TF_main::CB1Click() {
    // The first slot cannot be switched off: unticking it ticks it again at once.
    CB1->setChecked(true);
}

// Only the field is disabled: its length stays, and writeSettings stores it even while the slot is
// off.
void TF_main::CB2Click() {
    E2->setEnabled(CB2->isChecked());
}

void TF_main::CB3Click() {
    E3->setEnabled(CB3->isChecked());
}

// Field and box share the hint, built from the text as typed: "9" gives "Bei 9 stelligen
// Artikelnummern ...".
void TF_main::slotHint(tNumberedit* field, QCheckBox* box) {
    const QString hint = slotHintText(field->text());
    field->setToolTip(hint);
    box->setToolTip(hint);
}

// The position gives the slot its number in FindLengthSlot and in the settings keys, so reordering
// would swap the saved slots. The texts are the lengths used when the settings file has none.
std::array<TF_main::SlotControls, 3> TF_main::slotControls() const {
    return {{{E1, CB1, "7"}, {E2, CB2, "9"}, {E3, CB3, "13"}}};
}

// The lengths stay text here; FindLengthSlot converts them, and only for the enabled slots it
// reaches.
LengthSlots TF_main::lengthSlots() const {
    LengthSlots lengthSlots;
    const std::array<SlotControls, 3> controls = slotControls();
    for (size_t i = 0; i < controls.size(); ++i) {
        lengthSlots[i] = {controls[i].box->isChecked(), controls[i].field->text()};
    }
    return lengthSlots;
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
    m_link->setPcName(E_Name->text());
}

// The seconds are handed over as typed, without a check here.
void TF_main::E_reconnectChange() {
    m_link->setRetrySeconds(E_reconnect->text());
}

// An option missing from this list would stay visible when folded. P_optionen is not in it, as
// both callers handle the panel themselves.
QList<QWidget*> TF_main::optionControls() const {
    return {E_IP,           L_IP,        L_Name,      E_Name,     CB_Log,
            CB_auto_online, L_Reconnect, E_reconnect, L_Sekunden, CB_autostart};
}

void TF_main::fold() {
    P_optionen->hide();
    for (QWidget* option : optionControls()) {
        option->hide();
    }
    B_Optionen->show();
    setControlHeight(kControlFolded);
}

// Keeps the panel at the strip's right edge in full height, as no layout places it. The base
// class's answer is returned, so the strip still gets its own resize event.
bool TF_main::eventFilter(QObject* watched, QEvent* event) {
    if (watched == P_Control && event->type() == QEvent::Resize) {
        P_optionen->setGeometry(P_Control->width() - m_optionsWidth, 0, m_optionsWidth,
                                P_Control->height());
    }
    return QWidget::eventFilter(watched, event);
}

void TF_main::fitCaptions() {
    // Captions needing 120 give a panel of 132; captions needing 80 would give 92, so the 102 of
    // kOptionsWidth holds.
    m_optionsWidth = std::max(kOptionsWidth, fitTexts(*P_optionen) + kOptionsMargin);
    // Rows, gap and panel all fit into this minimum, so the panel cannot cover the rows.
    P_Control->setMinimumWidth(fitTexts(*P_Control) + kRowsGap + m_optionsWidth);
    // Placed here as well, because a new panel width alone brings no resize event of the strip.
    P_optionen->setGeometry(P_Control->width() - m_optionsWidth, 0, m_optionsWidth,
                            P_Control->height());
}

// fold asks for 49 and gets 50; unfolding asks for 95 and gets it.
void TF_main::setControlHeight(int height) {
    // The strip never gets lower than its minimum height, whatever is asked.
    P_Control->setFixedHeight(std::max(height, kControlMinimum));
}

// ---------------------------------------------------------------- the settings file

void TF_main::readSettings() {
    SettingsFile settings = m_files.settingsFile();
    // Each value goes into its control at once, and the control's own handling runs.
    CB_auto_online->setChecked(settings.readBool(QStringLiteral("Auto_Online"), false));
    E_IP->setText(settings.readString(QStringLiteral("Server_IP"), QStringLiteral("127.0.0.1")));
    E_Name->setText(settings.readString(QStringLiteral("PC-Name"), ComputerNameOrDefault()));
    E_reconnect->setText(settings.readString(QStringLiteral("Reconnect"), QStringLiteral("30")));
    CB_Log->setChecked(settings.readBool(QStringLiteral("Logging"), true));
    int number = 0;
    for (const SlotControls& slot : slotControls()) {
        // The number is raised before use, so the first slot reads "Artikelnummer_1_Stellen" and
        // "Artikelnummer_1_aktiv".
        const QString key = QStringLiteral("Artikelnummer_%1_").arg(++number);
        slot.field->setText(settings.readString(key + QStringLiteral("Stellen"),
                                                QString::fromLatin1(slot.defaultLength)));
        slot.box->setChecked(settings.readBool(key + QStringLiteral("aktiv"), true));
    }
    // The count lives in the cleaner, which announces it by statisticsChanged; the cleaner must
    // therefore exist before the settings are read.
    m_cleaner->setStatistics(settings.readInteger(QStringLiteral("Statistik"), 0));
    const QRect place = settings.readPlace(QStringLiteral("Form"), {80, 70, 500, 400});
    move(place.topLeft());
    resize(place.size());
    // The log view fills whatever the splitter leaves it; the value does not last.
    const int logHeight = settings.readInteger(QStringLiteral("Form_Splitter"), 100);
    Memo1->resize(Memo1->width(), logHeight);
}

// The keys must match those in readSettings letter for letter, otherwise a value falls back to its
// default at the next start.
void TF_main::writeSettings() {
    SettingsFile settings = m_files.settingsFile();
    settings.writeBool(QStringLiteral("Auto_Online"), CB_auto_online->isChecked());
    settings.writeString(QStringLiteral("Server_IP"), E_IP->text());
    settings.writeString(QStringLiteral("PC-Name"), E_Name->text());
    settings.writeBool(QStringLiteral("Logging"), CB_Log->isChecked());
    settings.writeString(QStringLiteral("Reconnect"), E_reconnect->text());
    int number = 0;
    for (const SlotControls& slot : slotControls()) {
        const QString key = QStringLiteral("Artikelnummer_%1_").arg(++number);
        settings.writeString(key + QStringLiteral("Stellen"), slot.field->text());
        settings.writeBool(key + QStringLiteral("aktiv"), slot.box->isChecked());
    }
    settings.writeInteger(QStringLiteral("Statistik"), m_cleaner->statistics());
    // pos includes the window frame and size does not, just as move and resize take them, so the
    // window does not creep from one start to the next.
    settings.writePlace(QStringLiteral("Form"), {pos(), size()});
    settings.writeInteger(QStringLiteral("Form_Splitter"), Memo1->height());
}

// Runs at every reading, even when the file already holds a name, since the default is worked out
// before the call.
QString TF_main::ComputerNameOrDefault() {
    return platform::current().computerName().value_or(QStringLiteral("[nn]"));
}
