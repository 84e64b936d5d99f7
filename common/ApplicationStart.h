#pragma once

#include <QApplication>
#include <memory>

// Creates the program's QApplication. Without a display to connect to, Qt would abort
// with a core dump and a page of advice; the program instead says in one line on
// standard error which display it tried and what to set, and ends with status 1.
// Qt's own texts (context menus, standard buttons) are German, as the windows are, and a
// task bar finds the program's menu entry (desktopFile, without ".desktop").
std::unique_ptr<QApplication> startApplication(int& argc, char** argv, const char* program,
                                               const QString& desktopFile);

// In a Wayland session the clipboard cleaner must run as an X11 program through
// Xwayland: a native Wayland program hears of no clipboard change while another program
// has the keyboard focus. Call before startApplication; the user's own choice of
// QT_QPA_PLATFORM stands.
void preferXwayland();
