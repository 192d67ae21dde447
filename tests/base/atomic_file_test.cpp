/*
 * Checks that replacing a file whole leaves a complete old or new text and keeps the file's
 * permissions. One test forks a child that saves two texts in turn over the same path, kills it
 * after a short random wait and compares what is left with both texts. The other rewrites an
 * owner-only file. Both work inside the fixture's temporary folder.
 */
#include "base/atomic_file.h"
#include "base/ini_file.h"
#include "support/temp_dir.h"

#include <QRandomGenerator>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tev {
namespace {

class AtomicFile : public test::TempDirTest {};

// 40 sections of 60 keys with 40 characters each give 96,000 characters of values, so a write
// takes long enough for a kill to land within it.
QByteArray bigIni(char fill) {
    IniFile ini(QString{});
    for (int s = 0; s < 40; ++s)
        for (int k = 0; k < 60; ++k)
            ini.writeString(QStringLiteral("S%1").arg(s), QStringLiteral("Key%1").arg(k), QString(40, QLatin1Char(fill)));
    return ini.serialize();
}

// A writer killed at a random moment leaves the old file or the new one, never a mix.
TEST_F(AtomicFile, KilledWriterNeverLeavesATornFile) {
    const QString file = path("REDIVUdovovudaded_1.cli");
    const QByteArray a = bigIni('a');
    const QByteArray b = bigIni('b');
    ASSERT_TRUE(writeFileAtomically(file, a));
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the child never returns into the test framework; SIGKILL
            // ends it. It starts with b, then alternates.
            for (int i = 0;; ++i) {
                IniFile ini(file);
                ini.parse(i % 2 ? a : b);
                ini.save();
            }
        }
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(2000, 40000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child has been reaped by now, so nothing can still be changing the file.
        const QByteArray now = readAll(file);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        IniFile back(file);
        ASSERT_TRUE(back.load());
        EXPECT_EQ(back.sections().size(), 40);
    }
}

TEST_F(AtomicFile, KeepsThePermissionsOfTheFileItReplaces) {
    const QString file = path("x.ini");
    writeAll(file, "old");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(writeFileAtomically(file, "new"));
    EXPECT_EQ(readAll(file), "new");
    EXPECT_EQ(QFile::permissions(file) & (QFile::ReadOther | QFile::ReadGroup), 0);
}

} // namespace
} // namespace tev
