// The archive requests in one process on the test PostgreSQL
// (archive_request, customer, qvbox, qv_audit and persistent_locks
// shadowed by each case's rows), with the process's director: a deletion is
// refused while the request's lock is held (by an activity working on it)
// and changes nothing, and is granted once the lock is let go; the option
// bits of a request started again and of a client's request; an archiving
// job's own request row, status word, audit rows, lock and locker (a
// point-in-time copy through a storage snapshot among them); the set's
// lock shared by its requests, given back with the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <utility>

#include "activity/archiving/archiveitemqueue.h"
#include "activity/archiving/archiverequests.h"
#include "activity/archiving/zekarchivingactivity.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/snapshotagent.h"
#include "common/snapshotclock.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "system/arrays/arraydirs.h"
#include "system/lockers/dummylocker.h"
#include "system/lockers/persistentlocker.h"
#include "system/lockers/pitcfiles.h"
#include "system/lockers/pitclocker.h"
#include "system/lockers/snapshotlocker.h"
#include "system/snapshots/storagesnapshotmanager.h"
#include "util/configids.h"

namespace archiverequests_pg {

class ArchiveRequestsPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"archive_request", "customer", "qvbox", "qv_audit", "persistent_locks"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num) VALUES (61, 'AR61')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (161, 'AR61', 'QV161')");
        Exec("INSERT INTO archive_request (archive_id, request_time, box_id, set_id, session_label) "
             "VALUES (701, 100, 161, 2, 'nightly')");
    }
};

}  // namespace archiverequests_pg

using archiverequests_pg::ArchiveRequestsPg;

TEST_F(ArchiveRequestsPg, ADeletionIsRefusedWhileTheRequestsLockIsHeldAndGrantedOnceItIsLetGo)
{
    // What the activity working on request 701 holds.
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSetNow(-2, -2, -701, kLockModeGeneric, kArchiveRequestLockType,
                                                 "archiving", pHeld, error))
        << error.m_sText;
    CApiError refused;
    EXPECT_FALSE(DeleteArchiveRequest(701, "opdata", refused));
    EXPECT_TRUE(HasKey(refused, "RODOZIRIZ_ACCESS_REVOKED_ERR")) << refused.m_nNumber << " " << refused.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "1\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");

    // Another request's lock is no obstacle; the held one, let go, neither.
    pHeld.reset();
    std::shared_ptr<CBackupSetLock> pOther;
    CApiError other;
    ASSERT_TRUE(GetQvDirector().LockBackupSetNow(-2, -2, -702, kLockModeGeneric, kArchiveRequestLockType,
                                                 "archiving", pOther, other))
        << other.m_sText;
    CApiError granted;
    EXPECT_TRUE(DeleteArchiveRequest(701, "opdata", granted)) << granted.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "0\n");
    EXPECT_EQ(Rows("SELECT userid, type, table_id, remark FROM qv_audit", 4),
              "opdata|2|21|Delete: archive_id='701', box_id='161', set_id='2', session_label='nightly', "
              "zek_archive_id='0'\n");
}

TEST(ArchiveRequestOptions, AStartAgainKeepsTheStoredBitsButTheRunsOwnAndTakesTheGivenOnes)
{
    struct Case {
        int64_t nStored;
        int64_t nGiven;
        int64_t nExpected;
    };
    const Case cases[] = {
        {0, 0, 0x20000},
        {0x7E, 0, 0x20004},             // 0x02, 0x08, 0x10, 0x20, 0x40 dropped, 0x04 kept
        {0x4, 0x7E, 0x20004 | 0x08 | 0x10},  // 0x08 wins over 0x02; 0x20 and 0x40 never given
        {0, 0x02, 0x20002},
        {0x08, 0x02, 0x20002},          // the stored 0x08 gives way to the given 0x02
        {0, 0x10, 0x20010},
        {0x10000 | 0x1, 0x20000, 0x30001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestartedArchiveOptions(c.nStored, c.nGiven), c.nExpected)
            << std::hex << c.nStored << " / " << c.nGiven;
}

TEST(ArchiveRequestOptions, AClientsWordLosesTheBitsOnlyTheServerMaySet)
{
    struct Case {
        int64_t nClient;
        bool bSnapshotSetting;
        int64_t nExpected;
    };
    const Case cases[] = {
        {0, false, 0x20000},
        {0, true, 0x20004},
        {0x4 | 0x8 | 0x20000, false, 0x20000},   // the snapshot, another archive, the row: the server's
        {0x4 | 0x8, true, 0x20004},
        {0x1 | 0x2 | 0x10 | 0x40 | 0x10000 | 0x40000, false, 0x1 | 0x2 | 0x10 | 0x40 | 0x10000 | 0x40000 | 0x20000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientArchiveRequestOptions(c.nClient, c.bSnapshotSetting), c.nExpected)
            << std::hex << c.nClient << " / " << c.bSnapshotSetting;
}

namespace archiverequests_pg {

// An archiving job's own request: its row, status word, audit rows,
// persistent lock and locker, with the director's persistent locks kept in
// the (shadowed) table.
class ArchiveJobRequestPg : public ArchiveRequestsPg, protected CTestDir {
protected:
    ArchiveJobRequestPg() : CTestDir("qvarchreq_test_") {}

    void SetUp() override
    {
        ArchiveRequestsPg::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Exec("DELETE FROM archive_request");
        std::filesystem::create_directories(Dir() + "/root");
        m_Settings.SetBackupRoot(Dir() + "/root/");
        m_Settings.SetLong(configid::kSnapshotCopies, 0);
        g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        m_bDirector = true;
    }
    void TearDown() override
    {
        if (m_bDirector) {
            GetQvDirector().PersistentUnlock(61, 161, 2, kPersistentLockArchiveRequest);
            g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
        }
        ArchiveRequestsPg::TearDown();
    }
    std::shared_ptr<CZekArchivingActivity> Job()
    {
        return std::make_shared<CZekArchivingActivity>(61, 161, 2, "nightly", 0, "opdata");
    }
    std::string LockRows()
    {
        return Rows("SELECT account_id, box_id, req_id, lock_type FROM persistent_locks", 4);
    }

    COverrideSettings m_Settings;
    bool m_bDirector = false;
};

}  // namespace archiverequests_pg

using archiverequests_pg::ArchiveJobRequestPg;

TEST_F(ArchiveJobRequestPg, TheRowFollowsTheStatusWordAndGoesWithItsLockWhenTheJobSucceeds)
{
    auto pJob = Job();
    CApiError error;
    ASSERT_TRUE(pJob->CreateRequestAndLocker(0x20000 | 0x10, error)) << error.m_sText;
    const int64_t nId = pJob->GetArchiveId();
    ASSERT_GT(nId, 0);
    const std::string sId = std::to_string(nId);
    EXPECT_NE(dynamic_cast<CPersistentLocker*>(pJob->GetLocker()), nullptr);
    ASSERT_NE(pJob->GetItemQueue(), nullptr);
    EXPECT_EQ(pJob->GetItemQueue()->GetArchiveId(), nId);
    EXPECT_EQ(Rows("SELECT archive_id, box_id, set_id, session_label, archive_options, zek_archive_id, status, "
                   "request_time > 0 FROM archive_request",
                   8),
              sId + "|161|2|nightly|131088|0|0|t\n");
    EXPECT_EQ(Rows("SELECT userid, type, table_id, remark FROM qv_audit", 4),
              "opdata|1|21|Insert: archive_id='" + sId + "', box_id='161', set_id='2', session_label='nightly'\n");
    EXPECT_EQ(LockRows(), "61|161|2|7\n");

    // The stage and the input-closed flag replace each other's bits only.
    struct Step {
        int64_t nValue;
        int64_t nRow;
    };
    const Step steps[] = {{1, 1}, {3, 3}, {0x10000, 0x10003}, {4, 0x10004}, {0, 0x10004}};
    for (const Step& step : steps) {
        pJob->UpdateStatus(step.nValue);
        EXPECT_EQ(pJob->GetStatus(), step.nRow) << std::hex << step.nValue;
        EXPECT_EQ(Rows("SELECT status FROM archive_request", 1), std::to_string(step.nRow) + "\n");
    }

    const std::string sSpool = GetPitcSpoolFileName(nId);
    std::filesystem::create_directories(std::filesystem::path(sSpool).parent_path());
    std::ofstream(sSpool) << "ZEKR";
    pJob->CompleteRequest();
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "0\n");
    EXPECT_EQ(Rows("SELECT userid, type, remark FROM qv_audit WHERE type = 2", 3),
              "system|2|Delete: archive_id='" + sId + "', box_id='161', set_id='2', session_label='nightly', "
              "zek_archive_id='0'\n");
    EXPECT_EQ(LockRows(), "");
    EXPECT_FALSE(std::filesystem::exists(sSpool));
}

TEST_F(ArchiveJobRequestPg, TheSetsLockGoesBackWithTheLastOfItsRequests)
{
    // Stored requests of the set that gave the lock back when they began to
    // read from a copy (901) and from the agent's snapshot (902).
    Exec("INSERT INTO archive_request (archive_id, box_id, set_id, archive_options, status) VALUES "
         "(901, 161, 2, 131072, 4), (902, 161, 2, 131076, 4)");
    // A new job of the set takes the lock: it reads the live set.
    auto pJob = Job();
    CApiError error;
    ASSERT_TRUE(pJob->CreateRequestAndLocker(0x20000, error)) << error.m_sText;
    ASSERT_NE(dynamic_cast<CPersistentLocker*>(pJob->GetLocker()), nullptr);
    EXPECT_EQ(LockRows(), "61|161|2|7\n");
    for (int64_t nId : {901, 902}) {
        CApiError deleted;
        EXPECT_TRUE(DeleteArchiveRequest(nId, "opdata", deleted)) << nId << ": " << deleted.m_sText;
        EXPECT_EQ(LockRows(), "61|161|2|7\n") << "the running job lost its lock with request " << nId;
    }
    pJob->CompleteRequest();
    EXPECT_EQ(pJob->GetErrorCount(), 0);
    EXPECT_EQ(LockRows(), "") << "the last request keeps the lock";

    // The other order: a job that ends first leaves the lock to the stored
    // request, which reads the live set again when it is run again; the
    // stored request's deletion, the last, gives it back.
    Exec("INSERT INTO archive_request (archive_id, box_id, set_id, archive_options, status) VALUES "
         "(903, 161, 2, 131072, 4)");
    auto pSecond = Job();
    ASSERT_TRUE(pSecond->CreateRequestAndLocker(0x20000, error)) << error.m_sText;
    pSecond->CompleteRequest();
    EXPECT_EQ(Rows("SELECT archive_id FROM archive_request", 1), "903\n");
    EXPECT_EQ(LockRows(), "61|161|2|7\n");
    CApiError last;
    EXPECT_TRUE(DeleteArchiveRequest(903, "opdata", last)) << last.m_sText;
    EXPECT_EQ(LockRows(), "");
}

TEST_F(ArchiveJobRequestPg, AJobWithoutItsOwnRequestHasNoRowAndLocksNothing)
{
    auto pJob = Job();
    CApiError error;
    ASSERT_TRUE(pJob->CreateRequestAndLocker(0x40040, error)) << error.m_sText;
    EXPECT_EQ(pJob->GetArchiveId(), 0);
    EXPECT_NE(dynamic_cast<CDummyLocker*>(pJob->GetLocker()), nullptr);
    ASSERT_NE(pJob->GetItemQueue(), nullptr);
    EXPECT_EQ(pJob->GetItemQueue()->GetArchiveId(), -1);
    pJob->UpdateStatus(3);
    EXPECT_EQ(pJob->GetStatus(), 0);
    // Its end removes nothing: no spool file of another request either.
    const std::string sOther = GetPitcSpoolFileName(0);
    std::filesystem::create_directories(std::filesystem::path(sOther).parent_path());
    std::ofstream(sOther) << "ZEKR";
    pJob->CompleteRequest();
    EXPECT_TRUE(std::filesystem::exists(sOther));
    EXPECT_EQ(pJob->GetErrorCount(), 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "0\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
    EXPECT_EQ(LockRows(), "");
}

TEST_F(ArchiveJobRequestPg, WithTheSnapshotOptionTheJobReadsFromTheAgentsSnapshot)
{
    CLiveLocations locations;
    locations.Make(*this, {3});
    std::filesystem::create_directories(Path("loc3/data/1/61/161/2/1"));
    std::filesystem::create_directories(Path("snap"));
    std::filesystem::create_directories(Path("elsewhere"));
    m_Settings.SetSnapshotAgentRoots({Path("snap")});
    CTestSnapshotAgent agent(GetPitcFolder(), Path("snap"), Path("elsewhere"));

    auto pJob = Job();
    CApiError error;
    ASSERT_TRUE(pJob->CreateRequestAndLocker(0x20000 | 0x4, error)) << error.m_sText;
    auto* pLocker = dynamic_cast<CSnapshotLocker*>(pJob->GetLocker());
    ASSERT_NE(pLocker, nullptr);
    EXPECT_EQ(Rows("SELECT archive_options FROM archive_request", 1), "131076\n");
    // Until the snapshot is made the set keeps its persistent lock.
    EXPECT_EQ(LockRows(), "61|161|2|7\n");
    pLocker->SetPacing({std::chrono::milliseconds(5), 2});
    ASSERT_TRUE(pLocker->Lock(error)) << error.m_sText;
    const int64_t nId = pJob->GetArchiveId();
    ASSERT_EQ(agent.Requests().size(), 1u);
    EXPECT_EQ(agent.Requests()[0].nId, nId);
    EXPECT_EQ(LockRows(), "");
    EXPECT_TRUE(std::filesystem::exists(GetPitcResponseFileName(nId)));

    // Success: the snapshot is let go (its response removed) with the row.
    pJob->CompleteRequest();
    EXPECT_FALSE(std::filesystem::exists(GetPitcResponseFileName(nId)));
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "0\n");
    locations.Clear();
}

TEST_F(ArchiveJobRequestPg, AFailingAuditedInsertLeavesNeitherRowNorLock)
{
    Exec("ALTER TABLE archive_request ADD CONSTRAINT refuse_all CHECK (archive_id < 0)");
    auto pJob = Job();
    CApiError error;
    EXPECT_FALSE(pJob->CreateRequestAndLocker(0x20000, error));
    EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
    EXPECT_EQ(pJob->GetArchiveId(), 0);
    EXPECT_EQ(pJob->GetLocker(), nullptr);
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "0\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
    EXPECT_EQ(LockRows(), "");
    // Nothing stands in the way of the next try.
    Exec("ALTER TABLE archive_request DROP CONSTRAINT refuse_all");
    ASSERT_TRUE(pJob->CreateRequestAndLocker(0x20000, error)) << error.m_sText;
    EXPECT_EQ(LockRows(), "61|161|2|7\n");
}

TEST_F(ArchiveJobRequestPg, AStoredRequestsLockerFollowsItsOptionsAndStage)
{
    struct Case {
        const char* pszName;
        int64_t nOptions;
        int64_t nStatus;
        bool bTry;
        const char* pszLocker;   // "persistent", "snapshot", "resumed snapshot" or "none"
    };
    const Case cases[] = {
        {"plain", 0x20000, 0, false, "persistent"},
        {"plain, stage 4", 0x20000, 0x10004, true, "persistent"},
        {"snapshot, not started", 0x20004, 2, false, "snapshot"},
        {"snapshot, archiving started", 0x20004, 4, false, "resumed snapshot"},
        // A resumed snapshot whose response is gone cannot be read from.
        {"snapshot, started, response lost", 0x20004, 0x10004, true, "none"},
    };
    int64_t nId = 800;
    for (const Case& c : cases) {
        ++nId;
        Exec("INSERT INTO archive_request (archive_id, box_id, set_id, archive_options, status) VALUES (" +
             std::to_string(nId) + ", 161, 2, " + std::to_string(c.nOptions) + ", " + std::to_string(c.nStatus) +
             ")");
        CApiError error;
        std::unique_ptr<IAccessLocker> pLocker = CreateLockerForArchiveRequest(nId, c.bTry, nullptr, error);
        std::string sKind = "none";
        if (auto* pSnapshot = dynamic_cast<CSnapshotLocker*>(pLocker.get()))
            sKind = pSnapshot->IsResponseReady() ? "resumed snapshot" : "snapshot";
        else if (dynamic_cast<CPersistentLocker*>(pLocker.get()) != nullptr)
            sKind = "persistent";
        EXPECT_EQ(sKind, c.pszLocker) << c.pszName << ": " << error.m_sText;
    }
    CApiError missing;
    EXPECT_EQ(CreateLockerForArchiveRequest(799, false, nullptr, missing), nullptr);
    EXPECT_TRUE(HasKey(missing, "QVERR_LOAD_ARCHIVE_REQUEST_FAILED")) << missing.m_sText;
}

TEST_F(ArchiveJobRequestPg, AJobIsOwnedByItsClientAndReportsAMissingOneWhenItBegins)
{
    ShadowTable("connection_log");
    CZekArchivingActivity job(61, 161, 2, "nightly", 0, 0, nullptr, 0x30010, false);
    EXPECT_EQ(job.GetOwnerId(), 161);
    EXPECT_EQ(job.GetClientNumber(), "QV161");
    EXPECT_EQ(job.GetDescription(), g_ResourceReader.getActivityName("ZEKARCHIVING"));
    EXPECT_EQ(job.GetMaxChainLength(), CZekArchivingActivity::kDefaultMaxChainLength);
    EXPECT_EQ(job.GetOptions(), 0x30010);
    EXPECT_EQ(job.GetArchiveId(), 0);
    job.Begin(1);
    EXPECT_EQ(job.GetErrorCount(), 0);

    // The error is kept until the activity begins.
    CZekArchivingActivity unknown(61, 999, 2, "nightly", 0, 0, nullptr, 0, true);
    EXPECT_EQ(unknown.GetErrorCount(), 0);
    unknown.Begin(2);
    EXPECT_EQ(unknown.GetErrorCount(), 1);
    CApiError last;
    unknown.GetLastError(last);
    EXPECT_TRUE(HasKey(last, "QVERR_FAILED_TO_GET_QVBOX_INFO")) << last.m_sText;
    EXPECT_NE(last.m_sText.find("999"), std::string::npos) << last.m_sText;
}

TEST_F(ArchiveJobRequestPg, ARequestWhoseLockerCannotLetGoKeepsItsRow)
{
    ShadowTable("event_log");
    auto pJob = Job();
    CApiError error;
    ASSERT_TRUE(pJob->CreateRequestAndLocker(0x20000 | 0x4, error)) << error.m_sText;
    const int64_t nId = pJob->GetArchiveId();
    // The snapshot's response cannot be removed: a folder with something
    // in it stands in its place.
    std::filesystem::create_directories(GetPitcResponseFileName(nId) + "/held");
    pJob->CompleteRequest();
    EXPECT_EQ(pJob->GetErrorCount(), 1);
    EXPECT_EQ(Rows("SELECT archive_id FROM archive_request", 1), std::to_string(nId) + "\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit WHERE type = 2", 1), "0\n");
}

// A storage snapshot that works (a generic-storage filer whose scripts copy
// the volume's folder, the live location 3 on that volume): a new request
// and a stored one read through a point-in-time copy, and the set's
// persistent lock is given back while the copy holds it.
TEST_F(ArchiveJobRequestPg, WithPointInTimeCopiesTheRequestReadsTheSnapshotAndGivesTheSetsLockBack)
{
    for (const char* pszTable : {"storage_filer", "storage_volume", "storage_locations"})
        ShadowTable(pszTable);
    const std::string sDir = std::filesystem::canonical(Dir()).string();
    std::filesystem::create_directories(sDir + "/scripts");
    const std::pair<const char*, const char*> scripts[] = {
        {"create.sh", "#!/bin/sh\nmkdir -p \"$1/snaps\" && cp -a \"$1/vols/$2\" \"$1/snaps/$3\"\n"},
        {"delete.sh", "#!/bin/sh\necho \"$3\" >> \"$1/deleted\"\nrm -rf \"$1/snaps/$3\"\n"}};
    for (const auto& [pszName, pszText] : scripts) {
        const std::string sScript = sDir + "/scripts/" + pszName;
        std::ofstream(sScript) << pszText;
        std::filesystem::permissions(sScript, std::filesystem::perms::owner_all);
    }
    storagearrays::SetScriptDirectory(sDir + "/scripts/");
    std::filesystem::create_directories(sDir + "/vols/v1/loc3/data/1/61/161/2");
    CLiveLocations locations;
    locations.UseRoot(3, sDir + "/vols/v1/loc3/");
    Exec("INSERT INTO storage_filer (filer_id, filer_type, filer_addr, filer_param2, filer_param3) VALUES (1, 100, '" +
         sDir + "', 'create.sh', 'delete.sh')");
    Exec("INSERT INTO storage_volume (vol_id, filer_id, vol_name, vol_path, snap_path) VALUES (1, 1, 'v1', '" + sDir +
         "/vols/v1', '" + sDir + "/snaps')");
    Exec("INSERT INTO storage_locations (id, path, ext_group_id, vol_id) VALUES (3, '" + sDir +
         "/vols/v1/loc3/', 0, 1)");
    m_Settings.SetLong(configid::kSnapshotCopies, 1);
    CTestSnapshotClock clock;
    auto deletions = [&] {
        std::ifstream deleted(sDir + "/deleted");
        const std::string sDeleted(std::istreambuf_iterator<char>(deleted), {});
        return std::count(sDeleted.begin(), sDeleted.end(), '\n');
    };

    auto pJob = Job();
    CApiError error;
    ASSERT_TRUE(pJob->CreateRequestAndLocker(0x20000, error)) << error.m_sText;
    auto* pCopy = dynamic_cast<CPITCLocker*>(pJob->GetLocker());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_TRUE(pCopy->HoldsSnapshot());
    const int64_t nId = pJob->GetArchiveId();
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "1\n");
    EXPECT_EQ(LockRows(), "") << "the copy holds the set instead";
    CBasicPathManager* pManager = nullptr;
    ASSERT_TRUE(pCopy->GetPathManager(pManager, error)) << error.m_sText;
    EXPECT_NE(pManager, &g_sPathManager);

    // The stored request, taken up again, tries the copy first.
    CApiError stored;
    std::unique_ptr<IAccessLocker> pStored = CreateLockerForArchiveRequest(nId, true, nullptr, stored);
    ASSERT_NE(dynamic_cast<CPITCLocker*>(pStored.get()), nullptr) << stored.m_sText;
    EXPECT_TRUE(pStored->Unlock(stored));
    pStored.reset();

    // Success: the copy is given back with the row.
    const auto nBefore = deletions();
    pJob->CompleteRequest();
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "0\n");
    EXPECT_FALSE(pCopy->HoldsSnapshot());
    EXPECT_EQ(deletions(), nBefore + 1);
    EXPECT_EQ(g_StorageSnapshotManager.StoredCount(), 0u);
    locations.Clear();
    storagearrays::SetScriptDirectory("");
}
