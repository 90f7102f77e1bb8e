// The daily administration's packing killed with SIGKILL in the middle, on
// a server database of its own and real files: three directories of
// twenty small generations each, killed while the stores are forced to
// disk and while the packed files are deleted.  Every generation is then
// still there, as its file or as a store entry (or both, when the kill came
// between its store's sync and its file's deletion), byte for byte; the
// next run packs every generation, leaves none twice and counts each once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "activity/maintenance/sysadminactivity.h"
#include "common/filetree.h"
#include "common/killpoint.h"
#include "common/serverstoragefixture.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "platform/platformfsfaults.h"
#include "system/stores/filestore.h"

namespace sysadminpackkill_test {

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1;
constexpr int64_t kDirectories = 3, kFiles = 20;
constexpr time_t kNow = 1750000000;

time_t FixedNow()
{
    return kNow;
}

using Key = std::pair<int64_t, int64_t>;   // directory, file

class SysAdminPackKill : public CServerStorageTest {
protected:
    SysAdminPackKill() : CServerStorageTest("qvpackkill_") {}
    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (4, 'A3', 'C4')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (4, 5, 'set', 1)"));
    }
    std::string Physical(int64_t nDirectory, int64_t nFile) const
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDirectory, nFile, 1);
        return Path("loc1") + "/" + sPath;
    }
    // The set's generations as files of 300 bytes, every description
    // changed and packing allowed.
    void WriteSet()
    {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        m_Written.clear();
        for (int64_t nDirectory = 1; nDirectory <= kDirectories; ++nDirectory) {
            for (int64_t nFile = 1; nFile <= kFiles; ++nFile) {
                extendfs::CDataHeader header = NoCipherHeader();
                header.backupTime = kNow - 1000;
                const size_t nHeader = EncodeStoredHeader(header, false).size();
                header.fileSize = 300 - nHeader;
                header.streamSize = header.fileSize;
                std::string sData = EncodeStoredHeader<std::string>(header, false);
                for (size_t n = sData.size(); n < 300; ++n)
                    sData += static_cast<char>('a' + (n + static_cast<size_t>(nFile * nDirectory)) % 23);
                WriteFileBytes(Physical(nDirectory, nFile), sData);
                m_Written[{nDirectory, nFile}] = sData;
            }
        }
        for (int64_t nDirectory = 0; nDirectory <= kDirectories; ++nDirectory) {
            std::string sPath;
            if (nDirectory == 0)
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
            else
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDirectory);
            CDirDesc desc(g_sPathManager.GetExtendFS());
            desc.flags = CQvSysAdmin::kFlagChanged;
            desc.headerValue3 = 0;
            CApiError error;
            ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        }
    }
    static void RunAdministration()
    {
        CQvSysAdmin activity(kAccount, kClient, -1, 0, nullptr, "C4", nullptr);
        activity.SetClock(&FixedNow);
        activity.Run();
    }
    // The entries of every directory's store.
    std::map<Key, std::string> StoreEntries()
    {
        std::map<Key, std::string> entries;
        std::vector<char> buffer(70000);
        for (int64_t nDirectory = 1; nDirectory <= kDirectories; ++nDirectory) {
            CFileStore store(&g_sPathManager);
            CApiError error;
            EXPECT_TRUE(store.Open(kAccount, kClient, kSet, kShare, nDirectory, error, CFileStore::MODE_READ))
                << error.m_sText;
            if (!store.IsOpen())
                continue;
            std::vector<std::pair<int32_t, int32_t>> keys;
            store.ListEntries(keys);
            for (const auto& key : keys) {
                const int32_t n = store.ReadEntry(key.first, key.second, buffer.data(), error);
                EXPECT_GE(n, 0) << error.m_sText;
                entries[{nDirectory, key.first}] = std::string(buffer.data(), n < 0 ? 0 : static_cast<size_t>(n));
            }
        }
        return entries;
    }
    // Every generation as its file or its entry, byte for byte; bBothAllowed:
    // also both.  Returns how many are separate files.
    int ExpectNothingLost(bool bBothAllowed)
    {
        const auto entries = StoreEntries();
        int nSeparate = 0;
        for (const auto& [key, sData] : m_Written) {
            const std::string sPath = Physical(key.first, key.second);
            const bool bSeparate = std::filesystem::exists(sPath);
            const auto it = entries.find(key);
            EXPECT_TRUE(bSeparate || it != entries.end()) << key.first << "/" << key.second;
            if (!bBothAllowed) {
                EXPECT_FALSE(bSeparate && it != entries.end()) << key.first << "/" << key.second;
            }
            if (bSeparate) {
                ++nSeparate;
                EXPECT_EQ(ReadFileText(sPath), sData) << key.first << "/" << key.second;
            }
            if (it != entries.end()) {
                EXPECT_EQ(it->second, sData) << key.first << "/" << key.second;
            }
        }
        return nSeparate;
    }

    std::map<Key, std::string> m_Written;
};

TEST_F(SysAdminPackKill, AKilledPackingLosesNothingAndTheNextRunPacksEachGenerationOnce)
{
    // An unkilled run: how many syncs and deletions (renames into the
    // trash, or unlinks) it makes.
    WriteSet();
    unsigned nSyncs = 0, nDeletions = 0;
    FSFaultKind eDeletion = FSFaultKind::Unlink;
    {
        platformfs::CFSFaultInjector faults;
        RunAdministration();
        nSyncs = faults.Count(FSFaultKind::Sync);
        const unsigned nRenames = faults.Count(FSFaultKind::Rename);
        const unsigned nUnlinks = faults.Count(FSFaultKind::Unlink);
        eDeletion = nRenames >= nUnlinks ? FSFaultKind::Rename : FSFaultKind::Unlink;
        nDeletions = std::max(nRenames, nUnlinks);
    }
    EXPECT_EQ(ExpectNothingLost(false), 0);
    ASSERT_GE(nDeletions, static_cast<unsigned>(kDirectories * kFiles));
    ASSERT_GE(nSyncs, 2u);

    struct Case {
        const char* pszWhat;
        FSFaultKind eKind;
        unsigned nAt;
    } const cases[] = {
        {"while the stores are forced to disk", FSFaultKind::Sync, nSyncs / 2},
        {"while the packed files are deleted", eDeletion, nDeletions / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        WriteSet();
        ASSERT_TRUE(m_Db.Exec("UPDATE backup_sets SET files = 0"));
        CKillPoint killer(SKillDatabase{m_Db.Name(), 0, true});
        ASSERT_EQ(killer.Error(), "");
        EXPECT_EQ(killer.AtFileOp(c.eKind, c.nAt, [] { RunAdministration(); }), "");
        ExpectNothingLost(true);

        RunAdministration();
        EXPECT_EQ(ExpectNothingLost(false), 0);
        EXPECT_EQ(StoreEntries().size(), static_cast<size_t>(kDirectories * kFiles));
        EXPECT_EQ(m_Db.Query("SELECT files FROM backup_sets WHERE box_id = 4 AND req_id = 5"),
                  std::to_string(kDirectories * kFiles) + "\n");
    }
}

} // namespace sysadminpackkill_test
