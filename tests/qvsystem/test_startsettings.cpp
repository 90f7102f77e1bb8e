// The start-up's own configuration keys: the database keys with their
// defaults and clamps, the keys that shorten a wait, size texts, the
// refused temporary roots, the removal of one configuration line with
// comments and order kept, and the reading of protected files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "program/protectedfile.h"
#include "qvsystem/app/startsettings.h"
#include "qvsystem/config/configline.h"
#include "util/config/configfile.h"

namespace {

// Parses the text in memory, so a case needs no file on disk. The caller gets an object of its
// own, which it may change with RemoveValue or SetValue without touching another case.
CConfigFile ConfigOf(const std::string& sText)
{
    CConfigFile file;
    file.ParseText(sText.data(), sText.size());
    return file;
}

// The three keys ReadDatabaseSettings insists on. The last line also ends in a line feed, so a
// case can append its own lines directly.
const char kRequired[] = "Database Host : dbhost\nDatabase User : qv\nDatabase Type : PostgreSQL\n";

} // namespace

TEST(StartSettings, DatabaseKeysTakeTheirDefaultsAndClamps)
{
    struct Case {
        const char* pszExtra;
        int nConnections;
        int nRetries;
        long nPort;
    };
    // A value out of range falls back to the default, not to the nearest bound: 17 connections
    // give 5 and not 16, 1801 retries give 300 and not 1800, port 65536 gives 0. The rows with 16,
    // 1800, 65535 and 1 hold the bounds themselves as accepted. The last row shows that the case
    // of a key does not matter and that a key left out keeps its default beside others that are
    // set.
    const Case cases[] = {
        {"", 5, 300, 0},
        {"Database Connections : 0\nDatabase Retries : 0\n", 5, 300, 0},
        {"Database Connections : 17\nDatabase Retries : 1801\nDatabase Port : 65536\n", 5, 300, 0},
        {"Database Connections : 16\nDatabase Retries : 1800\nDatabase Port : 65535\n", 16, 1800, 65535},
        {"Database Connections : 1\nDatabase Retries : 1\nDatabase Port : -1\n", 1, 1, 0},
        {"database connections : 3\nDATABASE PORT : 5432\n", 3, 300, 5432},
    };
    for (const Case& c : cases) {
        CConfigFile file = ConfigOf(std::string(kRequired) + c.pszExtra);
        SDatabaseSettings settings;
        CApiError error;
        // An optional value out of range does not fail the read; only the setting falls back.
        ASSERT_TRUE(ReadDatabaseSettings(file, settings, error)) << c.pszExtra << error.m_sText;
        EXPECT_EQ(settings.m_nConnections, c.nConnections) << c.pszExtra;
        EXPECT_EQ(settings.m_nRetries, c.nRetries) << c.pszExtra;
        EXPECT_EQ(settings.m_nPort, c.nPort) << c.pszExtra;
        // No row sets the keys behind these three checks, so they must hold whatever the other
        // keys say.
        EXPECT_EQ(settings.m_sInstance, "dbhost") << "the instance defaults to the host";
        EXPECT_EQ(settings.m_sName, "qvsystem");
        EXPECT_EQ(settings.m_sDriver, "");
    }
}

// A wait's key only shortens it: a whole number from 1 to the built-in
// value; anything else leaves the built-in value.
TEST(StartSettings, AWaitKeyShortensItsWaitAndNothingElse)
{
    struct Case {
        const char* pszLine;
        int nSeconds;
    };
    // The whole value has to be a decimal number: "2s" is not read as 2, nor "0x3" as 3. The
    // twenty-digit number is larger than 64 bits can hold and must not wrap round into the range 1
    // to 10.
    const Case cases[] = {
        {"", 10},
        {"Stop Wait : 1\n", 1},
        {"stop wait : 7\n", 7},
        {"Stop Wait : 10\n", 10},
        {"Stop Wait : 11\n", 10},
        {"Stop Wait : 0\n", 10},
        {"Stop Wait : -2\n", 10},
        {"Stop Wait : \n", 10},
        {"Stop Wait : 2s\n", 10},
        {"Stop Wait : 0x3\n", 10},
        {"Stop Wait : soon\n", 10},
        {"Stop Wait : 99999999999999999999\n", 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadShorterSeconds(ConfigOf(c.pszLine), "Stop Wait", 10), c.nSeconds) << c.pszLine;
}

// The command service's port: 4421 without the key, a port number as it
// stands, and anything else refused (the server would send its host
// commands where no command service listens).
TEST(StartSettings, CommandServicePortIsAPortNumberOrTheDefault)
{
    struct Case {
        const char* pszLine;
        bool bOk;
        int nPort;
    };
    // A key that is present but empty is refused, while an absent key gives the default. 0x1145 is
    // 4421 in hexadecimal, so that row is refused for its notation even though its value would be
    // the default port.
    const Case cases[] = {
        {"", true, 4421},
        {"Command Service Port : 4422\n", true, 4422},
        {"command service port : 1\n", true, 1},
        {"Command Service Port : 65535\n", true, 65535},
        {"Command Service Port : 65536\n", false, 0},
        {"Command Service Port : 0\n", false, 0},
        {"Command Service Port : -4421\n", false, 0},
        {"Command Service Port : \n", false, 0},
        {"Command Service Port : 4421x\n", false, 0},
        {"Command Service Port : 0x1145\n", false, 0},
        {"Command Service Port : 99999999999999999999\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLine);
        // No row expects -7, so a refusal that wrote 0 or the default into the output would be
        // noticed below.
        int nPort = -7;
        CApiError error;
        EXPECT_EQ(ReadCommandServicePort(ConfigOf(c.pszLine), 4421, nPort, error), c.bOk) << error.m_sText;
        if (c.bOk) {
            EXPECT_EQ(nPort, c.nPort);
        } else {
            EXPECT_EQ(nPort, -7) << "unchanged";
            EXPECT_EQ(error.m_nNumber, KeyNumber("FAILED_TO_READ_FROM_CONFIG")) << error.m_sText;
            // The error number is shared with the database and size keys, so only the text tells
            // which key was wrong.
            EXPECT_NE(error.m_sText.find("Command Service Port"), std::string::npos) << error.m_sText;
        }
    }
}

TEST(StartSettings, MissingRequiredDatabaseKeyNamesTheKey)
{
    const char* const keys[] = {"Database Host", "Database User", "Database Type"};
    for (const char* pszKey : keys) {
        // A fresh configuration for each key, so exactly one is missing at a time and the error
        // can name no other.
        CConfigFile file = ConfigOf(kRequired);
        // Asserted because a key that was not there to remove would leave the rest of the pass
        // testing nothing.
        ASSERT_TRUE(file.RemoveValue(pszKey));
        SDatabaseSettings settings;
        CApiError error;
        EXPECT_FALSE(ReadDatabaseSettings(file, settings, error)) << pszKey;
        EXPECT_EQ(error.m_nNumber, KeyNumber("FAILED_TO_READ_FROM_CONFIG")) << pszKey;
        EXPECT_NE(error.m_sText.find(pszKey), std::string::npos) << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
    }
}

TEST(StartSettings, PasswordThatCannotBeDecryptedIsRefused)
{
    // The value has the prefix of an encrypted password but no usable cipher text after it. The
    // read has to fail and name the key, not go on with the raw text as the password.
    CConfigFile file = ConfigOf(std::string(kRequired) + "Database Password : aes-128-cbc$not-a-secret\n");
    SDatabaseSettings settings;
    CApiError error;
    EXPECT_FALSE(ReadDatabaseSettings(file, settings, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("FAILED_TO_READ_FROM_CONFIG"));
    EXPECT_NE(error.m_sText.find("Database Password"), std::string::npos) << error.m_sText;
}

TEST(StartSettings, TypeMssqlGetsItsDriverUnlessOneIsGiven)
{
    // Written out instead of using kRequired, whose type is PostgreSQL and leaves the driver
    // empty.
    CConfigFile file = ConfigOf("Database Host : h\nDatabase User : u\nDatabase Type : mssql\n");
    SDatabaseSettings settings;
    CApiError error;
    ASSERT_TRUE(ReadDatabaseSettings(file, settings, error));
    EXPECT_EQ(settings.m_sDriver, "SQL Server");
    // The second read goes into the same settings object, so the given driver must also replace
    // the "SQL Server" left by the first read.
    file.SetValue("Database Driver", "Other");
    ASSERT_TRUE(ReadDatabaseSettings(file, settings, error));
    EXPECT_EQ(settings.m_sDriver, "Other");
}

TEST(StartSettings, SizeTexts)
{
    struct Case {
        const char* pszText;
        bool bOk;
        long nBytes;
    };
    // Units are powers of 1024 and their case is ignored: 1.5 Gb is 1.5 * 1073741824 = 1610612736
    // bytes. Nothing, a space or a tab may stand between number and unit, but the text must end
    // with the unit, so a trailing space is refused. A bare number is refused too, as is 1e30 GB,
    // which no long can hold.
    const Case cases[] = {
        {"500mb", true, 500L * 1048576},
        {"500 MB", true, 500L * 1048576},
        {"1.5\tGb", true, 1610612736L},
        {"2GB", true, 2L * 1073741824},
        {"0 MB", true, 0},
        {"500 TB", false, 0},
        {"500", false, 0},
        {"MB", false, 0},
        {"500 MB ", false, 0},
        {"500 MBX", false, 0},
        {"1e30 GB", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Must still be -7 after a refusal: ParseSizeText writes its output only on success.
        long nBytes = -7;
        EXPECT_EQ(ParseSizeText(c.pszText, nBytes), c.bOk) << c.pszText;
        EXPECT_EQ(nBytes, c.bOk ? c.nBytes : -7) << c.pszText;
    }

    // Starts at -1 to show that ReadSizeKey itself writes the 0 for an absent key. Absent counts
    // as success, whereas a size that is present but unreadable is an error.
    long nBytes = -1;
    CApiError error;
    EXPECT_TRUE(ReadSizeKey(ConfigOf(""), "BR Total Size", nBytes, error));
    EXPECT_EQ(nBytes, 0) << "an absent size is 0";
    EXPECT_FALSE(ReadSizeKey(ConfigOf("BR Total Size : 500 TB\n"), "BR Total Size", nBytes, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("FAILED_TO_READ_FROM_CONFIG"));
    EXPECT_NE(error.m_sText.find("BR Total Size"), std::string::npos) << error.m_sText;
}

TEST(StartSettings, SharedDirectoriesAreNoTemporaryRoot)
{
    // Comparing plain text would not be enough: "/tmp/" and "/tmp//" are refused like "/tmp", and
    // "/srv/qv/../../tmp" leads to /tmp. "/srv/./x" is refused although it names a directory below
    // /srv. "tmp" and the empty text are not absolute paths.
    const char* const refused[] = {"/", "//", "/tmp", "/tmp/", "/tmp//", "\\tmp", "/var/tmp", "/usr/tmp",
                                   "/dev/shm", "/var", "/home", "/etc/", "tmp", "", "/srv/qv/../../tmp",
                                   "/srv/./x"};
    for (const char* pszPath : refused)
        EXPECT_TRUE(IsSharedDirectory(pszPath)) << pszPath;
    // A directory of its own below a shared one is fine, as is the test's own
    // scratch directory.
    CTestDir dir("qvstartsettings_test_");
    ASSERT_TRUE(dir.IsCreated());
    // The indexes pick "/tmp", "/var/tmp" and "/home" from the table above, giving "/tmp/qvsys",
    // "/var/tmp/qv" and "/home/qv/temp/". A row inserted before them in the table shifts what is
    // tested here.
    const std::string allowed[] = {std::string(refused[2]) + "/qvsys", std::string(refused[6]) + "/qv",
                                   std::string(refused[10]) + "/qv/temp/", dir.Path("temp")};
    for (const std::string& sPath : allowed)
        EXPECT_FALSE(IsSharedDirectory(sPath)) << sPath;
}

TEST(StartSettings, RemovingAConfigurationLineKeepsTheRestByteForByte)
{
    struct Case {
        const char* pszIn;
        const char* pszOut;
    };
    // The key is found in spite of leading blanks, a tab before the colon and other case, and its
    // line goes together with its line ending, CR LF included. A byte order mark before a removed
    // first line stays. A commented line and the longer key "Database Dump Paths" are no match,
    // and a repeated key loses both lines. The literals are split after \xBF because a hexadecimal
    // escape takes in every hex digit that follows, and the D of "Database" and the A are such
    // digits.
    const Case cases[] = {
        {"; comment\nBackup Root : /b\nDatabase Dump Path : /d\nTemp Root : /t\n",
         "; comment\nBackup Root : /b\nTemp Root : /t\n"},
        {"A : 1\r\n  database dump path\t:  /d  \r\nB : 2", "A : 1\r\nB : 2"},
        {"Database Dump Path : /d", ""},
        {"\xEF\xBB\xBF" "Database Dump Path : /d\nA : 1\n", "\xEF\xBB\xBF" "A : 1\n"},
        {"; Database Dump Path : /d\nDatabase Dump Paths : x\nA : 1\n",
         "; Database Dump Path : /d\nDatabase Dump Paths : x\nA : 1\n"},
        {"Database Dump Path : /a\nA : 1\nDatabase Dump Path : /b\n", "A : 1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoveConfigLine(c.pszIn, "Database Dump Path"), c.pszOut) << c.pszIn;
}

TEST(StartSettings, RemovingAConfigurationLineRewritesTheFileWithItsMode)
{
    CTestDir dir("qvstartsettings_test_");
    ASSERT_TRUE(dir.IsCreated());
    const std::string sPath = dir.Path("qvsys.cfg");
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the next calls use it.
    std::ofstream(sPath) << "; mine\nDatabase Dump Path : /d\nA : 1\n";
    // Set explicitly because the mode at creation depends on the process's umask.
    ASSERT_EQ(chmod(sPath.c_str(), 0640), 0);
    CApiError error;
    ASSERT_TRUE(RemoveConfigFileLine(sPath, "Database Dump Path", error)) << error.m_sText;
    std::stringstream text;
    text << std::ifstream(sPath).rdbuf();
    EXPECT_EQ(text.str(), "; mine\nA : 1\n");
    struct stat st {};
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Success must leave no file with the suffix ".new" beside the configuration file.
    EXPECT_FALSE(std::ifstream(sPath + ".new").good());

    // A missing file is an error, not a file with nothing to remove.
    EXPECT_FALSE(RemoveConfigFileLine(dir.Path("missing.cfg"), "A", error));
    EXPECT_NE(error.m_sText.find("missing.cfg"), std::string::npos) << error.m_sText;
}

TEST(StartSettings, ProtectedFilesAreReadOnlyWhenClosedToOthers)
{
    CTestDir dir("qvprotected_test_");
    ASSERT_TRUE(dir.IsCreated());
    const std::string sKey = dir.Path("key.der");
    std::ofstream(sKey) << "key-bytes";
    ASSERT_EQ(chmod(sKey.c_str(), 0600), 0);
    ASSERT_EQ(symlink(sKey.c_str(), dir.Path("link.der").c_str()), 0);

    std::vector<unsigned char> bytes;
    CApiError error;
    ASSERT_TRUE(ReadProtectedFile(sKey, bytes, error)) << error.m_sText;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "key-bytes");

    struct Case {
        const char* pszName;
        mode_t nMode;  // 0: left alone
    };
    // One permission for group or others is enough for a refusal: 0640 lets the group read, 0604
    // lets others read, and 0610 gives the group only execute.
    const Case refused[] = {{"key.der", 0640}, {"key.der", 0604}, {"key.der", 0610}, {"link.der", 0}, {"", 0}};
    for (const Case& c : refused) {
        const std::string sPath = *c.pszName ? dir.Path(c.pszName) : dir.Path("");
        // chmod follows a symbolic link, so a mode in the row of link.der would change key.der
        // instead.
        if (c.nMode != 0) {
            ASSERT_EQ(chmod(sPath.c_str(), c.nMode), 0);
        }
        // Filled beforehand, so the check for empty below proves that a refusal clears the
        // caller's buffer.
        bytes.assign(3, 'x');
        CApiError refusal;
        EXPECT_FALSE(ReadProtectedFile(sPath, bytes, refusal)) << c.pszName << " " << std::oct << c.nMode;
        EXPECT_EQ(refusal.m_nNumber, KeyNumber("QVERR_PROTECTED_FILE_UNSAFE")) << c.pszName << refusal.m_sText;
        EXPECT_TRUE(bytes.empty());
    }

    // Here any error number but 0 will do; what counts is that the text names the file.
    CApiError missing;
    EXPECT_FALSE(ReadProtectedFile(dir.Path("none.der"), bytes, missing));
    EXPECT_NE(missing.m_nNumber, 0);
    EXPECT_NE(missing.m_sText.find("none.der"), std::string::npos) << missing.m_sText;
}
