// New files created by path alone land in the storage group of the client
// that the path names, as the system database records it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/storagegroup.h"

using extendfs::CStorageLocation;

namespace {

class ClientGroupPlacement : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Dir.IsCreated());
        ShadowTable("qvbox");
        Exec("INSERT INTO qvbox (box_id, qvbox_snum, ext_group_id) VALUES (42, 'C-42', 5), (43, 'C-43', NULL)");
        g_StorageGroup.Invalidate();
        // 1 (default) and 2 in group 0, 3 in group 5; 1 is the fullest.
        const struct {
            int64_t id;
            int64_t group;
            int64_t used;
        } locs[] = {{1, 0, 600}, {2, 0, 100}, {3, 5, 0}};
        std::vector<CStorageLocation*> vList;
        for (const auto& l : locs) {
            std::filesystem::create_directories(Root(l.id) + "/data/1/2/42");
            std::filesystem::create_directories(Root(l.id) + "/data/1/2/43");
            vList.push_back(new CStorageLocation(l.id, Root(l.id), 1000, 1000, 0, l.used, 0, 0, l.group));
        }
        CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        m_FS.SetStorageLocations(pDefault, vList);
    }
    void TearDown() override
    {
        g_StorageGroup.Invalidate();
        CPgTestFixture::TearDown();
    }
    std::string Root(int64_t nId) { return m_Dir.Path("loc" + std::to_string(nId)); }

    // Creates and commits the file; the location that holds it then.
    int64_t CreateAndFind(const std::string& sPath)
    {
        CApiError err;
        CStoredFileWriter* pWriter = m_FS.CreateFile(sPath.c_str(), 0, err);
        EXPECT_NE(pWriter, nullptr) << sPath << ": " << err.m_sText;
        if (!pWriter)
            return 0;
        CSimpleErrorHolder holder;
        EXPECT_TRUE(pWriter->Write("x", 1, err));
        EXPECT_TRUE(pWriter->Close(1, &holder)) << sPath;
        delete pWriter;
        for (int64_t nId : {1, 2, 3})
            if (std::filesystem::exists(Root(nId) + "/" + sPath))
                return nId;
        return 0;
    }

    CTestDir m_Dir{"qvplace_test_"};
    extendfs::CExtendFSManager m_FS;
};

}  // namespace

TEST_F(ClientGroupPlacement, ShortFormsPlaceInTheGroupOfThePathsClient)
{
    EXPECT_EQ(extendfs::CExtendFSManager::GroupOfPath(extendfs::CExtFSPath("data/1/2/42/f")), 5);
    EXPECT_EQ(extendfs::CExtendFSManager::GroupOfPath(extendfs::CExtFSPath("data/1/2")), 0)
        << "no client in the path";
    EXPECT_EQ(CreateAndFind("data/1/2/42/f"), 3) << "group 5";
    EXPECT_EQ(CreateAndFind("data/1/2/43/f"), 2) << "NULL group: group 0";
    EXPECT_EQ(CreateAndFind("top"), 2) << "outside the layout: group 0";

    CApiError err;
    extendfs::ExtendBinaryFile* pFile =
        m_FS.OpenFile("data/1/2/42/w", extendfs::CExtendFSManager::OPEN_WRITE, err);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    pFile->Release();
    EXPECT_TRUE(std::filesystem::exists(Root(3) + "/data/1/2/42/w"));
}
