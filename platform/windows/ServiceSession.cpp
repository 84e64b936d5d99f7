#include "platform/ServiceSession.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// After the standard headers: windows.h defines many plain names as macros.
#include <windows.h>

#include "platform/windows/Service.h"

namespace platform {

namespace {

// A service of its own process: the manager ignores the name, and takes the one it started.
wchar_t g_name[] = L"QOB_Server";
// What the service manager is told gives the stop and the start this long before it asks
// again; the teardown of a large log takes seconds.
constexpr DWORD kWaitHintMs = 30000;

enum class Phase { Connecting, Connected, Refused, Stopped };

// The dispatcher's threads (the handler, ServiceMain) and the program's share these.
std::mutex g_mutex;
std::condition_variable g_changed;
Phase g_phase = Phase::Connecting;
SERVICE_STATUS_HANDLE g_handle = nullptr;
DWORD g_checkPoint = 0;
bool g_stopAsked = false;

// Under g_mutex. A status the program ended with is the service's own; a system error says
// why it could not serve in the system's words (net start, sc query).
void report(DWORD state, int status = 0, DWORD systemError = 0) {
    SERVICE_STATUS service{};
    service.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service.dwCurrentState = state;
    service.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    if (systemError != 0) {
        service.dwWin32ExitCode = systemError;
    } else if (status != 0) {
        service.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        service.dwServiceSpecificExitCode = static_cast<DWORD>(status);
    }
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    service.dwCheckPoint = pending ? ++g_checkPoint : 0;
    service.dwWaitHint = pending ? kWaitHintMs : 0;
    SetServiceStatus(g_handle, &service);
}

// On the dispatcher's thread.
DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    switch (code) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            {
                const std::lock_guard held(g_mutex);
                if (g_phase == Phase::Stopped || g_stopAsked) {
                    return NO_ERROR;
                }
                g_stopAsked = true;
                report(SERVICE_STOP_PENDING);
            }
            requestEndFromService();
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// On a thread the dispatcher starts; returns once the program has said it stopped.
void WINAPI serviceMain(DWORD, LPWSTR*) {
    std::unique_lock held(g_mutex);
    g_handle = RegisterServiceCtrlHandlerExW(g_name, control, nullptr);
    if (g_handle == nullptr) {
        g_phase = Phase::Refused;
        g_changed.notify_all();
        return;
    }
    report(SERVICE_START_PENDING);
    g_phase = Phase::Connected;
    g_changed.notify_all();
    g_changed.wait(held, [] { return g_phase == Phase::Stopped; });
}

bool connected() {
    const std::lock_guard held(g_mutex);
    return g_phase == Phase::Connected;
}

void endService(std::thread& dispatcher, int status, DWORD systemError) {
    if (!connected()) {
        return;
    }
    if (status == 0) {
        reportServiceEvent(ServiceEvent::Ended, QStringLiteral("QOB-Server: Dienst beendet"));
    }
    {
        const std::lock_guard held(g_mutex);
        report(SERVICE_STOPPED, status, systemError);
        g_phase = Phase::Stopped;
        g_changed.notify_all();
    }
    dispatcher.join();
}

}  // namespace

bool runsAsService() {
    const std::lock_guard held(g_mutex);
    return g_phase == Phase::Connected || g_phase == Phase::Stopped;
}

struct ServiceSession::Connection {
    // Runs the service control dispatcher for as long as the service lives.
    std::thread dispatcher;
};

ServiceSession::ServiceSession(bool asked) : m_connection(std::make_unique<Connection>()) {
    if (!asked) {
        return;
    }
    m_connection->dispatcher = std::thread([] {
        SERVICE_TABLE_ENTRYW table[] = {{g_name, serviceMain}, {nullptr, nullptr}};
        // Returns at once when the manager did not start this process, else once
        // serviceMain has returned.
        if (!StartServiceCtrlDispatcherW(table)) {
            const std::lock_guard held(g_mutex);
            if (g_phase == Phase::Connecting) {
                g_phase = Phase::Refused;
            }
            g_changed.notify_all();
        }
    });
    std::unique_lock held(g_mutex);
    g_changed.wait(held, [] { return g_phase != Phase::Connecting; });
    if (g_phase != Phase::Connected) {
        held.unlock();
        m_connection->dispatcher.join();
    }
}

ServiceSession::~ServiceSession() {
    stopped(0);
}

void ServiceSession::running() {
    bool stopAsked = false;
    {
        const std::lock_guard held(g_mutex);
        if (g_phase != Phase::Connected) {
            return;
        }
        stopAsked = g_stopAsked;
        if (!stopAsked) {
            report(SERVICE_RUNNING);
        }
    }
    reportServiceEvent(ServiceEvent::Started,
                       QStringLiteral("QOB-Server: Dienst gestartet, nimmt Meldungen auf "
                                      "TCP-Port 6000 an"));
    // A stop while the program started came before anyone could hear it.
    if (stopAsked) {
        requestEndFromService();
    }
}

void ServiceSession::stopped(int status) {
    endService(m_connection->dispatcher, status, 0);
}

void ServiceSession::failed(Unserved why) {
    // WSAEADDRINUSE is the system's own text for a port in use.
    endService(m_connection->dispatcher, 1,
               why == Unserved::PortTaken ? WSAEADDRINUSE : ERROR_SERVICE_ALREADY_RUNNING);
}

}  // namespace platform
