// Configuration files: the line format read and written, look-ups that
// ignore case, number, hex and secret values, and saving that never leaves a
// cut file behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "common/bytes.h"
#include "common/capturedlog.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "util/config/configfile.h"
#include "util/files/storedconfigfile.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Base of all fixtures here. GoogleTest makes a new object for each test, so each test starts with
// its own CTestDir. Tests work on real files in it, because line ends, permissions and links are
// part of what is checked.
class ConfigFileTest : public ::testing::Test, protected CTestDir {
protected:
    ConfigFileTest() : CTestDir("qvconfigfile_test_") {}
    // The check is here and not in the constructor because a fatal assertion returns from its
    // function, which a constructor does not allow.
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    // Binary mode writes the line ends as given. The stream is a temporary that is closed at the
    // end of its statement, so the file is complete when the path is returned.
    std::string Write(const std::string& sName, const std::string& sContent)
    {
        const std::string sPath = Path(sName);
        std::ofstream(sPath, std::ios::binary) << sContent;
        return sPath;
    }

    // Loads the content from a file and returns the keys in their order with
    // their values.
    Entries Load(const std::string& sContent)
    {
        CConfigFile config;
        CApiError error;
        EXPECT_TRUE(config.LoadFile(Write("in.cfg", sContent).c_str(), error)) << error.m_sText;
        return EntriesOf(config);
    }

    // Pairs come in the order of GetKeys, so comparing them checks the order as well as the
    // values. Each key was just listed, so GetValue finds an entry and does not return the null
    // that a string cannot be built from.
    static Entries EntriesOf(const CConfigFile& config)
    {
        Entries entries;
        for (const std::string& sKey : config.GetKeys())
            entries.emplace_back(sKey, config.GetValue(sKey.c_str()));
        return entries;
    }

    // The name is fixed: a second call replaces the first file, and several tests load "out.cfg"
    // again after calling this.
    std::string SaveAndRead(CConfigFile& config)
    {
        CApiError error;
        const std::string sPath = Path("out.cfg");
        EXPECT_TRUE(config.SaveFile(sPath.c_str(), error)) << error.m_sText;
        return ReadFile(sPath);
    }
};

// ---- reading -------------------------------------------------------------------

TEST_F(ConfigFileTest, LinesAreSplitTrimmedAndFiltered)
{
    struct Case {
        const char* pszName;
        std::string sContent;
        Entries expected;
    };
    const std::string kBom = "\xEF\xBB\xBF";
    // The expected entries are in file order, not sorted: Name comes before B. A repeated key
    // keeps its first place and takes the last value, so k, x, k gives k with 3 and then x.
    const Case cases[] = {
        {"empty file", "", {}},
        {"only comments and blanks", "; comment\n\n   \n\t; another\r\n", {}},
        {"blanks around the colon", "Name : Value\nB:V\nC   :  W \n", {{"Name", "Value"}, {"B", "V"}, {"C", "W"}}},
        {"LF, CR LF and CR endings", "a:1\r\nb:2\rc:3\nd:4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"split at the first colon", "Url : a:b\na:b:c\n", {{"Url", "a:b"}, {"a", "b:c"}}},
        {"empty value and empty key", "Key:\n:Value\n", {{"Key", ""}, {"", "Value"}}},
        {"inner blanks kept", "  Database Host :  my host  \n", {{"Database Host", "my host"}}},
        {"lines without colon skipped", "no colon here\nk:v\n", {{"k", "v"}}},
        {"comment only at the start", "k:v ; not a comment\n ;x:y\n", {{"k", "v ; not a comment"}}},
        {"byte order mark at the start", kBom + "k:v\n", {{"k", "v"}}},
        {"byte order mark later is text", "a:1\n" + kBom + "k:v\n", {{"a", "1"}, {kBom + "k", "v"}}},
        {"vertical tab and form feed are not blanks", "\vk:v\f\n", {{"\vk", "v\f"}}},
        {"a later equal key replaces", "k:1\nx:2\nk:3\n", {{"k", "3"}, {"x", "2"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(c.sContent), c.expected) << c.pszName;
}

TEST_F(ConfigFileTest, LongLinesAreReadInPortionsOf4095Bytes)
{
    // 5000 bytes without a line end: "k1:" and 4092 'x', then "k2:" and 902 'y'.
    const std::string sLine = "k1:" + std::string(4092, 'x') + "k2:" + std::string(902, 'y');
    // The first portion is 3 + 4092 = 4095 bytes and the rest is 3 + 902 = 905. "k2:" therefore
    // starts exactly at the second portion and is read as a line of its own, though no line end
    // comes before it.
    ASSERT_EQ(sLine.size(), 5000u);
    const Entries entries = Load(sLine);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], std::make_pair(std::string("k1"), std::string(4092, 'x')));
    EXPECT_EQ(entries[1], std::make_pair(std::string("k2"), std::string(902, 'y')));
}

TEST_F(ConfigFileTest, ANulCutsItsLineAndEndsTheFileAtALineStart)
{
    using namespace std::string_literals;
    // The s suffix keeps the NULs, where a plain literal would end at the first. In the first line
    // the NUL drops "junk" and leaves a with 1. The third line begins with a NUL, so reading stops
    // there and neither c nor d is seen.
    EXPECT_EQ(Load("a:1\0junk\nb:2\n\0c:3\nd:4\n"s), (Entries{{"a", "1"}, {"b", "2"}}));
}

TEST_F(ConfigFileTest, KeysDifferingInCaseAreSeparateButLookUpsIgnoreCase)
{
    CConfigFile config;
    CApiError error;
    ASSERT_TRUE(config.LoadFile(Write("c.cfg", "Port : 1\nport : 2\n").c_str(), error));
    EXPECT_EQ(config.GetKeys(), (std::vector<std::string>{"Port", "port"}));
    EXPECT_EQ(config.FormatText(), "Port : 1\nport : 2\n");
    // "PORT" equals neither key exactly, and the first one in order is found.
    EXPECT_STREQ(config.GetValue("PORT"), "1");
    EXPECT_EQ(config.GetValue("Missing"), nullptr);

    // Setting uses the same look-up: the entry found gets the new value and keeps its spelling
    // "Port", and no third key is added. The other key stays at 2.
    config.SetValue("PORT", "3");
    // P sorts before p.
    EXPECT_EQ(SaveAndRead(config), "Port : 3\nport : 2\n");

    config.SetValue("New Key", "x");
    // A key that is not found is added at the end; sorting happens only in the written text.
    EXPECT_EQ(config.GetKeys().back(), "New Key");
}

TEST_F(ConfigFileTest, RemoveValueNeedsTheExactKey)
{
    CConfigFile config;
    config.SetValue("Database Dump Path", "/x");
    config.SetValue("Other", "y");
    // A key in another case is found by GetValue but not removed, so the entry must still be there
    // afterwards.
    EXPECT_FALSE(config.RemoveValue("database dump path"));
    EXPECT_STREQ(config.GetValue("Database Dump Path"), "/x");
    EXPECT_TRUE(config.RemoveValue("Database Dump Path"));
    EXPECT_EQ(config.GetValue("database dump path"), nullptr);
    EXPECT_EQ(config.GetKeys(), std::vector<std::string>{"Other"});
    EXPECT_FALSE(config.RemoveValue("Database Dump Path"));
}

// A path that cannot be opened fails with the file API's error (which names
// the path) and the path once more; a directory opens, and its read fails with
// the path once.  Either leaves the object empty.
TEST_F(ConfigFileTest, AnUnreadablePathFailsWithThePathAndLeavesTheObjectEmpty)
{
    // Opening a directory for reading works on Linux and only the read fails, with EISDIR. That
    // reaches a later failure than the missing file does.
    ASSERT_EQ(mkdir(Path("dir.cfg").c_str(), 0700), 0);
    const struct {
        const char* pszName;
        int nErrno;
        int nTimesNamed;
    } cases[] = {
        {"missing.cfg", ENOENT, 2},
        {"dir.cfg", EISDIR, 1},
    };
    for (const auto& c : cases) {
        CConfigFile config;
        // The object is given an entry first, so that finding it empty afterwards proves the
        // failed load cleared it.
        config.SetValue("k", "v");
        CApiError error;
        const std::string sPath = Path(c.pszName);
        EXPECT_FALSE(config.LoadFile(sPath.c_str(), error)) << c.pszName;
        EXPECT_EQ(error.m_nNumber, c.nErrno) << c.pszName;
        EXPECT_EQ(error.m_nType, 0x307) << c.pszName;
        // The expected text is built from the system's own message, followed by the path in
        // brackets once or twice, as the failing step determines.
        std::string sExpected = strerror(c.nErrno);
        for (int i = 0; i < c.nTimesNamed; ++i)
            sExpected += " (" + sPath + ")";
        EXPECT_EQ(error.m_sText, sExpected) << c.pszName;
        EXPECT_TRUE(config.GetKeys().empty()) << c.pszName;
    }
}

// ---- values -------------------------------------------------------------------

TEST_F(ConfigFileTest, NumbersFollowTheBaseZeroConversion)
{
    // A prefix of 0x means hexadecimal and a leading 0 octal, so "010" is 8. Leading blanks are
    // skipped, conversion stops at the first character that does not fit, and text without a
    // number gives 0.
    const std::pair<const char*, long> cases[] = {
        {"0x10", 16}, {"010", 8}, {"12abc", 12}, {"abc", 0}, {"  -42", -42}, {"", 0},
    };
    CConfigFile config;
    for (const auto& [pszText, nExpected] : cases) {
        config.SetValue("n", pszText);
        EXPECT_EQ(config.GetLongValue("N"), nExpected) << pszText;
    }
    // A missing key gives 0 too, so a caller cannot tell it from a stored 0 by this method alone.
    EXPECT_EQ(config.GetLongValue("absent"), 0);

    // The number does not fit into 32 bits, so a conversion through int would show.
    config.SetLongValue("l", -123456789012L);
    EXPECT_STREQ(config.GetValue("l"), "-123456789012");
    config.SetDoubleValue("d", 2.5);
    EXPECT_STREQ(config.GetValue("d"), "2.500000");
    config.SetDoubleValue("huge", 1e300);
    // 1e300 has 301 digits before the point, then the point and six decimals: 308 characters. A
    // short fixed buffer would cut or overrun such a value.
    EXPECT_EQ(std::strlen(config.GetValue("huge")), 301u + 7u);
}

TEST_F(ConfigFileTest, HexValuesRoundTripAndBadDigitsGiveNothing)
{
    CConfigFile config;
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0xFF};
    config.SetHexValue("h", bytes, 4);
    EXPECT_STREQ(config.GetValue("h"), "00AB7FFF");
    unsigned char out[8] = {};
    EXPECT_EQ(config.GetValueToBuffer("H", out, 4), 4);
    EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
    // Zero bytes store an empty value. The key then exists, so GetValue gives "" and not null.
    config.SetHexValue("none", bytes, 0);
    EXPECT_STREQ(config.GetValue("none"), "");

    // Digits of either case are accepted. An odd number of digits, a character that is no hex
    // digit, or more bytes than the buffer takes gives 0.
    const std::pair<const char*, int> cases[] = {
        {"abCD", 2}, {"", 0}, {"abc", 0}, {"zz", 0}, {"0011223344", 0} /* 5 bytes > 4 */,
    };
    for (const auto& [pszText, nExpected] : cases) {
        config.SetValue("v", pszText);
        // The fill pattern shows whether a refused value wrote something before it was refused.
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(config.GetValueToBuffer("v", out, 4), nExpected) << pszText;
        if (nExpected == 0) {
            EXPECT_EQ(out[0], 0xEE) << pszText << ": nothing stored";
        }
    }
    EXPECT_EQ(config.GetValueToBuffer("absent", out, 4), 0);
}

// ---- writing ------------------------------------------------------------------

TEST_F(ConfigFileTest, SavedLinesAreSortedAndPaddedToTheLongestKey)
{
    CConfigFile config;
    config.SetValue("Temp Root", "/tmp");
    config.SetValue("Database Host", "localhost");
    // "Database Host" has 13 characters and "Temp Root" 9, so the shorter key gets four blanks
    // before the " : " that follows each key.
    EXPECT_EQ(SaveAndRead(config), "Database Host : localhost\nTemp Root     : /tmp\n");

    CConfigFile edges;
    edges.SetValue("Key", "");
    edges.SetValue("", "Value");
    // The empty key is padded to the three characters of "Key", which with the separator's blank
    // makes four blanks before the colon. An empty value leaves the separator's last blank at the
    // line end.
    EXPECT_EQ(SaveAndRead(edges), "    : Value\nKey : \n");

    // Reading what was saved gives the same entries back.
    CConfigFile again;
    CApiError error;
    ASSERT_TRUE(again.LoadFile(Path("out.cfg").c_str(), error));
    // The blanks around the colon are trimmed on reading, so padding does not become part of a key
    // or value. The empty key comes first because the file was sorted.
    EXPECT_EQ(EntriesOf(again), (Entries{{"", "Value"}, {"Key", ""}}));
}

// An entry that would read back as another one (or as several) is refused
// and the object keeps what it held: the saved file is the same as before.
TEST_F(ConfigFileTest, EntriesThatWouldNotReadBackAreRefused)
{
    using namespace std::string_literals;
    // Key and value are std::string, since a C string could not carry the NUL cases.
    struct Case {
        const char* pszName;
        std::string sKey;
        std::string sValue;
    };
    // The second line in "/a\nStorage ID : 9" would be read back as an entry of its own and turn
    // Storage ID from 1 into 9. A colon in a key would move the split: "Storage:ID" would read
    // back as the key "Storage".
    const Case cases[] = {
        {"colon in the key", "Storage:ID", "1"},
        {"CR in the key", "Storage\rID", "1"},
        {"LF in the key", "Storage\nID", "1"},
        {"NUL in the key", "Storage\0ID"s, "1"},
        {"CR in the value", "Storage Path", "/a\r/b"},
        {"LF in the value", "Storage Path", "/a\nStorage ID : 9"},
        {"NUL in the value", "Storage Path", "/a\0/b"s},
        {"LF in the value of a new key", "New", "x\n"},
    };
    CConfigFile config;
    ASSERT_TRUE(config.SetValue("Storage ID", "1"));
    // Colons and semicolons are allowed in a value, because a line is split at its first colon and
    // is a comment only when it starts with a semicolon.
    ASSERT_TRUE(config.SetValue(std::string("Storage Path"), std::string("/a:b ; c")));
    const std::string sBefore = SaveAndRead(config);
    for (const Case& c : cases) {
        EXPECT_FALSE(config.SetValue(c.sKey, c.sValue)) << c.pszName;
        // Comparing the whole text shows that a refused call neither changes an existing entry nor
        // adds a new one.
        EXPECT_EQ(config.FormatText(), sBefore) << c.pszName;
    }
    // The C-string forms and the typed setters refuse the same keys.
    EXPECT_FALSE(config.SetValue("storage path", "x\ry"));
    // A null key is refused like a bad one.
    EXPECT_FALSE(config.SetValue(nullptr, "x"));
    EXPECT_FALSE(config.SetLongValue("a:b", 1));
    EXPECT_FALSE(config.SetDoubleValue("a\nb", 1.0));
    const unsigned char bytes[] = {1, 2};
    EXPECT_FALSE(config.SetHexValue("a\rb", bytes, 2));
    EXPECT_EQ(config.FormatText(), sBefore);

    // What is accepted reads back as it was set.
    CApiError error;
    CConfigFile again;
    ASSERT_TRUE(again.LoadFile(Path("out.cfg").c_str(), error)) << error.m_sText;
    EXPECT_EQ(EntriesOf(again), (Entries{{"Storage ID", "1"}, {"Storage Path", "/a:b ; c"}}));
}

TEST_F(ConfigFileTest, SavingAfterLoadingDropsCommentsAndSortsByKey)
{
    CConfigFile config;
    CApiError error;
    // The byte order mark stands before the semicolon, so it has to be removed before the line can
    // be recognised as a comment.
    ASSERT_TRUE(config.LoadFile(Write("c.cfg", "\xEF\xBB\xBF; header\r\nzeta : 1\r\n\r\nAlpha:2\r\n; end\r\n").c_str(),
                                error));
    EXPECT_EQ(SaveAndRead(config), "Alpha : 2\nzeta  : 1\n");
}

TEST_F(ConfigFileTest, SaveReplacesTheFileWholeAndKeepsItsPermissions)
{
    const std::string sPath = Write("server.cfg", "old : content\n");
    // The mode is set explicitly because the mode of a newly written file depends on the umask.
    // 0640 also differs from the 0600 of a new file, so kept permissions can be told from default
    // ones.
    ASSERT_EQ(chmod(sPath.c_str(), 0640), 0);
    CConfigFile config;
    config.SetValue("new", "content");
    CApiError error;
    ASSERT_TRUE(config.SaveFile(sPath.c_str(), error)) << error.m_sText;
    EXPECT_EQ(ReadFile(sPath), "new : content\n");
    struct stat st {};
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions with the set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the configuration is left in the directory: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()), {}), 1);

    // A new file gets the file API's create mode.
    ASSERT_TRUE(config.SaveFile(Path("fresh.cfg").c_str(), error));
    ASSERT_EQ(stat(Path("fresh.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ConfigFileTest, SaveThroughASymbolicLinkReplacesItsTarget)
{
    const std::string sTarget = Write("real.cfg", "a : 1\n");
    const std::string sLink = Path("link.cfg");
    ASSERT_EQ(symlink(sTarget.c_str(), sLink.c_str()), 0);
    CConfigFile config;
    config.SetValue("b", "2");
    CApiError error;
    // The link has to be resolved before the file is replaced. Renaming a new file onto the link's
    // own path would put a regular file in its place and leave the target with the old text.
    ASSERT_TRUE(config.SaveFile(sLink.c_str(), error)) << error.m_sText;
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report the target.
    ASSERT_EQ(lstat(sLink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(sTarget), "b : 2\n");
}

TEST_F(ConfigFileTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string sPath = Write("server.cfg", "keep : me\n");
    CConfigFile config;
    // 200 entries of at least 12 bytes a line come to well over 2,000 bytes, far beyond the limit
    // of 100 set below.
    for (int i = 0; i < 200; ++i)
        config.SetLongValue(("Key " + std::to_string(i)).c_str(), i);

    // A file-size limit makes the write fail the way a full disk does.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // the write fails with EFBIG instead.
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again after the save.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CApiError error;
    const bool bSaved = config.SaveFile(sPath.c_str(), error);
    // Limit and signal handler are put back before the first check, since they apply to the whole
    // process and would also hit a test report written to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(bSaved);
    EXPECT_EQ(error.m_nNumber, EFBIG) << error.m_sText;
    EXPECT_NE(error.m_sText.find(" (" + sPath + ")"), std::string::npos) << error.m_sText;
    EXPECT_EQ(ReadFile(sPath), "keep : me\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()), {}), 1);
    EXPECT_EQ(config.GetKeys().size(), 200u) << "the object is unchanged";

    // A missing directory fails with the path.
    const std::string sMissing = Path("no/such/dir.cfg");
    // The error still holds EFBIG from the first save; clearing it makes sure that what is checked
    // next comes from the second.
    error.Clear();
    EXPECT_FALSE(config.SaveFile(sMissing.c_str(), error));
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_EQ(error.m_nType, 0x307);
    // The path appears twice, as when loading a missing file: once from the file API and once more
    // from the configuration object.
    EXPECT_EQ(error.m_sText, std::string(strerror(ENOENT)) + " (" + sMissing + ") (" + sMissing + ")");
}

// ---- secrets ------------------------------------------------------------------

class ConfigFileSecretsTest : public ConfigFileTest {
protected:
    // Both keys are static state shared by the whole process: one for the current stored form and
    // one for the older DES form. TearDown clears them again so that tests running later do not
    // find them set.
    void SetUp() override
    {
        ConfigFileTest::SetUp();
        CEncryptedValue::SetStoredSecretsKey(Pattern(32, 77).data());
        ASSERT_TRUE(DESEncryption::SetDefaultKey(FromHex("0123456789abcdef").data()));
    }
    void TearDown() override
    {
        CEncryptedValue::ClearStoredSecretsKey();
        DESEncryption::ClearDefaultKey();
    }
};

TEST_F(ConfigFileSecretsTest, EncryptedValuesAreStoredAsAes128TextAndDecryptBack)
{
    CConfigFile config;
    // The colon and the blank at the end are deliberate: a plain value would lose that blank when
    // its line is trimmed, while the encoded text brings it back.
    EXPECT_TRUE(config.SetEncryptedValue("Database Password", "s3cret: with colon "));
    EXPECT_FALSE(config.SetEncryptedValue("Database:Password", "x")) << "a key SetValue refuses";
    // The stored text is copied into a string so that it can be compared with the value read back
    // through the file.
    const std::string sStored = config.GetValue("database password");
    EXPECT_EQ(sStored.substr(0, 12), "aes-128-cbc$");
    EXPECT_EQ(sStored.find("s3cret"), std::string::npos);

    // Through a file, as the server reads its configuration.
    EXPECT_EQ(SaveAndRead(config).find("s3cret"), std::string::npos);
    CConfigFile loaded;
    CApiError error;
    ASSERT_TRUE(loaded.LoadFile(Path("out.cfg").c_str(), error));
    char szPlain[64];
    // The result is the length without the terminating zero: "s3cret: with colon " has 19
    // characters, the last blank included.
    EXPECT_EQ(loaded.GetDecryptedValue("DATABASE PASSWORD", szPlain, sizeof(szPlain)), 19);
    EXPECT_STREQ(szPlain, "s3cret: with colon ");
    EXPECT_EQ(loaded.GetValue("Database Password"), sStored) << "a current form is kept as it is";
}

TEST_F(ConfigFileSecretsTest, AnOlderFormIsUpgradedInMemoryOnly)
{
    // The older DES form: 4 ignored bytes, length, value, pad; zero IV.
    Bytes data = Concat(Pattern(4, 9), Concat(FromHex("00000006"), FromText("hunter")));
    // 4 + 4 + 6 bytes are 14 so far. Two pad bytes make 16, a multiple of the 8-byte DES block.
    data.insert(data.end(), 2, 6);
    DESEncryption des;
    des.SetIV(nullptr);
    // Input and output are the same buffer, so the data is encrypted in place.
    des.Encrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()));
    const std::string sOld = ToHex(data);

    const std::string sPath = Write("old.cfg", "Password : " + sOld + "\n");
    CConfigFile config;
    CApiError error;
    ASSERT_TRUE(config.LoadFile(sPath.c_str(), error));
    char szPlain[16];
    // Reading the value also changes the object: the old text is decrypted and replaced by the
    // current form under the same key. The file keeps the old form until SaveFile is called.
    EXPECT_EQ(config.GetDecryptedValue("password", szPlain, sizeof(szPlain)), 6);
    EXPECT_STREQ(szPlain, "hunter");
    EXPECT_EQ(std::string(config.GetValue("Password")).substr(0, 12), "aes-128-cbc$");
    EXPECT_EQ(ReadFile(sPath), "Password : " + sOld + "\n") << "the file changes only when saved";

    // The upgraded form decrypts to the same value.
    EXPECT_EQ(config.GetDecryptedValue("Password", szPlain, sizeof(szPlain)), 6);
    EXPECT_STREQ(szPlain, "hunter");
}

TEST_F(ConfigFileSecretsTest, FailuresGiveZeroAnEmptyBufferAndALogLine)
{
    CConfigFile config;
    config.SetEncryptedValue("Long", "0123456789");
    config.SetValue("Garbage", "aes-128-cbc$ZZZZ");
    config.SetValue("Empty", "");

    CCapturedLog log;
    // Eight bytes take seven characters and the terminating zero.
    char szPlain[8];
    std::memset(szPlain, 'x', sizeof(szPlain));
    // A missing key and an empty value both give 0 and an empty string, but no error line. Only a
    // value that is present and cannot be delivered is logged as an error.
    EXPECT_EQ(config.GetDecryptedValue("Absent", szPlain, sizeof(szPlain)), 0);
    EXPECT_STREQ(szPlain, "");
    EXPECT_EQ(config.GetDecryptedValue("Empty", szPlain, sizeof(szPlain)), 0);
    EXPECT_TRUE(log.Texts(LOG_ERR).empty());

    // Ten bytes do not fit into seven: refused, not cut into a wrong secret.
    std::memset(szPlain, 'x', sizeof(szPlain));
    EXPECT_EQ(config.GetDecryptedValue("Long", szPlain, sizeof(szPlain)), 0);
    EXPECT_STREQ(szPlain, "");
    EXPECT_EQ(config.GetDecryptedValue("Garbage", szPlain, sizeof(szPlain)), 0);
    EXPECT_STREQ(szPlain, "");
    const std::vector<std::string> errors = log.Texts(LOG_ERR);
    // One line each for "Long" and "Garbage"; the two calls before them added none.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("Long"), std::string::npos) << errors[0];
    for (const std::string& sLine : errors)
        EXPECT_EQ(sLine.find("0123456789"), std::string::npos) << "no plain text in the log";

    // Without the installation's key nothing is encoded and the key stays.
    CEncryptedValue::ClearStoredSecretsKey();
    // The old value is set after the key is cleared, as plain text needs no key. The failed call
    // must not fall back to storing the secret unencoded.
    config.SetValue("Kept", "old");
    EXPECT_FALSE(config.SetEncryptedValue("Kept", "new secret"));
    EXPECT_STREQ(config.GetValue("Kept"), "old");
    // The captured log keeps counting from its creation, so the failed encoding adds one to the
    // earlier two.
    EXPECT_EQ(log.Texts(LOG_ERR).size(), 3u);
}

}  // namespace

// ---- stored files ---------------------------------------------------------------

namespace {

// One storage location (the default) in a test directory, installed in the
// live path manager's extended file system for the test's lifetime.
class ConfigFileStoredTest : public ConfigFileTest {
protected:
    void SetUp() override
    {
        ConfigFileTest::SetUp();
        // The directory is made beforehand because saving does not create missing ones.
        std::filesystem::create_directories(Path("root/data/acc"));
        extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
        pFS->SetStorageLocations(new extendfs::CStorageLocation(1, Path("root") + "/"), {});
    }
    // The path manager is global, so without this it would go on using this test's directory in
    // later tests.
    void TearDown() override { g_sPathManager.GetExtendFS()->ClearLocations(); }

    // Gives the place on disk of a logical path, so that tests can check a stored file without
    // going through the extended file system.
    std::string StoredPath(const std::string& sLogical) { return Path("root/" + sLogical); }
};

TEST_F(ConfigFileStoredTest, SavedAndLoadedThroughTheExtendedFileSystem)
{
    CConfigFile config;
    config.SetValue("Customer Name", "Example: Ltd");
    config.SetLongValue("Clients", 3);
    CApiError error;
    ASSERT_TRUE(SaveStoredConfigFile(config, "data/acc/info.txt", error)) << error.m_sText;
    EXPECT_EQ(ReadFile(StoredPath("data/acc/info.txt")), "Clients       : 3\nCustomer Name : Example: Ltd\n");

    // Saving again replaces the stored file; the object's own forms do the same.
    config.SetLongValue("Clients", 4);
    // The method is used for the second save and the free function for the first; both work on the
    // same logical path.
    ASSERT_TRUE(config.SaveStoredFile("data/acc/info.txt", error)) << error.m_sText;

    CConfigFile loaded;
    // Loading replaces the contents and does not merge them, so this entry has to be gone
    // afterwards.
    loaded.SetValue("gone", "1");
    ASSERT_TRUE(loaded.LoadStoredFile("data/acc/info.txt", error)) << error.m_sText;
    EXPECT_EQ(loaded.GetValue("gone"), nullptr);
    EXPECT_EQ(loaded.GetLongValue("clients"), 4);
    EXPECT_STREQ(loaded.GetValue("customer name"), "Example: Ltd");
    // Only the committed file is left: no temporary name beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(StoredPath("data/acc")), {}), 1);
}

TEST_F(ConfigFileStoredTest, OnlyTheFirst32768BytesAreReadAndNulEndsALine)
{
    // Lines of 100 bytes: "kNNNNN:" + 92 'v' + LF.  The line that crosses
    // byte 32768 is cut there; lines after it are not read.
    std::string sText = "\xEF\xBB\xBF";
    int nLines = 0;
    // Each line adds 100 bytes to the 3 of the byte order mark, so the loop ends after 400 lines
    // with 40,003 bytes, well past the part that is read.
    while (sText.size() < 40000) {
        char szKey[16];
        std::snprintf(szKey, sizeof(szKey), "k%05d:", nLines++);
        sText += szKey + std::string(92, 'v') + "\n";
    }
    sText += "last:1";  // no line end
    std::ofstream(StoredPath("data/acc/big.txt"), std::ios::binary) << sText;

    CConfigFile config;
    CApiError error;
    ASSERT_TRUE(LoadStoredConfigFile(config, "data/acc/big.txt", error)) << error.m_sText;
    // Byte 32768 lies in line (32768 - 3) / 100 = 327, which keeps 65 bytes.
    ASSERT_EQ(config.GetKeys().size(), 328u);
    EXPECT_EQ(config.GetKeys().front(), "k00000");
    EXPECT_STREQ(config.GetValue("k00327"), std::string(58, 'v').c_str());
    EXPECT_EQ(config.GetValue("last"), nullptr);

    // A NUL ends a line like CR and LF; the last line needs no end.
    using namespace std::string_literals;
    // LoadFile drops the rest of a line after a NUL, but here the text after it is a new line, so
    // b is found. The object still holds the 328 keys of the load before, and these have to be
    // gone as well.
    std::ofstream(StoredPath("data/acc/nul.txt"), std::ios::binary) << "a:1\0b:2\r\nc:3"s;
    ASSERT_TRUE(LoadStoredConfigFile(config, "data/acc/nul.txt", error)) << error.m_sText;
    EXPECT_EQ(config.GetKeys(), (std::vector<std::string>{"a", "b", "c"}));

    // An empty stored file loads as an empty object.
    std::ofstream(StoredPath("data/acc/empty.txt"));
    // A file without any bytes is a success with no entries, not an error.
    ASSERT_TRUE(LoadStoredConfigFile(config, "data/acc/empty.txt", error)) << error.m_sText;
    EXPECT_TRUE(config.GetKeys().empty());
}

TEST_F(ConfigFileStoredTest, FailuresComeFromTheExtendedFileSystem)
{
    CConfigFile config;
    config.SetValue("k", "v");
    CApiError error;
    EXPECT_FALSE(LoadStoredConfigFile(config, "data/acc/missing.txt", error));
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_NE(error.m_sText.find("data/acc/missing.txt"), std::string::npos) << error.m_sText;
    EXPECT_TRUE(config.GetKeys().empty()) << "a failed load leaves the object empty";

    // The failed load emptied the object, so the entry is set again for the save below.
    config.SetValue("k", "v");
    error.Clear();
    EXPECT_FALSE(SaveStoredConfigFile(config, "data/no/such/dir/info.txt", error));
    EXPECT_NE(error.m_nNumber, 0);
    // The failed save must not leave part of the missing directory path behind.
    EXPECT_FALSE(std::filesystem::exists(StoredPath("data/no")));
    EXPECT_STREQ(config.GetValue("k"), "v") << "a failed save leaves the object unchanged";
}

}  // namespace
