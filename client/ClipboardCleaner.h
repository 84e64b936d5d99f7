#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "client/ArticleNumber.h"
#include "platform/ViewerChain.h"

class ActivityLog;
class ServerLink;
namespace platform {
class Platform;
}

// A message of the clipboard viewer chain with the result its handler gives.
struct TMessage {
    unsigned Msg = 0;
    platform::WParam WParam = 0;
    platform::LParam LParam = 0;
    platform::LResult Result = 0;
};

// The cleaner's member of the clipboard viewer chain: it hears of every clipboard change,
// and puts an article number copied with blanks back without them. Knows no window: the
// window shows what it is told and counts the lines of its view for it.
class ClipboardCleaner : public QObject {
    Q_OBJECT
public:
    struct Window {
        // The length slots as the options show them at this moment.
        std::function<LengthSlots()> lengthSlots;
        // The lines, up to two, that the clipboard view shows for the text.
        std::function<int(const QString&)> viewLineCount;
    };

    ClipboardCleaner(ActivityLog& log, ServerLink& link, Window window, QObject* parent = nullptr);
    ~ClipboardCleaner() override;

    platform::Hwnd Handle() const { return m_handle; }
    platform::Hwnd FNextViewer = platform::INVALID_HANDLE_VALUE;

    bool monitoring() const { return m_monitoring; }
    void setMonitoring(bool monitoring) { m_monitoring = monitoring; }
    std::int32_t statistics() const { return m_statistics; }
    void setStatistics(std::int32_t statistics);

    void AttachToClipboard();
    void DetachFromClipboard();
    void WMDrawClipboard(TMessage& Msg);
    void WMChangeCBChain(TMessage& Msg);
    QString LastErrorText() const;
    // Switching the monitoring on starts from an empty clipboard.
    void emptyClipboard();

Q_SIGNALS:
    // The copied text for the clipboard view; an empty text when no text was copied.
    void copied(const QString& text);
    // "[before] -> [after]" of a number just cleaned.
    void cleaned(const QString& change);
    void statisticsChanged(std::int32_t statistics);

private:
    platform::LResult dispatch(unsigned message, platform::WParam wParam, platform::LParam lParam);
    void handleClipboardChange();
    void passOn(TMessage& Msg);
    void lookAgainIfMissed();

    ActivityLog& m_log;
    ServerLink& m_link;
    Window m_window;
    platform::Platform& m_system;
    platform::Hwnd m_handle = 0;
    bool m_monitoring = false;
    std::int32_t m_statistics = 0;
    // Set while this program writes the clipboard; a change handled meanwhile never
    // rewrites.
    bool m_rewriting = false;
    bool m_changeMissed = false;
    int m_lookedAgain = 0;
};
