#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tev::test {

inline QByteArray ReadFile(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteFile(const QString& file, const QByteArray& data) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A fresh folder per test, with small helpers to read and write files in it.
class TempDirTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;

    QString path(const QString& name) const { return tmp.path() + QLatin1Char('/') + name; }

    static QByteArray readAll(const QString& file) { return ReadFile(file); }
    static void writeAll(const QString& file, const QByteArray& data) { WriteFile(file, data); }
};

} // namespace tev::test
