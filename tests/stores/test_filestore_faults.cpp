// Injected write and rename failures at every step of moving writes,
// renames onto live entries and compactions: after each failure the store,
// closed and opened again, holds for every entry its old or its new content.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "storefixture.h"
#include "storemodelfixture.h"

namespace filestorefaults {

using namespace storetest;


class FileStoreFaults : public StoreTest {
protected:
    // A store with a few entries, one free slot (so a close may compact).
    Model Populate()
    {
        std::filesystem::remove(StoreFile());
        Model model = {
            {{1, 1}, Data(100, 'a')}, {{2, 1}, Data(700, 'b')}, {{3, 2}, Data(300, 'c')}, {{4, 1}, Data(50, 'd')}};
        CFileStore store(&m_PathManager);
        CApiError err;
        EXPECT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
        EXPECT_TRUE(store.WriteEntry(9, 9, "tmp", 3, err));
        for (const auto& it : model)
            EXPECT_TRUE(store.WriteEntry(it.first.first, it.first.second, it.second.data(),
                                         static_cast<int32_t>(it.second.size()), err));
        EXPECT_TRUE(store.DeleteEntry(9, 9, err));
        store.Close();
        return model;
    }

    // Each key of the store holds its old or its new content, and every key
    // of either model that is not in the store is absent from one of them.
    void ExpectOldOrNew(const Model& oldModel, const Model& newModel)
    {
        CFileStore store(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
        std::vector<Key> vKeys;
        store.ListEntries(vKeys);
        Model found;
        for (const Key& key : vKeys)
            found[key] = Read(store, key.first, key.second, err);
        std::map<Key, bool> all;
        for (const auto& it : oldModel)
            all[it.first] = true;
        for (const auto& it : newModel)
            all[it.first] = true;
        for (const auto& it : all) {
            const Key& key = it.first;
            const auto f = found.find(key);
            EXPECT_TRUE(HoldsOldOrNew(oldModel, newModel, key, f == found.end() ? nullptr : &f->second))
                << key.first << "." << key.second;
        }
        for (const auto& it : found)
            EXPECT_TRUE(all.count(it.first) != 0) << "unexpected " << it.first.first << "." << it.first.second;
    }

    // Runs op against a freshly populated store once per write (then per
    // rename) with that operation failing, until a run sees no fault.
    void ForEveryFault(FSFaultKind eKind, const std::function<Model(CFileStore&, Model)>& op)
    {
        storetest::ForEveryFault<CFileStore>(
            eKind, [this] { return Populate(); }, [this] { return std::make_unique<CFileStore>(&m_PathManager); },
            [this](CFileStore& store, CApiError& err) { return Open(store, CFileStore::MODE_READ_WRITE, err); }, op,
            [this](const Model& oldModel, const Model& newModel) { ExpectOldOrNew(oldModel, newModel); });
    }
};

TEST_F(FileStoreFaults, MovingWritesKeepOldOrNewContent)
{
    ForEveryFault(FSFaultKind::Write, [](CFileStore& store, Model model) {
        CApiError err;
        const std::string sGrown = Data(1500, 'g');
        const std::string sShrunk = Data(10, 's');
        // The new model holds what each operation meant to do, whether or
        // not it reported success.
        store.WriteEntry(1, 1, sGrown.data(), 1500, err);
        model[{1, 1}] = sGrown;
        store.WriteEntry(2, 1, sShrunk.data(), 10, err);
        model[{2, 1}] = sShrunk;
        store.Close();
        return model;
    });
}

TEST_F(FileStoreFaults, RenamesOntoLiveEntriesKeepOldOrNewContent)
{
    ForEveryFault(FSFaultKind::Write, [](CFileStore& store, Model model) {
        CApiError err;
        // The displaced (2, 1) lies after (1, 1): a scan would prefer it
        // were it not freed.
        store.RenameEntry(1, 1, 2, 1, err);
        model[{2, 1}] = model[{1, 1}];
        model.erase({1, 1});
        store.Close();
        return model;
    });
}

TEST_F(FileStoreFaults, CompactionsKeepTheStoreWhole)
{
    for (FSFaultKind eKind : {FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Open}) {
        SCOPED_TRACE(static_cast<int>(eKind));
        ForEveryFault(eKind, [this](CFileStore& store, Model model) {
            CApiError err;
            const bool bOk = store.CloseAndCompact(err);
            // A failed rewrite keeps the old store open and unchanged.
            EXPECT_EQ(store.IsOpen(), !bOk && store.HasEntry(1, 1)) << err.m_sText;
            store.Close();
            EXPECT_TRUE(StoreExists());
            return model;
        });
        if (HasFailure())
            return;
    }
}

// A process killed while the kernel copies a slot leaves the file ending
// inside that slot: its header is whole, its data is not.  Opened again the
// store shows every completed entry and not the cut one, wherever the cut
// lies past the header; the next write takes the cut slot's place and
// reads back after the store is closed and opened again.
TEST_F(FileStoreFaults, ASlotCutShortByAKilledWriterNamesNoEntry)
{
    const Model model = Populate();
    const std::string sWhole = ReadStoreFile();
    {
        CFileStore store(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
        ASSERT_TRUE(store.WriteEntry(5, 1, Data(2000, 'e').data(), 2000, err)) << err.m_sText;
        store.Close();
    }
    const std::string sWithLast = ReadStoreFile();
    ASSERT_GT(sWithLast.size(), sWhole.size() + 2000);
    const size_t nRecordHeader = 29;
    for (const size_t nKept : {nRecordHeader, nRecordHeader + 1, size_t{512}, size_t{1500}, nRecordHeader + 1999}) {
        SCOPED_TRACE(nKept);
        WriteStoreFile(sWithLast.substr(0, sWhole.size() + nKept));
        {
            CFileStore store(&m_PathManager);
            CApiError err;
            ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
            EXPECT_FALSE(store.HasEntry(5, 1));
            for (const auto& it : model)
                EXPECT_EQ(Read(store, it.first.first, it.first.second, err), it.second);
        }
        {
            CFileStore store(&m_PathManager);
            CApiError err;
            ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
            ASSERT_TRUE(store.WriteEntry(6, 1, Data(40, 'f').data(), 40, err)) << err.m_sText;
            EXPECT_TRUE(store.CloseAndCompact(err)) << err.m_sText;
        }
        CFileStore store(&m_PathManager);
        CApiError err;
        ASSERT_TRUE(Open(store, CFileStore::MODE_READ, err)) << err.m_sText;
        EXPECT_FALSE(store.HasEntry(5, 1));
        EXPECT_EQ(Read(store, 6, 1, err), Data(40, 'f'));
        for (const auto& it : model)
            EXPECT_EQ(Read(store, it.first.first, it.first.second, err), it.second);
        store.Close();
    }
}

}  // namespace filestorefaults

namespace filestorefaults {

// Sync forces the file, and its directory the first time after an open; a
// failed sync is reported (the caller does not tell its client the entries
// are stored) and leaves the store open with its entries; a closed store
// refuses it.
TEST_F(FileStoreFaults, SyncForcesTheFileAndItsNameOnceAndReportsAFailure)
{
    CFileStore store(&m_PathManager);
    CApiError err;
    EXPECT_FALSE(store.Sync(err)) << "a closed store";
    EXPECT_NE(err.m_nNumber, 0);
    ASSERT_TRUE(Open(store, CFileStore::MODE_READ_WRITE, err)) << err.m_sText;
    ASSERT_TRUE(store.WriteEntry(1, 1, "abc", 3, err)) << err.m_sText;
    {
        platformfs::CFSFaultInjector faults;
        CApiError first;
        EXPECT_TRUE(store.Sync(first)) << first.m_sText;
        EXPECT_EQ(faults.Count(FSFaultKind::Sync), 2u) << "the file and the directory of its name";
        faults.Arm(FSFaultKind::Sync, 1, EIO);
        ASSERT_TRUE(store.WriteEntry(2, 1, "defg", 4, err)) << err.m_sText;
        CApiError failed;
        EXPECT_FALSE(store.Sync(failed));
        EXPECT_NE(failed.m_nNumber, 0);
        faults.Arm(FSFaultKind::Sync, 0, 0);
        CApiError again;
        EXPECT_TRUE(store.Sync(again)) << again.m_sText;
        EXPECT_EQ(faults.Count(FSFaultKind::Sync), 1u) << "the name is on the disk already";
    }
    EXPECT_TRUE(store.IsOpen());
    EXPECT_EQ(Read(store, 2, 1, err), "defg");
    store.Close();
}

}  // namespace filestorefaults
