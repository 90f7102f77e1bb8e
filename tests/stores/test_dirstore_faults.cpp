// Injected write, open and rename failures at every step of moving puts,
// renames onto live entries and compactions of the directory store: after
// each failure the store, opened again, holds for every entry its old or its
// new description, and a put the store failed still reaches the
// description file.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "dirstorefixture.h"
#include "storemodelfixture.h"
#include "platform/platformfsfaults.h"

namespace dirstorefaults {

using namespace dirstoretest;

class DirStoreFaults : public DirStoreTest {
protected:
    // A store with a few entries and one free slot (so a close may compact).
    Model Populate()
    {
        std::filesystem::remove(DirStoreFile());
        Model model;
        CDirStore store(kAccount, kBox, kSet, &m_PathManager);
        CApiError err;
        EXPECT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
        const std::pair<Key, int> entries[] = {{{1, 1}, 150}, {{1, 2}, 600}, {{2, 0}, 300}, {{3, 4}, 200}};
        Dir(9, 9);
        EXPECT_TRUE(store.PutEntry(9, 9, Desc(150, 'z'), err, true));
        char cSeed = 'a';
        for (const auto& e : entries) {
            Dir(e.first.first, e.first.second);
            RemoveDescFile(e.first.first, e.first.second);
            const CDirDesc desc = Desc(e.second, cSeed++);
            EXPECT_TRUE(store.PutEntry(e.first.first, e.first.second, desc, err, true));
            model[e.first] = Body(desc);
        }
        EXPECT_TRUE(store.DeleteEntry(9, 9, err));
        store.Close();
        return model;
    }

    void ExpectOldOrNew(const Model& oldModel, const Model& newModel)
    {
        CDirStore store(kAccount, kBox, kSet, &m_PathManager);
        CApiError err;
        ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ)) << err.m_sText;
        Model all = oldModel;
        all.insert(newModel.begin(), newModel.end());
        size_t nExpectedMax = 0;
        for (const auto& it : all) {
            const Key& key = it.first;
            const bool bHas = store.HasEntry(key.first, key.second);
            nExpectedMax += bHas ? 1 : 0;
            const std::string sGot = bHas ? Get(store, key.first, key.second) : std::string("<absent>");
            EXPECT_TRUE(HoldsOldOrNew(oldModel, newModel, key, bHas ? &sGot : nullptr)) << key.first << "." << key.second;
        }
        EXPECT_EQ(store.EntryCount(), nExpectedMax);
    }

    // Runs op against a freshly populated store once per operation of the
    // kind, with that operation failing, until a run sees no fault.
    void ForEveryFault(FSFaultKind eKind, const std::function<Model(CDirStore&, Model)>& op)
    {
        storetest::ForEveryFault<CDirStore>(
            eKind, [this] { return Populate(); },
            [this] { return std::make_unique<CDirStore>(kAccount, kBox, kSet, &m_PathManager); },
            [](CDirStore& store, CApiError& err) { return store.Open(err, CDirStore::MODE_READ_WRITE); }, op,
            [this](const Model& oldModel, const Model& newModel) { ExpectOldOrNew(oldModel, newModel); });
    }
};

TEST_F(DirStoreFaults, MovingPutsKeepOldOrNewContentAndReachTheFile)
{
    ForEveryFault(FSFaultKind::Write, [this](CDirStore& store, Model model) {
        CApiError err;
        const CDirDesc grown = Desc(700, 'G');
        const CDirDesc shrunk = Desc(140, 'S');
        const bool bGrown = store.PutEntry(1, 1, grown, err, true);
        model[{1, 1}] = Body(grown);
        const bool bShrunk = store.PutEntry(1, 2, shrunk, err, true);
        model[{1, 2}] = Body(shrunk);
        // A put the store did not take went to the description file.
        for (const auto& put : {std::make_pair(Key{1, 1}, bGrown), std::make_pair(Key{1, 2}, bShrunk)}) {
            CDirDesc inStore(m_PathManager.GetExtendFS());
            CApiError readErr;
            const bool bInStore = store.HasEntry(put.first.first, put.first.second) &&
                                  store.GetEntry(put.first.first, put.first.second, inStore, readErr) &&
                                  Body(inStore) == model[put.first];
            if (put.second && !bInStore) {
                EXPECT_EQ(DescFileBody(put.first.first, put.first.second), model[put.first]);
            }
        }
        store.Close();
        return model;
    });
}

TEST_F(DirStoreFaults, RenamesOntoLiveEntriesKeepOldOrNewContent)
{
    ForEveryFault(FSFaultKind::Write, [](CDirStore& store, Model model) {
        CApiError err;
        // The displaced (2, 0) lies after (1, 1): a scan would prefer it
        // were it not freed.
        store.RenameEntry(1, 1, 2, 0, err);
        model[{2, 0}] = model[{1, 1}];
        model.erase({1, 1});
        store.Close();
        return model;
    });
}

TEST_F(DirStoreFaults, CompactionsKeepTheStoreWhole)
{
    for (FSFaultKind eKind : {FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Open}) {
        SCOPED_TRACE(static_cast<int>(eKind));
        ForEveryFault(eKind, [this](CDirStore& store, Model model) {
            CApiError err;
            store.DeleteEntry(3, 4, err);  // two free among five: the close rewrites
            model.erase({3, 4});
            const bool bOk = store.CloseAndCompact(err);
            // A failed rewrite keeps the old store open and unchanged.
            EXPECT_EQ(store.IsOpen(), !bOk) << err.m_sText;
            EXPECT_TRUE(DirStoreExists());
            store.Close();
            return model;
        });
        if (HasFailure())
            return;
    }
}

}  // namespace dirstorefaults
