#include "platform/desktop/DesktopPlatform.h"

#include <unistd.h>

#include <QtGui/qguiapplication_platform.h>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/MessageBox.h"

#include <xcb/xcb.h>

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

xcb_atom_t internClipboard(xcb_connection_t* connection) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 9, "CLIPBOARD"), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

}  // namespace

std::optional<DesktopPlatform::SelectionOwner> DesktopPlatform::SelectionOwner::ofClipboard() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return std::nullopt;
    }
    xcb_connection_t* connection = x11->connection();
    static const xcb_atom_t atom = internClipboard(connection);
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom), nullptr);
    SelectionOwner owner;
    if (reply != nullptr) {
        owner.m_window = reply->owner;
        std::free(reply);
    }
    // Every window this program creates has an identifier from its connection's range.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    owner.m_ours = owner.m_window != XCB_NONE &&
                   (owner.m_window & ~setup->resource_id_mask) == setup->resource_id_base;
    return owner;
}

bool DesktopPlatform::ownsClipboard() const {
    const std::optional<SelectionOwner> owner = SelectionOwner::ofClipboard();
    return owner ? owner->ours() : clipboard().ownsClipboard();
}

DesktopPlatform::DesktopPlatform() : m_atoms(SessionAtoms::defaultFolder()) {
    // dataChanged is the CLIPBOARD selection only; PRIMARY changes with every mouse
    // selection and is never watched.
    // Changes that pile up while the program is busy reach the chain as one: only the
    // newest content matters, and each handling asks the X server and the owner several
    // times, which for thousands of changes would hold the window for minutes.
    connect(&clipboard(), &QClipboard::dataChanged, this, [this] {
        if (std::exchange(m_changePending, true)) {
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_changePending = false;
                viewerChain().clipboardChanged();
            },
            Qt::QueuedConnection);
    });
    install(this);
}

DesktopPlatform::~DesktopPlatform() = default;

bool DesktopPlatform::isClipboardTextAvailable() {
    const QMimeData* data = clipboard().mimeData(QClipboard::Clipboard);
    return data != nullptr && offersText(*data) && !isSecret(*data);
}

bool DesktopPlatform::openClipboard() {
    // X11 has no clipboard lock that another program could hold.
    m_readFrom.reset();
    setLastError(0);
    return true;
}

QString DesktopPlatform::clipboardText() {
    if (!isClipboardTextAvailable()) {
        return {};
    }
    m_readFrom = SelectionOwner::ofClipboard();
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
    if (ownsClipboard()) {
        return true;
    }
    // The X server refuses a new owner whose time is older than the current owner's, as
    // when the copying program took the clipboard a moment ago; the events waiting here
    // bring the newer time. Only while the program the text was read from still holds the
    // clipboard is the write tried again: a newer copy must not be overwritten with the
    // cleaned text of an older one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (m_readFrom && SelectionOwner::ofClipboard() == m_readFrom) {
        clipboard().setText(text, QClipboard::Clipboard);
        if (ownsClipboard()) {
            return true;
        }
    }
    setLastError(EBUSY);
    return false;
}

void DesktopPlatform::closeClipboard() {}

std::uint16_t DesktopPlatform::globalFindAtom(const QString& name) {
    return m_atoms.find(name);
}

std::optional<std::uint16_t> DesktopPlatform::claimGlobalAtom(const QString& name) {
    return m_atoms.claim(name);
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
    showMessageBox(caption, text, icon, m_unattended);
}

}  // namespace platform
