// Test support for the extended file system: storage locations rooted in a
// fresh temporary directory, with helpers to place files and link files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkcache.h"
#include "extendfs/linkfile.h"

// A manager over locations "loc<id>" below a temporary directory; the first
// id given is the default location.  Each location starts empty and with
// room enough.
class ExtFSTest : public ::testing::Test, protected CTestDir {
protected:
    // The process-wide link cache starts empty and on for every case: a key
    // learnt by an earlier case would point into another case's locations.
    ExtFSTest() : CTestDir("qvextfs_test_")
    {
        extendfs::g_ExtLinkCache.Clear();
        extendfs::g_ExtLinkCache.SetEnabled(true);
    }

    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    void UseLocations(const std::vector<int64_t>& vIds)
    {
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : vIds) {
            const std::string sRoot = Root(nId);
            std::filesystem::create_directories(sRoot + "/data");
            vList.push_back(new extendfs::CStorageLocation(nId, sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        }
        extendfs::CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        m_Manager.SetStorageLocations(pDefault, vList);
    }

    // The location's root, without the trailing separator.
    std::string Root(int64_t nId) const { return Path("loc" + std::to_string(nId)); }
    std::string OnLocation(int64_t nId, const std::string& sLogical) const
    {
        return Root(nId) + "/" + sLogical;
    }
    extendfs::CStorageLocation& Location(int64_t nId)
    {
        CApiError err;
        extendfs::CStorageLocation* p = m_Manager.FindLocation(nId, err);
        EXPECT_NE(p, nullptr) << nId;
        return *p;
    }

    void PutFile(int64_t nId, const std::string& sLogical, const std::string& sContent)
    {
        const std::string sPath = OnLocation(nId, sLogical);
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sContent;
    }
    void PutDir(int64_t nId, const std::string& sLogical)
    {
        std::filesystem::create_directories(OnLocation(nId, sLogical));
    }
    // A link file "<logical>.lnk" on location nOn naming location nTarget.
    void PutLink(int64_t nOn, const std::string& sLogical, int64_t nTarget)
    {
        extendfs::CLinkFile link;
        link.SetTargetPath(Root(nTarget));
        link.SetLocationId(nTarget);
        CApiError err;
        ASSERT_TRUE(link.Write((OnLocation(nOn, sLogical) + ".lnk").c_str(), Location(nOn), err)) << err.m_sText;
    }
    static bool Exists(const std::string& sPath)
    {
        struct stat st;
        return stat(sPath.c_str(), &st) == 0;
    }
    static size_t CountEntries(const std::string& sDir)
    {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(sDir, ec); !ec && it != std::filesystem::directory_iterator();
             ++it)
            ++n;
        return n;
    }

    extendfs::CExtendFSManager m_Manager;
};
