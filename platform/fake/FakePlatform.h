#pragma once

#include <QDateTime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/ChainKeepingPlatform.h"

namespace platform {

// The test backend: a scripted clipboard and viewer chain, a clock the test sets, a
// fixed computer name and message boxes that are recorded and answered at once.
// Installs itself for its lifetime.
class FakePlatform final : public ChainKeepingPlatform {
public:
    FakePlatform();
    ~FakePlatform() override;

    // --- what another program does to the clipboard; the chain hears of each change.
    void copyText(const QString& text);
    void copyWithoutText();
    // Opening fails with this error code while it is not 0.
    int refuseOpenWith = 0;
    // As the desktop does it: opening never waits for another opener, and every emptying
    // and writing tells the viewers at once, inside the call.
    bool notifyInsideWrites = false;
    // The next this many emptyings and writes are refused, as the X server refuses an owner
    // older than the current one, and the viewers hear of a change all the same.
    int refuseWrites = 0;
    // Another program's copy lands while the next write is under way: that write does not
    // take (the server refused it, or the newer owner replaced it before it was confirmed),
    // the clipboard holds this text and the viewers hear of it.
    std::optional<QString> copyDuringNextWrite;
    // The clipboard as it is now: text, or nothing when it holds no text.
    std::optional<QString> held() const { return m_text; }

    // --- other viewers in the chain. Each joins in front of the chain, passes every
    // message on like a well-behaved viewer and answers with `result`.
    struct Viewer {
        Hwnd handle = 0;
        Hwnd next = 0;
        LResult result = 0;
        std::vector<unsigned> received;
    };
    Viewer& addViewer(LResult result = 0);
    void removeViewer(Viewer& viewer);
    // The next joining of the chain gives 0 and leaves this error code.
    int failNextSetViewerWith = 0;

    // --- other services
    std::map<QString, std::uint16_t> atoms;
    std::optional<QString> computerNameValue = QStringLiteral("PC01");
    QDateTime clock;
    struct Box {
        QString caption;
        QString text;
        MessageIcon icon;
    };
    std::vector<Box> boxes;
    // Runs while a box is open, as the user would act then.
    std::function<void(const Box&)> whileBoxOpen;

    bool isClipboardTextAvailable() override;
    bool openClipboard() override;
    QString clipboardText() override;
    bool emptyClipboard() override;
    bool setClipboardText(const QString& text) override;
    void closeClipboard() override;
    Hwnd setClipboardViewer(Hwnd window) override;

    std::uint16_t globalFindAtom(const QString& name) override;
    std::optional<std::uint16_t> claimGlobalAtom(const QString& name) override;
    void globalDeleteAtom(std::uint16_t atom) override;

    std::optional<QString> computerName() override { return computerNameValue; }
    QString errorText(int code) override;

    QDateTime now() override { return clock; }
    QString shortDate(const QDateTime& when) override;
    QString longTime(const QDateTime& when) override;

    void messageBox(const QString& caption, const QString& text, MessageIcon icon) override;

private:
    std::optional<QString> m_text;
    bool write(std::optional<QString> next);
    int m_openCount = 0;
    bool m_changedWhileOpen = false;
    std::map<Hwnd, std::unique_ptr<Viewer>> m_viewers;
    std::uint16_t m_nextAtom = 0xC000;
    // The entries this program claimed itself.
    std::set<std::uint16_t> m_claimed;
};

}  // namespace platform
