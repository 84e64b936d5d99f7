#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "TestFiles.h"
#include "client/ActivityLog.h"
#include "client/ServerLink.h"
#include "client/U_main.h"
#include "common/ErrorDisplay.h"
#include "common/LogView.h"
#include "platform/fake/FakePlatform.h"

using platform::FakePlatform;

inline const QString kStamp = QStringLiteral("15.12.2026 10:30:00");
inline QString stamped(const QString& text) {
    return kStamp + text;
}

// A cleaner started in a folder of its own, with its settings file there too, and the
// desktop's autostart entries in folders of the test's own.
class CleanerFixture : public ::testing::Test {
protected:
    CleanerFixture() {
        m_previousFolder = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        setApplicationTitle(QStringLiteral("Morvendel [QOB]"));
    }
    ~CleanerFixture() override {
        m_window.reset();
        QDir::setCurrent(m_previousFolder);
    }

    QString settingsPath() const { return m_dir.filePath(QStringLiteral("QOB.D00")); }
    void putFile(const QString& name, const QByteArray& bytes) const {
        ASSERT_TRUE(writeTestFile(m_dir.filePath(name), bytes));
    }
    QByteArray fileBytes(const QString& name) const { return readTestFile(m_dir.filePath(name)); }
    TF_main& start() {
        m_window = std::make_unique<TF_main>(TF_main::Options{settingsPath(), true});
        return *m_window;
    }
    // The log lines written since the call before.
    QStringList newLines() {
        const QStringList all = m_window->Memo1->lines();
        const QStringList added = all.mid(m_seen);
        m_seen = static_cast<int>(all.size());
        return added;
    }

    FakePlatform m_system;
    QTemporaryDir m_dir;
    OwnSettingsFolders m_settingsFolders{m_dir.path()};
    QString m_previousFolder;
    std::unique_ptr<TF_main> m_window;
    int m_seen = 0;
};

// Lines as written: a leading blank marks a log line behind the time stamp, "" an empty line.
inline QStringList logLines(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* line : lines) {
        const QString text = QString::fromUtf8(line);
        out.append(text.startsWith(u' ') ? stamped(text) : text);
    }
    return out;
}
