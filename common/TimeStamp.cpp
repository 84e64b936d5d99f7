#include "common/TimeStamp.h"

#include "platform/Platform.h"

QString timeStamp(const QDateTime& when) {
    platform::Platform& system = platform::current();
    const QTime time = when.time();
    // A date-time value at midnight holds no time part to show.
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0) {
        return system.shortDate(when);
    }
    return system.shortDate(when) + u' ' + system.longTime(when);
}

QString timeStamp() {
    return timeStamp(platform::current().now());
}
