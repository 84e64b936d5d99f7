#pragma once

#include <QString>
#include <QStringView>

// The messages a cleaner reports, in the one spelling both programs use: the cleaner
// sends them, the server's overview counts by them.
namespace report {

inline constexpr QStringView kOnline = u"ONLINE";
inline constexpr QStringView kOffline = u"OFFLINE";
inline constexpr QStringView kEnding = u"Beenden...";
inline constexpr QStringView kMonitoringOn = u"QOB aktiviert";
inline constexpr QStringView kMonitoringOff = u"QOB deaktiviert";
// What ends the failure's message, after "(<time stamp>".
inline constexpr QStringView kFailureEnding = u") Fehler Zwischenablage!";
// What stands between the copied line and the cleaned one in a rewrite's message.
inline constexpr QStringView kRewriteArrow = u"] -> [";

// "[<copied line>] -> [<the line without blanks>]"
inline QString rewrite(const QString& copied, const QString& cleaned) {
    QString message(u'[');
    message.append(copied).append(kRewriteArrow).append(cleaned).append(u']');
    return message;
}
// "(<time stamp>) Fehler Zwischenablage!"
inline QString failure(const QString& stamp) {
    QString message(u'(');
    message.append(stamp).append(kFailureEnding);
    return message;
}
inline bool isRewrite(QStringView message) {
    return message.endsWith(u']') && message.contains(kRewriteArrow);
}

}  // namespace report
