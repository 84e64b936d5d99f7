#pragma once

#include <QByteArray>
#include <QString>

// What the start of the programs knows of the system they run on; each backend has its own.
namespace platform {

// The one line for standard error when `program` reaches no display: which display it
// tried and what to set.
QByteArray noDisplayLine(const char* program);

// Before the application starts, for the clipboard cleaner: a display connection on which
// it hears of the copies other programs make. The user's own choice stands.
void chooseClipboardDisplay();
// Once the application has started: why the clipboard cannot be watched on the display it
// got; empty when it can.
QString clipboardUnwatchable();

// For the server's help text: how it runs as a service here (after a comma), or nothing.
QString serviceHint();

}  // namespace platform
