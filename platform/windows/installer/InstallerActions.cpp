// The Windows Installer package's own actions (scripts/make-msi puts this library into its
// Binary table). A program that runs from the folder being changed holds its files, and one
// killed by the installer would lose what its teardown keeps: the programs end the way they
// end with the session, before any file is replaced or removed, as the NSIS installer ends
// them.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

namespace {

// Both programs' hidden windows that hear of the end of the session, each titled with its
// program's name.
constexpr wchar_t kSessionWindow[] = L"QOB end of session";
constexpr wchar_t kCleaner[] = L"QOB";
// As long as the end of a session waits for a program, and as long again for its process.
constexpr DWORD kPatienceMs = 15000;
constexpr int kMostWindows = 64;

struct Found {
    HWND windows[kMostWindows];
    int count = 0;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto& found = *reinterpret_cast<Found*>(context);
    wchar_t name[64];
    if (GetClassNameW(window, name, 64) > 0 && lstrcmpW(name, kSessionWindow) == 0 &&
        found.count < kMostWindows) {
        found.windows[found.count++] = window;
    }
    return TRUE;
}

bool isCleaner(HWND window) {
    wchar_t title[8];
    return GetWindowTextW(window, title, 8) > 0 && lstrcmpW(title, kCleaner) == 0;
}

// Told of the end of the session, the program runs its teardown and ends; a program that
// does not answer or does not end is left to the installer's own handling of files in use.
void endThroughTeardown(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, kPatienceMs, &answer);
    if (process != nullptr) {
        WaitForSingleObject(process, kPatienceMs);
        CloseHandle(process);
    }
}

}  // namespace

// Ends the programs of this session; QOB_WAS_RUNNING tells the package to start QOB again
// for its user once the installation is done. An installation goes on whatever this finds.
extern "C" __declspec(dllexport) UINT __stdcall EndPrograms(MSIHANDLE install) {
    Found found;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
    bool cleanerRan = false;
    for (int i = 0; i < found.count; ++i) {
        cleanerRan = cleanerRan || isCleaner(found.windows[i]);
        endThroughTeardown(found.windows[i]);
    }
    if (cleanerRan) {
        MsiSetPropertyW(install, L"QOB_WAS_RUNNING", L"1");
    }
    return ERROR_SUCCESS;
}
