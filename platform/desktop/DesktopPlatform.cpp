#include "platform/desktop/DesktopPlatform.h"

#include <unistd.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/Journal.h"

namespace platform {

namespace {

QClipboard& clipboard() {
    return *QGuiApplication::clipboard();
}

bool isSecret(const QMimeData& data) {
    return data.data(QString::fromLatin1(kSecretHintFormat)).trimmed() == "secret";
}

// Qt names the targets UTF8_STRING, STRING, TEXT and text/plain "text/plain", and keeps
// text/plain;charset=utf-8 by its own name. QMimeData::hasText() would also take a file
// list for text, which it is not.
bool offersText(const QMimeData& data) {
    return data.hasFormat(QStringLiteral("text/plain")) ||
           data.hasFormat(QStringLiteral("text/plain;charset=utf-8"));
}

QString formatTime(const QDateTime& when, const char* format) {
    const time_t seconds = static_cast<time_t>(when.toSecsSinceEpoch());
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[128];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}

}  // namespace

DesktopPlatform::DesktopPlatform() : m_atoms(SessionAtoms::defaultFolder()) {
    // dataChanged is the CLIPBOARD selection only; PRIMARY changes with every mouse
    // selection and is never watched.
    connect(&clipboard(), &QClipboard::dataChanged, this,
            [this] { viewerChain().clipboardChanged(); });
    install(this);
}

DesktopPlatform::~DesktopPlatform() = default;

bool DesktopPlatform::isClipboardTextAvailable() {
    const QMimeData* data = clipboard().mimeData(QClipboard::Clipboard);
    return data != nullptr && offersText(*data) && !isSecret(*data);
}

bool DesktopPlatform::openClipboard() {
    // X11 has no clipboard lock that another program could hold.
    setLastError(0);
    return true;
}

QString DesktopPlatform::clipboardText() {
    if (!isClipboardTextAvailable()) {
        return {};
    }
    // QMimeData::text() asks for UTF-8 text first, then for text/plain.
    QString text = clipboard().mimeData(QClipboard::Clipboard)->text();
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0) {
        text.truncate(nul);
    }
    return text;
}

bool DesktopPlatform::emptyClipboard() {
    clipboard().clear(QClipboard::Clipboard);
    return true;
}

bool DesktopPlatform::setClipboardText(const QString& text) {
    clipboard().setText(text, QClipboard::Clipboard);
    if (clipboard().ownsClipboard()) {
        return true;
    }
    // The X server refuses a new owner whose time is older than the current owner's, as
    // when the copying program took the clipboard a moment ago; the events waiting here
    // bring the newer time.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    clipboard().setText(text, QClipboard::Clipboard);
    if (clipboard().ownsClipboard()) {
        return true;
    }
    setLastError(EBUSY);
    return false;
}

void DesktopPlatform::closeClipboard() {}

std::uint16_t DesktopPlatform::globalFindAtom(const QString& name) {
    return m_atoms.find(name);
}

std::uint16_t DesktopPlatform::globalAddAtom(const QString& name) {
    return m_atoms.add(name);
}

void DesktopPlatform::globalDeleteAtom(std::uint16_t atom) {
    m_atoms.remove(atom);
}

std::optional<QString> DesktopPlatform::computerName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::nullopt;
    }
    const QString host = QString::fromLocal8Bit(name);
    return host.section(u'.', 0, 0);
}

QString DesktopPlatform::errorText(int code) {
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text).left(256);
}

QDateTime DesktopPlatform::now() {
    return QDateTime::currentDateTime();
}

QString DesktopPlatform::shortDate(const QDateTime& when) {
    return formatTime(when, "%x");
}

QString DesktopPlatform::longTime(const QDateTime& when) {
    return formatTime(when, "%X");
}

void DesktopPlatform::messageBox(const QString& caption, const QString& text, MessageIcon icon) {
    // A lone CR starts a new line in the texts of these boxes.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    if (m_unattended) {
        writeDiagnostic(icon == MessageIcon::Error ? Priority::Error : Priority::Info,
                        caption + QStringLiteral(": ") + shown.replace(u'\n', u' '));
        return;
    }
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                    caption, shown, QMessageBox::Ok);
    box.exec();
}

}  // namespace platform
