// Ids past 2^31 in the stores and the caches over them: the file store, the
// directory store, the id cache and its entries and the directory-entry
// cache key on 64-bit ids (the generation map's case is in its own test), so an id the store
// files' 32-bit fields cannot hold names nothing, is refused where it would
// be written, and never reaches the entry of the id it would be cut to.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "extendfs/dirdesc.h"
#include "setcachefixture.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"

namespace wideidstest {

using namespace setcachetest;

// An id whose low 32 bits are those of nId.
constexpr int64_t Wide(int64_t nId) { return nId + (int64_t(1) << 32); }

class WideIds : public SetCacheTest {};

TEST_F(WideIds, TheFileStoreNeverTakesAWideIdForTheOneItWouldBeCutTo)
{
    CFileStore store(&m_PathManager);
    CApiError err;
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
    ASSERT_TRUE(store.WriteEntry(7, 1, "seven", 5, err)) << err.m_sText;
    const struct {
        const char* pszCase;
        int64_t nFile, nGen;
    } cases[] = {{"wide file id", Wide(7), 1}, {"wide generation", 7, Wide(1)}, {"negative wide", 7 - Wide(0), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        EXPECT_FALSE(store.HasEntry(c.nFile, c.nGen));
        std::vector<char> buffer(65536);
        EXPECT_EQ(store.ReadEntry(c.nFile, c.nGen, buffer.data(), err), -1);
        EXPECT_EQ(store.OpenEntry(c.nFile, c.nGen, err), nullptr);
        err.Clear();
        EXPECT_FALSE(store.WriteEntry(c.nFile, c.nGen, "other", 5, err));
        EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_INVALID_ARG")) << err.m_sText;
        EXPECT_FALSE(store.DeleteEntry(c.nFile, c.nGen, err));
        err.Clear();
        EXPECT_FALSE(store.RenameEntry(7, 1, c.nFile, c.nGen, err));
        EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_INVALID_ARG")) << err.m_sText;
        EXPECT_EQ(Read(store, 7, 1, err), "seven");
    }
    store.Close();
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
    std::vector<std::pair<int32_t, int32_t>> entries;
    store.ListEntries(entries);
    EXPECT_EQ(entries, (std::vector<std::pair<int32_t, int32_t>>{{7, 1}}));
}

TEST_F(WideIds, TheDirectoryStoreAnswersAWideDirectoryFromItsOwnDescriptionOnly)
{
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    CDirDesc desc(m_PathManager.GetExtendFS());
    desc.text1 = "directory 3/4";
    MakeDir(3, 4);
    ASSERT_TRUE(store.PutEntry(3, 4, desc, err)) << err.m_sText;
    for (const auto& [nApp, nDir] : std::vector<std::pair<int64_t, int64_t>>{{Wide(3), 4}, {3, Wide(4)}}) {
        SCOPED_TRACE(std::to_string(nApp) + "/" + std::to_string(nDir));
        EXPECT_FALSE(store.HasEntry(nApp, nDir));
        CDirDesc other(m_PathManager.GetExtendFS());
        EXPECT_FALSE(store.GetEntry(nApp, nDir, other, err));
        EXPECT_NE(other.text1, "directory 3/4");
        EXPECT_TRUE(store.DeleteEntry(nApp, nDir, err)) << "nothing to delete";
        EXPECT_TRUE(store.HasEntry(3, 4));
    }
}

TEST_F(WideIds, TheIdCacheRefusesAWideDirectoryAndStaysTrusted)
{
    SeedRecords({{4, {{10, 2}}}});
    auto cache = NewCache(CBackupIDCache::MODE_READ_WRITE);
    CApiError err;
    ASSERT_TRUE(cache->Load(err)) << err.m_sText;
    Pairs pairs;
    for (const auto& [nApp, nDir] : std::vector<std::pair<int64_t, int64_t>>{{Wide(kAppl), 4}, {kAppl, Wide(4)}}) {
        SCOPED_TRACE(std::to_string(nApp) + "/" + std::to_string(nDir));
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        EXPECT_FALSE(cache->Lookup(nApp, nDir, kTime, pEntry, err));
        EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_DIR_NOT_FOUND_ERR")) << err.m_sText;
        err.Clear();
        EXPECT_FALSE(cache->Save(nApp, nDir, NewEntry({{11, 1}}), err));
        EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_INVALID_ARG")) << err.m_sText;
        err.Clear();
        EXPECT_FALSE(cache->Rekey(kAppl, 4, nApp, nDir, err));
        EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_INVALID_ARG")) << err.m_sText;
        EXPECT_TRUE(cache->Remove(nApp, nDir, err));
        EXPECT_TRUE(cache->IsTrusted());
    }
    cache->Reset(false);
    ASSERT_TRUE(ReadBack(4, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, (Pairs{{10, 2}}));
}

TEST_F(WideIds, AnEntryTakesOnlyPairsItsRecordHolds)
{
    auto pEntry = NewEntry({});
    pEntry->AddEntry(Wide(10), 2);
    pEntry->AddEntry(10, Wide(2));
    pEntry->AddEntry(10, 2);
    {
        std::lock_guard<std::mutex> lock(pEntry->m_mux);
        EXPECT_EQ(pEntry->m_Pairs, (Pairs{{10, 2}}));
        // A pair set directly that the record cannot hold is left out.
        pEntry->m_Pairs.insert({Wide(12), 1});
    }
    std::vector<char> data;
    EXPECT_EQ(pEntry->Serialize(data), 16);
    CBackupIDCacheDirEntry back;
    EXPECT_EQ(back.Deserialize(data.data(), static_cast<int32_t>(data.size())), 16);
    EXPECT_EQ(back.m_Pairs, (Pairs{{10, 2}}));
    pEntry->RemoveEntry(Wide(10), 2);
    std::lock_guard<std::mutex> lock(pEntry->m_mux);
    EXPECT_EQ(pEntry->m_Pairs.count({10, 2}), 1u);
}

TEST_F(WideIds, TheDirectoryEntryCacheKeepsAWideDirectoryApart)
{
    SeedRecords({{4, {{10, 2}}}});
    {
        auto cache = NewDirCache(4);
        ASSERT_NE(cache->Get(kAppl, 4, kTime), nullptr);
        EXPECT_EQ(cache->Get(Wide(kAppl), 4, kTime), nullptr);
        EXPECT_EQ(cache->Get(kAppl, Wide(4), kTime), nullptr);
        // A wide directory's entry is its own; no record can hold it, so it
        // is never written (least of all over the record of the directory
        // it would be cut to), and the file stays trusted.
        auto pWide = NewEntry({{99, 1}});
        EXPECT_EQ(cache->Insert(Wide(kAppl), 4, pWide), pWide);
        EXPECT_EQ(cache->Get(Wide(kAppl), 4, kTime), pWide);
        pWide.reset();
        cache->FlushChanged(false);
        EXPECT_TRUE(m_Activity.m_Errors.empty()) << "no record was to be written for it";
    }
    Pairs pairs;
    CApiError err;
    ASSERT_TRUE(ReadBack(4, pairs, err)) << err.m_sText;
    EXPECT_EQ(pairs, (Pairs{{10, 2}}));
}

}  // namespace wideidstest
