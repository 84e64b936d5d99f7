/*
 * Gives each test a fresh temporary directory, deleted with the fixture, and whole-file writes and
 * reads at one fixed path inside it.
 */
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include "TestFiles.h"
#include "platform/fake/FakePlatform.h"

// A log file in a folder of its own.
class LogFileFolder : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("QOB_Log.D00")); }
    void putFile(const QByteArray& bytes) const { ASSERT_TRUE(writeTestFile(path(), bytes)); }
    // Empty also when the file cannot be opened.
    QByteArray fileBytes() const { return readTestFile(path()); }

    platform::FakePlatform m_platform;
    QTemporaryDir m_dir;
};
