#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <utility>

#include "TestFiles.h"
#include "platform/fake/FakePlatform.h"

// A file of the given name in a folder of its own, the platform faked.
class FileInFolder : public ::testing::Test {
protected:
    explicit FileInFolder(QString name) : m_name(std::move(name)) {}
    QString path() const { return m_dir.filePath(m_name); }
    void putFile(const QByteArray& bytes) const { ASSERT_TRUE(writeTestFile(path(), bytes)); }
    QByteArray fileBytes() const { return readTestFile(path()); }

    platform::FakePlatform m_platform;
    QTemporaryDir m_dir;

private:
    QString m_name;
};
