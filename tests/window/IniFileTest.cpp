// The settings file format: every one-line value reads back unchanged, and
// a hand-written file reads as its author meant it.
#include <gtest/gtest.h>

#include <fstream>

#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "window/IniFile.h"

// Gives each test its own settings path in a temporary folder; the file does not exist until a
// test writes it.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempDir("hopvane-ini");
        path = dir + "/settings.ini";
    }
    void TearDown() override { RemoveTree(dir); }
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Opens the file anew on each call, so the result reflects what is on disk. The "<default>"
    // fallback tells an absent key from one whose value is empty.
    QString Read(const QString& key, const QString& section = QStringLiteral("config")) const {
        return TIniFile(From8Bit(path)).ReadString(section, key, QStringLiteral("<default>"));
    }
    std::string dir;
    std::string path;
};

// The list gathers values that a simple reader would alter: blanks at the ends, quotes alone or in
// pairs, comment signs, backslashes and text shaped like a section header.
TEST_F(IniFileTest, EveryValueRoundTripsUnchanged) {
    const QStringList values = {
        "C:\\dl\\x\\",
        "\\\\server\\share",
        "a\"b\"",
        "\"q\"",
        "\"",
        "\"\"",
        "\" x",
        "a;b",
        ";lead",
        "a#b",
        "#lead",
        "k=v",
        "=",
        "  lead",
        "trail  ",
        "\tx\t",
        " \" ",
        "Grüße 日本 😀",
        "a,b,c",
        "@Variant(x)",
        "",
        "x\\ny",
        "[config]",
        "%20%",
        "\v\f",
    };
    {
        TIniFile ini(From8Bit(path));
        for (int i = 0; i < values.size(); ++i)
            ini.WriteString("config", QStringLiteral("k%1").arg(i), values[i]);
        ASSERT_TRUE(ini.UpdateFile());
    }
    // A second object reads the file, so the values compared come from disk and not from the
    // writer's memory.
    const TIniFile ini(From8Bit(path));
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(ini.ReadString("config", QStringLiteral("k%1").arg(i), "<default>"), values[i])
            << values[i].toStdString();
    }
    EXPECT_EQ(ini.ReadString("config", "absent", "<default>"), QStringLiteral("<default>"));
}

// A semicolon, comma, # or backslash in a value is plain text, and the first = ends the key, so
// the one in ?a=1 belongs to the value. An empty value counts as present.
TEST_F(IniFileTest, ReadsAPlainHandWrittenFile) {
    Write(
        "[config]\n"
        "lastsavefile=my file ; v2.bin\n"
        "lastfolder=C:\\dl\\new\n"
        "lastreferer=http://h/?a=1,2#top\n"
        "empty=\n");
    EXPECT_EQ(Read("lastsavefile"), QStringLiteral("my file ; v2.bin"));
    EXPECT_EQ(Read("lastfolder"), QStringLiteral("C:\\dl\\new"));
    EXPECT_EQ(Read("lastreferer"), QStringLiteral("http://h/?a=1,2#top"));
    EXPECT_EQ(Read("empty"), QString());
}

// The first matching section and the first matching key win. The second [config] is not consulted
// even for a key the first one lacks, so lastsavefile gives the default. The quotes around "
// quoted  " are removed but the blanks inside them stay. A byte order mark and \r\n line ends are
// accepted.
TEST_F(IniFileTest, ReadsNamesWithoutCaseAndDropsBlanksAndOneQuotePair) {
    Write(
        "\xEF\xBB\xBF; written by hand\r\n"
        "[other]\r\n"
        "lastfolder=wrong section\r\n"
        "  [ Config ]  \r\n"
        "  LastFolder  =   /home/u/dl   \r\n"
        "lastreferer=\"  quoted  \"\r\n"
        "lastfolder=second key ignored\r\n"
        "[config]\r\n"
        "lastsavefile=second section ignored\r\n");
    EXPECT_EQ(Read("lastfolder"), QStringLiteral("/home/u/dl"));
    EXPECT_EQ(Read("lastreferer"), QStringLiteral("  quoted  "));
    EXPECT_EQ(Read("lastsavefile"), QStringLiteral("<default>"));
    EXPECT_EQ(Read("lastfolder", "other"), QStringLiteral("wrong section"));
}

// An existing key is replaced in place. A new one goes after the section's last key, before the
// blank line that parts it from [tail].
TEST_F(IniFileTest, WritingKeepsOtherSectionsKeysAndComments) {
    Write("; comment\n[other]\nk=v\n\n[config]\nunknown=kept\nlastfolder=old\n\n[tail]\nt=1\n");
    {
        TIniFile ini(From8Bit(path));
        ini.WriteString("config", "lastfolder", "new");
        ini.WriteString("config", "lastreferer", "ref");
        ASSERT_TRUE(ini.UpdateFile());
    }
    EXPECT_EQ(
        ReadFile(path),
        "; "
        "comment\n[other]\nk=v\n\n[config]\nunknown=kept\nlastfolder=new\nlastreferer=ref\n\n[tail]\nt=1\n");
}

// " /dl " is written in quotes because the reader drops blanks around a bare value.
TEST_F(IniFileTest, NewFileHoldsTheSectionAndItsKeysInOrder) {
    TIniFile ini(From8Bit(path));
    ini.WriteString("config", "lastsavefile", "a.bin");
    ini.WriteString("config", "lastfolder", " /dl ");
    ini.WriteString("config", "lastreferer", "");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFile(path), "[config]\nlastsavefile=a.bin\nlastfolder=\" /dl \"\nlastreferer=\n");
}

// Each \r and each \n turns into one blank, so the \r\n before x leaves two. The value stays on
// one line and lastfolder remains absent.
TEST_F(IniFileTest, ALineBreakCannotInjectKeys) {
    {
        TIniFile ini(From8Bit(path));
        ini.WriteString("config", "lastreferer", "a\n[config]\nlastfolder=/etc\r\nx");
        ASSERT_TRUE(ini.UpdateFile());
    }
    EXPECT_EQ(Read("lastreferer"), QStringLiteral("a [config] lastfolder=/etc  x"));
    EXPECT_EQ(Read("lastfolder"), QStringLiteral("<default>"));
}

// UpdateFile does not create a missing folder, and a path that is itself a folder fails too.
TEST_F(IniFileTest, UnwritablePlaceReportsFailure) {
    TIniFile ini(From8Bit(dir + "/missing/settings.ini"));
    ini.WriteString("config", "lastfolder", "x");
    EXPECT_FALSE(ini.UpdateFile());
    TIniFile onFolder(From8Bit(dir));
    onFolder.WriteString("config", "lastfolder", "x");
    EXPECT_FALSE(onFolder.UpdateFile());
}
