// Test support for the per-activity caches of a backup set: the fixture's
// storage location with directories made on demand, a clock the test
// advances, the activity's error holder, id cache files written and read
// back through a cache object of their own, and stub files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "extendfs/scanmode.h"
#include "idcachefixture.h"
#include "ombrixapi/apierror.h"
#include "system/stores/direntrycache.h"
#include "system/stores/zekstub.h"

namespace setcachetest {

using idcachetest::Pairs;
using storetest::kAccount;
using storetest::kBox;
using storetest::kSet;

constexpr int32_t kAppl = 1;
constexpr int64_t kTime = 1700000000;

class SetCacheTest : public idcachetest::IdCacheTest {
protected:
    // The stored directory of (kAppl, nDir) on the fixture's location.
    std::string DirPath(int64_t nAppl, int64_t nDir)
    {
        std::string s;
        m_PathManager.GetSetPath(s, kAccount, kBox, kSet, nAppl, nDir);
        return m_sRoot + "/" + s;
    }
    void MakeDir(int64_t nAppl, int64_t nDir) { std::filesystem::create_directories(DirPath(nAppl, nDir)); }

    std::unique_ptr<DirEntryCache> NewDirCache(int nLimit, int nMode = CBackupIDCache::MODE_READ_WRITE)
    {
        return std::make_unique<DirEntryCache>(&m_Activity, static_cast<int32_t>(kAccount),
                                               static_cast<int32_t>(kBox), static_cast<int32_t>(kSet), nMode, nLimit,
                                               &m_PathManager, [this] { return m_nNow; });
    }

    // Writes the records (directory id -> pairs, all of time nTime) through
    // an id cache of its own, closed normally (in-use 0).
    void SeedRecords(const std::map<int32_t, Pairs>& records, int64_t nTime = kTime)
    {
        auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
        CApiError err;
        ASSERT_TRUE(cache->Load(err)) << err.m_sText;
        for (const auto& it : records)
            ASSERT_TRUE(cache->Save(kAppl, it.first, idcachetest::MakeEntry(nTime, it.second), err)) << err.m_sText;
        cache->Reset(false);
    }
    // The pairs of the directory's record when a fresh reader trusts the
    // file and the record carries nTime; false otherwise (err says why).
    bool ReadBack(int32_t nDir, Pairs& out, CApiError& err, int64_t nTime = kTime)
    {
        auto cache = NewCache(CBackupIDCache::MODE_READ);
        if (!cache->Load(err))
            return false;
        return Look(*cache, kAppl, nDir, nTime, out, err);
    }
    // A new entry for the backup time, changed, holding the pairs.
    static std::shared_ptr<CBackupIDCacheDirEntry> NewEntry(const Pairs& pairs, int64_t nTime = kTime)
    {
        auto p = idcachetest::MakeEntry(nTime, pairs);
        std::lock_guard<std::mutex> lock(p->m_mux);
        p->m_bChanged = true;
        return p;
    }
    static void Add(const std::shared_ptr<CBackupIDCacheDirEntry>& p, int32_t nFile, int32_t nGen)
    {
        p->AddEntry(nFile, nGen);
    }

    // Creates the directory's stub file with one record (file 1, generation 1).
    void MakeStub(int64_t nAppl, int64_t nDir)
    {
        MakeDir(nAppl, nDir);
        CZekStub stub(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(stub.Open(kAccount, kBox, kSet, nAppl, nDir, err, 0, 1000, extendfs::g_DefaultScanModeInfo))
            << err.m_sText;
        ZekStubRecord record;
        record.sName = "n";
        ASSERT_TRUE(stub.Append(1, 1, record, err)) << err.m_sText;
    }

    CSimpleErrorHolder m_Activity;
    int64_t m_nNow = 5000;
};

}  // namespace setcachetest
