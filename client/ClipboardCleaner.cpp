#include "client/ClipboardCleaner.h"

#include <limits>

#include <QScopedValueRollback>
#include <QTimer>
#include <utility>

#include "client/ActivityLog.h"
#include "client/ServerLink.h"
#include "common/ErrorDisplay.h"
#include "common/Failure.h"
#include "common/ReportTexts.h"
#include "common/TimeStamp.h"
#include "platform/Platform.h"

namespace {

// The article-number checks in the order CheckArticleNumber decides them: the line that
// ends the handling where one fails (after an extended one, for some), and the extended
// line for one passed.
struct CheckStep {
    TArticleCheck failing;
    const char* failedExtended;
    const char* failed;
    const char* passed;
};
constexpr CheckStep kCheckSteps[] = {
    {TArticleCheck::acNoBlank, nullptr, " Log-> Kein Leerzeichen -> exit",
     " Log-> Bedingung: mindestens 1 Leerzeichen"},
    {TArticleCheck::acHyphenOrSlash, " Log-> Bedingung: - oder / enthalten",
     " Log-> evtl. Kennzeichen -> exit", " Log-> Bedingung: KEIN - oder / enthalten"},
    {TArticleCheck::acNoDigit, nullptr, " Log-> Keine Zahlen -> exit",
     " Log-> Bedingung: Zahlen enthalten"},
    {TArticleCheck::acLowercase, nullptr, " Log-> Kleinbuchstaben -> exit",
     " Log-> Bedingung: Keine Kleinbuchstaben"},
};

// A copy that overtook a rewrite is looked at again once the clipboard has settled.
constexpr int kLookAgainDelayMs = 100;
constexpr int kMaxLooksAgain = 3;

// Opens the clipboard for one read or write and closes it on every way out.
class OpenClipboard {
public:
    explicit OpenClipboard(platform::Platform& clipboard, const ClipboardCleaner& cleaner)
        : m_clipboard(clipboard) {
        if (!m_clipboard.openClipboard()) {
            throw Failure(QStringLiteral("Zwischenablage kann nicht geöffnet werden: ") +
                          cleaner.LastErrorText());
        }
    }
    ~OpenClipboard() { m_clipboard.closeClipboard(); }
    OpenClipboard(const OpenClipboard&) = delete;
    OpenClipboard& operator=(const OpenClipboard&) = delete;

private:
    platform::Platform& m_clipboard;
};

}  // namespace

ClipboardCleaner::ClipboardCleaner(ActivityLog& log, ServerLink& link, Window window,
                                   QObject* parent)
    : QObject(parent),
      m_log(log),
      m_link(link),
      m_window(std::move(window)),
      m_system(platform::current()) {
    m_handle = m_system.createWindow(
        [this](unsigned message, platform::WParam wParam, platform::LParam lParam) {
            return dispatch(message, wParam, lParam);
        });
}

ClipboardCleaner::~ClipboardCleaner() {
    m_system.destroyWindow(m_handle);
}

void ClipboardCleaner::setStatistics(std::int32_t statistics) {
    m_statistics = statistics;
    Q_EMIT statisticsChanged(m_statistics);
}

platform::LResult ClipboardCleaner::dispatch(unsigned message, platform::WParam wParam,
                                             platform::LParam lParam) {
    TMessage msg{message, wParam, lParam, 0};
    guarded([this, &msg] {
        if (msg.Msg == platform::WM_DRAWCLIPBOARD) {
            WMDrawClipboard(msg);
        } else if (msg.Msg == platform::WM_CHANGECBCHAIN) {
            WMChangeCBChain(msg);
        }
    });
    return msg.Result;
}

QString ClipboardCleaner::LastErrorText() const {
    return m_system.errorText(m_system.lastError()).left(256);
}

void ClipboardCleaner::emptyClipboard() {
    OpenClipboard open(m_system, *this);
    m_system.emptyClipboard();
}

void ClipboardCleaner::AttachToClipboard() {
    m_log.logE(QStringLiteral(" Log-> AttachToClipboard"));
    if (FNextViewer != platform::INVALID_HANDLE_VALUE) {
        return;
    }
    FNextViewer = m_system.setClipboardViewer(Handle());
    m_log.logE(QStringLiteral(" Log-> FNextViewer := SetClipboardViewer(Handle);"));
    if (FNextViewer != 0 || m_system.lastError() == 0) {
        return;
    }
    m_log.logE(QStringLiteral(" Log-> GetLastError <> 0"));
    if (m_link.reporting()) {
        m_link.report(LastErrorText());
    } else {
        m_log.plainLine(LastErrorText());
    }
}

void ClipboardCleaner::DetachFromClipboard() {
    if (FNextViewer == platform::INVALID_HANDLE_VALUE) {
        return;
    }
    m_log.logE(QStringLiteral(" Log-> FNextViewer <> INVALID_HANDLE_VALUE"));
    m_system.changeClipboardChain(Handle(), FNextViewer);
    FNextViewer = platform::INVALID_HANDLE_VALUE;
}

void ClipboardCleaner::WMChangeCBChain(TMessage& Msg) {
    m_log.logE(QStringLiteral(" Log-> WMChangeCBChain"));
    if (Msg.WParam == FNextViewer) {
        m_log.logE(QStringLiteral(" Log-> Msg.Remove = FNextViewer"));
        FNextViewer = static_cast<platform::Hwnd>(Msg.LParam);
        Msg.Result = 0;
    } else if (FNextViewer != 0) {
        Msg.Result =
            m_system.sendMessage(FNextViewer, platform::WM_CHANGECBCHAIN, Msg.WParam, Msg.LParam);
        m_log.logE(QStringLiteral(" Log-> ELSE -> FNextViewer <> 0"));
    }
}

void ClipboardCleaner::passOn(TMessage& Msg) {
    if (FNextViewer != 0) {
        Msg.Result = m_system.sendMessage(FNextViewer, Msg.Msg, Msg.WParam, Msg.LParam);
    }
}

void ClipboardCleaner::WMDrawClipboard(TMessage& Msg) {
    const bool outermost = !m_rewriting;
    try {
        handleClipboardChange();
    } catch (...) {
        m_log.logA(QStringLiteral(" Fehler Zwischenablage!"));
        m_log.emptyLine();
        m_link.report(report::failure(timeStamp()));
    }
    // The next viewer hears of every change, whatever became of this one.
    passOn(Msg);
    if (outermost) {
        lookAgainIfMissed();
    }
}

void ClipboardCleaner::lookAgainIfMissed() {
    if (!std::exchange(m_changeMissed, false)) {
        m_lookedAgain = 0;
        return;
    }
    // A clipboard whose writes keep being refused is given up after a few looks; the
    // next copy starts afresh.
    if (m_lookedAgain >= kMaxLooksAgain) {
        m_lookedAgain = 0;
        return;
    }
    ++m_lookedAgain;
    QTimer::singleShot(kLookAgainDelayMs, this, [this] {
        if (m_monitoring) {
            dispatch(platform::WM_DRAWCLIPBOARD, 0, 0);
        }
    });
}

// One clipboard change. Each handling keeps its own candidate and cleaned text, so a
// change handled inside it (the rewrite causes one) does not disturb it.
void ClipboardCleaner::handleClipboardChange() {
    if (!m_system.isClipboardTextAvailable()) {
        Q_EMIT copied(QString());
        return;
    }
    m_log.logE(QStringLiteral(" Log-> ClpBrd.HasFormat(CF_TEXT)"));
    QString text;
    {
        OpenClipboard open(m_system, *this);
        text = m_system.clipboardText();
    }
    // The view breaks lines at CR LF, CR and LF alike.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    Q_EMIT copied(text);
    if (m_window.viewLineCount(text) != 1) {
        return;
    }
    m_log.logE(QStringLiteral(" Log-> Bedingung: Nur 1 Zeile"));
    // The text itself: the view's plain text would show a no-break space as a blank.
    m_log.logA(QStringLiteral(" Log-> ClipBoard: ") + text);

    const QString candidate = text.section(u'\n', 0, 0);
    const LengthSlots lengthSlots = m_window.lengthSlots();
    const std::optional<int> slot = FindLengthSlot(candidate, lengthSlots);
    if (!slot) {
        return;
    }
    m_log.logE(QStringLiteral(" Log-> Bedingung: ") +
               lengthSlots[static_cast<size_t>(*slot - 1)].lengthText + QStringLiteral(" Stellig"));

    const TArticleCheck check = CheckArticleNumber(candidate);
    for (const CheckStep& step : kCheckSteps) {
        if (check == step.failing) {
            if (step.failedExtended != nullptr) {
                m_log.logE(QString::fromUtf8(step.failedExtended));
            }
            m_log.logA(QString::fromUtf8(step.failed));
            m_log.emptyLine();
            return;
        }
        m_log.logE(QString::fromUtf8(step.passed));
    }
    if (m_rewriting) {
        // This change came while this program wrote the clipboard, yet it is not what was
        // written: the write was refused, or another copy overtook it. Rewriting from in
        // here could go on for ever; the clipboard is looked at again once the rewrite
        // is over.
        m_changeMissed = true;
        return;
    }

    const QString cleanedText = RemoveBlanks(candidate);
    const QString change = report::rewrite(candidate, cleanedText);
    Q_EMIT cleaned(change);
    {
        // The changes the rewrite causes are handled inside it, up to the closing.
        const QScopedValueRollback rewriting(m_rewriting, true);
        OpenClipboard open(m_system, *this);
        m_system.emptyClipboard();
        if (!m_system.setClipboardText(cleanedText)) {
            throw Failure(QStringLiteral("Zwischenablage kann nicht beschrieben werden: ") +
                          LastErrorText());
        }
    }
    // Reported once the clipboard took it: the server hears of what was done, and the
    // rewrite never waits for it.
    m_link.report(change);
    m_log.logE(QStringLiteral(" Log-> NEU: ") + cleanedText);
    if (m_log.extended()) {
        m_log.emptyLine();
    }
    // The settings file keeps the count as a signed 32-bit number: at its end it stays.
    if (m_statistics < std::numeric_limits<std::int32_t>::max()) {
        setStatistics(m_statistics + 1);
    }
}
