// The healing send against a scripted healer: this process's group
// listener with the program's starter, one member logged in to it over
// loopback, a database of the test's own and one storage location.  The
// healer asks for a healing send of set 2 of client C30 (GrpReplication 3),
// names files with GrpCheckFile and records every GrpFileData; the cases
// cover the refusals of the start, the abort chunk of a file that is not
// there, the 10 MiB limit of the base question, the FileQueue hold (on a
// moved hold clock, never a real wait), GrpComplete with requests queued
// and the data messages that a sender does not take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "activity/replication/replicsendhealactivity.h"
#include "api/eventlog.h"
#include "common/listenertest.h"
#include "common/recordingmonitor.h"
#include "common/scriptedhealer.h"
#include "common/storedfile.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "group/filesendcache.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grphealingrecords.h"
#include "qvlocale/localizedstring.h"
#include "replicationmemberfixture.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

namespace replicsendheal_pg {

constexpr int64_t kAcc = 3;
constexpr int64_t kBox = 30;
constexpr int64_t kSet = 2;
constexpr int64_t kApp = 1;
constexpr int64_t kDir = 4;
using Key = CScriptedHealer::FileKey;

// The hold clock the cases move (the steady clock plus an offset).
std::atomic<int64_t> g_nClockOffsetMs{0};
std::chrono::steady_clock::time_point MovedClock()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_nClockOffsetMs.load());
}

// The events handed to the event log while the sink is installed: (type,
// category) of each.
std::mutex g_EventsMutex;
std::vector<std::pair<int, int>> g_Events;
void RecordEvent(int nType, int nCategory, int64_t, const char*, const char*, int64_t, const char*)
{
    std::lock_guard<std::mutex> lock(g_EventsMutex);
    g_Events.emplace_back(nType, nCategory);
}

int64_t KeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

// A stored generation: a version-23 header without cipher (flags, file
// size: without one, the data bytes that follow the name), its name, then
// nLength bytes in all (at least the header).
std::string StoredBytes(size_t nLength, int nSeed, uint32_t nFlags = 0, uint64_t nFileSize = 0)
{
    const size_t nHead = StoredHeaderBytes(23, nFlags, 0, "f.bin").size();
    std::string s = StoredHeaderBytes(23, nFlags, nFileSize != 0 ? nFileSize : nLength - nHead, "f.bin");
    for (size_t i = s.size(); i < nLength; ++i)
        s.push_back(static_cast<char>((i * 7 + static_cast<size_t>(nSeed)) % 251));
    return s;
}

class ReplicSendHeal : public CReplicationMemberTest {
protected:
    void SetUp() override
    {
        CReplicationMemberTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES (30, 2, 1)"));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "Docs";
        std::string sSetPath;
        g_sPathManager.GetSetPath(sSetPath, kAcc, kBox, kSet);
        PutDir(sSetPath);
        CApiError error;
        ASSERT_TRUE(desc.Save(sSetPath, error)) << error.m_sText;
        g_nClockOffsetMs.store(0);
        CGroupConnection::SetHoldClock(&MovedClock);
    }
    void TearDown() override
    {
        m_pHealer.reset();
        CGroupConnection::SetHoldClock(nullptr);
        CFileSendCacheHealing::SetHoldLimit(std::chrono::seconds(120));
        SetGroupSessionCallTimeoutMs(0);
        CReplicationMemberTest::TearDown();
    }
    static GrpReplicationReq Request()
    {
        GrpReplicationReq header;
        header.m_nAccId = kAcc;
        header.m_sAccountNum = "A3";
        header.m_nBoxId = kBox;
        header.m_sBoxSnum = "C30";
        header.m_nReqId = kSet;
        return header;
    }
    // A healer linked to this process; started unless told.
    CScriptedHealer& Healer(bool bStart = true)
    {
        m_pHealer = std::make_unique<CScriptedHealer>();
        CApiError error;
        EXPECT_TRUE(m_pHealer->Connect(1, error)) << error.m_sText;
        if (bStart) {
            const CApiError started = m_pHealer->Start(Request());
            EXPECT_EQ(started.m_nNumber, 0) << started.m_sText;
        }
        return *m_pHealer;
    }
    static std::string Logical(int64_t nFile, int64_t nGen)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAcc, kBox, kSet, kApp, kDir, nFile, nGen);
        return sPath;
    }
    int64_t Running() { return m_Activities.CountActivitiesOfType(ReplicSendToHealingActivity::kActivityType); }
    bool NoneRunning()
    {
        return ListenerWaitUntil([this] { return Running() == 0; });
    }

    std::unique_ptr<CScriptedHealer> m_pHealer;
};

// Each refusal of GrpReplication 3 answers its own key and starts nothing;
// a cookie of the request is never written, not even over an empty one.
TEST_F(ReplicSendHeal, EachRefusalAnswersItsKeyAndStartsNothing)
{
    struct Case {
        const char* pszName;
        std::string sSetup;  // SQL before the request ("" none)
        std::function<void(GrpReplicationReq&)> change;
        const char* pszKey;
        std::string sUndo;
    };
    const std::vector<Case> cases = {
        {"client row missing", "", [](GrpReplicationReq& r) { r.m_nBoxId = 31; }, "QVERR_FAILED_TO_GET_QVBOX_INFO", ""},
        {"account number", "", [](GrpReplicationReq& r) { r.m_sAccountNum = "A4"; }, "RODOZIRIZ_CONFIGURATION_ERR", ""},
        {"account id", "INSERT INTO customer (account_id, account_num, flag) VALUES (4, 'A4', 48)",
         [](GrpReplicationReq& r) { r.m_nAccId = 4; }, "RODOZIRIZ_CONFIGURATION_ERR",
         "DELETE FROM customer WHERE account_id = 4"},
        {"account not shared", "UPDATE customer SET flag = 16 WHERE account_id = 3", nullptr,
         "QVERR_GROUP_ACCOUNT_NOT_SHARED", "UPDATE customer SET flag = 48 WHERE account_id = 3"},
        {"serial number", "", [](GrpReplicationReq& r) { r.m_sBoxSnum = "C31"; }, "RODOZIRIZ_CONFIGURATION_ERR", ""},
        {"client not shared", "UPDATE qvbox SET flags = 1 WHERE box_id = 30", nullptr, "QVERR_GROUP_CLIENT_NOT_SHARED",
         "UPDATE qvbox SET flags = 49 WHERE box_id = 30"},
        {"account cookie", "UPDATE customer SET enc_cookie = '\\x0102030405060708090a0b0c0d0e0f10' WHERE account_id = 3",
         nullptr, "QVERR_HANDSHAKE_ACC_ENC", "UPDATE customer SET enc_cookie = NULL WHERE account_id = 3"},
        {"client cookie", "UPDATE qvbox SET enc_cookie = '\\x0102030405060708090a0b0c0d0e0f10' WHERE box_id = 30",
         nullptr, "QVERR_HANDSHAKE_PRIV_ENC", "UPDATE qvbox SET enc_cookie = NULL WHERE box_id = 30"},
        {"empty client cookie is not adopted", "",
         [](GrpReplicationReq& r) { std::memset(r.m_BoxCookie, 0x5a, sizeof r.m_BoxCookie); },
         "QVERR_HANDSHAKE_PRIV_ENC", ""},
    };
    CScriptedHealer& healer = Healer(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (!c.sSetup.empty()) {
            ASSERT_TRUE(m_Db.Exec(c.sSetup));
        }
        GrpReplicationReq request = Request();
        if (c.change)
            c.change(request);
        const CApiError answer = healer.Start(request);
        EXPECT_EQ(answer.m_nNumber, KeyNumber(c.pszKey)) << answer.m_sText;
        EXPECT_EQ(Running(), 0);
        if (!c.sUndo.empty()) {
            ASSERT_TRUE(m_Db.Exec(c.sUndo));
        }
    }
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox WHERE enc_cookie IS NOT NULL"), "0\n");

    // Group replication off: the feature's refusal.
    m_Settings.SetLong(configid::kGroupReplication, 0);
    EXPECT_EQ(healer.Start(Request()).m_nNumber, KeyNumber("RODOZIRIZ_DISABLED_FEATURE_ERR"));
    m_Settings.SetLong(configid::kGroupReplication, 1);
    EXPECT_EQ(Running(), 0);

    // A connection that is gone by the start.
    CApiError error;
    EXPECT_FALSE(StartReplicSendToHealing(m_Activities, Request(), nullptr, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_N1_CONNECTION_NOT_VALID")) << error.m_sText;
    EXPECT_EQ(Running(), 0);
}

// A file that is neither a stored file nor in its directory's file store
// gets one abort chunk with its four ids and nothing else, and so do ids
// that name no stored generation; a stored file
// then comes whole with the stored bytes, and the healer's GrpComplete
// ends the activity with the error of the missing file in its answer.
TEST_F(ReplicSendHeal, AMissingFileGetsOneAbortChunkAndAStoredFileComesWhole)
{
    const std::string sStored = StoredBytes(70000, 1);
    PutFile(Logical(10, 1), sStored);
    CScriptedHealer& healer = Healer();
    ASSERT_EQ(Running(), 1);

    const Key missing{kApp, kDir, 99, 1};
    const GrpCheckFile_Response_Msg asked = healer.Ask(missing);
    EXPECT_EQ(asked.m_Error.m_nNumber, 0) << asked.m_Error.m_sText;
    EXPECT_EQ(asked.m_Header.m_nFileFlags, 0);
    EXPECT_EQ(asked.m_Header.m_nFileTime, 0);
    ASSERT_TRUE(healer.WaitForEnd(missing));
    // Ids that name no stored generation (a hidden generation, the
    // directory's time-push entry) build no path and are aborted too.
    PutFile(Logical(10, -1), sStored);
    for (const Key& refused : {Key{kApp, kDir, 10, -1}, Key{kApp, kDir, -1, 5}}) {
        healer.Ask(refused);
        ASSERT_TRUE(healer.WaitForEnd(refused));
        ASSERT_EQ(healer.ChunksOf(refused).size(), 1u);
        EXPECT_EQ(healer.ChunksOf(refused).front().nOperation, kGrpFileDataCancel);
    }
    // Generations that fail the stored-file check are aborted with its
    // error: a header without a backup time, a chain master whose delta
    // header cannot be read.
    {
        extendfs::CDataHeader header;
        extendfs::InitDataHeader(header);
        header.version = 23;
        header.encryptionType = 1;
        header.fileSize = header.streamSize = 100;
        header.backupTime = 0;
        PutFile(Logical(11, 1), StoredFileOf(header, "f.bin", std::string(100, 'z')));
    }
    PutFile(Logical(12, 1), StoredBytes(70000, 2, 0x8000));
    for (const Key& unchecked : {Key{kApp, kDir, 11, 1}, Key{kApp, kDir, 12, 1}}) {
        healer.Ask(unchecked);
        ASSERT_TRUE(healer.WaitForEnd(unchecked));
        ASSERT_EQ(healer.ChunksOf(unchecked).size(), 1u);
        EXPECT_EQ(healer.ChunksOf(unchecked).front().nOperation, kGrpFileDataCancel);
    }
    const Key stored{kApp, kDir, 10, 1};
    healer.Ask(stored);
    ASSERT_TRUE(healer.WaitForEnd(stored));

    const std::vector<CScriptedHealer::Chunk> aborts = healer.ChunksOf(missing);
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].nOperation, kGrpFileDataCancel);
    EXPECT_EQ(aborts[0].nSeqId, 0);
    EXPECT_EQ(aborts[0].nKind, 0);
    EXPECT_TRUE(aborts[0].sData.empty());

    const std::vector<CScriptedHealer::Chunk> chunks = healer.ChunksOf(stored);
    ASSERT_EQ(chunks.size(), 3u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].nSeqId, static_cast<int64_t>(i));
        EXPECT_EQ(chunks[i].nKind, kReplicKindStored);
        EXPECT_EQ(chunks[i].nOperation, i + 1 < chunks.size() ? kGrpFileDataBlock : kGrpFileDataLast);
    }
    EXPECT_EQ(healer.Bytes(stored), sStored);

    const GrpComplete_Response_Msg done = healer.Complete();
    EXPECT_EQ(done.m_Error.m_nNumber, 0) << done.m_Error.m_sText;
    EXPECT_EQ(done.m_Header.m_nErrorCount, 5);
    EXPECT_TRUE(NoneRunning());
}

// A sent file's figures are in the record the status lines publish: the
// progress line after it carries the regular size and count and the bytes
// sent, nothing for library files or deltas.
TEST_F(ReplicSendHeal, TheSentFiguresGoOutOnTheProgressLine)
{
    PutFile(Logical(10, 1), StoredBytes(70000, 6));
    CRecordingMonitor monitor;
    SetMonitorLogTarget(&monitor);
    CScriptedHealer& healer = Healer();
    const Key stored{kApp, kDir, 10, 1};
    healer.Ask(stored);
    ASSERT_TRUE(healer.WaitForEnd(stored));
    healer.Complete();
    EXPECT_TRUE(NoneRunning());
    ResetMonitorLogTarget(&monitor);
    bool bCarried = false;
    for (const SysMonitorLogList& line : monitor.Lines()) {
        if (line.m_nKind != kMonitorKindProgress || line.m_dCounter4 <= 0)
            continue;
        bCarried = true;
        EXPECT_GT(line.m_dCounter2, 0.0);
        EXPECT_EQ(line.m_nValue2, 1);
        EXPECT_EQ(line.m_dCounter1, 0.0);
        EXPECT_EQ(line.m_dCounter3, 0.0);
        EXPECT_EQ(line.m_nValue1, 0);
        EXPECT_EQ(line.m_nValue3, 0);
    }
    EXPECT_TRUE(bCarried);
}

// A storage snapshot that cannot be had (here its filer rows cannot be
// read): the send goes on on the main storage with two warnings, the
// failure's keeping its own category (a database error's 4) and only its
// severity turned to a warning's.
TEST_F(ReplicSendHeal, ASnapshotThatCannotBeHadLeavesAWarningOfItsOwnCategory)
{
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE storage_filer RENAME TO storage_filer_away"));
    m_Settings.SetLong(configid::kSnapshotCopies, 1);
    const std::string sStored = StoredBytes(5000, 7);
    PutFile(Logical(10, 1), sStored);
    {
        std::lock_guard<std::mutex> lock(g_EventsMutex);
        g_Events.clear();
    }
    SetEventLogSink(&RecordEvent);
    CScriptedHealer& healer = Healer();
    const Key stored{kApp, kDir, 10, 1};
    healer.Ask(stored);
    const bool bEnded = healer.WaitForEnd(stored);
    const GrpComplete_Response_Msg done = healer.Complete();
    const bool bNoneRunning = NoneRunning();
    SetEventLogSink(nullptr);
    ASSERT_TRUE(bEnded);
    EXPECT_TRUE(bNoneRunning);
    EXPECT_EQ(healer.Bytes(stored), sStored);
    EXPECT_EQ(done.m_Header.m_nErrorCount, 0);
    std::vector<std::pair<int, int>> warnings;
    {
        std::lock_guard<std::mutex> lock(g_EventsMutex);
        for (const auto& event : g_Events)
            if (event.first == 1)
                warnings.push_back(event);
    }
    EXPECT_EQ(warnings, (std::vector<std::pair<int, int>>{{1, 4}, {1, 1}}));
}

// A file in delta-chain form is rebuilt; the healer is asked for a base
// (GrpHealingFileCheck) only when the header's file size or the stored
// size is above 10 MiB: exactly 10,485,760 bytes is not, one byte more is.
TEST_F(ReplicSendHeal, OnlyAChainFileAboveTenMiBAsksTheHealerForABase)
{
    constexpr uint64_t kLimit = 10485760;
    struct Case {
        const char* pszName;
        int64_t nFile;
        size_t nStoredLength;
        uint64_t nFileSize;
        int64_t nAsks;  // the healer's count after the file
    };
    const std::vector<Case> cases = {
        {"file size at the limit", 20, 4000, kLimit, 0},
        {"stored size at the limit", 21, kLimit, 4000, 0},
        {"file size one above", 22, 4000, kLimit + 1, 1},
        {"stored size one above", 23, kLimit + 1, 4000, 2},
    };
    // Chain masters as the stored-file check reads them: the delta tail
    // ends the stored bytes.
    for (const Case& c : cases)
        PutFile(Logical(c.nFile, 1),
                StoredBytes(c.nStoredLength - DeltaTailBytes().size(), 3, 0x8000, c.nFileSize) + DeltaTailBytes());
    CScriptedHealer& healer = Healer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Key key{kApp, kDir, c.nFile, 1};
        healer.Ask(key);
        ASSERT_TRUE(healer.WaitForEnd(key));
        EXPECT_EQ(healer.HealingFileChecks(), c.nAsks);
    }
    healer.Complete();
    EXPECT_TRUE(NoneRunning());
}

// FileQueue 0 holds the next chunk until FileQueue 1 comes, or until the
// hold limit has passed on the hold clock (then it goes anyway); FileQueue
// is never answered.
TEST_F(ReplicSendHeal, FileQueueHoldsTheNextChunkUntilGoOnOrTheHoldLimit)
{
    const std::string sFirst = StoredBytes(70000, 4);
    const std::string sSecond = StoredBytes(70000, 5);
    PutFile(Logical(10, 1), sFirst);
    PutFile(Logical(11, 1), sSecond);
    CScriptedHealer& healer = Healer();

    EXPECT_FALSE(healer.FileQueueAnswered(0, 500));
    const Key first{kApp, kDir, 10, 1};
    healer.Ask(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(healer.ChunkCount(), 0u);
    healer.FileQueue(1);
    ASSERT_TRUE(healer.WaitForEnd(first));
    EXPECT_EQ(healer.Bytes(first), sFirst);

    healer.FileQueue(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t nBefore = healer.ChunkCount();
    const Key second{kApp, kDir, 11, 1};
    healer.Ask(second);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(healer.ChunkCount(), nBefore);
    // The hold limit passes: one chunk goes, the next one waits again.
    g_nClockOffsetMs.fetch_add(120000);
    ASSERT_TRUE(healer.WaitForChunks(nBefore + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(healer.ChunkCount(), nBefore + 1);
    healer.FileQueue(1);
    ASSERT_TRUE(healer.WaitForEnd(second));
    EXPECT_EQ(healer.Bytes(second), sSecond);
    healer.Complete();
    EXPECT_TRUE(NoneRunning());
}

// GrpComplete ends the send with requests still queued: they are not sent,
// and the answer carries the activity's error count.
TEST_F(ReplicSendHeal, GrpCompleteWithRequestsQueuedSendsNoneOfThem)
{
    for (int64_t nFile = 10; nFile <= 12; ++nFile)
        PutFile(Logical(nFile, 1), StoredBytes(70000, static_cast<int>(nFile)));
    CScriptedHealer& healer = Healer();
    const Key missing{kApp, kDir, 99, 1};
    healer.Ask(missing);
    ASSERT_TRUE(healer.WaitForEnd(missing));

    // The first file's first chunk is held; the two after it stay queued.
    EXPECT_FALSE(healer.FileQueueAnswered(0, 300));
    healer.Ask({kApp, kDir, 10, 1});
    healer.Ask({kApp, kDir, 11, 1});
    healer.Ask({kApp, kDir, 12, 1});
    const GrpComplete_Response_Msg done = healer.Complete();
    EXPECT_EQ(done.m_Error.m_nNumber, 0) << done.m_Error.m_sText;
    EXPECT_EQ(done.m_Header.m_nErrorCount, 1);
    healer.FileQueue(1);
    EXPECT_TRUE(NoneRunning());
    EXPECT_TRUE(healer.ChunksOf({kApp, kDir, 11, 1}).empty());
    EXPECT_TRUE(healer.ChunksOf({kApp, kDir, 12, 1}).empty());
}

// The data messages of a healer's side are not the sender's: the activity
// declines GrpFileData and GrpHealingFileCheck, so the dispatcher answers
// them (its fixed "QVERR_INVALID_OPERATION" of number 0, which the wire
// does not carry: test_groupmessages checks the text); the send goes on.
TEST_F(ReplicSendHeal, DataMessagesSentToTheSenderAreAnsweredByTheDispatcher)
{
    PutFile(Logical(10, 1), StoredBytes(5000, 8));
    CScriptedHealer& healer = Healer();
    ASSERT_EQ(Running(), 1);
    GrpFileData_Request_Msg data;
    data.m_Header.m_nAppId = kApp;
    data.m_Header.m_nDirId = kDir;
    data.m_Header.m_nFileId = 10;
    data.m_Header.m_nGenId = 1;
    data.m_Header.m_nDataLength = 4;
    GrpFileData_Response_Msg dataAnswer;
    EXPECT_TRUE(healer.Link().CallOperationWithin(&data, &dataAnswer, kGrpFileDataLast, 0, 10000));
    GrpHealingFileCheck_Request_Msg check;
    GrpHealingFileCheck_Response_Msg checkAnswer;
    EXPECT_TRUE(healer.Link().CallOperationWithin(&check, &checkAnswer, 0, 0, 10000));
    EXPECT_TRUE(checkAnswer.m_Items.empty());
    EXPECT_EQ(healer.ChunkCount(), 0u);
    EXPECT_EQ(Running(), 1);
    const Key key{kApp, kDir, 10, 1};
    healer.Ask(key);
    ASSERT_TRUE(healer.WaitForEnd(key));
    EXPECT_EQ(healer.ChunksOf(key).back().nOperation, kGrpFileDataLast);
    healer.Complete();
    EXPECT_TRUE(NoneRunning());
}

// A link that drops ends the activity; its set lock goes with it.
TEST_F(ReplicSendHeal, ALostLinkEndsTheSend)
{
    CScriptedHealer& healer = Healer();
    ASSERT_EQ(Running(), 1);
    healer.Close();
    EXPECT_TRUE(NoneRunning());
}

// A healer that keeps the link up and never answers the question for a
// chain file's base: the send gives the question up at the session call
// limit with the link closed, and ends as after a lost link.
TEST_F(ReplicSendHeal, ABaseQuestionNeverAnsweredEndsTheSendAtTheSessionLimit)
{
    PutFile(Logical(22, 1), StoredBytes(4000 - DeltaTailBytes().size(), 3, 0x8000, 10485761) + DeltaTailBytes());
    CScriptedHealer& healer = Healer();
    ASSERT_EQ(Running(), 1);
    healer.Silence(GrpHealingFileCheck_Request_Msg::MESSAGE_ID);
    SetGroupSessionCallTimeoutMs(300);
    healer.Ask({kApp, kDir, 22, 1});
    EXPECT_TRUE(NoneRunning());
    EXPECT_EQ(healer.HealingFileChecks(), 1);
    EXPECT_TRUE(ListenerWaitUntil([&] { return !healer.IsConnected(); }));
}

}  // namespace replicsendheal_pg
