// The configuration store: defaults from the id list, typed getters, the
// clamps of the transport settings, and the store as the process's settings.
#include <gtest/gtest.h>
#include <syslog.h>

#include <filesystem>

#include "api/managerhandler.h"
#include "common/capturedlog.h"
#include "platform/platformfs.h"
#include "qvsystem/qvconfig.h"
#include "common/tempdir.h"
#include "util/configids.h"
#include "util/settings.h"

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

    config.SetValue(7, "-3");
    EXPECT_EQ(config.GetTriState(7), 2);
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
    for (const ConfigIdEntry& entry : kConfigIds) {
        EXPECT_EQ(config.GetString(entry.nId), entry.pszDefault) << entry.nId;
        EXPECT_EQ(ConfigValueInRange(entry.nId, config.GetLong(entry.nId)), config.GetLong(entry.nId))
            << "the default of " << entry.nId << " lies outside its range";
    }
    EXPECT_EQ(FindConfigId(12345), nullptr);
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

    ISettings* pSaved = InstallSettings(&config);
    EXPECT_EQ(&Settings(), &config);
    EXPECT_EQ(Settings().GetLong(configid::kMaxCommManPerThread), 42);
    EXPECT_EQ(Settings().GetString(777), "text");
    EXPECT_EQ(Settings().GetTempDir(), dir.Path("root") + "/Qv-System/");

    InstallSettings(nullptr);
    EXPECT_EQ(Settings().GetLong(configid::kMaxCommManPerThread), 100);
    EXPECT_EQ(Settings().GetLong(configid::kDirectoryLimiterSlots), 5);
    EXPECT_FALSE(Settings().GetBool(configid::kAllowUnencrypted));
    EXPECT_EQ(Settings().GetString(777), "");
    EXPECT_EQ(Settings().GetTempDir(), DefaultTempRoot());
    InstallSettings(pSaved);
}

TEST(QvConfig, TransportSettingsAreClamped)
{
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

    config.SetTempRoot(root.string() + "/");
    EXPECT_EQ(config.GetTempRoot(), root.string() + "/");
}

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
    CQvConfig config;
    {
        CCapturedLog log;
        config.ApplyRuntimeSettings();  // built-in default: refused
        EXPECT_TRUE(log.Lines().empty());
    }
    config.SetValue(14, "1");
    CCapturedLog log;
    config.ApplyRuntimeSettings();
    EXPECT_EQ(log.Texts(LOG_WARNING), std::vector<std::string>{sWarning});
    EXPECT_EQ(log.Lines().size(), 1u);
}
