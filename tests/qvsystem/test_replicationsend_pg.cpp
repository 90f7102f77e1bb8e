// The sending side of a set's replication against the real receive session
// of this process's group listener, over a real group link, on a database
// and a storage location of the test's own.  The set is sent as client 30 of
// account 3; the receive session the test opens on the link belongs to a
// mirror client (40 of account 4), so what arrives lands beside the source
// and the set oracle judges it there: every generation restores.
//
// The start's refusals are checked before any link is opened, a busy set
// is queued again, and a run that loses its link queues the same send with
// a not-before time ten minutes on (an injected clock); so does a run whose
// partner, a stand-in member, keeps the link up and stops answering.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "activity/replication/replicationsendactivity.h"
#include "api/apimanager.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/freezinggroupmember.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/overridesettings.h"
#include "common/recordinglibraryqueues.h"
#include "common/recordingmonitor.h"
#include "common/replicationsender.h"
#include "common/snapshotclock.h"
#include "common/storedfile.h"
#include "common/tcpforwarder.h"
#include "common/testrsakey.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/linkfile.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/groupmessages.h"
#include "group/groupreplicationstart.h"
#include "group/replicationdecision.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/groupreplicationstarter.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "replicationmemberfixture.h"
#include "serverlistenertest.h"
#include "sysrecords/storagedbfixture.h"
#include "system/chain/activitymanager.h"
#include "system/stores/clntdbbackuplist.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/settings.h"

namespace replicationsend_pg {

constexpr int64_t kSrcAcc = 3;
constexpr int64_t kSrcBox = 30;
constexpr int64_t kMirrorAcc = 4;
constexpr int64_t kMirrorBox = 40;
constexpr int64_t kSendSet = 2;
constexpr int64_t kPartner = 2;
constexpr int64_t kSendApp = 1;
constexpr int64_t kSendDir = 6;

// In the past of the real clock, so that a send queued again with its
// not-before time is due at once and the next case's ClearQueue takes it.
int64_t g_nFixedNow = 1500000000;
int64_t FixedSendClock()
{
    return g_nFixedNow;
}

// The logical path of generation nGen of file nFile in the set's directory
// of the client.
std::string GenerationPath(int64_t nAcc, int64_t nBox, int64_t nFile, int64_t nGen)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAcc, nBox, kSendSet, kSendApp, kSendDir, nFile, nGen);
    return sPath;
}

class ReplicationSend : public CReplicationMemberTest {
protected:
    ReplicationSend()
        : CReplicationMemberTest("(3, 'A3', 48), (4, 'A4', 48), (5, 'A5', 16)",
                                 "(30, 'A3', 'C30', 49), (40, 'A4', 'C40', 49), "
                                 "(31, 'A3', 'C31', 17), (50, 'A5', 'C50', 49)",
                                 2)
    {
    }
    void SetUp() override
    {
        CReplicationMemberTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, set_type) VALUES "
                              "(30, 2, 'Docs', 7)"));
        SetReplicationSendClock(&FixedSendClock);
        ClearQueue();
    }
    void TearDown() override
    {
        SetReplicationSendClock(nullptr);
        CReplicationMemberTest::TearDown();
    }
    void AfterReceivingEnded() override { ClearQueue(); }

    static void ClearQueue()
    {
        for (ReplicationRequest request; GetQvDirector().ReplicationNextRequest(request, false);)
            request = ReplicationRequest();
    }
    static std::vector<ReplicationRequest> Queued()
    {
        std::vector<ReplicationRequest> queued;
        GetQvDirector().ReplicationGetRequests(queued);
        return queued;
    }

    void SaveDescription(int64_t nAcc, int64_t nBox, int64_t nApp, int64_t nDir, const char* pszName,
                                int64_t nTime, uint64_t nFlags = 0)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, nAcc, nBox, kSendSet, nApp, nDir);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = pszName;
        desc.syncTime = nTime;
        desc.headerValue3 = 7;
        desc.flags = nFlags;
        CApiError error;
        PutDir(sPath);
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }

    // The source's set, its application and its directory described.
    void DescribeSource()
    {
        SaveDescription(kSrcAcc, kSrcBox, 0, 0, "Docs", 1000);
        SaveDescription(kSrcAcc, kSrcBox, kSendApp, 0, "C:", 900);
        SaveDescription(kSrcAcc, kSrcBox, kSendApp, kSendDir, "dir", 800);
    }
    // The source set: the set, its application and its directory described,
    // the stored files of the set's model written.
    deltachain::SStoredSet WriteSource(const deltachain::SSetOptions& options)
    {
        deltachain::SStoredSet set = deltachain::BuildSet(options);
        WriteDescribed(set);
        return set;
    }
    // The set's stored files written on the main location, the source
    // described.
    void WriteDescribed(const deltachain::SStoredSet& set)
    {
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        DescribeSource();
    }
    static deltachain::SSetOptions Options(int64_t nAcc, int64_t nBox)
    {
        deltachain::SSetOptions options;
        options.ids = {nAcc, nBox, kSendSet, kSendApp, kSendDir};
        options.files = 3;
        options.generations = 4;
        options.size = 9000;
        return options;
    }

    std::shared_ptr<CGroupConnection> Partner()
    {
        std::shared_ptr<CGroupConnection> handle;
        CApiError error;
        // One process is both members: the link goes to this server's own
        // listener, which answers as the partner would.
        EXPECT_TRUE(GroupConnectionPool().GetConnection(1, handle, error, false)) << error.m_sText;
        return handle;
    }
    // Opens the mirror client's receive session on the link.
    static CApiError OpenMirrorSession(Api_Manager& link)
    {
        GrpReplication_Request_Msg request;
        request.m_Header = replicationsender::SessionHeader(kMirrorAcc, "A4", kMirrorBox, "C40", kSendSet, "Docs");
        GrpReplication_Response_Msg response;
        link.CallOperation(&request, &response, kGrpReplicationReceive, 0);
        return response.m_Error;
    }
    std::shared_ptr<ReplicationSendActivity> StartRun(const std::shared_ptr<CGroupConnection>& pConnection)
    {
        auto pActivity = std::make_shared<ReplicationSendActivity>(kSrcAcc, kSrcBox, kSendSet, kPartner, "Docs",
                                                                   pConnection, nullptr);
        CApiError error;
        EXPECT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        return pActivity;
    }
    // One run of the send on a link of its own: the mirror client's receive
    // session opened, the run started and waited for.  The link lives as
    // long as the result; pActivity stays empty (after a failure) unless
    // the run ended.
    struct SSendRun {
        std::shared_ptr<CGroupConnection> pConnection;
        std::shared_ptr<ReplicationSendActivity> pActivity;
    };
    SSendRun SendOnce()
    {
        SSendRun run;
        run.pConnection = Partner();
        if (!run.pConnection)
            return run;
        const CApiError opened = OpenMirrorSession(*run.pConnection->Link());
        EXPECT_EQ(opened.m_nNumber, 0) << opened.m_sText;
        if (opened.m_nNumber != 0)
            return run;
        std::shared_ptr<ReplicationSendActivity> pActivity = StartRun(run.pConnection);
        if (NoneRunning())
            run.pActivity = pActivity;
        else
            ADD_FAILURE() << "the send run did not end";
        return run;
    }
    bool NoneRunning()
    {
        return ListenerWaitUntil([this] {
            return m_Activities.CountActivitiesOfType(ReplicationSendActivity::kActivityType) == 0 &&
                   m_Activities.CountActivitiesOfType(148) == 0;
        });
    }

};

TEST_F(ReplicationSend, TheStartRefusesBeforeAnyLinkAndQueuesABusySet)
{
    struct Case {
        int64_t nAcc, nBox, nMember;
        const char* pszKey;
    };
    // Own member id first, then the account's share before the client's,
    // then a client named under another account.
    const Case cases[] = {
        {kSrcAcc, kSrcBox, 1, "QVERR_GROUP_REPLICATE_ON_SAME_ID"},
        {5, 50, kPartner, "QVERR_GROUP_ACCOUNT_NOT_SHARED"},
        {kSrcAcc, 31, kPartner, "QVERR_GROUP_CLIENT_NOT_SHARED"},
        {kSrcAcc, 999, kPartner, "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {kMirrorAcc, kSrcBox, kPartner, "RODOZIRIZ_CONFIGURATION_ERR"},
    };
    for (const Case& c : cases) {
        CApiError error;
        EXPECT_FALSE(StartReplicationSend(m_Activities, c.nAcc, c.nBox, kSendSet, c.nMember, error)) << c.pszKey;
        EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszKey << ": " << error.m_sText;
    }
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(GroupConnectionPool().UserCounts(kPartner).empty());

    // A set marked for deletion is not offered.
    SaveDescription(kSrcAcc, kSrcBox, 0, 0, "Docs", 1000, 0x2);
    CApiError marked;
    EXPECT_FALSE(StartReplicationSend(m_Activities, kSrcAcc, kSrcBox, kSendSet, kPartner, marked));
    EXPECT_TRUE(HasKey(marked, "QVERR_GROUP_BACKUP_SET_MARKED_FOR_DEL")) << marked.m_sText;

    // A set another activity holds: true, the send queued at the back once,
    // and nothing started.
    SaveDescription(kSrcAcc, kSrcBox, 0, 0, "Docs", 1000);
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError lockError;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kSrcAcc, kSrcBox, kSendSet, kLockModeReadWrite, 22, "test", pHeld,
                                              lockError, -1))
        << lockError.m_sText;
    for (int i = 0; i < 2; ++i) {
        CApiError busy;
        EXPECT_TRUE(StartReplicationSend(m_Activities, kSrcAcc, kSrcBox, kSendSet, kPartner, busy)) << busy.m_sText;
    }
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{kSrcAcc, kSrcBox, kSendSet, 3, kPartner}}));
    EXPECT_EQ(Queued().front().nNotBefore, 0);
    EXPECT_EQ(m_Activities.CountActivitiesOfType(ReplicationSendActivity::kActivityType), 0);
}

TEST(ReplicationSendDecision, TheStatesHereAndAtThePartnerDecideWhatIsDone)
{
    struct Case {
        int64_t nLocalTime, nLocalFlags, nPeerTime, nPeerFlags;
        int nExpected;
    };
    const Case cases[] = {
        {5, 0, 5, 0, 0},          // equal: nothing
        {6, 0, 5, 0, 3},          // newer here: send
        {4, 0, 5, 0, 2},          // older here: have it sent here
        {5, 0, 5, 0x40, 3},       // the partner's copy is incomplete: send
        {5, 0x40, 5, 0, 2},       // the copy here is incomplete
        {5, 0, 5, 0x02, 1},       // marked deleted at the partner
        {6, 0x100, 5, 0, 1},      // only a deleted row here, newer
        {6, 0, 5, 0x100, 3},      // only a deleted row there, older
        {4, 0, 5, 0x100, 0},
        {6, 0x100, 5, 0x100, 0},
        {5, 0x200, 5, 0, 5},      // a description that did not load
        {5, 0, 5, 0x202, 5},
    };
    for (const Case& c : cases) {
        GrpBackupSetList local;
        local.m_nSetTime = c.nLocalTime;
        local.m_nSetFlags = c.nLocalFlags;
        GrpBackupSetList peer;
        peer.m_nSetTime = c.nPeerTime;
        peer.m_nSetFlags = c.nPeerFlags;
        EXPECT_EQ(DecideReplicationAction(local, peer), c.nExpected)
            << c.nLocalTime << "/" << c.nLocalFlags << " vs " << c.nPeerTime << "/" << c.nPeerFlags;
    }
}

TEST_F(ReplicationSend, EveryGenerationOfTheSetRestoresAtThePartnerAndTheSizesAreQueuedAtTheFront)
{
    const deltachain::SStoredSet source = WriteSource(Options(kSrcAcc, kSrcBox));
    // Asked to read from a snapshot of storage that no array holds: the run
    // goes on on the main storage with two warnings.
    m_Settings.SetLong(configid::kSnapshotCopies, 1);
    CTestSnapshotClock clock;
    // The directory's time-push file goes too.
    {
        CZekStub stub(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(stub.Open(kSrcAcc, kSrcBox, kSendSet, kSendApp, kSendDir, error, 0, 1234567,
                              extendfs::g_DefaultScanModeInfo))
            << error.m_sText;
    }
    // A native-size entry queued earlier is replaced at the front.
    GetQvDirector().ReplicationPutRequest({9, 9, 9, 3, kPartner}, false);
    GetQvDirector().ReplicationPutRequest({kSrcAcc, kSrcBox, kSendSet, 4, kPartner}, false);

    SSendRun run = SendOnce();
    ASSERT_TRUE(run.pActivity);

    EXPECT_EQ(run.pActivity->GetErrorCount(), 0);
    EXPECT_EQ(run.pActivity->GetWarningCount(), 2);
    CApiError last;
    run.pActivity->GetLastError(last);
    CApiError mainStorage;
    SetKeyError(mainStorage, 0x201, "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING", "x");
    EXPECT_EQ(last.m_nNumber, mainStorage.m_nNumber) << last.m_sText;
    const deltachain::SStoredSet mirror = deltachain::BuildSet(Options(kMirrorAcc, kMirrorBox));
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    const ReplicationSendActivity::SentCounters sent = run.pActivity->Counters();
    EXPECT_EQ(sent.nRegularFiles + sent.nDeltaFiles + sent.nLibraryFiles, 12);
    EXPECT_EQ(sent.nLibraryFiles, 0);
    EXPECT_GT(sent.nDeltaFiles, 0);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "0\n");
    CZekStub mirrorStub(&g_sPathManager);
    EXPECT_EQ(mirrorStub.ReadPushTime(kMirrorAcc, kMirrorBox, kSendSet, kSendApp, kSendDir, 0,
                                      extendfs::g_DefaultScanModeInfo),
              1234567u);
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{kSrcAcc, kSrcBox, kSendSet, 4, kPartner},
                                                         {9, 9, 9, 3, kPartner}}));

    // A second run finds nothing lacking and sends nothing.
    SSendRun second = SendOnce();
    ASSERT_TRUE(second.pActivity);
    EXPECT_EQ(second.pActivity->Counters().nBytes, 0);
    EXPECT_EQ(second.pActivity->GetErrorCount(), 0);
}

// The newer generations come in a later run: each is sent as it is stored,
// as a delta of its base: the oldest after the partner confirmed it holds
// its base, the next after its base went out in the same run.
TEST_F(ReplicationSend, ALaterRunSendsStoredDeltasOfBasesThePartnerConfirmedOrJustGot)
{
    const deltachain::SStoredSet source = WriteSource(Options(kSrcAcc, kSrcBox));
    std::vector<std::pair<std::string, std::string>> held;
    for (const deltachain::SSetFile& file : source.files) {
        for (int64_t nGen : {3, 4}) {
            held.emplace_back(Physical(GenerationPath(kSrcAcc, kSrcBox, file.chain.ids[5], nGen)),
                              Path("held_" + std::to_string(held.size())));
        }
    }
    for (const auto& [sStored, sAside] : held)
        std::filesystem::rename(sStored, sAside);
    SSendRun first = SendOnce();
    ASSERT_TRUE(first.pActivity);
    EXPECT_EQ(first.pActivity->Counters().nRegularFiles + first.pActivity->Counters().nDeltaFiles, 6);

    for (const auto& [sStored, sAside] : held)
        std::filesystem::rename(sAside, sStored);
    SSendRun second = SendOnce();
    ASSERT_TRUE(second.pActivity);
    EXPECT_EQ(second.pActivity->GetErrorCount(), 0);
    const ReplicationSendActivity::SentCounters sent = second.pActivity->Counters();
    EXPECT_EQ(sent.nDeltaFiles, 6);
    EXPECT_EQ(sent.nRegularFiles, 0);
    const deltachain::SStoredSet mirror = deltachain::BuildSet(Options(kMirrorAcc, kMirrorBox));
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

// A client-level run sends the client's database dumps: each name asked
// once with all its backup times, what the partner lacks sent whole (an
// empty dump too); a complete client-level run queues nothing.
TEST_F(ReplicationSend, TheClientLevelSendsTheDumpsThePartnerLacks)
{
    auto dump = [](const std::string& sName, uint32_t nTime, size_t nSize) {
        std::string s = StoredHeaderBytes(23, 0, nSize, sName);
        for (size_t n = 0; n < 4; ++n)
            s[51 + n] = static_cast<char>((nTime >> (8 * n)) & 0xFF);
        while (s.size() < nSize)
            s.push_back(static_cast<char>(s.size() % 13));
        return s;
    };
    std::string sClient;
    g_sPathManager.GetSetPath(sClient, kSrcAcc, kSrcBox);
    const uint32_t nTime = 1800000000;
    PutFile(sClient + "dump_a", dump("db.sqlite", nTime, 70000));
    PutFile(sClient + "dump_b", dump("db.sqlite", nTime + 60, 40000));
    PutFile(sClient + "dump_c", dump("a.db", nTime + 120, 0));
    auto listed = [](int64_t nAcc, int64_t nBox) {
        CClntDBBackupList list;
        list.Load(nAcc, nBox);
        std::vector<ClntDBBackupEntry> dumps;
        list.CopyEntries(dumps);
        std::set<std::pair<std::string, int64_t>> out;
        for (const ClntDBBackupEntry& entry : dumps)
            out.emplace(entry.sName, entry.nBackupTime);
        return out;
    };
    ASSERT_EQ(listed(kSrcAcc, kSrcBox).size(), 3u);

    std::shared_ptr<CGroupConnection> pConnection = Partner();
    GrpReplication_Request_Msg request;
    request.m_Header.m_nAccId = kMirrorAcc;
    request.m_Header.m_sAccountNum = "A4";
    request.m_Header.m_nBoxId = kMirrorBox;
    request.m_Header.m_sBoxSnum = "C40";
    request.m_Header.m_nReqId = kGrpDatabaseDumpsReqId;
    request.m_Header.m_sSetName = "C40";
    GrpReplication_Response_Msg response;
    pConnection->Link()->CallOperation(&request, &response, kGrpReplicationReceive, 0);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    {
        auto pActivity = std::make_shared<ReplicationSendActivity>(kSrcAcc, kSrcBox, kGrpDatabaseDumpsReqId,
                                                                   kPartner, "C30", pConnection, nullptr);
        CApiError error;
        ASSERT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        ASSERT_TRUE(ListenerWaitUntil([this] {
            return m_Activities.CountActivitiesOfType(ReplicationSendActivity::kActivityType) == 0;
        }));
        EXPECT_EQ(pActivity->GetErrorCount(), 0);
        EXPECT_EQ(pActivity->Counters().nRegularFiles, 3);
        EXPECT_EQ(pActivity->Counters().nBytes, 70000 + 40000 + StoredHeaderBytes(23, 0, 0, "a.db").size());
    }
    // The dump session lasts as long as its link.
    pConnection->Link()->Close(true);
    pConnection.reset();
    ASSERT_TRUE(NoneRunning());
    EXPECT_EQ(listed(kMirrorAcc, kMirrorBox), listed(kSrcAcc, kSrcBox));
    EXPECT_TRUE(Queued().empty());
}

// A link cut in the middle of a large file: the run is queued again and
// the partner keeps the part it got.  The next run continues that file at
// the partner's block (its resume row) rather than sending it again.
class ReplicationSendCut : public ReplicationSend {
protected:
    void CutAndSendAgain()
    {
        deltachain::SSetOptions options = Options(kSrcAcc, kSrcBox);
        options.files = 1;
        options.generations = 1;
        options.size = 48 * 1024 * 1024;
        options.blockSize = 65536;
        WriteSource(options);
        CTcpForwarder forwarder("127.0.0.1", m_pListener->Port());
        ASSERT_TRUE(forwarder.Start());
        m_Settings.SetLong(configid::kGroupPort, forwarder.Port());

        std::shared_ptr<CGroupConnection> pConnection = Partner();
        ASSERT_TRUE(pConnection);
        ASSERT_EQ(OpenMirrorSession(*pConnection->Link()).m_nNumber, 0);
        // The link goes at 40 of the file's 48 MiB at the latest, so the file
        // never completes however the machine's load spreads the work; the
        // receiver has saved its row by then (or saves it as it gives the
        // file up), and the test cuts at once when it sees it.
        forwarder.CutAfterClientBytes(40ull * 1024 * 1024);
        std::shared_ptr<ReplicationSendActivity> pFirst = StartRun(pConnection);
        ASSERT_TRUE(ListenerWaitUntil(
            [this] { return m_Db.Query("SELECT count(*) FROM replication_resume") == "1\n"; },
            std::chrono::seconds(150)));
        forwarder.Cut();
        ASSERT_TRUE(NoneRunning());
        pConnection.reset();
        ASSERT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "1\n");
        const std::vector<ReplicationRequest> queued = Queued();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued.front().nNotBefore, g_nFixedNow + ReplicationSendActivity::kRetryDelaySeconds);
        EXPECT_GT(std::stoll(m_Db.Query("SELECT seq_id FROM replication_resume")), 0);

        forwarder.Restore();
        SSendRun second = SendOnce();
        ASSERT_TRUE(second.pActivity);
        EXPECT_EQ(second.pActivity->GetErrorCount(), 0);
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "0\n");
        deltachain::SSetOptions mirrored = options;
        mirrored.ids = Options(kMirrorAcc, kMirrorBox).ids;
        const deltachain::SStoredSet mirror = deltachain::BuildSet(mirrored);
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1"));
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
        // Only what the partner lacked went out the second time.
        EXPECT_LT(second.pActivity->Counters().nBytes, static_cast<int64_t>(options.size));
    }
};

TEST_F(ReplicationSendCut, AFileCutOffByALostLinkIsContinuedByTheNextRun)
{
    CutAndSendAgain();
}

// A delta with its private-file values cut once the partner saved its
// resume row, stored (kind 8) or rebuilt against a base (kind 9): the row
// gives the base first, so the next run finds the base it sends against and
// continues the partner's temporary file instead of sending the delta again
// from its first block.
class ReplicationSendTableCut : public ReplicationSendCut {
protected:
    void CutTableDeltaAndSendAgain(bool bRebuilt)
    {
        constexpr int64_t kTableFile = 7;
        const Bytes small = deltachain::SimilarGenerations(65536, 1, 65536, 11).front();
        const Bytes large = deltachain::SimilarGenerations(48 * 1024 * 1024, 1, 65536, 12).front();
        deltachain::SStoredSet source;
        deltachain::SStoredSet mirror;
        for (int64_t nAcc : {kSrcAcc, kMirrorAcc}) {
            deltachain::SChainOptions chain;
            chain.blockSize = 65536;
            chain.ids = {nAcc, nAcc == kSrcAcc ? kSrcBox : kMirrorBox, kSendSet, kSendApp, kSendDir, kTableFile};
            deltachain::SSetFile file;
            if (bRebuilt) {
                // Two masters: the second, over 10 MiB, is rebuilt against the
                // first, which the partner holds.
                file.chain = deltachain::BuildChain({small}, chain);
                chain.firstGeneration = 2;
                chain.firstBackupTime += 86400;
                file.chain.files.push_back(deltachain::BuildChain({large}, chain).files.front());
            } else {
                file.chain = deltachain::BuildChain({small, large}, chain);
            }
            file.listed[1] = small;
            file.listed[2] = large;
            (nAcc == kSrcAcc ? source : mirror).files.push_back(file);
        }
        ASSERT_NO_FATAL_FAILURE(WriteDescribed(source));
        CTcpForwarder forwarder("127.0.0.1", m_pListener->Port());
        ASSERT_TRUE(forwarder.Start());
        m_Settings.SetLong(configid::kGroupPort, forwarder.Port());

        // The partner first gets the base alone.
        const std::string sDelta = Physical(GenerationPath(kSrcAcc, kSrcBox, kTableFile, 2));
        const std::string sAside = Path("delta_aside");
        std::filesystem::rename(sDelta, sAside);
        SSendRun baseSent = SendOnce();
        ASSERT_TRUE(baseSent.pActivity);
        EXPECT_EQ(baseSent.pActivity->GetErrorCount(), 0);
        baseSent.pConnection.reset();
        std::filesystem::rename(sAside, sDelta);
        ASSERT_TRUE(m_Db.Exec("INSERT INTO private_files (account_id, box_id, req_id, dir_id, file_id, gen_id, "
                              "backup_time, file_size, full_sig, first_sig) VALUES (3, 30, 2, 6, 7, 2, 1700086400, " +
                              std::to_string(large.size()) +
                              ", '\\x0102030405060708090a0b0c0d0e0f10', '\\x2122232425262728292a2b2c2d2e2f30')"));

        std::shared_ptr<CGroupConnection> pCutRun = Partner();
        ASSERT_EQ(OpenMirrorSession(*pCutRun->Link()).m_nNumber, 0);
        // As in the plain file's cut: the link goes at 40 MiB at the latest,
        // so the delta never completes before the test has seen its row.
        forwarder.CutAfterClientBytes(40ull * 1024 * 1024);
        StartRun(pCutRun);
        ASSERT_TRUE(ListenerWaitUntil(
            [this] {
                return m_Db.Query("SELECT count(*) FROM replication_resume WHERE gen_id = 2 AND seq_id > 0") == "1\n";
            },
            std::chrono::seconds(150)));
        forwarder.Cut();
        ASSERT_TRUE(NoneRunning());
        pCutRun.reset();
        ASSERT_EQ(m_Db.Query("SELECT file_type, length(extra_data) FROM replication_resume"),
                  (bRebuilt ? "9" : "8") + std::string("|40\n"));
        const std::string sTemp = m_Db.Query("SELECT temp_name FROM replication_resume");
        struct stat partial {};
        ASSERT_EQ(::stat(sTemp.substr(0, sTemp.size() - 1).c_str(), &partial), 0) << sTemp;

        forwarder.Restore();
        SSendRun resumed = SendOnce();
        ASSERT_TRUE(resumed.pActivity);
        EXPECT_EQ(resumed.pActivity->GetErrorCount(), 0);
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "0\n");
        struct stat stored {};
        ASSERT_EQ(::stat(Physical(GenerationPath(kMirrorAcc, kMirrorBox, kTableFile, 2)).c_str(), &stored), 0);
        EXPECT_EQ(stored.st_ino, partial.st_ino);
        EXPECT_EQ(resumed.pActivity->Counters().nDeltaFiles, 1);
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1"));
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    }
};

TEST_F(ReplicationSendTableCut, AStoredTableDeltaCutOffIsContinuedAgainstTheBaseItsResumeRowNames)
{
    CutTableDeltaAndSendAgain(false);
}

TEST_F(ReplicationSendTableCut, ARebuiltTableDeltaCutOffIsContinuedAgainstTheBaseItsResumeRowNames)
{
    CutTableDeltaAndSendAgain(true);
}

// A second master generation of a file whose first the partner holds: only
// above 10 MiB are the file's older generations searched for a base, which
// the partner confirms; the large file goes as a rebuilt delta of it, the
// small one whole.
TEST_F(ReplicationSend, OnlyAFileAboveTenMebibytesIsRebuiltAgainstABaseThePartnerHolds)
{
    struct Sized {
        int64_t nFile;
        size_t nSize;
    };
    const Sized sizes[] = {{7, 9 * 1024 * 1024}, {8, 11 * 1024 * 1024}};
    deltachain::SStoredSet source;
    deltachain::SStoredSet mirror;
    for (const Sized& sized : sizes) {
        const std::vector<Bytes> plain = deltachain::SimilarGenerations(sized.nSize, 2, 65536, 3);
        for (int64_t nAcc : {kSrcAcc, kMirrorAcc}) {
            deltachain::SChainOptions first;
            first.blockSize = 65536;
            first.ids = {nAcc, nAcc == kSrcAcc ? kSrcBox : kMirrorBox, kSendSet, kSendApp, kSendDir, sized.nFile};
            deltachain::SChainOptions second = first;
            second.firstGeneration = 2;
            second.firstBackupTime = first.firstBackupTime + 86400;
            deltachain::SSetFile file;
            file.chain = deltachain::BuildChain({plain[0]}, first);
            file.chain.files.push_back(deltachain::BuildChain({plain[1]}, second).files.front());
            file.listed[1] = plain[0];
            file.listed[2] = plain[1];
            (nAcc == kSrcAcc ? source : mirror).files.push_back(file);
        }
    }
    ASSERT_NO_FATAL_FAILURE(WriteDescribed(source));

    // The partner first gets generation 1 of each.
    std::vector<std::pair<std::string, std::string>> held;
    for (const Sized& sized : sizes) {
        held.emplace_back(Physical(GenerationPath(kSrcAcc, kSrcBox, sized.nFile, 2)),
                          Path("held_" + std::to_string(sized.nFile)));
        std::filesystem::rename(held.back().first, held.back().second);
    }
    SSendRun baseRun = SendOnce();
    ASSERT_TRUE(baseRun.pActivity);

    for (const auto& [sStored, sAside] : held)
        std::filesystem::rename(sAside, sStored);
    SSendRun second = SendOnce();
    ASSERT_TRUE(second.pActivity);
    EXPECT_EQ(second.pActivity->GetErrorCount(), 0);
    const ReplicationSendActivity::SentCounters sent = second.pActivity->Counters();
    EXPECT_EQ(sent.nRegularFiles, 1);  // the 9 MiB file, whole
    EXPECT_EQ(sent.nDeltaFiles, 1);    // the 11 MiB file, against generation 1
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

// The 10 MiB limit of the base search, at and one byte over it, for each of
// the two sizes it looks at: the stored file's length (a file of distinct
// blocks, its stream a little shorter) and the header's stream size (a file
// of few distinct blocks whose repeats are stored as references, so the
// stored file is small).  Each file's second master goes whole at the limit
// and as a delta of the first, which the partner holds, over it.
TEST_F(ReplicationSend, TheBaseSearchStartsOneByteAboveTenMebibytesOfStoredOrStreamSize)
{
    constexpr size_t kLimit = 10485760;
    constexpr size_t kBlock = 65536;
    struct Boundary {
        int64_t nFile;
        bool bStoredLength;  // else the stream size is at the limit or over
        size_t nSize;
        bool bRebuiltOnBase;
    };
    const Boundary cases[] = {
        {7, true, kLimit, false}, {8, true, kLimit + 1, true}, {9, false, kLimit, false}, {10, false, kLimit + 1, true}};
    auto options = [](int64_t nAcc, int64_t nFile, int64_t nGeneration, bool bRedirects) {
        deltachain::SChainOptions o;
        o.blockSize = kBlock;
        o.redirects = bRedirects;
        o.ids = {nAcc, nAcc == kSrcAcc ? kSrcBox : kMirrorBox, kSendSet, kSendApp, kSendDir, nFile};
        o.firstGeneration = nGeneration;
        o.firstBackupTime = 1700000000 + (nGeneration - 1) * 86400;
        return o;
    };
    deltachain::SStoredSet source;
    deltachain::SStoredSet mirror;
    for (const Boundary& c : cases) {
        Bytes second;
        if (c.bStoredLength) {
            // Distinct blocks; the plain size that gives the stored length.
            const Bytes pattern = deltachain::SimilarGenerations(kLimit + kBlock, 1, kBlock, 20 + c.nFile).front();
            size_t nPlain = c.nSize - 4096;
            for (int nTry = 0; nTry < 6; ++nTry) {
                second.assign(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(nPlain));
                const size_t nStored =
                    deltachain::StoredFileBytes(deltachain::BuildChain({second}, options(kSrcAcc, c.nFile, 2, false))
                                                    .files.front())
                        .size();
                if (nStored == c.nSize)
                    break;
                nPlain = nPlain + c.nSize - nStored;
            }
            ASSERT_EQ(deltachain::StoredFileBytes(
                          deltachain::BuildChain({second}, options(kSrcAcc, c.nFile, 2, false)).files.front())
                          .size(),
                      c.nSize)
                << c.nFile;
            ASSERT_LT(second.size(), kLimit);
        } else {
            // Eight distinct blocks over and over.
            const Bytes pattern = deltachain::SimilarGenerations(8 * kBlock, 1, kBlock, 20 + c.nFile).front();
            for (size_t n = 0; n < c.nSize; ++n)
                second.push_back(pattern[n % pattern.size()]);
        }
        Bytes first = second;
        first[first.size() / 2] ^= 0x5A;
        for (int64_t nAcc : {kSrcAcc, kMirrorAcc}) {
            deltachain::SSetFile file;
            file.chain = deltachain::BuildChain({first}, options(nAcc, c.nFile, 1, !c.bStoredLength));
            file.chain.files.push_back(
                deltachain::BuildChain({second}, options(nAcc, c.nFile, 2, !c.bStoredLength)).files.front());
            file.listed[1] = first;
            file.listed[2] = second;
            (nAcc == kSrcAcc ? source : mirror).files.push_back(file);
        }
    }
    ASSERT_NO_FATAL_FAILURE(WriteDescribed(source));
    for (const Boundary& c : cases) {
        if (c.bStoredLength) {
            ASSERT_EQ(std::filesystem::file_size(Physical(GenerationPath(kSrcAcc, kSrcBox, c.nFile, 2))), c.nSize);
        }
    }

    // The partner first gets the first master of each.
    for (const Boundary& c : cases)
        std::filesystem::rename(Physical(GenerationPath(kSrcAcc, kSrcBox, c.nFile, 2)),
                                Path("aside_" + std::to_string(c.nFile)));
    SSendRun baseRun = SendOnce();
    ASSERT_TRUE(baseRun.pActivity);
    baseRun.pConnection.reset();
    for (const Boundary& c : cases)
        std::filesystem::rename(Path("aside_" + std::to_string(c.nFile)),
                                Physical(GenerationPath(kSrcAcc, kSrcBox, c.nFile, 2)));

    SSendRun second = SendOnce();
    ASSERT_TRUE(second.pActivity);
    EXPECT_EQ(second.pActivity->GetErrorCount(), 0);
    for (const Boundary& c : cases) {
        extendfs::CDataHeader header;
        CApiError error;
        ASSERT_TRUE(LoadFileHeaderByPath(GenerationPath(kMirrorAcc, kMirrorBox, c.nFile, 2), header, error, 0, nullptr))
            << c.nFile << ": " << error.m_sText;
        EXPECT_EQ(header.fileFlags & 0xC000, c.bRebuiltOnBase ? 0x4000u : 0x8000u) << c.nFile;
    }
    EXPECT_EQ(second.pActivity->Counters().nRegularFiles, 2);
    EXPECT_EQ(second.pActivity->Counters().nDeltaFiles, 2);
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

// A regular file goes as it is stored; a link to a library file goes
// through the library sender, which (the partner here offering no library
// file of its own) sends the library file's data with it.
TEST_F(ReplicationSend, RegularFilesAndLibraryLinksArriveAsTheyAreStored)
{
    auto stored = [](size_t nSize, int nSeed, uint32_t nFlags, int32_t nLinkId) {
        std::string s = StoredHeaderBytes(23, nFlags, nSize, "f.bin");
        for (size_t n = 0; n < 4; ++n)
            s[55 + n] = static_cast<char>((static_cast<uint32_t>(nLinkId) >> (8 * n)) & 0xFF);
        for (size_t i = s.size(); i < nSize; ++i)
            s.push_back(static_cast<char>((i * 7 + static_cast<size_t>(nSeed)) % 251));
        return s;
    };
    DescribeSource();
    const std::string sRegular = stored(70000, 1, 0, 0);
    PutFile(GenerationPath(kSrcAcc, kSrcBox, 10, 1), sRegular);
    PutFile(GenerationPath(kSrcAcc, kSrcBox, 13, 1), stored(50000, 0, 0x20000, 77).substr(0, 89));
    std::string sLibrary;
    g_sPathManager.GetIdDirName(sLibrary, 0, 0, 77);
    PutFile(sLibrary, stored(50000, 3, 0, 0));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, full_sig, first_sig, file_size) VALUES "
                          "(77, NULL, NULL, 50000)"));

    CRecordingMonitor monitor;
    SetMonitorLogTarget(&monitor);
    SSendRun run = SendOnce();
    ResetMonitorLogTarget(&monitor);
    ASSERT_TRUE(run.pActivity);
    EXPECT_EQ(run.pActivity->GetErrorCount(), 0);
    const ReplicationSendActivity::SentCounters sent = run.pActivity->Counters();
    // The link counts as a library file although its data went with it.
    EXPECT_EQ(sent.nRegularFiles, 1);
    EXPECT_EQ(sent.nRegularSize, 70000);
    EXPECT_EQ(sent.nLibraryFiles, 1);
    EXPECT_EQ(sent.nLibrarySize, 50000);
    // The activity's monitor record holds library, regular and delta sizes
    // and the bytes sent, then the counts by kind; a sent file refreshes the
    // progress line (at most once a second), which carries them.
    SysMonitorLogList figures;
    run.pActivity->GetMonitorInfo(figures);
    EXPECT_EQ(figures.m_dCounter1, 50000.0);
    EXPECT_EQ(figures.m_dCounter2, 70000.0);
    EXPECT_EQ(figures.m_dCounter3, 0.0);
    EXPECT_EQ(figures.m_dCounter4, static_cast<double>(sent.nBytes));
    EXPECT_EQ(figures.m_nValue1, 1);
    EXPECT_EQ(figures.m_nValue2, 1);
    EXPECT_EQ(figures.m_nValue3, 0);
    bool bCarried = false;
    for (const SysMonitorLogList& line : monitor.LinesOf(run.pActivity->GetActivityId()))
        bCarried = bCarried || (line.m_nKind == kMonitorKindProgress && line.m_dCounter4 > 0);
    EXPECT_TRUE(bCarried);
    // The session's row: two files, each size under its own kind's column,
    // the bytes sent; a sent file is no new file of the client's.
    EXPECT_EQ(m_Db.Query("SELECT files, new_files, online_amount, new_amount, lib_amount, qvdelta_amount, "
                         "transmit_amount = " + std::to_string(sent.nBytes) +
                         " FROM connection_log WHERE session_id = " + std::to_string(run.pActivity->GetActivityId())),
              "2|0|70000|0|50000|0|t\n");
    EXPECT_TRUE(ReadFile(GenerationPath(kMirrorAcc, kMirrorBox, 10, 1)) == sRegular);
    extendfs::CDataHeader linked;
    CApiError error;
    ASSERT_TRUE(LoadFileHeaderByPath(GenerationPath(kMirrorAcc, kMirrorBox, 13, 1), linked, error, 0, nullptr))
        << error.m_sText;
    EXPECT_EQ(linked.fileSize, 50000u);
    EXPECT_GT(ReadFile(GenerationPath(kMirrorAcc, kMirrorBox, 13, 1)).size(), 89u);  // not the link's stub alone
}

// A small file kept in the directory's file store reaches the partner's
// store; once the source's store can no longer be read, the directory is not
// offered, so the partner keeps the file rather than deleting it as no
// longer listed.
TEST_F(ReplicationSend, ADirectoryWhoseFileStoreCannotBeReadIsNotOfferedAndThePartnerKeepsItsSmallFiles)
{
    WriteSource(Options(kSrcAcc, kSrcBox));
    const std::string sSmall = StoredHeaderBytes(23, 0, 300, "small.txt") + std::string(300, 'x');
    std::string sStorePath;
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kSrcAcc, kSrcBox, kSendSet, kSendApp, kSendDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(30, 1, sSmall.data(), static_cast<int32_t>(sSmall.size()), error))
            << error.m_sText;
        sStorePath = store.GetPath();
        ASSERT_TRUE(store.CloseAndCompact(error)) << error.m_sText;
    }
    auto mirrorHolds = [] {
        CFileStore store(&g_sPathManager);
        CApiError error;
        return store.Open(kMirrorAcc, kMirrorBox, kSendSet, kSendApp, kSendDir, error, CFileStore::MODE_READ) &&
               store.IsOpen() && store.HasEntry(30, 1);
    };
    SSendRun first = SendOnce();
    ASSERT_TRUE(first.pActivity);
    EXPECT_EQ(first.pActivity->GetErrorCount(), 0);
    ASSERT_TRUE(mirrorHolds());

    // The source's store loses its header.
    std::string sStoreFile;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("loc1/data")))
        if (entry.is_regular_file() && entry.path().filename() == std::filesystem::path(sStorePath).filename() &&
            entry.path().string().find("/1/3/30/") != std::string::npos)
            sStoreFile = entry.path().string();
    ASSERT_FALSE(sStoreFile.empty()) << sStorePath;
    {
        std::fstream damage(sStoreFile, std::ios::in | std::ios::out | std::ios::binary);
        damage.write("garbage!garbage!", 16);
    }
    SSendRun second = SendOnce();
    ASSERT_TRUE(second.pActivity);
    CApiError last;
    second.pActivity->GetLastError(last);
    CApiError skipped;
    SetKeyError(skipped, 0x301, "QVERR_REPLICATION_LEVEL_SKIPPED");
    EXPECT_EQ(last.m_nNumber, skipped.m_nNumber) << last.m_sText;
    EXPECT_TRUE(mirrorHolds());
}

TEST_F(ReplicationSend, ARunThatLosesItsLinkIsQueuedAgainWithItsNotBeforeTime)
{
    WriteSource(Options(kSrcAcc, kSrcBox));
    std::shared_ptr<CGroupConnection> pConnection = Partner();
    ASSERT_TRUE(pConnection);
    ASSERT_EQ(OpenMirrorSession(*pConnection->Link()).m_nNumber, 0);
    pConnection->Link()->Close(true);
    ASSERT_TRUE(ListenerWaitUntil([&] { return !pConnection->IsConnected(); }));
    std::shared_ptr<ReplicationSendActivity> pActivity = StartRun(pConnection);
    ASSERT_TRUE(NoneRunning());

    const std::vector<ReplicationRequest> queued = Queued();
    ASSERT_EQ(queued, (std::vector<ReplicationRequest>{{kSrcAcc, kSrcBox, kSendSet, 3, kPartner}}));
    EXPECT_EQ(queued.front().nNotBefore, g_nFixedNow + ReplicationSendActivity::kRetryDelaySeconds);
    EXPECT_EQ(pActivity->GetCompletionCode() < 0, true);
}

}  // namespace replicationsend_pg

namespace replicationsend_pg {

// The application's first directory bucket lies on a second storage
// location behind a link, and that location's copy can no longer be read:
// the application's listing misses directory 6.  The application is not
// offered (an error says so) rather than offered without it, so the partner
// keeps directory 6 and every generation in it.
TEST_F(ReplicationSend, AnApplicationThatCannotBeListedWholeIsNotOfferedAndThePartnerKeepsItsFiles)
{
    std::filesystem::create_directories(Path("loc2/data"));
    auto* pFirstLocation = new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 0);
    auto* pSecondLocation = new extendfs::CStorageLocation(2, Path("loc2"), 1000000, 1LL << 40, 0, 0, 0, 0, 0);
    g_sPathManager.GetExtendFS()->SetStorageLocations(pFirstLocation, {pSecondLocation});
    std::string sApp;
    g_sPathManager.GetSetPath(sApp, kSrcAcc, kSrcBox, kSendSet, kSendApp);
    const std::string sBucket = sApp + "1";
    PutDir(sApp);
    {
        extendfs::CLinkFile link;
        link.SetTargetPath(Path("loc2"));
        link.SetLocationId(2);
        CApiError error;
        ASSERT_TRUE(link.Write(Physical(sBucket + ".lnk").c_str(), *pFirstLocation, error)) << error.m_sText;
    }
    const deltachain::SStoredSet source = deltachain::BuildSet(Options(kSrcAcc, kSrcBox));
    std::string sWhy;
    ASSERT_TRUE(deltachain::WriteSet(source, g_sPathManager, Path("loc2"), sWhy)) << sWhy;
    SaveDescription(kSrcAcc, kSrcBox, 0, 0, "Docs", 1000);
    SaveDescription(kSrcAcc, kSrcBox, kSendApp, 0, "C:", 900);
    {
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kSrcAcc, kSrcBox, kSendSet, kSendApp, kSendDir);
        std::filesystem::create_directories(Path("loc2/" + sDir));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "dir";
        desc.syncTime = 800;
        CApiError error;
        ASSERT_TRUE(desc.Save(sDir, error)) << error.m_sText;
    }
    // A second directory, in the application's second bucket on location 1.
    SaveDescription(kSrcAcc, kSrcBox, kSendApp, 16390, "other", 700);

    SSendRun first = SendOnce();
    ASSERT_TRUE(first.pActivity);
    EXPECT_EQ(first.pActivity->GetErrorCount(), 0);
    EXPECT_EQ(first.pActivity->Counters().nRegularFiles + first.pActivity->Counters().nDeltaFiles, 12);
    const deltachain::SStoredSet mirror = deltachain::BuildSet(Options(kMirrorAcc, kMirrorBox));
    ASSERT_TRUE(deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1")).Sound());

    // Location 2's part of the application becomes unreadable.
    const std::filesystem::path broken = Path("loc2/" + sBucket);
    std::filesystem::remove_all(broken);
    std::filesystem::create_symlink(broken.filename(), broken);  // a link to itself

    SSendRun second = SendOnce();
    ASSERT_TRUE(second.pActivity);
    EXPECT_GE(second.pActivity->GetErrorCount(), 1);
    CApiError last;
    second.pActivity->GetLastError(last);
    CApiError skipped;
    SetKeyError(skipped, 0x301, "QVERR_REPLICATION_LEVEL_SKIPPED");
    EXPECT_EQ(last.m_nNumber, skipped.m_nNumber) << last.m_sText;
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

}  // namespace replicationsend_pg

namespace replicationsend_pg {

// A delta generation stored with an ACL: its stream is longer than the file
// by the ACL, while its private_files row records the file's size.  The row
// still matches the header, so the delta goes with its table entry (kind 8)
// and the partner hands it to its library work with the row's values.
TEST_F(ReplicationSend, ADeltaWithAnAclGoesWithItsPrivateFileEntry)
{
    constexpr int64_t kAclFile = 7;
    const std::vector<Bytes> plain = deltachain::SimilarGenerations(65536, 2, 4096, 31);
    deltachain::SStoredSet source;
    deltachain::SStoredSet mirror;
    for (int64_t nAcc : {kSrcAcc, kMirrorAcc}) {
        deltachain::SChainOptions chain;
        chain.acl = Bytes(300, 0xA5);
        chain.ids = {nAcc, nAcc == kSrcAcc ? kSrcBox : kMirrorBox, kSendSet, kSendApp, kSendDir, kAclFile};
        deltachain::SSetFile file;
        file.chain = deltachain::BuildChain(plain, chain);
        file.listed[1] = plain[0];
        file.listed[2] = plain[1];
        (nAcc == kSrcAcc ? source : mirror).files.push_back(file);
    }
    ASSERT_NO_FATAL_FAILURE(WriteDescribed(source));
    const std::string sDelta = GenerationPath(kSrcAcc, kSrcBox, kAclFile, 2);
    extendfs::CDataHeader header;
    CApiError headerError;
    ASSERT_TRUE(LoadFileHeaderByPath(sDelta, header, headerError, 0, nullptr)) << headerError.m_sText;
    ASSERT_EQ(header.fileSize, plain[1].size());
    ASSERT_EQ(header.streamSize, plain[1].size() + 300);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO private_files (account_id, box_id, req_id, dir_id, file_id, gen_id, "
                          "backup_time, file_size, full_sig, first_sig) VALUES (3, 30, 2, 6, 7, 2, " +
                          std::to_string(header.backupTime) + ", " + std::to_string(header.fileSize) +
                          ", '\\x0102030405060708090a0b0c0d0e0f10', '\\x2122232425262728292a2b2c2d2e2f30')"));

    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    SSendRun run = SendOnce();
    ASSERT_TRUE(run.pActivity);
    EXPECT_EQ(run.pActivity->GetErrorCount(), 0);

    const std::vector<StoredFileRecord> candidates = pQueues->TakeCandidates();
    ASSERT_EQ(candidates.size(), 1u);
    const int64_t expectedIds[7] = {kMirrorAcc, kMirrorBox, kSendSet, kSendApp, kSendDir, kAclFile, 2};
    EXPECT_TRUE(std::equal(std::begin(expectedIds), std::end(expectedIds), candidates[0].ids));
    EXPECT_EQ(candidates[0].nSize, static_cast<int64_t>(plain[1].size()));
    const unsigned char fullSig[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(std::equal(std::begin(fullSig), std::end(fullSig), candidates[0].digest));
    const deltachain::SSetVerdict verdict = deltachain::CheckStoredSet(mirror, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

}  // namespace replicationsend_pg

namespace replicationsend_pg {

// The send's calls to a partner that keeps the link up: one that never
// answers a call of the running session (the resume list, the root's
// check, the completion) is given up at the session call limit with the
// link closed, and the send ends as for a lost partner: the set lock free,
// the send queued again with its not-before time.  One that answers later
// than the single-exchange limit but within the session limit completes
// the send.  The limits are the test's short ones.
class ReplicationSendSilentPartner : public ReplicationSend {
protected:
    void TearDown() override
    {
        SetGroupSessionCallTimeoutMs(0);
        SetGroupCallTimeoutMs(0);
        ReplicationSend::TearDown();
    }
    // A link to the member: the group port is its, its login answers the
    // member-list version held here.
    std::shared_ptr<CGroupConnection> LinkTo(CFreezingGroupMember& member)
    {
        member.AnswerListVersion(Settings().GetLong(configid::kServerGroupLoginId));
        if (!member.Start())
            return nullptr;
        m_Settings.SetLong(configid::kGroupPort, member.Port());
        return Partner();
    }
    // The send run under the set's send lock, which only the run holds;
    // true when it ended while the member was still up (else the member is
    // stopped, which ends the run).
    bool RunUnderLock(CFreezingGroupMember& member, const std::shared_ptr<CGroupConnection>& pConnection,
                      std::shared_ptr<ReplicationSendActivity>& pActivity)
    {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        EXPECT_TRUE(GetQvDirector().LockBackupSet(kSrcAcc, kSrcBox, kSendSet, kLockModeReadWrite,
                                                  ReplicationSendActivity::kSendLockKind, "test", pLock, error, -1))
            << error.m_sText;
        pActivity = std::make_shared<ReplicationSendActivity>(kSrcAcc, kSrcBox, kSendSet, kPartner, "Docs",
                                                              pConnection, std::move(pLock));
        EXPECT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        if (NoneRunning())
            return true;
        member.Stop();
        EXPECT_TRUE(NoneRunning());
        return false;
    }
    static bool SetLockFree()
    {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(kSrcAcc, kSrcBox, kSendSet, kLockModeReadWrite, 22, "test", pLock,
                                             error, -1);
    }
};

TEST_F(ReplicationSendSilentPartner, ACallNeverAnsweredEndsTheSendAtTheSessionLimitWithTheSetLockFree)
{
    WriteSource(Options(kSrcAcc, kSrcBox));
    SetGroupSessionCallTimeoutMs(300);
    const struct {
        const char* pszWhat;
        int nFreezeAt;
    } cases[] = {
        {"resume list", CFreezingGroupMember::kResumeListId},
        {"the root's check", CFreezingGroupMember::kCheckDirId},
        {"completion", CFreezingGroupMember::kCompleteId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ClearQueue();
        CFreezingGroupMember member;
        member.FreezeAt(c.nFreezeAt);
        std::shared_ptr<CGroupConnection> pConnection = LinkTo(member);
        ASSERT_TRUE(pConnection);
        std::shared_ptr<ReplicationSendActivity> pActivity;
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_TRUE(RunUnderLock(member, pConnection, pActivity));
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(20));
        EXPECT_EQ(member.Frozen(), 1);
        EXPECT_FALSE(pConnection->IsConnected());
        EXPECT_TRUE(SetLockFree());
        EXPECT_LT(pActivity->GetCompletionCode(), 0);
        const std::vector<ReplicationRequest> queued = Queued();
        ASSERT_EQ(queued, (std::vector<ReplicationRequest>{{kSrcAcc, kSrcBox, kSendSet, 3, kPartner}}));
        EXPECT_EQ(queued.front().nNotBefore, g_nFixedNow + ReplicationSendActivity::kRetryDelaySeconds);
        if (c.nFreezeAt == CFreezingGroupMember::kCompleteId) {
            CApiError last;
            pActivity->GetLastError(last);
            CApiError timeout;
            SetKeyError(timeout, 0x301, "QVERR_GROUP_CALL_TIMEOUT", "", 0);
            EXPECT_EQ(last.m_nNumber, timeout.m_nNumber) << last.m_sText;
        }
        GroupConnectionPool().Clear();
    }
}

TEST_F(ReplicationSendSilentPartner, ACompletionAnsweredAfterTheExchangeLimitButWithinTheSessionLimitCompletes)
{
    WriteSource(Options(kSrcAcc, kSrcBox));
    SetGroupCallTimeoutMs(300);
    SetGroupSessionCallTimeoutMs(20000);
    CFreezingGroupMember member;
    member.DelayAt(CFreezingGroupMember::kCompleteId, std::chrono::milliseconds(900));
    std::shared_ptr<CGroupConnection> pConnection = LinkTo(member);
    ASSERT_TRUE(pConnection);
    std::shared_ptr<ReplicationSendActivity> pActivity;
    ASSERT_TRUE(RunUnderLock(member, pConnection, pActivity));
    EXPECT_EQ(pActivity->GetCompletionCode(), 0);
    EXPECT_TRUE(pConnection->IsConnected());
    EXPECT_TRUE(SetLockFree());
    EXPECT_EQ(Queued(), (std::vector<ReplicationRequest>{{kSrcAcc, kSrcBox, kSendSet, 4, kPartner}}));
}

}  // namespace replicationsend_pg
