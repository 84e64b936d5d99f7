/*
 * Puts small settings files on disk byte by byte, reads and changes them through SettingsFile, and
 * compares the values or the raw bytes with what is expected. The fixture supplies a folder and
 * the path of one file; a test fills that file, or leaves it missing, builds a SettingsFile on the
 * path and then calls its read and write methods. A read that finds no usable value gives the
 * default passed in, so where a stored value is expected the default differs from it. Tests about
 * layout, line ends or the target of a write look at the bytes of the file as well.
 */
#include <gtest/gtest.h>

#include "FileInFolder.h"
#include "TestFiles.h"
#include "TestPrinters.h"

#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "common/Failure.h"
#include "common/IntegerText.h"
#include "common/SettingsFile.h"
#include "platform/fake/FakePlatform.h"

namespace {

// path(), putFile(), fileBytes() and m_dir used below are inherited; this class adds only the name
// of the file the tests share.
class SettingsFileTest : public FileInFolder {
protected:
    SettingsFileTest() : FileInFolder(QStringLiteral("QOB.D00")) {}
};

// One stored text and the number it must read as. The test passes 42 as the default, so an
// expected 42 means that the text was refused; a case that stores a valid 42 would prove nothing.
struct IntegerCase {
    const char* stored;
    std::int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IntegerCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const IntegerCase& c, std::ostream* out) {
    *out << caseName(QString::fromLatin1(c.stored));
}

class ReadIntegerTest : public SettingsFileTest,
                        public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(ReadIntegerTest, ReadsWholeNumbersOrGivesTheDefault) {
    putFile(QByteArray("[QOB]\r\nValue=") + GetParam().stored + "\r\n");
    EXPECT_EQ(SettingsFile(path()).readInteger(QStringLiteral("Value"), 42), GetParam().expected)
        << GetParam().stored;
}

// A sign may stand before "$" but not before "0x": "-$10" is -16, while "-0x1" gives the default.
// "0x80000000" is 2147483648, one more than the range holds, and must be refused rather than wrap
// round to a negative number. The smallest value is written as -2147483647 - 1 because 2147483648
// does not fit an int before the minus is applied.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadIntegerTest,
    ::testing::Values(IntegerCase{"1", 1}, IntegerCase{"-17", -17}, IntegerCase{"+5", 5},
                      IntegerCase{"007", 7}, IntegerCase{"0x1F", 31}, IntegerCase{"0X1f", 31},
                      IntegerCase{"$1F", 31}, IntegerCase{"x10", 16}, IntegerCase{"-$10", -16},
                      IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", -2147483647 - 1}, IntegerCase{"2147483648", 42},
                      IntegerCase{"0x80000000", 42}, IntegerCase{"12a", 42}, IntegerCase{"ja", 42},
                      IntegerCase{"", 42}, IntegerCase{"0x", 42}, IntegerCase{"-0x1", 42},
                      IntegerCase{"$", 42}, IntegerCase{"1.5", 42}, IntegerCase{"1 2", 42}));

// Tests the parser directly, where nothing can trim the text first. Only spaces may lead: a tab is
// refused, and so is U+FF11, a full-width digit one that a Unicode-aware digit check would accept.
TEST(ParseInt32, TakesBlanksInFrontButNothingBehind) {
    EXPECT_EQ(parseInt32(u"   12"), 12);
    EXPECT_EQ(parseInt32(u" -$A"), -10);
    EXPECT_EQ(parseInt32(u"12 "), std::nullopt);
    EXPECT_EQ(parseInt32(u"\t12"), std::nullopt);
    EXPECT_EQ(parseInt32(u"\uff11"), std::nullopt);
}

TEST_F(SettingsFileTest, BooleansAreAnyNumberButZero) {
    putFile("[QOB]\nA=1\nB=2\nC=-1\nD=0x1\nE=0\nF=00\nG=ja\nH=true\nI=\n");
    SettingsFile settings(path());
    for (const char* key : {"A", "B", "C", "D"}) {
        EXPECT_TRUE(settings.readBool(QString::fromLatin1(key), false)) << key;
    }
    for (const char* key : {"E", "F"}) {
        EXPECT_FALSE(settings.readBool(QString::fromLatin1(key), true)) << key;
    }
    // Texts that are no number, an empty value and a missing key give the default. Asking with
    // both defaults shows this: a fixed answer would fail one of the two lines.
    for (const char* key : {"G", "H", "I", "missing"}) {
        EXPECT_TRUE(settings.readBool(QString::fromLatin1(key), true)) << key;
        EXPECT_FALSE(settings.readBool(QString::fromLatin1(key), false)) << key;
    }
}

TEST_F(SettingsFileTest, TextsAsStoredOrTheDefault) {
    const QByteArray longValue(3000, 'x');
    // The same key stands first in another section with another address, so a search that ignored
    // sections would return 10.0.0.1. The blanks around the key and the value, and one pair of
    // double or single quotes, are not part of the result.
    putFile(
        "; comment\r\n[other]\r\nServer_IP=10.0.0.1\r\n[qob]\r\n server_ip = \"1.2.3.4\" \r\n"
        "Empty=\r\nLong=" +
        longValue + "\r\nReconnect='007'\r\n");
    SettingsFile settings(path());
    // Section and key names are matched without regard to case.
    EXPECT_EQ(settings.readString(QStringLiteral("Server_IP"), QStringLiteral("127.0.0.1")),
              QStringLiteral("1.2.3.4"));
    EXPECT_EQ(settings.readString(QStringLiteral("Reconnect"), QStringLiteral("30")),
              QStringLiteral("007"));
    // A key that is present but empty counts as found, so its empty text wins over the default.
    // QString() equals any empty string here, null or not.
    EXPECT_EQ(settings.readString(QStringLiteral("Empty"), QStringLiteral("default")), QString());
    EXPECT_EQ(settings.readString(QStringLiteral("Missing"), QStringLiteral("d")),
              QStringLiteral("d"));
    // Long texts are cut: of the 3000 characters stored, 2047 come back.
    EXPECT_EQ(settings.readString(QStringLiteral("Long"), QString()).size(), 2047);
}

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndIsNotCreatedByReading) {
    SettingsFile settings(path());
    EXPECT_EQ(settings.readInteger(QStringLiteral("Form_Top"), 70), 70);
    EXPECT_EQ(settings.readString(QStringLiteral("PC-Name"), QStringLiteral("PC01")),
              QStringLiteral("PC01"));
    EXPECT_FALSE(QFile::exists(path()));
}

// The user's own file before an administrator's policies and presets: each key from the
// first place that has it in the section, and every write into the user's.
TEST_F(SettingsFileTest, KeysMissingInTheOwnFileAreReadFromThePoliciesThenThePresetsInTurn) {
    // Two preset files in the order they are searched. Server_IP stands in both, so the result
    // tells which one was asked first.
    const QString system = m_dir.filePath(QStringLiteral("system.D00"));
    const QString beside = m_dir.filePath(QStringLiteral("beside.D00"));
    // Logging stands here under a different section. It must not end the search, so the Logging=0
    // of the second file is the one that counts.
    const QByteArray systemBytes = "[QOB]\r\nServer_IP=10.0.0.5\r\n[Andere]\r\nLogging=1\r\n";
    const QByteArray besideBytes =
        "[QOB]\r\nServer_IP=10.0.0.9\r\nPC-Name=Kasse 7\r\n"
        "Logging=0\r\nReconnect=60\r\nAuto_Online=1\r\n";
    ASSERT_TRUE(writeTestFile(system, systemBytes));
    ASSERT_TRUE(writeTestFile(beside, besideBytes));
    putFile("[QOB]\r\nPC-Name=Lager\r\n");
    const QString missing = m_dir.filePath(QStringLiteral("fehlt.D00"));
    QStringList asked;
    // Stands in for the policies and notes each question as "section/key", so that the test can
    // check what was asked as well as what came back. An empty optional sends the search on to the
    // presets.
    const PolicySource policy = [&asked](const QString& section,
                                         const QString& key) -> std::optional<QString> {
        asked << section + u'/' + key;
        if (key == QStringLiteral("Reconnect")) {
            return QStringLiteral("45");
        }
        if (key == QStringLiteral("PC-Name")) {
            return QStringLiteral("Richtlinie");
        }
        return std::nullopt;
    };
    // The first preset does not exist; it must be passed over without an error and without being
    // created.
    SettingsFile settings(path(), {missing, system, beside}, QStringLiteral("QOB"), policy);
    EXPECT_EQ(settings.readString(QStringLiteral("PC-Name"), {}), QStringLiteral("Lager"));
    // The policy's 45 comes before the 60 of the second preset and the default 30.
    EXPECT_EQ(settings.readInteger(QStringLiteral("Reconnect"), 30), 45);
    EXPECT_EQ(settings.readString(QStringLiteral("Server_IP"), {}), QStringLiteral("10.0.0.5"));
    EXPECT_TRUE(settings.readBool(QStringLiteral("Auto_Online"), false));
    EXPECT_FALSE(settings.readBool(QStringLiteral("Logging"), true)) << "another section's";
    EXPECT_EQ(settings.readInteger(QStringLiteral("Statistik"), 3), 3);
    // PC-Name is absent from the list although the policy has a value for it: the own file
    // answered first. The exact comparison also shows that each of the other reads asked just
    // once.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("QOB/Reconnect"), QStringLiteral("QOB/Server_IP"),
                                  QStringLiteral("QOB/Auto_Online"), QStringLiteral("QOB/Logging"),
                                  QStringLiteral("QOB/Statistik")}))
        << "the policies only for keys the own file lacks";
    settings.writeInteger(QStringLiteral("Statistik"), 4);
    EXPECT_EQ(fileBytes(), QByteArray("[QOB]\r\nPC-Name=Lager\r\nStatistik=4\r\n"));
    EXPECT_EQ(readTestFile(system), systemBytes);
    EXPECT_EQ(readTestFile(beside), besideBytes);
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(SettingsFileTest, FirstWriteCreatesFileAndSection) {
    SettingsFile(path()).writeInteger(QStringLiteral("Statistik"), 5);
    EXPECT_EQ(fileBytes(), QByteArray("[QOB]\r\nStatistik=5\r\n"));

    // The last line has no line end. One must be added before the new section, or the header would
    // be glued to the value as "A=1[QOB]".
    putFile("[Other]\r\nA=1");
    SettingsFile settings(path());
    settings.writeBool(QStringLiteral("Logging"), false);
    settings.writeInteger(QStringLiteral("Form_Top"), -20);
    EXPECT_EQ(fileBytes(), QByteArray("[Other]\r\nA=1\r\n[QOB]\r\nLogging=0\r\nForm_Top=-20\r\n"));
    // The object that wrote the value also reads it back, so its own writes are visible to it.
    EXPECT_EQ(settings.readInteger(QStringLiteral("Form_Top"), 0), -20);
}

TEST_F(SettingsFileTest, WriteChangesOnlyItsKey) {
    const QByteArray before =
        "; kept\n[QOB]\nServer_Top=40\nForm_Top = 70\nStatistik=3\n\n[Zweite]\nForm_Top=1\n";
    putFile(before);
    SettingsFile settings(path());
    settings.writeInteger(QStringLiteral("Form_Top"), 99);
    settings.writeString(QStringLiteral("PC-Name"), QStringLiteral("Kasse 2"));
    // The changed line loses the blanks round its "=", while the other lines keep their bytes. A
    // new key goes behind the last key of its section and before the blank line, not to the end of
    // the file, where it would belong to [Zweite].
    EXPECT_EQ(fileBytes(),
              QByteArray("; kept\n[QOB]\nServer_Top=40\nForm_Top=99\nStatistik=3\nPC-Name=Kasse 2\n"
                         "\n[Zweite]\nForm_Top=1\n"));
}

// A line added with a Linux tool ends in LF alone; a Windows one in CR LF.
TEST_F(SettingsFileTest, EveryLineEndIsReadAndNoLineIsLostOnWrite) {
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;  // once Statistik=9 is written
    };
    // The line end found more often is used for the whole file on a write. In the first case two
    // CR LF outweigh one LF; in the second, three LF outweigh one CR LF. A file with lone CR is
    // written with CR LF, and its unfinished last line gets an end too.
    const Case cases[] = {
        {"appended with LF", "[QOB]\r\nStatistik=1\r\nArtikelnummer_3_Stellen=15\n",
         "[QOB]\r\nStatistik=9\r\nArtikelnummer_3_Stellen=15\r\n"},
        {"mostly LF", "[QOB]\nArtikelnummer_3_Stellen=15\r\nStatistik=1\n; note\n",
         "[QOB]\nArtikelnummer_3_Stellen=15\nStatistik=9\n; note\n"},
        {"lone CR", "[QOB]\rArtikelnummer_3_Stellen=15\rStatistik=1",
         "[QOB]\r\nArtikelnummer_3_Stellen=15\r\nStatistik=9\r\n"},
    };
    // The read and the write each use a fresh object, so the write works from the file and not
    // from what the read may have kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(c.before);
        EXPECT_EQ(SettingsFile(path()).readString(QStringLiteral("Artikelnummer_3_Stellen"), {}),
                  QStringLiteral("15"));
        SettingsFile(path()).writeInteger(QStringLiteral("Statistik"), 9);
        EXPECT_EQ(fileBytes(), c.after);
    }
}

// CR and LF each become a blank, hence the two blanks in the expected text. Written as they are,
// they would start a new line that reads as a key of its own.
TEST_F(SettingsFileTest, LineBreakInValueCannotForgeAnotherKey) {
    SettingsFile(path()).writeString(QStringLiteral("PC-Name"),
                                     QStringLiteral("Kasse\r\nAuto_Online=1"));
    SettingsFile settings(path());
    EXPECT_FALSE(settings.readBool(QStringLiteral("Auto_Online"), false));
    EXPECT_EQ(settings.readString(QStringLiteral("PC-Name"), QString()),
              QStringLiteral("Kasse  Auto_Online=1"));
}

TEST_F(SettingsFileTest, KeepsTheFilesEncoding) {
    // A file written by an older installation in Windows-1252, and one in UTF-16.
    putFile("[QOB]\r\nPC-Name=M\xfcller\r\n");
    EXPECT_EQ(SettingsFile(path()).readString(QStringLiteral("PC-Name"), QString()),
              QStringLiteral("M\u00fcller"));

    // Builds UTF-16 little-endian by hand: the byte order mark, then each ASCII character followed
    // by a zero byte.
    QByteArray utf16("\xff\xfe");
    for (char c : QByteArray("[QOB]\r\nA=1\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    putFile(utf16);
    SettingsFile(path()).writeString(QStringLiteral("B"), QStringLiteral("\u00e4"));
    EXPECT_TRUE(fileBytes().startsWith("\xff\xfe[\0Q\0"));
    SettingsFile settings(path());
    EXPECT_EQ(settings.readInteger(QStringLiteral("A"), 0), 1);
    EXPECT_EQ(settings.readString(QStringLiteral("B"), QString()), QStringLiteral("\u00e4"));
}

// Each write reads the file, changes one key and stores the whole again. Without a lock around
// these steps, one thread would store a copy that lacks the other's latest key. A new object for
// each write keeps the threads from sharing anything but the file.
TEST_F(SettingsFileTest, TwoProgramsWritingAtOnceLoseNoKey) {
    auto writer = [this](const QString& prefix) {
        for (int i = 0; i < 40; ++i) {
            SettingsFile(path()).writeInteger(prefix + QString::number(i), i);
        }
    };
    std::thread client(writer, QStringLiteral("Form_"));
    std::thread server(writer, QStringLiteral("Server_"));
    client.join();
    server.join();
    SettingsFile settings(path());
    for (int i = 0; i < 40; ++i) {
        // The default -1 lies outside the written 0 to 39, so a lost key cannot pass for a stored
        // value.
        EXPECT_EQ(settings.readInteger(QStringLiteral("Form_%1").arg(i), -1), i);
        EXPECT_EQ(settings.readInteger(QStringLiteral("Server_%1").arg(i), -1), i);
    }
}

}  // namespace
