#include "platform/windows/WindowsPlatform.h"

#include "platform/MessageBox.h"

// After the platform's own headers: windows.h defines the message names as macros.
#include <windows.h>

#include "platform/windows/HiddenWindow.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace platform {

namespace {

// Which backend made each window, for the window procedure.
std::map<Hwnd, WindowsPlatform*> g_owners;
constexpr wchar_t kWindowClass[] = L"QOB clipboard viewer";

// Window handles are 32 bits wide on 64-bit Windows too, so that 32-bit programs can
// share them.
Hwnd toHwnd(HWND window) {
    return static_cast<Hwnd>(reinterpret_cast<std::uintptr_t>(window));
}

HWND fromHwnd(Hwnd window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString fromWide(const wchar_t* text, qsizetype length) {
    return QString::fromWCharArray(text, length);
}

LRESULT CALLBACK viewerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto owner = g_owners.find(toHwnd(window));
    if (owner != g_owners.end() && (message == WM_DRAWCLIPBOARD || message == WM_CHANGECBCHAIN)) {
        if (const std::optional<LResult> result =
                owner->second->deliver(toHwnd(window), message, wParam, lParam)) {
            return *result;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Password managers mark what they copy: such a clipboard is no text to read.
bool markedAsSecret() {
    static const UINT exclude =
        RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
    static const UINT history = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
    if (exclude != 0 && IsClipboardFormatAvailable(exclude)) {
        return true;
    }
    if (history == 0 || !IsClipboardFormatAvailable(history) || !OpenClipboard(nullptr)) {
        return false;
    }
    bool secret = false;
    if (HANDLE data = GetClipboardData(history); data != nullptr) {
        if (const auto* value = static_cast<const DWORD*>(GlobalLock(data)); value != nullptr) {
            secret = GlobalSize(data) >= sizeof(DWORD) && *value == 0;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return secret;
}

// A mutex of the session under the atom's name makes a claim one step: of two programs
// starting at once, only one creates it.
QString claimName(const QString& atom) {
    QString name = atom;
    name.replace(u'\\', u'_');
    return QStringLiteral("Local\\QOB atom ") + name;
}

SYSTEMTIME systemTime(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(local.date().year());
    time.wMonth = static_cast<WORD>(local.date().month());
    time.wDay = static_cast<WORD>(local.date().day());
    time.wDayOfWeek = static_cast<WORD>(local.date().dayOfWeek() % 7);
    time.wHour = static_cast<WORD>(local.time().hour());
    time.wMinute = static_cast<WORD>(local.time().minute());
    time.wSecond = static_cast<WORD>(local.time().second());
    return time;
}

}  // namespace

WindowsPlatform::WindowsPlatform() {
    install(this);
}

WindowsPlatform::~WindowsPlatform() {
    for (const auto& [atom, claim] : m_claims) {
        GlobalDeleteAtom(atom);
        CloseHandle(claim);
    }
    if (m_ownWindow != 0) {
        DestroyWindow(fromHwnd(m_ownWindow));
    }
    for (const auto& [window, handler] : m_handlers) {
        g_owners.erase(window);
        DestroyWindow(fromHwnd(window));
    }
}

bool WindowsPlatform::remember(bool succeeded) {
    setLastError(succeeded ? 0 : static_cast<int>(GetLastError()));
    return succeeded;
}

std::optional<LResult> WindowsPlatform::deliver(Hwnd window, unsigned message, WParam wParam,
                                                LParam lParam) {
    const auto found = m_handlers.find(window);
    if (found == m_handlers.end()) {
        return std::nullopt;
    }
    // The handler may destroy its own window while it runs.
    const MessageHandler handler = found->second;
    return handler(message, wParam, lParam);
}

Hwnd WindowsPlatform::clipboardOwner() {
    if (!m_handlers.empty()) {
        return m_handlers.begin()->first;
    }
    if (m_ownWindow == 0) {
        m_ownWindow = toHwnd(createHiddenWindow(kWindowClass, viewerWindowProc));
    }
    return m_ownWindow;
}

bool WindowsPlatform::isClipboardTextAvailable() {
    return IsClipboardFormatAvailable(CF_UNICODETEXT) && !markedAsSecret();
}

bool WindowsPlatform::openClipboard() {
    // Another program (a clipboard history, Wine's bridge to the X display) may hold the
    // clipboard open for a moment after a change: it is asked again a few times, for a
    // tenth of a second at most, before the refusal counts.
    constexpr int kAttempts = 10;
    constexpr DWORD kPauseMs = 10;
    const HWND owner = fromHwnd(clipboardOwner());
    for (int attempt = 1;; ++attempt) {
        const bool opened = OpenClipboard(owner);
        if (opened || attempt == kAttempts) {
            return remember(opened);
        }
        Sleep(kPauseMs);
    }
}

QString WindowsPlatform::clipboardText() {
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) {
        return {};
    }
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (text == nullptr) {
        return {};
    }
    // Up to the first NUL, never past the memory the clipboard holds.
    const size_t units = GlobalSize(data) / sizeof(wchar_t);
    const wchar_t* end = std::find(text, text + units, L'\0');
    QString result = fromWide(text, end - text);
    GlobalUnlock(data);
    return result;
}

bool WindowsPlatform::emptyClipboard() {
    return remember(EmptyClipboard());
}

bool WindowsPlatform::setClipboardText(const QString& text) {
    const size_t bytes = (static_cast<size_t>(text.size()) + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) {
        return remember(false);
    }
    void* target = GlobalLock(memory);
    if (target != nullptr) {
        std::memcpy(target, text.utf16(), bytes - sizeof(wchar_t));
        static_cast<wchar_t*>(target)[text.size()] = L'\0';
        GlobalUnlock(memory);
    }
    // The clipboard owns the memory once it took it; memory that could not be filled is
    // not offered.
    if (target == nullptr || SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        remember(false);
        GlobalFree(memory);
        return false;
    }
    return remember(true);
}

void WindowsPlatform::closeClipboard() {
    CloseClipboard();
}

Hwnd WindowsPlatform::createWindow(MessageHandler handler) {
    HWND window = createHiddenWindow(kWindowClass, viewerWindowProc);
    if (window == nullptr) {
        remember(false);
        return 0;
    }
    m_handlers.emplace(toHwnd(window), std::move(handler));
    g_owners[toHwnd(window)] = this;
    return toHwnd(window);
}

void WindowsPlatform::destroyWindow(Hwnd window) {
    m_handlers.erase(window);
    g_owners.erase(window);
    DestroyWindow(fromHwnd(window));
}

Hwnd WindowsPlatform::setClipboardViewer(Hwnd window) {
    // The result is the next viewer, 0 when there is none: only the error code tells a
    // failure. The new viewer's handler has run meanwhile, and what it did may have left
    // an error of its own: joining has not failed when the window heads the chain.
    SetLastError(0);
    const HWND next = SetClipboardViewer(fromHwnd(window));
    const auto error = static_cast<int>(GetLastError());
    setLastError(GetClipboardViewer() == fromHwnd(window) ? 0 : error);
    return toHwnd(next);
}

bool WindowsPlatform::changeClipboardChain(Hwnd remove, Hwnd next) {
    return ChangeClipboardChain(fromHwnd(remove), fromHwnd(next));
}

LResult WindowsPlatform::sendMessage(Hwnd window, unsigned message, WParam wParam, LParam lParam) {
    return SendMessageW(fromHwnd(window), message, wParam, lParam);
}

std::uint16_t WindowsPlatform::globalFindAtom(const QString& name) {
    const ATOM atom = GlobalFindAtomW(wide(name));
    if (atom == 0 || m_claims.count(atom) != 0) {
        return atom;
    }
    // An entry whose program has ended counts as absent: a program killed before its
    // teardown (at the end of a session, by the task manager) must not block later starts
    // for as long as the session lasts.
    HANDLE claim = OpenMutexW(SYNCHRONIZE, FALSE, wide(claimName(name)));
    if (claim == nullptr) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : atom;
    }
    CloseHandle(claim);
    return atom;
}

std::optional<std::uint16_t> WindowsPlatform::claimGlobalAtom(const QString& name) {
    const ATOM held = GlobalFindAtomW(wide(name));
    if (held != 0 && m_claims.count(held) != 0) {
        return held;
    }
    HANDLE claim = CreateMutexW(nullptr, FALSE, wide(claimName(name)));
    if (claim != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        return std::nullopt;
    }
    const ATOM atom = GlobalAddAtomW(wide(name));
    remember(atom != 0);
    if (atom == 0) {
        if (claim != nullptr) {
            CloseHandle(claim);
        }
        return 0;
    }
    m_claims[atom] = claim;
    return atom;
}

void WindowsPlatform::globalDeleteAtom(std::uint16_t atom) {
    GlobalDeleteAtom(atom);
    if (const auto found = m_claims.find(atom); found != m_claims.end()) {
        if (found->second != nullptr) {
            CloseHandle(found->second);
        }
        m_claims.erase(found);
    }
}

std::optional<QString> WindowsPlatform::computerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) {
        return std::nullopt;
    }
    return fromWide(name, size);
}

QString WindowsPlatform::errorText(int code) {
    wchar_t buffer[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, buffer, 512, nullptr);
    // The system's texts end with a line break.
    return fromWide(buffer, length).trimmed().left(256);
}

QDateTime WindowsPlatform::now() {
    return QDateTime::currentDateTime();
}

QString WindowsPlatform::shortDate(const QDateTime& when) {
    const SYSTEMTIME time = systemTime(when);
    wchar_t buffer[128] = {};
    const int length = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr,
                                       buffer, 128, nullptr);
    return length > 0 ? fromWide(buffer, length - 1) : QString();
}

QString WindowsPlatform::longTime(const QDateTime& when) {
    const SYSTEMTIME time = systemTime(when);
    wchar_t buffer[128] = {};
    const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, buffer, 128);
    return length > 0 ? fromWide(buffer, length - 1) : QString();
}

void WindowsPlatform::messageBox(const QString& caption, const QString& text, MessageIcon icon) {
    showMessageBox(caption, text, icon, m_unattended);
}

}  // namespace platform
