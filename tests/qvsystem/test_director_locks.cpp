// The director's backup-set locks: which requests conflict (modes,
// wildcards, the system's negative ids, priorities, waiting entries, the
// read-only switch), displacement of a running activity, time-outs on an
// injected clock, persistent locks kept in memory, and a model test under
// random requests from one and from many threads.  Each is asked of the
// local director itself and through an in-process leaf (its remote director
// over a real link to a director node running that director); what the
// director is given (priorities, clock, recovery state, holders), its
// table and its lock list (the director's only) are always its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/directorleaf.h"
#include "common/keynumber.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "ombrixapi/keytext.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/chain/lockholders.h"
#include "util/configids.h"

namespace {

// Priorities by lock type (a type not listed: 50); a smaller number wins.
class CFixedPriorities : public ILockPriorities {
public:
    // The map is taken by value and moved in, so the object owns its table and the constants it is
    // built from stay untouched.
    explicit CFixedPriorities(std::map<int32_t, int32_t> priorities) : m_Priorities(std::move(priorities)) {}
    // The client plays no part in the answer, so a test steers who wins by the lock type alone.
    // With kPriorities type 1 gives 10 and type 3 gives 30; type 4 is not in that map and gives
    // 50, weaker than each listed type.
    int32_t GetLockPriority(int64_t /*nClientId*/, int32_t nLockType) override
    {
        const auto it = m_Priorities.find(nLockType);
        return it == m_Priorities.end() ? 50 : it->second;
    }
    // Nothing to drop: the answers come straight from the constant map.
    void Invalidate() override {}

private:
    const std::map<int32_t, int32_t> m_Priorities;
};

class CFixedRecovery : public ILockRecoveryState {
public:
    bool IsRecoveryEnabled() override { return m_bEnabled.load(); }
    // One set is in recovery, whatever the client. With the defaults set 12 answers 2 and set 13
    // answers 0, the value with which the tests expect no refusal.
    int32_t GetRecoveryState(int64_t /*nClientId*/, int64_t nSetId) override
    {
        return nSetId == m_nSetInRecovery ? m_nState.load() : 0;
    }
    // A test changes these two after attaching the object and expects the next request to follow
    // the new value. They are atomic because that request may be decided on another thread than
    // the test's.
    std::atomic<bool> m_bEnabled{true};
    std::atomic<int32_t> m_nState{2};
    int64_t m_nSetInRecovery = 12;
};

// Lock types of the tests and their priorities: 10 strong, 20 middle, 30
// weak (types 5 and 6 share the middle one).
const std::map<int32_t, int32_t> kPriorities = {{1, 10}, {2, 20}, {3, 30}, {5, 20}, {6, 20}};

// A plain aggregate, so a test can write {{4, 7, 12}, mode, type} in place. What is left out falls
// back to read/write and type 2, the middle priority.
struct LockRequest {
    LockIds ids;
    int32_t nMode = kLockModeReadWrite;
    int32_t nLockType = 2;
};

// A clock that moves on by 1000 seconds at every reading: a request that
// waits for a lock nobody lets go times out at once instead of holding up
// the test.
void UseHastyClock(CLocalQvDirector& director)
{
    // The counter is shared with the clock function, which outlives this call inside the lock
    // table.
    auto pNow = std::make_shared<std::atomic<int64_t>>(0);
    // fetch_add returns the value before the addition, so successive readings are 0, 1000, 2000
    // and so on. Two readings already lie further apart than the 300 seconds a request waits. The
    // second argument is the pause between two looks at the table; at 1 ms a wait that does happen
    // costs next to nothing.
    director.LockTable().SetClock([pNow] { return pNow->fetch_add(1000); }, std::chrono::milliseconds(1));
}

// Local: the director itself; Leaf: through an in-process leaf.
std::string CallerName(const ::testing::TestParamInfo<bool>& info)
{
    // Becomes the suffix of the test name, where GoogleTest accepts letters and digits but no
    // spaces or punctuation.
    return info.param ? "Leaf" : "Local";
}

// Fixture of the lock tests. A test makes its requests through m_Director, which is the director
// or its leaf depending on the parameter, and looks at the outcome through m_Own, which is the
// deciding director in both variants. By default it runs on the hasty clock; a test that really
// has to wait sets another one first.
class DirectorLocks : public ::testing::TestWithParam<bool> {
protected:
    // The body runs after the default member initialisers, so m_Own already refers to a built
    // director here.
    DirectorLocks() : m_Priorities(kPriorities)
    {
        m_Own.AttachLockPriorities(&m_Priorities);
        UseHastyClock(m_Own);
    }
    // Readiness is asserted here and not in the constructor, because a fatal GoogleTest assertion
    // needs a function that returns void.
    void SetUp() override { ASSERT_TRUE(m_Under.Ready()); }

    // Shorthand for a request without the recovery-ignoring flag. An activity id of -1 means that
    // no activity owns the lock, and the lock list shows it as act=-1. On success pLock is the
    // handle: the lock lasts until the last copy of it is dropped.
    bool Lock(const LockRequest& request, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
              const char* pszName = "holder", int64_t nActivityId = -1)
    {
        return m_Director.LockBackupSet(request.ids.nAccountId, request.ids.nClientId, request.ids.nSetId,
                                        request.nMode, request.nLockType, pszName, pLock, error, nActivityId);
    }

    // Declared before m_Under, so it is destroyed after it: the director keeps a pointer to this
    // object for as long as it exists.
    CFixedPriorities m_Priorities;
    CDirectorUnderTest m_Under{GetParam()};
    // The director itself: what it is given and its table.
    CLocalQvDirector& m_Own = m_Under.Director();
    // Its operations, as the callers ask them.
    CQvDirector& m_Director = m_Under.Caller();
};

INSTANTIATE_TEST_SUITE_P(Callers, DirectorLocks, ::testing::Values(false, true), CallerName);

// ---------------------------------------------------------------------------
// conflicts

TEST_P(DirectorLocks, ConflictTable)
{
    // Each case grants one lock and then asks for a second one. Apart from the case of the
    // stronger lock and the invalid request, both sides use lock type 2, so the priorities are
    // equal and a conflict shows up as a refusal, never as a displacement.
    struct Case {
        const char* pszCase;
        LockRequest held;
        LockRequest request;
        const char* pszRefusal;   // null: granted at once beside the held lock
    } const cases[] = {
        {"two read-only locks of one set", {{4, 7, 12}, kLockModeReadOnly, 2}, {{4, 7, 12}, kLockModeReadOnly, 2},
         nullptr},
        {"read-only beside a generic lock", {{4, 7, 12}, kLockModeGeneric, 2}, {{4, 7, 12}, kLockModeReadOnly, 2},
         nullptr},
        {"two generic locks", {{4, 7, 12}, kLockModeGeneric, 2}, {{4, 7, 12}, kLockModeGeneric, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"read/write against read-only, same priority", {{4, 7, 12}, kLockModeReadOnly, 2},
         {{4, 7, 12}, kLockModeReadWrite, 2}, "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"read-only against read/write", {{4, 7, 12}, kLockModeReadWrite, 2}, {{4, 7, 12}, kLockModeReadOnly, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"against a stronger lock", {{4, 7, 12}, kLockModeReadWrite, 1}, {{4, 7, 12}, kLockModeReadWrite, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"another set", {{4, 7, 12}, kLockModeReadWrite, 2}, {{4, 7, 13}, kLockModeReadWrite, 2}, nullptr},
        {"another client", {{4, 7, 12}, kLockModeReadWrite, 2}, {{4, 8, 12}, kLockModeReadWrite, 2}, nullptr},
        {"another account", {{4, 7, 12}, kLockModeReadWrite, 2}, {{5, 7, 12}, kLockModeReadWrite, 2}, nullptr},
        {"set 0 covers every set", {{4, 7, 0}, kLockModeReadWrite, 2}, {{4, 7, 12}, kLockModeReadWrite, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"client 0 covers every client", {{4, 0, 12}, kLockModeReadWrite, 2}, {{4, 7, 12}, kLockModeReadWrite, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"account 0 meets account 5", {{0, 7, 12}, kLockModeReadWrite, 2}, {{5, 7, 12}, kLockModeReadWrite, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"account 0: sets not compared", {{0, 7, 99}, kLockModeReadWrite, 2}, {{5, 7, 12}, kLockModeReadWrite, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"account 0, another client", {{0, 8, 12}, kLockModeReadWrite, 2}, {{5, 7, 12}, kLockModeReadWrite, 2},
         nullptr},
        {"log clean-up against a client's lock", {{-3, -3, -3}, kLockModeReadWrite, 2},
         {{4, 7, 12}, kLockModeReadWrite, 2}, nullptr},
        {"two log clean-ups", {{-3, -3, -3}, kLockModeReadWrite, 2}, {{-3, -3, -3}, kLockModeReadWrite, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"log clean-up against account 0", {{-3, -3, -3}, kLockModeReadWrite, 2}, {{0, 0, 5}, kLockModeReadOnly, 2},
         "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"library cleaning against the library threads", {{-1, -1, -2}, kLockModeReadWrite, 2},
         {{-1, -1, -1}, kLockModeReadWrite, 2}, nullptr},
        {"lock type alone: a lock over everything", {{4, 7, 12}, kLockModeReadOnly, 2},
         {{0, 0, 0}, kLockModeReadWrite, 2}, "RODOZIRIZ_ACCESS_REVOKED_ERR"},
        {"everything 0 is invalid", {{4, 7, 12}, kLockModeReadOnly, 2}, {{0, 0, 0}, kLockModeReadWrite, 0},
         "QVERR_INVALID_BSLOCK_REQUEST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // A fresh director for each case, so no lock or id carries over. It is declared before the
        // handles, which are therefore dropped while their director still exists.
        CDirectorUnderTest under(GetParam());
        ASSERT_TRUE(under.Ready());
        CLocalQvDirector& own = under.Director();
        CQvDirector& director = under.Caller();
        // The fixture prepared only its own director; this one needs the same priorities and
        // clock.
        own.AttachLockPriorities(&m_Priorities);
        UseHastyClock(own);
        std::shared_ptr<CBackupSetLock> pHeld;
        CApiError error;
        ASSERT_TRUE(director.LockBackupSet(c.held.ids.nAccountId, c.held.ids.nClientId, c.held.ids.nSetId,
                                           c.held.nMode, c.held.nLockType, "held", pHeld, error));
        std::shared_ptr<CBackupSetLock> pLock;
        const bool bGranted =
            director.LockBackupSet(c.request.ids.nAccountId, c.request.ids.nClientId, c.request.ids.nSetId,
                                   c.request.nMode, c.request.nLockType, "request", pLock, error);
        if (c.pszRefusal == nullptr) {
            EXPECT_TRUE(bGranted) << error.m_sText;
            EXPECT_TRUE(pLock);
            // Both locks are still held here, since pHeld and pLock live to the end of the loop
            // body.
            EXPECT_EQ(own.LockTable().Entries().size(), 2u);
            continue;
        }
        EXPECT_FALSE(bGranted);
        EXPECT_FALSE(pLock);
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszRefusal)) << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
        EXPECT_EQ(own.LockTable().Entries().size(), 1u) << "a refusal leaves the table as it was";
    }
}

TEST_P(DirectorLocks, RefusalNamesTheHolderAndListsEveryCoveringLock)
{
    // Locks one and two cover the set asked for below, the second through its set 0. The third
    // belongs to client 9 and must not turn up in the refusal.
    std::shared_ptr<CBackupSetLock> pSet, pClient, pOther;
    CApiError error;
    ASSERT_TRUE(Lock({{4, 7, 12}, kLockModeReadOnly, 2}, pSet, error, "Backup"));
    ASSERT_TRUE(Lock({{4, 7, 0}, kLockModeReadOnly, 2}, pClient, error, "Restore", 77));
    ASSERT_TRUE(Lock({{4, 9, 1}, kLockModeReadWrite, 2}, pOther, error, "Other"));

    std::shared_ptr<CBackupSetLock> pLock;
    // All four locks have type 2. Equal priority is enough for a refusal, so neither reader is
    // displaced.
    ASSERT_FALSE(Lock({{4, 7, 12}, kLockModeReadWrite, 2}, pLock, error, "Validation"));
    const std::vector<BSLockEntry> entries = m_Own.LockTable().Entries();
    ASSERT_EQ(entries.size(), 3u);
    // The last conflicting entry is met first; the covering ones follow,
    // last first, whatever their mode.
    EXPECT_EQ(error.m_sText, TranslateKey("RODOZIRIZ_ACCESS_REVOKED_ERR").m_sText + " (Restore) (" +
                                 LockEntryText(entries[1]) + ") (" + LockEntryText(entries[0]) + ")");
    // The exact text is pinned down because the comparison above builds its expectation with the
    // same function and would not notice a change in the format.
    EXPECT_EQ(LockEntryText(entries[1]),
              "Lock:Restore,Account:4,Client:7,BSet:0,Act ID:77,LockType:2,nUniqueID:" +
                  std::to_string(entries[1].nUniqueID) + ",bComplete:1,nMode:1)");

    // Only as many lock texts as fit.
    std::vector<std::shared_ptr<CBackupSetLock>> many;
    // Twenty holders with names of 400 characters come to over 8000 characters of names alone,
    // well past what the error text takes.
    const std::string sLongName(400, 'n');
    for (int n = 0; n < 20; ++n) {
        std::shared_ptr<CBackupSetLock> p;
        ASSERT_TRUE(Lock({{6, 1, 1}, kLockModeReadOnly, 2}, p, error, sLongName.c_str()));
        many.push_back(p);
    }
    ASSERT_FALSE(Lock({{6, 1, 1}, kLockModeReadWrite, 2}, pLock, error, "Validation"));
    EXPECT_LE(error.m_sText.size(), 2889u + 4u);
    // The lower bound shows that several lock texts were still listed, not that the list was
    // dropped altogether.
    EXPECT_GT(error.m_sText.size(), 2000u);
}

TEST_P(DirectorLocks, ReadOnlySwitchRefusesReadWriteRequestsFirst)
{
    g_Configure.SetValue(configid::kReadOnlyServer, "1");
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    // Reading the counter does not move it, otherwise the comparison after the refusal could not
    // hold.
    const int64_t nIdsBefore = m_Own.getSysID(100);
    // Zero ids with lock type 0 would be refused as QVERR_INVALID_BSLOCK_REQUEST on their own
    // account. Getting the read-only error instead proves the order of the two checks.
    EXPECT_FALSE(Lock({{0, 0, 0}, kLockModeReadWrite, 0}, pLock, error)) << "before the request's own checks";
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_QVSYS_READ_ONLY"));
    EXPECT_EQ(m_Own.getSysID(100), nIdsBefore) << "a refused request takes no lock id";
    EXPECT_TRUE(Lock({{4, 7, 12}, kLockModeReadOnly, 2}, pLock, error)) << error.m_sText;
    EXPECT_TRUE(pLock);
    // The switch is global to the process and would refuse read/write requests in the tests that
    // follow. The checks above are EXPECTs, which carry on after a failure, so this line is
    // reached even then.
    g_Configure.SetValue(configid::kReadOnlyServer, "0");
    std::shared_ptr<CBackupSetLock> pOther;
    EXPECT_TRUE(Lock({{4, 7, 13}, kLockModeReadWrite, 2}, pOther, error)) << error.m_sText;
}

TEST_P(DirectorLocks, SetUnderRecoveryIsRefusedUnlessTheCallerIgnoresRecovery)
{
    CFixedRecovery recovery;
    m_Own.LockTable().AttachRecoveryState(&recovery);
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    EXPECT_FALSE(Lock({{4, 7, 12}, kLockModeReadOnly, 2}, pLock, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR"));
    // Number and text come from different keys: the number says the set is not in sync, while the
    // text also carries the message about the recovery lock.
    EXPECT_NE(error.m_sText.find(TranslateKey("QVERR_BACKUPSET_LOCKED_BY_RECOVERY").m_sText), std::string::npos);
    // The last argument makes the request ignore the recovery state. The lock granted here is
    // read/write on set 12 and stays in pLock for the next steps.
    EXPECT_TRUE(m_Director.LockBackupSet(4, 7, 12, kLockModeReadWrite, 2, "recovery", pLock, error, -1, true));
    std::shared_ptr<CBackupSetLock> pOther;
    EXPECT_TRUE(Lock({{4, 7, 13}, kLockModeReadWrite, 2}, pOther, error)) << "another set";
    recovery.m_bEnabled = false;
    // The lock taken for recovery has to go first. It has the same priority as the next request
    // and would refuse it whatever the recovery state is.
    pLock.reset();
    EXPECT_TRUE(Lock({{4, 7, 12}, kLockModeReadWrite, 2}, pLock, error)) << "recovery off";
}

TEST_P(DirectorLocks, OwnershipAndLockList)
{
    std::shared_ptr<CBackupSetLock> pBackup, pScan;
    CApiError error;
    ASSERT_TRUE(Lock({{4, 7, 12}, kLockModeReadWrite, 2}, pBackup, error, "Backup"));
    ASSERT_TRUE(Lock({{5, 0, 3}, kLockModeReadOnly, 5}, pScan, error, "Scan"));
    // The lock was taken without an activity; this call ties it to activity 31, which the list
    // below then shows. The null handle on the next line must change neither entry nor fail.
    m_Director.SetActivityOwnership(31, pBackup);
    m_Director.SetActivityOwnership(32, nullptr);   // nothing
    ASSERT_TRUE(m_Director.PersistentLock(9, 0, 0, kPersistentLockGeneral, 3, "Media export", error, false));

    std::vector<LockListItem> list;
    m_Own.GetLockList(list);
    ASSERT_EQ(list.size(), 3u);
    // Persistent locks come first in the list and carry the unique id 0, though this one was taken
    // last. The backup-set locks follow in the order in which they were granted.
    EXPECT_EQ(list[0].nUniqueId, 0);
    EXPECT_EQ(list[0].ids.nAccountId, 9);
    EXPECT_EQ(list[0].sKind, "Persistent");
    EXPECT_EQ(list[0].sDetail, "Media export(type=1)");
    EXPECT_EQ(list[1].nUniqueId, pBackup->LockId());
    EXPECT_EQ(list[1].sKind, "Read/Write");
    EXPECT_EQ(list[1].sDetail, "Backup(lock_type=2, priority=20, act=31)");
    EXPECT_EQ(list[2].sKind, "Read Only");
    // Type 5 shares priority 20 with type 2, so the two numbers in the detail are seen to be
    // separate values.
    EXPECT_EQ(list[2].sDetail, "Scan(lock_type=5, priority=20, act=-1)");
}

// ---------------------------------------------------------------------------
// displacement

// A running activity that holds a backup-set lock until its body ends.
class CLockHoldingActivity : public CWaitingActivity {
public:
    CLockHoldingActivity() : CWaitingActivity(153) {}
    // The base class returns once the activity has been told to stop. The handle is dropped after
    // that, on the activity's own thread, and this is what lets the displacing request through.
    void Run() override
    {
        CWaitingActivity::Run();
        m_pLock.reset();
    }
    std::shared_ptr<CBackupSetLock> m_pLock;
};

TEST_P(DirectorLocks, DisplacementAbortsTheHoldingActivityAndGrantsWhenItsHandleDrops)
{
    // The holder ends on its own thread: the system clock.
    m_Own.LockTable().SetClock({}, CBackupSetLockTable::kDefaultRecheck);
    CActivityManager manager;
    // The link between the two sides: the table asks it to stop an activity by id, and it finds
    // that activity in the manager.
    CLockHolderActivities holders(manager);
    m_Own.LockTable().AttachHolderActivities(&holders);

    auto pActivity = std::make_shared<CLockHoldingActivity>();
    CApiError error;
    ASSERT_TRUE(Lock({{4, 7, 12}, kLockModeReadOnly, 3}, pActivity->m_pLock, error, "Statistics"));
    ASSERT_TRUE(StartTestActivity(manager, pActivity));
    // Without this the entry would still say -1 and the table would have no activity to stop.
    m_Director.SetActivityOwnership(pActivity->GetActivityId(), pActivity->m_pLock);
    // Read now, because the activity resets m_pLock on its own thread once it is displaced.
    const int64_t nDisplaced = pActivity->m_pLock->LockId();

    std::shared_ptr<CBackupSetLock> pLock;
    // Type 2 has priority 20 and the holder's type 3 has 30; the smaller number wins, so the
    // holder is stopped. The call returns after the holder's entry has left the table, which is
    // why a single entry is expected below.
    ASSERT_TRUE(Lock({{4, 7, 12}, kLockModeReadWrite, 2}, pLock, error, "Validation")) << error.m_sText;
    ASSERT_TRUE(pLock);
    EXPECT_EQ(pActivity->How(), "18 Validation");
    CApiError last;
    pActivity->GetLastError(last);
    // The stopped activity is left with an error that names the requester, so its own record tells
    // why it ended.
    EXPECT_EQ(last.m_nNumber, KeyNumber("QVERR_ACT_STOP_CONFLICT"));
    EXPECT_EQ(last.m_nType, 0x201);
    EXPECT_NE(last.m_sText.find("(Validation)"), std::string::npos) << last.m_sText;
    const std::vector<BSLockEntry> entries = m_Own.LockTable().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nUniqueID, pLock->LockId());
    EXPECT_TRUE(entries[0].bComplete);
    EXPECT_NE(entries[0].nUniqueID, nDisplaced);
    // Waits for the activity's thread to end before the manager and the holder link, both locals
    // of this test, are destroyed.
    manager.WaitForActivities();
}

TEST_P(DirectorLocks, PersistentLockAbortsTheHolderWithItsMessageAndRecordsNoConflict)
{
    m_Own.LockTable().SetClock({}, CBackupSetLockTable::kDefaultRecheck);
    CActivityManager manager;
    CLockHolderActivities holders(manager);
    m_Own.LockTable().AttachHolderActivities(&holders);

    auto pActivity = std::make_shared<CLockHoldingActivity>();
    CApiError error;
    // Read/write on purpose: a persistent lock does not wait for a read-only lock, so a reader
    // would not be stopped. Type 3 makes it weaker than the persistent lock's type 2.
    ASSERT_TRUE(Lock({{4, 7, 12}, kLockModeReadWrite, 3}, pActivity->m_pLock, error, "Backup"));
    ASSERT_TRUE(StartTestActivity(manager, pActivity));
    m_Director.SetActivityOwnership(pActivity->GetActivityId(), pActivity->m_pLock);

    ASSERT_TRUE(m_Director.PersistentLock(4, 7, 12, kPersistentLockGeneral, 2, "Media export", error, false))
        << error.m_sText;
    EXPECT_EQ(pActivity->How(), "18 Media export");
    CApiError last;
    pActivity->GetLastError(last);
    // Here the activity is stopped with the requester's name but without a conflict error, unlike
    // the displacement by a backup-set lock above.
    EXPECT_EQ(last.m_nNumber, 0) << last.m_sText;
    // Persistent locks are kept in a list of their own, so the table is empty once the displaced
    // lock has gone.
    EXPECT_TRUE(m_Own.LockTable().Entries().empty());
    manager.WaitForActivities();
}

// A request waiting for a displaced lock that nobody releases, on a clock
// the test moves.
class DirectorLockWaits : public DirectorLocks {
protected:
    void SetUp() override
    {
        DirectorLocks::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so it has to be
        // checked here.
        if (HasFatalFailure())
            return;
        // Replaces the hasty clock. Time stands still until a test adds to m_nNow, while the table
        // still looks again every 2 ms of real time.
        m_Own.LockTable().SetClock([this] { return m_nNow.load(); }, std::chrono::milliseconds(2));
        CApiError error;
        ASSERT_TRUE(Lock({{4, 7, 12}, kLockModeReadOnly, 3}, m_pHeld, error, "Weak"));
    }

    // Starts the displacing request on a thread of its own and returns once
    // its entry waits in the table.
    void StartWaiting()
    {
        m_Waiter = std::thread([this] {
            // Result, handle and error are written before m_bDone is set. The tests read the
            // handle and the error after joining the thread, since these two are not atomic.
            m_bResult = Lock({{4, 7, 12}, kLockModeReadWrite, 2}, m_pWaiting, m_WaitError, "Middle");
            m_bDone = true;
        });
        // Two entries are the held lock and the new one that is not yet complete. From then on the
        // order of the waiting entry and of later requests is certain.
        ASSERT_TRUE(WaitUntil([this] { return m_Own.LockTable().Entries().size() == 2; }));
    }

    // A further request that must be decided without waiting: one that
    // waits instead is a failure, and is ended by moving the clock on.
    bool LockAtOnce(const LockRequest& request, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error,
                    const char* pszName)
    {
        // The thread refers to this function's locals and the caller's arguments, so it must be
        // joined on each path before returning.
        std::atomic<bool> bDecided{false};
        bool bGranted = false;
        std::thread requester([&] {
            bGranted = Lock(request, pLock, error, pszName);
            bDecided = true;
        });
        if (!WaitUntil([&] { return bDecided.load(); }, std::chrono::seconds(5))) {
            ADD_FAILURE() << pszName << " waits";
            // 10000 seconds is far beyond the 300 a request waits, so the stuck request ends and
            // the join below returns. It also ends the request from StartWaiting, if that is still
            // waiting.
            m_nNow += 10000;
        }
        requester.join();
        return bGranted;
    }

    void TearDown() override
    {
        // A test that fails early leaves its waiter running. Destroying a joinable std::thread
        // ends the whole process, so the clock is moved past the time-out first and the thread
        // joined.
        if (m_Waiter.joinable()) {
            m_nNow += 10000;
            m_Waiter.join();
        }
    }

    // The start value is arbitrary for the tests; what counts is the difference between the start
    // of a wait and now.
    std::atomic<int64_t> m_nNow{1000000};
    std::shared_ptr<CBackupSetLock> m_pHeld;
    std::thread m_Waiter;
    std::shared_ptr<CBackupSetLock> m_pWaiting;
    CApiError m_WaitError;
    std::atomic<bool> m_bResult{false};
    std::atomic<bool> m_bDone{false};
};

// A derived fixture is a test suite of its own and does not inherit the instantiation of
// DirectorLocks.
INSTANTIATE_TEST_SUITE_P(Callers, DirectorLockWaits, ::testing::Values(false, true), CallerName);

TEST_P(DirectorLockWaits, WaitingEntryRefusesWhatWouldWinAndTimesOutAfter300Seconds)
{
    StartWaiting();
    std::vector<LockListItem> list;
    m_Own.GetLockList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].sKind, "Read/Write(Waiting)");

    // Stronger than both, but the waiting entry is met first.
    std::shared_ptr<CBackupSetLock> pStrong;
    CApiError error;
    // Priority 10 beats both the waiting entry's 20 and the held lock's 30. The entry still
    // waiting has no granted lock that could be taken away, so the request is refused at once
    // instead of queueing behind it.
    EXPECT_FALSE(LockAtOnce({{4, 7, 12}, kLockModeReadWrite, 1}, pStrong, error, "Strong"));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_CANNOT_RESOLVE_LOCK"));
    EXPECT_NE(error.m_sText.find("(Middle)"), std::string::npos);
    // Weaker than the waiting entry: refused on priority first.
    EXPECT_FALSE(LockAtOnce({{4, 7, 0}, kLockModeReadOnly, 3}, pStrong, error, "Weak 2"));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_ACCESS_REVOKED_ERR"));

    m_nNow += 300;
    // Real time for the waiter to look at the table several times, at 2 ms each, with the clock at
    // exactly 300 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(m_bDone) << "300 seconds are waited in full";
    // At 301 seconds the limit is passed. Together with the check before, this pins the comparison
    // down: 300 still waits, 301 does not.
    m_nNow += 1;
    ASSERT_TRUE(WaitUntil([this] { return m_bDone.load(); }));
    m_Waiter.join();
    EXPECT_FALSE(m_bResult);
    EXPECT_EQ(m_WaitError.m_nNumber, KeyNumber("QVERR_LOCK_TIMEOUT"));
    // The time-out names the lock that was not let go, here the weak reader.
    EXPECT_NE(m_WaitError.m_sText.find("Lock:Weak,"), std::string::npos) << m_WaitError.m_sText;
    // The local director leaves the timed-out handle with the caller; a
    // leaf's refused call leaves the caller's handle as it was.
    if (GetParam())
        EXPECT_FALSE(m_pWaiting) << "a leaf's handle is left as it was";
    else
        ASSERT_TRUE(m_pWaiting) << "the handle stays with the caller";
    ASSERT_EQ(m_Own.LockTable().Entries().size(), 1u);
    // The timed-out entry has already left the table. Dropping its handle must not take the held
    // lock with it.
    m_pWaiting.reset();
    // An id that belongs to no entry: releasing it must leave the table alone.
    m_Director.UnlockBackupSet(m_pHeld->LockId() + 1000);
    ASSERT_EQ(m_Own.LockTable().Entries().size(), 1u) << "releasing a timed-out handle changes nothing";
    EXPECT_EQ(m_Own.LockTable().Entries()[0].nUniqueID, m_pHeld->LockId());
}

TEST_P(DirectorLockWaits, ReleaseWithinTheTimeGrantsTheWaitingRequest)
{
    StartWaiting();
    // One second short of the limit, so the grant that follows still comes within the wait.
    m_nNow += 299;
    // Dropping the last handle removes the entry; the waiter finds its way clear at its next look
    // and marks its own entry complete.
    m_pHeld.reset();
    ASSERT_TRUE(WaitUntil([this] { return m_bDone.load(); }));
    m_Waiter.join();
    EXPECT_TRUE(m_bResult) << m_WaitError.m_sText;
    const std::vector<BSLockEntry> entries = m_Own.LockTable().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].bComplete);
}

// ---------------------------------------------------------------------------
// persistent locks in memory

TEST_P(DirectorLocks, PersistentLockCoversReadWriteRequestsByWildcardButIsRemovedByItsExactIds)
{
    CApiError error;
    ASSERT_TRUE(m_Director.PersistentLock(4, 0, 0, kPersistentLockGeneral, 2, "Archived", error, false));
    std::shared_ptr<CBackupSetLock> pLock;
    // Client 0 and set 0 of the persistent lock cover client 7 and set 12. Lock type 1 is stronger
    // than the type 2 it was taken with, yet priority does not get a request past a persistent
    // lock.
    EXPECT_FALSE(Lock({{4, 7, 12}, kLockModeReadWrite, 1}, pLock, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("ACCESS_DENIED_LOCKED_ERR"));
    EXPECT_EQ(error.m_sText, TranslateKey("ACCESS_DENIED_LOCKED_ERR").m_sText + " (Archived)");
    EXPECT_TRUE(Lock({{4, 7, 12}, kLockModeReadOnly, 1}, pLock, error)) << "read-only is not refused";
    pLock.reset();
    EXPECT_TRUE(Lock({{5, 7, 12}, kLockModeReadWrite, 1}, pLock, error)) << "another account";
    // This lock has to go before the scan: account 0 overlaps account 5 without comparing sets,
    // and priority 10 would refuse the scan's 20.
    pLock.reset();
    // The storage scan's lock over a location ignores persistent locks.
    EXPECT_TRUE(m_Director.LockBackupSet(0, 0, 3, kLockModeReadWrite, 5, "scan", pLock, error, -1, true));
    // A read/write lock of equal priority over every account would refuse the persistent requests
    // that follow for a reason other than the one under test.
    pLock.reset();

    EXPECT_FALSE(m_Director.PersistentLock(4, 0, 0, kPersistentLockGeneral, 2, "Second", error, false));
    EXPECT_EQ(error.m_sText, TranslateKey("ACCESS_DENIED_LOCKED_ERR").m_sText + " (Archived)");
    // Two persistent locks exclude each other when their type is the same; another type over the
    // same ids is accepted beside the first.
    EXPECT_TRUE(m_Director.PersistentLock(4, 0, 0, kPersistentLockMediaRequest, 2, "Other type", error, false));

    // Set 12 is covered by the lock but is not what it was taken for, so nothing is removed.
    m_Director.PersistentUnlock(4, 7, 12, kPersistentLockGeneral);
    EXPECT_EQ(m_Own.LockTable().PersistentEntries().size(), 2u) << "exact ids only";
    EXPECT_TRUE(m_Director.IsPersistentLockValid(4, 7, 12, kPersistentLockGeneral, error));
    m_Director.PersistentUnlock(4, 0, 0, kPersistentLockGeneral);
    m_Director.PersistentUnlock(4, 0, 0, kPersistentLockMediaRequest);
    EXPECT_TRUE(m_Own.LockTable().PersistentEntries().empty());
    EXPECT_TRUE(Lock({{4, 7, 12}, kLockModeReadWrite, 1}, pLock, error)) << error.m_sText;
}

TEST_P(DirectorLocks, PersistentLockDisplacesWeakerReadWriteLocksOnly)
{
    CApiError error;
    std::shared_ptr<CBackupSetLock> pReadOnly, pEqual;
    // The strongest type in use, but read-only, so it must not stand in the way of the persistent
    // lock.
    ASSERT_TRUE(Lock({{4, 7, 12}, kLockModeReadOnly, 1}, pReadOnly, error, "Strong reader"));
    ASSERT_TRUE(Lock({{4, 7, 13}, kLockModeReadWrite, 2}, pEqual, error, "Backup"));
    // Set 0 covers set 13, held read/write by Backup. Both have priority 20, and equal is not
    // enough to displace. The refused lock must not remain in the list.
    EXPECT_FALSE(m_Director.PersistentLock(4, 7, 0, kPersistentLockGeneral, 2, "Export", error, false));
    EXPECT_EQ(error.m_nNumber, KeyNumber("ACCESS_DENIED_LOCKED_ERR"));
    EXPECT_NE(error.m_sText.find("(Backup)"), std::string::npos);
    EXPECT_TRUE(m_Own.LockTable().PersistentEntries().empty());
    EXPECT_TRUE(m_Director.PersistentLock(4, 7, 12, kPersistentLockGeneral, 2, "Export", error, false))
        << "a read-only lock never delays it";

    // A weaker read/write lock is displaced: its holder lets go when asked.
    struct CReleasing : ILockHolderActivities {
        std::shared_ptr<CBackupSetLock>* pHeld = nullptr;
        std::string sAsked;
        void StopForConflict(int64_t, const std::string& sRequester, bool) override
        {
            sAsked = sRequester;
            pHeld->reset();
        }
    } holders;
    std::shared_ptr<CBackupSetLock> pWeak;
    ASSERT_TRUE(Lock({{4, 8, 1}, kLockModeReadWrite, 3}, pWeak, error, "Weak", 5));
    // Nobody stops the holder: the wait times out and the new lock goes.
    EXPECT_FALSE(m_Director.PersistentLock(4, 8, 0, kPersistentLockGeneral, 2, "Export 2", error, false));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_LOCK_TIMEOUT"));
    EXPECT_EQ(m_Own.LockTable().PersistentEntries().size(), 1u);
    holders.pHeld = &pWeak;
    m_Own.LockTable().AttachHolderActivities(&holders);
    EXPECT_TRUE(m_Director.PersistentLock(4, 8, 0, kPersistentLockGeneral, 2, "Export 2", error, false))
        << error.m_sText;
    EXPECT_EQ(holders.sAsked, "Export 2");
    EXPECT_FALSE(pWeak);
}

TEST_P(DirectorLocks, PersistentLockStatusCountsOnlyWhileRecoveryIsOn)
{
    CFixedRecovery recovery;
    // State 5 from the start, but recovery is switched off, so both persistent locks below are
    // granted without the tolerant flag.
    recovery.m_nState = 5;
    recovery.m_bEnabled = false;
    m_Own.LockTable().AttachRecoveryState(&recovery);
    CApiError error;
    ASSERT_TRUE(m_Director.PersistentLock(4, 7, 12, kPersistentLockGeneral, 2, "Export", error, false));
    ASSERT_TRUE(m_Director.PersistentLock(4, 8, 1, kPersistentLockGeneral, 2, "Other", error, false));
    // Set 0 acts as a wildcard in the filter, so set 12 of client 7 would match if recovery were
    // on.
    m_Director.setPersistentLockStatus(4, 7, 0, 3);
    EXPECT_EQ(m_Own.LockTable().PersistentEntries()[0].nStatus, 0) << "recovery off: nothing";

    recovery.m_bEnabled = true;
    EXPECT_FALSE(m_Director.PersistentLock(4, 7, 12, kPersistentLockMediaRequest, 2, "Media", error, false));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR"));
    EXPECT_TRUE(m_Director.PersistentLock(4, 7, 12, kPersistentLockMediaRequest, 2, "Media", error, true))
        << "state 5 with the recovery-tolerant flag";
    // Takes the set out of recovery, so that the results below depend on the status of the
    // persistent locks and no longer on the recovery state.
    recovery.m_nState = 0;

    m_Director.setPersistentLockStatus(4, 7, 0, 3);
    const std::vector<PersistentLockEntry> entries = m_Own.LockTable().PersistentEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].nStatus, 3);
    EXPECT_EQ(entries[1].nStatus, 0) << "another client";
    EXPECT_EQ(entries[2].nStatus, 3) << "the type is not part of the filter";
    // A status other than 0 makes the lock invalid. The lookup goes by exact ids: asking for set 0
    // further down finds no lock, and that counts as valid.
    EXPECT_FALSE(m_Director.IsPersistentLockValid(4, 7, 12, kPersistentLockGeneral, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_PERSISTENT_LOCK"));
    EXPECT_TRUE(m_Director.IsPersistentLockValid(4, 8, 1, kPersistentLockGeneral, error));
    EXPECT_TRUE(m_Director.IsPersistentLockValid(4, 7, 0, kPersistentLockGeneral, error)) << "no such lock";

    // Invalid locks refuse nothing while recovery is on.
    std::shared_ptr<CBackupSetLock> pLock;
    EXPECT_TRUE(Lock({{4, 7, 12}, kLockModeReadWrite, 2}, pLock, error)) << error.m_sText;
    // Otherwise this lock would still be in the table and could be the reason for the next
    // refusal.
    pLock.reset();
    // Zero for account, client and set matches each entry, and status 0 makes the locks valid
    // again. The same request that was granted a moment ago is now refused.
    m_Director.setPersistentLockStatus(0, 0, 0, 0);
    EXPECT_FALSE(Lock({{4, 7, 12}, kLockModeReadWrite, 2}, pLock, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("ACCESS_DENIED_LOCKED_ERR"));
}

// ---------------------------------------------------------------------------
// the model

// What a request is decided by, written plainly: the held locks in order of
// grant; a request is invalid, refused by a conflicting lock of an equal or
// smaller priority number, or granted after every conflicting weaker lock
// is removed.  The ids overlap as in the conflict table above.
bool ModelOverlap(const LockIds& a, const LockIds& b)
{
    auto level = [](int64_t x, int64_t y) { return x == y || x == 0 || y == 0; };
    if (!level(a.nAccountId, b.nAccountId) || !level(a.nClientId, b.nClientId))
        return false;
    return a.nAccountId != b.nAccountId || level(a.nSetId, b.nSetId);
}

// Mode 2 conflicts with each mode, mode 3 with itself, and mode 1 with mode 2 alone. So 1 beside 3
// is fine, 3 beside 3 is not. The rule is symmetric, which lets the callers pass the two entries
// in either order.
bool ModelConflict(const BSLockEntry& a, const BSLockEntry& b)
{
    const bool bModes = a.nMode == 2 || b.nMode == 2 || (a.nMode == 3 && b.nMode == 3);
    return bModes && ModelOverlap(a.ids, b.ids);
}

BSLockEntry RandomRequest(std::mt19937& random)
{
    // Few values on purpose of overlap: the range holds the wildcard 0, one negative id and two
    // ordinary ones, so random requests often meet. The invalid request, three zeros with type 0,
    // is one combination of 256.
    std::uniform_int_distribution<int> id(-1, 2);
    std::uniform_int_distribution<int> mode(1, 3);
    std::uniform_int_distribution<int> type(0, 3);
    BSLockEntry request;
    // A braced list is evaluated from left to right, so account, client and set are drawn in a
    // fixed order and a seed gives the same requests again.
    request.ids = {id(random), id(random), id(random)};
    request.nMode = mode(random);
    request.nLockType = type(random);
    return request;
}

// Releases the handles of displaced holders: each lock's activity id is its
// key in the registry.  A request to stop a holder whose handle is not
// registered yet is remembered and honoured when it is.
class CHandleRegistry : public ILockHolderActivities {
public:
    void StopForConflict(int64_t nActivityId, const std::string& /*sRequesterName*/, bool /*bRecordConflict*/) override
    {
        // Declared before the guard and so destroyed after it: the handle is dropped, and the lock
        // table entered, once the registry's mutex is free.
        std::shared_ptr<CBackupSetLock> pDropped;
        std::lock_guard<std::mutex> guard(m_Mutex);
        const auto it = m_Handles.find(nActivityId);
        if (it == m_Handles.end()) {
            // Reached when the lock was granted on another thread that has not called Add yet. An
            // id whose handle is already gone ends here as well, without effect, because the tests
            // use each activity id once.
            m_Stopped.insert(nActivityId);
            return;
        }
        pDropped = std::move(it->second);
        m_Handles.erase(it);
        ++m_nStops;
    }
    void Add(int64_t nActivityId, std::shared_ptr<CBackupSetLock> pLock)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // The stop came before the handle did. It is dropped right here, or the request that
        // displaced it would wait until its time-out.
        if (m_Stopped.erase(nActivityId) != 0) {
            ++m_nStops;
            pLock.reset();   // dropped while the mutex is held: the table's mutex comes after it
            return;
        }
        m_Handles[nActivityId] = std::move(pLock);
    }
    // Drops one of the handles (none: false).
    void Release(int64_t nActivityId)
    {
        // Outside the mutex again, as in StopForConflict. An id that is no longer registered,
        // because its lock was displaced meanwhile, is simply ignored.
        std::shared_ptr<CBackupSetLock> pDropped;
        std::lock_guard<std::mutex> guard(m_Mutex);
        const auto it = m_Handles.find(nActivityId);
        if (it != m_Handles.end()) {
            pDropped = std::move(it->second);
            m_Handles.erase(it);
        }
    }
    void Clear()
    {
        // The handles are swapped out under the mutex and dropped after it is released.
        std::map<int64_t, std::shared_ptr<CBackupSetLock>> dropped;
        std::lock_guard<std::mutex> guard(m_Mutex);
        dropped.swap(m_Handles);
    }
    int64_t Stops()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nStops;
    }

private:
    std::mutex m_Mutex;
    std::map<int64_t, std::shared_ptr<CBackupSetLock>> m_Handles;
    std::set<int64_t> m_Stopped;
    // Counts handles dropped on request, whether found in the map or stopped ahead of Add; Release
    // and Clear do not count.
    int64_t m_nStops = 0;
};

// Lock types 0 to 3 and their priorities for the model.
const std::map<int32_t, int32_t> kModelPriorities = {{0, 30}, {1, 10}, {2, 20}, {3, 30}};

// Local: the director itself; Leaf: through an in-process leaf.
class DirectorLockModel : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(m_Under.Ready()); }
    CDirectorUnderTest m_Under{GetParam()};
    CLocalQvDirector& m_Own = m_Under.Director();
    CQvDirector& m_Caller = m_Under.Caller();
};

INSTANTIATE_TEST_SUITE_P(Callers, DirectorLockModel, ::testing::Values(false, true), CallerName);

TEST_P(DirectorLockModel, OneThreadAgreesWithTheReference)
{
    CFixedPriorities priorities(kModelPriorities);
    CQvDirector& director = m_Caller;
    m_Own.AttachLockPriorities(&priorities);
    // Each displaced holder drops its handle as soon as it is asked, so no request should need to
    // wait. One that does fails at once with a time-out instead of stalling the run.
    UseHastyClock(m_Own);
    CHandleRegistry registry;
    m_Own.LockTable().AttachHolderActivities(&registry);
    // Kept in order of grant like the director's table, so the two can be compared entry by entry.
    std::vector<BSLockEntry> model;
    // A fixed seed: a failing step number can be reproduced with the same standard library.
    std::mt19937 random(20261218);
    int nGranted = 0, nDisplacing = 0, nRefused = 0;
    for (int64_t nStep = 1; nStep <= 3000; ++nStep) {
        // About a third of the steps release a random held lock, in the registry and in the model
        // alike, so the table does not fill up until nearly everything is refused.
        if (!model.empty() && random() % 3 == 0) {
            const size_t nIndex = random() % model.size();
            registry.Release(model[nIndex].nActivityId);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(nIndex));
            continue;
        }
        BSLockEntry request = RandomRequest(random);
        // The step number serves as activity id. It is unique, and it is the key under which both
        // registry and model find the lock.
        request.nActivityId = nStep;

        // The reference.
        const char* pszExpected = nullptr;
        std::set<int64_t> displaced;
        if (request.ids.nAccountId == 0 && request.ids.nClientId == 0 && request.ids.nSetId == 0 &&
            request.nLockType == 0) {
            pszExpected = "QVERR_INVALID_BSLOCK_REQUEST";
        } else {
            // Searched from the newest entry back, and stopped at the first refusal. What was
            // gathered in displaced until then is not used: a refused request removes nothing,
            // even if it would have beaten some of the locks.
            for (auto it = model.rbegin(); it != model.rend() && pszExpected == nullptr; ++it) {
                if (!ModelConflict(request, *it))
                    continue;
                // Equal numbers refuse. Types 0 and 3 both have 30, so neither displaces the
                // other; type 1 with 10 against type 2 with 20 displaces.
                if (kModelPriorities.at(request.nLockType) >= kModelPriorities.at(it->nLockType))
                    pszExpected = "RODOZIRIZ_ACCESS_REVOKED_ERR";
                else
                    displaced.insert(it->nActivityId);
            }
        }

        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        const bool bGranted =
            director.LockBackupSet(request.ids.nAccountId, request.ids.nClientId, request.ids.nSetId, request.nMode,
                                   request.nLockType, "model", pLock, error, request.nActivityId);
        // Fatal, since after one disagreement model and table differ and each later step would
        // fail as well.
        ASSERT_EQ(bGranted, pszExpected == nullptr) << "step " << nStep << ": " << error.m_sText;
        if (!bGranted) {
            ASSERT_EQ(error.m_nNumber, KeyNumber(pszExpected)) << "step " << nStep;
            ++nRefused;
        } else {
            nGranted += 1;
            nDisplacing += displaced.empty() ? 0 : 1;
            // The displaced entries go first and the new one is appended, which is the order the
            // director's table must show.
            std::erase_if(model, [&](const BSLockEntry& e) { return displaced.count(e.nActivityId) != 0; });
            request.nUniqueID = pLock->LockId();
            request.bComplete = true;
            model.push_back(request);
            // The registry gets a copy and the local handle ends with this step, so from then on
            // the registry holds the last one and can release the lock.
            registry.Add(request.nActivityId, pLock);
        }
        const std::vector<BSLockEntry> table = m_Own.LockTable().Entries();
        ASSERT_EQ(table.size(), model.size()) << "step " << nStep;
        for (size_t n = 0; n < table.size(); ++n) {
            // Comparing ids position by position checks the order as well as the contents.
            ASSERT_EQ(table[n].nUniqueID, model[n].nUniqueID) << "step " << nStep;
            ASSERT_TRUE(table[n].bComplete);
        }
    }
    // The run met every outcome.
    EXPECT_GT(nGranted, 100);
    EXPECT_GT(nDisplacing, 20);
    EXPECT_GT(nRefused, 100);
    registry.Clear();
}

TEST_P(DirectorLockModel, ManyThreadsNeverHoldConflictingGrantedLocks)
{
    CFixedPriorities priorities(kModelPriorities);
    CQvDirector& director = m_Caller;
    m_Own.AttachLockPriorities(&priorities);
    // The clock is left at its default here: a request may really have to wait until another
    // thread registers the handle that is to be dropped.
    CHandleRegistry registry;
    m_Own.LockTable().AttachHolderActivities(&registry);

    constexpr int kThreads = 8;
    constexpr int kSteps = 400;
    std::atomic<int64_t> nNextActivity{1};
    std::atomic<int> nViolations{0};
    std::atomic<int> nGranted{0};
    std::atomic<int> nTimeouts{0};
    std::atomic<bool> bDone{false};

    // Granted entries never conflict with one another.
    auto check = [&] {
        const std::vector<BSLockEntry> table = m_Own.LockTable().Entries();
        for (size_t a = 0; a < table.size(); ++a)
            for (size_t b = a + 1; b < table.size(); ++b)
                if (table[a].bComplete && table[b].bComplete && ModelConflict(table[a], table[b]))
                    ++nViolations;
    };
    // Looks at the table throughout the run, so a conflict that exists for a short time has a
    // chance to be seen. It counts instead of asserting, and the test judges the count at the end.
    std::thread checker([&] {
        while (!bDone.load())
            check();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own generator and seed. The requests of a thread are repeatable,
            // the way the threads interleave is not.
            std::mt19937 random(1000 + t);
            // What this thread was granted, not what it still holds: another thread's request may
            // have displaced some of it, and releasing such an id does nothing.
            std::vector<int64_t> mine;
            for (int n = 0; n < kSteps; ++n) {
                if (!mine.empty() && random() % 2 == 0) {
                    const size_t nIndex = random() % mine.size();
                    registry.Release(mine[nIndex]);
                    mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(nIndex));
                    continue;
                }
                const BSLockEntry request = RandomRequest(random);
                // Taken from one shared counter, so no two threads use the same activity id in the
                // registry.
                const int64_t nActivity = nNextActivity++;
                std::shared_ptr<CBackupSetLock> pLock;
                CApiError error;
                if (director.LockBackupSet(request.ids.nAccountId, request.ids.nClientId, request.ids.nSetId,
                                           request.nMode, request.nLockType, "model", pLock, error, nActivity)) {
                    ++nGranted;
                    // Moved, so that no copy stays behind in this thread: the registry must be
                    // able to let the lock go by dropping its handle.
                    registry.Add(nActivity, std::move(pLock));
                    mine.push_back(nActivity);
                } else if (error.m_nNumber == KeyNumber("QVERR_LOCK_TIMEOUT")) {
                    ++nTimeouts;
                }
            }
            // The last handles go before the thread ends, so the table must be empty after the
            // joins.
            for (int64_t nActivity : mine)
                registry.Release(nActivity);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The checker runs until the workers are joined and is stopped after that; joining it first
    // would never return.
    bDone = true;
    checker.join();
    check();
    EXPECT_EQ(nViolations.load(), 0);
    EXPECT_EQ(nTimeouts.load(), 0);
    // 8 threads with 400 steps make 3200 steps, of which more than 160 must be grants for the run
    // to mean anything.
    EXPECT_GT(nGranted.load(), kThreads * 20);
    EXPECT_GT(registry.Stops(), 0) << "locks were displaced";
    EXPECT_TRUE(m_Own.LockTable().Entries().empty()) << "every handle dropped";
}

}  // namespace
