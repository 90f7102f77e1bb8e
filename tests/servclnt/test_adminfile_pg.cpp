// The AdminFile request over a real client connection, against a system
// database and a storage location of the test's own: the reconciled list
// (the client's items of stored sets marked, built items for stored sets
// the client did not list, from the description, the newest backup_sets row
// or a placeholder by platform group, then the client's other items), the
// backup_sets active flags and qvset_size rows brought in line, a storage
// that cannot be listed changing nothing, the deferral while enough
// administrations run, flag bit 0, the refusal of a second session, and the
// client-database upload the request starts: its lock, a stop that prunes
// nothing and an end that keeps the newest days.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activity/clientdb/clntdbbackupactivity.h"
#include "common/backupclient/dbupload.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/rawframes.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "platform/platformfsfaults.h"
#include "qvsystem/app/application.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/adminfile.h"
#include "system/chain/activitymanager.h"
#include "system/chain/clientactivity.h"
#include "system/stores/clntdbbackuplist.h"
#include "util/configids.h"

namespace adminfile_pg {

using backupclient::CDbUpload;

constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr const char* kClientNumber = "100000000020";

std::vector<AdminFileList> Items(std::initializer_list<int64_t> ids)
{
    std::vector<AdminFileList> items;
    for (int64_t nId : ids) {
        AdminFileList& item = items.emplace_back();
        item.m_nBackupSetId = nId;
        item.m_nField1 = 100 + nId;   // the client's own value, passed through
        item.m_nTypeAndMarks = 0x5;
    }
    return items;
}

std::vector<int64_t> Ids(const ApiItems<AdminFileList>& items)
{
    std::vector<int64_t> ids;
    for (const AdminFileList& item : items)
        ids.push_back(item.m_nBackupSetId);
    return ids;
}

class AdminFileTest : public CServerDatabaseTest, protected CTestDir {
protected:
    AdminFileTest() : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir("qvadminfile_") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC1', '" +
                              std::string(kClientNumber) + "')"));
        std::filesystem::create_directories(Path("root/tmp"));
        m_Locations.Use({new extendfs::CStorageLocation(1, Path("root") + "/")});
        g_sPathManager.GetSetPath(m_sClientPath, kAccount, kClient);
        ASSERT_NO_FATAL_FAILURE(Connect());
    }
    // A listener of its own and the client connected to it and logged in.
    void Connect()
    {
        Disconnect();
        m_pServer = std::make_unique<CTestClientServer>();
        m_pClient = std::make_unique<CTestClient>();
        ASSERT_TRUE(m_pServer->Start());
        CApiError error;
        ASSERT_TRUE(m_pClient->Connect(m_pServer->Port(), error)) << error.m_sText;
        ASSERT_TRUE(m_pServer->LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"));
        SetPlatform(1);
    }
    void Disconnect()
    {
        if (m_pClient)
            m_pClient->Connection().Close();
        if (m_pServer)
            m_pServer->Finish();
        m_pClient.reset();
        m_pServer.reset();
    }
    void TearDown() override
    {
        Disconnect();
        m_Activities.StopAllActivities(kStopReasonServerStop, "test end");
        m_Activities.WaitForActivities();
        m_Activities.Reset();
        m_Locations.Clear();
    }

    void SetPlatform(int32_t nPlatform)
    {
        ClientLoginDetails details = m_pServer->OnlySession()->LoginDetails();
        details.m_nClientPlatform = nPlatform;
        details.m_nClientKind = 102;
        m_pServer->OnlySession()->SetLoginDetails(details);
    }
    // The set's folder, with a description when pDesc is given.
    void MakeSet(int64_t nSetId, const CDirDesc* pDesc = nullptr)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSetId);
        std::filesystem::create_directories(Path("root/" + sPath));
        if (pDesc != nullptr) {
            CApiError error;
            ASSERT_TRUE(pDesc->Save(sPath, error)) << error.m_sText;
        }
    }
    // The sets in the order the storage walk yields them.
    std::vector<int64_t> WalkOrder()
    {
        std::vector<int64_t> ids;
        CSimpleErrorHolder holder;
        auto pSets = g_sPathManager.NewDirectoryIterator(&holder, kAccount, kClient);
        int64_t nId = 0;
        while (pSets && pSets->Next(&nId, nullptr))
            ids.push_back(nId);
        return ids;
    }
    void AddBackupSetRow(int64_t nSetId, int nActive, const std::string& sName = "", int nType = 0,
                         int64_t nLastBackup = 0)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name, set_type, lastbkup_time) "
                              "VALUES (20, " + std::to_string(nSetId) + ", " + std::to_string(nActive) + ", '" +
                              sName + "', " + std::to_string(nType) + ", " + std::to_string(nLastBackup) + ")"));
    }
    std::string Active() { return m_Db.Query("SELECT req_id, active FROM backup_sets ORDER BY req_id, set_id"); }

    std::unique_ptr<AdminFile_Response_Msg> Reconcile(std::vector<AdminFileList> items, int64_t nWaited = 0)
    {
        CDbUpload upload(*m_pClient);
        return upload.AdminFile(items, 1, nWaited);
    }
    static bool DatabaseIsFree()
    {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(kAccount, kClient, CClntDBBackupActivity::kClientDatabaseSet,
                                             kLockModeReadWrite, 1, "probe", pLock, error);
    }
    // The upload registered in the activity manager (the only one).
    std::shared_ptr<CClntDBBackupActivity> Upload()
    {
        std::vector<ActivityInfo> list;
        m_Activities.ListActivities(list);
        for (const ActivityInfo& info : list)
            if (auto pUpload = std::dynamic_pointer_cast<CClntDBBackupActivity>(
                    m_Activities.FindActivity(info.m_nActivityId)))
                return pUpload;
        return nullptr;
    }
    void StartAdministrations(int nAdmin, int nWeekly)
    {
        for (int n = 0; n < nAdmin + nWeekly; ++n) {
            auto pActivity = std::make_shared<CWaitingClientActivity>(n < nAdmin ? 103 : 105);
            CApiError error;
            ASSERT_TRUE(m_Activities.StartActivity(pActivity, error, 0)) << error.m_sText;
        }
    }
    std::vector<std::string> StoredDumps()
    {
        CClntDBBackupList list;
        list.Load(kAccount, kClient);
        std::vector<ClntDBBackupEntry> entries;
        list.CopyEntries(entries);
        std::vector<std::string> names;
        for (const ClntDBBackupEntry& entry : entries)
            names.push_back(entry.sFileName);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<CTestClientServer> m_pServer;
    std::unique_ptr<CTestClient> m_pClient;
    std::string m_sClientPath;
    CLiveLocations m_Locations;
    CActivityManager& m_Activities = g_Application.Activities();
};

// Sets 5, 3, 9 of the client against 3 and 4 in storage: the stored sets
// first in the walk's order (3 marked, 4 built from its description), then
// 5 and 9 as the client sent them.
TEST_F(AdminFileTest, StoredSetsComeFirstInWalkOrderThenTheClientsOthers)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.flags = 0x30;
    desc.headerValue3 = 0x10007;
    desc.trailerValues[0] = 11;
    desc.trailerValues[1] = -1;
    desc.trailerValues[2] = 33;
    desc.trailerValues[3] = 44;
    desc.trailerValues[4] = 55;
    desc.text1 = "OFFICE-PC\\Letters\\2024\\ann";
    desc.text2 = "second text";
    desc.text3 = "Net type";
    ASSERT_NO_FATAL_FAILURE(MakeSet(3));
    ASSERT_NO_FATAL_FAILURE(MakeSet(4, &desc));

    auto pAnswer = Reconcile(Items({5, 3, 9}));
    ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    EXPECT_EQ(pAnswer->m_Header.m_nRetryDelay, 0);
    const std::vector<int64_t> walk = WalkOrder();
    ASSERT_EQ(walk.size(), 2u);
    std::vector<int64_t> expected = walk;
    expected.insert(expected.end(), {5, 9});
    ASSERT_EQ(Ids(pAnswer->m_Items), expected);

    for (const AdminFileList& item : pAnswer->m_Items) {
        SCOPED_TRACE(item.m_nBackupSetId);
        if (item.m_nBackupSetId == 4) {
            EXPECT_EQ(item.m_nField1, -1);
            EXPECT_EQ(item.m_nTypeAndMarks, 0x7 | kAdminFileSetEnded);
            EXPECT_EQ(item.m_nOptionBits, 0x280);
            EXPECT_STREQ(item.m_szComputer, "OFFICE-PC");
            EXPECT_STREQ(item.m_szSetName, "Letters\\2024");
            EXPECT_STREQ(item.m_szUser, "ann");
            EXPECT_STREQ(item.m_szNetworkName, "Net type");
            EXPECT_EQ(item.m_sDescText, "second text");
            EXPECT_EQ(item.m_nDescValue1, 11);
            EXPECT_EQ(item.m_nDescValue3, 33);
            EXPECT_EQ(item.m_nDescValue4, 44);
            EXPECT_EQ(item.m_nDescValue5, 55);
        } else {
            EXPECT_EQ(item.m_nField1, 100 + item.m_nBackupSetId) << "the client's item is passed through";
            EXPECT_EQ(item.m_nTypeAndMarks, item.m_nBackupSetId == 3 ? 0x805 : 0x5);
        }
    }
    // Bit 0: no lock, no session.
    EXPECT_TRUE(DatabaseIsFree());
    EXPECT_EQ(Upload(), nullptr);
}

// A stored set without a readable description: its backup_sets row,
// else the placeholder of the client's platform group; the PC group's
// network type whenever the description could not be read.
TEST_F(AdminFileTest, SetsWithoutDescriptionTakeTheirRowOrThePlatformGroupsPlaceholder)
{
    ASSERT_NO_FATAL_FAILURE(MakeSet(7));
    ASSERT_NO_FATAL_FAILURE(MakeSet(8));
    ASSERT_NO_FATAL_FAILURE(AddBackupSetRow(8, 1, "HOST\\Photos\\eve", 0x10004, 200));
    struct Case {
        int32_t nPlatform;
        const char* pszComputer;
        const char* pszSetName;
        const char* pszNetwork;
    };
    const Case cases[] = {
        {1, "_RECOVER_PC_", "_RECOVER_SET_7_", "Microsoft Windows Network"},
        {16, "_RECOVER_PC_", "_RECOVER_SET_7_", "Microsoft Windows Network"},
        {2, "_RECOVER_FS_", "_RECOVER_PC_\\_RECOVER_SET_7_", ""},
        {0, "_RECOVER_FS_", "_RECOVER_PC_\\_RECOVER_SET_7_", ""},
        {17, "_RECOVER_FS_", "_RECOVER_PC_\\_RECOVER_SET_7_", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nPlatform);
        SetPlatform(c.nPlatform);
        auto pAnswer = Reconcile({});
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        ASSERT_EQ(pAnswer->m_Items.size(), 2u);
        for (const AdminFileList& item : pAnswer->m_Items) {
            EXPECT_EQ(item.m_nField1, -1);
            EXPECT_EQ(item.m_nTypeAndMarks & kAdminFileInStorage, 0);
            EXPECT_STREQ(item.m_szNetworkName, c.pszNetwork);
            EXPECT_EQ(item.m_nOptionBits, 0);
            if (item.m_nBackupSetId == 7) {
                EXPECT_STREQ(item.m_szComputer, c.pszComputer);
                EXPECT_STREQ(item.m_szSetName, c.pszSetName);
                EXPECT_STREQ(item.m_szUser, "_RECOVER_USER_");
                EXPECT_EQ(item.m_nTypeAndMarks, 0);
            } else {
                EXPECT_EQ(item.m_nBackupSetId, 8);
                EXPECT_STREQ(item.m_szComputer, "HOST");
                EXPECT_STREQ(item.m_szSetName, "Photos");
                EXPECT_STREQ(item.m_szUser, "eve");
                EXPECT_EQ(item.m_nTypeAndMarks, 4) << "the row's type, low 16 bits";
            }
        }
    }
    // The unreadable descriptions went to the event log.
    EXPECT_NE(m_Db.Query("SELECT count(*) FROM event_log WHERE userid = '" + std::string(kClientNumber) + "'"),
              "0\n");
}

// Rows of stored sets become active, the others inactive, and the size rows
// of inactive sets go; ids below 1 are never looked up in storage.
TEST_F(AdminFileTest, RowsFollowStorageAndSizeRowsOfInactiveSetsGo)
{
    ASSERT_NO_FATAL_FAILURE(MakeSet(3));
    ASSERT_NO_FATAL_FAILURE(AddBackupSetRow(3, 0));
    ASSERT_NO_FATAL_FAILURE(AddBackupSetRow(6, 1));
    ASSERT_NO_FATAL_FAILURE(AddBackupSetRow(9, 1));
    ASSERT_NO_FATAL_FAILURE(MakeSet(9));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size) VALUES (20, 3, 1), (20, 6, 2)"));

    // The client's own -2 and 0 are never found, whatever storage holds.
    auto pAnswer = Reconcile(Items({-2, 0, 3}));
    ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    EXPECT_EQ(Active(), "3|1\n6|0\n9|1\n");
    EXPECT_EQ(m_Db.Query("SELECT req_id FROM qvset_size ORDER BY req_id"), "3\n");
    for (const AdminFileList& item : pAnswer->m_Items)
        if (item.m_nBackupSetId < 1) {
            EXPECT_EQ(item.m_nTypeAndMarks & kAdminFileInStorage, 0) << item.m_nBackupSetId;
        }

    // No folder of the client at all, on storage that is there: no sets.
    std::filesystem::remove_all(Path("root/" + m_sClientPath));
    pAnswer = Reconcile({});
    ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    EXPECT_EQ(pAnswer->m_Items.size(), 0u);
    EXPECT_EQ(Active(), "3|0\n6|0\n9|0\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvset_size"), "0\n");
}

// A client folder that cannot be listed is not an empty one: the answer
// carries the failure and no row changes.
TEST_F(AdminFileTest, StorageThatCannotBeListedChangesNoRow)
{
    ASSERT_NO_FATAL_FAILURE(AddBackupSetRow(3, 1));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size) VALUES (20, 3, 1)"));
    std::string sFolder = Path("root/" + m_sClientPath);
    while (!sFolder.empty() && sFolder.back() == '/')
        sFolder.pop_back();
    std::filesystem::create_directories(std::filesystem::path(sFolder).parent_path());
    std::ofstream(sFolder) << "not a folder";

    auto pAnswer = Reconcile(Items({3}));
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, ENOTDIR) << pAnswer->m_Error.m_sText;
    // The error travels with the list (its number and type word, no text):
    // the client's own item, which storage could not confirm.
    EXPECT_EQ(pAnswer->m_Error.m_nType, 0x307);
    EXPECT_EQ(pAnswer->m_Error.m_sText, "");
    ASSERT_EQ(pAnswer->m_Items.size(), 1u);
    EXPECT_EQ(pAnswer->m_Items[0].m_nBackupSetId, 3);
    EXPECT_EQ(pAnswer->m_Items[0].m_nTypeAndMarks & 0x800, 0);
    EXPECT_EQ(Active(), "3|1\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvset_size"), "1\n");
}

// With 20 administrations running a request that waited 7199 s is told to
// come back in 7200 s and nothing else happens; 7200 s is served; setting
// -12 = 0 never defers.
TEST_F(AdminFileTest, DeferralWhileTheAdministrationLimitRuns)
{
    ASSERT_NO_FATAL_FAILURE(MakeSet(3));
    ASSERT_NO_FATAL_FAILURE(AddBackupSetRow(3, 0));
    ASSERT_NO_FATAL_FAILURE(StartAdministrations(12, 8));
    struct Case {
        long nLimit;
        int64_t nWaited;
        int64_t nDelay;
    };
    const Case cases[] = {{20, 7199, 7200}, {21, 0, 0}, {20, 7200, 0}, {0, 7199, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nLimit) + " " + std::to_string(c.nWaited));
        ASSERT_TRUE(m_Db.Exec("UPDATE backup_sets SET active = 0"));
        COverrideSettings settings;
        settings.SetLong(configid::kDbBackupAdminLimit, c.nLimit);
        auto pAnswer = Reconcile(Items({3}), c.nWaited);
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        EXPECT_EQ(pAnswer->m_Header.m_nRetryDelay, c.nDelay);
        EXPECT_EQ(pAnswer->m_Items.size(), c.nDelay != 0 ? 0u : 1u);
        EXPECT_EQ(Active(), c.nDelay != 0 ? "3|0\n" : "3|1\n");
    }
}

// Without flag bit 0 the upload starts under the client's database lock; a
// second request on the connection is still reconciled but refused before
// any lock; an operation other than 0 is refused with an empty list.
TEST_F(AdminFileTest, TheUploadStartsUnderTheDatabaseLockOncePerConnection)
{
    ASSERT_NO_FATAL_FAILURE(MakeSet(3));
    ASSERT_NO_FATAL_FAILURE(AddBackupSetRow(3, 1));
    CDbUpload upload(*m_pClient);
    auto pAnswer = upload.AdminFile(Items({3}), 0);
    ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    std::shared_ptr<CClntDBBackupActivity> pUpload = Upload();
    ASSERT_NE(pUpload, nullptr);
    EXPECT_EQ(pUpload->GetActivityType(), 102) << "the client's kind";
    EXPECT_FALSE(DatabaseIsFree());

    // The second request is reconciled all the same (set 3 active again)
    // and refused only at its lock step.
    ASSERT_TRUE(m_Db.Exec("UPDATE backup_sets SET active = 0"));
    pAnswer = upload.AdminFile(Items({3, 4}), 0);
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, KeyNumber("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"))
        << pAnswer->m_Error.m_sText;
    EXPECT_EQ(pAnswer->m_Error.m_nType, 0x301);
    // The reconciled list comes along with the refusal.
    ASSERT_EQ(pAnswer->m_Items.size(), 2u);
    EXPECT_EQ(pAnswer->m_Items[0].m_nBackupSetId, 3);
    EXPECT_NE(pAnswer->m_Items[0].m_nTypeAndMarks & 0x800, 0);
    EXPECT_EQ(pAnswer->m_Items[1].m_nBackupSetId, 4);
    EXPECT_EQ(Active(), "3|1\n");
    EXPECT_EQ(Upload(), pUpload);

    AdminFile_Request_Msg other;
    other.m_Items.push_back(Items({3})[0]);
    auto pOther = m_pClient->Call<AdminFile_Response_Msg>(other, 2);
    EXPECT_EQ(pOther->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
    EXPECT_EQ(pOther->m_Items.size(), 0u);
    // The refusal goes with its header and empty list: id 221, the error,
    // flags 0x01, no text, body size 12; status 0, deferral 0, count 0.
    AdminFile_Response_Msg refused;
    EXPECT_EQ(SysOnAdminFile(nullptr, m_pServer->OnlySession().get(), &other, &refused, 2), 0);
    EXPECT_EQ(ToHex(ResponseFrameBytes(refused, 9, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST)),
              ToHex(FrameWithPrefix(27, 9, FromHex("000000dd" + Int32Hex(KeyNumber("QVERR_INVALID_OPERATION")) +
                                                   "00000001 00000000 0000000c 00000000 00000000 00000000"))));

    // The connection's end ends the upload and lets the lock go.
    upload.End();
    EXPECT_TRUE(WaitUntil([&] { return !m_Activities.IsRegistered(pUpload); }, std::chrono::seconds(30)));
    EXPECT_TRUE(DatabaseIsFree());
    EXPECT_TRUE(pUpload->Pruned());
}

// Dumps of several days: a stopped upload keeps them all and closes the
// connection; an upload that ends with the connection keeps the newest two
// days (setting 75) of each name.
TEST_F(AdminFileTest, AStopPrunesNothingAnEndKeepsTheNewestDays)
{
    std::array<unsigned char, 32> key{};
    key.fill(0x5A);
    const int64_t tNow = static_cast<int64_t>(time(nullptr));
    const int64_t kDay = 86400;
    const Bytes plain(1000, 0x42);
    auto SendDumps = [&](CDbUpload& upload, const std::vector<std::pair<std::string, int64_t>>& dumps) {
        for (const auto& [sName, tTime] : dumps) {
            Bytes stream;
            std::string sWhy;
            ASSERT_TRUE(backupclient::EncodeDump(sName, tTime, plain, key, stream, sWhy)) << sWhy;
            auto pStored = upload.Upload(stream, plain.size());
            ASSERT_EQ(pStored->m_Error.m_nNumber, 0) << pStored->m_Error.m_sText;
        }
    };

    CDbUpload upload(*m_pClient);
    ASSERT_EQ(upload.AdminFile({}, 0)->m_Error.m_nNumber, 0);
    ASSERT_NO_FATAL_FAILURE(SendDumps(upload, {{"client.db", tNow - 5 * kDay},
                                               {"client.db", tNow - 3 * kDay},
                                               {"client.db", tNow - kDay},
                                               {"other.db", tNow - 5 * kDay}}));
    std::shared_ptr<CClntDBBackupActivity> pUpload = Upload();
    ASSERT_NE(pUpload, nullptr);
    EXPECT_EQ(pUpload->FilesStored(), 4);
    pUpload->StopWithReason(kStopReasonUser, "test");
    ASSERT_TRUE(WaitUntil([&] { return !m_Activities.IsRegistered(pUpload); }, std::chrono::seconds(30)));
    EXPECT_FALSE(pUpload->Pruned());
    EXPECT_TRUE(WaitUntil([&] { return !m_pClient->Connection().Manager()->IsConnected(); }, std::chrono::seconds(30)))
        << "a stopped upload closes the connection";
    const auto Name = [](const char* pszName, int64_t t) { return std::string(pszName) + "_" + std::to_string(t); };
    EXPECT_EQ(StoredDumps(), (std::vector<std::string>{Name("client.db", tNow - 5 * kDay),
                                                       Name("client.db", tNow - 3 * kDay),
                                                       Name("client.db", tNow - kDay),
                                                       Name("other.db", tNow - 5 * kDay)}));

    // A new connection: one more dump, then the end.
    ASSERT_NO_FATAL_FAILURE(Connect());
    CDbUpload again(*m_pClient);
    ASSERT_EQ(again.AdminFile({}, 0)->m_Error.m_nNumber, 0);
    ASSERT_NO_FATAL_FAILURE(SendDumps(again, {{"client.db", tNow}}));
    pUpload = Upload();
    ASSERT_NE(pUpload, nullptr);
    again.End();
    ASSERT_TRUE(WaitUntil([&] { return !m_Activities.IsRegistered(pUpload); }, std::chrono::seconds(30)));
    EXPECT_TRUE(pUpload->Pruned());
    EXPECT_EQ(StoredDumps(), (std::vector<std::string>{Name("client.db", tNow - kDay), Name("client.db", tNow),
                                                       Name("other.db", tNow - 5 * kDay)}));
}

// The upload's result is what the client reported with its Complete; an
// upload the client never completed counts by its own errors.
TEST_F(AdminFileTest, TheClientsCompletionIsTheUploadsResult)
{
    const struct {
        const char* pszCase;
        bool bComplete;
        int32_t nClientCode;
        int64_t nResult;
    } kCases[] = {
        {"the client reports a failure", true, 5, kCompletionErrors},
        {"the client reports success", true, 0, kCompletionClean},
        {"no Complete", false, 0, kCompletionClean},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_NO_FATAL_FAILURE(Connect());
        CDbUpload upload(*m_pClient);
        ASSERT_EQ(upload.AdminFile({}, 0)->m_Error.m_nNumber, 0);
        std::shared_ptr<CClntDBBackupActivity> pUpload = Upload();
        ASSERT_NE(pUpload, nullptr);
        if (c.bComplete) {
            const auto pAnswer = upload.Complete(c.nClientCode);
            ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        }
        upload.End();
        ASSERT_TRUE(WaitUntil([&] { return !m_Activities.IsRegistered(pUpload); }, std::chrono::seconds(30)));
        EXPECT_EQ(pUpload->GetCompletionCode(), c.nResult);
    }
}

// A dump is answered as stored only after it and its directory were forced
// to disk: a failed forcing of either turns the answer into an error, and
// a stored dump's answer comes after both.
TEST_F(AdminFileTest, ADumpIsAnsweredAsStoredOnlyOnceItAndItsDirectoryAreOnDisk)
{
    std::array<unsigned char, 32> key{};
    key.fill(0x3C);
    const Bytes plain(5000, 0x61);
    const int64_t tNow = static_cast<int64_t>(time(nullptr));
    platformfs::CFSFaultInjector faults;
    CDbUpload upload(*m_pClient);
    ASSERT_EQ(upload.AdminFile({}, 0)->m_Error.m_nNumber, 0);
    auto send = [&](int64_t tTime) {
        Bytes stream;
        std::string sWhy;
        EXPECT_TRUE(backupclient::EncodeDump("client.db", tTime, plain, key, stream, sWhy)) << sWhy;
        return upload.Upload(stream, plain.size());
    };
    const auto name = [](int64_t t) { return "client.db_" + std::to_string(t); };

    // The file's forcing, then the directory's, fails.
    for (unsigned nFailing : {1u, 2u}) {
        SCOPED_TRACE("forcing " + std::to_string(nFailing) + " fails");
        faults.Arm(FSFaultKind::Sync, nFailing, EIO);
        auto pAnswer = send(tNow - 10 * static_cast<int64_t>(nFailing));
        EXPECT_TRUE(faults.Fired(FSFaultKind::Sync));
        EXPECT_NE(pAnswer->m_Error.m_nNumber, 0) << "a dump that may not last is not answered as stored";
    }
    const std::vector<std::string> before = StoredDumps();
    EXPECT_EQ(std::count(before.begin(), before.end(), name(tNow - 10)), 0) << "its file never moved into place";

    faults.Arm(FSFaultKind::Sync, 0, 0);
    auto pStored = send(tNow);
    ASSERT_EQ(pStored->m_Error.m_nNumber, 0) << pStored->m_Error.m_sText;
    EXPECT_GE(faults.Count(FSFaultKind::Sync), 2u) << "the file and its directory were forced before the answer";
    const std::vector<std::string> after = StoredDumps();
    EXPECT_EQ(std::count(after.begin(), after.end(), name(tNow)), 1);
    upload.End();
}

}  // namespace adminfile_pg
