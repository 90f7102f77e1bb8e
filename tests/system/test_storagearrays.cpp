// Storage access objects: the kinds by filer type, the snapshot paths, the
// NAS plug-ins (the fake plug-in of fakenas/ under each file name the kinds
// load: binding, connecting, the calls and their failures, the kind lock),
// the EMC VNX mount scripts and the snapshot scripts (real scripts that log
// their argument vectors).
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <fstream>
#include <list>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/encryptedvalue.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "fakenas/fakenascontrol.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvlocale/localizedstring.h"
#include "system/arrays/arraydirs.h"
#include "system/arrays/emcvnxaccess.h"
#include "system/arrays/netappaccess.h"
#include "system/arrays/pluginaccess.h"
#include "system/arrays/scriptaccess.h"
#include "system/arrays/storageaccess.h"
#include "system/arrays/zfsaccess.h"

namespace storagearraystest {

// Looks a key up without format arguments, so an expected message follows the message catalogue
// instead of spelling out its wording.
std::string Text(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// Has no trailing slash, so callers append "/libqvstore_....so". SetUp makes the same directory
// the install root, which is why settings made through a CFakeNas on such a path govern the calls
// the access object makes, and why its log shows them.
std::string FullDir()
{
    return std::string(buildpaths::FakeNasPluginDir()) + "/full";
}

// A script that logs its name and each argument in brackets to calls.log
// of its directory and exits with the number in <name>.status (0 without).
void WriteLoggingScript(const std::string& sDir, const std::string& sName)
{
    const std::string sPath = sDir + "/" + sName;
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    // The quoted "$@" and the brackets make word boundaries visible: one argument "vol 2" is
    // logged as [vol 2], two would be [vol] [2], and an empty one is []. The log line is written
    // before the status file is looked at, so a run that exits with an error is logged as well.
    // The status is read at run time, so a test can change it without rewriting the script.
    out << "#!/bin/sh\n"
        << "d='" << sDir << "'\n"
        << "{ printf '%s' '" << sName << "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> \"$d/calls.log\"\n"
        << "if [ -f \"$d/" << sName << ".status\" ]; then exit $(cat \"$d/" << sName << ".status\"); fi\n"
        << "exit 0\n";
    // Flushes the buffered text and gives up the write handle before a test runs the script. The
    // stream creates the file without execute permission, which chmod then adds.
    out.close();
    chmod(sPath.c_str(), 0755);
}

// The directories in force for one case: the plug-ins of fakenas/full and
// a script directory of its own holding mountfs, umountfs and snap.sh; a
// stored-secrets key.  Everything is put back at the end.
class StorageArraysTest : public ::testing::Test, protected CTestDir {
protected:
    StorageArraysTest() : CTestDir("qvarrays_test_") {}

    // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body but still calls
    // TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        m_sScripts = Path("scripts");
        ASSERT_EQ(mkdir(m_sScripts.c_str(), 0755), 0);
        for (const char* pszName : {"mountfs", "umountfs", "snap.sh", "unsnap.sh"})
            WriteLoggingScript(m_sScripts, pszName);
        // The script directory is set on its own because it would otherwise be "scripts/" below
        // the install root, that is, below the plug-in directory and not the logging scripts of
        // this case.
        storagearrays::SetInstallRoot(FullDir());
        storagearrays::SetScriptDirectory(m_sScripts);
        std::array<unsigned char, 32> key{};
        // Gives 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so the 32 bytes all differ and fit
        // without wrapping.
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(i * 7 + 1);
        // Comes before the password is encrypted below, and stays in force during the test because
        // the access objects have to decode that password again.
        CEncryptedValue::SetStoredSecretsKey(key.data());
        CApiError error;
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        ASSERT_TRUE(value.SetValue("s3cret", false, error)) << error.m_sText;
        // Fetches the stored form, not the plain text. Tests hand this form to the access objects
        // and expect "s3cret" in the logged StartConnection, which shows that decoding takes place
        // on the way to the plug-in.
        ASSERT_TRUE(value.GetPlainValue(m_sStoredPassword, true, error)) << error.m_sText;
    }

    // The key and both directories are held outside the fixture object, so without this they would
    // carry over into the next case of the same process.
    void TearDown() override
    {
        CEncryptedValue::ClearStoredSecretsKey();
        storagearrays::SetInstallRoot("");
        storagearrays::SetScriptDirectory("");
    }

    // Returns the log of the whole case. Nothing empties it in between, so later expectations
    // repeat the lines of earlier steps.
    std::string ScriptCalls() const { return ReadFile(m_sScripts + "/calls.log"); }
    // The status holds for each later run of that script until it is written again; 0 brings
    // success back. The temporary stream is closed at the end of the statement, so the next run
    // already sees the number.
    void SetScriptStatus(const std::string& sName, int nStatus) const
    {
        std::ofstream(m_sScripts + "/" + sName + ".status") << nStatus << "\n";
    }

    std::string m_sScripts;
    std::string m_sStoredPassword;
};

// ---- kinds and snapshot paths -------------------------------------------

TEST(StorageAccessKinds, TheFilerTypeChoosesTheKind)
{
    const struct {
        int32_t nType;
        const char* pszName;
    } kinds[] = {{1, "NetApp"},    {21, "NetApp Cluster"}, {2, "Symantec"},        {3, "EMC VNX"},
                 {4, "BSD ZFS"},   {5, "Oracle ZFS"},       {100, "GenericStorage"}};
    for (const auto& kind : kinds) {
        SStorageFilerRow row;
        row.nFilerType = kind.nType;
        std::shared_ptr<CStorageAccess> access = CreateStorageAccess(row);
        ASSERT_NE(access, nullptr) << kind.nType;
        EXPECT_EQ(access->GetFilerType(), kind.nType);
        EXPECT_EQ(access->GetTypeName(), kind.pszName);
    }
    // The type name alone does not tell which class was built, so the cast checks it for two of
    // the types. The second field of the row is the filer type.
    EXPECT_NE(dynamic_cast<CNetAppAccess*>(CreateStorageAccess({0, 21, "", "", "", "", 0, 0}).get()), nullptr);
    EXPECT_NE(dynamic_cast<COracleZFSAccess*>(CreateStorageAccess({0, 5, "", "", "", "", 0, 0}).get()), nullptr);
    // Most of these lie next to a known number (0, 6, 22, 99, 101), so a range check in place of
    // exact values would show up. An unknown type yields a null pointer and no error object, so a
    // caller has to test for it.
    for (int32_t nType : {0, 6, 50, 22, 99, 101, -1}) {
        SStorageFilerRow row;
        row.nFilerType = nType;
        EXPECT_EQ(CreateStorageAccess(row), nullptr) << nType;
    }
}

// Pure string work: no script or plug-in is involved, hence no fixture.
TEST(StorageAccessKinds, SnapshotPathsLieBelowTheRootOnlyForLocationsOfTheVolume)
{
    CGenericStorageAccess generic("192.0.2.5", "snap.sh", "unsnap.sh");
    CSymantecAccess symantec("192.0.2.5", "admin", "snap.sh", "unsnap.sh");
    // The result is the snapshot root, the snapshot name, the rest of the location below the
    // volume path, and a closing slash. For "/vol/data//a/b" the rest is "a/b", and for the volume
    // path itself it is empty. The Symantec kind puts "vol1:" before the snapshot name.
    // "/vol/data2/x" starts with the text "/vol/data" but is refused, because the match has to end
    // at a path separator.
    const struct {
        CStorageAccess* pAccess;
        const char* pszSnapPath;
        const char* pszVolPath;
        const char* pszLocation;
        const char* pszExpected;  // null: refused
    } cases[] = {
        {&generic, "/mnt/snaps", "/vol/data", "/vol/data/loc1", "/mnt/snaps/qvsys_12_1700000000/loc1/"},
        {&generic, "/mnt/snaps/", "/vol/data/", "/vol/data/loc1/", "/mnt/snaps/qvsys_12_1700000000/loc1/"},
        {&generic, "/mnt/snaps", "/vol/data", "/vol/data//a/b", "/mnt/snaps/qvsys_12_1700000000/a/b/"},
        {&generic, "/mnt/snaps", "/vol/data", "/vol/data", "/mnt/snaps/qvsys_12_1700000000/"},
        {&generic, "/mnt/snaps", "/vol/data", "/vol/data2/x", nullptr},
        {&generic, "/mnt/snaps", "/vol/data", "/vol/dat", nullptr},
        {&generic, "/mnt/snaps", "/vol/data", "/other/data/x", nullptr},
        {&symantec, "/mnt/snaps", "/vol/data", "/vol/data/loc1", "/mnt/snaps/vol1:qvsys_12_1700000000/loc1/"},
        {&symantec, "/mnt/snaps", "/vol/data", "/vol/data2/x", nullptr},
    };
    for (const auto& c : cases) {
        std::string sOut;
        CApiError error;
        // The arguments are easily swapped, as nearly all are strings: location, volume name,
        // snapshot name, volume path, snapshot root.
        const bool bOk = c.pAccess->ConstructSnapPath(sOut, c.pszLocation, "vol1", "qvsys_12_1700000000",
                                                      c.pszVolPath, c.pszSnapPath, error);
        if (c.pszExpected == nullptr) {
            EXPECT_FALSE(bOk) << c.pszLocation;
            EXPECT_TRUE(HasKey(error, "RODOZIRIZ_DIR_NAME_ERR")) << error.m_sText;
            EXPECT_EQ(error.m_nType, 0x301);
        } else {
            EXPECT_TRUE(bOk) << c.pszLocation << ": " << error.m_sText;
            EXPECT_EQ(sOut, c.pszExpected);
        }
    }
}

TEST(StorageAccessKinds, ScriptPathsStayInTheScriptDirectory)
{
    // Given without a trailing slash and returned with one. This case has no fixture, so it has to
    // put the global settings back itself.
    storagearrays::SetScriptDirectory("/srv/qv/scripts");
    EXPECT_EQ(storagearrays::ScriptDirectory(), "/srv/qv/scripts/");
    EXPECT_EQ(storagearrays::ScriptPath("snap.sh"), "/srv/qv/scripts/snap.sh");
    EXPECT_EQ(storagearrays::ScriptPath("sub/snap.sh"), "/srv/qv/scripts/sub/snap.sh");
    EXPECT_EQ(storagearrays::ScriptPath("/srv/qv/scripts/snap.sh"), "/srv/qv/scripts/snap.sh");
    // A refusal is an empty string. The list covers climbing out ("sub/../../x"), an absolute path
    // elsewhere, a neighbour that merely shares the prefix as text ("scriptsX"), the directory
    // itself, and a path that starts inside but leaves through "..".
    for (const char* pszRefused : {"", "../snap.sh", "sub/../../x", "..", "/opt/snap.sh", "/srv/qv/scriptsX/snap.sh",
                                   "/srv/qv/scripts/", "/srv/qv/scripts/../bin/sh"})
        EXPECT_EQ(storagearrays::ScriptPath(pszRefused), "") << pszRefused;
    // Without a directory of its own: the install root's "scripts/".
    storagearrays::SetScriptDirectory("");
    storagearrays::SetInstallRoot("/srv/qv");
    EXPECT_EQ(storagearrays::ScriptDirectory(), "/srv/qv/scripts/");
    EXPECT_EQ(storagearrays::InstallRoot(), "/srv/qv/");
    // The script directory is already empty at this point, so only the install root is left to
    // clear.
    storagearrays::SetInstallRoot("");
}

// ---- the snapshot scripts ------------------------------------------------

TEST_F(StorageArraysTest, ScriptKindsRunTheirScriptsWithArgumentVectors)
{
    // One script is given by bare name and the other by its absolute path inside the script
    // directory; both forms must lead to the same place.
    CSymantecAccess symantec("192.0.2.5", "admin", "snap.sh", m_sScripts + "/unsnap.sh");
    CGenericStorageAccess generic("192.0.2.5", "snap.sh", "unsnap.sh");
    CApiError error;
    ASSERT_TRUE(symantec.CreateSnapshot("vol1", "snap1", error)) << error.m_sText;
    ASSERT_TRUE(generic.CreateSnapshot("vol1", "snap1", error)) << error.m_sText;
    // If a shell parsed these arguments, the blank would split the volume name and the semicolon
    // would end the command. The log must show both unchanged, each in a single pair of brackets.
    ASSERT_TRUE(symantec.DeleteSnapshot("vol 2", "snap1;rm -rf /", error)) << error.m_sText;
    ASSERT_TRUE(generic.DeleteSnapshot("vol1", "$(id)", error)) << error.m_sText;
    // An empty script argument keeps its place.
    CSymantecAccess noArgument("192.0.2.5", "", "snap.sh", "unsnap.sh");
    // Dropping the empty argument would move the volume into second place, and the script would
    // take "vol1" for the user.
    ASSERT_TRUE(noArgument.CreateSnapshot("vol1", "snap1", error)) << error.m_sText;
    EXPECT_EQ(ScriptCalls(),
              "snap.sh [192.0.2.5] [admin] [vol1] [snap1]\n"
              "snap.sh [192.0.2.5] [vol1] [snap1]\n"
              "unsnap.sh [192.0.2.5] [admin] [vol 2] [snap1;rm -rf /]\n"
              "unsnap.sh [192.0.2.5] [vol1] [$(id)]\n"
              "snap.sh [192.0.2.5] [] [vol1] [snap1]\n");

    // Filled beforehand to show that a refused listing leaves the caller's list alone. The script
    // kinds offer no listing, and the error names the operation that was asked for.
    std::list<std::string> names{"kept"};
    EXPECT_FALSE(generic.ListVolumes(names, error));
    EXPECT_TRUE(HasKey(error, "RODOZIRIZ_DISABLED_FEATURE_ERR"));
    EXPECT_NE(error.m_sText.find("ListVolumes"), std::string::npos) << error.m_sText;
    EXPECT_EQ(names, std::list<std::string>{"kept"});
}

// Three different outcomes: the script runs and exits with an error, the name is acceptable but no
// such file exists, and the name is refused before anything is started.
TEST_F(StorageArraysTest, ScriptFailuresAndScriptsOutsideTheDirectory)
{
    SetScriptStatus("snap.sh", 2);
    CGenericStorageAccess generic("192.0.2.5", "snap.sh", "unsnap.sh");
    CApiError error;
    EXPECT_FALSE(generic.CreateSnapshot("vol1", "snap1", error));
    EXPECT_TRUE(HasKey(error, "QVERR_SCRIPT_EXECUTION_ERROR")) << error.m_sText;
    // The message carries the exit status and the resolved command, with the full script path and
    // the arguments joined by blanks.
    EXPECT_EQ(error.m_sText, CTranslatedLocalizedString("QVERR_SCRIPT_EXECUTION_ERROR", CFormattableData(2),
                                                        CFormattableData(m_sScripts + "/snap.sh 192.0.2.5 vol1 snap1"))
                                 .m_sText);

    CGenericStorageAccess missing("192.0.2.5", "nothere.sh", "unsnap.sh");
    CApiError notFound;
    EXPECT_FALSE(missing.CreateSnapshot("vol1", "snap1", notFound));
    // The name passes the directory check, so the failure comes from the attempt to run the file,
    // and the system's error number is handed on.
    EXPECT_EQ(notFound.m_nNumber, ENOENT);
    EXPECT_EQ(notFound.m_nType, 0x307);

    // A script named outside the directory is never run, whatever it is.
    for (const std::string& sScript : {std::string("/bin/sh"), std::string("../scripts/snap.sh"),
                                       Path("scripts2/snap.sh"), std::string("")}) {
        // The same name is given for both scripts, so the refusal does not depend on which one is
        // used. "../scripts/snap.sh" would lead back to an existing script and is still refused,
        // and "scripts2" only shares the beginning of the directory's name.
        CSymantecAccess outside("192.0.2.5", "admin", sScript, sScript);
        CApiError refused;
        EXPECT_FALSE(outside.DeleteSnapshot("vol1", "snap1", refused)) << sScript;
        EXPECT_TRUE(HasKey(refused, "QVERR_SNAPSHOT_SCRIPT_REFUSED")) << sScript << ": " << refused.m_sText;
    }
    // The single line comes from the run that exited with 2, since the script logs before it
    // exits.
    EXPECT_EQ(ScriptCalls(), "snap.sh [192.0.2.5] [vol1] [snap1]\n");
}

// ---- loading and binding the plug-ins -----------------------------------

TEST_F(StorageArraysTest, APluginLackingAFunctionFailsToLoadNamingTheLastMissingOne)
{
    const struct {
        const char* pszDir;
        const char* pszNamed;
        const char* pszNotNamed;
    } cases[] = {
        // GetSystemName is bound though no operation calls it.
        {"nosysname", "GetSystemName", nullptr},
        // NAS_GetVersion is missing too, but ConstructSnapPath comes later.
        {"twomissing", "ConstructSnapPath", "NAS_GetVersion"},
    };
    for (const auto& c : cases) {
        const std::string sRoot = std::string(buildpaths::FakeNasPluginDir()) + "/" + c.pszDir;
        // Replaces the root chosen in SetUp; TearDown clears it whichever one is in force.
        storagearrays::SetInstallRoot(sRoot);
        CFakeNas nas(sRoot + "/libqvstore_zfs.so");
        // The library file itself opens, so the failure expected below comes from binding its
        // functions and not from a missing file.
        ASSERT_TRUE(nas.Loaded()) << sRoot;
        CBSDZFSAccess access("192.0.2.7", "root", m_sStoredPassword);
        std::list<std::string> names;
        CApiError error;
        EXPECT_FALSE(access.ListVolumes(names, error));
        EXPECT_TRUE(HasKey(error, "RODOZIRIZ_SERVICE_NOT_AVAILABLE_ERR")) << error.m_sText;
        // The function name and the library path follow the translated text, each in parentheses.
        // With two functions missing, only the last one in binding order is named.
        EXPECT_EQ(error.m_sText, Text("RODOZIRIZ_SERVICE_NOT_AVAILABLE_ERR") + " (" + c.pszNamed + ") (" + sRoot +
                                     "/libqvstore_zfs.so)");
        if (c.pszNotNamed != nullptr) {
            EXPECT_EQ(error.m_sText.find(c.pszNotNamed), std::string::npos);
        }
        EXPECT_FALSE(access.IsLoaded());
        // Nothing of the plug-in ran.
        EXPECT_EQ(nas.Calls(), "");
    }
}

TEST_F(StorageArraysTest, AMissingLibraryGivesTheKindsErrorWithThePath)
{
    // The case's own temporary directory holds the scripts but no plug-in library.
    storagearrays::SetInstallRoot(Dir());
    COracleZFSAccess access("192.0.2.7", "root", m_sStoredPassword);
    CApiError error;
    EXPECT_FALSE(access.CreateSnapshot("pool/vol", "snap", error));
    EXPECT_TRUE(HasKey(error, "QVERR_ORACLE_ZFS_API_ERROR")) << error.m_sText;
    // The message must end with ") (", the path and ")". That is four characters more than the
    // path, hence the 4 in the substring below.
    const std::string sPath = Dir() + "/libqvstore_oraclezfs.so";
    // No plug-in function could be asked for an error number, so the kind's message is filled with
    // 0.
    EXPECT_NE(error.m_sText.find("code: 0"), std::string::npos) << error.m_sText;
    // The loader's text names the path, and the path follows it.
    EXPECT_EQ(error.m_sText.substr(error.m_sText.size() - sPath.size() - 4), ") (" + sPath + ")") << error.m_sText;
}

TEST_F(StorageArraysTest, AFailedInitializeReportsThePluginErrorAndLoadsAgainNextTime)
{
    CFakeNas nas(FullDir() + "/libqvstore_zfs.so");
    ASSERT_TRUE(nas.Loaded());
    // "fail" names the function that is to fail; "code" and "text" are what the fake then reports
    // as its last error.
    nas.Set("fail", "Initialize");
    nas.Set("code", "17");
    nas.Set("text", "no log");
    CBSDZFSAccess access("192.0.2.7", "root", m_sStoredPassword);
    CApiError error;
    EXPECT_FALSE(access.CreateSnapshot("pool/vol", "snap", error));
    EXPECT_TRUE(HasKey(error, "QVERR_BSD_ZFS_API_ERROR"));
    EXPECT_EQ(error.m_sText, CTranslatedLocalizedString("QVERR_BSD_ZFS_API_ERROR", CFormattableData(17),
                                                        CFormattableData("no log"))
                                 .m_sText);
    // The last error is asked for with a null handle, because no connection exists yet at this
    // stage.
    EXPECT_EQ(nas.Calls(), "Initialize\nNAS_GetLastError|null\n");
    EXPECT_FALSE(access.IsLoaded());

    // Clears both the settings and the log, so Initialize succeeds again and the next expectation
    // starts from an empty log.
    nas.Reset();
    // The same object as before: a failed load must not stick, so this call loads and initialises
    // anew.
    ASSERT_TRUE(access.CreateSnapshot("pool/vol", "snap", error)) << error.m_sText;
    EXPECT_EQ(nas.Calls(), "Initialize\nStartConnection|192.0.2.7|0|0|root|s3cret|0\nCreateSnapshot|pool/vol|snap\n"
                           "EndConnection\n");
    EXPECT_TRUE(access.IsLoaded());
    // Loaded: the next operation connects at once.
    nas.Reset();
    ASSERT_TRUE(access.DeleteSnapshot("pool/vol", "snap", error)) << error.m_sText;
    EXPECT_EQ(nas.Calls(), "StartConnection|192.0.2.7|0|0|root|s3cret|0\nDeleteSnapshot|pool/vol|snap\nEndConnection\n");
    // Every new object initialises the plug-in again.
    CBSDZFSAccess second("192.0.2.7", "root", m_sStoredPassword);
    nas.Reset();
    ASSERT_TRUE(second.DeleteSnapshot("pool/vol", "snap", error)) << error.m_sText;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(nas.Calls().rfind("Initialize\n", 0), 0u) << nas.Calls();
}

// ---- the plug-in operations ---------------------------------------------

TEST_F(StorageArraysTest, EachKindConnectsWithItsOwnArguments)
{
    // The expected text lists address, port, a mode, user, decoded password and a cluster flag.
    // For NetApp and EMC the seventh row field decides the mode: 0 gives 1, while 1 and 3 both
    // give 2. The cluster flag is 1 only for type 21. Both ZFS kinds pass 0 for port and mode
    // although their rows hold 99 and 1.
    const struct {
        const char* pszFile;
        SStorageFilerRow row;
        const char* pszStart;
    } cases[] = {
        {"libqvstore_netapp.so", {1, 1, "192.0.2.1", "admin", "", "", 0, 443}, "192.0.2.1|443|1|admin|s3cret|0"},
        {"libqvstore_netapp.so", {2, 21, "192.0.2.2", "admin", "", "", 3, 8443}, "192.0.2.2|8443|2|admin|s3cret|1"},
        {"libqvstore_emc.so", {3, 3, "192.0.2.3", "nasadmin", "", "", 1, 22}, "192.0.2.3|22|2|nasadmin|s3cret|0"},
        {"libqvstore_zfs.so", {4, 4, "192.0.2.4", "root", "", "", 1, 99}, "192.0.2.4|0|0|root|s3cret|0"},
        {"libqvstore_oraclezfs.so", {5, 5, "192.0.2.5", "root", "", "", 1, 99}, "192.0.2.5|0|0|root|s3cret|0"},
    };
    // Taken by value because the stored password is written into the row, which the const table
    // would not allow.
    for (auto c : cases) {
        CFakeNas nas(FullDir() + "/" + c.pszFile);
        ASSERT_TRUE(nas.Loaded()) << c.pszFile;
        nas.Set("list", "one\ntwo");
        c.row.sParam2 = m_sStoredPassword;
        std::shared_ptr<CStorageAccess> access = CreateStorageAccess(c.row);
        // The entry already present must stay in front: listing appends and does not replace.
        std::list<std::string> names{"first"};
        CApiError error;
        ASSERT_TRUE(access->ListVolumes(names, error)) << c.pszFile << ": " << error.m_sText;
        EXPECT_EQ(names, (std::list<std::string>{"first", "one", "two"}));
        const std::string sList = c.row.nFilerType == 3 ? "ListShares" : "ListVolumes";
        // The list is given back to the plug-in with its count of 2 while the connection is still
        // open, and only then is the connection ended.
        EXPECT_EQ(nas.Calls(), "Initialize\nStartConnection|" + std::string(c.pszStart) + "\n" + sList +
                                   "\nNAS_String_List_Free|2\nEndConnection\n");
        EXPECT_EQ(nas.OpenHandles(), 0);
    }
}

// EMC VNX is left to its own fixture, as its snapshot takes several plug-in calls and a mount
// script.
TEST_F(StorageArraysTest, PluginFailuresCarryTheKindsErrorAndEndTheConnection)
{
    const struct {
        const char* pszFile;
        int32_t nType;
        const char* pszKey;
    } kinds[] = {{"libqvstore_netapp.so", 1, "QVERR_NETAPP_API_ERROR"},
                 {"libqvstore_zfs.so", 4, "QVERR_BSD_ZFS_API_ERROR"},
                 {"libqvstore_oraclezfs.so", 5, "QVERR_ORACLE_ZFS_API_ERROR"}};
    for (const auto& kind : kinds) {
        CFakeNas nas(FullDir() + "/" + kind.pszFile);
        ASSERT_TRUE(nas.Loaded());
        SStorageFilerRow row{9, kind.nType, "192.0.2.9", "admin", m_sStoredPassword, "", 0, 0};
        std::shared_ptr<CStorageAccess> access = CreateStorageAccess(row);

        nas.Set("fail", "CreateSnapshot");
        nas.Set("code", "-5");
        nas.Set("text", "dataset is busy");
        CApiError error;
        EXPECT_FALSE(access->CreateSnapshot("pool/vol", "snap", error));
        EXPECT_TRUE(HasKey(error, kind.pszKey)) << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
        EXPECT_EQ(error.m_sText, CTranslatedLocalizedString(kind.pszKey, CFormattableData(-5),
                                                            CFormattableData("dataset is busy"))
                                     .m_sText);
        // The error has to be fetched with the live handle, that is, before EndConnection gives
        // the handle up.
        EXPECT_NE(nas.Calls().find("CreateSnapshot|pool/vol|snap\nNAS_GetLastError|handle\nEndConnection\n"),
                  std::string::npos)
            << nas.Calls();

        // No connection: the plug-in's error, nothing to end.
        nas.Reset();
        nas.Set("fail", "StartConnection");
        nas.Set("text", "StartConnection failed: ");
        std::list<std::string> names;
        EXPECT_FALSE(access->ListVolumes(names, error));
        EXPECT_TRUE(HasKey(error, kind.pszKey));
        EXPECT_NE(nas.Calls().find("|s3cret|"), std::string::npos) << nas.Calls();
        // StartConnection returned no handle, so the error is read with null, and there must be no
        // EndConnection either.
        EXPECT_NE(nas.Calls().find("NAS_GetLastError|null\n"), std::string::npos) << nas.Calls();
        EXPECT_EQ(nas.Calls().find("EndConnection"), std::string::npos) << nas.Calls();
        EXPECT_EQ(nas.OpenHandles(), 0);
    }
}

// The fake has no "list" set and returns none. Even then the empty list goes back to
// NAS_String_List_Free, with a count of 0.
TEST_F(StorageArraysTest, ListingNothingSucceedsAndLeavesTheListAsItWas)
{
    CFakeNas nas(FullDir() + "/libqvstore_zfs.so");
    ASSERT_TRUE(nas.Loaded());
    CBSDZFSAccess access("192.0.2.7", "root", m_sStoredPassword);
    std::list<std::string> names{"a"};
    CApiError error;
    ASSERT_TRUE(access.ListVolumes(names, error)) << error.m_sText;
    EXPECT_EQ(names, std::list<std::string>{"a"});
    EXPECT_NE(nas.Calls().find("ListVolumes\nNAS_String_List_Free|0\nEndConnection\n"), std::string::npos);
}

// Fixes the order of the steps: the plug-in is loaded and initialised first, then the password is
// decoded, and only then would a connection start. The log therefore ends after Initialize.
TEST_F(StorageArraysTest, AStoredPasswordThatDoesNotDecodeStartsNoConnection)
{
    CFakeNas nas(FullDir() + "/libqvstore_zfs.so");
    ASSERT_TRUE(nas.Loaded());
    CBSDZFSAccess access("192.0.2.7", "root", "aes-256-cbc$NOTHEX");
    CApiError error;
    EXPECT_FALSE(access.CreateSnapshot("pool/vol", "snap", error));
    EXPECT_TRUE(HasKey(error, "ERR_DATA_DECODE_ERROR")) << error.m_sText;
    EXPECT_EQ(nas.Calls(), "Initialize\n");
}

TEST_F(StorageArraysTest, ZfsSnapshotPathsComeFromThePluginCutToTheBuffer)
{
    CFakeNas nas(FullDir() + "/libqvstore_zfs.so");
    ASSERT_TRUE(nas.Loaded());
    CBSDZFSAccess access("192.0.2.7", "root", m_sStoredPassword);
    nas.Set("snappath", "/tank/data/.zfs/snapshot/qvsys_1_2");
    std::string sOut;
    CApiError error;
    ASSERT_TRUE(access.ConstructSnapPath(sOut, "/tank/data/loc1", "tank/data", "qvsys_1_2", "/tank/data", "", error))
        << error.m_sText;
    // The plug-in supplies the snapshot directory; the part of the location below "/tank/data",
    // here "loc1", is appended with a closing slash.
    EXPECT_EQ(sOut, "/tank/data/.zfs/snapshot/qvsys_1_2/loc1/");
    // The plug-in receives the volume path and not the volume name "tank/data", together with the
    // buffer size of 1024.
    EXPECT_NE(nas.Calls().find("ConstructSnapPath|/tank/data|qvsys_1_2|1024\nEndConnection\n"), std::string::npos);

    // An answer that fills the whole buffer without a terminator is cut at
    // 1023 characters.
    nas.Set("snappath", std::string(2000, 'p'));
    ASSERT_TRUE(access.ConstructSnapPath(sOut, "/tank/data", "tank/data", "s", "/tank/data", "", error));
    // The last of the 1024 bytes is kept for the terminator, which leaves 1023 characters of the
    // 2000. The location equals the volume path, so only the slash follows.
    EXPECT_EQ(sOut, std::string(1023, 'p') + "/");

    // "/tank/database" begins with the text "/tank/data" but is a different directory, so the
    // comparison has to respect path separators here too.
    EXPECT_FALSE(access.ConstructSnapPath(sOut, "/tank/database/x", "tank/data", "s", "/tank/data", "", error));
    EXPECT_TRUE(HasKey(error, "RODOZIRIZ_DIR_NAME_ERR"));

    nas.Set("fail", "ConstructSnapPath");
    EXPECT_FALSE(access.ConstructSnapPath(sOut, "/tank/data/x", "tank/data", "s", "/tank/data", "", error));
    EXPECT_TRUE(HasKey(error, "QVERR_BSD_ZFS_API_ERROR"));
    // Counts over the whole case, including the call that failed after connecting: every
    // connection opened was also ended.
    EXPECT_EQ(nas.OpenHandles(), 0);
}

// ---- EMC VNX --------------------------------------------------------------

class EmcVnxTest : public StorageArraysTest {
protected:
    void SetUp() override
    {
        StorageArraysTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        m_pNas = std::make_unique<CFakeNas>(FullDir() + "/libqvstore_emc.so");
        ASSERT_TRUE(m_pNas->Loaded());
        // The answers the EMC sequence needs: the file system behind a share, the data mover, and
        // the paths. Reset wipes them, so tests set again what their next step uses.
        m_pNas->Set("fs", "fs01");
        m_pNas->Set("server", "dm2");
        // ParseShare's path is replaced by the export path of the snapshot.
        m_pNas->Set("path", "/root_vdm/fs01");
        m_pNas->Set("snappath", "/root_vdm/fs01/.ckpt/snap");
    }
    void TearDown() override
    {
        // Lets go of the fake plug-in before the base class clears the directories.
        m_pNas.reset();
        StorageArraysTest::TearDown();
    }
    std::unique_ptr<CEMCVNXAccess> Access() const
    {
        // Each call builds a fresh object that knows nothing of earlier snapshots. The last two
        // arguments show up in the log as port 443 and mode 1.
        return std::make_unique<CEMCVNXAccess>("192.0.2.3", "nasadmin", m_sStoredPassword, false, 443);
    }

    std::unique_ptr<CFakeNas> m_pNas;
};

TEST_F(EmcVnxTest, ASnapshotIsMountedFoundAndUnmountedBeforeItIsDeleted)
{
    auto access = Access();
    CApiError error;
    ASSERT_TRUE(access->CreateSnapshot("share1", "qvsys_3_100", error)) << error.m_sText;
    // The share is first resolved to its file system, since the snapshot is taken of "fs01" and
    // not of "share1". The export path for the mount is asked for afterwards, with the share's
    // name again.
    EXPECT_EQ(m_pNas->Calls(), "Initialize\nStartConnection|192.0.2.3|443|1|nasadmin|s3cret|0\n"
                               "GetShareVolume|share1\nCreateSnapshot|fs01|qvsys_3_100\nParseShare|share1\n"
                               "ConstructSnapPath|share1|qvsys_3_100|1024\nEndConnection\n");
    // The directory name joins address, file system and snapshot name, which keeps snapshots of
    // different filers or file systems apart.
    const std::string sMount = "/emc_snap_mount/192.0.2.3_fs01_qvsys_3_100";
    EXPECT_EQ(ScriptCalls(), "mountfs [dm2:/root_vdm/fs01/.ckpt/snap] [" + sMount + "]\n");

    std::string sOut;
    // The snapshot root is empty here: this kind takes its own mount directory in place of a
    // configured root.
    ASSERT_TRUE(access->ConstructSnapPath(sOut, "/mnt/share1/loc", "share1", "qvsys_3_100", "/mnt/share1", "", error));
    EXPECT_EQ(sOut, sMount + "/loc/");

    m_pNas->Reset();
    m_pNas->Set("fs", "fs01");
    ASSERT_TRUE(access->DeleteSnapshot("share1", "qvsys_3_100", error)) << error.m_sText;
    EXPECT_EQ(ScriptCalls(), "mountfs [dm2:/root_vdm/fs01/.ckpt/snap] [" + sMount + "]\numountfs [" + sMount + "]\n");
    // There is no Initialize, because the object is already loaded. The script log and the plug-in
    // log are separate, so the order of unmounting and deleting is not visible here; the failing
    // unmount in the next case shows it.
    EXPECT_EQ(m_pNas->Calls(), "StartConnection|192.0.2.3|443|1|nasadmin|s3cret|0\nGetShareVolume|share1\n"
                               "DeleteSnapshot|fs01|qvsys_3_100\nEndConnection\n");
    EXPECT_EQ(m_pNas->OpenHandles(), 0);
}

TEST_F(EmcVnxTest, AnotherObjectFindsTheMountDirectoryOfASnapshotItDidNotMake)
{
    CApiError error;
    // The creating object is gone at the end of this statement, so nothing it remembered can help
    // the one below.
    ASSERT_TRUE(Access()->CreateSnapshot("share1", "qvsys_3_100", error)) << error.m_sText;
    const std::string sMount = "/emc_snap_mount/192.0.2.3_fs01_qvsys_3_100";

    auto other = Access();
    std::string sOut;
    ASSERT_TRUE(other->ConstructSnapPath(sOut, "/mnt/share1", "share1", "qvsys_3_100", "/mnt/share1", "", error))
        << error.m_sText;
    EXPECT_EQ(sOut, sMount + "/");

    // An unmount that fails leaves the array snapshot in place.
    SetScriptStatus("umountfs", 1);
    m_pNas->Reset();
    m_pNas->Set("fs", "fs01");
    EXPECT_FALSE(other->DeleteSnapshot("share1", "qvsys_3_100", error));
    EXPECT_TRUE(HasKey(error, "QVERR_SCRIPT_EXECUTION_ERROR")) << error.m_sText;
    // Deleting while the snapshot is still mounted must not happen, so a failed unmount ends the
    // operation before the plug-in's delete call.
    EXPECT_EQ(m_pNas->Calls().find("DeleteSnapshot"), std::string::npos) << m_pNas->Calls();

    SetScriptStatus("umountfs", 0);
    // The failed attempt can simply be repeated: "fs" is still set, and the unmount script now
    // exits with 0.
    ASSERT_TRUE(other->DeleteSnapshot("share1", "qvsys_3_100", error)) << error.m_sText;
    EXPECT_NE(m_pNas->Calls().find("DeleteSnapshot|fs01|qvsys_3_100\nEndConnection\n"), std::string::npos);
    EXPECT_EQ(ScriptCalls(), "mountfs [dm2:/root_vdm/fs01/.ckpt/snap] [" + sMount + "]\numountfs [" + sMount +
                                 "]\numountfs [" + sMount + "]\n");
}

// Once the array snapshot exists, any later failure has to remove it, or a snapshot would remain
// that the caller was told does not exist.
TEST_F(EmcVnxTest, AFailureAfterTheArraySnapshotDeletesItAgain)
{
    const std::string sMount = "/emc_snap_mount/192.0.2.3_fs01_snap";
    // The mount script exits with 3: the error names 3 and the whole command.
    {
        SetScriptStatus("mountfs", 3);
        CApiError error;
        EXPECT_FALSE(Access()->CreateSnapshot("share1", "snap", error));
        EXPECT_EQ(error.m_sText,
                  CTranslatedLocalizedString("QVERR_SCRIPT_EXECUTION_ERROR", CFormattableData(3),
                                             CFormattableData(m_sScripts + "/mountfs dm2:/root_vdm/fs01/.ckpt/snap " +
                                                              sMount))
                      .m_sText);
        // No new StartConnection lies between the two calls, so the mount script runs, and the
        // removal happens, within the connection that took the snapshot.
        EXPECT_NE(m_pNas->Calls().find("ConstructSnapPath|share1|snap|1024\nDeleteSnapshot|fs01|snap\nEndConnection\n"),
                  std::string::npos)
            << m_pNas->Calls();
        SetScriptStatus("mountfs", 0);
    }
    // ParseShare or ConstructSnapPath fails: reported, then deleted.
    for (const char* pszFailing : {"ParseShare", "ConstructSnapPath"}) {
        m_pNas->Reset();
        m_pNas->Set("fs", "fs01");
        m_pNas->Set("fail", pszFailing);
        m_pNas->Set("text", "bad share");
        CApiError error;
        EXPECT_FALSE(Access()->CreateSnapshot("share1", "snap", error));
        EXPECT_TRUE(HasKey(error, "QVERR_EMC_API_ERROR")) << error.m_sText;
        // The error is read before the removal, so the caller learns why the share could not be
        // used and not how the clean-up went.
        EXPECT_NE(m_pNas->Calls().find("NAS_GetLastError|handle\nDeleteSnapshot|fs01|snap\nEndConnection\n"),
                  std::string::npos)
            << pszFailing << ": " << m_pNas->Calls();
    }
    // Before the snapshot exists nothing is deleted.
    for (const char* pszFailing : {"GetShareVolume", "CreateSnapshot"}) {
        m_pNas->Reset();
        m_pNas->Set("fail", pszFailing);
        CApiError error;
        EXPECT_FALSE(Access()->CreateSnapshot("share1", "snap", error));
        EXPECT_TRUE(HasKey(error, "QVERR_EMC_API_ERROR"));
        EXPECT_EQ(m_pNas->Calls().find("DeleteSnapshot"), std::string::npos) << m_pNas->Calls();
        EXPECT_NE(m_pNas->Calls().find("NAS_GetLastError|handle\nEndConnection\n"), std::string::npos);
    }
    // A mount argument with a blank or ".." is refused and not run.
    for (const char* pszPath : {"/root vdm/x", "/root_vdm/../../etc"}) {
        m_pNas->Reset();
        m_pNas->Set("fs", "fs01");
        m_pNas->Set("server", "dm2");
        m_pNas->Set("snappath", pszPath);
        CApiError error;
        EXPECT_FALSE(Access()->CreateSnapshot("share1", "snap", error));
        EXPECT_TRUE(HasKey(error, "QVERR_SNAPSHOT_MOUNT_WORD_REFUSED")) << error.m_sText;
        // The refusal comes after the array snapshot was taken, so it too has to remove that
        // snapshot.
        EXPECT_NE(m_pNas->Calls().find("DeleteSnapshot|fs01|snap\nEndConnection\n"), std::string::npos);
    }
    // The one line is the run that exited with 3; none of the later failures got as far as the
    // mount script.
    EXPECT_EQ(ScriptCalls(), "mountfs [dm2:/root_vdm/fs01/.ckpt/snap] [" + sMount + "]\n");
    EXPECT_EQ(m_pNas->OpenHandles(), 0);
}

// ---- the kind lock -------------------------------------------------------

TEST_F(StorageArraysTest, TheKindLockSerialisesWholeSequencesButNotOtherKinds)
{
    CFakeNas zfs(FullDir() + "/libqvstore_zfs.so");
    CFakeNas oracle(FullDir() + "/libqvstore_oraclezfs.so");
    ASSERT_TRUE(zfs.Loaded() && oracle.Loaded());
    // Two objects with different addresses but of one kind: the lock belongs to the kind, not to
    // the object or the filer.
    CBSDZFSAccess first("192.0.2.7", "root", m_sStoredPassword);
    CBSDZFSAccess second("192.0.2.8", "root", m_sStoredPassword);
    // Loaded beforehand, so that the log shows only the two sequences.
    std::list<std::string> names;
    CApiError error;
    ASSERT_TRUE(first.ListVolumes(names, error)) << error.m_sText;
    ASSERT_TRUE(second.ListVolumes(names, error)) << error.m_sText;
    zfs.Reset();
    // Makes the fake stop inside CreateSnapshot until Release is called, which keeps the first
    // sequence open for as long as the checks need.
    zfs.Set("hold", "CreateSnapshot");

    // A plain bool is enough, as it is read only after join. bStarted is read while its thread
    // still runs and therefore has to be atomic.
    bool bFirst = false;
    std::thread creator([&] {
        CApiError e;
        bFirst = first.CreateSnapshot("pool/a", "snap", e);
    });
    ASSERT_TRUE(zfs.WaitHeld());
    // Held inside the sequence: the kind's lock is taken.
    EXPECT_FALSE(storagearrays::BsdZfsKind().lock.try_lock());

    std::atomic<bool> bStarted{false};
    bool bSecond = false;
    std::thread lister([&] {
        CApiError e;
        std::list<std::string> found;
        bStarted = true;
        bSecond = second.ListVolumes(found, e);
    });
    ASSERT_TRUE(WaitUntil([&] { return bStarted.load(); }));

    // Another kind is not held up.
    COracleZFSAccess appliance("192.0.2.9", "root", m_sStoredPassword);
    // Runs to its end while the ZFS plug-in is still held. With one lock for all kinds it would
    // wait forever, since Release comes only later in this same thread.
    ASSERT_TRUE(appliance.CreateSnapshot("pool/b", "snap", error)) << error.m_sText;
    EXPECT_NE(oracle.Calls().find("CreateSnapshot|pool/b|snap\nEndConnection\n"), std::string::npos);

    // The second sequence has not begun while the first is held.
    EXPECT_EQ(zfs.Calls(), "StartConnection|192.0.2.7|0|0|root|s3cret|0\nCreateSnapshot|pool/a|snap\n");
    // Must come before the joins: the creator is stopped in the plug-in, and the lister cannot get
    // the kind's lock until the creator has finished.
    zfs.Release();
    creator.join();
    lister.join();
    EXPECT_TRUE(bFirst);
    EXPECT_TRUE(bSecond);
    // The second StartConnection follows the first EndConnection, so the lock spans a sequence
    // from connecting to disconnecting and not just single plug-in calls.
    EXPECT_EQ(zfs.Calls(), "StartConnection|192.0.2.7|0|0|root|s3cret|0\nCreateSnapshot|pool/a|snap\nEndConnection\n"
                           "StartConnection|192.0.2.8|0|0|root|s3cret|0\nListVolumes\nNAS_String_List_Free|0\n"
                           "EndConnection\n");
}

}  // namespace storagearraystest
