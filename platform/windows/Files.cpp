#include "platform/Files.h"
#include "platform/TemporaryFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// After Qt's headers: windows.h defines many plain names as macros.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h.
#include <shlobj.h>

#include "platform/windows/Service.h"

namespace platform {

namespace error {
const int notFound = ERROR_FILE_NOT_FOUND;
const int accessDenied = ERROR_ACCESS_DENIED;
const int tooBig = ERROR_FILE_TOO_LARGE;
const int ioFailed = ERROR_READ_FAULT;
const int notAFile = ERROR_INVALID_PARAMETER;
const int isFolder = ERROR_DIRECTORY;
const int moved = ERROR_FILE_INVALID;
}  // namespace error

namespace {

// The names the shared layers pass back and forth are UTF-8: the local 8-bit form
// (QFile::encodeName) holds only the ANSI code page, and a user named outside it would
// lose every file under the profile folder.
std::wstring wide(const QByteArray& name) {
    return QDir::toNativeSeparators(QString::fromUtf8(name)).toStdWString();
}

std::wstring wide(const QString& name) {
    return QDir::toNativeSeparators(name).toStdWString();
}

int lastError() {
    const DWORD error = GetLastError();
    // A missing folder on the way is a missing file to the programs.
    return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : static_cast<int>(error);
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

private:
    HANDLE m_handle;
};

// Others may read, write, rename and delete the file meanwhile, as on POSIX: a save
// replaces a log file the program keeps open for its appends.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor of the C runtime over the handle, for the writers the shared layers pass.
int descriptorOf(Handle& handle) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_BINARY);
    if (fd >= 0) {
        handle.release();
    }
    return fd;
}

// A save killed between creating its temporary file and renaming it leaves the file
// behind; the next save of the same file takes it away.
void removeStaleTemporaries(const QFileInfo& target) {
    for (const QString& left : leftTemporaries(target)) {
        DeleteFileW(wide(left).c_str());
    }
}

QString randomLetters() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString letters;
    for (int i = 0; i < 6; ++i) {
        letters += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(36)]);
    }
    return letters;
}

// Renames the open file over the target even while others hold the target open (a log
// file the program appends to, a reader): the old file lives on for them, as on POSIX.
// False where the system or the file system cannot (before Windows 10, FAT): the plain
// rename is tried then.
bool renameOver(HANDLE file, const std::wstring& target) {
    // FILE_RENAME_INFO with its flags, whichever Windows the headers were written for.
    struct RenameInfo {
        DWORD flags;
        HANDLE rootDirectory;
        DWORD fileNameLength;
        WCHAR fileName[1];
    };
    // FileRenameInfoEx, which the headers name only for Windows 10 builds.
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    const auto nameBytes = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::vector<char> buffer(sizeof(RenameInfo) + nameBytes);
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    info->flags = kReplaceIfExists | kPosixSemantics;
    info->rootDirectory = nullptr;
    info->fileNameLength = nameBytes;
    std::memcpy(info->fileName, target.data(), nameBytes);
    return SetFileInformationByHandle(file, kRenameInfoEx, info,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
}

// Which file a name stands for: none, or one of a volume.
struct FileIdentity {
    bool exists = false;
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

Handle openToRead(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileIdentity identityOf(const Handle& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) {
        return {};
    }
    return {true, info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// What `file` holds from `from` on, up to `maxBytes` (tooBig beyond). 0 or the error.
int readFrom(HANDLE file, qint64 from, QByteArray& bytes,
             qint64 maxBytes = std::numeric_limits<qint64>::max()) {
    bytes.clear();
    LARGE_INTEGER at{};
    at.QuadPart = from;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        return lastError();
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            return lastError();
        }
        if (got == 0) {
            return 0;
        }
        if (bytes.size() + got > maxBytes) {
            return error::tooBig;
        }
        bytes.append(buffer, static_cast<int>(got));
    }
}

// Before the rename: the name still names the file the content was made from (none only
// when none was there and nothing of one was known), and what it gained goes into the new
// one. Windows replaces no file that is held open without sharing its deletion, and
// Windows before 10 and Wine keep a file removed while open under its name: the old file
// is opened here only for this moment, not across the write.
int takeUp(const FileIdentity& old, const std::wstring& target, int fd, Carry& carry) {
    const Handle named = openToRead(target);
    LARGE_INTEGER size{};
    // Truncated (copied away and emptied), it no longer holds what the content was made of.
    if (identityOf(named) != old || (!old.exists && carry.known > 0) ||
        (old.exists && (!GetFileSizeEx(named.get(), &size) || size.QuadPart < carry.known))) {
        return error::moved;
    }
    if (!old.exists) {
        return 0;
    }
    QByteArray gained;
    if (const int error = readFrom(named.get(), carry.known, gained); error != 0) {
        return error;
    }
    return putCarried(fd, gained, carry);
}

}  // namespace

int writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min<qsizetype>(left, 1 << 30));
        if (!WriteFile(handleOf(fd), data, piece, &written, nullptr)) {
            return lastError();
        }
        data += written;
        left -= written;
    }
    return 0;
}

int resolveForWriting(const QString& path, QByteArray& resolved) {
    // Links are made by administrators here; a user cannot plant one.
    resolved = QFileInfo(path).absoluteFilePath().toUtf8();
    return 0;
}

int readWholeFile(const QString& path, QByteArray& bytes, qint64 maxBytes) {
    const Handle file(CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        // A folder cannot be opened as a file; it is no file to the programs either.
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return error::notAFile;
        }
        return lastError();
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return error::notAFile;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return lastError();
    }
    if (size.QuadPart > maxBytes) {
        return error::tooBig;
    }
    return readFrom(file.get(), 0, bytes, maxBytes);
}

// A new file takes the permissions of its folder, whatever `NewFile` asks.
void removeLeftTemporaries(const QString& path) {
    QByteArray target;
    if (resolveForWriting(path, target) == 0) {
        removeStaleTemporaries(QFileInfo(QString::fromUtf8(target)));
    }
}

int replaceFileWith(const QString& path, const std::function<int(int fd)>& write, NewFile,
                    Carry* carry) {
    QByteArray targetName;
    if (const int refused = resolveForWriting(path, targetName); refused != 0) {
        return refused;
    }
    const QFileInfo target(QString::fromUtf8(targetName));
    const std::wstring targetPath = wide(target.absoluteFilePath());
    const DWORD attributes = GetFileAttributesW(targetPath.c_str());
    // A read-only file is write-protected, for administrators as well.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return error::accessDenied;
    }
    removeStaleTemporaries(target);
    // The file the content is made from, told apart from one put in its place meanwhile.
    FileIdentity old;
    if (carry != nullptr) {
        const Handle file = openToRead(targetPath);
        if (!file.valid() && lastError() != ERROR_FILE_NOT_FOUND) {
            return lastError();
        }
        old = identityOf(file);
    }
    const std::wstring temporary = wide(temporaryName(target, randomLetters()));
    // The new file takes the folder's permissions, which are the user's own where the
    // programs keep their files.
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return lastError();
    }
    const int fd = descriptorOf(file);
    if (fd < 0) {
        DeleteFileW(temporary.c_str());
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    int failed = write(fd);
    if (failed == 0 && carry != nullptr) {
        failed = takeUp(old, targetPath, fd, *carry);
    }
    if (failed == 0 && !FlushFileBuffers(handleOf(fd))) {
        failed = lastError();
    }
    const bool renamed = failed == 0 && renameOver(handleOf(fd), targetPath);
    _close(fd);
    if (failed == 0 && !renamed &&
        !MoveFileExW(temporary.c_str(), targetPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failed = lastError();
    }
    if (failed != 0) {
        DeleteFileW(temporary.c_str());
    }
    return failed;
}

int AppendFile::open(const QByteArray& resolved) {
    close();
    Handle file(CreateFileW(wide(resolved).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return lastError();
    }
    LARGE_INTEGER size{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
        return error::notAFile;
    }
    // Every write goes to the end, where the file pointer stays between writes.
    if (!SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN)) {
        return lastError();
    }
    const int fd = descriptorOf(file);
    if (fd < 0) {
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    m_fd = fd;
    return 0;
}

void AppendFile::truncate(qint64 size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    if (SetFilePointerEx(handleOf(m_fd), at, nullptr, FILE_BEGIN)) {
        SetEndOfFile(handleOf(m_fd));
    }
}

int AppendFile::look(qint64& size) const {
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(handleOf(m_fd), FileStandardInfo, &info, sizeof info)) {
        return lastError();
    }
    if (info.DeletePending || info.NumberOfLinks == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    size = info.EndOfFile.QuadPart;
    return 0;
}

bool AppendFile::isNamed(const QByteArray& resolved) const {
    const Handle named(CreateFileW(wide(resolved).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION opened{};
    BY_HANDLE_FILE_INFORMATION found{};
    return named.valid() && GetFileInformationByHandle(handleOf(m_fd), &opened) &&
           GetFileInformationByHandle(named.get(), &found) &&
           opened.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
           opened.nFileIndexHigh == found.nFileIndexHigh &&
           opened.nFileIndexLow == found.nFileIndexLow;
}

void AppendFile::sync() {
    if (m_fd >= 0) {
        FlushFileBuffers(handleOf(m_fd));
    }
}

void AppendFile::close() {
    if (m_fd >= 0) {
        _close(std::exchange(m_fd, -1));
    }
}

// A folder cannot be locked as a file can: a mutex of the session named after it stands
// in, which both programs of the user ask for.
FolderLock::FolderLock(const QString& folder) {
    const QByteArray key = QCryptographicHash::hash(
        QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).toLower().toUtf8(),
        QCryptographicHash::Sha1);
    const std::wstring name = (QStringLiteral("Local\\QOB folder ") + key.toHex()).toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex != nullptr) {
        const DWORD waited = WaitForSingleObject(mutex, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            CloseHandle(mutex);
            mutex = nullptr;
        }
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
}

FolderLock::~FolderLock() {
    if (m_handle != 0) {
        const auto mutex = reinterpret_cast<HANDLE>(m_handle);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

bool folderWritable(const QString& folder) {
    // The folder's permissions are the system's to weigh: a file made and gone at once asks.
    const std::wstring probe =
        wide(folder + QStringLiteral("/.qob-write-") + QString::number(GetCurrentProcessId()));
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

bool isSystemFolder(const QString& folder) {
    const QString path = QDir::cleanPath(folder) + u'/';
    for (const char* variable :
         {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"}) {
        const QString system =
            QDir::cleanPath(QDir::fromNativeSeparators(qEnvironmentVariable(variable)));
        if (!system.isEmpty() && path.startsWith(system + u'/', Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString userSettingsFolder() {
    // A service has no user: its files are the machine's (%ProgramData%, asked of the
    // system: a service's environment may name another folder).
    if (runsAsService()) {
        wchar_t machine[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                       machine))) {
            return QDir::fromNativeSeparators(QString::fromWCharArray(machine));
        }
    }
    const QString roaming = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    return roaming.isEmpty() ? QDir::homePath() + QStringLiteral("/AppData/Roaming") : roaming;
}

QString userStateFolder() {
    // The logs stay with the settings, as they did beside the program.
    return userSettingsFolder();
}

QStringList presetFolders() {
    // An administrator's settings are the policy key and the file beside the programs.
    return {};
}

std::optional<QString> policyValue(const QString& section, const QString& key) {
    const std::wstring path = L"Software\\Policies\\" + section.toStdWString();
    const std::wstring name = key.toStdWString();
    DWORD type = 0;
    DWORD size = 0;
    // The 64-bit view, where the programs' installers write, whichever the program is.
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), kFlags, &type, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (type == REG_DWORD) {
        DWORD number = 0;
        size = sizeof number;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), kFlags, &type, &number,
                         &size) != ERROR_SUCCESS ||
            type != REG_DWORD) {
            return std::nullopt;
        }
        return QString::number(number);
    }
    // The value may have grown since its size was asked for: ask until it fits.
    std::vector<wchar_t> text;
    LSTATUS status = ERROR_MORE_DATA;
    while (status == ERROR_MORE_DATA) {
        text.resize(size / sizeof(wchar_t) + 1);
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status = RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), kFlags, &type,
                              text.data(), &size);
    }
    // An expandable text comes expanded, under either type.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    return QString::fromWCharArray(text.data());
}

}  // namespace platform
