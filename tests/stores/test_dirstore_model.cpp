// The directory store against an in-memory model: random puts (in place,
// moving and into reused free slots), renames (also onto live keys),
// deletes, reopens and compactions, with record headers damaged on disk
// between steps.  After every reopen the store holds exactly the model.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

#include "dirstorefixture.h"
#include "storemodelfixture.h"

namespace dirstoremodel {

using namespace dirstoretest;

// Runs seeded random operations on one store and repeats each on a map from key to expected body
// bytes. Keys come from a space of only 16, so puts and renames often hit live entries and freed
// slots get reused. The two sides are compared after each reopen inside the loop, when the store
// knows only what its scan found in the file. Damage is done while the store is closed, and the
// damaged entry must leave the model too.
class DirStoreModel : public DirStoreTest {
protected:
    // The count catches entries outside the 16 keys read below. A missing key must give "<fail>",
    // which works only because the puts turn the fallback off: a description file would answer
    // instead.
    void ExpectEqualsModel(CDirStore& store, const Model& model, int nStep)
    {
        SCOPED_TRACE(testing::Message() << "step " << nStep);
        EXPECT_EQ(store.EntryCount(), model.size());
        for (int32_t nApp = 1; nApp <= 4; ++nApp) {
            for (int32_t nDir = 0; nDir <= 3; ++nDir) {
                const auto it = model.find({nApp, nDir});
                EXPECT_EQ(Get(store, nApp, nDir), it == model.end() ? std::string("<fail>") : it->second)
                    << nApp << "." << nDir;
            }
        }
    }

    // Breaks the header CRC of the live record of key; the entry then no
    // longer exists for the store.
    bool DamageRecord(const Key& key)
    {
        std::string s = ReadDirStore();
        if (!DamageRecordHeader(s, 256, "DIR_META", 10, 30, key))
            return false;
        // The damage is made in a copy of the file's bytes, so returning false above leaves the
        // file untouched.
        WriteDirStore(s);
        return true;
    }
};

TEST_F(DirStoreModel, RandomOperationsMatchTheModelAfterEveryReopen)
{
    for (unsigned nSeed = 1; nSeed <= 5; ++nSeed) {
        SCOPED_TRACE(testing::Message() << "seed " << nSeed);
        std::filesystem::remove(DirStoreFile());
        std::mt19937 rng(nSeed);
        Model model;
        CDirStore store(kAccount, kBox, kSet, &m_PathManager);
        CApiError err;
        ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
        // Braces evaluate their values from left to right, so the application id is always drawn
        // before the directory id.
        auto randomKey = [&rng]() { return Key{static_cast<int32_t>(1 + rng() % 4), static_cast<int32_t>(rng() % 4)}; };
        for (int nStep = 0; nStep < 250; ++nStep) {
            const unsigned nOp = rng() % 100;
            CApiError opErr;
            if (nOp < 45) {
                const Key key = randomKey();
                // Bodies of 139 to 738 bytes make records of 169 to 768, that is one to three
                // blocks, so puts both stay in place and move.
                const CDirDesc desc = Desc(139 + static_cast<int>(rng() % 600), static_cast<char>('a' + rng() % 26));
                Dir(key.first, key.second);
                ASSERT_TRUE(store.PutEntry(key.first, key.second, desc, opErr, true)) << opErr.m_sText;
                model[key] = Body(desc);
            } else if (nOp < 60) {
                const Key from = randomKey();
                const Key to = randomKey();
                // The keys are drawn independently: the source may be missing or equal to the
                // target, and the rename must still succeed.
                ASSERT_TRUE(store.RenameEntry(from.first, from.second, to.first, to.second, opErr)) << opErr.m_sText;
                RenameInModel(model, from, to);
            } else if (nOp < 75) {
                const Key key = randomKey();
                ASSERT_TRUE(store.DeleteEntry(key.first, key.second, opErr)) << opErr.m_sText;
                model.erase(key);
            } else if (nOp < 87) {
                store.Close();
                MaybeDamageRandomEntry(model, rng, [this](const Key& key) { return DamageRecord(key); });
                ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
                ExpectEqualsModel(store, model, nStep);
            } else {
                ASSERT_TRUE(store.CloseAndCompact(opErr)) << opErr.m_sText;
                ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
                // Damage from earlier steps must be gone, because a compacting close rewrites a
                // damaged store.
                EXPECT_FALSE(store.IsDamaged());
                ExpectEqualsModel(store, model, nStep);
            }
            if (HasFatalFailure() || HasFailure())
                return;
        }
        store.Close();
    }
}

}  // namespace dirstoremodel
