// The configuration store: defaults and range rules of the id list, typed
// getters, the clamps of the transport settings, the store as the process's
// settings, the configuration file's ports and paths, and the derived
// answers.  Loading from qv_config is in test_qvconfig_pg.cpp.
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/managerhandler.h"
#include "common/capturedlog.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "qvsystem/config/qvconfig.h"
#include "system/arrays/arraydirs.h"
#include "system/deltachain/deltachainmanager.h"
#include "util/configids.h"
#include "util/config/configfile.h"
#include "util/settings.h"

// Nothing is loaded here, so the expected numbers are the built-in defaults of the id list. A
// default changed in that list has to be changed here too.
TEST(QvConfig, DefaultsAndGetters)
{
    CQvConfig config;
    EXPECT_EQ(config.GetLong(98), 100);
    EXPECT_EQ(config.GetLong(99), 10);
    EXPECT_EQ(config.GetLong(10), 5);
    // Plain connections are refused unless an installation allows them.
    EXPECT_FALSE(config.GetBool(14));
    EXPECT_EQ(config.GetLong(16), 0);

    // An id without a value and without a default in the list reads 0 and
    // empty.
    EXPECT_EQ(config.GetLong(12345), 0);
    EXPECT_EQ(config.GetString(12345), "");

    // Every getter parses the same stored text. The tri-state reports only the kind of number:
    // "-3" reads as 2 and "12" as 1, so the size of the value is lost.
    config.SetValue(7, "-3");
    EXPECT_EQ(config.GetTriState(7), 2);
    // Text that is no number reads as 0, and therefore as false. It is not rejected when it is
    // set.
    config.SetValue(7, "abc");
    EXPECT_EQ(config.GetLong(7), 0);
    EXPECT_FALSE(config.GetBool(7));
    config.SetValue(7, "12");
    EXPECT_EQ(config.GetTriState(7), 1);
    EXPECT_TRUE(config.GetBool(7));
}

// The store starts from every default of the id list; ranged values outside
// their range read as their default.
TEST(QvConfig, StartsFromTheIdList)
{
    const CQvConfig config;
    // The second check asks that each default passes its own range rule unchanged. Otherwise a
    // fresh store would hold a value that the rule replaces as soon as it is applied.
    for (const ConfigIdEntry& entry : kConfigIds) {
        EXPECT_EQ(config.GetString(entry.nId), entry.pszDefault) << entry.nId;
        EXPECT_EQ(ConfigValueInRange(entry.nId, config.GetLong(entry.nId)), config.GetLong(entry.nId))
            << "the default of " << entry.nId << " lies outside its range";
    }
    EXPECT_EQ(FindConfigId(12345), nullptr);
    // An id the list does not know has no range, so even a negative value passes through
    // unchanged.
    EXPECT_EQ(ConfigValueInRange(12345, -7), -7);
}

// Installed, the store answers the settings interface; without an installed
// store the list's defaults answer.
TEST(QvConfig, AnswersTheSettingsOnceInstalled)
{
    const CTestDir dir("qvconfig-settings-", std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(dir.IsCreated());
    CQvConfig config;
    config.SetValue(configid::kMaxCommManPerThread, "42");
    config.SetValue(777, "text");
    config.SetTempRoot(dir.Path("root"));

    // InstallSettings hands back the settings that were in force, and they must be reinstalled at
    // the end because config is a local object. Only EXPECT checks stand in between: an ASSERT
    // would return early and leave the process's settings pointing at a destroyed store.
    ISettings* pSaved = InstallSettings(&config);
    EXPECT_EQ(&Settings(), &config);
    EXPECT_EQ(Settings().GetLong(configid::kMaxCommManPerThread), 42);
    EXPECT_EQ(Settings().GetString(777), "text");
    EXPECT_EQ(Settings().GetTempDir(), dir.Path("root") + "/Qv-System/");

    // With no store installed, the values set above must no longer show: id 777 is not in the list
    // and reads empty, and the temporary directory is the default root as it stands.
    InstallSettings(nullptr);
    EXPECT_EQ(Settings().GetLong(configid::kMaxCommManPerThread), 100);
    EXPECT_EQ(Settings().GetLong(configid::kDirectoryLimiterSlots), 5);
    EXPECT_FALSE(Settings().GetBool(configid::kAllowUnencrypted));
    EXPECT_EQ(Settings().GetString(777), "");
    EXPECT_EQ(Settings().GetTempDir(), DefaultTempRoot());
    InstallSettings(pSaved);
}

// The getters apply the limits when a value is read, so a test can store any text and look at what
// the transport would be given.
TEST(QvConfig, TransportSettingsAreClamped)
{
    // The buffer size has three zones: below 34752 it reads as 0, from there up to 34752000 it is
    // taken as written, and above that it is capped. So "30000" gives 0 and "99999999" gives
    // 34752000. A negative number gives the maximum and not 0.
    struct Case {
        const char* pszValue;
        long nBuffer;
    } bufferCases[] = {
        {"0", 0}, {"30000", 0}, {"34752", 34752}, {"40000", 40000},
        {"34751999", 34751999}, {"34752000", 34752000}, {"99999999", 34752000}, {"-1", 34752000},
    };
    CQvConfig config;
    for (const Case& c : bufferCases) {
        config.SetValue(90, c.pszValue);
        EXPECT_EQ(config.GetTCPBufferSize(), c.nBuffer) << c.pszValue;
    }

    // The same text is stored under both ids because their ranges differ, 1 to 100 and 1 to 10.
    // "11" therefore reads as 11 for the first and 10 for the second, while "0" and "-5" give 100
    // and 10.
    struct Range {
        const char* pszValue;
        int nPerThread;
        int nPerProcThread;
    } rangeCases[] = {
        {"1", 1, 1}, {"10", 10, 10}, {"11", 11, 10}, {"100", 100, 10},
        {"101", 100, 10}, {"0", 100, 10}, {"-5", 100, 10},
    };
    for (const Range& r : rangeCases) {
        config.SetValue(98, r.pszValue);
        config.SetValue(99, r.pszValue);
        EXPECT_EQ(config.GetMaxCommManPerThread(), r.nPerThread) << r.pszValue;
        EXPECT_EQ(config.GetMaxCommManPerProcThread(), r.nPerProcThread) << r.pszValue;
    }
}

// GetTempRoot answers the root with one trailing slash, and GetTempDir answers a directory below
// it that exists by the time the call returns, even if the root itself was missing.
TEST(QvConfig, TempDirIsCreatedUnderTheTempRoot)
{
    namespace fs = std::filesystem;
    const CTestDir dir("qvconfig-test-", fs::temp_directory_path().string());
    ASSERT_TRUE(dir.IsCreated());
    // Not there yet: the configuration makes it.
    const fs::path root = dir.Path("root");

    CQvConfig config;
    config.SetTempRoot(root.string());
    EXPECT_EQ(config.GetTempRoot(), root.string() + "/");
    std::string sDir = config.GetTempDir();
    EXPECT_EQ(sDir, root.string() + "/Qv-System/");
    EXPECT_TRUE(fs::is_directory(sDir));

    // A root that already ends in a slash must not get a second one.
    config.SetTempRoot(root.string() + "/");
    EXPECT_EQ(config.GetTempRoot(), root.string() + "/");
}

// ApplyRuntimeSettings carries stored values into globals that other modules read. The flag is
// driven both ways, so the test cannot pass on a value that happened to be there, and it ends as
// false.
TEST(QvConfig, RuntimeSettingsReachTheFileApi)
{
    CQvConfig config;
    config.SetValue(-14, "1");
    config.ApplyRuntimeSettings();
    EXPECT_TRUE(platformfs::g_FileApiConfig.m_bFlag);
    config.SetValue(-14, "0");
    config.ApplyRuntimeSettings();
    EXPECT_FALSE(platformfs::g_FileApiConfig.m_bFlag);
}

TEST(QvConfig, RuntimeSettingsReachTheConnectionThreads)
{
    // The limits are static members shared by the whole process, so they are saved here and put
    // back at the end. Otherwise later cases would run with this test's numbers.
    const int64_t nSavedPerThread = CManagerHandler::m_nMaxCommManPerThread;
    const int64_t nSavedPerProcThread = CManagerHandler::m_nMaxCommManPerProcThread;
    CQvConfig config;
    config.SetValue(98, "7");
    config.SetValue(99, "3");
    config.ApplyRuntimeSettings();
    EXPECT_EQ(CManagerHandler::m_nMaxCommManPerThread, 7);
    EXPECT_EQ(CManagerHandler::m_nMaxCommManPerProcThread, 3);
    // Out of range: the defaults.
    config.SetValue(98, "0");
    // 11 would be a valid value for id 98, but it lies above the limit of 10 for id 99, so both
    // ids are out of range in this round.
    config.SetValue(99, "11");
    config.ApplyRuntimeSettings();
    EXPECT_EQ(CManagerHandler::m_nMaxCommManPerThread, 100);
    EXPECT_EQ(CManagerHandler::m_nMaxCommManPerProcThread, 10);
    CManagerHandler::m_nMaxCommManPerThread = nSavedPerThread;
    CManagerHandler::m_nMaxCommManPerProcThread = nSavedPerProcThread;
}

TEST(QvConfig, AllowedPlainConnectionsAreWarnedAbout)
{
    const std::string sWarning =
        "Unencrypted connections are allowed (configuration value 14): logins and data cross the "
        "network in the clear.";
    // Lines of this warning (threads that other cases of the process left
    // may log beside it).
    const auto Mentions = [](CCapturedLog& log) {
        // Lines of every level are counted, so the same warning repeated as an error or an
        // information line would show up as a second mention.
        size_t nMentions = 0;
        for (const auto& line : log.Lines())
            nMentions += line.second.find("configuration value 14") != std::string::npos ? 1 : 0;
        return nMentions;
    };
    CQvConfig config;
    {
        // The inner scope ends this capture before the next one begins, so the two rounds do not
        // share any lines.
        CCapturedLog log;
        config.ApplyRuntimeSettings();  // built-in default: refused
        EXPECT_EQ(Mentions(log), 0u);
    }
    config.SetValue(14, "1");
    CCapturedLog log;
    config.ApplyRuntimeSettings();
    EXPECT_EQ(log.Texts(LOG_WARNING), std::vector<std::string>{sWarning});
    EXPECT_EQ(Mentions(log), 1u);   // once, at no other level
}

// ---- the id list's rules

// A fresh store answers the list's defaults; an id the list does not know
// reads 0 and empty, and compares as an empty value.
TEST(QvConfig, FreshStoreAndUnknownIds)
{
    const CQvConfig config;
    EXPECT_EQ(config.GetLong(configid::kGroupPort), 4409);
    EXPECT_EQ(config.GetLong(configid::kDeltaChainLength), 9);
    EXPECT_EQ(config.GetLong(configid::kDirectorClientListener), -1);
    EXPECT_EQ(config.GetTriState(configid::kStorageGroupsMode), 1);
    EXPECT_EQ(config.GetString(configid::kDbDumpPath), "");
    // Only the first 13 characters are compared, so the rest of the list may change without
    // breaking this test.
    EXPECT_EQ(config.GetString(configid::kVmDeviceKinds).substr(0, 13), "VIRTUALDISK*,");
    // Id -18 lives in the database only.
    EXPECT_EQ(FindConfigId(configid::kStorageLabelsWritten), nullptr);
    EXPECT_EQ(config.GetLong(configid::kStorageLabelsWritten), 0);
    EXPECT_EQ(config.GetLong(4711), 0);
    // An unknown id compares as the empty string. "0" therefore differs from it, although GetLong
    // reads the same id as 0.
    EXPECT_EQ(config.CompareValue(4711, ""), 0);
    EXPECT_EQ(config.CompareValue(4711, "0"), 1);
}

// Values outside an id's range read as the default or as the nearer bound.
TEST(QvConfig, RangeRulesOfTheIdList)
{
    // The list has different kinds of rules. The scan threads fall back to their default on either
    // side (0 and 17 both read 4), the replication threads are raised to 1, and the client buffer
    // moves to the nearer bound (31 reads 32, 32769 reads 32768). A new id needs the row that
    // matches its own kind.
    const struct {
        int nId;
        long nValue;
        long nRead;
    } cases[] = {
        {configid::kRecoveryScanThreads, 1, 1},
        {configid::kRecoveryScanThreads, 16, 16},
        {configid::kRecoveryScanThreads, 0, 4},
        {configid::kRecoveryScanThreads, 17, 4},
        {configid::kReplicationSendThreads, 0, 1},
        {configid::kReplicationReceiveThreads, -3, 1},
        {configid::kReplicationDeleteThreads, 7, 7},
        {configid::kFileStoreRewrite, 100, 100},
        {configid::kFileStoreRewrite, 101, 5},
        {configid::kDirStoreRewrite, -1, 5},
        {configid::kClientDataBufferKB, 31, 32},
        {configid::kClientDataBufferKB, 32769, 32768},
        {configid::kClientDataBufferKB, 64, 64},
        {configid::kHandshakeDeadline, 0, 120},
        {configid::kGroupCallTimeout, 0, 120},
        {configid::kGroupCallTimeout, 30, 30},
        {configid::kGroupSessionCallTimeout, 0, 86400},
        {configid::kGroupSessionCallTimeout, 604801, 86400},
        {configid::kGroupSessionCallTimeout, 7200, 7200},
        {configid::kGroupPort, -5, -5},  // no range
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfigValueInRange(c.nId, c.nValue), c.nRead) << c.nId << " = " << c.nValue;
}

// These getters convert units as well as applying limits: the buffer is stored in KB and answered
// in bytes, and the machine wait is stored in minutes and answered in seconds.
TEST(QvConfig, ClientDataBufferAndVdrSettings)
{
    CQvConfig config;
    // The KB value is limited to 32 to 32768 first and then multiplied by 1024, so "100" gives
    // 102400 and "99999" gives 32768 * 1024 = 33554432. "junk" reads as 0 and ends at the lower
    // bound, 32768 bytes.
    const struct {
        const char* pszKB;
        long nBytes;
    } cases[] = {{"32", 32768}, {"0", 32768}, {"-7", 32768}, {"100", 102400},
                 {"32768", 33554432}, {"99999", 33554432}, {"junk", 32768}};
    for (const auto& c : cases) {
        config.SetValue(configid::kClientDataBufferKB, c.pszKB);
        EXPECT_EQ(config.GetClientDataBufferSize(), c.nBytes) << c.pszKB;
    }
    // The default of 5 minutes is answered as 300 seconds, and 7 minutes below as 420.
    EXPECT_EQ(config.GetVdrMachineWaitSeconds(), 300);
    config.SetValue(configid::kVdrMachineMinutes, "7");
    EXPECT_EQ(config.GetVdrMachineWaitSeconds(), 420);
    EXPECT_EQ(config.GetVdrMachineThreads(), 5);
    EXPECT_EQ(config.GetClientRecordSetting(), 5);
    EXPECT_EQ(config.GetVdrConfigSetting(), 60);
    EXPECT_EQ(config.GetScheduleSetting(), 10);
}

// CompareValue has three results: 0 for equal, 1 for different and 2 for equal to a value that was
// set as an override. A caller must not take every result other than 0 for a difference. The
// override also replaces the plain value, so the old 4409 now compares as 1.
TEST(QvConfig, CompareValueKnowsTheOverrideIds)
{
    CQvConfig config;
    EXPECT_EQ(config.CompareValue(configid::kGroupPort, "4409"), 0);
    EXPECT_EQ(config.CompareValue(configid::kGroupPort, "4410"), 1);
    config.SetOverrideValue(configid::kGroupPort, "5000");
    EXPECT_EQ(config.GetLong(configid::kGroupPort), 5000);
    EXPECT_EQ(config.CompareValue(configid::kGroupPort, "5000"), 2);
    EXPECT_EQ(config.CompareValue(configid::kGroupPort, "4409"), 1);
}

// ---- the configuration file

namespace {

// The services database of a test: the names it lists and their ports.
std::map<std::string, int> g_TestServices;

// A name that is not listed returns false and leaves nPort as it was. A listed port is passed on
// unchecked, even 0 or a negative one, so the tests can see how the configuration itself judges a
// bad port.
bool TestServicePort(const char* pszService, int& nPort)
{
    const auto it = g_TestServices.find(pszService);
    if (it == g_TestServices.end())
        return false;
    nPort = it->second;
    return true;
}

// The text is parsed from memory, so the cases need no file on disk.
CConfigFile ConfigText(const std::string& sText)
{
    CConfigFile file;
    file.ParseText(sText.data(), sText.size());
    return file;
}

} // namespace

TEST(QvConfigFile, ListeningPorts)
{
    // Client ports come out in ascending order without repeats, and numbers may be decimal,
    // hexadecimal (0x1133 is 4403) or octal (010 is 8). Numbers that are no valid port are skipped
    // one by one, but text that is no number ends the scan: "4601x" still yields 4601, and 4602 is
    // lost. A client service port joins the listed ones, whereas the operator and billing services
    // replace their keys, and a bad port there gives the default, not the key's value.
    const struct {
        const char* pszCase;
        std::map<std::string, int> services;
        const char* pszFile;
        std::vector<int> clientPorts;
        int nOperatorPort;
        int nBillingPort;
    } cases[] = {
        {"nothing configured", {}, "", {4401}, 4404, 4415},
        {"separators, hexadecimal and a repeat", {},
         "Qv-Client Ports : 4401, 4402;0x1133|4401\n", {4401, 4402, 4403}, 4404, 4415},
        {"singular key first", {},
         "Qv-Client Port : 5001\nQv-Client Ports : 5002\n", {5001}, 4404, 4415},
        {"empty singular key falls back", {},
         "Qv-Client Port :\nQv-Client Ports : 5002\n", {5002}, 4404, 4415},
        {"octal, non-positive and out-of-range numbers", {},
         "Qv-Client Ports : 010 0 -4 70000 4500\n", {8, 4500}, 4404, 4415},
        {"the scan stops at the first item that is no number", {},
         "Qv-Client Ports : 4600 4601x 4602\n", {4600, 4601}, 4404, 4415},
        {"the service's port comes first into the set",
         {{"qv-srvr", 4700}}, "Qv-Client Ports : 4100 4700\n", {4100, 4700}, 4404, 4415},
        {"a service port of 0 adds nothing", {{"qv-srvr", 0}}, "", {4401}, 4404, 4415},
        {"keys of the operator and billing ports", {},
         "Qv-Operator Port : 5404\nQv-System Billing Port : 0x1520\n", {4401}, 5404, 5408},
        {"invalid key ports", {},
         "Qv-Operator Port : -1\nQv-System Billing Port : 99999\n", {4401}, 4404, 4415},
        {"services win over keys",
         {{"qv-admin", 6404}, {"qv-sys-billing", 6415}},
         "Qv-Operator Port : 5404\nQv-System Billing Port : 5415\n", {4401}, 6404, 6415},
        {"a listed service with a bad port gives the default",
         {{"qv-admin", 0}, {"qv-sys-billing", -3}},
         "Qv-Operator Port : 5404\nQv-System Billing Port : 5415\n", {4401}, 4404, 4415},
    };
    for (const auto& c : cases) {
        // The service map and the lookup are in place before the file is read, so the result
        // depends on the table row and not on the services this machine lists.
        g_TestServices = c.services;
        CQvConfig config;
        config.SetServicePortLookup(&TestServicePort);
        CApiError error;
        EXPECT_TRUE(config.ReadConfigFile(ConfigText(c.pszFile), error)) << c.pszCase;
        EXPECT_EQ(config.GetClientPorts(), c.clientPorts) << c.pszCase;
        EXPECT_EQ(config.GetOperatorPort(), c.nOperatorPort) << c.pszCase;
        EXPECT_EQ(config.GetBillingPort(), c.nBillingPort) << c.pszCase;
        // Read again: the ports are not listed twice.
        EXPECT_TRUE(config.ReadConfigFile(ConfigText(c.pszFile), error));
        EXPECT_EQ(config.GetClientPorts(), c.clientPorts) << c.pszCase;
    }
    // The map is shared by the tests of this group, so no services may be left in it for the next
    // one.
    g_TestServices.clear();
}

TEST(QvConfigFile, UpgradePathAndExternalAddress)
{
    g_TestServices.clear();
    // The upgrade path is the key's value, else "Upgrade/" below the backup root, else the
    // relative "Upgrade/". An empty key counts as missing. Backslashes become slashes and one
    // trailing slash is ensured.
    const struct {
        const char* pszFile;
        const char* pszUpgrade;
    } cases[] = {
        {"", "Upgrade/"},
        {"Upgrade Path : /opt/qv\\packages\n", "/opt/qv/packages/"},
        {"Upgrade Path : /opt/up/\nBackup Root : /srv/backup\n", "/opt/up/"},
        {"Upgrade Path :\nBackup Root : /srv\\backup\n", "/srv/backup/Upgrade/"},
        {"Backup Root : /srv/backup/\n", "/srv/backup/Upgrade/"},
    };
    for (const auto& c : cases) {
        CQvConfig config;
        config.SetServicePortLookup(&TestServicePort);
        CApiError error;
        config.ReadConfigFile(ConfigText(c.pszFile), error);
        EXPECT_EQ(config.GetUpgradePath(), c.pszUpgrade) << c.pszFile;
    }

    CQvConfig config;
    config.SetServicePortLookup(&TestServicePort);
    CApiError error;
    config.ReadConfigFile(ConfigText("External IP Addr : backup.example.net\n"), error);
    EXPECT_EQ(config.GetExternalAddress(), "backup.example.net");
    // Without the key (or with it empty): this host's addresses, or the
    // address as it was when they are unknown.
    char szHost[16384] = "";
    // The addresses differ from machine to machine, so the expected text comes from the platform
    // call itself. If that call fails, the address of the first reading must survive the second,
    // which is why one object reads both files.
    const std::string sExpected = PlatformHostIpAddr(szHost) ? szHost : "backup.example.net";
    config.ReadConfigFile(ConfigText("External IP Addr :\n"), error);
    EXPECT_EQ(config.GetExternalAddress(), sExpected);
}

// "SNMP Trap Port": a port from 1 to 65535 as written; anything else, and a
// file without the key, 162.
TEST(QvConfigFile, SnmpTrapPort)
{
    g_TestServices.clear();
    // The whole value has to be a number here: "162x" is refused, unlike in the client port list,
    // where the leading digits of an item still count. 65535 and 65536 lie on either side of the
    // upper limit.
    const struct {
        const char* pszFile;
        int nPort;
    } cases[] = {
        {"", 162},
        {"SNMP Trap Port : 10162\n", 10162},
        {"SNMP Trap Port : 65535\n", 65535},
        {"SNMP Trap Port : 0\n", 162},
        {"SNMP Trap Port : 65536\n", 162},
        {"SNMP Trap Port : 162x\n", 162},
        {"SNMP Trap Port : -5\n", 162},
        {"SNMP Trap Port :\n", 162},
    };
    for (const auto& c : cases) {
        CQvConfig config;
        config.SetServicePortLookup(&TestServicePort);
        CApiError error;
        config.ReadConfigFile(ConfigText(c.pszFile), error);
        EXPECT_EQ(config.GetSnmpTrapPort(), c.nPort) << c.pszFile;
    }
}

// Reading the file also sets the script directory of the storage arrays, which is state of that
// module and not of the CQvConfig object. Without a usable key it becomes "scripts/" below the
// install root.
TEST(QvConfigFile, SnapshotScriptDirectoryReachesTheStorageArrays)
{
    g_TestServices.clear();
    storagearrays::SetInstallRoot("/srv/qv");
    const struct {
        const char* pszFile;
        const char* pszScripts;
    } cases[] = {
        {"Snapshot Script Directory : /opt/qv\\snapscripts\n", "/opt/qv/snapscripts/"},
        {"Snapshot Script Directory :\n", "/srv/qv/scripts/"},
        {"", "/srv/qv/scripts/"},
    };
    for (const auto& c : cases) {
        // A leftover directory is planted before each reading, so the rows without a key pass only
        // if the reading really replaces it.
        storagearrays::SetScriptDirectory("/left/over");
        CQvConfig config;
        config.SetServicePortLookup(&TestServicePort);
        CApiError error;
        ASSERT_TRUE(config.ReadConfigFile(ConfigText(c.pszFile), error)) << error.m_sText;
        EXPECT_EQ(storagearrays::ScriptDirectory(), c.pszScripts) << c.pszFile;
    }
    // Both values outlive the test's objects, so they are emptied for the cases that follow.
    storagearrays::SetScriptDirectory("");
    storagearrays::SetInstallRoot("");
}

TEST(QvConfigFile, BackupRootAndSnapshotAgentRoots)
{
    g_TestServices.clear();
    // Agent roots are split at semicolons only, so a path may contain a blank. Blanks around an
    // item and empty items are dropped. Trailing slashes are removed, except that "/" stays as it
    // is, while the backup root gets a trailing slash.
    const struct {
        const char* pszFile;
        const char* pszRoot;
        std::vector<std::string> agentRoots;
    } cases[] = {
        {"", "", {}},
        {"Backup Root : /srv\\backup\nSnapshot Agent Roots :\n", "/srv/backup/", {}},
        {"Backup Root : /srv/backup/\nSnapshot Agent Roots : /snap/a/ ; /snap/b;;  /\n", "/srv/backup/",
         {"/snap/a", "/snap/b", "/"}},
        {"Snapshot Agent Roots : /mnt/snap copies//\n", "", {"/mnt/snap copies"}},
    };
    for (const auto& c : cases) {
        CQvConfig config;
        config.SetServicePortLookup(&TestServicePort);
        CApiError error;
        EXPECT_TRUE(config.ReadConfigFile(ConfigText(c.pszFile), error)) << c.pszFile;
        EXPECT_EQ(config.GetBackupRoot(), c.pszRoot) << c.pszFile;
        EXPECT_EQ(config.GetSnapshotAgentRoots(), c.agentRoots) << c.pszFile;
    }
    // A second reading without the roots drops those of the first.
    CQvConfig config;
    config.SetServicePortLookup(&TestServicePort);
    CApiError error;
    config.ReadConfigFile(ConfigText("Snapshot Agent Roots : /snap\n"), error);
    config.ReadConfigFile(ConfigText("Backup Root : /srv\n"), error);
    EXPECT_TRUE(config.GetSnapshotAgentRoots().empty());
    EXPECT_EQ(config.GetBackupRoot(), "/srv/");
}

// The disk reports' root: the configured one, else "reports/" below the
// backup root, else none (a disk report is then refused).
TEST(QvConfigFile, ReportRootOrTheBackupRootsReports)
{
    g_TestServices.clear();
    const struct {
        const char* pszFile;
        const char* pszRoot;
    } cases[] = {
        {"", ""},
        {"Backup Root : /srv/backup\n", "/srv/backup/reports/"},
        {"Backup Root : /srv/backup\nReport Root : /var/reports\n", "/var/reports/"},
        {"Report Root : \\share\\reports\\\n", "/share/reports/"},
    };
    for (const auto& c : cases) {
        CQvConfig config;
        config.SetServicePortLookup(&TestServicePort);
        CApiError error;
        EXPECT_TRUE(config.ReadConfigFile(ConfigText(c.pszFile), error)) << c.pszFile;
        EXPECT_EQ(config.GetReportRoot(), c.pszRoot) << c.pszFile;
    }
}

// ---- paths

TEST(QvConfig, PathsGetTheirTrailingSlash)
{
    CQvConfig config;
    // Until they are set, the work and delete directories both answer the default temporary root.
    const std::string sSystemTemp = DefaultTempRoot();
    EXPECT_EQ(config.GetTempRoot(), sSystemTemp);
    EXPECT_EQ(config.GetWorkDir(), sSystemTemp);
    EXPECT_EQ(config.GetDeleteRoot(), sSystemTemp);
    EXPECT_EQ(config.GetUpgradePath(), "Upgrade/");
    EXPECT_EQ(config.GetExternalAddress(), "");

    config.SetDeleteRoot("/srv/deleted");
    EXPECT_EQ(config.GetDeleteRoot(), "/srv/deleted/");
    config.SetDeleteRoot("/srv/deleted/");
    EXPECT_EQ(config.GetDeleteRoot(), "/srv/deleted/");

    // An empty dump path has to stay empty. Adding the slash here would turn "not set" into "/",
    // the root of the file system.
    config.StoreDBDumpPath("");
    EXPECT_EQ(config.GetDBDumpPath(), "");
    config.StoreDBDumpPath("/srv/dumps");
    EXPECT_EQ(config.GetDBDumpPath(), "/srv/dumps/");
}

// A temp root on a file system that is not local keeps its name, but the
// server's own temporary files go below the system's temporary directory.
TEST(QvConfig, WorkDirectoryStaysLocal)
{
    // The case means something only if this path counts as not local, so the test stops here if it
    // does not.
    ASSERT_FALSE(platformfs::IsLocalPath("/proc/self"));
    CQvConfig config;
    config.SetTempRoot("/proc/self");
    EXPECT_EQ(config.GetTempRoot(), "/proc/self/");
    // The expected path is built from the system's temporary directory, with the slash ensured
    // first because the subdirectory name is appended directly.
    std::string sExpected = platformfs::GetTemporaryPath();
    platformfs::AddLastSlash(sExpected);
    EXPECT_EQ(config.GetWorkDir(), sExpected + "Qv-System/");
}

// ---- derived answers

TEST(QvConfig, DatabaseBackupWindow)
{
    // Both hours belong to the window: with 8 to 17, hours 8 and 17 are open while 7 and 18 are
    // blocked. If the start is not before the end, the window runs over midnight and an hour is
    // open when it is at or after the start or at or before the end. So 22 to 6 blocks 7 and 12,
    // and 3 to 3 is open all day.
    const struct {
        const char* pszStart;
        const char* pszEnd;
        const char* pszDisabled;
        int nHour;
        bool bBlocked;
    } cases[] = {
        {"8", "17", "0", 7, true},   {"8", "17", "0", 8, false},  {"8", "17", "0", 17, false},
        {"8", "17", "0", 18, true},  {"8", "17", "1", 12, true},  // id 35 blocks always
        {"22", "6", "0", 12, true},  {"22", "6", "0", 23, false}, {"22", "6", "0", 5, false},
        {"22", "6", "0", 22, false}, {"22", "6", "0", 6, false},  {"22", "6", "0", 7, true},
        {"3", "3", "0", 3, false},   {"3", "3", "0", 9, false},   // a start at the end wraps
    };
    CQvConfig config;
    for (const auto& c : cases) {
        config.SetValue(configid::kDbBackupStartHour, c.pszStart);
        config.SetValue(configid::kDbBackupEndHour, c.pszEnd);
        config.SetValue(configid::kDbBackupDisabled, c.pszDisabled);
        EXPECT_EQ(config.DatabaseBackupBlockedAtHour(c.nHour), c.bBlocked)
            << c.pszStart << "-" << c.pszEnd << " disabled " << c.pszDisabled << " at " << c.nHour;
    }
    // The variant without an hour is checked only with backups disabled, because that answer is
    // the same at whatever time the test runs.
    config.SetValue(configid::kDbBackupDisabled, "1");
    EXPECT_TRUE(config.DatabaseBackupBlocked());
}

TEST(QvConfig, BackupIsRefusedWhileAnActivityTypeIsDisabled)
{
    CQvConfig config;
    CApiError error;
    EXPECT_TRUE(config.CheckBackupAllowed(error));
    // Type 2 is entered as not disabled and must not count. Type 7 is disabled before type 4, so
    // naming 4 shows that the order of the numbers decides and not the order of the calls.
    config.SetActivityDisabled(2, false);
    config.SetActivityDisabled(7, true);
    config.SetActivityDisabled(4, true);
    EXPECT_FALSE(config.CheckBackupAllowed(error));
    EXPECT_EQ(error.m_nNumber, 103000);
    EXPECT_EQ(error.m_nType, 0x301);
    // The lowest disabled type is named.
    EXPECT_NE(error.m_sText.find('4'), std::string::npos) << error.m_sText;
    // The digits are searched for in the whole message, so a wording that contains a 7 of its own
    // would fail here.
    EXPECT_EQ(error.m_sText.find('7'), std::string::npos) << error.m_sText;

    config.SetActivityDisabled(4, false);
    config.SetActivityDisabled(7, false);
    // A fresh error object is used because the first one still holds 103000 from the refusal. Its
    // number must stay 0 when the backup is allowed.
    CApiError cleared;
    EXPECT_TRUE(config.CheckBackupAllowed(cleared));
    EXPECT_EQ(cleared.m_nNumber, 0);
}

TEST(QvConfig, RetryTableAndScheduleTime)
{
    // Indexes 1 to 4 have values. The indexes 0, 5 and -1 around them answer 0.
    const long expected[] = {0, 120, 30, 300, 1, 0};
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(CQvConfig::GetRetryTableValue(i), expected[i]) << i;
    EXPECT_EQ(CQvConfig::GetRetryTableValue(-1), 0);

    // The clock is read before and after the call, so the deadline must lie between the two
    // readings plus 30 seconds, even if a second passes meanwhile. With readings in seconds 1000
    // and 1001, both 1030 and 1031 are accepted.
    const auto before = std::chrono::system_clock::now();
    const xtime deadline = CQvConfig::GetScheduleTime(30);
    const auto after = std::chrono::system_clock::now();
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(deadline.sec, seconds(before) + 30);
    EXPECT_LE(deadline.sec, seconds(after) + 30);
    // The nanoseconds must stay below one full second, with any surplus carried into sec.
    EXPECT_GE(deadline.nsec, 0);
    EXPECT_LT(deadline.nsec, 1000000000);
}

// The delta-chain manager answers the configured length of the installed
// settings; the interval is twice that plus 1.
TEST(QvConfig, DeltaChainFollowsTheConfiguredLength)
{
    // The changes below are made on g_Configure but are read through the installed settings, so
    // the test makes sense only if the two are the same object.
    ASSERT_EQ(&Settings(), &g_Configure);
    // g_Configure is shared by the whole process, so the configured length is saved and written
    // back at the end.
    const std::string sSaved = g_Configure.GetString(configid::kDeltaChainLength);
    EXPECT_EQ(g_Configure.GetDeltaChainLength(1, 2, 3), 9);
    EXPECT_EQ(g_Configure.GetDeltaChainInterval(1, 2, 3), 19);
    g_Configure.SetValue(configid::kDeltaChainLength, "4");
    // The manager sees the new length with no apply call in between. The arguments differ from
    // those above, and the third exceeds 32 bits, yet the answer follows the setting alone: length
    // 4, interval 2 * 4 + 1 = 9.
    EXPECT_EQ(g_DeltaChainManager.GetChainLength(10, 20, 5000000000), 4);
    EXPECT_EQ(g_Configure.GetDeltaChainInterval(10, 20, 5000000000), 9);
    g_Configure.SetValue(configid::kDeltaChainLength, sSaved);
}
