// The run of an archiving job against the scripted archiving server
// (common/zekarchiver/testzekarchiver.h) over real loopback sockets, with
// the client, its tools and the request rows in the test database and the
// stored files in a storage location of the case's: queued directories
// sent by the body or its workers and the job ended with its row gone;
// waited-for files answered, a failure never reported as archived, and a
// waiter that gave up leaving a byte the body can still write; stops, the
// archiving server's end of the job and the idle guard; subtrees, long paths
// and a closed input.  What arrives is parsed and rebuilt by the archive
// of common/zekarchiver/zekstreamarchive.h and compared with the stored
// generations' bytes: full and delta files, deltas on a base the archiving
// server holds or rebuilt whole, latest only and every generation.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/archiving/zekarchivingactivity.h"
#include "activity/deletion/deleteactivity.h"
#include "activity/deletion/deletearchive.h"
#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "api/encryptedvalue.h"
#include "api/managerhandler.h"
#include "common/bytes.h"
#include "common/clienttools.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/storedfile.h"
#include "common/storedsecret.h"
#include "common/tempdir.h"
#include "common/testchannel.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "common/zekarchiver/zekstreamarchive.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "system/browse/dirview.h"
#include "system/chain/activitymanager.h"
#include "system/chain/genericactivity.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekcookie.h"
#include "system/lockers/pitcfiles.h"
#include "util/configids.h"

namespace zekarchivingrun_pg {
namespace {

using namespace zekmessageset;

constexpr int64_t kAccount = 61;
constexpr int64_t kClient = 161;
constexpr int64_t kSet = 2;
constexpr int64_t kJob = 42;
constexpr int64_t kDataRef = 77;
constexpr uint32_t kArchivingTool = 1u << 13;
// The job's own request row and lock.
constexpr int64_t kOwnRequest = 0x20000;

Bytes Run16(unsigned char nFirst)
{
    Bytes block(16);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(nFirst + i);
    return block;
}

std::string Hex(const Bytes& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

ArchiveItem Item(int64_t nNumber, int64_t nId, int64_t nEntry, std::vector<int64_t> generations)
{
    ArchiveItem item;
    item.nDirectoryNumber = nNumber;
    item.nDirectoryId = nId;
    item.nEntryNumber = nEntry;
    item.generations = std::move(generations);
    return item;
}

class ZekArchivingRunPg : public CPgTestFixture, protected CTestDir {
protected:
    ZekArchivingRunPg() : CTestDir("qvzekrun_test_") {}

    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"zek_server", "customer", "qvbox", "qvclientinfo", "qvbox_enckey",
                                     "clients_tools", "archive_request", "qv_audit", "persistent_locks",
                                     "event_log", "connection_log", "public_files", "backup_sets"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (61, 'AR61', 'Firm')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, type, description) VALUES (161, 'AR61', "
             "'QV161', 3, 'office pc')");
        Exec("INSERT INTO clients_tools (box_id, tools) VALUES (161, " + StoredToolsValue(kArchivingTool) + ")");
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name) VALUES (161, 2, 'weekly')");

        ASSERT_TRUE(m_Archiver.Start());
        m_Archiver.AddSystem(7, "this node", Run16(0x10));
        CTestZekArchiver::InstallTestKey();
        UseInstallationSecretsKey();
        std::string sStored;
        CApiError error;
        ASSERT_TRUE(EncodeZekCookie(Run16(0x10).data(), sStored, error)) << error.m_sText;
        Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
             std::to_string(m_Archiver.Port()) + ", 7, decode('" + Hex(FromText(sStored)) + "', 'hex'), 1)");
        m_Archiver.SetHandler(kJobInitialise, ZekAnswer<ZekJobInitialiseResp>([](auto& a) { a.m_lJobId = kJob; }));
        m_Archiver.SetHandler(kJobStartArchiving,
                              ZekAnswer<ZekJobStartArchivingResp>([](auto& a) { a.m_lZekArchiveId = 9001; }));
        // Operation 1 asks whether the archiving server has the generation:
        // it has none; the announcement gets a reference.
        m_Archiver.SetHandler(kJobGeneration, [](CTestZekArchiver&, Abstract_Api_Structure*,
                                                 Abstract_Api_Structure* pResponse, int nOperation) {
            MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId = nOperation == 1 ? 0 : kDataRef;
            return 0;
        });

        std::filesystem::create_directories(Dir() + "/root");
        m_Settings.SetBackupRoot(Dir() + "/root/");
        m_Settings.SetLong(configid::kSnapshotCopies, 0);
        m_Settings.SetLong(configid::kArchiverLinkSetting, 2);
        m_Locations.Make(*this, {1});
        PutDescriptions();
        g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        m_bDirector = true;
        m_pServersManager = ZekArchivingManager();
        SetZekArchivingManager(nullptr);
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        SetZekArchivingManager(m_pServersManager);
        if (m_bDirector) {
            GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, kPersistentLockArchiveRequest);
            g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
        }
        SetZekArchiverPublicKey({}, {});
        CEncryptedValue::ClearStoredSecretsKey();
        m_Archiver.Stop();
        g_zekManagerHandler.Stop();
        g_zekManagerHandler.JoinThreads();
        g_zekManagerHandler.Reset();
        m_Locations.Clear();
        CPgTestFixture::TearDown();
    }

    // The set's description and that of directory (1, 5).
    void PutDescriptions()
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        std::filesystem::create_directories(Path("loc1/" + sPath));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "\\\\host\\docs\\weekly";
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kAccount, kClient, kSet, 1, 5);
        std::filesystem::create_directories(Path("loc1/" + sDir));
        CDirDesc dir(g_sPathManager.GetExtendFS());
        dir.text1 = "C:\\data";
        ASSERT_TRUE(dir.Save(sDir, error)) << error.m_sText;
    }
    // Stores generation g of file nFile of directory (1, 5): a plain file
    // of nSize bytes.
    void PutFile(int64_t nFile, int64_t nGeneration, size_t nSize = 1000)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 1, 5, nFile, nGeneration);
        Bytes data(nSize);
        for (size_t i = 0; i < nSize; ++i)
            data[i] = static_cast<unsigned char>(i * 7 + static_cast<size_t>(nFile));
        extendfs::CDataHeader header = NoCipherHeader(nSize);
        header.backupTime = 1700000000 + static_cast<uint32_t>(nGeneration);
        WriteFileBytes(Path("loc1/" + sPath), StoredFileOf(header, "file" + std::to_string(nFile), data));
    }

    std::shared_ptr<CZekArchivingActivity> Create(int64_t nOptions)
    {
        CApiError error;
        std::shared_ptr<CZekArchivingActivity> pJob =
            CreateZekArchivingActivity(kAccount, kClient, kSet, "nightly", nOptions, "opdata", 0, error);
        EXPECT_NE(pJob, nullptr) << error.m_sText;
        return pJob;
    }
    // The last blocks of the file data the archiving server got: one per
    // generation sent whole.
    size_t LastBlocks()
    {
        size_t n = 0;
        for (const CTestZekArchiver::Request& request : m_Archiver.RequestsOf(kJobFileData))
            n += request.nOperation == kZekFileDataOpLast ? 1 : 0;
        return n;
    }
    std::string RequestRows() { return Rows("SELECT status FROM archive_request", 1); }
    std::string LockRows() { return Rows("SELECT account_id, box_id, req_id, lock_type FROM persistent_locks", 4); }
    size_t EventRowsWith(const char* pszKey)
    {
        return static_cast<size_t>(std::stoi(Rows(
            "SELECT count(*) FROM event_log WHERE error = " + std::to_string(KeyNumber(pszKey)), 1)));
    }

    CTestZekArchiver m_Archiver;
    COverrideSettings m_Settings;
    CLiveLocations m_Locations;
    CActivityManager m_Activities;
    CActivityManager* m_pServersManager = nullptr;
    bool m_bDirector = false;
};

// A job of a stored request started through the activity manager: the
// queued directory's files go by the body itself (0 workers, also for a
// setting outside 0 to 10) or by its workers, the job ends on the archiving
// server, and the request's row and the set's lock are gone.
TEST_F(ZekArchivingRunPg, AQueuedDirectoryIsSentAndTheJobEndsWithItsRowGone)
{
    for (int64_t nFile : {9, 10, 11})
        PutFile(nFile, 1);
    PutFile(9, 2);
    SetZekArchivingManager(&m_Activities);
    for (long nWorkers : {0L, 2L, 10L, 11L}) {
        SCOPED_TRACE(nWorkers);
        m_Settings.SetLong(configid::kArchiverLinkSetting, nWorkers);
        m_Archiver.ClearRequests();
        std::shared_ptr<CZekArchivingActivity> pJob = Create(kOwnRequest);
        ASSERT_NE(pJob, nullptr);
        EXPECT_EQ(RequestRows(), "0\n");
        CApiError error;
        ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, -1, {-1}), error)) << error.m_sText;
        ASSERT_TRUE(StartZekArchivingActivity(pJob, error)) << error.m_sText;
        ASSERT_TRUE(pJob->WaitForCompletion(error)) << error.m_sText;
        pJob->Interrupt();
        m_Activities.WaitForActivities();
        EXPECT_TRUE(pJob->IsFinished());
        EXPECT_EQ(pJob->GetErrorCount(), 0);
        EXPECT_EQ(m_Archiver.RequestCount(kJobScanDir), 1u);
        EXPECT_EQ(m_Archiver.RequestCount(kJobScanFile), 1u);
        EXPECT_EQ(LastBlocks(), 4u);
        EXPECT_EQ(pJob->GetProgress().nSentFiles.load(), 4);
        EXPECT_EQ(m_Archiver.RequestCount(kJobControl), 1u);
        EXPECT_EQ(RequestRows(), "");
        EXPECT_EQ(LockRows(), "");
    }
    EXPECT_EQ(CZekArchivingActivity::WorkerCount(-1), 0);
    EXPECT_EQ(CZekArchivingActivity::WorkerCount(10), 10);
}

// A waited-for file is answered once the body has sent it; an entry with
// nothing stored, or a stored file that cannot be read, is never reported
// as archived (its caller would delete it).
TEST_F(ZekArchivingRunPg, AWaitedFileIsArchivedOrFailsWhenNothingOfItCanBeSent)
{
    PutFile(9, 1);
    {
        // A file cut inside its header.
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 1, 5, 12, 1);
        WriteFileBytes(Path("loc1/" + sPath), Bytes(10, 0x17));
    }
    std::shared_ptr<CZekArchivingActivity> pJob = Create(0);
    ASSERT_NE(pJob, nullptr);
    std::thread body([&] { pJob->Run(); });
    struct Case {
        const char* pszWhat;
        ArchiveItem item;
        bool bArchived;
    };
    const Case cases[] = {
        {"a stored generation", Item(1, 5, 9, {1}), true},
        {"all generations of a stored file", Item(1, 5, 9, {-1}), true},
        {"a file without stored generations", Item(1, 5, 77, {-1}), false},
        {"a generation whose file is missing", Item(1, 5, 9, {3}), false},
        {"a stored file cut short", Item(1, 5, 12, {1}), false},
    };
    for (const Case& c : cases) {
        CApiError error;
        EXPECT_EQ(pJob->ArchiveFileAndWait(nullptr, c.item, error), c.bArchived) << c.pszWhat << ": " << error.m_sText;
        if (!c.bArchived) {
            EXPECT_TRUE(HasKey(error, "QVERR_ARCHIVING_OF_FILE_FAILED")) << c.pszWhat << ": " << error.m_sText;
        }
    }
    EXPECT_EQ(LastBlocks(), 2u);
    CApiError error;
    ASSERT_TRUE(pJob->WaitForCompletion(error)) << error.m_sText;
    body.join();
    EXPECT_EQ(EventRowsWith("QVERR_GENERATIONS_NOT_FOUND"), 1u);
    EXPECT_EQ(m_Archiver.RequestCount(kJobControl), 1u);
    // After the job's end nothing is taken.
    EXPECT_FALSE(pJob->ArchiveFileAndWait(nullptr, Item(1, 5, 9, {1}), error));
    EXPECT_TRUE(HasKey(error, "QVERR_ARCHIVING_OF_FILE_FAILED")) << error.m_sText;
}

// A waiter whose job stops gives up at once; the body, which may still
// hold the item, writes into the byte the two share (the sanitizer would
// catch a write into the waiter's gone frame).
TEST_F(ZekArchivingRunPg, AWaiterGoneBeforeItsAnswerLeavesTheBodyAByteToWrite)
{
    PutFile(9, 1);
    std::shared_ptr<CZekArchivingActivity> pJob = Create(0);
    ASSERT_NE(pJob, nullptr);
    // The archiving server holds the announcement of the generation until
    // the waiter has given up.
    std::atomic<bool> bWaiterGone{false};
    std::atomic<bool> bHeld{false};
    m_Archiver.SetHandler(kJobGeneration, [&](CTestZekArchiver&, Abstract_Api_Structure*,
                                              Abstract_Api_Structure* pResponse, int nOperation) {
        bHeld = true;
        while (!bWaiterGone.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId = nOperation == 1 ? 0 : kDataRef;
        return 0;
    });
    std::thread body([&] { pJob->Run(); });
    std::thread waiter([&] {
        CApiError error;
        EXPECT_FALSE(pJob->ArchiveFileAndWait(nullptr, Item(1, 5, 9, {1}), error));
        EXPECT_TRUE(HasKey(error, "QVERR_ARCHIVING_OF_FILE_FAILED")) << error.m_sText;
    });
    while (!bHeld.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pJob->StopWithReason(kStopReasonUser, nullptr);
    waiter.join();
    bWaiterGone = true;
    body.join();
    EXPECT_TRUE(pJob->IsFinished());
}

// The stage a job's row keeps: a job stopped before its storage is locked
// keeps stage 2, one stopped while archiving stage 4, also when the
// archiving server ended the job or dropped the link (either stops the
// activity with the archiving link's reason); each keeps its row, its lock
// and its spool file for a later run.
TEST_F(ZekArchivingRunPg, AStoppedJobKeepsItsRowAtTheStageItReached)
{
    PutFile(9, 1);
    enum class Stop { BeforeRun, WhileArchiving, ByTheArchivingServer, LinkDropped };
    struct Case {
        const char* pszWhat;
        Stop stop;
        const char* pszStatus;
        int nReason;
    };
    for (const Case& c : {Case{"stopped before it ran", Stop::BeforeRun, "2\n", kStopReasonUser},
                          Case{"stopped while archiving", Stop::WhileArchiving, "4\n", kStopReasonUser},
                          Case{"ended by the archiving server", Stop::ByTheArchivingServer, "4\n",
                               kStopReasonArchiveLink},
                          Case{"the link dropped", Stop::LinkDropped, "4\n", kStopReasonArchiveLink}}) {
        SCOPED_TRACE(c.pszWhat);
        std::shared_ptr<CZekArchivingActivity> pJob = Create(kOwnRequest);
        ASSERT_NE(pJob, nullptr);
        CApiError error;
        ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, -1, {-1}), error)) << error.m_sText;
        CZekArchivingActivity* pRaw = pJob.get();
        m_Archiver.SetHandler(kJobScanDir, [pRaw, &c](CTestZekArchiver& archiver, Abstract_Api_Structure*,
                                                      Abstract_Api_Structure*, int) {
            if (c.stop == Stop::ByTheArchivingServer) {
                // Ahead of this answer: the notice is taken on another thread
                // than the answer, so the answer waits until it is.
                archiver.SendJobTerminated(kJob);
                WaitUntil([pRaw] { return pRaw->IsJobEndedByArchiver(); });
            }
            else if (c.stop == Stop::LinkDropped)
                archiver.DropAll();
            else
                pRaw->StopWithReason(kStopReasonUser, nullptr);
            return 0;
        });
        if (c.stop == Stop::BeforeRun)
            pJob->StopWithReason(kStopReasonUser, nullptr);
        pJob->Run();
        EXPECT_EQ(RequestRows(), c.pszStatus);
        EXPECT_EQ(LockRows(), "61|161|2|7\n");
        EXPECT_EQ(LastBlocks(), 0u);
        EXPECT_EQ(pJob->GetStopReasonCode(), c.nReason);
        const std::string sSpool = GetPitcSpoolFileName(pJob->GetArchiveId());
        pJob.reset();
        EXPECT_TRUE(std::filesystem::exists(sSpool)) << sSpool;
        Exec("DELETE FROM archive_request");
        GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, kPersistentLockArchiveRequest);
    }
}

// Errors a job may end with: option 0x10 completes the request while no
// more errors than failed files were added; without it a failed file keeps
// the row at stage 4, its input closed.
TEST_F(ZekArchivingRunPg, FailedFilesCompleteTheRequestOnlyWhenErrorsAreAllowed)
{
    PutFile(9, 1);
    struct Case {
        const char* pszWhat;
        int64_t nOptions;
        const char* pszRows;
    };
    for (const Case& c : {Case{"errors allowed", kOwnRequest | 0x10, ""}, Case{"errors not allowed", kOwnRequest, "65540\n"}}) {
        SCOPED_TRACE(c.pszWhat);
        std::shared_ptr<CZekArchivingActivity> pJob = Create(c.nOptions);
        ASSERT_NE(pJob, nullptr);
        CApiError error;
        // Generation 2 of file 9 is not stored: one failed file, one error.
        ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, 9, {1, 2}), error)) << error.m_sText;
        ASSERT_TRUE(pJob->WaitForCompletion(error)) << error.m_sText;
        pJob->Run();
        EXPECT_EQ(pJob->GetProgress().nFailedFiles.load(), 1);
        EXPECT_EQ(RequestRows(), c.pszRows);
        EXPECT_EQ(EventRowsWith("RODOZIRIZ_ZEK_ARCHIVE_WITH_ERROR_INFO"), 1u);
        pJob.reset();
        Exec("DELETE FROM archive_request");
        Exec("DELETE FROM event_log");
        GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, kPersistentLockArchiveRequest);
    }
}

// The archiving server's end of the job, its stop request and transport
// errors stop the activity with the archiving link's reason; other errors
// do not.
TEST_F(ZekArchivingRunPg, TheArchivingServersEndOfTheJobStopsTheActivity)
{
    struct Case {
        const char* pszWhat;
        int32_t nType;
        const char* pszKey;
        bool bStops;
    };
    const Case cases[] = {
        {"the job terminated", 0x301, "QVERR_JOB_TERMINATED_ON_ZEK", true},
        {"a stop request", 0x301, "ZEKERR_ACTIVITY_RECEIVED_STOP_REQUEST", true},
        {"a transport error", 0x303, "QVERR_ARCHIVING_OF_FILE_FAILED", true},
        {"another error", 0x301, "QVERR_ARCHIVING_OF_FILE_FAILED", false},
        {"a warning of the job's end", 0x201, "QVERR_JOB_TERMINATED_ON_ZEK", false},
    };
    for (const Case& c : cases) {
        CZekArchivingActivity activity(kAccount, kClient, kSet, "label", 0, "opdata");
        CApiError error;
        SetKeyError(error, c.nType, c.pszKey, std::string("42"));
        activity.AddError(error);
        EXPECT_EQ(activity.IsStopRequested(), c.bStops) << c.pszWhat;
        if (c.bStops) {
            EXPECT_EQ(activity.GetStopReasonCode(), kStopReasonArchiveLink) << c.pszWhat;
        }
    }
}

// The archiving server's end of a job that came after the job's last call:
// the job, waiting for its next item, ends within a few seconds with the
// archiving link's reason (no call of its own would see the notice) and
// keeps its row, as a job ended while it worked does.
TEST_F(ZekArchivingRunPg, AJobEndedByTheArchivingServerWhileItWaitsForItemsEnds)
{
    PutFile(9, 1);
    std::shared_ptr<CZekArchivingActivity> pJob = Create(kOwnRequest);
    ASSERT_NE(pJob, nullptr);
    CApiError error;
    ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, -1, {-1}), error)) << error.m_sText;
    std::thread body([&] { pJob->Run(); });
    EXPECT_TRUE(WaitUntil([&] { return LastBlocks() == 1u; })) << "the file went whole";
    m_Archiver.SendJobTerminated(kJob);
    const bool bEnded = WaitUntil([&] { return pJob->IsFinished(); });
    EXPECT_TRUE(bEnded) << "still waiting for items";
    if (!bEnded)
        pJob->StopWithReason(kStopReasonUser, nullptr);
    body.join();
    EXPECT_EQ(pJob->GetStopReasonCode(), kStopReasonArchiveLink);
    EXPECT_EQ(RequestRows(), "4\n");
    Exec("DELETE FROM archive_request");
    GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, kPersistentLockArchiveRequest);
}

// The idle guard on its own clock: a quiet job is left alone up to 300
// seconds, then its input is closed and the guard returns once the run has
// ended.
TEST_F(ZekArchivingRunPg, TheIdleGuardClosesTheInputOfAJobQuietForMoreThan300Seconds)
{
    std::shared_ptr<CZekArchivingActivity> pJob = Create(kOwnRequest);
    ASSERT_NE(pJob, nullptr);
    std::atomic<time_t> tNow{1000000};
    pJob->SetIdleClock([&] { return tNow.load(); });
    std::thread body([&] { pJob->Run(); });
    // The body waits for items once it is archiving.
    EXPECT_TRUE(WaitUntil([&] { return (pJob->GetStatus() & 0xFFFF) == CZekArchivingActivity::kStageArchiving; }))
        << pJob->GetStatus();
    tNow += 300;
    pJob->CheckIdle();
    EXPECT_FALSE(pJob->IsFinished());
    EXPECT_EQ(pJob->GetStatus() & CZekArchivingActivity::kStatusInputClosed, 0);
    tNow += 1;
    pJob->CheckIdle();
    EXPECT_TRUE(pJob->IsFinished());
    body.join();
    EXPECT_EQ(EventRowsWith("QVERR_ARCHIVING_ACTIVITY_IDLE"), 1u);
    EXPECT_EQ(RequestRows(), "");
}

// A file the body sends itself (no workers) is in progress for the idle
// guard: however long the archiving server takes over it, the guard leaves
// the job alone and returns at once.
TEST_F(ZekArchivingRunPg, TheIdleGuardLeavesAloneAFileTheBodySendsItself)
{
    PutFile(9, 1);
    m_Settings.SetLong(configid::kArchiverLinkSetting, 0);
    std::shared_ptr<CZekArchivingActivity> pJob = Create(kOwnRequest);
    ASSERT_NE(pJob, nullptr);
    std::atomic<time_t> tNow{1000000};
    pJob->SetIdleClock([&] { return tNow.load(); });
    std::atomic<bool> bHeld{false};
    std::atomic<bool> bRelease{false};
    m_Archiver.SetHandler(kJobGeneration, [&](CTestZekArchiver&, Abstract_Api_Structure*,
                                              Abstract_Api_Structure* pResponse, int nOperation) {
        bHeld = true;
        while (!bRelease.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MessageHeader<ZekJobGenerationResp>(pResponse)->m_lZekGenerationId = nOperation == 1 ? 0 : kDataRef;
        return 0;
    });
    CApiError error;
    ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, -1, {-1}), error)) << error.m_sText;
    std::thread body([&] { pJob->Run(); });
    ASSERT_TRUE(WaitUntil([&] { return bHeld.load(); }));
    tNow += 3600;
    std::atomic<bool> bGuardReturned{false};
    std::thread guard([&] {
        pJob->CheckIdle();
        bGuardReturned = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return bGuardReturned.load(); }, std::chrono::seconds(10)));
    EXPECT_EQ(pJob->GetStatus() & CZekArchivingActivity::kStatusInputClosed, 0);
    bRelease = true;
    guard.join();
    ASSERT_TRUE(pJob->WaitForCompletion(error)) << error.m_sText;
    body.join();
    EXPECT_EQ(EventRowsWith("QVERR_ARCHIVING_ACTIVITY_IDLE"), 0u);
    EXPECT_EQ(LastBlocks(), 1u);
    EXPECT_EQ(RequestRows(), "");
}

// Items of an operator's choice: a subtree deeper than 512 levels queues
// its first 513 directories and fails; a path longer than 2047 characters
// is looked up by its first 2047; a closed input refuses a second close.
TEST_F(ZekArchivingRunPg, SubtreesPathsAndTheClosedInputOfAnOperatorsChoice)
{
    std::shared_ptr<CZekArchivingActivity> pJob = Create(0);
    ASSERT_NE(pJob, nullptr);
    CBSDirView root;
    CBSDirView* pNode = &root;
    for (int i = 1; i <= 600; ++i) {
        pNode->m_Children.push_back(std::make_unique<CBSDirView>("d" + std::to_string(i)));
        pNode = pNode->m_Children.back().get();
        pNode->m_nApplicationId = 1;
        pNode->m_nEntryId = i;
    }
    CApiError error;
    EXPECT_FALSE(pJob->ArchiveDirectoryTree(*root.m_Children.front(), error, 1));
    EXPECT_TRUE(HasKey(error, "QVERR_CALLDEPTH_TOO_LARGE")) << error.m_sText;

    const std::string sLong = "C:\\" + std::string(2044, 'a');
    CBSDirView* pLong = CBSDirView::FindOrCreatePath(&root, sLong, true);
    ASSERT_NE(pLong, nullptr);
    pLong->m_nApplicationId = 4;
    pLong->m_nEntryId = 17;
    CApiError closed;
    ASSERT_TRUE(QueueZekArchiveSelection(*pJob, root, {{sLong + "\\" + std::string(952, 'b'), 12}}, closed))
        << closed.m_sText;

    std::vector<std::pair<int64_t, IdValueMap>> taken;
    for (;;) {
        bool bTaken = false;
        DirectoryRequest request;
        ASSERT_TRUE(pJob->GetItemQueue()->GetNextItem(bTaken, request, error)) << error.m_sText;
        if (!bTaken)
            break;
        taken.emplace_back(request.nDirectoryId, request.entries);
    }
    ASSERT_EQ(taken.size(), 514u);
    EXPECT_EQ(taken[512].first, 513);
    EXPECT_EQ(taken.back().first, 17);
    EXPECT_EQ(taken.back().second, (IdValueMap{{12, {-1}}}));

    EXPECT_FALSE(pJob->WaitForCompletion(error));
    EXPECT_TRUE(HasKey(error, "QVERR_ITEM_ADDING_ALREADY_FINISHED")) << error.m_sText;
}

// ---- what arrives, parsed and rebuilt ----

// Delta chains of directory (1, 5): files 20 and 21, four generations each
// (a master and three deltas sharing most blocks, some redirects).
deltachain::SStoredSet StoredChains()
{
    deltachain::SSetOptions options;
    options.ids = {kAccount, kClient, kSet, 1, 5};
    options.firstFileId = 20;
    options.generations = 4;
    return deltachain::BuildSet(options);
}

// Every generation of a directory with delta chains and a plain file: each
// stream parses, rebuilds to the generation's bytes, and the deltas go as
// deltas on the generation sent before them, the master with no base.
TEST_F(ZekArchivingRunPg, EveryGenerationArrivesAsAStreamThatRebuildsToItsBytes)
{
    const deltachain::SStoredSet set = StoredChains();
    std::string sWhy;
    ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    PutFile(9, 1, 70000);
    CZekStreamArchive archive;
    archive.Install(m_Archiver);
    for (long nWorkers : {0L, 3L}) {
        SCOPED_TRACE(nWorkers);
        m_Settings.SetLong(configid::kArchiverLinkSetting, nWorkers);
        std::shared_ptr<CZekArchivingActivity> pJob = Create(0);
        ASSERT_NE(pJob, nullptr);
        CApiError error;
        ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, -1, {-1}), error)) << error.m_sText;
        ASSERT_TRUE(pJob->WaitForCompletion(error)) << error.m_sText;
        pJob->Run();
        EXPECT_EQ(pJob->GetErrorCount(), 0);
        EXPECT_EQ(archive.Failures(), std::vector<std::string>{});
        EXPECT_EQ(archive.Cancels(), 0u);

        const CZekStreamArchive::Archived plain = archive.Generation(9, 1700000001);
        EXPECT_EQ(plain.sFailure, "");
        EXPECT_EQ(plain.file.nKind, 1);
        EXPECT_EQ(plain.file.sName, "file9");
        Bytes expected(70000);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<unsigned char>(i * 7 + 9);
        EXPECT_TRUE(plain.plain == expected) << "the plain file differs";

        for (const deltachain::SSetFile& file : set.files) {
            int64_t nPreviousRef = 0;
            for (const deltachain::SChainFile& stored : file.chain.files) {
                SCOPED_TRACE(stored.generation);
                const int64_t nFileId = file.chain.ids[5];
                const CZekStreamArchive::Archived got = archive.Generation(nFileId, stored.backupTime);
                ASSERT_EQ(got.sFailure, "");
                EXPECT_EQ(got.file.nKind, 5);
                EXPECT_EQ(got.file.nFileId, static_cast<uint32_t>(nFileId));
                EXPECT_EQ(got.file.sName, stored.name);
                EXPECT_TRUE(got.file.acl == stored.acl);
                EXPECT_EQ(ToHex(got.file.signature), ToHex(stored.signature.data(), 16));
                EXPECT_EQ(static_cast<int64_t>(got.file.nBaseRef), nPreviousRef);
                EXPECT_EQ(got.file.nPreviousTime, stored.master ? 0u : static_cast<uint32_t>(stored.previousBackupTime));
                EXPECT_TRUE(got.plain == file.listed.at(stored.generation)) << "generation bytes differ";
                nPreviousRef = got.nArchiveRef;
            }
        }
    }
}

// Latest only: the newest generation goes as a delta on its base when the
// archiving server holds the base with a chain below its maximum and the
// same IV, else rebuilt whole; either way it rebuilds to its bytes, and it
// is the only generation that goes.
TEST_F(ZekArchivingRunPg, TheLatestGenerationGoesAsADeltaOnlyOnABaseTheChainAndIvAllow)
{
    deltachain::SSetOptions options;
    options.ids = {kAccount, kClient, kSet, 1, 5};
    options.firstFileId = 20;
    options.files = 1;
    options.generations = 3;
    const deltachain::SStoredSet set = deltachain::BuildSet(options);
    std::string sWhy;
    ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    const deltachain::SSetFile& file = set.files.front();
    const deltachain::SChainFile& base = file.chain.files[1];
    const deltachain::SChainFile& latest = file.chain.files[2];
    const Bytes iv(base.iv.begin(), base.iv.end());
    constexpr int64_t kBaseRef = 9000;
    struct Case {
        const char* pszWhat;
        bool bHeld;
        int64_t nChainLength;
        bool bOtherIv;
        bool bAsDelta;
    };
    const Case cases[] = {
        {"base held, chain 19", true, 19, false, true},
        {"base held, chain 20", true, 20, false, false},
        {"base held with another IV", true, 3, true, false},
        {"base not held", false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CZekStreamArchive archive;
        archive.Install(m_Archiver);
        archive.SetMaxChainLength(20);
        if (c.bHeld) {
            archive.HaveGeneration(20, base.backupTime, kBaseRef, c.nChainLength);
            archive.PutArchived(kBaseRef, deltachain::SplitBlocks(file.listed.at(base.generation), options.blockSize),
                                iv);
        }
        if (c.bOtherIv)
            archive.SetReportedIv(kBaseRef, Bytes(16, 0x5A));
        m_Archiver.ClearRequests();
        std::shared_ptr<CZekArchivingActivity> pJob = Create(0x10000);
        ASSERT_NE(pJob, nullptr);
        CApiError error;
        ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, -1, {-1}), error)) << error.m_sText;
        ASSERT_TRUE(pJob->WaitForCompletion(error)) << error.m_sText;
        pJob->Run();
        EXPECT_EQ(pJob->GetErrorCount(), 0);
        EXPECT_EQ(archive.Failures(), std::vector<std::string>{});
        ASSERT_EQ(archive.Files().size(), 1u);
        const CZekStreamArchive::Archived got = archive.Generation(20, latest.backupTime);
        ASSERT_EQ(got.sFailure, "");
        EXPECT_EQ(static_cast<int64_t>(got.file.nBaseRef), c.bAsDelta ? kBaseRef : int64_t{0});
        EXPECT_EQ(got.file.IsRebuiltWhole(), !c.bAsDelta);
        EXPECT_EQ(ToHex(got.file.signature), ToHex(latest.signature.data(), 16));
        EXPECT_TRUE(got.plain == file.listed.at(latest.generation)) << "generation bytes differ";
        EXPECT_EQ(m_Archiver.RequestCount(kJobCheckFileEncryption), c.bHeld && c.nChainLength < 20 ? 1u : 0u);
    }
}

// A listed generation whose stored file is missing: with option 0x40000
// its file is passed over without an error or a failed-file count; without
// it the file fails.  The other file of the directory goes either way.
TEST_F(ZekArchivingRunPg, OptionSkipMissingPassesOverAMissingFileSilently)
{
    PutFile(9, 1);
    PutFile(10, 1);
    for (const int64_t nOptions : {int64_t{0x40000}, int64_t{0}}) {
        SCOPED_TRACE(nOptions);
        CZekStreamArchive archive;
        archive.Install(m_Archiver);
        std::shared_ptr<CZekArchivingActivity> pJob = Create(nOptions);
        ASSERT_NE(pJob, nullptr);
        CApiError error;
        ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, 9, {1, 3}), error)) << error.m_sText;
        ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, 10, {1}), error)) << error.m_sText;
        ASSERT_TRUE(pJob->WaitForCompletion(error)) << error.m_sText;
        pJob->Run();
        EXPECT_EQ(archive.Generation(10, 1700000001).sFailure, "");
        EXPECT_EQ(pJob->GetErrorCount() == 0, nOptions != 0);
        EXPECT_EQ(pJob->GetProgress().nFailedFiles.load(), nOptions != 0 ? 0 : 1);
        EXPECT_EQ(archive.Failures(), std::vector<std::string>{});
        EXPECT_EQ(archive.Cancels(), 0u);
        pJob.reset();
        Exec("DELETE FROM event_log");
    }
}

// A deletion under a delete lock archives each marked generation first
// through the server's own archiving link: what the archiving server takes
// is deleted, and arrives rebuildable; what it refuses stays stored.
TEST_F(ZekArchivingRunPg, ADeletionThatArchivesFirstKeepsWhatTheArchivingServerRefused)
{
    SetZekArchivingManager(&m_Activities);
    struct Case {
        const char* pszWhat;
        int64_t nFile;
        bool bRefused;
    };
    // The refusal stays for every later request: it goes last.
    for (const Case& c : {Case{"taken", 30, false}, Case{"refused", 31, true}}) {
        SCOPED_TRACE(c.pszWhat);
        PutFile(c.nFile, 1, 5000);
        CZekStreamArchive archive;
        archive.Install(m_Archiver);
        if (c.bRefused)
            m_Archiver.Refuse(kJobGeneration, 4712, "no room in the archive");
        auto pConnection = std::make_shared<Api_Manager>(0, false);
        pConnection->Attach(std::make_shared<XDRArchive>(new CTestChannel(), 1024, 1024), nullptr);
        auto pSession = std::make_shared<CDeleteActivity>("Documents", "deletion", kClient, kSet,
                                                          deletearchive::kSessionArchiveFirst, pConnection);
        pSession->SetAccountId(kAccount);
        pSession->SetOwner(kSystemOwnerId, "100000000020");
        deletearchive::FilePlan plan;
        plan.archive = {1};
        int nDeletes = 0;
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, 1, 5, c.nFile, 1);
        const std::string sStored = Path("loc1/" + sPath);
        CApiError error;
        const bool bDone = pSession->ArchiveThenDelete(
            nullptr, nullptr, 1, 5, c.nFile, plan, 27, extendfs::g_DefaultScanModeInfo,
            [&](CApiError&) {
                ++nDeletes;
                std::filesystem::remove(sStored);
                return true;
            },
            error);
        EXPECT_EQ(bDone, !c.bRefused) << error.m_sText;
        EXPECT_EQ(nDeletes, c.bRefused ? 0 : 1);
        EXPECT_EQ(std::filesystem::exists(sStored), c.bRefused);
        if (c.bRefused)
            EXPECT_TRUE(HasKey(error, "QVERR_ARCHIVING_OF_FILE_FAILED")) << error.m_sText;
        else
            EXPECT_EQ(archive.Generation(c.nFile, 1700000001).sFailure, "");
        CApiError end;
        pSession->WaitForArchiver(end, false);
        pSession.reset();
        m_Activities.WaitForActivities();
    }
}

// Library links into each of the three libraries: the library file goes
// first (with the library it was found in) unless the archiving server
// holds it, the link names its reference, and the link rebuilds to the
// library file's data.
TEST_F(ZekArchivingRunPg, LibraryLinksRebuildToTheirLibraryFilesData)
{
    struct Case {
        const char* pszWhat;
        int64_t nFile;
        int64_t nLibraryId;
        int64_t nLibraryAccount;
        int64_t nLibraryClient;
        uint8_t nLocation;
    };
    const Case cases[] = {
        {"system library", 40, 812, 0, 0, 3},
        {"customer's library", 41, 813, kAccount, 0, 2},
        {"client's library", 42, 814, kAccount, kClient, 1},
    };
    for (const Case& c : cases) {
        Exec("INSERT INTO public_files (pub_id, full_sig, file_size) VALUES (" + std::to_string(c.nLibraryId) +
             ", decode('" + Hex(Run16(static_cast<unsigned char>(c.nLibraryId))) + "', 'hex'), 3000)");
        Bytes data(3000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i * 3 + static_cast<size_t>(c.nLibraryId));
        std::string sLibrary;
        g_sPathManager.GetIdDirName(sLibrary, c.nLibraryAccount, c.nLibraryClient, c.nLibraryId);
        WriteFileBytes(Path("loc1/" + sLibrary), StoredFileOf(NoCipherHeader(data.size()), "lib.dll", data));
        std::string sLink;
        g_sPathManager.GetSetPath(sLink, kAccount, kClient, kSet, 1, 5, c.nFile, 1);
        extendfs::CDataHeader header = NoCipherHeader(data.size());
        header.fileFlags = 0x20000;
        header.libraryLinkId = static_cast<uint32_t>(c.nLibraryId);
        header.backupTime = 1700000001;
        WriteFileBytes(Path("loc1/" + sLink), StoredFileOf(header, "linked" + std::to_string(c.nFile), Bytes{}));
    }
    for (const bool bHeld : {false, true}) {
        SCOPED_TRACE(bHeld ? "library files held" : "library files sent");
        CZekStreamArchive archive;
        archive.Install(m_Archiver);
        if (bHeld) {
            // Held under references of their own, with content to rebuild from.
            for (const Case& c : cases)
                archive.HaveLibrary(c.nLibraryId, 8000 + c.nLibraryId, Bytes(5, static_cast<unsigned char>(c.nLibraryId)));
        }
        std::shared_ptr<CZekArchivingActivity> pJob = Create(0);
        ASSERT_NE(pJob, nullptr);
        CApiError error;
        ASSERT_TRUE(pJob->AddArchiveItem(Item(1, 5, -1, {-1}), error)) << error.m_sText;
        ASSERT_TRUE(pJob->WaitForCompletion(error)) << error.m_sText;
        pJob->Run();
        EXPECT_EQ(pJob->GetErrorCount(), 0);
        EXPECT_EQ(archive.Failures(), std::vector<std::string>{});
        size_t nLibraryStreams = 0;
        for (const CZekStreamArchive::Archived& archived : archive.Files()) {
            if (!archived.bLibrary)
                continue;
            ++nLibraryStreams;
            for (const Case& c : cases)
                if (archived.nFileId == c.nLibraryId) {
                    EXPECT_EQ(archived.file.nLocation, c.nLocation) << c.pszWhat;
                    EXPECT_EQ(archived.file.fullSignature, Run16(static_cast<unsigned char>(c.nLibraryId)));
                }
        }
        EXPECT_EQ(nLibraryStreams, bHeld ? 0u : 3u);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pszWhat);
            const CZekStreamArchive::Archived link = archive.Generation(c.nFile, 1700000001);
            ASSERT_EQ(link.sFailure, "");
            EXPECT_EQ(link.file.nKind, 2);
            Bytes expected(3000);
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<unsigned char>(i * 3 + static_cast<size_t>(c.nLibraryId));
            if (bHeld) {
                EXPECT_EQ(static_cast<int64_t>(link.file.nLibraryRef), 8000 + c.nLibraryId);
                expected = Bytes(5, static_cast<unsigned char>(c.nLibraryId));
            }
            EXPECT_TRUE(link.plain == expected) << "the link's data differs from its library file's";
        }
    }
}

}  // namespace
}  // namespace zekarchivingrun_pg
