// Test support for the browse views: one storage location below a fresh
// temporary directory for the live path manager, and stored sets made of
// application and directory folders with their descriptions, plain stored
// files and file stores.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/livelocations.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/browse/browsekey.h"
#include "system/stores/filestore.h"

namespace browsetest {

constexpr int64_t kAccount = 7;
constexpr int64_t kClient = 3;
constexpr int64_t kSet = 2;

class BrowseStorage : public ::testing::Test, protected CTestDir {
protected:
    BrowseStorage() : CTestDir("qvbrowse_test_") {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        m_sRoot = Path("loc1");
        m_Locations.Make(*this);
    }
    void TearDown() override { m_Locations.Clear(); }

    static BackupSetKey Key(int64_t nSet = kSet) { return BackupSetKey{kAccount, kClient, nSet}; }

    // The logical folder of the ids (application 0: the set, directory 0:
    // the application), made on disk.
    std::string Folder(int64_t nApp, int64_t nDir, int64_t nSet = kSet)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, nSet, nApp, nDir);
        std::filesystem::create_directories(m_sRoot + "/" + s);
        return s;
    }
    std::string Physical(const std::string& sLogical) { return m_sRoot + "/" + sLogical; }

    // A description with the type, name and values; statistic i is nSeed * (i + 1).
    static CDirDesc Desc(int32_t nType, const std::string& sName, int32_t nValue1 = 0, int32_t nValue2 = 0,
                         int64_t nSeed = 0)
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.headerValue3 = nType;
        desc.text1 = sName;
        desc.syncTime = nValue1;
        desc.headerValue2 = nValue2;
        for (int k = 0; k < 5; ++k) {
            desc.stats.firstSizes[k] = nSeed * (k + 1);
            desc.stats.secondSizes[k] = nSeed * (k + 6);
            desc.stats.counts[k] = nSeed * (k + 11);
        }
        return desc;
    }
    // The folder with its description file.
    void Describe(int64_t nApp, int64_t nDir, const CDirDesc& desc, int64_t nSet = kSet)
    {
        CApiError error;
        ASSERT_TRUE(desc.Save(Folder(nApp, nDir, nSet), error)) << error.m_sText;
    }
    // A plain file in the storage (bytes as given).
    void WriteFile(const std::string& sLogical, const std::string& sBytes)
    {
        std::filesystem::create_directories(std::filesystem::path(Physical(sLogical)).parent_path());
        std::ofstream(Physical(sLogical), std::ios::binary | std::ios::trunc) << sBytes;
    }
    std::string StoredFile(int64_t nApp, int64_t nDir, int64_t nFile, int64_t nGeneration = 0)
    {
        Folder(nApp, nDir);
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, nApp, nDir, nFile, nGeneration);
        return s;
    }
    // An entry of the directory's file store.
    void StoreEntry(int64_t nApp, int64_t nDir, int32_t nFile, int32_t nGeneration, const std::string& sBytes)
    {
        Folder(nApp, nDir);
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, nApp, nDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(nFile, nGeneration, sBytes.data(), static_cast<int32_t>(sBytes.size()), error))
            << error.m_sText;
        ASSERT_TRUE(store.CloseAndCompact(error)) << error.m_sText;
    }

    std::string m_sRoot;
    CLiveLocations m_Locations;
};

}  // namespace browsetest
