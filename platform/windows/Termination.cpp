#include "platform/Termination.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <mutex>

// After Qt's headers: windows.h defines many plain names as macros.
#include <windows.h>

#include "platform/windows/HiddenWindow.h"
#include "platform/windows/Service.h"

namespace platform {

namespace {

constexpr wchar_t kWindowClass[] = L"QOB end of session";

std::mutex g_mutex;
QPointer<QObject> g_context;
std::function<void()> g_request;
std::function<void()> g_finish;
std::atomic<bool> g_ignoring{false};

void requestInLoop() {
    const std::lock_guard held(g_mutex);
    if (g_context && !g_ignoring) {
        QMetaObject::invokeMethod(g_context.data(), g_request, Qt::QueuedConnection);
    }
}

// Runs on a thread of its own, which the system starts for the console's events.
BOOL WINAPI consoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            requestInLoop();
            return TRUE;
        default:
            return FALSE;
    }
}

// The end of the session is told to every top-level window, and the process is ended as
// soon as the last has answered: the request and what it leaves to the event loop run
// now. The process does not end itself here: the system still waits for the answers of
// its other windows.
LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) {
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        if (wParam != FALSE && !g_ignoring.exchange(true)) {
            std::function<void()> request;
            std::function<void()> finish;
            {
                const std::lock_guard held(g_mutex);
                request = g_request;
                finish = g_finish;
            }
            if (request) {
                request();
            }
            if (finish) {
                finish();
            }
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void requestEndFromService() {
    requestInLoop();
}

struct TerminationRequests::Watch {
    HWND window = nullptr;
};

TerminationRequests::TerminationRequests(QObject& context, std::function<void()> request,
                                         std::function<void()> finish)
    : m_watch(std::make_unique<Watch>()) {
    {
        const std::lock_guard held(g_mutex);
        g_context = &context;
        g_request = std::move(request);
        g_finish = std::move(finish);
    }
    g_ignoring = false;
    SetConsoleCtrlHandler(consoleEvent, TRUE);
    // A window for messages only would not be told of the end of the session. A service
    // outlives the sessions of its machine's users, whose ends its windows are told of too.
    // Named after the program (Qt's application name, the executable's: "QOB",
    // "QOB_Server"), so that an installer that ends the programs knows which to start again.
    if (!runsAsService()) {
        m_watch->window =
            createHiddenWindow(kWindowClass, sessionWindowProc,
                               QCoreApplication::applicationName().toStdWString().c_str());
    }
}

TerminationRequests::~TerminationRequests() {
    ignoreTerminationRequests();
    if (m_watch->window != nullptr) {
        DestroyWindow(m_watch->window);
    }
    SetConsoleCtrlHandler(consoleEvent, FALSE);
    const std::lock_guard held(g_mutex);
    g_context = nullptr;
    g_request = nullptr;
    g_finish = nullptr;
}

void ignoreTerminationRequests() {
    g_ignoring = true;
}

}  // namespace platform
