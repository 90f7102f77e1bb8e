// The self-healing's check of a directory's archive stubs on a real stub
// store: stub names compared by the case rule of their stored file, clashes
// reported and every stub kept, stub file ids counted for the set's highest
// file id, a directory without a store passed over and a store that cannot
// be opened answered with false and its error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "extendfs/pathmanager.h"
#include "healingsetprobe.h"
#include "sysadminpgfixture.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubformat.h"
#include "common/filetree.h"

namespace healingstubs_test {

constexpr int64_t kStubAccount = 3, kStubClient = 4, kStubSet = 5, kStubShare = 1, kStubDir = 6, kStubOtherDir = 7;

class HealingStubsPg : public CSysAdminPgTest {
protected:
    HealingStubsPg() : CSysAdminPgTest("healingstubs_") {}
    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kStubAccount, kStubClient, kStubSet, kStubShare, kStubDir);
        std::filesystem::create_directories(Path("loc1") + "/" + sDir);
    }

    void AddStub(int64_t nFileId, int64_t nGenId, const std::string& sName)
    {
        CZekStub stub(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(stub.Open(kStubAccount, kStubClient, kStubSet, kStubShare, kStubDir, error, 0, 1700000000,
                              extendfs::g_DefaultScanModeInfo))
            << error.m_sText;
        ZekStubRecord record;
        record.nBackupTime = 1600000000;
        record.nFirstSize = 1000;
        record.sName = sName;
        ASSERT_TRUE(stub.Append(nFileId, nGenId, record, error)) << error.m_sText;
        stub.Reset();
    }
    std::string StubPhysical()
    {
        CZekStub stub(&g_sPathManager);
        std::string sPath;
        stub.GetStubPath(sPath, kStubAccount, kStubClient, kStubSet, kStubShare, kStubDir);
        return Path("loc1") + "/" + sPath;
    }
    // Whether the store still holds a readable stub of the key.
    bool StubKept(int64_t nFileId, int64_t nGenId)
    {
        CZekStub stub(&g_sPathManager);
        CApiError error;
        if (!stub.Open(kStubAccount, kStubClient, kStubSet, kStubShare, kStubDir, error, 0, 0,
                       extendfs::g_DefaultScanModeInfo))
            return false;
        ZekStubRecord record;
        uint8_t nFlags = 0;
        return stub.Read(nFileId, nGenId, record, nFlags, error);
    }
};

} // namespace healingstubs_test

using namespace healingstubs_test;

// The directory holds stored file 20 "Report.doc" (in the directory given,
// with the case rule given); one stub is checked against it.
TEST_F(HealingStubsPg, StubClashesAreReportedByTheStoredFilesCaseRuleAndEveryStubIsKept)
{
    const struct {
        const char* pszWhat;
        int64_t nStoredDir;
        bool bStoredExact;
        int64_t nStubFile;
        const char* pszStubName;
        const char* pszKey;  // the clash reported, or none
    } cases[] = {
        {"the same name by a case-blind rule", kStubDir, false, 20, "REPORT.DOC", nullptr},
        {"another name by a case-sensitive rule", kStubDir, true, 20, "REPORT.DOC", "QVERR_INCONSISTENT_FILE_NAME"},
        {"another name by a case-blind rule", kStubDir, false, 20, "Summary.doc", "QVERR_INCONSISTENT_FILE_NAME"},
        {"the exact name", kStubDir, true, 20, "Report.doc", nullptr},
        {"another file id with the stored name", kStubDir, false, 21, "report.doc", "QVERR_DUPLICATE_FILE_NAME"},
        {"another file id, another case, case-sensitive file", kStubDir, true, 21, "report.doc", nullptr},
        {"the file id of another directory", kStubOtherDir, false, 20, "Report.doc", "QVERR_DUPLICATE_FILE_ID"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(StubPhysical());
        AddStub(c.nStubFile, 4, c.pszStubName);
        RunHealingSetProbe(kStubAccount, kStubClient, kStubSet, [&](CHealingSetProbe& healing) {
            healing.m_DirChecker.BeginBackupSet(kStubAccount, kStubClient, kStubSet);
            healing.m_FileChecker.BeginBackupSet(kStubAccount, kStubClient, kStubSet);
            healing.m_FileChecker.SetDirChecker(&healing.m_DirChecker);
            healing.m_DirChecker.BeginParent(0);
            CApiError error;
            ASSERT_TRUE(healing.m_DirChecker.CheckDirectory(kStubDir, "docs", error));
            ASSERT_TRUE(healing.m_DirChecker.CheckDirectory(kStubOtherDir, "more", error));
            healing.m_FileChecker.BeginDirectory(0, c.nStoredDir);
            ASSERT_TRUE(healing.m_FileChecker.CheckFile(20, "Report.doc", c.bStoredExact, error));
            if (c.nStoredDir != kStubDir) {
                healing.m_FileChecker.EndDirectory();
                healing.m_FileChecker.BeginDirectory(0, kStubDir);
            }
            healing.m_nMaxFileId = 0;
            healing.ClearErrors();

            EXPECT_TRUE(healing.CheckArchiveStubs(kStubShare, kStubDir, error)) << c.pszWhat;
            EXPECT_EQ(healing.m_nMaxFileId, c.nStubFile) << c.pszWhat;
            EXPECT_EQ(healing.Errors().size(), c.pszKey != nullptr ? 1u : 0u) << c.pszWhat;
            if (c.pszKey != nullptr) {
                EXPECT_EQ(healing.CountKey(c.pszKey), 1) << c.pszWhat;
            }
        });
        EXPECT_TRUE(StubKept(c.nStubFile, 4)) << c.pszWhat;
    }
}

TEST_F(HealingStubsPg, ADirectoryWithoutAStubStoreIsPassedOverQuietly)
{
    RunHealingSetProbe(kStubAccount, kStubClient, kStubSet, [&](CHealingSetProbe& healing) {
        healing.m_nMaxFileId = 12;
        healing.ClearErrors();
        CApiError error;
        EXPECT_TRUE(healing.CheckArchiveStubs(kStubShare, kStubDir, error));
        EXPECT_EQ(error.m_nNumber, 0);
        EXPECT_TRUE(healing.Errors().empty());
        EXPECT_EQ(healing.m_nMaxFileId, 12);
    });
}

// A store that is there but cannot be opened: false with the open's error
// (the directory loop reports it), and the file is left as it was.
TEST_F(HealingStubsPg, AStubStoreThatCannotBeOpenedGivesFalseWithItsErrorAndStaysAsItWas)
{
    const std::string sGarbage = "NOTASTUB\x01\x02\x03\x04 and more";
    std::ofstream(StubPhysical(), std::ios::binary) << sGarbage;
    RunHealingSetProbe(kStubAccount, kStubClient, kStubSet, [&](CHealingSetProbe& healing) {
        CApiError error;
        EXPECT_FALSE(healing.CheckArchiveStubs(kStubShare, kStubDir, error));
        EXPECT_NE(error.m_nNumber, 0);
    });
    EXPECT_EQ(ReadFileText(StubPhysical()), sGarbage);
}
