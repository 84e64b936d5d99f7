#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// Starts a copy of the program in a folder of its own (a program keeps its settings beside
// itself), headless, with its output thrown away.
inline void startHeadless(QProcess& process, const QString& program, const QTemporaryDir& folder,
                          const QStringList& arguments = {}) {
    const QString copy = folder.filePath(QFileInfo(program).fileName());
    QFile::copy(program, copy);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(copy, arguments);
    process.waitForStarted();
}
