#include <gtest/gtest.h>

// The Win32 backend on the system itself (under Wine on Linux): the contract every backend
// keeps (contract/ClipboardContractTest.cpp), and what only this system has. Another
// program is stood in for by a window of this process that uses the clipboard through
// Win32 alone.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "contract/ClipboardContract.h"
#include "platform/Files.h"
#include "platform/LogonStart.h"
#include "platform/windows/WindowsPlatform.h"

#include <shlobj.h>
#include <windows.h>

namespace {

using platform::Hwnd;
using platform::WindowsPlatform;

// What another program does: its own window, its own opening of the clipboard.
class Win32Program final : public OtherProgram {
public:
    Win32Program()
        : m_window(CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr)) {}
    ~Win32Program() override { DestroyWindow(m_window); }

    bool copy(const QString& text) override { return copyWith(text, 0); }
    bool copySecret(const QString& text) override {
        return copyWith(text,
                        RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"));
    }
    QString paste() override {
        if (!OpenClipboard(m_window)) {
            return QStringLiteral("<not opened>");
        }
        QString text = QStringLiteral("<no text>");
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
            text = QString::fromWCharArray(static_cast<const wchar_t*>(GlobalLock(data)));
            GlobalUnlock(data);
        }
        CloseClipboard();
        return text;
    }

    // The text, and beside it a format with a DWORD (the marks clipboard tools look for).
    bool copyWith(const QString& text, UINT extraFormat) {
        if (!OpenClipboard(m_window)) {
            return false;
        }
        EmptyClipboard();
        const size_t bytes = (static_cast<size_t>(text.size()) + 1) * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        std::memcpy(GlobalLock(memory), text.utf16(), bytes);
        GlobalUnlock(memory);
        SetClipboardData(CF_UNICODETEXT, memory);
        if (extraFormat != 0) {
            HGLOBAL mark = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
            *static_cast<DWORD*>(GlobalLock(mark)) = 0;
            GlobalUnlock(mark);
            SetClipboardData(extraFormat, mark);
        }
        return CloseClipboard();
    }
    bool holdOpen() { return OpenClipboard(m_window); }
    void letGo() { CloseClipboard(); }

private:
    HWND m_window;
};

class WindowsPlatformTest : public ::testing::Test {
protected:
    WindowsPlatformTest() {
        m_window = m_system.createWindow([this](unsigned message, platform::WParam wParam,
                                                platform::LParam lParam) -> platform::LResult {
            m_messages.push_back(message);
            // A well-behaved viewer passes each message on.
            if (message == WM_CHANGECBCHAIN && static_cast<Hwnd>(wParam) == m_next) {
                m_next = static_cast<Hwnd>(lParam);
            } else if (m_next != 0) {
                return m_system.sendMessage(m_next, message, wParam, lParam);
            }
            return 0;
        });
    }
    ~WindowsPlatformTest() override {
        m_system.changeClipboardChain(m_window, m_next);
        m_system.destroyWindow(m_window);
    }

    QString readText() { return readClipboardText(m_system); }

    WindowsPlatform m_system;
    Hwnd m_window = 0;
    Hwnd m_next = 0;
    std::vector<unsigned> m_messages;
};

// The cleaner's handler runs while it joins, before it knows its next viewer, and what it
// does then may fail: joining has still succeeded.
TEST_F(WindowsPlatformTest, JoiningSucceedsWhateverTheNewViewersHandlerLeft) {
    const Hwnd viewer = m_system.createWindow([](unsigned, platform::WParam, platform::LParam) {
        SendMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xFFFFFFFF)),
                     WM_DRAWCLIPBOARD, 0, 0);
        return platform::LResult{0};
    });
    ASSERT_NE(viewer, 0u);
    const Hwnd next = m_system.setClipboardViewer(viewer);
    EXPECT_EQ(m_system.lastError(), 0);
    EXPECT_TRUE(m_system.changeClipboardChain(viewer, next));
    m_system.destroyWindow(viewer);
}

// Under Wine the system's clipboard is the X display's: a Linux program's copy reaches the
// chain, and the rewrite reaches Linux programs.
bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Starts a shell script on the Linux side, through Wine's start.
bool runOnLinux(const QTemporaryDir& folder, const QByteArray& script) {
    QFile file(folder.filePath(QStringLiteral("script.sh")));
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size()) {
        return false;
    }
    file.close();
    const QString unixPath = folder.filePath(QStringLiteral("script.sh")).mid(2);
    return QProcess::execute(QStringLiteral("start.exe"),
                             {QStringLiteral("/wait"), QStringLiteral("/unix"),
                              QStringLiteral("/bin/sh"), unixPath}) == 0;
}

TEST_F(WindowsPlatformTest, CopiesOfLinuxProgramsArriveAndTheRewriteReachesThem) {
    if (!underWine()) {
        GTEST_SKIP() << "xclip is the other program only under Wine";
    }
    QTemporaryDir folder(QStringLiteral("Z:/tmp/qob-wine-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QByteArray unixFolder = folder.path().mid(2).toUtf8();
    m_next = m_system.setClipboardViewer(m_window);
    const size_t before = m_messages.size();
    ASSERT_TRUE(runOnLinux(folder, "printf '96 12 345 678' | xclip -selection clipboard -i\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_messages.size() > before; }, 5000));
    EXPECT_EQ(readText(), QStringLiteral("96 12 345 678"));

    ASSERT_TRUE(m_system.openClipboard());
    m_system.emptyClipboard();
    ASSERT_TRUE(m_system.setClipboardText(QStringLiteral("9612345678")));
    m_system.closeClipboard();
    // Wine hands the text to the X server a moment after the clipboard is closed.
    ASSERT_TRUE(runOnLinux(folder,
                           "for i in $(seq 50); do\n"
                           "  xclip -selection clipboard -o > '" +
                               unixFolder + "/pasted' 2>'" + unixFolder +
                               "/errors'\n"
                               "  grep -q 9612345678 '" +
                               unixFolder +
                               "/pasted' && break\n"
                               "  sleep 0.1\n"
                               "done\n"));
    // Wine's start does not wait for a Linux program.
    QByteArray pasted;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(folder.filePath(QStringLiteral("pasted")));
            pasted = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return pasted == "9612345678";
        },
        10000))
        << "pasted: " << pasted.toStdString();
}

TEST_F(WindowsPlatformTest, AClipboardHeldOpenOrMarkedSecretGivesNoText) {
    Win32Program other;
    ASSERT_TRUE(other.copy(QStringLiteral("12 34 567")));
    ASSERT_TRUE(other.holdOpen());
    EXPECT_FALSE(m_system.openClipboard());
    EXPECT_NE(m_system.lastError(), 0);
    EXPECT_FALSE(m_system.errorText(m_system.lastError()).isEmpty());
    other.letGo();
    EXPECT_EQ(readText(), QStringLiteral("12 34 567"));

    // One that lets go within a moment (a clipboard history reading the copy) refuses
    // nothing.
    std::atomic<bool> holding = false;
    std::thread briefly([&holding] {
        Win32Program reader;
        EXPECT_TRUE(reader.holdOpen());
        holding = true;
        Sleep(30);
        reader.letGo();
    });
    while (!holding) {
        Sleep(1);
    }
    EXPECT_TRUE(m_system.openClipboard());
    m_system.closeClipboard();
    briefly.join();

    for (const wchar_t* mark :
         {L"ExcludeClipboardContentFromMonitorProcessing", L"CanIncludeInClipboardHistory"}) {
        ASSERT_TRUE(other.copyWith(QStringLiteral("12 34 567"), RegisterClipboardFormatW(mark)));
        EXPECT_FALSE(m_system.isClipboardTextAvailable())
            << QString::fromWCharArray(mark).toStdString();
    }
}

TEST_F(WindowsPlatformTest, AnAtomHeldByAnotherProgramOrLeftByOneIsNotOurs) {
    const QString name = QStringLiteral("QOB-Server Test");
    const std::optional<std::uint16_t> atom = m_system.claimGlobalAtom(name);
    ASSERT_TRUE(atom && *atom != 0);
    {
        // Another program of the session claims in vain.
        WindowsPlatform another;
        EXPECT_EQ(another.claimGlobalAtom(name), std::nullopt);
        platform::install(&m_system);
    }
    m_system.globalDeleteAtom(*atom);
    EXPECT_EQ(m_system.globalFindAtom(name), 0);
    // An entry left by a program that ended without its teardown blocks no later start.
    const ATOM left = GlobalAddAtomW(L"QOB-Server Test");
    ASSERT_NE(left, 0);
    EXPECT_EQ(m_system.globalFindAtom(name), 0);
    const std::optional<std::uint16_t> again = m_system.claimGlobalAtom(name);
    ASSERT_TRUE(again && *again != 0);
    EXPECT_EQ(m_system.globalFindAtom(name), *again);
    m_system.globalDeleteAtom(*again);
    GlobalDeleteAtom(left);
}

// A profile folder may hold letters outside the ANSI code page (a user named in Cyrillic
// on a German system): the files under it are read, replaced and appended to all the same.
TEST(WindowsFilesTest, NamesOutsideTheCodePageAreKept) {
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString folder = top.filePath(QStringLiteral("Протокол Łódź"));
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_TRUE(platform::folderWritable(folder));
    const QString settings = folder + QStringLiteral("/QOB.D00");
    ASSERT_EQ(platform::replaceFile(settings, "[QOB]\r\n"), 0);
    QByteArray bytes;
    ASSERT_EQ(platform::readWholeFile(settings, bytes), 0);
    EXPECT_EQ(bytes, "[QOB]\r\n");

    QByteArray resolved;
    ASSERT_EQ(platform::resolveForWriting(folder + QStringLiteral("/QOB_Log.D00"), resolved), 0);
    {
        platform::AppendFile log;
        ASSERT_EQ(log.open(resolved), 0);
        ASSERT_EQ(log.write("Zeile\r\n"), 0);
        qint64 size = 0;
        EXPECT_EQ(log.look(size), 0);
        EXPECT_EQ(size, 7);
        EXPECT_TRUE(log.isNamed(resolved));
    }
    QFile written(folder + QStringLiteral("/QOB_Log.D00"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "Zeile\r\n");
}

// What Windows starts at a logon besides the user's Run value: the installer's shortcut in
// the user's Startup folder, which the user may take away, and the machine's entries for
// every user, which are the administrator's.
TEST(WindowsLogonStartTest, TheInstallersAndTheMachinesEntriesCount) {
    const QString name = QStringLiteral("QOB-Test");
    const std::wstring value = name.toStdWString();
    const auto folder = [](int which) {
        wchar_t path[MAX_PATH];
        EXPECT_EQ(SHGetFolderPathW(nullptr, which, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        return QDir::fromNativeSeparators(QString::fromWCharArray(path));
    };
    ASSERT_TRUE(QDir().mkpath(folder(CSIDL_STARTUP)));
    const QString shortcut = folder(CSIDL_STARTUP) + u'/' + name + QStringLiteral(".lnk");
    {
        QFile file(shortcut);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(platform::logonStart(name).on);
    EXPECT_FALSE(platform::logonStart(name).fixed);
    ASSERT_EQ(platform::setLogonStart(name, {}, false), 0);
    EXPECT_FALSE(QFile::exists(shortcut));
    EXPECT_FALSE(platform::logonStart(name).on);

    const wchar_t* run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring command = L"\"C:\\QOB\\QOB.exe\"";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, run, value.c_str(), REG_SZ, command.c_str(),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_TRUE(platform::logonStart(name).on);
    EXPECT_TRUE(platform::logonStart(name).fixed);
    EXPECT_EQ(RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, run, value.c_str()), ERROR_SUCCESS);

    ASSERT_EQ(platform::setLogonStart(name, QStringLiteral("C:/Program Files/QOB/QOB.exe"), true),
              0);
    wchar_t written[MAX_PATH];
    DWORD size = sizeof written;
    ASSERT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, run, value.c_str(), RRF_RT_REG_SZ, nullptr, written, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(QString::fromWCharArray(written),
              QStringLiteral("\"C:\\Program Files\\QOB\\QOB.exe\""));
    ASSERT_EQ(platform::setLogonStart(name, {}, false), 0);
    EXPECT_FALSE(platform::logonStart(name).on);
}

// An administrator's settings in the policy key, as Group Policy or an MSI writes them: texts
// of any length, expandable ones expanded, and numbers; a value of another type is none.
TEST(WindowsPolicyTest, TextsAndNumbersOfThePolicyKeyAreRead) {
    const QString section = QStringLiteral("QOB-Test");
    const std::wstring key = L"Software\\Policies\\QOB-Test";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    EXPECT_EQ(platform::policyValue(section, QStringLiteral("Server_IP")), std::nullopt)
        << "no key";
    const auto setText = [&key](const wchar_t* name, DWORD type, const std::wstring& text) {
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, type, text.c_str(),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    ASSERT_EQ(setText(L"Server_IP", REG_SZ, L"10.0.0.5"), ERROR_SUCCESS);
    const std::wstring longText(5000, L'x');
    ASSERT_EQ(setText(L"PC-Name", REG_SZ, longText), ERROR_SUCCESS);
    ASSERT_EQ(setText(L"Logging", REG_BINARY, L"1"), ERROR_SUCCESS);
    ASSERT_EQ(setText(L"Server_Metrics", REG_EXPAND_SZ, L"%SystemRoot%\\QOB"), ERROR_SUCCESS);
    const DWORD number = 45;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Reconnect", REG_DWORD, &number,
                              sizeof number),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::policyValue(section, QStringLiteral("Server_IP")),
              QStringLiteral("10.0.0.5"));
    EXPECT_EQ(platform::policyValue(section, QStringLiteral("PC-Name")),
              QString::fromStdWString(longText));
    EXPECT_EQ(platform::policyValue(section, QStringLiteral("Reconnect")), QStringLiteral("45"));
    EXPECT_EQ(platform::policyValue(section, QStringLiteral("Logging")), std::nullopt);
    EXPECT_EQ(platform::policyValue(section, QStringLiteral("Server_Metrics")),
              qEnvironmentVariable("SystemRoot") + QStringLiteral("\\QOB"));
    EXPECT_EQ(platform::policyValue(section, QStringLiteral("Statistik")), std::nullopt);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
}

}  // namespace

ClipboardSystem makeClipboardSystem() {
    return {std::make_unique<WindowsPlatform>(), std::make_unique<Win32Program>()};
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
