#pragma once

#include <QString>

// Whether a program starts at its user's logon, kept where the system's own autostart
// looks: an entry of the user's own, or an administrator's for every user.
namespace platform {

struct LogonStart {
    bool on = false;
    // An administrator's entry for every user decides, and this user cannot change it.
    bool fixed = false;
};

// The state of the program called `name` ("QOB").
LogonStart logonStart(const QString& name);
// Starts `program` at each of this user's logons, or no more; returns 0 or the error.
// An administrator's entry for every user is left as it is: the user's own entry switches
// it off for him where the system allows it.
int setLogonStart(const QString& name, const QString& program, bool on);
// Where the user's own entry is kept, for what is said when it cannot be written.
QString logonStartPlace(const QString& name);

}  // namespace platform
