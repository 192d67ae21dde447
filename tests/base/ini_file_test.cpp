/*
 * Checks how IniFile reads, changes and writes back INI text, first in memory through parse and
 * serialize, then on disk through load and save. The rule behind the cases is that a save must not
 * lose anything: unknown lines and odd bytes survive in place. Only the line ends are normalised
 * to CRLF and a byte-order mark at the start is dropped.
 */
#include "base/ini_file.h"
#include "support/temp_dir.h"

namespace tev {
namespace {

using test::TempDirTest;

TEST(IniFile, BooleanReadingTable) {
    struct Case {
        const char* stored;  // nullptr: key missing
        bool def;
        bool expected;
    };
    // After leading blanks, a value that starts with 0 is false, so "0abc" and "\t0" override a
    // true default. Empty or missing gives the default, and anything else is true, even the word
    // "false".
    const Case cases[] = {
        {"1", false, true},  {"0", true, false},   {"yes", false, true}, {"0abc", true, false},
        {"", true, true},    {"", false, false},   {nullptr, true, true}, {" 0", false, false},
        {" 1 ", false, true}, {"\t0", true, false},
        {"false", false, true},
    };
    for (const Case& c : cases) {
        IniFile ini(QString{});
        // A null stored value leaves the whole ViewLog line out, which keeps a missing key apart
        // from a key with an empty value.
        ini.parse(c.stored ? QByteArray("[View]\r\nViewLog=") + c.stored + "\r\n" : QByteArray("[View]\r\n"));
        EXPECT_EQ(ini.readBool("View", "ViewLog", c.def), c.expected) << (c.stored ? c.stored : "<missing>");
    }
}

TEST(IniFile, IntegerReadingTable) {
    struct Case {
        const char* stored;
        qint64 expected;
    };
    // Blanks around the number and a sign are accepted. The text must be a number as a whole:
    // "12x" gives the default 99, not 12, and hexadecimal is not read either.
    const Case cases[] = {{"42", 42}, {"-7", -7}, {" 12 ", 12}, {"+5", 5}, {"12x", 99}, {"", 99}, {"0x10", 99}};
    for (const Case& c : cases) {
        IniFile ini(QString{});
        ini.parse(QByteArray("[Comm]\nTimeOut=") + c.stored + "\n");
        EXPECT_EQ(ini.readInteger("Comm", "TimeOut", 99), c.expected) << c.stored;
    }
}

// Blanks around a value are not part of it (a hand-edited "COMPort = /dev/ttyS0 " used to keep them).
TEST(IniFile, NamesMatchWithoutCaseAndValuesStayAsWritten) {
    IniFile ini(QString{});
    ini.parse("[comm]\r\nCOMPORT=/dev/ttyS0 \r\n");
    EXPECT_TRUE(ini.sectionExists("Comm"));
    EXPECT_EQ(ini.readString("COMM", "ComPort", "x"), "/dev/ttyS0");
    ini.writeString("Comm", "comport", "COM2");
    EXPECT_EQ(ini.serialize(), "[comm]\r\nCOMPORT=COM2\r\n");  // the file keeps its spelling
}

TEST(IniFile, KeepsWhatItDoesNotKnowByteForByte) {
    // The bytes ff fe are not valid UTF-8, so decoding and encoding them again would change them;
    // they have to be kept raw.
    const QByteArray original = "; made by hand\r\n[Foreign]\r\nodd line without equals\r\nbin=\xff\xfe\r\n"
                                "\r\n[Comm]\r\nType=0\r\n\r\n; trailing comment\r\n";
    IniFile ini(QString{});
    ini.parse(original);
    EXPECT_EQ(ini.serialize(), original);
    ini.writeInteger("Comm", "Retrying", 5);
    ini.writeString("Comm", "Type", "0");  // unchanged value: not a modification of its own
    ini.writeString("New", "Key", "Š");
    // Retrying lands after the last key of [Comm] but before the blank line that closes it, and
    // the new section goes after the trailing comment.
    EXPECT_EQ(ini.serialize(), "; made by hand\r\n[Foreign]\r\nodd line without equals\r\nbin=\xff\xfe\r\n"
                               "\r\n[Comm]\r\nType=0\r\nRetrying=5\r\n\r\n; trailing comment\r\n[New]\r\nKey=\xc5\xa0\r\n");
}

TEST(IniFile, ReadsLfOnlyAndByteOrderMarkAndWritesWithout) {
    IniFile ini(QString{});
    ini.parse("\xEF\xBB\xBF[A]\nk=v\nlast=no newline");
    EXPECT_EQ(ini.readString("A", "k", ""), "v");
    EXPECT_EQ(ini.readString("A", "last", ""), "no newline");
    EXPECT_EQ(ini.serialize(), "[A]\r\nk=v\r\nlast=no newline\r\n");
}

// Found by fuzzing: a second byte-order mark used to survive one save and vanish at the next.
TEST(IniFile, SavingTwiceGivesTheSameFile) {
    IniFile ini(QString{});
    // Stripping only the first mark would leave the second at the start of the saved text, where
    // the next parse would take it off and so change the file.
    ini.parse("\xEF\xBB\xBF\xEF\xBB\xBF\r\xf6\xbc\x90#nected=0\r\n[ViK\0]\r\n");
    const QByteArray once = ini.serialize();
    EXPECT_FALSE(once.startsWith("\xEF\xBB\xBF"));
    IniFile again(QString{});
    again.parse(once);
    EXPECT_EQ(again.serialize(), once);
}

// Found by fuzzing: a value that begins with U+FEFF lost it on the way back.
TEST(IniFile, AValueBeginningWithAByteOrderMarkReadsBackAsWritten) {
    IniFile ini(QString{});
    const QString value = QString(QChar(0xFEFF)) + "[] x";
    ini.writeString("Comm", "COMPort", value);
    IniFile back(QString{});
    back.parse(ini.serialize());
    EXPECT_EQ(back.readString("Comm", "COMPort", ""), value);
}

TEST(IniFile, LineBreaksInsideAValueCannotSplitIt) {
    IniFile ini(QString{});
    // Written raw, the break would make the next parse see [Evil] as a section header and cut the
    // value short.
    ini.writeString("A", "k", "one\r\n[Evil]\ntwo");
    IniFile back(QString{});
    back.parse(ini.serialize());
    EXPECT_FALSE(back.sectionExists("Evil"));
    EXPECT_EQ(back.keys("A"), QStringList{"k"});
}

class IniFileOnDisk : public TempDirTest {};

TEST_F(IniFileOnDisk, MissingFileIsEmptyAndSaveCreatesIt) {
    IniFile ini(path("x.ini"));
    // A file that does not exist counts as a successful load of nothing, so a first start is no
    // error.
    ASSERT_TRUE(ini.load());
    EXPECT_TRUE(ini.sections().isEmpty());
    ini.writeBool("S", "b", true);
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readAll(path("x.ini")), "[S]\r\nb=1\r\n");
    EXPECT_FALSE(ini.isModified());
}

TEST_F(IniFileOnDisk, SaveIntoMissingFolderFailsWithAReason) {
    IniFile ini(path("no/such/x.ini"));
    // Saving does not create the missing folders; the caller has to make them first.
    ini.writeBool("S", "b", true);
    QString error;
    EXPECT_FALSE(ini.save(&error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace tev
