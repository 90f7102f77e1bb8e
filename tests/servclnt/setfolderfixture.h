// Client 20 of account 1 ("100000000020" of "ACC1") in qvbox on the test
// PostgreSQL and the folder of its set 7 in a storage location below a
// temporary directory, with the set description's time: the set-up the
// deletion-start tests share.  The sessions start in the application's
// activity manager, stopped at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/buildpaths.h"
#include "common/livelocations.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "qvsystem/app/application.h"
#include "system/chain/activitymanager.h"

class CSetFolderTest : public CServerDatabaseTest, protected CTestDir {
protected:
    static constexpr int64_t kFolderAccount = 1;
    static constexpr int64_t kFolderClient = 20;
    static constexpr int64_t kFolderSet = 7;
    static constexpr const char* kFolderClientNumber = "100000000020";

    explicit CSetFolderTest(const char* pszPrefix)
        : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir(pszPrefix)
    {
    }

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC1', '" +
                              std::string(kFolderClientNumber) + "')"));
        std::filesystem::create_directories(Path("root/tmp"));
        m_Locations.Use({new extendfs::CStorageLocation(1, Path("root") + "/")});
        g_sPathManager.GetSetPath(m_sSetPath, kFolderAccount, kFolderClient, kFolderSet);
        std::filesystem::create_directories(Path("root/" + m_sSetPath));
    }
    // After the test's own connections are closed.
    void TearDown() override
    {
        m_Activities.StopAllActivities(kStopReasonServerStop, "test end");
        m_Activities.WaitForActivities();
        m_Activities.Reset();
        m_Locations.Clear();
    }

    // The set folder's description with that time and those flags.
    void PutDescription(int64_t nSyncTime, uint64_t nFlags = 0)
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.syncTime = nSyncTime;
        desc.flags = nFlags;
        desc.text1 = "Set A";
        CApiError error;
        ASSERT_TRUE(desc.Save(m_sSetPath, error)) << error.m_sText;
    }
    int64_t StoredSyncTime()
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(m_sSetPath, error)) << error.m_sText;
        return desc.syncTime;
    }

    std::string m_sSetPath;
    CActivityManager& m_Activities = g_Application.Activities();
    CLiveLocations m_Locations;
};
