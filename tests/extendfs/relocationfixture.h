// Test support for relocation: locations 1 and 2 in extension group 0, 3 and
// 4 in group 1, 5 in group 2; an activity that can be told to stop after a
// number of stop checks; a client tree of files of several sizes spread over
// locations 1 and 2 with links at every level; and the usage compared with a
// rescan of each location.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/testrandom.h"
#include "extendfs/relocation.h"
#include "extfsfixture.h"
#include "system/streams/stoppable.h"
#include "writerfixture.h"

namespace relocationtest {

namespace fs = std::filesystem;

// Collects errors; stops once IsStopRequested has been asked nStopAt times
// (0: never).
class CTestActivity : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { m_Errors.push_back(error); }
    void Stop() override { m_bStopped = true; }
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override { m_bStopped = true; }
    bool IsStopRequested() override
    {
        ++m_nChecks;
        if (m_nStopAt != 0 && m_nChecks >= m_nStopAt)
            m_bStopped = true;
        return m_bStopped;
    }
    std::string Texts() const
    {
        std::string s;
        for (const CApiError& e : m_Errors)
            s += e.m_sText + "\n";
        return s;
    }

    std::vector<CApiError> m_Errors;
    uint64_t m_nStopAt = 0;
    uint64_t m_nChecks = 0;
    bool m_bStopped = false;
};

// What a location holds, counted as its usage counts it: every file and
// directory below the root is an entry (the root's "tmp" and "trash"
// directories themselves excepted; files in "tmp" are charged while they
// are written), files add their bytes; files below "trash" are the trash.
struct Rescan {
    int64_t files = 0;
    int64_t size = 0;
    int64_t trashFiles = 0;
    int64_t trashSize = 0;
};

inline Rescan RescanLocation(const std::string& sRoot)
{
    Rescan r;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sRoot, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string sTop = fs::relative(it->path(), sRoot).begin()->string();
        const bool bTopLevel = it.depth() == 0;
        const bool bFile = it->is_regular_file() && !it->is_symlink();
        if (sTop == "trash") {
            if (bFile) {
                ++r.trashFiles;
                r.trashSize += static_cast<int64_t>(it->file_size());
            }
            continue;
        }
        if (sTop == "tmp" && bTopLevel)
            continue;
        ++r.files;
        if (bFile)
            r.size += static_cast<int64_t>(it->file_size());
    }
    return r;
}

// Content of file number n of a tree: its number, then bytes from a
// generator seeded by it.
inline std::string TreeFileContent(int n, size_t nSize)
{
    CTestMt19937 random(static_cast<uint32_t>(n) * 2654435761u + 17u);
    std::string s = std::to_string(n) + ":";
    const size_t nPrefix = s.size();
    s.resize(nSize);
    // Through a pointer: unoptimised builds call a function per string
    // member use.
    char* p = s.data();
    for (size_t i = nPrefix; i < nSize; ++i)
        p[i] = static_cast<char>(random() & 0xFF);
    return s;
}

}  // namespace relocationtest

class RelocationTest : public ExtFSTest {
protected:
    static constexpr int64_t kLocations[] = {1, 2, 3, 4, 5};

    void SetUp() override
    {
        ExtFSTest::SetUp();
        Reset();
    }
    // Fresh, empty locations 1 to 5 in the groups 0, 0, 1, 1, 2.
    void Reset()
    {
        for (int64_t nId : kLocations)
            relocationtest::fs::remove_all(Root(nId));
        UseLocations({1, 2, 3, 4, 5});
        for (int64_t nId : kLocations)
            Location(nId).SetExtGroupId(nId <= 2 ? 0 : nId <= 4 ? 1 : 2);
    }
    // A manager made anew over the same directories (what a restarted
    // process sees), its counters set from a rescan.
    void Reload()
    {
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : kLocations) {
            const relocationtest::Rescan r = relocationtest::RescanLocation(Root(nId));
            vList.push_back(new extendfs::CStorageLocation(nId, Root(nId), 1000000, 1LL << 40, r.files, r.size,
                                                           r.trashFiles, r.trashSize,
                                                           nId <= 2 ? 0 : nId <= 4 ? 1 : 2));
        }
        extendfs::CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        m_Manager.SetStorageLocations(pDefault, vList);
    }
    // The fixture places files without charging them: the counters start
    // from a rescan.
    void Recount()
    {
        for (int64_t nId : kLocations) {
            const relocationtest::Rescan r = relocationtest::RescanLocation(Root(nId));
            Location(nId).SetUsage(r.files, r.size);
        }
    }
    void ExpectUsageEqualsRescan(const std::string& sWhen)
    {
        for (int64_t nId : kLocations) {
            const relocationtest::Rescan r = relocationtest::RescanLocation(Root(nId));
            extendfs::CStorageLocation& loc = Location(nId);
            EXPECT_EQ(loc.GetUsedFiles(), r.files) << "location " << nId << ", " << sWhen;
            EXPECT_EQ(loc.GetUsedSize(), r.size) << "location " << nId << ", " << sWhen;
            EXPECT_EQ(loc.GetTrashFiles(), r.trashFiles) << "location " << nId << ", " << sWhen;
            EXPECT_EQ(loc.GetTrashSize(), r.trashSize) << "location " << nId << ", " << sWhen;
        }
    }
    // The location holding the logical path (0: none, -1: the resolution
    // failed).
    int64_t HolderOf(const std::string& sPath) { return writertest::HolderOf(m_Manager, sPath); }
    // The file's content through its logical path ("<unreachable>" when it
    // cannot be read).
    std::string ReadLogical(const std::string& sPath)
    {
        std::string s;
        CApiError err;
        return writertest::ReadStored(m_Manager, sPath, s, err) ? s : std::string("<unreachable>");
    }
    static std::string FirstText(const CSimpleErrorHolder& holder)
    {
        return holder.m_Errors.empty() ? std::string() : holder.m_Errors[0].m_sText;
    }
    // The client tree data/7/1/2 (its parent data/7/1 on location 1): the
    // client directory on 2 behind a link on 1; set 3 on 1 behind a link in
    // the client directory, with files of 0 bytes to a few blocks, a
    // directory a/ on 2 with files and b/ on 1 below it; set 4 on 2 beside
    // its parent; a file of the client directory on 1 behind a link.  Fills
    // m_Files (logical path -> content).
    void BuildClientTree()
    {
        m_Files.clear();
        PutDir(1, "data/7/1");
        PutLink(1, "data/7/1/2", 2);
        PutDir(2, "data/7/1/2");
        PutLink(2, "data/7/1/2/3", 1);
        PutDir(1, "data/7/1/2/3");
        PutLink(1, "data/7/1/2/3/a", 2);
        PutDir(2, "data/7/1/2/3/a");
        PutLink(2, "data/7/1/2/3/a/b", 1);
        PutDir(1, "data/7/1/2/3/a/b");
        PutDir(2, "data/7/1/2/4");
        PutLink(2, "data/7/1/2/info", 1);
        const std::vector<std::pair<std::string, int64_t>> vPlaces = {
            {"data/7/1/2/3/f0", 1},      {"data/7/1/2/3/f1", 1},   {"data/7/1/2/3/a/f2", 2},
            {"data/7/1/2/3/a/f3", 2},    {"data/7/1/2/3/a/b/f4", 1}, {"data/7/1/2/3/a/b/f5", 1},
            {"data/7/1/2/4/f6", 2},      {"data/7/1/2/4/f7", 2},   {"data/7/1/2/info", 1},
        };
        const size_t vSizes[] = {0, 4096, 4097, 65536, 65537, 200000, 1, 100, 3000};
        for (size_t i = 0; i < vPlaces.size(); ++i) {
            const std::string sContent = relocationtest::TreeFileContent(static_cast<int>(i), vSizes[i]);
            PutFile(vPlaces[i].second, vPlaces[i].first, sContent);
            m_Files[vPlaces[i].first] = sContent;
        }
    }
    // Every file of the tree reads as it was written, wherever it lies.
    void ExpectTreeWhole(const std::string& sWhen)
    {
        for (const auto& [sPath, sContent] : m_Files)
            EXPECT_TRUE(ReadLogical(sPath) == sContent) << sPath << ", " << sWhen;
    }
    // Nothing of the client tree is left on locations 1 and 2 but the
    // client's parent directories; every file lies in group 1.
    void ExpectTreeMoved(const std::string& sWhen)
    {
        for (int64_t nId : {1, 2})
            EXPECT_FALSE(Exists(OnLocation(nId, "data/7/1/2"))) << "location " << nId << ", " << sWhen;
        for (const auto& [sPath, sContent] : m_Files) {
            const int64_t nHolder = HolderOf(sPath);
            EXPECT_TRUE(nHolder == 3 || nHolder == 4) << sPath << " on " << nHolder << ", " << sWhen;
        }
    }
    bool RelocateClient(int64_t nSource, relocationtest::CTestActivity& activity, int64_t& rnBytes)
    {
        return extendfs::RelocateTree(m_Manager, "data/7/1/2", nSource, 1, nullptr, activity, rnBytes);
    }

    std::map<std::string, std::string> m_Files;
};
