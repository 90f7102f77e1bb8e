// The director's lock handles, id sequences and flags, asked of the local
// director itself and through an in-process leaf (its remote director over
// a real link to a director node running that director): both answer
// alike.
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "common/directorleaf.h"
#include "qvsystem/app/serverhooks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/maintenance/qvstorage.h"
#include "system/schedule/lockschedulecache.h"

namespace {

// A read/write lock of the set (4, 7, 12) with lock type 10; null when
// refused.
std::shared_ptr<CBackupSetLock> LockSet(CQvDirector& director, const char* pszName)
{
    // The result and the error are dropped: a refused request leaves the pointer null, which is
    // all the callers test. A granted lock lives as long as the returned handle.
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    director.LockBackupSet(4, 7, 12, kLockModeReadWrite, 10, pszName, pLock, error);
    return pLock;
}

// Local: the director itself; Leaf: through an in-process leaf.
class Director : public ::testing::TestWithParam<bool> {
protected:
    // A fatal failure here keeps the test body from running against a leaf without its link.
    void SetUp() override { ASSERT_TRUE(m_Under.Ready()); }
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam can be used in
    // this initializer.
    CDirectorUnderTest m_Under{GetParam()};
    // The director that holds the state. Cases change it here and read it back through Caller,
    // which is either this director or the leaf in front of it.
    CLocalQvDirector& Own() { return m_Under.Director(); }
    CQvDirector& Caller() { return m_Under.Caller(); }
};

INSTANTIATE_TEST_SUITE_P(Callers, Director, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Leaf" : "Local"; });

TEST_P(Director, LockLastsUntilItsLastOwnerLetsGoAndEachGrantHasItsOwnId)
{
    CQvDirector& director = Caller();
    std::shared_ptr<CBackupSetLock> pFirst = LockSet(director, "BACKUP");
    ASSERT_TRUE(pFirst);
    EXPECT_EQ(pFirst->Name(), "BACKUP");
    EXPECT_GT(pFirst->LockId(), 0);
    // Both pointers share one handle, so dropping the first must not release the lock.
    std::shared_ptr<CBackupSetLock> pSecondOwner = pFirst;
    pFirst.reset();
    EXPECT_FALSE(LockSet(director, "BACKUP")) << "one owner is left";
    pSecondOwner.reset();
    const std::shared_ptr<CBackupSetLock> pAgain = LockSet(director, "BACKUP");
    ASSERT_TRUE(pAgain);
    std::shared_ptr<CBackupSetLock> pOther;
    CApiError error;
    // Only the last of the three set ids differs from the lock still held, so both are granted at
    // once and their ids can be compared.
    ASSERT_TRUE(director.LockBackupSet(4, 7, 13, kLockModeReadWrite, 10, "BACKUP", pOther, error));
    EXPECT_NE(pAgain->LockId(), pOther->LockId());
}

TEST_P(Director, UnlockByIdFreesTheGrantAndItsHandleNeverFreesALaterOne)
{
    CQvDirector& director = Caller();
    std::shared_ptr<CBackupSetLock> pStale = LockSet(director, "BACKUP");
    ASSERT_TRUE(pStale);
    director.UnlockBackupSet(pStale->LockId() + 1000);   // not held: nothing changes
    EXPECT_FALSE(LockSet(director, "BACKUP"));
    // Frees the grant while its handle still exists; the handle now refers to a lock that is gone.
    director.UnlockBackupSet(pStale->LockId());
    const std::shared_ptr<CBackupSetLock> pNew = LockSet(director, "BACKUP");
    ASSERT_TRUE(pNew);
    // The stale handle is released while a new grant covers the same set. It may only give up its
    // own id, or the new lock would be lost.
    pStale.reset();
    EXPECT_FALSE(LockSet(director, "BACKUP")) << "the new grant is still held";
}

TEST(LocalDirector, LockHandleOutlivesItsDirectorAndInitializeEmptiesTheTable)
{
    auto pDirector = std::make_unique<CLocalQvDirector>();
    auto pLock = LockSet(*pDirector, "BACKUP");
    ASSERT_TRUE(pLock);
    pDirector->Initialize();
    // The handle returned here is a temporary that ends with the statement, so the set is free
    // again for pHeld.
    EXPECT_TRUE(LockSet(*pDirector, "BACKUP")) << "the table was emptied";
    auto pHeld = LockSet(*pDirector, "BACKUP");
    pDirector->Shutdown();
    EXPECT_TRUE(pDirector->LockTable().Entries().empty());
    pDirector.reset();
    // pLock is released after its director is gone, and pHeld follows at the end of the scope;
    // neither release may reach the director.
    pLock.reset();   // no use of the destroyed director
}

TEST_P(Director, SequencesCountPerKindAndRefuseBeyondTheLargestId)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* pszCase;
        bool bSet;
        int32_t nSet;
        int32_t nNext;
    } const cases[] = {
        {"never used", false, 0, 1},
        {"counting on", true, 41, 42},
        {"last value", true, kMax - 1, kMax},
        {"past the largest value", true, kMax, 0},
        {"negative", true, -5, 1},
    };
    for (const Case& c : cases) {
        // Each case gets its own director, as a sequence would otherwise go on from the previous
        // case's value.
        CDirectorUnderTest under(GetParam());
        ASSERT_TRUE(under.Ready());
        CQvDirector& director = under.Caller();
        if (c.bSet)
            director.setSysID(CQvDirector::kAccountIds, c.nSet);
        // The next id is the stored value plus one: 41 gives 42. A negative value counts as unused
        // and gives 1. At the largest value the answer is 0 and the stored value stays, so the
        // sequence does not wrap.
        EXPECT_EQ(director.getNextSysID(CQvDirector::kAccountIds), c.nNext) << c.pszCase;
        EXPECT_EQ(director.getSysID(CQvDirector::kAccountIds), c.nNext == 0 ? kMax : c.nNext) << c.pszCase;
        // Other kinds are untouched.
        EXPECT_EQ(director.getSysID(CQvDirector::kActivityIds), 0) << c.pszCase;
    }
}

TEST_P(Director, StatusFlagsAndStorageLock)
{
    CQvDirector& director = Caller();
    // The state before any Initialize or Shutdown; the changes below are made on the director
    // itself and must be visible to the caller.
    EXPECT_EQ(director.getDirectorStatus(), CQvDirector::kStatusConstructed);
    Own().Shutdown();
    EXPECT_EQ(director.getDirectorStatus(), CQvDirector::kStatusShutDown);
    Own().ResetDirectorStatus();
    EXPECT_EQ(director.getDirectorStatus(), CQvDirector::kStatusReady);

    EXPECT_TRUE(director.getSystemActivitiesEnabled());
    director.setSystemActivitiesEnabled(false);
    EXPECT_FALSE(director.getSystemActivitiesEnabled());

    // Five times 2 to the 40th does not fit 32 bits, so a size cut short on its way through the
    // leaf would show.
    director.setMaxStoredSize(int64_t{5} << 40);
    EXPECT_EQ(Own().getMaxStoredSize(), int64_t{5} << 40);

    // The storage lock's flag through the probe that the start-up installs
    // (the test main calls InstallServerHooks, as the server does).
    EXPECT_FALSE(director.isStorageLocked());
    g_QvStorage.Lock();
    EXPECT_TRUE(director.isStorageLocked());
    // Without a probe the storage reads as not locked.
    SetStorageLockedProbe(nullptr);
    EXPECT_FALSE(director.isStorageLocked());
    // The probe is put back while the storage is still locked, which shows that it reads the
    // current state. Probe and storage are global, so both are restored for later cases.
    InstallServerHooks();
    EXPECT_TRUE(director.isStorageLocked());
    g_QvStorage.Unlock();
    EXPECT_FALSE(director.isStorageLocked());
}

TEST_P(Director, CustomerListInvalidationAndInitializeInvalidateTheLockPriorities)
{
    // Counts the invalidations only; the priority it returns plays no part here.
    struct CountingPriorities : ILockPriorities {
        int32_t GetLockPriority(int64_t, int32_t) override { return 0; }
        void Invalidate() override { ++nInvalidations; }
        int nInvalidations = 0;
    } priorities;
    CQvDirector& director = Caller();
    director.InvalidateInternalCustomerList();   // nothing attached: nothing called
    Own().AttachLockPriorities(&priorities);
    director.InvalidateInternalCustomerList();
    EXPECT_EQ(priorities.nInvalidations, 1);
    // Initialize invalidates once more, from 1 to 2. UpdateBackupSize and Shutdown below must
    // leave the count there.
    ASSERT_TRUE(Own().Initialize());
    EXPECT_EQ(priorities.nInvalidations, 2);
    director.UpdateBackupSize();
    Own().Shutdown();
    EXPECT_EQ(priorities.nInvalidations, 2);

    // The start-up attaches the server's lock-schedule cache to the local
    // director (the test main calls InstallServerHooks, as the server does).
    EXPECT_EQ(g_LocalQvDirector.GetLockPriorities(), &g_LockScheduleCache);
}

TEST_P(Director, RefreshWithoutOperatorListenerDoesNothing)
{
    Caller().ForceOperatorRefresh(9, 1, 2, "a", "b");
    // Detaching without an attached listener has to be harmless as well.
    Own().DetachOperatorListener(nullptr);
}

TEST_P(Director, ExternalAddressesAreKeptPerNodeAndReplacedByTheNodesNextReport)
{
    CQvDirector& director = Caller();
    EXPECT_TRUE(Own().GetExternalAddresses().empty());
    // Despite its name the call hands in a node's report, an address list and the node's id. The
    // third call replaces the entry of node 0, and node 3 keeps its own.
    director.getExternalIpAddrs("192.0.2.7", 0);
    director.getExternalIpAddrs("198.51.100.1,198.51.100.2", 3);
    director.getExternalIpAddrs("192.0.2.8", 0);
    EXPECT_EQ(Own().GetExternalAddresses(),
              (std::map<int64_t, std::string>{{0, "192.0.2.8"}, {3, "198.51.100.1,198.51.100.2"}}));
}

}  // namespace
