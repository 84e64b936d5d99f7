#include "platform/LogonStart.h"

#include <QDir>
#include <string>

// After Qt's headers: windows.h defines many plain names as macros.
#include <shlobj.h>
#include <windows.h>

// What Windows starts at a logon: the values of the Run keys (the user's own, and the
// machine's for every user) and the shortcuts in the Startup folders (the user's own, as
// the installer's autostart option makes it, and the one of all users). A user cannot
// switch off the machine's entries for himself: they are the administrator's.
namespace platform {

namespace {

const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool hasRunValue(HKEY root, const QString& name) {
    const std::wstring value = name.toStdWString();
    return RegGetValueW(root, kRunKey, value.c_str(),
                        RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

QString startupShortcut(int folder, const QString& name) {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
        return {};
    }
    return QDir::fromNativeSeparators(QString::fromWCharArray(path)) + u'/' + name +
           QStringLiteral(".lnk");
}

// The shortcut itself: Qt would look at what it points to.
bool exists(const QString& path) {
    return !path.isEmpty() &&
           GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str()) !=
               INVALID_FILE_ATTRIBUTES;
}

}  // namespace

LogonStart logonStart(const QString& name) {
    if (hasRunValue(HKEY_LOCAL_MACHINE, name) ||
        exists(startupShortcut(CSIDL_COMMON_STARTUP, name))) {
        return {true, true};
    }
    return {hasRunValue(HKEY_CURRENT_USER, name) || exists(startupShortcut(CSIDL_STARTUP, name)),
            false};
}

int setLogonStart(const QString& name, const QString& program, bool on) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return static_cast<int>(status);
    }
    const std::wstring value = name.toStdWString();
    if (on) {
        const std::wstring command =
            (u'"' + QDir::toNativeSeparators(program) + u'"').toStdWString();
        status = RegSetValueExW(key, value.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, value.c_str());
        if (status == ERROR_FILE_NOT_FOUND) {
            status = ERROR_SUCCESS;
        }
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || on) {
        return static_cast<int>(status);
    }
    // The shortcut the installer's option put there for the user who installed.
    const QString shortcut = startupShortcut(CSIDL_STARTUP, name);
    if (exists(shortcut) &&
        !DeleteFileW(QDir::toNativeSeparators(shortcut).toStdWString().c_str())) {
        return static_cast<int>(GetLastError());
    }
    return 0;
}

QString logonStartPlace(const QString& name) {
    return QStringLiteral(
               "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\") +
           name;
}

}  // namespace platform
