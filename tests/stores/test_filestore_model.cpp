// The file store against an in-memory model: random writes (in place and
// moving), renames (also onto live keys), deletes, reopens and compactions,
// with record headers damaged on disk between steps.  After every reopen
// the store must hold exactly the model's entries.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apierror.h"
#include "storefixture.h"
#include "storemodelfixture.h"

namespace filestoremodel {

using namespace storetest;

// Applies each random operation to a CFileStore and to a std::map side by side, so the map tells
// what the store must answer. Full comparisons come only after the store has been closed and
// opened again, so they test what a scan finds on disk. Records are damaged while the store is
// closed.
class FileStoreModel : public StoreTest {
protected:
    void ExpectEqualsModel(CFileStore& store, const Model& model, int nStep)
    {
        SCOPED_TRACE(testing::Message() << "step " << nStep);
        std::vector<Key> vKeys;
        store.ListEntries(vKeys);
        std::vector<Key> vExpected;
        for (const auto& it : model)
            vExpected.push_back(it.first);
        // Compared as sequences: ListEntries must return its keys in the map's ascending order,
        // without duplicates.
        ASSERT_EQ(vKeys, vExpected);
        for (const auto& it : model) {
            CApiError err;
            EXPECT_EQ(Read(store, it.first.first, it.first.second, err), it.second) << err.m_sText;
        }
    }

    // Breaks the header CRC of the live record of key (found by a scan of
    // the file); the entry then no longer exists for the store.
    bool DamageRecord(const Key& key)
    {
        std::string s = ReadStoreFile();
        if (!DamageRecordHeader(s, 512, "FILEDATA", 9, 29, key))
            return false;
        WriteStoreFile(s);
        return true;
    }
};

TEST_F(FileStoreModel, RandomOperationsMatchTheModelAfterEveryReopen)
{
    for (unsigned nSeed = 1; nSeed <= 6; ++nSeed) {
        SCOPED_TRACE(testing::Message() << "seed " << nSeed);
        std::filesystem::remove(StoreFile());
        std::mt19937 rng(nSeed);
        Model model;
        CFileStore store(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
        auto randomKey = [&rng]() {
            // Only 18 keys (1 to 6 by 1 to 3), so operations often hit live entries; both parts
            // start at 1 because the store refuses zero and negative keys.
            return Key{static_cast<int32_t>(1 + rng() % 6), static_cast<int32_t>(1 + rng() % 3)};
        };
        for (int nStep = 0; nStep < 300; ++nStep) {
            const unsigned nOp = rng() % 100;
            CApiError opErr;
            if (nOp < 45) {
                const Key key = randomKey();
                // With a 29-byte record header and 512-byte blocks, 483 bytes fill one block and
                // 484 need two. Lengths to 700 cross that edge often, and those to 3000 take up to
                // six blocks, so overwrites both stay in place and move.
                const size_t nLength = 1 + rng() % (rng() % 4 == 0 ? 3000 : 700);
                const std::string sData = Data(nLength, static_cast<char>(rng()));
                ASSERT_TRUE(store.WriteEntry(key.first, key.second, sData.data(), static_cast<int32_t>(nLength),
                                             opErr))
                    << opErr.m_sText;
                model[key] = sData;
            } else if (nOp < 60) {
                const Key from = randomKey();
                const Key to = randomKey();
                const bool bOk = store.RenameEntry(from.first, from.second, to.first, to.second, opErr);
                // The model still has its old state here: a rename must succeed exactly when its
                // source is live, whatever the target holds.
                ASSERT_EQ(bOk, model.count(from) != 0) << opErr.m_sText;
                RenameInModel(model, from, to);
            } else if (nOp < 75) {
                const Key key = randomKey();
                ASSERT_EQ(store.DeleteEntry(key.first, key.second, opErr), model.erase(key) != 0);
            } else if (nOp < 85) {
                store.Close();
                MaybeDamageRandomEntry(model, rng, [this](const Key& key) { return DamageRecord(key); });
                ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
                ExpectEqualsModel(store, model, nStep);
            } else {
                ASSERT_TRUE(store.CloseAndCompact(opErr)) << opErr.m_sText;
                if (model.empty()) {
                    EXPECT_FALSE(StoreExists());
                }
                // An empty store loses its file at the close, so this open may have to create it
                // again.
                ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
                EXPECT_EQ(store.FreeCount(), 0u);
                ExpectEqualsModel(store, model, nStep);
            }
            // A failed ASSERT in ExpectEqualsModel returns only from that helper, so the loop has
            // to stop here itself.
            if (HasFatalFailure())
                return;
        }
        store.Close();
    }
}

}  // namespace filestoremodel
