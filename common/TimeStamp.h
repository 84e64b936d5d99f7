#pragma once

#include <QDateTime>
#include <QString>

// The date in the user's short format, then, unless it is exactly midnight, a blank and
// the time in the user's long format.
QString timeStamp(const QDateTime& when);
// The time stamp of this moment.
QString timeStamp();
