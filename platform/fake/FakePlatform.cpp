#include "platform/fake/FakePlatform.h"

#include <cerrno>
#include <utility>

namespace platform {

FakePlatform::FakePlatform() : clock(QDate(2026, 12, 15), QTime(10, 30, 0)) {
    install(this);
}

FakePlatform::~FakePlatform() = default;

void FakePlatform::copyText(const QString& text) {
    m_text = text;
    viewerChain().clipboardChanged();
}

void FakePlatform::copyWithoutText() {
    m_text.reset();
    viewerChain().clipboardChanged();
}

bool FakePlatform::isClipboardTextAvailable() {
    return m_text.has_value();
}

bool FakePlatform::openClipboard() {
    if (refuseOpenWith != 0) {
        setLastError(refuseOpenWith);
        return false;
    }
    if (m_openCount > 0 && !notifyInsideWrites) {
        setLastError(EBUSY);
        return false;
    }
    ++m_openCount;
    setLastError(0);
    return true;
}

QString FakePlatform::clipboardText() {
    if (m_openCount == 0 || !m_text) {
        return {};
    }
    const qsizetype nul = m_text->indexOf(QChar(u'\0'));
    return nul < 0 ? *m_text : m_text->left(nul);
}

// Puts `next` on the clipboard unless the write is refused, and tells of a change either
// way; false when the write was refused.
bool FakePlatform::write(std::optional<QString> next) {
    if (m_openCount == 0) {
        return false;
    }
    const bool refused = refuseWrites > 0;
    if (refused) {
        --refuseWrites;
        setLastError(EBUSY);
    } else {
        m_text = std::move(next);
    }
    if (notifyInsideWrites) {
        viewerChain().clipboardChanged();
    } else {
        m_changedWhileOpen = true;
    }
    return !refused;
}

bool FakePlatform::emptyClipboard() {
    return write(std::nullopt);
}

bool FakePlatform::setClipboardText(const QString& text) {
    if (m_openCount > 0 && copyDuringNextWrite) {
        m_text = *std::exchange(copyDuringNextWrite, std::nullopt);
        setLastError(EBUSY);
        viewerChain().clipboardChanged();
        return false;
    }
    return write(text);
}

void FakePlatform::closeClipboard() {
    m_openCount = std::max(0, m_openCount - 1);
    // As on Windows, the viewers hear of a change once the writer has let go.
    if (m_openCount == 0 && m_changedWhileOpen) {
        m_changedWhileOpen = false;
        viewerChain().clipboardChanged();
    }
}

FakePlatform::Viewer& FakePlatform::addViewer(LResult result) {
    auto viewer = std::make_unique<Viewer>();
    Viewer* self = viewer.get();
    self->result = result;
    self->handle = viewerChain().createWindow(
        [this, self](unsigned message, WParam wParam, LParam lParam) -> LResult {
            self->received.push_back(message);
            if (message == WM_CHANGECBCHAIN && wParam == self->next) {
                self->next = static_cast<Hwnd>(lParam);
                return self->result;
            }
            if (self->next != 0) {
                sendMessage(self->next, message, wParam, lParam);
            }
            return self->result;
        });
    m_viewers.emplace(self->handle, std::move(viewer));
    self->next = ChainKeepingPlatform::setClipboardViewer(self->handle);
    return *self;
}

void FakePlatform::removeViewer(Viewer& viewer) {
    const Hwnd handle = viewer.handle;
    changeClipboardChain(handle, viewer.next);
    viewerChain().destroyWindow(handle);
    m_viewers.erase(handle);
}

Hwnd FakePlatform::setClipboardViewer(Hwnd window) {
    if (failNextSetViewerWith != 0) {
        setLastError(failNextSetViewerWith);
        failNextSetViewerWith = 0;
        return 0;
    }
    return ChainKeepingPlatform::setClipboardViewer(window);
}

std::uint16_t FakePlatform::globalFindAtom(const QString& name) {
    const auto found = atoms.find(name);
    return found == atoms.end() ? 0 : found->second;
}

std::optional<std::uint16_t> FakePlatform::claimGlobalAtom(const QString& name) {
    const auto [entry, added] = atoms.emplace(name, m_nextAtom);
    if (!added) {
        // As on the desktop and on Windows, a claim of this program's own holds.
        return m_claimed.contains(entry->second) ? std::optional(entry->second) : std::nullopt;
    }
    m_claimed.insert(m_nextAtom);
    return m_nextAtom++;
}

void FakePlatform::globalDeleteAtom(std::uint16_t atom) {
    std::erase_if(atoms, [atom](const auto& entry) { return entry.second == atom; });
    m_claimed.erase(atom);
}

QString FakePlatform::errorText(int code) {
    return QStringLiteral("Fehler %1").arg(code);
}

QString FakePlatform::shortDate(const QDateTime& when) {
    return when.toString(QStringLiteral("dd.MM.yyyy"));
}

QString FakePlatform::longTime(const QDateTime& when) {
    return when.toString(QStringLiteral("HH:mm:ss"));
}

void FakePlatform::messageBox(const QString& caption, const QString& text, MessageIcon icon) {
    boxes.push_back({caption, text, icon});
    if (whileBoxOpen) {
        whileBoxOpen(boxes.back());
    }
}

}  // namespace platform
