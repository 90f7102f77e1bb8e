// The start of a backup session over a real client connection (the test
// client) against a system database of the test's own and one storage
// location in a temporary directory: what a start records (the set's lock,
// description, backup_sets and qvset_healing rows), each refusal and that it
// changes nothing (a session still running on the connection and a set
// number below 1 are refused before the lock), the connection's activity id
// as the session's, the synchronisation time and its one-hour tolerance, and
// the deletion requests the running session answers itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "api/apimanager.h"
#include "common/buildpaths.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/overridesettings.h"
#include "common/rawframes.h"
#include "common/serverconnection.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvlocale/resourcereader.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/listeners/clientserver.h"
#include "qvsystem/maintenance/maintenanceprobes.h"
#include "qvsystem/maintenance/maintenancetasks.h"
#include "serv/clnt/startbackup.h"
#include "common/recordinglibraryqueues.h"
#include "system/chain/activity.h"
#include "system/streams/stoppable.h"
#include "system/stores/filestore.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/localdate.h"
#include "loggedinclient.h"

namespace startbackup_pg {

constexpr int64_t kSet = 7;

// Message numbers the start answers.
constexpr int64_t kBackupsDisabled = 103000;          // RODOZIRIZ_BACKUP_ACTIVITY_DISABLE_ERR
constexpr int64_t kFeatureDisabled = -1073741662;          // RODOZIRIZ_DISABLED_FEATURE_ERR
constexpr int64_t kReplicating = 114561;              // QVERR_GROUP_REPLICATION_INPROCESS
constexpr int64_t kNotSync = 113801;                  // RODOZIRIZ_BSET_NOT_SYNC_ERR
constexpr int64_t kNotImported = -1073740939;         // RODOZIRIZ_INITBACKUP_NOT_IMPORTED_ERR
constexpr int64_t kOperationUnexpected = 114564;      // QVERR_OPERATION_UNEXPECTED
constexpr int64_t kAlreadyRunning = 114830;           // QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION
constexpr int64_t kInvalidLocation = 114831;          // QVERR_INVALID_DIR_LOCATION

class StartBackupTest : public CLoggedInClientTest {
protected:
    StartBackupTest() : CLoggedInClientTest("qvstartbackup_", "data") {}

    static std::string SetFolder()
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, kAccount, kClient, kSet);
        return sFolder;
    }
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }

    // A stored description of the set: sync time, flags, files counted.
    // Files counted are also kept in the tree: one stored file three
    // numbered directories below the set, where a set's data lies.
    void PutDescription(int64_t nSyncTime, uint64_t nFlags, int64_t nFiles)
    {
        std::filesystem::create_directories(Physical(SetFolder()));
        if (nFiles > 0) {
            std::filesystem::create_directories(Physical(SetFolder() + "1/1/1"));
            std::ofstream(Physical(SetFolder() + "1/1/1/1.1"), std::ios::binary) << "data";
        }
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "Old";
        desc.syncTime = nSyncTime;
        desc.flags = nFlags;
        desc.stats.counts[0] = nFiles;
        CApiError error;
        ASSERT_TRUE(desc.Save(SetFolder(), error)) << error.m_sText;
    }
    bool LoadDescription(CDirDesc& desc)
    {
        CApiError error;
        return desc.Load(SetFolder(), error);
    }

    static StartBackupReq Request()
    {
        StartBackupReq header;
        header.m_nBackupSetId = kSet;
        header.m_nSetType = 0x1005;
        header.m_sSetName = "Documents";
        header.m_nSyncTime = 5000;
        header.m_nDescValue1 = 11;
        header.m_nDescValue2 = -2;
        header.m_nDescValue3 = 33;
        header.m_nDescValue4 = 44;
        header.m_nDescValue5 = 55;
        std::snprintf(header.m_szDescText1, sizeof header.m_szDescText1, "%s", "third text");
        header.m_sDescText2 = "second text";
        header.m_sArchiveLabel = "label";
        return header;
    }
    std::unique_ptr<StartBackup_Response_Msg> Start(const StartBackupReq& header, int64_t nStatus = 0)
    {
        StartBackup_Request_Msg request;
        request.m_Header = header;
        request.m_nStatus = nStatus;
        return m_Client.Call<StartBackup_Response_Msg>(request, 0);
    }
    std::unique_ptr<StartBackup_v2_Response_Msg> StartV2(const StartBackupReq& header, int64_t nDeleteType,
                                                         const std::string& sUserName)
    {
        StartBackup_v2_Request_Msg request;
        StartBackup_v2Req& v2 = request.m_Header;
        v2.m_nBackupSetId = header.m_nBackupSetId;
        v2.m_nSetType = header.m_nSetType;
        v2.m_sSetName = header.m_sSetName;
        v2.m_nSyncTime = header.m_nSyncTime;
        v2.m_nLastSyncTime = header.m_nLastSyncTime;
        v2.m_nDescValue1 = header.m_nDescValue1;
        v2.m_nDescValue2 = header.m_nDescValue2;
        v2.m_nDescValue3 = header.m_nDescValue3;
        v2.m_nDescValue4 = header.m_nDescValue4;
        v2.m_nDescValue5 = header.m_nDescValue5;
        std::memcpy(v2.m_szDescText1, header.m_szDescText1, sizeof v2.m_szDescText1);
        v2.m_sDescText2 = header.m_sDescText2;
        v2.m_nStartFlags = header.m_nStartFlags;
        v2.m_sArchiveLabel = header.m_sArchiveLabel;
        v2.m_sSizeCookie = header.m_sSizeCookie;
        v2.m_nDeleteType = nDeleteType;
        v2.m_sUserName = sUserName;
        return m_Client.Call<StartBackup_v2_Response_Msg>(request, 0);
    }

    std::shared_ptr<CBackupActivity> Session()
    {
        return std::dynamic_pointer_cast<CBackupActivity>(m_Server.OnlySession()->GetActivity());
    }
    // Whether another holder can take the set's lock now (taken and let go).
    static bool SetLockIsFree(int64_t nSet = kSet)
    {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(kAccount, kClient, nSet, kLockModeReadWrite, 2, "TEST", pLock, error);
    }
    std::string Rows()
    {
        return m_Db.Query("SELECT set_name, set_type, active FROM backup_sets WHERE box_id = 20 AND req_id = 7") +
               "|" +
               m_Db.Query("SELECT priority, original_priority FROM qvset_healing WHERE box_id = 20 AND req_id = 7");
    }

};

TEST_F(StartBackupTest, BothFormsStartASessionThatHoldsTheLockAndRecordTheSet)
{
    COverrideSettings settings;
    settings.SetLong(configid::kCommonFileMinKB, 48);
    // The session runs under the connection's activity id.
    m_Server.OnlySession()->SetActivityId(4242);
    StartBackupReq header = Request();
    header.m_nStartFlags = 0x80;   // description flag 0x10

    const auto first = Start(header);
    ASSERT_EQ(first->m_Error.m_nNumber, 0) << first->m_Error.m_sText;
    ASSERT_EQ(first->m_Items.size(), 1u);
    EXPECT_EQ(first->m_Items[0].m_nAuxLong, 0);
    EXPECT_EQ(first->m_Items[0].m_nLibraryMinSizeKb, 48);

    std::shared_ptr<CBackupActivity> pSession = Session();
    ASSERT_NE(pSession, nullptr);
    EXPECT_EQ(pSession->GetActivityId(), 4242);
    EXPECT_EQ(pSession->StartValues().sArchiveLabel, "label");
    EXPECT_EQ(pSession->StartValues().nDeleteType, 0);
    EXPECT_EQ(pSession->Client().nClientId, kClient);
    EXPECT_FALSE(SetLockIsFree());

    CDirDesc desc(g_sPathManager.GetExtendFS());
    ASSERT_TRUE(LoadDescription(desc));
    EXPECT_EQ(desc.text1, "Documents");
    EXPECT_EQ(desc.text2, "second text");
    EXPECT_EQ(desc.text3, "third text");
    EXPECT_EQ(desc.headerValue3, 0x1005);
    EXPECT_EQ(desc.syncTime, 5000);
    // The fourth and fifth values are stored crosswise, the second
    // sign-extended.
    EXPECT_EQ(desc.trailerValues[0], 11);
    EXPECT_EQ(desc.trailerValues[1], -2);
    EXPECT_EQ(desc.trailerValues[2], 33);
    EXPECT_EQ(desc.trailerValues[3], 55);
    EXPECT_EQ(desc.trailerValues[4], 44);
    EXPECT_EQ(desc.flags, 0x10u);
    EXPECT_EQ(Rows(), "Documents|5|1\n|0|0\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM connection_log c JOIN backup_sets b ON c.set_id = b.set_id "
                         "WHERE b.req_id = 7 AND c.session_id = " + std::to_string(pSession->GetActivityId())),
              "1\n");

    // A second start of the set while the session runs is refused before
    // the lock (which the running session keeps); the second form then
    // starts once the first session has ended.
    header.m_nSyncTime = 6000;
    header.m_nStartFlags = 0x200;
    header.m_nLastSyncTime = 5000;
    const auto again = Start(header);
    EXPECT_EQ(again->m_Error.m_nNumber, kAlreadyRunning) << again->m_Error.m_sText;
    EXPECT_TRUE(again->m_Items.empty());
    EXPECT_EQ(Session(), pSession);
    EXPECT_FALSE(SetLockIsFree());
    m_Client.Connection().Close();
    g_Application.Activities().WaitForActivities();
    EXPECT_TRUE(SetLockIsFree());

    CApiError error;
    ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"); }));
    header.m_nStartFlags |= 0x8;   // the time the first session recorded
    const auto second = StartV2(header, 5, "alice");
    ASSERT_EQ(second->m_Error.m_nNumber, 0) << second->m_Error.m_sText;
    ASSERT_EQ(second->m_Items.size(), 1u);
    EXPECT_EQ(second->m_Items[0].m_nLibraryMinSizeKb, 48);
    ASSERT_NE(Session(), nullptr);
    EXPECT_EQ(Session()->StartValues().nDeleteType, 5);
    EXPECT_EQ(Session()->StartValues().sUserName, "alice");
    ASSERT_TRUE(LoadDescription(desc));
    EXPECT_EQ(desc.syncTime, 6000);
    EXPECT_EQ(desc.flags, 0x20u);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvset_healing"), "1\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets"), "1\n");
}

TEST_F(StartBackupTest, AStartWhileTheConnectionRunsASessionTakesNoLockAndOneAfterItsEndStarts)
{
    m_Server.OnlySession()->SetActivityId(5151);
    const auto first = Start(Request());
    ASSERT_EQ(first->m_Error.m_nNumber, 0) << first->m_Error.m_sText;
    // The common-file size of the default settings.
    ASSERT_EQ(first->m_Items.size(), 1u);
    EXPECT_EQ(first->m_Items[0].m_nAuxLong, 0);
    EXPECT_EQ(first->m_Items[0].m_nLibraryMinSizeKb, 32);
    const std::shared_ptr<CBackupActivity> pFirst = Session();
    ASSERT_NE(pFirst, nullptr);
    StartBackupReq other = Request();
    other.m_nBackupSetId = kSet + 1;
    const auto refused = Start(other);
    EXPECT_EQ(refused->m_Error.m_nNumber, kAlreadyRunning) << refused->m_Error.m_sText;
    EXPECT_TRUE(refused->m_Items.empty());
    EXPECT_EQ(Session(), pFirst);
    EXPECT_TRUE(g_Application.Activities().IsRegistered(pFirst));
    EXPECT_TRUE(SetLockIsFree(kSet + 1));
    EXPECT_FALSE(SetLockIsFree(kSet));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets WHERE req_id = 8"), "0\n");

    // A stopped session ends its connection and lets go of its lock; a start
    // on the next connection runs.
    static_cast<IStoppable&>(*pFirst).StopWithReason(1, "test");
    ASSERT_TRUE(WaitUntil([&] { return !g_Application.Activities().IsRegistered(pFirst); }));
    EXPECT_TRUE(m_Client.Connection().WaitDisconnected());
    EXPECT_TRUE(SetLockIsFree(kSet));
    g_Application.Activities().WaitForActivities();
    // The listener forgets the ended connection on its own time: until then
    // it would be the "only" session the log-in below marks.
    ASSERT_TRUE(WaitUntil([&] { return m_Server.Listener().GetConnections().empty(); }));
    CApiError error;
    ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"); }));
    m_Server.OnlySession()->SetActivityId(5252);
    const auto started = Start(other);
    ASSERT_EQ(started->m_Error.m_nNumber, 0) << started->m_Error.m_sText;
    ASSERT_NE(Session(), pFirst);
    EXPECT_EQ(Session()->GetActivityId(), 5252);
    EXPECT_EQ(g_Application.Activities().FindActivity(5252), Session());
    EXPECT_FALSE(SetLockIsFree(kSet + 1));
}

TEST_F(StartBackupTest, ASetNumberBelowOneIsRefusedBeforeAnyLockOrPath)
{
    for (const int64_t nSet : {int64_t{0}, int64_t{-7}}) {
        SCOPED_TRACE(nSet);
        StartBackupReq header = Request();
        header.m_nBackupSetId = nSet;
        const auto response = Start(header);
        EXPECT_EQ(response->m_Error.m_nNumber, kInvalidLocation) << response->m_Error.m_sText;
        EXPECT_TRUE(response->m_Items.empty());
        EXPECT_EQ(Session(), nullptr);
        EXPECT_TRUE(SetLockIsFree(nSet));
    }
    EXPECT_TRUE(std::filesystem::is_empty(Physical("data")));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets"), "0\n");
}

TEST_F(StartBackupTest, EachRefusalAnswersItsKeyAndChangesNothing)
{
    const struct {
        const char* pszCase;
        bool bStoredDescription;
        int64_t nStoredTime;
        uint64_t nStoredFlags;
        int32_t nSetType;
        int64_t nStartFlags;
        int64_t nLastSync;
        int64_t nNumber;
        const char* pszText;   // in the error's text
    } kCases[] = {
        {"shared set", false, 0, 0, 0x4001, 0, 0, kFeatureDisabled,
         "This feature is disabled on Qv-System - Shared/Attached."},
        {"attached set", false, 0, 0, 0x8003, 0, 0, kFeatureDisabled, "Shared/Attached"},
        {"import required, no description", false, 0, 0, 5, 0x800, 0, kNotImported, "_dirdesc"},
        {"sync required, no description", false, 0, 0, 5, 0x8, 100, kNotSync, "_dirdesc"},
        {"awaiting import", true, 100, 0x08, 5, 0x800, 0, kNotImported,
         "The initial backup set has not been imported yet."},
        {"replicating", true, 100, 0x02, 5, 0x8, 100, kReplicating,
         "The backup set has not yet completed the replication. Please contact your Service Provider."},
        {"group replicating", true, 100, 0x40, 5, 0x8, 100, kReplicating, ""},
        {"not synchronised", true, 100, 0x04, 5, 0x8, 100, kNotSync, "SYNC Flag"},
        {"other time", true, 100, 0, 5, 0x8, 101, kNotSync, "SYNC Time"},
        // Without flag 0x8 the time counts as 0: only an empty set passes.
        {"no time for a set with files", true, 100, 0, 5, 0, 100, kNotSync, "SYNC Time"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Physical("data"));
        std::filesystem::create_directories(Physical("data"));
        if (c.bStoredDescription)
            PutDescription(c.nStoredTime, c.nStoredFlags, 3);
        StartBackupReq header = Request();
        header.m_nSetType = c.nSetType;
        header.m_nStartFlags = c.nStartFlags;
        header.m_nLastSyncTime = c.nLastSync;
        const auto response = Start(header);
        EXPECT_EQ(response->m_Error.m_nNumber, c.nNumber) << response->m_Error.m_sText;
        EXPECT_NE(response->m_Error.m_sText.find(c.pszText), std::string::npos) << response->m_Error.m_sText;
        EXPECT_TRUE(response->m_Items.empty());
        EXPECT_EQ(Session(), nullptr);
        EXPECT_TRUE(SetLockIsFree());
        EXPECT_EQ(Rows(), "|");
        CDirDesc desc(g_sPathManager.GetExtendFS());
        if (c.bStoredDescription) {
            // A refusal by the stored description names the set's path.
            EXPECT_NE(response->m_Error.m_sText.find(SetFolder()), std::string::npos) << response->m_Error.m_sText;
            ASSERT_TRUE(LoadDescription(desc));
            EXPECT_EQ(desc.text1, "Old");
        } else {
            EXPECT_FALSE(std::filesystem::exists(Physical(SetFolder())));
        }
    }
}

TEST_F(StartBackupTest, ADamagedDescriptionOrDisabledBackupsRefuseWithoutTouchingTheSet)
{
    std::filesystem::create_directories(Physical(SetFolder()));
    std::ofstream(Physical(SetFolder() + "_dirdesc"), std::ios::binary) << "not a description at all";
    const auto damaged = Start(Request());
    EXPECT_NE(damaged->m_Error.m_nNumber, 0);
    EXPECT_NE(damaged->m_Error.m_sText.find("_dirdesc"), std::string::npos) << damaged->m_Error.m_sText;
    EXPECT_EQ(Session(), nullptr);
    EXPECT_EQ(Rows(), "|");
    EXPECT_EQ(ReadFileText(Physical(SetFolder() + "_dirdesc")), "not a description at all");

    std::filesystem::remove_all(Physical("data"));
    g_Configure.SetActivityDisabled(101, true);
    const auto disabled = Start(Request());
    g_Configure.SetActivityDisabled(101, false);
    EXPECT_EQ(disabled->m_Error.m_nNumber, kBackupsDisabled) << disabled->m_Error.m_sText;
    EXPECT_EQ(Session(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(Physical(SetFolder())));
}

TEST_F(StartBackupTest, AStaleSizeCookieOrAnUnreadableQuotaRefusesAfterTheSyncCheck)
{
    PutDescription(100, 0, 3);
    StartBackupReq header = Request();
    header.m_nStartFlags = 0x8;
    header.m_nLastSyncTime = 100;
    header.m_sSizeCookie = "this is no cookie of this server";
    const auto cookie = Start(header);
    EXPECT_EQ(cookie->m_Error.m_nNumber, kNotSync) << cookie->m_Error.m_sText;
    EXPECT_NE(cookie->m_Error.m_sText.find("SYNC Size"), std::string::npos) << cookie->m_Error.m_sText;
    EXPECT_NE(cookie->m_Error.m_sText.find(SetFolder()), std::string::npos) << cookie->m_Error.m_sText;

    header.m_sSizeCookie.clear();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method) "
                          "VALUES (20, 1, 3968, 10, 1, 1);"
                          "ALTER TABLE qvbox_quota RENAME COLUMN stop_level TO other_level"));
    const auto quota = Start(header);
    EXPECT_NE(quota->m_Error.m_sText.find("stop_level"), std::string::npos) << quota->m_Error.m_sText;

    for (const auto* pError : {&cookie->m_Error, &quota->m_Error})
        EXPECT_NE(pError->m_nNumber, 0);
    EXPECT_TRUE(cookie->m_Items.empty());
    EXPECT_TRUE(quota->m_Items.empty());
    EXPECT_EQ(Session(), nullptr);
    EXPECT_TRUE(SetLockIsFree());
    EXPECT_EQ(Rows(), "|");
    CDirDesc desc(g_sPathManager.GetExtendFS());
    ASSERT_TRUE(LoadDescription(desc));
    EXPECT_EQ(desc.text1, "Old");
}

TEST_F(StartBackupTest, ATimeOneHourAheadPassesOnlyWithStatusBitZero)
{
    PutDescription(1000, 0, 3);
    StartBackupReq header = Request();
    header.m_nStartFlags = 0x8;
    header.m_nLastSyncTime = 1000 + 3600;
    const auto refused = Start(header, 0);
    EXPECT_EQ(refused->m_Error.m_nNumber, kNotSync) << refused->m_Error.m_sText;
    // Both times are named as local dates.
    for (const int64_t nTime : {1000, 4600}) {
        std::string sDate;
        FormatLocalizedDate(sDate, nTime, DATE_STYLE_DATETIME);
        EXPECT_NE(refused->m_Error.m_sText.find("(" + sDate + ")"), std::string::npos) << refused->m_Error.m_sText;
    }

    const auto started = Start(header, 1);
    EXPECT_EQ(started->m_Error.m_nNumber, 0) << started->m_Error.m_sText;
    EXPECT_EQ(started->m_Items.size(), 1u);
}

TEST_F(StartBackupTest, AnEmptySetIgnoresTheLastTimeWithoutFlag8AndTheCookieIsNotChecked)
{
    PutDescription(1000, 0, 0);
    StartBackupReq header = Request();
    header.m_nLastSyncTime = 12345;
    // Unreadable: the size-cookie check would refuse it.
    header.m_sSizeCookie = "this is no cookie of this server";
    std::string sLong(100, 'x');
    std::snprintf(header.m_szDescText1, sizeof header.m_szDescText1, "%s", sLong.c_str());
    const auto response = Start(header);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    CDirDesc desc(g_sPathManager.GetExtendFS());
    ASSERT_TRUE(LoadDescription(desc));
    EXPECT_EQ(desc.text3, std::string(80, 'x'));
}

TEST_F(StartBackupTest, AConnectionLostBeforeTheActivityStartsLeavesTheSetUnlocked)
{
    const std::shared_ptr<CClientServer> pSession = m_Server.OnlySession();
    ASSERT_NE(pSession, nullptr);
    m_Client.Connection().Close();
    ASSERT_TRUE(WaitUntil([&] {
        const std::shared_ptr<Api_Manager> pConnection = pSession->GetConnection();
        return !pConnection || !pConnection->IsConnected();
    }));
    StartBackupRequest request;
    request.header = Request();
    StartBackupSettings settings;
    CApiError error;
    EXPECT_FALSE(StartBackupSession(pSession.get(), request, settings, error));
    EXPECT_EQ(error.m_sText, "Connection lost before activity start.");
    EXPECT_EQ(pSession->GetActivity(), nullptr);
    EXPECT_TRUE(SetLockIsFree());
    // What the start wrote before it noticed stays.
    EXPECT_EQ(Rows(), "Documents|5|1\n|0|0\n");
}

// The session's lock is always the read/write one; the start flag 0x400
// picks its type (the priority class that displacement compares), else the
// first type.
TEST_F(StartBackupTest, TheSessionsLockTypeIsTheOneTheStartFlagsAsk)
{
    const struct {
        int64_t nFlags;
        int32_t nLockType;
    } cases[] = {{0, 1}, {0x400, 2}};
    ASSERT_EQ(&GetQvDirector(), static_cast<CQvDirector*>(&g_LocalQvDirector));
    bool bFirst = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nFlags);
        if (!bFirst) {
            m_Client.Connection().Close();
            g_Application.Activities().WaitForActivities();
            CApiError error;
            ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
            ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"); }));
        }
        bFirst = false;
        StartBackupReq header = Request();
        header.m_nStartFlags = c.nFlags;
        const auto answer = Start(header);
        ASSERT_EQ(answer->m_Error.m_nNumber, 0) << answer->m_Error.m_sText;
        int nHeld = 0;
        for (const BSLockEntry& entry : g_LocalQvDirector.LockTable().Entries()) {
            if (entry.ids.nClientId != kClient || entry.ids.nSetId != kSet)
                continue;
            ++nHeld;
            EXPECT_EQ(entry.nMode, kLockModeReadWrite);
            EXPECT_EQ(entry.nLockType, c.nLockType);
        }
        EXPECT_EQ(nHeld, 1);
    }
}

// The message table carries only operation 0; a handler called with another
// one still refuses it before anything else.
TEST_F(StartBackupTest, AnotherOperationIsRefusedBeforeAnyLock)
{
    StartBackup_Request_Msg request;
    request.m_Header = Request();
    StartBackup_Response_Msg response;
    EXPECT_EQ(SysOnStartBackup(nullptr, m_Server.OnlySession().get(), &request, &response, 1), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, CTranslatedLocalizedString("QVERR_INVALID_OPERATION").m_nNumber);
    EXPECT_TRUE(response.m_Items.empty());
    EXPECT_EQ(Session(), nullptr);
    EXPECT_TRUE(SetLockIsFree());
    EXPECT_EQ(Rows(), "|");
}

// Another connection of the same client finds the set locked while a
// session runs on it, takes nothing and starts once that session has ended.
TEST_F(StartBackupTest, ASecondConnectionFindsTheSetLockedWhileASessionRunsOnIt)
{
    ASSERT_EQ(Start(Request())->m_Error.m_nNumber, 0);
    const std::shared_ptr<CBackupActivity> pFirst = Session();
    ASSERT_NE(pFirst, nullptr);

    CTestClientServer otherServer;
    ASSERT_TRUE(otherServer.Start());
    CTestClient other;
    CApiError error;
    ASSERT_TRUE(other.Connect(otherServer.Port(), error)) << error.m_sText;
    ASSERT_TRUE(otherServer.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"));
    StartBackup_Request_Msg request;
    request.m_Header = Request();
    request.m_Header.m_nStartFlags = 0x8;
    request.m_Header.m_nLastSyncTime = 5000;   // the time the first session recorded
    // The set is locked, by the first session's backup; the director's
    // own entries do not reach the client.
    const auto refused = other.Call<StartBackup_Response_Msg>(request, 0);
    EXPECT_EQ(refused->m_Error.m_nNumber, CTranslatedLocalizedString("ACCESS_DENIED_LOCKED_ERR").m_nNumber)
        << refused->m_Error.m_sText;
    EXPECT_EQ(refused->m_Error.m_sText, CTranslatedLocalizedString("ACCESS_DENIED_LOCKED_ERR").m_sText + " (" +
                                            g_ResourceReader.getActivityName("BACKUP") + ")");
    EXPECT_TRUE(refused->m_Items.empty());
    EXPECT_EQ(otherServer.OnlySession()->GetActivity(), nullptr);
    EXPECT_TRUE(g_Application.Activities().IsRegistered(pFirst));

    m_Client.Connection().Close();
    g_Application.Activities().WaitForActivities();
    request.m_Header.m_nSyncTime = 6000;
    const auto started = other.Call<StartBackup_Response_Msg>(request, 0);
    EXPECT_EQ(started->m_Error.m_nNumber, 0) << started->m_Error.m_sText;
    EXPECT_EQ(started->m_Items.size(), 1u);
    other.Connection().Close();
    g_Application.Activities().WaitForActivities();
    otherServer.Finish();
    EXPECT_TRUE(SetLockIsFree());
}

// Every file system of the storage at the stop level (0.5 % free).
class CStopLevelProbes : public IMaintenanceProbes {
public:
    int64_t Now() override { return time(nullptr); }
    int CpuLoad() override { return 0; }
    SMemory Memory() override { return {1000, 500, true}; }
    bool FileSystemSpace(const std::string& /*sPath*/, double& dTotalKiB, double& dAvailableKiB) override
    {
        dTotalKiB = 1000000.0;
        dAvailableKiB = 5000.0;
        return true;
    }
};

// At the storage's stop level the running session is stopped with reason
// 19 (storage full) and ends, and a new start is refused while the level
// lasts.
TEST_F(StartBackupTest, AtTheStorageStopLevelTheRunningSessionEndsAndStartsAreRefused)
{
    ASSERT_EQ(Start(Request())->m_Error.m_nNumber, 0);
    const std::shared_ptr<CBackupActivity> pSession = Session();
    ASSERT_NE(pSession, nullptr);

    struct CLevelBack {
        int64_t nMaxStored = GetQvDirector().getMaxStoredSize();
        ~CLevelBack()
        {
            g_Configure.SetActivityDisabled(CMaintenanceTasks::kDiskFullEntry, false);
            GetQvDirector().setMaxStoredSize(nMaxStored);
        }
    } levelBack;
    CStopLevelProbes probes;
    CMaintenanceTasks tasks(probes);
    tasks.CheckStorageLevel(time(nullptr));
    EXPECT_TRUE(tasks.IsStorageAlarm());

    ASSERT_TRUE(WaitUntil([&] { return !g_Application.Activities().IsRegistered(pSession); }));
    EXPECT_EQ(pSession->GetStopReasonCode(), kStopReasonStorageFull);
    // A stopped session ends its connection; the client comes back.
    EXPECT_TRUE(m_Client.Connection().WaitDisconnected());
    g_Application.Activities().WaitForActivities();
    // Not before the listener forgot the ended connection (as above).
    ASSERT_TRUE(WaitUntil([&] { return m_Server.Listener().GetConnections().empty(); }));
    CApiError error;
    ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"); }));
    const auto refused = Start(Request());
    EXPECT_EQ(refused->m_Error.m_nNumber, kBackupsDisabled) << refused->m_Error.m_sText;
    EXPECT_NE(refused->m_Error.m_sText.find("Disk Full"), std::string::npos) << refused->m_Error.m_sText;
    EXPECT_TRUE(refused->m_Items.empty());
}

// ---- deletion requests inside the session

class BackupSessionDeleteTest : public StartBackupTest {
protected:
    void StartSession(int32_t nSetType = Request().m_nSetType)
    {
        StartBackupReq header = Request();
        header.m_nSetType = nSetType;
        const auto response = StartV2(header, 5, "alice");
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        ASSERT_NE(Session(), nullptr);
    }
    static std::string Generation(int64_t nFile, int64_t nGeneration)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 3, 4, nFile, nGeneration);
        return sPath;
    }
    void PutGeneration(int64_t nFile, int64_t nGeneration, const std::string& sContent)
    {
        const std::string sPath = Physical(Generation(nFile, nGeneration));
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << sContent;
    }
    // The bytes of a stored plain generation (header version 12, 8-bit name)
    // of the file sName with the file size nFileSize, the modification time
    // tModified (seconds since 1970, stored as a Windows file time), the
    // backup time tBackup and the kind bits nFlags, followed by sData.
    static std::string StoredGeneration(const std::string& sName, uint64_t nFileSize, int64_t tModified,
                                        int64_t tBackup, const std::string& sData, uint32_t nFlags = 0)
    {
        std::string s = StoredHeaderBytes(12, nFlags, nFileSize, sName);
        const uint64_t nFileTime = static_cast<uint64_t>(tModified) * 10000000ULL + 116444736000000000ULL;
        for (size_t n = 0; n < 8; ++n)
            s[24 + n] = static_cast<char>((nFileTime >> (8 * n)) & 0xFF);
        for (size_t n = 0; n < 4; ++n)
            s[48 + n] = static_cast<char>((static_cast<uint64_t>(tBackup) >> (8 * n)) & 0xFF);
        return s + sData;
    }
    std::string DirectoryPath() const
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 3, 4);
        return sPath;
    }
    std::unique_ptr<DeleteRequest_Response_Msg> Delete(int nOperation,
                                                       std::initializer_list<DeleteRequestList> items)
    {
        DeleteRequest_Request_Msg request;
        request.m_Header.m_nDirKey1 = 3;
        request.m_Header.m_nDirKey2 = 4;
        for (const DeleteRequestList& item : items)
            request.m_Items.push_back(item);
        return m_Client.Call<DeleteRequest_Response_Msg>(request, nOperation);
    }
};

TEST_F(BackupSessionDeleteTest, DeleteGenerationEchoesTheDeletedItemsAndLogsThem)
{
    StartSession();
    const std::string sFirst = StoredGeneration("report.doc", 10, 1600000000, 1700000100, "0123456789");
    const std::string sSecond = StoredGeneration("notes.txt", 3000, 1500000000, 1700000200, "abc");
    PutGeneration(10, 2, sFirst);
    PutGeneration(12, 1, sSecond);
    // Item 10.2 asks for the master to be recycled afterwards: there is none
    // left to recycle, which changes nothing.
    const auto response = Delete(kDeleteOpDeleteGeneration, {{10, 2, 1}, {11, 1, 0}, {12, 1, 0}});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    // The missing generation is no error and does not come back.
    ASSERT_EQ(response->m_Items.size(), 2u);
    EXPECT_EQ(response->m_Items[0].m_nFileId, 10);
    EXPECT_EQ(response->m_Items[0].m_nGeneration, 2);
    EXPECT_EQ(response->m_Items[0].m_nItemFlags, 1);
    EXPECT_EQ(response->m_Items[1].m_nFileId, 12);
    EXPECT_FALSE(std::filesystem::exists(Physical(Generation(10, 2))));
    EXPECT_FALSE(std::filesystem::exists(Physical(Generation(12, 1))));
    // The stored bytes freed are the stored files' sizes; the log rows carry
    // the headers' names, times and file sizes and the directory's path.
    EXPECT_EQ(Session()->DeletedBytes(), static_cast<int64_t>(sFirst.size() + sSecond.size()));
    EXPECT_EQ(Session()->DeletedItems(), 2);
    EXPECT_EQ(m_Db.Query("SELECT delete_type, user_name, qvbox_snum, bset_name, dir_name, file_name, backup_time, "
                         "modify_time, file_size FROM file_delete_logs ORDER BY file_name"),
              "5|alice|100000000020|Documents|" + DirectoryPath() + "|notes.txt|1700000200|1500000000|3000\n" +
                  "5|alice|100000000020|Documents|" + DirectoryPath() + "|report.doc|1700000100|1600000000|10\n");
    EXPECT_EQ(Session()->GetWarningCount(), 0);

    // Items that fail: the others are still deleted, and the response keeps
    // the error of the last failing one.  The deleted items come back with
    // it: the error's number and type word, no text.
    PutGeneration(20, 1, StoredGeneration("x", 1, 0, 0, "x"));
    PutGeneration(22, 1, StoredGeneration("y", 2, 0, 0, "yy"));
    std::filesystem::create_directories(Physical(Generation(21, 1)));
    std::filesystem::create_directories(Physical(Generation(23, 1)));
    const auto partly = Delete(kDeleteOpDeleteGeneration, {{20, 1, 0}, {21, 1, 0}, {22, 1, 0}, {23, 1, 0}});
    EXPECT_NE(partly->m_Error.m_nNumber, 0);
    EXPECT_EQ(partly->m_Error.m_nType >> 8, 3);
    EXPECT_EQ(partly->m_Error.m_sText, "");
    ASSERT_EQ(partly->m_Items.size(), 2u);
    EXPECT_EQ(partly->m_Items[0].m_nFileId, 20);
    EXPECT_EQ(partly->m_Items[1].m_nFileId, 22);
    // As the server framed it: id 223, the error (class 3), no text, body
    // size 28; the count 2, then file, generation and flags of each.
    EXPECT_EQ(ToHex(ResponseFrameBytes(*partly, 8, API_FLAG_RESP_LIST)),
              ToHex(FrameWithPrefix(30, 8, FromHex("000000df" + Int32Hex(partly->m_Error.m_nNumber) +
                                                   Int32Hex(partly->m_Error.m_nType & 0xFF) +
                                                   "00000000 0000001c 00000002 00000014 00000001 00000000"
                                                   "00000016 00000001 00000000"))));
    EXPECT_FALSE(std::filesystem::exists(Physical(Generation(20, 1))));
    EXPECT_FALSE(std::filesystem::exists(Physical(Generation(22, 1))));
    EXPECT_TRUE(std::filesystem::is_directory(Physical(Generation(21, 1))));
    EXPECT_EQ(Session()->DeletedItems(), 4);

    // Without items nothing is deleted and nothing comes back.
    const auto empty = Delete(kDeleteOpDeleteGeneration, {});
    EXPECT_EQ(empty->m_Error.m_nNumber, 0);
    EXPECT_TRUE(empty->m_Items.empty());

    // Ids below 1 name no stored generation: no path is built for them.
    PutGeneration(24, 1, StoredGeneration("z", 1, 0, 0, "z"));
    const auto invalid = Delete(kDeleteOpDeleteGeneration, {{0, 1, 0}, {24, 1, 0}, {24, -1, 0}});
    EXPECT_EQ(invalid->m_Error.m_nNumber, kInvalidLocation) << invalid->m_Error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(Physical(Generation(24, 1))));
}

TEST_F(BackupSessionDeleteTest, AGenerationKeptInTheFileStoreIsDeletedThere)
{
    std::filesystem::create_directories(std::filesystem::path(Physical(Generation(1, 1))).parent_path());
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, 3, 4, error, CFileStore::MODE_READ_WRITE)) << error.m_sText;
        const std::string sEntry = StoredGeneration("small.txt", 5, 1600000000, 1700000300, "hello");
        ASSERT_TRUE(store.WriteEntry(10, 3, sEntry.data(), static_cast<int32_t>(sEntry.size()), error))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(10, 4, "world!", 6, error)) << error.m_sText;
    }
    StartSession();
    const auto response = Delete(kDeleteOpDeleteGeneration, {{10, 3, 0}});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_EQ(response->m_Items.size(), 1u);
    EXPECT_EQ(Session()->DeletedBytes(),
              static_cast<int64_t>(StoredGeneration("small.txt", 5, 1600000000, 1700000300, "hello").size()));
    EXPECT_EQ(m_Db.Query("SELECT file_name, backup_time, file_size FROM file_delete_logs"),
              "small.txt|1700000300|5\n");
    m_Client.Connection().Close();
    g_Application.Activities().WaitForActivities();

    CFileStore store(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(store.Open(kAccount, kClient, kSet, 3, 4, error, CFileStore::MODE_READ)) << error.m_sText;
    EXPECT_FALSE(store.HasEntry(10, 3));
    EXPECT_TRUE(store.HasEntry(10, 4));
}

TEST_F(BackupSessionDeleteTest, GenerationsStoredNowhereLeaveTheArchiveStubAndItsPushTimeStays)
{
    std::filesystem::create_directories(std::filesystem::path(Physical(Generation(1, 1))).parent_path());
    {
        CZekStub stub(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(stub.Open(kAccount, kClient, kSet, 3, 4, error, 0, 1234, extendfs::g_DefaultScanModeInfo))
            << error.m_sText;
        ZekStubRecord record;
        record.sName = "archived";
        ASSERT_TRUE(stub.Append(11, 1, record, error)) << error.m_sText;
        ASSERT_TRUE(stub.Append(12, 5, record, error)) << error.m_sText;
    }
    StartSession();
    const auto response = Delete(kDeleteOpDeleteGeneration, {{11, 1, 0}});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_TRUE(response->m_Items.empty());
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), "0\n");
    m_Client.Connection().Close();
    g_Application.Activities().WaitForActivities();

    CZekStub stub(&g_sPathManager);
    EXPECT_EQ(stub.ReadPushTime(kAccount, kClient, kSet, 3, 4, 0, extendfs::g_DefaultScanModeInfo), 1234u);
    CApiError error;
    ASSERT_TRUE(stub.OpenExisting(kAccount, kClient, kSet, 3, 4, error, 0, 0, extendfs::g_DefaultScanModeInfo, false))
        << error.m_sText;
    std::vector<CZekStub::Key> keys;
    stub.ListKeys(keys);
    EXPECT_EQ(keys, (std::vector<CZekStub::Key>{{12, 5}}));
}

TEST_F(BackupSessionDeleteTest, TheOtherOperationsOfTheSession)
{
    StartSession();
    PutGeneration(10, 2, StoredGeneration("a", 10, 0, 0, "0123456789"));
    // Without a delete lock nothing needs archiving ahead of its deletion:
    // no effect and no error.
    const auto archive = Delete(kDeleteOpAddZek, {{10, 2, 0}});
    EXPECT_EQ(archive->m_Error.m_nNumber, 0) << archive->m_Error.m_sText;
    EXPECT_TRUE(std::filesystem::exists(Physical(Generation(10, 2))));
    for (int nOperation : {kDeleteOpDeleteLast, kDeleteOpRequest}) {
        const auto refused = Delete(nOperation, {});
        EXPECT_EQ(refused->m_Error.m_nNumber, kOperationUnexpected) << nOperation;
        EXPECT_NE(refused->m_Error.m_sText.find("Backup Delete Request"), std::string::npos)
            << refused->m_Error.m_sText;
    }
}

TEST_F(BackupSessionDeleteTest, ASetOfType3AcceptsOperations1And3WithoutEffect)
{
    StartSession(3);
    PutGeneration(10, 2, StoredGeneration("a", 10, 0, 0, "0123456789"));
    for (int nOperation : {kDeleteOpDeleteLast, kDeleteOpRequest}) {
        const auto accepted = Delete(nOperation, {{10, 2, 0}});
        EXPECT_EQ(accepted->m_Error.m_nNumber, 0) << nOperation << ": " << accepted->m_Error.m_sText;
        EXPECT_TRUE(accepted->m_Items.empty()) << nOperation;
    }
    EXPECT_TRUE(std::filesystem::exists(Physical(Generation(10, 2))));
}

TEST_F(BackupSessionDeleteTest, AnUnreadableGenerationIsKeptAndReportedAsAWarning)
{
    StartSession();
    PutGeneration(30, 1, "no stored header here");
    const auto response = Delete(kDeleteOpDeleteGeneration, {{30, 1, 0}});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_TRUE(response->m_Items.empty());
    EXPECT_TRUE(std::filesystem::exists(Physical(Generation(30, 1))));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), "0\n");
    EXPECT_EQ(Session()->DeletedItems(), 0);
    EXPECT_EQ(Session()->GetWarningCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return m_Client.Connection().Dispatcher().ReportCount() >= 1; }));
    const auto reports = m_Client.Connection().Dispatcher().Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].nSeverity, 1);
    EXPECT_NE(reports[0].sText.find(Generation(30, 1)), std::string::npos) << reports[0].sText;
}

// Under a delete lock a generation is archived before it goes; this server
// cannot archive, so every stored generation stays.  With configuration
// value 11 off the failure is a warning and the item is not listed; with it
// on the response carries the archiving error.  A generation stored nowhere
// needs no archiving before a deletion (operation 2), while operation 0
// hands every listed one to archiving.
TEST_F(BackupSessionDeleteTest, UnderADeleteLockNothingUnarchivedIsDeleted)
{
    constexpr int64_t kArchivingFailed = 114933;   // QVERR_ARCHIVING_OF_FILE_GEN_FAILED
    StartSession();
    Session()->SetDeletionsLocked(true);
    PutGeneration(40, 1, StoredGeneration("locked.txt", 4, 0, 0, "data"));
    struct Case {
        int nOperation;
        bool bHard;
        int64_t nError;
        int64_t nNewWarnings;
    };
    const Case cases[] = {
        {kDeleteOpDeleteGeneration, false, 0, 1},
        {kDeleteOpDeleteGeneration, true, kArchivingFailed, 0},
        {kDeleteOpAddZek, false, 0, 2},
        {kDeleteOpAddZek, true, kArchivingFailed, 0},
    };
    int64_t nWarnings = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << c.nOperation << ", value 11 " << c.bHard);
        COverrideSettings settings;
        settings.SetLong(configid::kBackupSwitch, c.bHard ? 1 : 0);
        const auto response = Delete(c.nOperation, {{40, 1, 0}, {41, 1, 0}});
        EXPECT_EQ(response->m_Error.m_nNumber, c.nError) << response->m_Error.m_sText;
        EXPECT_TRUE(response->m_Items.empty());
        EXPECT_TRUE(std::filesystem::exists(Physical(Generation(40, 1))));
        nWarnings += c.nNewWarnings;
        EXPECT_EQ(Session()->GetWarningCount(), nWarnings);
    }
    EXPECT_EQ(Session()->DeletedItems(), 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), "0\n");
    ASSERT_TRUE(WaitUntil([&] { return m_Client.Connection().Dispatcher().ReportCount() >= 3; }));
    for (const auto& report : m_Client.Connection().Dispatcher().Reports()) {
        EXPECT_EQ(report.nNumber, kArchivingFailed);
        EXPECT_EQ(report.nSeverity, 1);
        EXPECT_NE(report.sText.find("(Directory ID 4, File ID 4"), std::string::npos) << report.sText;
    }

    // Once the lock is gone the generation is deleted.
    Session()->SetDeletionsLocked(false);
    const auto response = Delete(kDeleteOpDeleteGeneration, {{40, 1, 0}});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(response->m_Items.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Physical(Generation(40, 1))));
}

// Generations of delta chains leave them restorable: a base that a later
// delta needs is recycled under its negative number (its stored size leaves
// the set's count at once), the newest goes with the recycled bases behind
// it, and with recycling off a dependent is rebuilt as a master first.  A
// chain that cannot be followed (a link loop) keeps the generation with the
// rebuild error.
TEST_F(BackupSessionDeleteTest, ChainedGenerationsLeaveTheirChainsRestorable)
{
    constexpr int64_t kReconstructFailed = 114931;   // QVERR_MASTER_RECONSTRUCT_FAILED
    COverrideSettings recycling;
    recycling.SetLong(configid::kRecycling, 1);
    recycling.SetLong(configid::kSizeAccounting, 1);
    deltachain::SSetOptions options;
    options.ids = {kAccount, kClient, kSet, 3, 4};
    options.firstFileId = 50;
    options.files = 3;
    options.generations = 3;
    options.version = 12;
    deltachain::SStoredSet set = deltachain::BuildSet(options);
    set.files[2].chain.Find(2)->next = 2;
    std::string sWhy;
    ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    auto sizeOf = [&](int64_t nFile, int64_t nGeneration) {
        return static_cast<int64_t>(std::filesystem::file_size(Physical(Generation(nFile, nGeneration))));
    };
    auto expectSound = [&](const deltachain::SSetFile& file) {
        const deltachain::SSetVerdict v = deltachain::CheckStoredFile(file, g_sPathManager, Path("loc1"));
        EXPECT_TRUE(v.Sound()) << v.Text();
    };
    StartSession();

    // A base with a dependent is recycled.
    deltachain::SSetFile& first = set.files[0];
    const int64_t n2 = sizeOf(50, 2);
    auto response = Delete(kDeleteOpDeleteGeneration, {{50, 2, 0}});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_EQ(response->m_Items.size(), 1u);
    deltachain::RecycleInModel(first, 2);
    EXPECT_TRUE(std::filesystem::exists(Physical(Generation(50, -2))));
    expectSound(first);
    EXPECT_EQ(Session()->DeletedBytes(), n2);

    // The newest goes, and the recycled base behind it (no longer counted).
    const int64_t n3 = sizeOf(50, 3);
    response = Delete(kDeleteOpDeleteGeneration, {{50, 3, 0}});
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    first.listed.erase(3);
    expectSound(first);
    EXPECT_FALSE(std::filesystem::exists(Physical(Generation(50, -2))));
    EXPECT_EQ(Session()->DeletedBytes(), n2 + n3);

    // Recycling off: the dependent becomes a master, the master goes.
    {
        COverrideSettings settings;
        settings.SetLong(configid::kRecycling, 0);
        const int64_t n1 = sizeOf(51, 1);
        const int64_t nOld2 = sizeOf(51, 2);
        response = Delete(kDeleteOpDeleteGeneration, {{51, 1, 0}});
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        set.files[1].listed.erase(1);
        expectSound(set.files[1]);
        EXPECT_EQ(Session()->DeletedBytes(), n2 + n3 + n1 + nOld2 - sizeOf(51, 2));
    }
    EXPECT_EQ(Session()->DeletedItems(), 3);

    // A link loop: nothing changes.
    response = Delete(kDeleteOpDeleteGeneration, {{52, 2, 0}});
    EXPECT_EQ(response->m_Error.m_nNumber, kReconstructFailed) << response->m_Error.m_sText;
    EXPECT_NE(response->m_Error.m_sText.find(Generation(52, 2)), std::string::npos) << response->m_Error.m_sText;
    EXPECT_TRUE(response->m_Items.empty());
    for (int64_t nGeneration : {1, 2, 3})
        EXPECT_TRUE(std::filesystem::exists(Physical(Generation(52, nGeneration)))) << nGeneration;
    SysMonitorLogList status;
    Session()->GetMonitorInfo(status);
    EXPECT_EQ(status.m_sText, "Performing master reconstruction...");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM file_delete_logs"), "3\n");
    EXPECT_EQ(Session()->DeletedItems(), 3);
    EXPECT_EQ(Session()->MasterRebuildNotice(), 0);
}

// A generation linked into a library leaves a link task for the after-backup
// processing; a plain one does not.
TEST_F(BackupSessionDeleteTest, ALibraryLinkedGenerationQueuesALinkTask)
{
    const auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    std::unique_ptr<CLibraryQueuesInstall> pInstall = std::make_unique<CLibraryQueuesInstall>(pQueues);
    StartSession();
    PutGeneration(60, 2, StoredGeneration("linked.bin", 100, 0, 0, "", 0x40000));
    PutGeneration(61, 1, StoredGeneration("plain.bin", 1, 0, 0, "p"));
    const auto response = Delete(kDeleteOpDeleteGeneration, {{60, 2, 0}, {61, 1, 0}});
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_EQ(response->m_Items.size(), 2u);
    const std::vector<CRecordingLibraryQueues::Removal> removals = pQueues->TakeRemovals();
    pInstall.reset();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_TRUE(removals[0].bLibFiles);
    EXPECT_EQ(removals[0].ids, (std::array<int64_t, 7>{kAccount, kClient, kSet, 3, 4, 60, 2}));
}

}  // namespace startbackup_pg
