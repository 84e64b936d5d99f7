#pragma once

#include <QApplication>
#include <memory>

// Creates the program's QApplication. Without a display to connect to, Qt would abort
// with a core dump and a page of advice; the program instead says in one line on
// standard error which display it tried and what to set, and ends with status 1.
// Qt's own texts (context menus, standard buttons) are German, as the windows are, and a
// task bar finds the program's menu entry (desktopFile, without ".desktop").
//
// The command line configures nothing (QOB_Server's "--service" is taken by its main before
// this): "--help" prints `usage`, "--version" the version,
// each on standard output, and the program ends with status 0 before any display or file is
// touched; any other argument ends it with status 2 and one line on standard error.
std::unique_ptr<QApplication> startApplication(int& argc, char** argv, const char* program,
                                               const QString& desktopFile, const QByteArray& usage);
