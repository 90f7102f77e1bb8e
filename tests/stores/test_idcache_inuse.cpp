// The in-use protocol of the id cache: a writer killed before its close
// leaves the file untrusted until a forced close, and a write that fails
// part-way never lets a stale record be trusted afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>
#include <string>

#include "common/keynumber.h"
#include "idcachefixture.h"
#include "platform/platformfsfaults.h"

namespace idcacheinuse {

using namespace idcachetest;

class IdCacheInUse : public IdCacheTest {};

TEST_F(IdCacheInUse, KilledWriterLeavesTheCacheUntrustedUntilAForcedClose)
{
    {
        auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
        CApiError err;
        ASSERT_TRUE(cache->Load(err)) << err.m_sText;
        ASSERT_TRUE(cache->Save(1, 1, MakeEntry(10, {{1, 1}}), err));
        cache->Reset(false);
    }
    ASSERT_EQ(InUseOf(ReadCacheFile()), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
        CApiError err;
        if (!cache->Load(err) || !cache->Save(1, 1, MakeEntry(11, {{1, 1}, {2, 1}}), err))
            _exit(3);
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(InUseOf(ReadCacheFile()), 1);

    CApiError err;
    Pairs pairs;
    // Readers and writers alike refuse the contents.
    for (int nMode : {CBackupIDCache::MODE_READ, CBackupIDCache::MODE_READ_WRITE}) {
        auto cache = NewCache(nMode);
        ASSERT_TRUE(cache->Load(err)) << err.m_sText;
        EXPECT_FALSE(cache->IsTrusted());
        for (int64_t nTime : {10, 11}) {
            err.Clear();
            EXPECT_FALSE(Look(*cache, 1, 1, nTime, pairs, err));
            EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_BACKUP_ID_CACHE_NOT_VALID"));
        }
        // Writes go on so that the file stays current.
        if (nMode == CBackupIDCache::MODE_READ_WRITE) {
            EXPECT_TRUE(cache->Save(1, 2, MakeEntry(5, {{3, 3}}), err)) << err.m_sText;
        }
        cache->Reset(false);
        EXPECT_EQ(InUseOf(ReadCacheFile()), 1);
    }
    // A maintenance pass that only closes keeps the mark too.
    {
        auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
        ASSERT_TRUE(cache->Load(err));
        ASSERT_TRUE(cache->CompactAndClose(err)) << err.m_sText;
        EXPECT_EQ(InUseOf(ReadCacheFile()), 1);
    }
    // The forced close of an activity that made the cache current again.
    {
        auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
        ASSERT_TRUE(cache->Load(err));
        cache->Reset(true);
        EXPECT_EQ(InUseOf(ReadCacheFile()), 0);
        ASSERT_TRUE(cache->Load(err));
        EXPECT_TRUE(cache->IsTrusted());
        ASSERT_TRUE(Look(*cache, 1, 1, 11, pairs, err)) << err.m_sText;
        EXPECT_EQ(pairs, (Pairs{{1, 1}, {2, 1}}));
    }
}

// Every write of a Save, Remove or Rekey failing in turn: the operation
// reports it, the entry stays changed, and no later open trusts a record of
// the old content, whether the cache is closed normally or compacted.
TEST_F(IdCacheInUse, FailedWriteBackNeverLeavesAStaleRecordTrusted)
{
    using Op = std::function<bool(CBackupIDCache&, CApiError&)>;
    struct Case {
        const char* pszName;
        Op op;
    };
    const auto grown = MakeEntry(10, ToSet(PairRun(20)));  // two blocks: a moving write
    const auto same = MakeEntry(10, {{1, 1}, {5, 5}});     // one block: in place
    const std::vector<Case> cases = {
        {"moving save", [&](CBackupIDCache& c, CApiError& e) { return c.Save(1, 1, grown, e); }},
        {"in-place save", [&](CBackupIDCache& c, CApiError& e) { return c.Save(1, 1, same, e); }},
        {"remove", [](CBackupIDCache& c, CApiError& e) { return c.Remove(1, 1, e); }},
        {"rekey onto a live key", [](CBackupIDCache& c, CApiError& e) { return c.Rekey(1, 2, 1, 1, e); }},
    };
    for (const Case& c : cases) {
        for (bool bCompact : {false, true}) {
            for (unsigned nCall = 1; nCall < 6; ++nCall) {
                SCOPED_TRACE(testing::Message() << c.pszName << " compact " << bCompact << " fault " << nCall);
                std::filesystem::remove(CacheFile());
                CApiError err;
                {
                    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
                    ASSERT_TRUE(cache->Load(err));
                    ASSERT_TRUE(cache->Save(1, 1, MakeEntry(10, {{1, 1}}), err));
                    ASSERT_TRUE(cache->Save(1, 2, MakeEntry(10, {{2, 2}}), err));
                    cache->Reset(false);
                }
                bool bFired = false;
                {
                    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
                    ASSERT_TRUE(cache->Load(err));
                    {
                        platformfs::CFSFaultInjector faults;
                        faults.Arm(FSFaultKind::Write, nCall, EIO);
                        const bool bOk = c.op(*cache, err);
                        bFired = faults.Fired(FSFaultKind::Write);
                        EXPECT_EQ(bOk, !bFired);
                        if (bFired) {
                            EXPECT_FALSE(cache->IsTrusted());
                            Pairs pairs;
                            EXPECT_FALSE(Look(*cache, 1, 1, 10, pairs, err));
                        }
                    }
                    if (bFired && c.pszName[0] != 'r') {
                        auto& entry = c.pszName[0] == 'm' ? grown : same;
                        std::lock_guard<std::mutex> lock(entry->m_mux);
                        EXPECT_TRUE(entry->m_bChanged);
                        entry->m_bChanged = false;
                    }
                    if (bCompact) {
                        EXPECT_TRUE(cache->CompactAndClose(err)) << err.m_sText;
                    }
                    else
                        cache->Reset(false);
                }
                auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
                ASSERT_TRUE(cache->Load(err));
                if (bFired) {
                    // Untrusted, or trusted without the key: never the old content.
                    Pairs pairs;
                    if (cache->IsTrusted()) {
                        EXPECT_FALSE(Look(*cache, 1, 1, 10, pairs, err)) << "stale record trusted";
                    }
                    else
                        EXPECT_EQ(InUseOf(ReadCacheFile()), 1);
                }
                cache->Reset(false);
                if (!bFired)
                    break;
            }
        }
    }
}

}  // namespace idcacheinuse
