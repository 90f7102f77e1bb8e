// The receive side of a set's replication on real group links over
// loopback (this process's group listener, one member logged in to it), a
// database of the test's own and a storage location: a scripted sender
// starts a session with GrpReplication 0, checks the set's root, its
// application and its directory, sends two files as GrpFileData blocks and
// ends with GrpComplete; the files are stored with the sender's bytes, the
// set has one backup_sets row, its receiving bit is cleared and no resume
// row is left.  A link cut in the middle of a file of more than 10 MiB
// leaves a resume row that a second session answers and continues at its
// block, with the same bytes.  With the writer held, the link is not read
// from 2500 pending items.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/replication/replicationrecvactivity.h"
#include "api/apimanager.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/listenertest.h"
#include "common/overridesettings.h"
#include "common/replicationsender.h"
#include "common/recordinglibraryqueues.h"
#include "common/recordingmonitor.h"
#include "common/testrsakey.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "platform/platformfs.h"
#include "platform/platformfsfaults.h"
#include "group/groupconnection.h"
#include "qvsystem/director/director.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/zekstub.h"
#include "system/stores/storedheaderreaders.h"
#include "group/groupmessages.h"
#include "group/groupreplicationstart.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "qvsystem/app/groupreplicationstarter.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "replicationmemberfixture.h"
#include "serverlistenertest.h"
#include "sysrecords/storagedbfixture.h"
#include "system/chain/activitymanager.h"
#include "system/stores/clntdbbackuplist.h"
#include "util/configids.h"

namespace replicationrecv_pg {

constexpr int64_t kAcc = 3;
constexpr int64_t kBox = 30;
constexpr int64_t kSet = 2;
using replicationsender::kBlock;

class ReplicationRecv : public CReplicationMemberTest {
protected:

    std::shared_ptr<Api_Manager> Link()
    {
        std::shared_ptr<CGroupConnection> handle;
        CApiError error;
        EXPECT_TRUE(GroupConnectionPool().GetConnection(1, handle, error, false)) << error.m_sText;
        m_Handles.push_back(handle);
        return handle ? handle->Link() : nullptr;
    }
    static GrpReplicationReq Request() { return replicationsender::SessionHeader(kAcc, "A3", kBox, "C30", kSet, "Docs"); }
    static CApiError Start(Api_Manager& link, const GrpReplicationReq& header = Request())
    {
        return replicationsender::StartSession(link, header);
    }
    static std::vector<GrpCheckDirList> CheckDir(Api_Manager& link, int64_t nApp, int64_t nDir, int64_t nTime,
                                                 const std::vector<std::pair<int64_t, int64_t>>& items,
                                                 CApiError& error, const char* pszName = nullptr)
    {
        return replicationsender::CheckDir(link, nApp, nDir, nTime, items, error, pszName);
    }
    static void Send(Api_Manager& link, int64_t nFile, int64_t nGen, const std::string& sData, int64_t nFrom,
                     int64_t nTo, int64_t nFirstFlags = 0, int64_t nType = 1, const std::string& sPrefix = "")
    {
        replicationsender::SendBlocks(link, nFile, nGen, sData, nFrom, nTo, nFirstFlags, nType, sPrefix);
    }
    // One GrpCheckFile operation 1 of a generation in directory 1/4.
    static GrpCheckFile_Response_Msg CheckFile(Api_Manager& link, int64_t nFile, int64_t nGen)
    {
        GrpCheckFile_Request_Msg request;
        request.m_Header.m_nAppId = 1;
        request.m_Header.m_nDirId = 4;
        request.m_Header.m_nFileId = nFile;
        request.m_Header.m_nGenId = nGen;
        GrpCheckFile_Response_Msg response;
        link.CallOperation(&request, &response, 1, 0);
        return response;
    }
    static int64_t Complete(Api_Manager& link) { return replicationsender::Complete(link); }
    static std::string StoredFile(size_t nSize, int nSeed) { return replicationsender::StoredFile(nSize, nSeed); }
    std::string Stored(int64_t nFile, int64_t nGen)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAcc, kBox, kSet, 1, 4, nFile, nGen);
        return ReadFile(sPath);
    }
    uint64_t SetFlags()
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAcc, kBox, kSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        return desc.flags;
    }
    bool NoneRunning()
    {
        return ListenerWaitUntil([this] { return m_Activities.CountActivitiesOfType(ReplicationRecvActivity::kActivityType) == 0; });
    }

    std::vector<std::shared_ptr<CGroupConnection>> m_Handles;
};

TEST_F(ReplicationRecv, AScriptedSendStoresTheSendersBytesAndEndsClean)
{
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_TRUE(link);
    const CApiError started = Start(*link);
    ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
    CApiError error;
    // The root and the application's level answer every listed element.
    EXPECT_EQ(CheckDir(*link, 0, 0, 1000, {{1, 0}}, error).size(), 1u);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(CheckDir(*link, 1, 0, 900, {{4, 0}}, error).size(), 1u);
    // The set is being received until the clean end.
    EXPECT_NE(SetFlags() & 0x40, 0u);
    // The session's set is the row's set id, not the client's set number.
    std::set<int64_t> running;
    m_Activities.ListActivityIds(running, ReplicationRecvActivity::kActivityType);
    ASSERT_EQ(running.size(), 1u);
    std::shared_ptr<CGenericActivity> pRunning = m_Activities.FindActivity(*running.begin());
    ASSERT_TRUE(pRunning);
    EXPECT_EQ(std::to_string(pRunning->GetBackupSetId()) + "\n",
              m_Db.Query("SELECT set_id FROM backup_sets WHERE box_id = 30 AND req_id = 2"));
    const std::vector<GrpCheckDirList> wanted = CheckDir(*link, 1, 4, 800, {{9, 5}, {10, 1}}, error);
    ASSERT_EQ(wanted.size(), 2u) << error.m_sText;

    const std::string sFirst = StoredFile(3 * kBlock + 77, 1);
    const std::string sSecond = StoredFile(500, 2);
    Send(*link, 9, 5, sFirst, 0, -1);
    Send(*link, 10, 1, sSecond, 0, -1);
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());
    EXPECT_TRUE(Stored(9, 5) == sFirst);
    EXPECT_TRUE(Stored(10, 1) == sSecond);
    EXPECT_EQ(m_Db.Query("SELECT req_id, set_name, set_type FROM backup_sets WHERE box_id = 30"), "2|Docs|7\n");
    EXPECT_EQ(SetFlags() & 0x40, 0u);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "0\n");

    // A second session: what is held is not asked for again.
    std::shared_ptr<Api_Manager> again = Link();
    ASSERT_EQ(Start(*again).m_nNumber, 0);
    EXPECT_TRUE(CheckDir(*again, 1, 4, 800, {{9, 5}, {10, 1}}, error).empty()) << error.m_sText;
    EXPECT_EQ(Complete(*again), 0);
    ASSERT_TRUE(NoneRunning());
}

// One file after the other: the item of a file that is done serves the
// next, so a set of many files holds no item per file.  The received
// figures go out on the progress line, the checked directory on the line
// of the current item.
TEST_F(ReplicationRecv, TheItemOfAFileThatIsDoneServesTheNextFile)
{
    CRecordingMonitor monitor;
    SetMonitorLogTarget(&monitor);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_TRUE(link);
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    std::set<int64_t> running;
    m_Activities.ListActivityIds(running, ReplicationRecvActivity::kActivityType);
    ASSERT_EQ(running.size(), 1u);
    auto pRecv = std::dynamic_pointer_cast<ReplicationRecvActivity>(m_Activities.FindActivity(*running.begin()));
    ASSERT_TRUE(pRecv);
    constexpr int64_t kFiles = 20;
    std::vector<std::pair<int64_t, int64_t>> listed;
    for (int64_t n = 1; n <= kFiles; ++n)
        listed.emplace_back(100 + n, 1);
    EXPECT_EQ(CheckDir(*link, 1, 4, 800, listed, error).size(), static_cast<size_t>(kFiles)) << error.m_sText;
    for (int64_t n = 1; n <= kFiles; ++n) {
        Send(*link, 100 + n, 1, StoredFile(40000, static_cast<int>(n)), 0, -1);
        ASSERT_TRUE(ListenerWaitUntil([&] { return pRecv->FilesReceived() == n; }))
            << "file " << n << ", received " << pRecv->FilesReceived() << ", errors " << pRecv->GetErrorCount();
    }
    EXPECT_LE(pRecv->DataFileItemsHeld(), 4u);
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());
    ResetMonitorLogTarget(&monitor);
    bool bCarried = false;
    for (const SysMonitorLogList& line : monitor.LinesOf(pRecv->GetActivityId()))
        bCarried = bCarried || (line.m_nKind == kMonitorKindProgress && line.m_nValue2 > 0 && line.m_dCounter4 > 0);
    EXPECT_TRUE(bCarried);
    // A checked directory is the session's current item.
    std::string sDirectory;
    g_sPathManager.GetSetPath(sDirectory, kAcc, kBox, kSet, 1, 4);
    bool bShown = false;
    for (const SysMonitorLogList& line : monitor.LinesOf(pRecv->GetActivityId()))
        bShown = bShown || (line.m_nKind == kMonitorKindDetail && line.m_sText == sDirectory);
    EXPECT_TRUE(bShown) << sDirectory;
    for (int64_t n = 1; n <= kFiles; ++n)
        EXPECT_TRUE(Stored(100 + n, 1) == StoredFile(40000, static_cast<int>(n))) << "file " << n;
}

TEST_F(ReplicationRecv, ALinkCutInAFileIsContinuedAtItsRecordedBlockWithTheSameBytes)
{
    const std::string sData = StoredFile(11 * 1024 * 1024 + 3000, 5);
    const int64_t nCut = 325;
    {
        std::shared_ptr<Api_Manager> link = Link();
        ASSERT_TRUE(link);
        ASSERT_EQ(Start(*link).m_nNumber, 0);
        CApiError error;
        CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
        CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
        CheckDir(*link, 1, 4, 800, {{9, 5}}, error);
        Send(*link, 9, 5, sData, 0, nCut);
        // Cut once the writer has saved the file's row (after 10 MiB).
        ASSERT_TRUE(ListenerWaitUntil(
            [this] { return m_Db.Query("SELECT count(*) FROM replication_resume") == "1\n"; }));
        link->Close(true);
        ASSERT_TRUE(NoneRunning());
    }
    EXPECT_EQ(m_Db.Query("SELECT app_id, dir_id, file_id, gen_id FROM replication_resume"), "1|4|9|5\n");
    EXPECT_EQ(Stored(9, 5), "");
    GroupConnectionPool().Clear();
    m_Handles.clear();

    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    GrpResumeList_Request_Msg list;
    GrpResumeList_Response_Msg listed;
    link->CallOperation(&list, &listed, 0, 0);
    ASSERT_EQ(listed.m_Items.size(), 1u) << listed.m_Error.m_sText;
    GrpResumeInfo_Request_Msg info;
    info.m_Header.m_nAppId = 1;
    info.m_Header.m_nDirId = 4;
    info.m_Header.m_nFileId = 9;
    info.m_Header.m_nGenId = 5;
    GrpResumeInfo_Response_Msg state;
    link->CallOperation(&info, &state, 0, 0);
    EXPECT_EQ(state.m_Error.m_nNumber, 0) << state.m_Error.m_sText;
    EXPECT_EQ(state.m_Header.m_nResumable, 1);
    // At least the blocks of the first save; at most those sent.
    EXPECT_GE(state.m_Header.m_nSeqId, 321);
    EXPECT_LE(state.m_Header.m_nSeqId, nCut);
    Send(*link, 9, 5, sData, state.m_Header.m_nSeqId, -1, kGrpFileDataResumed);
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());
    EXPECT_TRUE(Stored(9, 5) == sData);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "0\n");
}

// A resume question for a file the target holds no row of, whatever ids it
// names, is answered with every field 0 and no error: the sender then sends
// the file from its first block.
TEST_F(ReplicationRecv, AResumeQuestionWithoutARowIsAnsweredWithZerosAndNoError)
{
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_TRUE(link);
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    const int64_t asked[][4] = {{1, 4, 9, 5}, {0, 0, 0, 0}, {-1, 2, 3, -4}};
    for (const auto& ids : asked) {
        GrpResumeInfo_Request_Msg info;
        info.m_Header.m_nAppId = ids[0];
        info.m_Header.m_nDirId = ids[1];
        info.m_Header.m_nFileId = ids[2];
        info.m_Header.m_nGenId = ids[3];
        GrpResumeInfo_Response_Msg state;
        link->CallOperation(&info, &state, 0, 0);
        const GrpResumeInfoResp& answer = state.m_Header;
        EXPECT_EQ(state.m_Error.m_nNumber, 0) << ids[0] << ": " << state.m_Error.m_sText;
        EXPECT_EQ(answer.m_nFileType, 0);
        EXPECT_EQ(answer.m_nSeqId, 0);
        EXPECT_EQ(answer.m_nResumable, 0);
        EXPECT_EQ(answer.m_nExtraDataLength, 0);
        const unsigned char zero[sizeof answer.m_Signature] = {};
        EXPECT_EQ(std::memcmp(answer.m_Signature, zero, sizeof zero), 0);
    }
    // A session that checked no directory ends with its own complaint; only
    // the answers above matter here.
    Complete(*link);
    ASSERT_TRUE(NoneRunning());
}

// A slowed writer: every change of the file system waits while the test
// holds it.
std::mutex g_RecvHoldMutex;
std::condition_variable g_RecvHoldChanged;
bool g_bRecvHoldWrites = false;

void WaitWhileRecvWritesHeld()
{
    std::unique_lock<std::mutex> lock(g_RecvHoldMutex);
    g_RecvHoldChanged.wait(lock, [] { return !g_bRecvHoldWrites; });
}

// The hook itself is a plain pointer that every file-changing thread reads:
// it is installed before the session's threads exist and removed after they
// ended (SRecvWriteHook), and only the flag behind it changes meanwhile.
void HoldRecvWrites(bool bHold)
{
    {
        std::lock_guard<std::mutex> lock(g_RecvHoldMutex);
        g_bRecvHoldWrites = bHold;
    }
    g_RecvHoldChanged.notify_all();
}

struct SRecvWriteHook {
    SRecvWriteHook() { g_FSChangeIntercept = &WaitWhileRecvWritesHeld; }
    ~SRecvWriteHook()
    {
        HoldRecvWrites(false);
        g_FSChangeIntercept = nullptr;
    }
};

// With the writer held, the session takes the sender's blocks up to 2500
// pending items and then the link is not read: the count stays there while
// the rest of the file waits on the way.  Once the writer goes on, reading
// resumes and the file is stored with the sender's bytes.
TEST_F(ReplicationRecv, FromTwoThousandFiveHundredPendingItemsTheLinkIsNotRead)
{
    std::shared_ptr<Api_Manager> link = Link();
    const SRecvWriteHook hook;   // before the session starts its threads
    ASSERT_TRUE(link);
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    ASSERT_EQ(CheckDir(*link, 1, 4, 800, {{9, 5}}, error).size(), 1u) << error.m_sText;
    std::set<int64_t> running;
    m_Activities.ListActivityIds(running, ReplicationRecvActivity::kActivityType);
    ASSERT_EQ(running.size(), 1u);
    std::shared_ptr<CGenericActivity> pRunning = m_Activities.FindActivity(*running.begin());
    ASSERT_TRUE(pRunning);

    constexpr int64_t kBlocks = 3000;
    constexpr size_t kSmallBlock = 1024;
    const std::string sData = StoredFile(kBlocks * kSmallBlock, 4);
    HoldRecvWrites(true);
    std::atomic<int64_t> nPosted{0};
    std::thread sender([&] {
        for (int64_t n = 0; n < kBlocks; ++n) {
            auto* pBlock = new GrpFileData_Request_Msg;
            GrpFileDataReq& block = pBlock->m_Header;
            block.m_nAppId = 1;
            block.m_nDirId = 4;
            block.m_nFileId = 9;
            block.m_nGenId = 5;
            block.m_nFileType = 1;
            block.m_nSeqId = n;
            std::memcpy(block.m_Data, sData.data() + static_cast<size_t>(n) * kSmallBlock, kSmallBlock);
            block.m_nDataLength = static_cast<int32_t>(kSmallBlock);
            link->PostRequest(pBlock, n + 1 == kBlocks ? kGrpFileDataLast : kGrpFileDataBlock, 0);
            ++nPosted;
        }
    });
    // (No ASSERT while the writes are held: the hold and the sender end
    // below whatever happens.)
    const bool bReached = ListenerWaitUntil([&] { return pRunning->GetQueuedItemCount() >= 2500; });
    EXPECT_TRUE(bReached) << pRunning->GetQueuedItemCount();
    if (bReached) {
        // What was read before the transport saw the limit is still taken
        // (a received queue's worth); then nothing more.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int64_t nHeld = pRunning->GetQueuedItemCount();
        EXPECT_LT(nHeld, 2500 + 2 * Api_Manager::m_nMaxReceiveQueueSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(pRunning->GetQueuedItemCount(), nHeld);
        EXPECT_TRUE(link->IsConnected());
    }

    HoldRecvWrites(false);
    sender.join();
    EXPECT_EQ(nPosted.load(), kBlocks);
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());
    EXPECT_TRUE(Stored(9, 5) == sData);
}

// A level whose directory cannot be made (a plain file stands in its
// place) is answered with the creation error and nothing to send; the
// storage's own error is the session's too, so the complete's answer counts
// both.
TEST_F(ReplicationRecv, ALevelThatCannotBeMadeIsRefusedAndBothErrorsCount)
{
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_TRUE(link);
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    ASSERT_EQ(CheckDir(*link, 0, 0, 1000, {{1, 0}}, error).size(), 1u) << error.m_sText;
    std::string sApplication;
    g_sPathManager.GetSetPath(sApplication, kAcc, kBox, kSet, 1);
    while (!sApplication.empty() && sApplication.back() == '/')
        sApplication.pop_back();
    PutFile(sApplication, "not a directory");
    EXPECT_TRUE(CheckDir(*link, 1, 0, 900, {{4, 0}}, error).empty());
    EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("QVERR_DIRECTORY_CREATION_FAILED").m_nNumber)
        << error.m_sText;
    EXPECT_NE(error.m_sText.find(sApplication), std::string::npos) << error.m_sText;
    EXPECT_EQ(Complete(*link), 2);
    ASSERT_TRUE(NoneRunning());
}

TEST_F(ReplicationRecv, RefusedStartsLeaveNoSessionAndNoCookieWritten)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, flag) VALUES (4, 'A4', 32), "
                          "(5, 'A5', 0)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES "
                          "(40, 'A4', 'C40', 0), (50, 'A5', 'C50', 32)"));
    auto with = [](auto change) {
        GrpReplicationReq request = Request();
        std::memset(request.m_AccCookie, 0x5a, kGrpCookieSize);
        change(request);
        return request;
    };
    struct {
        const char* pszCase;
        GrpReplicationReq request;
        const char* pszKey;
    } const kCases[] = {
        {"another customer's account id", with([](GrpReplicationReq& r) { r.m_nAccId = 4; }),
         "RODOZIRIZ_CONFIGURATION_ERR"},
        {"client not shared",
         with([](GrpReplicationReq& r) { r.m_nAccId = 4, r.m_sAccountNum = "A4", r.m_nBoxId = 40, r.m_sBoxSnum = "C40"; }),
         "QVERR_GROUP_CLIENT_NOT_SHARED"},
        {"customer not shared",
         with([](GrpReplicationReq& r) { r.m_nAccId = 5, r.m_sAccountNum = "A5", r.m_nBoxId = 50, r.m_sBoxSnum = "C50"; }),
         "QVERR_GROUP_ACCOUNT_NOT_SHARED"},
        {"client id 0", with([](GrpReplicationReq& r) { r.m_nBoxId = 0; }), "QVERR_INVALID_DIR_LOCATION"},
        {"account id -1", with([](GrpReplicationReq& r) { r.m_nAccId = -1; }), "QVERR_INVALID_DIR_LOCATION"},
    };
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_TRUE(link);
    for (const auto& c : kCases) {
        const CApiError error = Start(*link, c.request);
        EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString(c.pszKey).m_nNumber) << c.pszCase << ": "
                                                                                   << error.m_sText;
    }
    EXPECT_EQ(m_Activities.CountActivitiesOfType(ReplicationRecvActivity::kActivityType), 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM customer WHERE enc_cookie IS NOT NULL"), "0\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox WHERE enc_cookie IS NOT NULL"), "0\n");
    // A data message on a connection without a session is not taken: the
    // set's resume rows are not listed to it.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO replication_resume (acc_id, box_id, req_id, app_id, dir_id, file_id, gen_id, "
                          "file_type, seq_id, qv_size, storage_id, temp_name) VALUES "
                          "(3, 30, 2, 1, 4, 9, 5, 1, 400, 20000000, 1, '/x')"));
    GrpResumeList_Request_Msg list;
    list.m_Header.m_nAccId = kAcc;
    list.m_Header.m_nBoxId = kBox;
    list.m_Header.m_nReqId = kSet;
    GrpResumeList_Response_Msg listed;
    link->CallOperation(&list, &listed, 0, 0);
    EXPECT_TRUE(listed.m_Items.empty());
}

std::vector<ReplicationRecvDeletion> g_Deleted;
std::mutex g_DeletedMutex;

void RecordDeletion(ReplicationRecvActivity&, const ReplicationRecvDeletion& entry)
{
    std::lock_guard<std::mutex> lock(g_DeletedMutex);
    g_Deleted.push_back(entry);
}

TEST_F(ReplicationRecv, WhatTheSenderNoLongerListsGoesToTheDeleterButAnEmptyLevelKeepsAll)
{
    // Held here: application 1 with directories 4 and 6; in directory 4
    // generations 9.5 and 9.3 and the file 10.1.
    for (const auto& [nFile, nGen] : {std::pair{9, 5}, {9, 3}, {10, 1}}) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAcc, kBox, kSet, 1, 4, nFile, nGen);
        PutFile(sPath, StoredFile(200, 1));
    }
    std::string sOther;
    g_sPathManager.GetSetPath(sOther, kAcc, kBox, kSet, 1, 6);
    PutDir(sOther);
    g_Deleted.clear();
    SetReplicationRecvDeleter(&RecordDeletion);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    // The root names no application: nothing is deleted there.
    EXPECT_TRUE(CheckDir(*link, 0, 0, 1000, {}, error).empty());
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    // The application names only directory 4: directory 6 goes.
    EXPECT_EQ(CheckDir(*link, 1, 0, 900, {{4, 0}}, error).size(), 1u);
    // Directory 4 lists 9.5 and a new 11.2: 9.3 and 10.1 go, 11.2 is asked.
    const std::vector<GrpCheckDirList> wanted = CheckDir(*link, 1, 4, 800, {{9, 5}, {11, 2}}, error);
    ASSERT_EQ(wanted.size(), 1u);
    EXPECT_EQ(wanted[0].m_nFileId, 11);
    Complete(*link);
    ASSERT_TRUE(NoneRunning());
    SetReplicationRecvDeleter(nullptr);
    std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> deleted;
    for (const ReplicationRecvDeletion& entry : g_Deleted)
        deleted.emplace_back(entry.nAppId, entry.nDirId, entry.nFileId, entry.nGenId);
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>>{
                           {1, 4, 9, 3}, {1, 4, 10, 1}, {1, 6, 0, 0}}));
}

TEST_F(ReplicationRecv, WhatTheSenderNoLongerListsLeavesTheReplicaAndWhatItListsStays)
{
    // The program's own deleter: directory 6 and the generations 9.3 and
    // 10.1 leave the storage; 9.5 and what the root's empty list names stay.
    std::string sKept, sGone, sGoneFile, sOther;
    g_sPathManager.GetSetPath(sKept, kAcc, kBox, kSet, 1, 4, 9, 5);
    g_sPathManager.GetSetPath(sGone, kAcc, kBox, kSet, 1, 4, 9, 3);
    g_sPathManager.GetSetPath(sGoneFile, kAcc, kBox, kSet, 1, 4, 10, 1);
    g_sPathManager.GetSetPath(sOther, kAcc, kBox, kSet, 1, 6);
    PutFile(sKept, StoredFile(200, 1));
    PutFile(sGone, StoredFile(300, 2));
    PutFile(sGoneFile, StoredFile(400, 3));
    PutDir(sOther);
    SetReplicationRecvDeleter(nullptr);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    EXPECT_TRUE(CheckDir(*link, 0, 0, 1000, {}, error).empty());
    EXPECT_EQ(CheckDir(*link, 1, 0, 900, {{4, 0}}, error).size(), 1u);
    EXPECT_TRUE(CheckDir(*link, 1, 4, 800, {{9, 5}}, error).empty());
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    Complete(*link);
    ASSERT_TRUE(NoneRunning());
    EXPECT_EQ(Stored(9, 5), StoredFile(200, 1));
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(Physical(sGone), ec)) << sGone;
    EXPECT_FALSE(std::filesystem::exists(Physical(sGoneFile), ec)) << sGoneFile;
    EXPECT_FALSE(std::filesystem::exists(Physical(sOther), ec)) << sOther;
}

// One dump: its stored header (the name, the backup time) and data.
std::string Dump(const std::string& sName, uint32_t nTime, size_t nSize)
{
    std::string s = StoredHeaderBytes(23, 0, nSize, sName);
    for (size_t n = 0; n < 4; ++n)
        s[51 + n] = static_cast<char>((nTime >> (8 * n)) & 0xFF);
    while (s.size() < nSize)
        s.push_back(static_cast<char>(s.size() % 13));
    return s;
}

void PostDumpBlock(Api_Manager& link, int64_t nDump, const std::string& sDump, int64_t nBlock, int nOperation)
{
    auto* pBlock = new GrpFileData_Request_Msg;
    GrpFileDataReq& block = pBlock->m_Header;
    block.m_nAppId = nDump;
    block.m_nDirId = nDump;
    block.m_nFileId = nDump;
    block.m_nGenId = 1;
    block.m_nSeqId = nBlock;
    const std::string sPart = sDump.substr(static_cast<size_t>(nBlock) * kBlock, kBlock);
    std::memcpy(block.m_Data, sPart.data(), sPart.size());
    block.m_nDataLength = static_cast<int32_t>(sPart.size());
    link.PostRequest(pBlock, nOperation, 0);
}

TEST_F(ReplicationRecv, SetIdsBelowOneReceiveTheClientsDumpsInterleavedAndAnswerByNameAndTime)
{
    const std::string sFirst = Dump("db.sqlite", 1700000000, kBlock + 300);
    const std::string sSecond = Dump("db.sqlite", 1700086400, kBlock + 900);
    for (int nSession = 0; nSession < 2; ++nSession) {
        std::shared_ptr<Api_Manager> link = Link();
        ASSERT_TRUE(link);
        GrpReplicationReq request = Request();
        request.m_nReqId = nSession == 0 ? -2 : 0;
        request.m_sSetName = "C30";
        ASSERT_EQ(Start(*link, request).m_nNumber, 0);
        CApiError error;
        const std::vector<GrpCheckDirList> wanted =
            CheckDir(*link, 0, 1, 0, {{1, 1700000000}, {1, 1700086400}, {1, 1700172800}}, error, "db.sqlite");
        if (nSession == 0) {
            // Nothing held yet; both dumps come interleaved.
            EXPECT_EQ(wanted.size(), 3u);
            PostDumpBlock(*link, 1, sFirst, 0, kGrpFileDataBlock);
            PostDumpBlock(*link, 2, sSecond, 0, kGrpFileDataBlock);
            PostDumpBlock(*link, 1, sFirst, 1, kGrpFileDataLast);
            PostDumpBlock(*link, 2, sSecond, 1, kGrpFileDataLast);
        } else {
            ASSERT_EQ(wanted.size(), 1u);
            EXPECT_EQ(wanted[0].m_nGenId, 1700172800);
        }
        // The complete message is answered and the session goes on.
        EXPECT_EQ(Complete(*link), 0);
        EXPECT_EQ(CheckDir(*link, 0, 1, 0, {{1, 1700172800}}, error, "db.sqlite").size(), 1u);
        link->Close(true);
        ASSERT_TRUE(NoneRunning());
        GroupConnectionPool().Clear();
        m_Handles.clear();
    }
    CClntDBBackupList list;
    list.Load(kAcc, kBox);
    std::vector<ClntDBBackupEntry> dumps;
    list.CopyEntries(dumps);
    std::vector<int64_t> times;
    for (const ClntDBBackupEntry& dump : dumps) {
        EXPECT_EQ(dump.sName, "db.sqlite");
        times.push_back(dump.nBackupTime);
    }
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<int64_t>{1700000000, 1700086400}));
}

// A received dump is counted by its header: a regular file of the size it
// protects, not of the bytes that came for it.
TEST_F(ReplicationRecv, AReceivedDumpIsCountedByItsHeadersKindAndProtectedSize)
{
    const uint64_t nProtected = 5000000;
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.version = 23;
    h.encryptionType = 1;
    h.fileSize = nProtected;
    h.streamSize = kBlock + 300;
    h.backupTime = 1700000000;
    std::string sDump = StoredFileOf(h, "db.sqlite", std::string());
    while (sDump.size() < kBlock + 300)
        sDump.push_back(static_cast<char>(sDump.size() % 13));
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_TRUE(link);
    GrpReplicationReq request = Request();
    request.m_nReqId = -2;
    request.m_sSetName = "C30";
    ASSERT_EQ(Start(*link, request).m_nNumber, 0);
    PostDumpBlock(*link, 1, sDump, 0, kGrpFileDataBlock);
    PostDumpBlock(*link, 1, sDump, 1, kGrpFileDataLast);
    EXPECT_EQ(Complete(*link), 0);
    std::set<int64_t> running;
    m_Activities.ListActivityIds(running, ReplicationRecvActivity::kActivityType);
    ASSERT_EQ(running.size(), 1u);
    std::shared_ptr<CGenericActivity> pRunning = m_Activities.FindActivity(*running.begin());
    ASSERT_TRUE(pRunning);
    SysMonitorLogList monitor;
    pRunning->GetMonitorInfo(monitor);
    EXPECT_EQ(std::make_tuple(monitor.m_nValue1, monitor.m_nValue2, monitor.m_nValue3),
              std::make_tuple(int64_t{0}, int64_t{1}, int64_t{0}));
    EXPECT_EQ(monitor.m_dCounter2, static_cast<double>(nProtected));
    EXPECT_EQ(monitor.m_dCounter4, static_cast<double>(sDump.size()));
    link->Close(true);
    ASSERT_TRUE(NoneRunning());
}

// A dump is answered as held only once it lasts a crash: the file and its
// directory are forced to disk before the complete is answered, and a dump
// whose forcing fails is counted as an error and not held.
TEST_F(ReplicationRecv, ADumpIsAnsweredOnlyOnceItAndItsDirectoryAreOnTheDisk)
{
    const std::string sKept = Dump("db.sqlite", 1700000000, kBlock + 300);
    const std::string sLost = Dump("db.sqlite", 1700086400, kBlock + 300);
    platformfs::CFSFaultInjector faults;
    for (int nSession = 0; nSession < 2; ++nSession) {
        SCOPED_TRACE(nSession == 0 ? "synced" : "the sync fails");
        std::shared_ptr<Api_Manager> link = Link();
        ASSERT_TRUE(link);
        GrpReplicationReq request = Request();
        request.m_nReqId = -2;
        request.m_sSetName = "C30";
        ASSERT_EQ(Start(*link, request).m_nNumber, 0);
        const std::string& sDump = nSession == 0 ? sKept : sLost;
        if (nSession == 0)
            faults.Arm(FSFaultKind::Sync, 0, 0);
        else
            faults.Arm(FSFaultKind::Sync, 1, EIO);
        PostDumpBlock(*link, 1, sDump, 0, kGrpFileDataBlock);
        PostDumpBlock(*link, 1, sDump, 1, kGrpFileDataLast);
        if (nSession == 0) {
            EXPECT_EQ(Complete(*link), 0);
            EXPECT_GE(faults.Count(FSFaultKind::Sync), 2u) << "the file and its directory before the answer";
        } else {
            EXPECT_GE(Complete(*link), 1);
            EXPECT_TRUE(faults.Fired(FSFaultKind::Sync));
        }
        link->Close(true);
        ASSERT_TRUE(NoneRunning());
        GroupConnectionPool().Clear();
        m_Handles.clear();
    }
    CClntDBBackupList list;
    list.Load(kAcc, kBox);
    std::vector<ClntDBBackupEntry> dumps;
    list.CopyEntries(dumps);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].nBackupTime, 1700000000);
}

TEST_F(ReplicationRecv, AStoppedSessionClosesTheLinkAndKeepsTheReceivingBitAndTheResumeRow)
{
    const std::string sData = StoredFile(11 * 1024 * 1024, 4);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    CheckDir(*link, 1, 4, 800, {{9, 5}}, error);
    Send(*link, 9, 5, sData, 0, 330);
    ASSERT_TRUE(ListenerWaitUntil(
        [this] { return m_Db.Query("SELECT count(*) FROM replication_resume") == "1\n"; }));
    m_Activities.StopAllActivities(5, "operator");
    ASSERT_TRUE(NoneRunning());
    EXPECT_TRUE(ListenerWaitUntil([&] { return !link->IsConnected(); }));
    EXPECT_NE(SetFlags() & 0x40, 0u);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "1\n");
    EXPECT_EQ(Stored(9, 5), "");
}

TEST_F(ReplicationRecv, CommittedLibraryKindsAreHandedToTheLibraryWorker)
{
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    CheckDir(*link, 1, 4, 800, {{9, 5}, {10, 1}, {11, 1}}, error);
    std::string sValues(32, '\0');
    for (size_t n = 0; n < 32; ++n)
        sValues[n] = static_cast<char>(n + 1);
    const std::string sData = StoredFile(700, 3);
    Send(*link, 9, 5, sData, 0, -1, 0, 3, sValues);  // a library link
    Send(*link, 10, 1, sData, 0, -1, 0, 6, sValues); // a library candidate
    Send(*link, 11, 1, sData, 0, -1, 0, 1);           // a plain file: neither
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());
    EXPECT_TRUE(Stored(9, 5) == sData);
    const std::vector<StoredFileRecord> received = pQueues->TakeReceived();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].ids[5], 9);
    EXPECT_EQ(received[0].nLinkId, 0);
    EXPECT_EQ(received[0].nAttributeFlags, 0x4000000u);
    EXPECT_EQ(received[0].trailer[0], 17);  // the second value
    EXPECT_EQ(received[0].digest[0], 1);
    const std::vector<StoredFileRecord> candidates = pQueues->TakeCandidates();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].ids[5], 10);
    EXPECT_EQ(candidates[0].nLinkId, -1);
    EXPECT_EQ(candidates[0].nSize, 700);
}

// A master and two deltas come with their link fields still 0 (as the
// sender stored them before the next generation came); each delta is linked
// to its base here.  A fourth generation made against the master, which by
// then leads to the second, cannot join the chain and is rebuilt into a
// master.  Every generation restores to the sender's bytes and the set's
// director size grows by exactly the bytes stored.
TEST_F(ReplicationRecv, ReceivedDeltasJoinTheirBaseOrAreRebuiltAndEveryGenerationRestores)
{
    deltachain::SChainOptions options;
    options.blockSize = 512;
    options.ids = {kAcc, kBox, kSet, 1, 4, 9};
    const std::vector<Bytes> plain = deltachain::SimilarGenerations(20000, 3, 512, 5);
    deltachain::SSetFile file;
    file.chain = deltachain::BuildChain(plain, options);
    for (int64_t g = 1; g <= 3; ++g)
        file.listed[g] = plain[static_cast<size_t>(g - 1)];
    Bytes forked = plain[0];
    for (size_t n = 3000; n < 3100; ++n)
        forked[n] ^= 0x5a;
    deltachain::SChainFile fourth = deltachain::BuildChain({plain[0], forked}, options).files[1];
    fourth.generation = 4;
    fourth.backupTime = options.firstBackupTime + 3 * 86400;
    file.chain.files.push_back(fourth);
    file.listed[4] = forked;
    ASSERT_EQ(fourth.previous, 1);

    const int64_t nSizeBefore = GetQvDirector().GetSetQvSize(kBox, kSet);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    ASSERT_EQ(CheckDir(*link, 1, 4, 800, {{9, 1}, {9, 2}, {9, 3}, {9, 4}}, error).size(), 4u) << error.m_sText;
    std::set<int64_t> running;
    m_Activities.ListActivityIds(running, ReplicationRecvActivity::kActivityType);
    ASSERT_EQ(running.size(), 1u);
    std::shared_ptr<CGenericActivity> pRunning = m_Activities.FindActivity(*running.begin());
    ASSERT_TRUE(pRunning);
    int64_t nSent = 0;
    for (const deltachain::SChainFile& generation : file.chain.files) {
        const Bytes stored = deltachain::StoredFileBytes(generation);
        nSent += static_cast<int64_t>(stored.size());
        const std::string sData(stored.begin(), stored.end());
        if (generation.master) {
            Send(*link, 9, generation.generation, sData, 0, -1);
            continue;
        }
        std::string sPrefix(8, '\0');
        const int32_t nBase = static_cast<int32_t>(generation.previous);
        const int32_t nBaseTime = static_cast<int32_t>(generation.previousBackupTime);
        std::memcpy(&sPrefix[0], &nBase, 4);
        std::memcpy(&sPrefix[4], &nBaseTime, 4);
        Send(*link, 9, generation.generation, sData, 0, -1, 0, 2, sPrefix);
    }
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());

    auto header = [](int64_t nGen) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAcc, kBox, kSet, 1, 4, 9, nGen);
        extendfs::CDataHeader h;
        CApiError e;
        EXPECT_TRUE(LoadFileHeaderByPath(sPath, h, e, 0, nullptr)) << e.m_sText;
        return h;
    };
    EXPECT_EQ(header(1).libraryLinkId, 2);
    EXPECT_EQ(header(2).libraryLinkId, 3);
    EXPECT_EQ(header(3).libraryLinkId, 0);
    EXPECT_EQ(header(4).fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagMasterDelta);
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredFile(file, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    const deltachain::SCountedBytes counted = deltachain::CountedBytes(file, g_sPathManager, Path("loc1"), true);
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kBox, kSet) - nSizeBefore, counted.stored);
    // The monitor line: no library file, the master as a regular one, three
    // deltas, and the bytes as they came.
    SysMonitorLogList monitor;
    pRunning->GetMonitorInfo(monitor);
    EXPECT_EQ(std::make_tuple(monitor.m_nValue1, monitor.m_nValue2, monitor.m_nValue3),
              std::make_tuple(int64_t{0}, int64_t{1}, int64_t{3}));
    EXPECT_EQ(monitor.m_dCounter4, static_cast<double>(nSent));
    // The session's row: the master's size as regular, the deltas' under
    // their own column, the bytes as they came; received files are no new
    // files of the client's.
    int64_t nRegular = 0;
    int64_t nDeltas = 0;
    for (const deltachain::SChainFile& generation : file.chain.files)
        (generation.master ? nRegular : nDeltas) += static_cast<int64_t>(header(generation.generation).fileSize);
    EXPECT_EQ(m_Db.Query("SELECT files, new_files, online_amount, new_amount, lib_amount, qvdelta_amount, "
                         "transmit_amount FROM connection_log WHERE session_id = " +
                         std::to_string(pRunning->GetActivityId())),
              "4|0|" + std::to_string(nRegular) + "|0|0|" + std::to_string(nDeltas) + "|" + std::to_string(nSent) +
                  "\n");
}

// A delta whose base links to a generation whose presence cannot be told
// (the check fails other than with "not found") does not take the base's
// link: the generation the base leads to may still need it.  The new delta
// is made self-contained instead, and the failed check is reported.
TEST_F(ReplicationRecv, ADeltaWhoseBasesLinkCannotBeCheckedStandsOnItsOwn)
{
    deltachain::SChainOptions options;
    options.blockSize = 512;
    options.ids = {kAcc, kBox, kSet, 1, 4, 9};
    const std::vector<Bytes> plain = deltachain::SimilarGenerations(20000, 2, 512, 5);
    deltachain::SDeltaChain chain = deltachain::BuildChain(plain, options);
    Bytes forked = plain[0];
    for (size_t n = 3000; n < 3100; ++n)
        forked[n] ^= 0x5a;
    deltachain::SChainFile third = deltachain::BuildChain({plain[0], forked}, options).files[1];
    third.generation = 3;
    third.backupTime = options.firstBackupTime + 2 * 86400;
    ASSERT_EQ(third.previous, 1);

    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    ASSERT_EQ(CheckDir(*link, 1, 4, 800, {{9, 1}, {9, 2}, {9, 3}}, error).size(), 3u) << error.m_sText;
    std::set<int64_t> running;
    m_Activities.ListActivityIds(running, ReplicationRecvActivity::kActivityType);
    ASSERT_EQ(running.size(), 1u);
    auto pRecv = std::dynamic_pointer_cast<ReplicationRecvActivity>(m_Activities.FindActivity(*running.begin()));
    ASSERT_TRUE(pRecv);
    auto send = [&](const deltachain::SChainFile& generation) {
        const Bytes stored = deltachain::StoredFileBytes(generation);
        const std::string sData(stored.begin(), stored.end());
        if (generation.master) {
            Send(*link, 9, generation.generation, sData, 0, -1);
            return;
        }
        std::string sPrefix(8, '\0');
        const int32_t nBase = static_cast<int32_t>(generation.previous);
        const int32_t nBaseTime = static_cast<int32_t>(generation.previousBackupTime);
        std::memcpy(&sPrefix[0], &nBase, 4);
        std::memcpy(&sPrefix[4], &nBaseTime, 4);
        Send(*link, 9, generation.generation, sData, 0, -1, 0, 2, sPrefix);
    };
    send(chain.files[0]);
    send(chain.files[1]);
    ASSERT_TRUE(ListenerWaitUntil([&] { return pRecv->FilesReceived() == 2; }));
    auto logical = [](int64_t nGen) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAcc, kBox, kSet, 1, 4, 9, nGen);
        return sPath;
    };
    // Generation 2, which generation 1 leads to, can no longer be looked at.
    std::string sSecond;
    ASSERT_TRUE(g_sPathManager.GetExtendFS()->GetPhysicalPath(logical(2).c_str(), sSecond, error)) << error.m_sText;
    ASSERT_EQ(::unlink(sSecond.c_str()), 0) << sSecond;
    ASSERT_EQ(::symlink(sSecond.c_str(), sSecond.c_str()), 0) << sSecond;
    const int64_t nErrorsBefore = pRecv->GetErrorCount();
    send(third);
    EXPECT_GT(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());
    EXPECT_GT(pRecv->GetErrorCount(), nErrorsBefore);
    auto header = [&](int64_t nGen) {
        extendfs::CDataHeader h;
        CApiError e;
        EXPECT_TRUE(LoadFileHeaderByPath(logical(nGen), h, e, 0, nullptr)) << e.m_sText;
        return h;
    };
    EXPECT_EQ(header(1).libraryLinkId, 2);
    EXPECT_EQ(header(3).fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagMasterDelta);
    ::unlink(sSecond.c_str());
}

// A whole small file of kind 0 in one message goes into its directory's
// file store, not into a stored file of its own; a later session does not
// ask for it again, and once the sender no longer lists it the entry
// leaves the store.
TEST_F(ReplicationRecv, AWholeSmallFileOfKindZeroGoesIntoTheDirectorysFileStore)
{
    SetReplicationRecvDeleter(nullptr);
    const std::string sSmall = StoredFile(900, 4);
    const std::string sOwn = StoredFile(800, 5);
    const int64_t nSizeBefore = GetQvDirector().GetSetQvSize(kBox, kSet);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    ASSERT_EQ(CheckDir(*link, 1, 4, 800, {{12, 3}, {13, 1}}, error).size(), 2u) << error.m_sText;
    Send(*link, 12, 3, sSmall, 0, -1, 0, 0);
    Send(*link, 13, 1, sOwn, 0, -1, 0, 1);  // kind 1: a file of its own
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());

    auto entries = [] {
        CFileStore store(&g_sPathManager);
        CApiError e;
        EXPECT_TRUE(store.Open(kAcc, kBox, kSet, 1, 4, e, CFileStore::MODE_READ)) << e.m_sText;
        std::vector<std::pair<int32_t, int32_t>> listed;
        store.ListEntries(listed);
        std::vector<char> buffer(70000);
        const int32_t nLength = store.IsOpen() ? store.ReadEntry(12, 3, buffer.data(), e) : -1;
        return std::make_pair(listed, nLength < 0 ? std::string() : std::string(buffer.data(), nLength));
    };
    const auto [listed, sRead] = entries();
    EXPECT_EQ(listed, (std::vector<std::pair<int32_t, int32_t>>{{12, 3}}));
    EXPECT_TRUE(sRead == sSmall);
    EXPECT_EQ(Stored(12, 3), "");
    EXPECT_TRUE(Stored(13, 1) == sOwn);
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kBox, kSet) - nSizeBefore,
              static_cast<int64_t>(sSmall.size() + sOwn.size()));

    std::shared_ptr<Api_Manager> again = Link();
    ASSERT_EQ(Start(*again).m_nNumber, 0);
    EXPECT_TRUE(CheckDir(*again, 1, 4, 800, {{12, 3}, {13, 1}}, error).empty()) << error.m_sText;
    EXPECT_EQ(Complete(*again), 0);
    ASSERT_TRUE(NoneRunning());

    std::shared_ptr<Api_Manager> third = Link();
    ASSERT_EQ(Start(*third).m_nNumber, 0);
    EXPECT_TRUE(CheckDir(*third, 1, 4, 800, {{13, 1}}, error).empty()) << error.m_sText;
    EXPECT_EQ(Complete(*third), 0);
    ASSERT_TRUE(NoneRunning());
    EXPECT_TRUE(entries().first.empty());
    EXPECT_TRUE(Stored(13, 1) == sOwn);
}

// A delta whose base is not here, or whose base is no delta-coded file,
// stays stored as it came; each is one error of the session, and the file
// that is not delta-coded keeps its link field.
TEST_F(ReplicationRecv, ADeltaWithoutAUsableBaseIsKeptAndReported)
{
    deltachain::SChainOptions options;
    options.blockSize = 512;
    options.ids = {kAcc, kBox, kSet, 1, 4, 9};
    const deltachain::SDeltaChain chain =
        deltachain::BuildChain(deltachain::SimilarGenerations(8000, 2, 512, 7), options);
    const Bytes delta = deltachain::StoredFileBytes(chain.files[1]);
    const std::string sDelta(delta.begin(), delta.end());
    const std::string sPlain = StoredFile(600, 8);
    std::string sPrefix(8, '\0');
    const int32_t nBase = 1;
    const int32_t nBaseTime = static_cast<int32_t>(chain.files[1].previousBackupTime);
    std::memcpy(&sPrefix[0], &nBase, 4);
    std::memcpy(&sPrefix[4], &nBaseTime, 4);

    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    CheckDir(*link, 1, 4, 800, {{9, 2}, {10, 1}, {10, 2}}, error);
    Send(*link, 9, 2, sDelta, 0, -1, 0, 2, sPrefix);   // its base 9.1 is not here
    Send(*link, 10, 1, sPlain, 0, -1, 0, 1);            // no delta bits
    Send(*link, 10, 2, sDelta, 0, -1, 0, 2, sPrefix);
    EXPECT_EQ(Complete(*link), 2);
    ASSERT_TRUE(NoneRunning());
    EXPECT_TRUE(Stored(9, 2) == sDelta);
    EXPECT_TRUE(Stored(10, 2) == sDelta);
    EXPECT_TRUE(Stored(10, 1) == sPlain);
}

// The header check of a generation answers from its directory's file store
// as from a stored file of its own, in the session that stored it and in a
// later one; a generation held nowhere is answered with the read error and
// is no error of the session.
TEST_F(ReplicationRecv, AHeaderCheckReadsAGenerationInTheFileStoreAsAStoredFile)
{
    SetReplicationRecvDeleter(nullptr);
    auto file = [](uint32_t nFlags, size_t nSize) {
        std::string s = StoredHeaderBytes(23, nFlags, nSize, "h.bin");
        s.resize(nSize, 'h');
        return s;
    };
    const std::string sSmall = file(0x2, 700);
    const std::string sOwn = file(0x12, 900);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    ASSERT_EQ(CheckDir(*link, 1, 4, 800, {{12, 3}, {13, 1}}, error).size(), 2u) << error.m_sText;
    Send(*link, 12, 3, sSmall, 0, -1, 0, 0);  // into the file store
    Send(*link, 13, 1, sOwn, 0, -1, 0, 1);    // a stored file of its own
    // The check goes to the file's item after its data.
    const auto checkAll = [&](Api_Manager& on) {
        struct {
            int64_t nFile, nGen, nFlags;
            bool bFound;
        } const kCases[] = {{12, 3, 0x2, true}, {13, 1, 0x12, true}, {12, 4, 0, false}, {14, 1, 0, false}};
        for (const auto& c : kCases) {
            const GrpCheckFile_Response_Msg answer = CheckFile(on, c.nFile, c.nGen);
            EXPECT_EQ(answer.m_Error.m_nNumber == 0, c.bFound) << c.nFile << "." << c.nGen << ": "
                                                               << answer.m_Error.m_sText;
            EXPECT_EQ(answer.m_Header.m_nFileFlags, c.nFlags) << c.nFile << "." << c.nGen;
            EXPECT_EQ(answer.m_Header.m_nFileTime, c.bFound ? 1700000000 : 0) << c.nFile << "." << c.nGen;
        }
    };
    checkAll(*link);
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());
    EXPECT_EQ(Stored(12, 3), "");

    std::shared_ptr<Api_Manager> again = Link();
    ASSERT_EQ(Start(*again).m_nNumber, 0);
    checkAll(*again);
    EXPECT_EQ(Complete(*again), 0);
    ASSERT_TRUE(NoneRunning());
}

// GrpCheckLib is answered from this server's public_files rows for the
// set's customer and client: the account-wide or system row before the
// client's, none of another customer, none of another size, an orphaned
// one only while it is younger than three days.  A query that fails is the
// answer's error and a warning of the session, not an error.
TEST_F(ReplicationRecv, ALibraryCheckNamesTheLibraryFileTheClientMayUse)
{
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    const std::string sRows =
        "INSERT INTO public_files (pub_id, full_sig, account_id, box_id, status, pub_date, file_size) VALUES "
        "(11, decode(repeat('a1', 16), 'hex'), 3, 30, 1, 0, 5000), "
        "(12, decode(repeat('a1', 16), 'hex'), 0, 0, 1, 0, 5000), "
        "(21, decode(repeat('b2', 16), 'hex'), 4, 0, 1, 0, 5000), "
        "(31, decode(repeat('c3', 16), 'hex'), 3, 0, 2, " + std::to_string(nNow - 259300) + ", 5000), "
        "(41, decode(repeat('d4', 16), 'hex'), 3, 30, 2, " + std::to_string(nNow - 259000) + ", 5000)";
    ASSERT_TRUE(m_Db.Exec(sRows));
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    std::set<int64_t> running;
    m_Activities.ListActivityIds(running, ReplicationRecvActivity::kActivityType);
    ASSERT_EQ(running.size(), 1u);
    std::shared_ptr<CGenericActivity> pRunning = m_Activities.FindActivity(*running.begin());
    ASSERT_TRUE(pRunning);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    auto ask = [&](unsigned char nSig, double dSize) {
        GrpCheckLib_Request_Msg request;
        std::memset(request.m_Header.m_FullSig, nSig, sizeof request.m_Header.m_FullSig);
        request.m_Header.m_dFileSize = dSize;
        GrpCheckLib_Response_Msg response;
        response.m_Header.m_nPubId = -9;
        link->CallOperation(&request, &response, 0, 0);
        return response;
    };
    struct {
        const char* pszCase;
        unsigned char nSig;
        double dSize;
        std::tuple<int64_t, int64_t, int64_t, int64_t> answer;  // pub id, account, client, status
    } const kCases[] = {
        {"the system's row before the client's", 0xa1, 5000, {12, 0, 0, 1}},
        {"another size", 0xa1, 5000.5, {0, 0, 0, 0}},
        {"another customer's", 0xb2, 5000, {0, 0, 0, 0}},
        {"orphaned three days ago", 0xc3, 5000, {0, 0, 0, 0}},
        {"orphaned less long", 0xd4, 5000, {41, 3, 30, 2}},
        {"unknown", 0xe5, 5000, {0, 0, 0, 0}},
    };
    for (const auto& c : kCases) {
        const GrpCheckLib_Response_Msg answer = ask(c.nSig, c.dSize);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszCase << ": " << answer.m_Error.m_sText;
        const GrpCheckLibResp& h = answer.m_Header;
        EXPECT_EQ(std::make_tuple(h.m_nPubId, h.m_nAccId, h.m_nBoxId, h.m_nPubStatus), c.answer) << c.pszCase;
    }
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE public_files RENAME COLUMN full_sig TO full_sig_away"));
    const GrpCheckLib_Response_Msg failed = ask(0xa1, 5000);
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE public_files RENAME COLUMN full_sig_away TO full_sig"));
    EXPECT_NE(failed.m_Error.m_nNumber, 0);
    EXPECT_NE(failed.m_Error.m_sText.find("full_sig"), std::string::npos) << failed.m_Error.m_sText;
    EXPECT_EQ(pRunning->GetWarningCount(), 1);
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());
}

// A directory's description is read from the set's directory store and
// saved there: a description the store alone holds keeps what the sender
// does not send (here flag bit 0x4) and takes the sender's name.
TEST_F(ReplicationRecv, DescriptionsAreReadAndSavedThroughTheSetsDirectoryStore)
{
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAcc, kBox, kSet);
    PutDir(sSet);
    {
        CDirStore store(kAcc, kBox, kSet, &g_sPathManager);
        CApiError e;
        ASSERT_TRUE(store.Open(e, CDirStore::MODE_READ_WRITE)) << e.m_sText;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "old";
        desc.headerValue3 = 7;
        desc.syncTime = 800;
        desc.flags = 0x4;
        ASSERT_TRUE(store.PutEntry(1, 4, desc, e, true)) << e.m_sText;
        store.Close();
    }
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    CheckDir(*link, 1, 4, 800, {}, error, "new");
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(Complete(*link), 0);
    ASSERT_TRUE(NoneRunning());

    CDirStore store(kAcc, kBox, kSet, &g_sPathManager);
    CApiError e;
    ASSERT_TRUE(store.Open(e, CDirStore::MODE_READ)) << e.m_sText;
    EXPECT_TRUE(store.HasEntry(1, 4));
    CDirDesc desc(g_sPathManager.GetExtendFS());
    ASSERT_TRUE(store.GetEntry(1, 4, desc, e)) << e.m_sText;
    EXPECT_EQ(desc.text1, "new");
    EXPECT_EQ(desc.syncTime, 800);
    EXPECT_EQ(desc.flags & 0x4, 0x4u);
}

// The directory's time-push file counts as held under (-1, push time): the
// same value listed is not asked for, another one is asked for and the held
// one is kept for it, and one no longer listed goes.
TEST_F(ReplicationRecv, ATimePushFileHeldIsComparedByItsPushTime)
{
    std::string sFile;
    g_sPathManager.GetSetPath(sFile, kAcc, kBox, kSet, 1, 4, 9, 5);
    PutFile(sFile, StoredFile(200, 1));
    std::string sStub;
    CZekStub(&g_sPathManager).GetStubPath(sStub, kAcc, kBox, kSet, 1, 4);
    std::string sStubBytes = "ZEKSTUB";
    sStubBytes += '\x01';
    const uint32_t nPush = 777;
    sStubBytes.append(reinterpret_cast<const char*>(&nPush), 4);
    PutFile(sStub, sStubBytes);
    g_Deleted.clear();
    SetReplicationRecvDeleter(&RecordDeletion);
    std::shared_ptr<Api_Manager> link = Link();
    ASSERT_EQ(Start(*link).m_nNumber, 0);
    CApiError error;
    CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
    CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
    EXPECT_TRUE(CheckDir(*link, 1, 4, 800, {{-1, 777}, {9, 5}}, error).empty()) << error.m_sText;
    const std::vector<GrpCheckDirList> newer = CheckDir(*link, 1, 4, 800, {{-1, 778}, {9, 5}}, error);
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(std::make_pair(newer[0].m_nFileId, newer[0].m_nGenId), std::make_pair(int64_t{-1}, int64_t{778}));
    {
        std::lock_guard<std::mutex> lock(g_DeletedMutex);
        EXPECT_TRUE(g_Deleted.empty());
    }
    EXPECT_TRUE(CheckDir(*link, 1, 4, 800, {{9, 5}}, error).empty());
    Complete(*link);
    ASSERT_TRUE(NoneRunning());
    SetReplicationRecvDeleter(nullptr);
    ASSERT_EQ(g_Deleted.size(), 1u);
    EXPECT_EQ(std::make_tuple(g_Deleted[0].nAppId, g_Deleted[0].nDirId, g_Deleted[0].nFileId, g_Deleted[0].nGenId),
              std::make_tuple(int64_t{1}, int64_t{4}, int64_t{-1}, int64_t{777}));
}

// What a checked directory holds is kept in the set's id cache under the
// description's time, with what was received and deleted since: a later
// session compares against the record of the description it finds here
// without listing the directory again (a file taken away behind the cache's
// back is not seen), and the record moves to the sender's new time.  Without
// a record the directory is listed afresh.
TEST_F(ReplicationRecv, TheSetsIdCacheKeepsWhatACheckedDirectoryHolds)
{
    SetReplicationRecvDeleter(nullptr);
    auto cached = [](int64_t nTime = 800) {
        CBackupIDCache cache(kAcc, kBox, kSet, CBackupIDCache::MODE_READ, &g_sPathManager);
        CApiError e;
        EXPECT_TRUE(cache.Load(e)) << e.m_sText;
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        std::set<CBackupIDCacheDirEntry::Pair> pairs;
        if (cache.Lookup(1, 4, nTime, pEntry, e) && pEntry)
            pairs = pEntry->m_Pairs;
        return pairs;
    };
    auto session = [this](const std::vector<std::pair<int64_t, int64_t>>& listed, int64_t nTime,
                          const std::function<void(Api_Manager&)>& send = {}) {
        std::shared_ptr<Api_Manager> link = Link();
        EXPECT_EQ(Start(*link).m_nNumber, 0);
        CApiError error;
        CheckDir(*link, 0, 0, 1000, {{1, 0}}, error);
        CheckDir(*link, 1, 0, 900, {{4, 0}}, error);
        const std::vector<GrpCheckDirList> asked = CheckDir(*link, 1, 4, nTime, listed, error);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        if (send)
            send(*link);
        EXPECT_EQ(Complete(*link), 0);
        EXPECT_TRUE(NoneRunning());
        std::vector<std::pair<int64_t, int64_t>> pairs;
        for (const GrpCheckDirList& item : asked)
            pairs.emplace_back(item.m_nFileId, item.m_nGenId);
        return pairs;
    };
    const std::string sOwn = StoredFile(800, 1);
    const std::string sSmall = StoredFile(600, 2);
    EXPECT_EQ(session({{9, 5}, {12, 3}}, 800,
                      [&](Api_Manager& link) {
                          Send(link, 9, 5, sOwn, 0, -1, 0, 1);
                          Send(link, 12, 3, sSmall, 0, -1, 0, 0);  // into the file store
                      }).size(),
              2u);
    EXPECT_EQ(cached(), (std::set<CBackupIDCacheDirEntry::Pair>{{9, 5}, {12, 3}}));

    // 12.3 is no longer listed: it goes, from the store and from the entry.
    EXPECT_TRUE(session({{9, 5}}, 800).empty());
    EXPECT_EQ(cached(), (std::set<CBackupIDCacheDirEntry::Pair>{{9, 5}}));

    std::string sPath;
    g_sPathManager.GetSetPath(sPath, kAcc, kBox, kSet, 1, 4, 9, 5);
    ASSERT_TRUE(std::filesystem::remove(Physical(sPath)));
    EXPECT_TRUE(session({{9, 5}}, 801).empty());
    EXPECT_EQ(cached(801), (std::set<CBackupIDCacheDirEntry::Pair>{{9, 5}}));
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAcc, kBox, kSet);
    ASSERT_TRUE(std::filesystem::remove(Physical(sSet + "/_id_cache")));
    EXPECT_EQ(session({{9, 5}}, 801), (std::vector<std::pair<int64_t, int64_t>>{{9, 5}}));
}

}  // namespace replicationrecv_pg
