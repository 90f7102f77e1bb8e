// Random runs of creating, growing, cutting, rewriting, trashing and deleting
// stored files over three small locations, through the manager: after every
// step each location's usage counters equal a rescan of its tree.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/overridesettings.h"
#include "common/storageusagescan.h"
#include "extendfs/treeremoval.h"
#include "extfsfixture.h"
#include "util/configids.h"

using extendfs::CExtendFSManager;
using extendfs::CStorageLocation;
using extendfs::ExtendBinaryFile;

namespace usagerescan_test {

namespace fs = std::filesystem;

// Small enough that the placement spreads new files over the locations.
constexpr int64_t kCapacity = 96 * 1024;
constexpr int kStepsPerRun = 250;

std::string Texts(const CSimpleErrorHolder& holder)
{
    std::string s;
    for (const CApiError& e : holder.m_Errors)
        s += e.m_sText + "\n";
    return s;
}

SStorageUsage Counted(CStorageLocation& location)
{
    extendfs::StorageLocationInfo info;
    location.GetInfo(info);
    return {info.usedFiles, info.usedSize, info.trashFiles, info.trashSize};
}

class UsageRescan : public ExtFSTest {
protected:
    // Three empty locations of kCapacity bytes; the tree t/d0 ... t/d3 on
    // the default one; counters set to a first rescan.
    void MakeLocations()
    {
        std::vector<CStorageLocation*> vList;
        for (int64_t nId : {1, 2, 3}) {
            fs::create_directories(Root(nId));
            vList.push_back(new CStorageLocation(nId, Root(nId), 1000000, kCapacity, 0, 0, 0, 0, 0));
        }
        for (int n = 0; n < 4; ++n)
            PutDir(1, "t/d" + std::to_string(n));
        CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        m_Manager.SetStorageLocations(pDefault, vList);
        for (int64_t nId : {1, 2, 3}) {
            const SStorageUsage u = RescanStorage(Root(nId));
            Location(nId).SetUsage(u.usedFiles, u.usedSize);
        }
    }

    std::string Bytes(size_t nMax) { return std::string(Pick(nMax + 1), static_cast<char>('a' + Pick(26))); }
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_Random); }

    // A new copy written through a temporary file, committed (or, one time
    // in five, discarded).
    void Create(const std::string& sPath)
    {
        CApiError err;
        CStoredFileWriter* pWriter = m_Manager.CreateFile(sPath.c_str(), CExtendFSManager::CREATE_REPLACE, err);
        ASSERT_NE(pWriter, nullptr) << err.m_sText;
        const std::string sData = Bytes(5000);
        EXPECT_TRUE(pWriter->Write(sData.data(), static_cast<int32_t>(sData.size()), err)) << err.m_sText;
        CSimpleErrorHolder holder;
        const int nMode = Pick(5) == 0 ? CStoredFileWriter::CLOSE_DISCARD : CStoredFileWriter::CLOSE_COMMIT;
        EXPECT_TRUE(pWriter->Close(nMode, &holder)) << Texts(holder);
        delete pWriter;
    }

    // Opens with the flags (a missing file is created by the flags that
    // write without reading) and writes one to three pieces, each at a
    // random place when the flags read too.
    void Write(const std::string& sPath, int nFlags)
    {
        CApiError err;
        ExtendBinaryFile* pFile = m_Manager.OpenFile(sPath.c_str(), nFlags, err);
        if (pFile == nullptr) {
            EXPECT_TRUE((nFlags & CExtendFSManager::OPEN_READ) && err.m_nNumber == ENOENT) << err.m_sText;
            return;
        }
        for (size_t n = Pick(3) + 1; n > 0; --n) {
            if (nFlags & CExtendFSManager::OPEN_READ) {
                EXPECT_TRUE(pFile->Seek(static_cast<int64_t>(Pick(static_cast<size_t>(pFile->GetSize()) + 1)), 0, err)) << err.m_sText;
            }
            const std::string sData = Bytes(2000);
            EXPECT_TRUE(pFile->Write(sData.data(), static_cast<int32_t>(sData.size()), err)) << err.m_sText;
        }
        pFile->Release();
    }

    // Trashes or deletes the file: through its link when it lies away from
    // its parent (the link goes too), on its own location otherwise.
    void Remove(const std::string& sPath, bool bTrash)
    {
        m_Settings.SetLong(configid::kTrashRemovedFiles, bTrash ? 1 : 0);
        extendfs::LocationMap map;
        m_Manager.GetLocationMap(map);
        CStorageLocation* pEntry = nullptr;
        CStorageLocation* pLink = nullptr;
        CApiError err;
        ASSERT_TRUE(m_Manager.LocateFileSystemEntry(map, sPath.c_str(), pEntry, pLink, err,
                                                    extendfs::g_DefaultScanModeInfo, nullptr))
            << err.m_sText;
        if (pEntry == nullptr)
            return;
        CSimpleErrorHolder holder;
        if (pLink != nullptr)
            EXPECT_TRUE(extendfs::RemoveTreeEntry(m_Manager, map, *pLink, sPath + ".lnk", &holder))
                << Texts(holder);
        else
            EXPECT_TRUE(pEntry->DeleteOrTrashFile(sPath, err)) << err.m_sText;
    }

    std::string Step(const std::string& sPath)
    {
        switch (Pick(7)) {
        case 0:
        case 1:
            Create(sPath);
            return "create";
        case 2:
            Write(sPath, CExtendFSManager::OPEN_APPEND);
            return "append";
        case 3:
            Write(sPath, CExtendFSManager::OPEN_WRITE);  // cuts an existing file first
            return "cut and write";
        case 4:
            Write(sPath, CExtendFSManager::OPEN_READ | CExtendFSManager::OPEN_WRITE);
            return "write in place";
        case 5:
            Remove(sPath, true);
            return "trash";
        default:
            Remove(sPath, false);
            return "delete";
        }
    }

    COverrideSettings m_Settings;
    std::mt19937 m_Random;
};

TEST_F(UsageRescan, CountersEqualARescanAfterEveryStep)
{
    for (unsigned nSeed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        m_Random.seed(nSeed);
        for (int64_t nId : {1, 2, 3})
            fs::remove_all(Root(nId));
        MakeLocations();
        size_t nAway = 0;  // files that went to a location without their directory
        for (int nStep = 0; nStep < kStepsPerRun; ++nStep) {
            const std::string sPath = "t/d" + std::to_string(Pick(4)) + "/f" + std::to_string(Pick(12));
            const std::string sWhat = Step(sPath);
            for (int64_t nId : {1, 2, 3}) {
                const SStorageUsage counted = Counted(Location(nId));
                const SStorageUsage found = RescanStorage(Root(nId));
                ASSERT_EQ(counted, found) << "location " << nId << " after step " << nStep << ": " << sWhat << " "
                                          << sPath;
            }
            if (HasFailure())
                return;
        }
        for (int64_t nId : {2, 3})
            nAway += static_cast<size_t>(RescanStorage(Root(nId)).usedFiles);
        EXPECT_GT(nAway, 0u) << "the run never placed a file away from its directory";
    }
}

}  // namespace usagerescan_test
