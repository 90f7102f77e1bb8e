// Test support for the stored-file writer: three locations, each the only
// member of its own extension group, so that a commit can be steered to a
// chosen location; a whole-content read through a manager; and the files a
// location really holds, to compare with its usage counters.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "extfsfixture.h"

namespace writertest {

// Regular files below a location's root: in use (everything but the trash)
// and in the trash.  Directories are not counted.
struct DiskUsage {
    int64_t nFiles = 0;
    int64_t nBytes = 0;
    int64_t nTrashFiles = 0;
    int64_t nTrashBytes = 0;
};

inline DiskUsage MeasureDisk(const std::string& sRoot)
{
    DiskUsage usage;
    const std::string sTrash = sRoot + "/trash/";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(sRoot, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const auto nSize = static_cast<int64_t>(it->file_size(ec));
        if (it->path().string().rfind(sTrash, 0) == 0) {
            ++usage.nTrashFiles;
            usage.nTrashBytes += nSize;
        } else {
            ++usage.nFiles;
            usage.nBytes += nSize;
        }
    }
    return usage;
}

// The location holding the logical path: its id, 0 when none holds it, -1
// when the resolution failed.
inline int64_t HolderOf(extendfs::CExtendFSManager& manager, const std::string& sPath)
{
    extendfs::LocationMap map;
    manager.GetLocationMap(map);
    extendfs::CStorageLocation* pEntry = nullptr;
    extendfs::CStorageLocation* pLink = nullptr;
    CApiError err;
    if (!manager.LocateFileSystemEntry(map, sPath.c_str(), pEntry, pLink, err, extendfs::g_DefaultScanModeInfo,
                                       nullptr))
        return -1;
    return pEntry ? pEntry->GetId() : 0;
}

// The whole content of a stored file through the manager; false when it
// cannot be opened or read.
inline bool ReadStored(extendfs::CExtendFSManager& manager, const std::string& sPath, std::string& sOut,
                       CApiError& err)
{
    extendfs::ExtendBinaryFile* pFile = manager.OpenFile(sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ, err);
    if (!pFile)
        return false;
    sOut.assign(static_cast<size_t>(pFile->GetSize()), '\0');
    size_t nDone = 0;
    bool bOk = true;
    while (nDone < sOut.size()) {
        const int32_t n = pFile->Read(sOut.data() + nDone, static_cast<int32_t>(sOut.size() - nDone), err);
        if (n <= 0) {
            bOk = false;
            break;
        }
        nDone += static_cast<size_t>(n);
    }
    pFile->Release();
    return bOk;
}

// Writes the content through a writer from CreateFile (replacing) aimed at
// location nTarget (its extension group is its id - 1) or, with bKeep, at
// the parent's location; closes it with CLOSE_COMMIT.  rnCommitted: the
// location the writer wrote on (0 when none was made).
inline bool CommitTo(extendfs::CExtendFSManager& manager, const std::string& sPath, const std::string& sContent,
                     int64_t nTarget, bool bKeep, CSimpleErrorHolder& holder, int64_t& rnCommitted)
{
    long nGroup = static_cast<long>(nTarget - 1);
    std::string sTemp;
    CApiError err;
    rnCommitted = 0;
    CStoredFileWriter* pWriter = manager.CreateFile(sPath.c_str(), true, err, nGroup, sTemp, nullptr, bKeep);
    if (!pWriter) {
        holder.AddError(err);
        return false;
    }
    rnCommitted = pWriter->GetLocation()->GetId();
    bool bOk = pWriter->Write(sContent.data(), static_cast<int32_t>(sContent.size()), err);
    if (!bOk)
        holder.AddError(err);
    bOk = bOk && pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder);
    delete pWriter;
    return bOk;
}

}  // namespace writertest

// Locations 1, 2 and 3 in the groups 0, 1 and 2; data/w lies on location 1.
class WriterTest : public ExtFSTest {
protected:
    static constexpr const char* kFile = "data/w/f";

    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1, 2, 3});
        for (int64_t nId : {1, 2, 3})
            Location(nId).SetExtGroupId(nId - 1);
        PutDir(1, "data/w");
    }
    // The location now holding the file, 0 when none.
    int64_t Holder(const std::string& sPath) { return writertest::HolderOf(m_Manager, sPath); }
    std::string Stored(const std::string& sPath)
    {
        std::string s;
        CApiError err;
        EXPECT_TRUE(writertest::ReadStored(m_Manager, sPath, s, err)) << sPath << ": " << err.m_sText;
        return s;
    }
    // Every location's counters moved exactly as its files did since the
    // snapshots were taken.
    void ExpectUsageFollowsDisk(const writertest::DiskUsage (&before)[4], const extendfs::StorageLocationInfo (&info)[4],
                                const std::string& sWhat)
    {
        for (int64_t nId : {1, 2, 3}) {
            const writertest::DiskUsage now = writertest::MeasureDisk(Root(nId));
            extendfs::StorageLocationInfo counters;
            Location(nId).GetInfo(counters);
            EXPECT_EQ(counters.usedFiles - info[nId].usedFiles, now.nFiles - before[nId].nFiles)
                << sWhat << ", location " << nId;
            EXPECT_EQ(counters.usedSize - info[nId].usedSize, now.nBytes - before[nId].nBytes)
                << sWhat << ", location " << nId;
            EXPECT_EQ(counters.trashFiles - info[nId].trashFiles, now.nTrashFiles - before[nId].nTrashFiles)
                << sWhat << ", location " << nId;
            EXPECT_EQ(counters.trashSize - info[nId].trashSize, now.nTrashBytes - before[nId].nTrashBytes)
                << sWhat << ", location " << nId;
        }
    }
    void Snapshot(writertest::DiskUsage (&before)[4], extendfs::StorageLocationInfo (&info)[4])
    {
        for (int64_t nId : {1, 2, 3}) {
            before[nId] = writertest::MeasureDisk(Root(nId));
            Location(nId).GetInfo(info[nId]);
        }
    }
};
