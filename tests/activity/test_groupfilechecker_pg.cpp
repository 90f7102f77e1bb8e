// The server's group file checker against healing partners of the test
// (common/healingpartner.h) on loopback addresses 127.0.0.2 to .4, one
// group port, on the test database: the client's partners in member order,
// linked on demand with GrpReplication 3; a generation streamed back whole
// is committed into storage (one chunk into the directory's file store),
// one aborted, cut, out of order, damaged on the way or naming another file
// is not, and the next partner is asked; a partner that failed is left
// for 60 seconds of the checker's clock; a stop ends a check within about a
// second, and a partner quiet for the session call limit loses its link as
// one whose link went down; GrpComplete goes to linked partners only; the partner's questions
// are answered from the check's generation records and public_files; the
// flow pauses and resumes the partner; and the daily administration heals a
// lost generation through the real checker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/maintenance/sysadminactivity.h"
#include "common/callonthread.h"
#include "common/filetree.h"
#include "common/healingpartner.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/recordinglibraryqueues.h"
#include "common/storedfile.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "group/groupconnection.h"
#include "group/groupfilechecker.h"
#include "group/grouplinkcalls.h"
#include "qvsystem/app/application.h"
#include "sysadminpgfixture.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "util/configids.h"

namespace groupfilechecker_test {

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1, kDir = 6, kFile = 20;
constexpr time_t kAdminNow = 1750000000;

time_t AdminNow()
{
    return kAdminNow;
}

// The checker's clock, moved by the cases.
std::atomic<int64_t> g_nCheckerNow{1800000000};
int64_t CheckerNow()
{
    return g_nCheckerNow.load();
}

// A stored generation: a header for nData bytes, then the data.
std::string StoredGeneration(size_t nData, char cSeed)
{
    std::string s = EncodedDataHeader(nData, kAdminNow - 1000);
    EXPECT_FALSE(s.empty());
    for (size_t n = 0; n < nData; ++n)
        s += static_cast<char>(cSeed + n % 23);
    return s;
}

// An activity that embeds the server's checker, as the program's link
// receiver finds it (IGroupCheckerOwner), and is its host.
class CCheckerActivity : public CWaitingActivity, public IGroupCheckerOwner, public IGroupCheckerHost {
public:
    CCheckerActivity() : CWaitingActivity(134)
    {
        m_pChecker = std::make_unique<CGroupFileChecker>(static_cast<IGroupCheckerHost*>(this), &CheckerNow);
    }
    ~CCheckerActivity() override { m_pChecker.reset(); }
    IGroupFileChecker* GroupFileChecker() override { return m_pChecker.get(); }
    CGroupFileChecker& Checker() { return *m_pChecker; }

    int64_t CheckerActivityId() override { return GetActivityId(); }
    bool CheckerStopRequested() override { return m_bStop.load(); }
    int64_t CheckerErrorCount() override { return m_nExtraErrors + static_cast<int64_t>(Errors().size()); }
    void CheckerAddError(const CApiError& error) override
    {
        std::lock_guard<std::mutex> lock(m_ErrorLock);
        m_Errors.push_back(error);
    }
    FileStoreCache* CheckerFileStores() override { return m_pStores.get(); }

    std::vector<CApiError> Errors()
    {
        std::lock_guard<std::mutex> lock(m_ErrorLock);
        return m_Errors;
    }
    int CountKey(const char* pszKey)
    {
        int n = 0;
        for (const CApiError& error : Errors())
            n += error.m_nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }

    std::atomic<bool> m_bStop{false};
    int64_t m_nExtraErrors = 0;
    std::unique_ptr<FileStoreCache> m_pStores;

private:
    std::unique_ptr<CGroupFileChecker> m_pChecker;
    std::mutex m_ErrorLock;
    std::vector<CApiError> m_Errors;
};

class GroupFileCheckerPg : public CSysAdminPgTest {
protected:
    GroupFileCheckerPg() : CSysAdminPgTest("groupchecker_") {}
    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvsys_group", "public_files"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num, flag, enc_cookie) VALUES "
             "(3, 'A3', 32, decode('0102030405060708090a0b0c0d0e0f10', 'hex'))");
        Exec("UPDATE qvbox SET flags = 32, enc_cookie = decode('1112131415161718191a1b1c1d1e1f20', 'hex') "
             "WHERE box_id = 4");
        Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2'), (3, '127.0.0.3'), "
             "(4, '127.0.0.4')");
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        m_Settings.SetLong(configid::kServerGroupLoginId, 100);
        m_Settings.SetLong(configid::kGroupRefusesPlain, 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
        // Three partners at one group port.
        ASSERT_TRUE(StartPartnersAtOnePort(m_Partners, {2, 3, 4}, m_nPort));
        m_Settings.SetLong(configid::kGroupPort, m_nPort);
        g_nCheckerNow.store(1800000000);
        m_pActivity = std::make_shared<CCheckerActivity>();
        CApiError error;
        ASSERT_TRUE(g_Application.Activities().RegisterActivity(m_pActivity, 917001, error)) << error.m_sText;
    }
    void TearDown() override
    {
        if (m_pActivity) {
            m_pActivity->Checker().Close();
            m_pActivity->StopWithReason(3, nullptr);
            g_Application.Activities().RemoveActivity(m_pActivity);
            m_pActivity.reset();
        }
        GroupConnectionPool().Clear();
        m_Partners.clear();
        CSysAdminPgTest::TearDown();
    }

    CHealingPartner& Partner(int64_t nMember) { return *m_Partners[static_cast<size_t>(nMember - 2)]; }
    CGroupFileChecker& Checker() { return m_pActivity->Checker(); }
    bool Connect()
    {
        CApiError error;
        const bool bReady = Checker().Connect(kAccount, kClient, kSet, error);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        return bReady;
    }
    struct CheckOutcome {
        bool bDelivered = false;
        bool bInStore = false;
        int64_t nReceived = 0;
    };
    CheckOutcome Check(int64_t nGeneration = 1, const GroupDeltaRecords& records = {})
    {
        CheckOutcome outcome;
        CApiError error;
        outcome.bDelivered = Checker().CheckFiles(kShare, kDir, kFile, nGeneration, records, outcome.bInStore,
                                                  outcome.nReceived, error);
        return outcome;
    }
    std::string StoredPath(int64_t nGeneration)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, kDir, kFile, nGeneration);
        return Path("loc1") + "/" + sPath;
    }
    void MakeDirectory()
    {
        std::filesystem::create_directories(std::filesystem::path(StoredPath(1)).parent_path());
    }
    std::vector<int> States()
    {
        std::vector<int> states;
        for (const auto& state : Checker().Partners())
            states.push_back(state.nState);
        return states;
    }

    COverrideSettings m_Settings;
    int m_nPort = 0;
    std::vector<std::unique_ptr<CHealingPartner>> m_Partners;
    std::shared_ptr<CCheckerActivity> m_pActivity;
};

TEST_F(GroupFileCheckerPg, TheClientsPartnersAreTheOtherMembersAndOnlyASharedClientHasThem)
{
    ASSERT_TRUE(Connect());
    std::vector<int64_t> members;
    for (const auto& state : Checker().Partners())
        members.push_back(state.nMemberId);
    EXPECT_EQ(members, (std::vector<int64_t>{2, 3, 4}));
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0}));

    // Not shared, not in the group, or the group's links off: not ready,
    // nothing reported, no traffic.
    struct Case {
        const char* pszWhat;
        const char* pszSQL;
        const char* pszUndo;
        int nConfig;
    } const kCases[] = {
        {"customer not shared", "UPDATE customer SET flag = 16", "UPDATE customer SET flag = 32", 0},
        {"client not shared", "UPDATE qvbox SET flags = 1", "UPDATE qvbox SET flags = 32", 0},
        {"no such client", "UPDATE qvbox SET box_id = 40", "UPDATE qvbox SET box_id = 4", 0},
        {"group replication off", nullptr, nullptr, configid::kGroupReplication},
        {"group links off", nullptr, nullptr, configid::kGroupLinksUsed},
        {"this server alone", "UPDATE qvsys_group SET grp_id = 1", nullptr, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        if (c.pszSQL != nullptr)
            Exec(c.pszSQL);
        COverrideSettings settings;
        if (c.nConfig != 0)
            settings.SetLong(c.nConfig, 0);
        EXPECT_FALSE(Connect());
        EXPECT_FALSE(Checker().IsConnected());
        EXPECT_FALSE(Check().bDelivered);
        if (c.pszUndo != nullptr)
            Exec(c.pszUndo);
    }
    for (int64_t nMember : {2, 3, 4})
        EXPECT_EQ(Partner(nMember).Logins(), 0);
}

TEST_F(GroupFileCheckerPg, AGenerationStreamedWholeIsCommittedAndTheOthersLeaveNothing)
{
    MakeDirectory();
    const std::string sGood = StoredGeneration(3 * 32800 + 100, 'a');
    for (int64_t nMember : {2, 3, 4})
        Partner(nMember).Serve({kShare, kDir, kFile, 1}, sGood);
    // Only member 2 answers at all, so every case is its stream.
    Partner(3).SetRefuseHealing(true);
    Partner(4).SetRefuseHealing(true);
    struct Case {
        const char* pszWhat;
        CHealingPartner::Stream eStream;
        int64_t nKind;
        bool bDelivered;
        const char* pszError;
    } const kCases[] = {
        {"whole", CHealingPartner::Stream::kWhole, 0, true, nullptr},
        {"a rebuilt master", CHealingPartner::Stream::kWhole, 1, true, nullptr},
        {"aborted", CHealingPartner::Stream::kAborted, 0, false, nullptr},
        {"cut", CHealingPartner::Stream::kCut, 0, false, nullptr},
        {"out of order", CHealingPartner::Stream::kOutOfOrder, 0, false,
         "QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH"},
        // A kind above 9: stored as it came.
        {"a kind above 9", CHealingPartner::Stream::kWhole, 10, true, nullptr},
        {"a byte changed on the way", CHealingPartner::Stream::kCorrupted, 0, false,
         "QVERR_HEALING_CHECK_VALUE_MISMATCH"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove(StoredPath(1));
        g_nCheckerNow.fetch_add(100);   // the refusals of the case before are over
        Partner(2).SetStream(c.eStream);
        Partner(2).SetKind(c.nKind);
        ASSERT_TRUE(Connect());
        const size_t nErrorsBefore = m_pActivity->Errors().size();
        const CheckOutcome outcome = Check();
        EXPECT_EQ(outcome.bDelivered, c.bDelivered);
        EXPECT_FALSE(outcome.bInStore);
        if (c.bDelivered) {
            EXPECT_EQ(ReadFileText(StoredPath(1)), sGood);
            EXPECT_EQ(outcome.nReceived, static_cast<int64_t>(sGood.size()));
            EXPECT_EQ(m_pActivity->Errors().size(), nErrorsBefore);
        } else {
            // Nothing half-written becomes visible, and no temporary file stays.
            EXPECT_FALSE(std::filesystem::exists(StoredPath(1)));
        }
        if (c.pszError != nullptr) {
            // Chunk 3 arrives where 2 was expected; the last chunk then fails
            // on the same mismatch.
            EXPECT_GE(m_pActivity->CountKey(c.pszError), 1);
        }
        // Every partner was asked in member order until one delivered.
        EXPECT_FALSE(Partner(2).CheckFileAsks().empty());
        Checker().SendComplete();
    }
    size_t nLeft = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path("loc1")))
        if (entry.is_regular_file() && entry.path().string().find("/tmp/") != std::string::npos)
            ++nLeft;
    EXPECT_EQ(nLeft, 0u);
}

TEST_F(GroupFileCheckerPg, ADamagedOrForeignCopySendsTheCheckToTheNextPartner)
{
    MakeDirectory();
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    const std::string sGood = StoredGeneration(3 * 32800 + 100, 'q');
    // Kind 9 (a rebuilt delta with its table entry): chunk 0 carries the
    // entry, then base generation 1 and its backup time.
    std::string sPrefix = std::string(16, 'F') + std::string(16, 'S');
    for (int64_t n : {int64_t{1}, int64_t{1700000000}})
        for (int i = 0; i < 4; ++i)
            sPrefix += static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xff);
    for (int64_t nMember : {2, 3, 4}) {
        Partner(nMember).Serve({kShare, kDir, kFile, 2}, sPrefix + sGood);
        Partner(nMember).SetKind(9);
    }
    // Member 2 names another generation from chunk 1 on, member 3's data
    // changes on the way, member 4 sends it as it is.
    Partner(2).SetForeignIds({kShare, kDir, kFile, 7}, 1);
    Partner(3).SetStream(CHealingPartner::Stream::kCorrupted);
    auto pBase = std::make_shared<ValidatedDeltaInfo>();
    pBase->nGeneration = 1;
    pBase->nBackupTime = 1700000000;
    ASSERT_TRUE(Connect());
    const CheckOutcome outcome = Check(2, {pBase});
    EXPECT_TRUE(outcome.bDelivered);
    EXPECT_EQ(ReadFileText(StoredPath(2)), sGood);
    EXPECT_EQ(m_pActivity->CountKey("QVERR_HEALING_FOREIGN_CHUNK"), 1);
    EXPECT_EQ(m_pActivity->CountKey("QVERR_HEALING_CHECK_VALUE_MISMATCH"), 1);
    // The partner that sent another file counts as failed; the one whose
    // data was damaged on the way stays linked.
    EXPECT_EQ(States(), (std::vector<int>{CGroupFileChecker::kFailed, CGroupFileChecker::kLinked,
                                          CGroupFileChecker::kLinked}));
    const std::vector<StoredFileRecord> candidates = pQueues->TakeCandidates();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].ids[6], 2);
    // Without its base here a delta is still kept from the first partner
    // and counts as healed; the missing base is reported once.
    std::filesystem::remove(StoredPath(2));
    g_nCheckerNow.fetch_add(100);
    Partner(2).SetForeignIds({}, -1);
    Partner(3).SetStream(CHealingPartner::Stream::kWhole);
    const CheckOutcome baseless = Check(2, {});
    EXPECT_TRUE(baseless.bDelivered);
    EXPECT_EQ(ReadFileText(StoredPath(2)), sGood);
    EXPECT_EQ(m_pActivity->CountKey("QVERR_HEALING_REPLIC_INVALID_PREV_GEN"), 1);
}

TEST_F(GroupFileCheckerPg, APlainFileOfOneChunkGoesIntoTheDirectorysFileStore)
{
    MakeDirectory();
    m_pActivity->m_pStores =
        std::make_unique<FileStoreCache>(nullptr, kAccount, kClient, kSet, 2, &g_sPathManager);
    const std::string sGood = StoredGeneration(500, 'k');
    Partner(2).Serve({kShare, kDir, kFile, 1}, sGood);
    ASSERT_TRUE(Connect());
    const CheckOutcome outcome = Check();
    EXPECT_TRUE(outcome.bDelivered);
    EXPECT_TRUE(outcome.bInStore);
    EXPECT_EQ(outcome.nReceived, static_cast<int64_t>(sGood.size()));
    EXPECT_FALSE(std::filesystem::exists(StoredPath(1)));   // no stored file of its own
    m_pActivity->m_pStores->Clear();
    CFileStore store(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kShare, kDir, error, CFileStore::MODE_READ)) << error.m_sText;
    std::vector<char> buffer(70000);
    const int32_t n = store.ReadEntry(static_cast<int32_t>(kFile), 1, buffer.data(), error);
    ASSERT_GT(n, 0) << error.m_sText;
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), sGood);
}

TEST_F(GroupFileCheckerPg, PartnersAreTriedInOrderAndTheOneThatDeliveredIsAskedFirstNextTime)
{
    MakeDirectory();
    const std::string sGood = StoredGeneration(40000, 'c');
    Partner(2).SetRefuseHealing(true);
    Partner(3).Serve({kShare, kDir, kFile, 1}, sGood);
    Partner(3).Serve({kShare, kDir, kFile, 2}, sGood);
    Partner(4).Serve({kShare, kDir, kFile, 2}, sGood);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(Check(1).bDelivered);
    EXPECT_EQ(Partner(2).HealingRequests().size(), 0u);   // refused: nothing recorded
    ASSERT_EQ(Partner(3).HealingRequests().size(), 1u);
    EXPECT_EQ(Partner(4).Logins(), 0);
    EXPECT_EQ(States(), (std::vector<int>{2, 1, 0}));
    // The healing announcement names the client as the partners know it.
    const GrpReplicationReq announced = Partner(3).HealingRequests().front();
    EXPECT_EQ(announced.m_nAccId, kAccount);
    EXPECT_EQ(announced.m_sAccountNum, "A3");
    EXPECT_EQ(announced.m_nBoxId, kClient);
    EXPECT_EQ(announced.m_sBoxSnum, "C4");
    EXPECT_EQ(announced.m_nReqId, kSet);
    EXPECT_EQ(announced.m_AccCookie[0], 1);
    EXPECT_EQ(announced.m_BoxCookie[15], 0x20);
    EXPECT_TRUE(announced.m_sSetName.empty());

    // The next check starts with member 3, on the same link.
    std::filesystem::remove(StoredPath(2));
    ASSERT_TRUE(Check(2).bDelivered);
    EXPECT_EQ(Partner(3).HealingRequests().size(), 1u);
    EXPECT_EQ(Partner(3).CheckFileAsks().size(), 2u);
    EXPECT_EQ(Partner(2).Logins(), 1);
    EXPECT_EQ(Partner(4).Logins(), 0);
    // Still true after a new Connect: the last good partner survives it.
    ASSERT_TRUE(Connect());
    std::filesystem::remove(StoredPath(2));
    ASSERT_TRUE(Check(2).bDelivered);
    EXPECT_EQ(Partner(2).Logins(), 1);
    EXPECT_EQ(Partner(3).HealingRequests().size(), 2u);
}

TEST_F(GroupFileCheckerPg, APartnerThatFailedIsLeftForSixtySecondsOfTheClock)
{
    Exec("DELETE FROM qvsys_group WHERE grp_id > 2");   // one partner
    Partner(2).SetRefuseHealing(true);
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(Check().bDelivered);
    EXPECT_EQ(Partner(2).Logins(), 1);
    EXPECT_EQ(States(), (std::vector<int>{2}));
    // Within 60 seconds: false at once, the partner is not tried again.
    g_nCheckerNow.fetch_add(59);
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(Check().bDelivered);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(1));
    EXPECT_EQ(Partner(2).Logins(), 1);
    // Once 60 seconds have passed it is tried again, and now it serves.
    g_nCheckerNow.fetch_add(1);
    Partner(2).SetRefuseHealing(false);
    MakeDirectory();
    Partner(2).Serve({kShare, kDir, kFile, 1}, StoredGeneration(40000, 'd'));
    EXPECT_TRUE(Check().bDelivered);
    EXPECT_EQ(Partner(2).Logins(), 2);
    EXPECT_EQ(States(), (std::vector<int>{1}));

    // A partner that cannot be reached at all fails the same way.
    ASSERT_TRUE(Connect());
    m_Partners[0].reset();
    std::filesystem::remove(StoredPath(1));
    EXPECT_FALSE(Check().bDelivered);
    EXPECT_EQ(States(), (std::vector<int>{2}));
}

TEST_F(GroupFileCheckerPg, AStopEndsTheCheckWithinASecondAndNoOtherPartnerIsAsked)
{
    Partner(2).SetStream(CHealingPartner::Stream::kNever);
    Partner(2).Serve({kShare, kDir, kFile, 1}, StoredGeneration(40000, 'e'));
    ASSERT_TRUE(Connect());
    std::atomic<bool> bDone{false};
    std::atomic<bool> bDelivered{true};
    std::thread checking([&] {
        bDelivered = Check().bDelivered;
        bDone = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return Partner(2).CheckFileAsks().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bDone.load());   // the partner never sends: the check waits
    const auto tStop = std::chrono::steady_clock::now();
    m_pActivity->m_bStop = true;
    EXPECT_TRUE(WaitUntil([&] { return bDone.load(); }, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::milliseconds(1500));
    checking.join();
    EXPECT_FALSE(bDelivered.load());
    EXPECT_EQ(Partner(3).Logins(), 0);
    EXPECT_EQ(Partner(4).Logins(), 0);

    // Stopped before a partner is linked: false, no other partner is asked
    // and none is marked failed for the stop.
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(Check().bDelivered);
    EXPECT_EQ(Partner(3).Logins(), 0);
    EXPECT_EQ(Partner(4).Logins(), 0);
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0}));
}

TEST_F(GroupFileCheckerPg, APartnerQuietForTheSessionLimitLosesItsLinkAndTheCheckGoesOn)
{
    struct ShortLimit {
        ShortLimit() { SetGroupSessionCallTimeoutMs(300); }
        ~ShortLimit() { SetGroupSessionCallTimeoutMs(0); }
    } const limit;
    MakeDirectory();
    const std::string sGood = StoredGeneration(40000, 'g');
    for (int64_t nMember : {2, 3})
        Partner(nMember).Serve({kShare, kDir, kFile, 1}, sGood);
    Partner(4).SetRefuseHealing(true);

    // One check on a thread of its own; one still waiting after five
    // seconds is ended by a stop.
    struct TimedOutcome {
        bool bReturned = false;
        bool bDelivered = false;
        std::chrono::milliseconds took{0};
        CApiError error;
    };
    auto timedCheck = [&] {
        TimedOutcome outcome;
        CCallOnThread call;
        const auto tStart = std::chrono::steady_clock::now();
        call.Start([&] {
            CApiError error;
            bool bInStore = false;
            int64_t nReceived = 0;
            outcome.bDelivered = Checker().CheckFiles(kShare, kDir, kFile, 1, {}, bInStore, nReceived, error);
            return error;
        });
        outcome.bReturned = WaitUntil([&] { return call.Returned(); }, std::chrono::seconds(5));
        outcome.took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
        if (!outcome.bReturned)
            m_pActivity->m_bStop = true;
        call.Join();
        m_pActivity->m_bStop = false;
        outcome.error = call.Error();
        return outcome;
    };

    struct Case {
        const char* pszWhat;
        CHealingPartner::Stream eQuiet;
        int64_t nQuiet;       // asked first: the lowest member, then the one that delivered last
        int64_t nDelivers;    // asked after the limit (member 4 refuses)
    } const kCases[] = {
        {"the ask answered, nothing streamed", CHealingPartner::Stream::kNever, 2, 3},
        {"the ask left unanswered", CHealingPartner::Stream::kUnanswered, 3, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove(StoredPath(1));
        g_nCheckerNow.fetch_add(100);
        Partner(c.nQuiet).SetStream(c.eQuiet);
        Partner(c.nDelivers).SetStream(CHealingPartner::Stream::kWhole);
        const size_t nAsksQuiet = Partner(c.nQuiet).CheckFileAsks().size();
        const size_t nAsksDelivering = Partner(c.nDelivers).CheckFileAsks().size();
        ASSERT_TRUE(Connect());
        const TimedOutcome outcome = timedCheck();
        ASSERT_TRUE(outcome.bReturned);
        EXPECT_TRUE(outcome.bDelivered);
        EXPECT_GE(outcome.took, std::chrono::milliseconds(300));
        EXPECT_LT(outcome.took, std::chrono::seconds(3));
        EXPECT_EQ(ReadFileText(StoredPath(1)), sGood);
        EXPECT_EQ(Partner(c.nQuiet).CheckFileAsks().size(), nAsksQuiet + 1);
        EXPECT_EQ(Partner(c.nDelivers).CheckFileAsks().size(), nAsksDelivering + 1);
        Checker().SendComplete();
    }

    Exec("DELETE FROM qvsys_group WHERE grp_id > 2");   // member 2 alone
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        std::filesystem::remove(StoredPath(1));
        g_nCheckerNow.fetch_add(100);
        Partner(2).SetStream(c.eQuiet);
        ASSERT_TRUE(Connect());
        const TimedOutcome outcome = timedCheck();
        ASSERT_TRUE(outcome.bReturned);
        EXPECT_FALSE(outcome.bDelivered);
        EXPECT_LT(outcome.took, std::chrono::seconds(3));
        EXPECT_EQ(outcome.error.m_nNumber, KeyNumber("QVERR_GROUP_CALL_TIMEOUT")) << outcome.error.m_sText;
        EXPECT_FALSE(std::filesystem::exists(StoredPath(1)));
        // The checker is free, and the next check links the partner anew.
        const int nLogins = Partner(2).Logins();
        Partner(2).SetStream(CHealingPartner::Stream::kWhole);
        EXPECT_TRUE(Check().bDelivered);
        EXPECT_EQ(Partner(2).Logins(), nLogins + 1);
        Checker().SendComplete();
    }
}

TEST_F(GroupFileCheckerPg, SendCompleteTellsOnlyLinkedPartnersTheStopAndTheErrors)
{
    MakeDirectory();
    Partner(2).SetRefuseHealing(true);   // state 2
    Partner(3).Serve({kShare, kDir, kFile, 1}, StoredGeneration(40000, 'f'));   // state 1
    // member 4: state 0, never tried
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(Check().bDelivered);
    EXPECT_EQ(States(), (std::vector<int>{2, 1, 0}));
    m_pActivity->m_nExtraErrors = 2;
    m_pActivity->m_bStop = true;
    Checker().SendComplete();
    EXPECT_TRUE(Partner(2).Completions().empty());
    EXPECT_TRUE(Partner(4).Completions().empty());
    const auto completions = Partner(3).Completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].nStopped, 1);
    EXPECT_EQ(completions[0].nErrorCount, 3);
    // The partners are forgotten: not ready, nothing more is sent.
    EXPECT_FALSE(Checker().IsConnected());
    EXPECT_TRUE(Checker().Partners().empty());
    Checker().SendComplete();
    EXPECT_EQ(Partner(3).Completions().size(), 1u);
    m_pActivity->m_bStop = false;
    EXPECT_FALSE(Check().bDelivered);

    // Without a stop: 0 and the error count.
    m_pActivity->m_nExtraErrors = 0;
    ASSERT_TRUE(Connect());
    std::filesystem::remove(StoredPath(1));
    ASSERT_TRUE(Check().bDelivered);
    const size_t nErrors = m_pActivity->Errors().size();
    Checker().SendComplete();
    ASSERT_EQ(Partner(3).Completions().size(), 2u);
    EXPECT_EQ(Partner(3).Completions()[1].nStopped, 0);
    EXPECT_EQ(Partner(3).Completions()[1].nErrorCount, static_cast<int64_t>(nErrors));
}

TEST_F(GroupFileCheckerPg, ThePartnersQuestionsAreAnsweredFromTheChecksRecordsAndTheLibrary)
{
    Partner(2).SetStream(CHealingPartner::Stream::kNever);
    // The file's generations here, backup times ascending, with the
    // generation each leads to and the one it was made against: 1 and 6
    // chain ends, 2 leading to 3 (the generation asked for), 3 made against
    // 2 and leading to 7, 7 made against 3 and leading to 9, all of one
    // signature; 4 of another signature, 5 plain.
    auto record = [](int64_t nGen, int64_t nTime, int64_t nFlags, int64_t nNext, int64_t nPrevious,
                     unsigned char cSig) {
        auto pRecord = std::make_shared<ValidatedDeltaInfo>();
        pRecord->nGeneration = nGen;
        pRecord->nBackupTime = nTime;
        pRecord->nFlags = nFlags;
        pRecord->nNextLink = nNext;
        pRecord->nPreviousLink = nPrevious;
        std::memset(pRecord->iv, cSig, sizeof pRecord->iv);
        return pRecord;
    };
    const GroupDeltaRecords records = {record(1, 100, 0x4000, 0, 0, 7), record(2, 200, 0x8000, 3, 0, 7),
                                       record(3, 300, 0x4000, 7, 2, 7), record(4, 400, 0x4000, 0, 0, 9),
                                       record(5, 500, 0x1, 0, 0, 7),    record(6, 600, 0x4000, 0, 0, 7),
                                       record(7, 700, 0x4000, 9, 3, 7)};
    Exec("INSERT INTO public_files (pub_id, account_id, box_id, status, file_size, pub_date, full_sig) VALUES "
         "(11, 9, 0, 1, 1000, 0, decode(repeat('41', 16), 'hex')), "
         "(12, 3, 4, 1, 1000, 0, decode(repeat('41', 16), 'hex')), "
         "(13, 0, 0, 1, 1000, 0, decode(repeat('41', 16), 'hex'))");
    ASSERT_TRUE(Connect());
    std::atomic<bool> bDone{false};
    std::thread checking([&] {
        Check(3, records);
        bDone = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return Partner(2).CheckFileAsks().size() == 1; }));

    // GrpCheckFile: a generation of the file asked for gives its flags and
    // time; another generation or another file gives zeros.
    struct AskCase {
        CHealingPartner::FileKey key;
        int64_t nFlags;
        int64_t nTime;
    } const kAsks[] = {
        {{kShare, kDir, kFile, 2}, 0x8000, 200},
        {{kShare, kDir, kFile, 5}, 0x1, 500},
        {{kShare, kDir, kFile, 9}, 0, 0},
        {{kShare, kDir, kFile + 1, 2}, 0, 0},
    };
    for (const AskCase& c : kAsks) {
        GrpCheckFile_Response_Msg answer;
        ASSERT_TRUE(Partner(2).AskCheckFile(c.key, answer));
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Header.m_nFileFlags, c.nFlags) << std::get<3>(c.key);
        EXPECT_EQ(answer.m_Header.m_nFileTime, c.nTime) << std::get<3>(c.key);
    }

    // GrpHealingFileCheck: the delta-chain versions before the time asked,
    // of the same signature, that lead to no generation yet or to the one
    // asked for (what they were made against does not count).
    char sig7[16];
    std::memset(sig7, 7, sizeof sig7);
    char sig9[16];
    std::memset(sig9, 9, sizeof sig9);
    struct HealCase {
        int64_t nTime;
        const char (*pSig)[16];
        std::vector<int64_t> gens;
    } const kHeals[] = {
        {300, &sig7, {1, 2}},        // stops at generation 3's time
        {1000, &sig7, {1, 2, 6}},  // 3 leads to 7, 7 to 9
        {1000, &sig9, {4}},
        {100, &sig7, {}},
    };
    for (const HealCase& c : kHeals) {
        GrpHealingFileCheck_Response_Msg answer;
        ASSERT_TRUE(Partner(2).AskHealingFileCheck(c.nTime, *c.pSig, answer));
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::vector<int64_t> gens;
        for (const auto& item : answer.m_Items) {
            gens.push_back(item.m_nGenId);
            EXPECT_EQ(item.m_nVersionRef, item.m_nGenId * 100);
        }
        EXPECT_EQ(gens, c.gens) << c.nTime;
    }

    // GrpCheckLib: another account's row does not count; the account-wide
    // row replaces the client's.
    char fullSig[16];
    std::memset(fullSig, 'A', sizeof fullSig);
    GrpCheckLib_Response_Msg lib;
    ASSERT_TRUE(Partner(2).AskCheckLib(fullSig, 1000, lib));
    EXPECT_EQ(lib.m_Error.m_nNumber, 0) << lib.m_Error.m_sText;
    EXPECT_EQ(lib.m_Header.m_nPubId, 13);
    GrpCheckLib_Response_Msg otherSize;
    ASSERT_TRUE(Partner(2).AskCheckLib(fullSig, 999, otherSize));
    EXPECT_EQ(otherSize.m_Header.m_nPubId, 0);
    // A query that fails: the checker's handler gives -1 with the
    // database's error in the response, and the link still answers with it.
    std::atomic<int> nLibResult{0};
    GroupDataReceiver installed;
    installed = SetGroupDataReceiver([&](int64_t nActivity, const Api_Manager* pLink, Abstract_Api_Structure* pRequest,
                                         Abstract_Api_Structure* pResponse, int nOperation) {
        const int nResult = installed(nActivity, pLink, pRequest, pResponse, nOperation);
        if (pRequest->m_nMessageId == 4434)
            nLibResult = nResult;
        return nResult;
    });
    Exec("ALTER TABLE public_files DROP COLUMN pub_date");
    GrpCheckLib_Response_Msg failed;
    ASSERT_TRUE(Partner(2).AskCheckLib(fullSig, 1000, failed));
    SetGroupDataReceiver(installed);
    EXPECT_EQ(nLibResult.load(), -1);
    EXPECT_EQ(failed.m_Error.m_nType, 0x304);
    EXPECT_NE(failed.m_Error.m_nNumber, 0);
    EXPECT_NE(failed.m_Error.m_sText.find("pub_date"), std::string::npos) << failed.m_Error.m_sText;
    EXPECT_EQ(failed.m_Header.m_nPubId, 0);

    m_pActivity->m_bStop = true;
    checking.join();
    EXPECT_TRUE(bDone.load());
}

TEST_F(GroupFileCheckerPg, ManyWaitingChunksPauseThePartnerAndFewResumeIt)
{
    Partner(2).SetStream(CHealingPartner::Stream::kNever);
    ASSERT_TRUE(Connect());
    std::thread checking([&] { Check(); });
    ASSERT_TRUE(WaitUntil([&] { return Partner(2).CheckFileAsks().size() == 1; }));
    GroupHealingRecvDataFile& receiver = Checker().Receiver();
    // The 2001st waiting chunk pauses; more within 120 s do not.
    for (int i = 0; i < 2001; ++i)
        receiver.AdjustFlow(+1);
    ASSERT_TRUE(WaitUntil([&] { return Partner(2).FileQueues().size() == 1; }));
    EXPECT_EQ(Partner(2).FileQueues(), (std::vector<int64_t>{0}));
    for (int i = 0; i < 10; ++i)
        receiver.AdjustFlow(+1);
    g_nCheckerNow.fetch_add(119);
    receiver.AdjustFlow(+1);
    // Taking chunks resumes once 500 or fewer wait: at once, the pause
    // cleared the resume's time.
    while (receiver.QueuedCount() > 501)
        receiver.AdjustFlow(-1);
    EXPECT_EQ(Partner(2).FileQueues().size(), 1u);
    receiver.AdjustFlow(-1);   // 501 before: no resume yet
    receiver.AdjustFlow(-1);   // 500 before
    ASSERT_TRUE(WaitUntil([&] { return Partner(2).FileQueues().size() == 2; }));
    EXPECT_EQ(Partner(2).FileQueues(), (std::vector<int64_t>{0, 1}));
    receiver.AdjustFlow(-1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Partner(2).FileQueues().size(), 2u);
    m_pActivity->m_bStop = true;
    checking.join();
}

// An administration that keeps the numbers of what it records.
class CCheckedAdmin : public CQvSysAdmin {
public:
    CCheckedAdmin() : CQvSysAdmin(kAccount, kClient, -1, 0, nullptr, "C4", nullptr) {}
    void AddError(const CApiError& error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Numbers.push_back(error.m_nNumber);
        }
        CQvSysAdmin::AddError(error);
    }
    int Count(const char* pszKey)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        int n = 0;
        for (int64_t nNumber : m_Numbers)
            n += nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }

private:
    std::mutex m_Lock;
    std::vector<int64_t> m_Numbers;
};

// The daily administration with the server's checker: a stored generation
// cut short is offered to the client's partner, which streams its copy of
// the same stored tree back; the copy replaces the damage byte for byte (a
// large one as its own file, a small one of one chunk into the directory's
// file store, the damaged file then gone), counts as healed, and the
// partner is told at the end.
TEST_F(GroupFileCheckerPg, ALostGenerationComesBackThroughTheDailyAdministration)
{
    struct Case {
        const char* pszWhat;
        size_t nData;
        bool bIntoStore;
    } const kCases[] = {
        {"a file of three chunks", 70000, false},
        {"a file of one chunk", 600, true},
    };
    MakeDirectory();
    int nRun = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        // Each case on a set of its own making: the earlier run's directory
        // store and id cache would know the directory as administered.
        {
            std::string sSet;
            g_sPathManager.GetSetPath(sSet, kAccount, kClient, kSet);
            std::filesystem::remove_all(Path("loc1") + "/" + sSet);
        }
        MakeDirectory();
        for (bool bSet : {true, false}) {
            std::string sPath;
            if (bSet)
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
            else
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, kDir);
            CDirDesc desc(g_sPathManager.GetExtendFS());
            desc.flags = 1;
            desc.headerValue3 = 3;   // every file separate
            CApiError error;
            ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        }
        const std::string sGood = StoredGeneration(c.nData, 'g');
        // The partner's stored tree holds the generation.
        CTestDir partnerTree("groupchecker_partner_");
        {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, kDir, kFile, 1);
            std::filesystem::create_directories(std::filesystem::path(partnerTree.Path(sPath)).parent_path());
            std::ofstream(partnerTree.Path(sPath), std::ios::binary) << sGood;
        }
        ASSERT_TRUE(Partner(2).ServeStored(partnerTree.Dir(), g_sPathManager, kAccount, kClient, kSet,
                                           {kShare, kDir, kFile, 1}));
        // The generation is lost here: cut to ten bytes.
        std::ofstream(StoredPath(1), std::ios::binary | std::ios::trunc) << sGood.substr(0, 10);

        auto pAdmin = std::make_shared<CCheckedAdmin>();
        pAdmin->SetClock(&AdminNow);
        CApiError error;
        ASSERT_TRUE(g_Application.Activities().RegisterActivity(pAdmin, 917002 + nRun, error)) << error.m_sText;
        pAdmin->Run();
        pAdmin->StopWithReason(3, nullptr);
        g_Application.Activities().RemoveActivity(pAdmin);
        ++nRun;
        EXPECT_EQ(pAdmin->Count("QVERR_HEALING_REPLIC_FILE_RECOVERED"), 1);
        EXPECT_EQ(pAdmin->Count("QVERR_DELETED_BAD_FILE"), 0);
        if (c.bIntoStore) {
            EXPECT_FALSE(std::filesystem::exists(StoredPath(1)));
            CFileStore store(&g_sPathManager);
            ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kShare, kDir, error, CFileStore::MODE_READ))
                << error.m_sText;
            std::vector<char> buffer(70000);
            const int32_t n = store.ReadEntry(static_cast<int32_t>(kFile), 1, buffer.data(), error);
            ASSERT_GT(n, 0) << error.m_sText;
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), sGood);
        } else {
            EXPECT_EQ(ReadFileText(StoredPath(1)), sGood);
        }
        EXPECT_EQ(Partner(2).CheckFileAsks().size(), static_cast<size_t>(nRun));
        EXPECT_EQ(Partner(2).CheckFileAsks().back(), (CHealingPartner::FileKey{kShare, kDir, kFile, 1}));
        ASSERT_EQ(Partner(2).Completions().size(), static_cast<size_t>(nRun));
        EXPECT_EQ(Partner(2).Completions().back().nStopped, 0);
    }
}

}  // namespace groupfilechecker_test
