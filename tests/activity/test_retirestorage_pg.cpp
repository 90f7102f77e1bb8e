// The storage retirement over two real locations of the live storage (the
// retired one in a group of its own, the other in the owners' group 0), on
// the test PostgreSQL with the real director and its retire-storage queue:
// a backup set, a client library and all data moved, each readable through
// its logical path afterwards with the same bytes, nothing else moved, a
// stopped run that loses nothing and is finished by the next, the starter's
// limit, and the usage of both locations equal to a rescan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "activity/retirestorageactivity.h"
#include "common/buildpaths.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/retirestorage.h"
#include "extendfs/storagelocation.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "system/activitymanager.h"
#include "util/configids.h"

namespace {

namespace fs = std::filesystem;

// Stops itself before its walk.
class CStoppedRetirement : public RetireStorageActivity {
public:
    using RetireStorageActivity::RetireStorageActivity;
    void Run() override
    {
        Stop();
        RetireStorageActivity::Run();
    }
};

class RetireStoragePg : public CServerDatabaseTest, protected CTestDir {
protected:
    RetireStoragePg() : CServerDatabaseTest(buildpaths::SqlDir(), true), CTestDir("qvretire_") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        extendfs::g_ExtLinkCache.Clear();
        fs::create_directories(Path("loc1/data"));
        fs::create_directories(Path("loc2/data"));
        auto* pRetired = new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 9);
        auto* pOther = new extendfs::CStorageLocation(2, Path("loc2"), 1000000, 1LL << 40, 0, 0, 0, 0, 0);
        g_sPathManager.GetExtendFS()->SetStorageLocations(pRetired, {pOther});
        // Set 3 and set 4 of client 7 of account 5, the client's library.
        for (int n = 0; n < 12; ++n) {
            Put(SetPath(3) + "1/" + std::to_string(n / 4) + "/" + std::to_string(n) + ".1", 100 + 37 * n);
            Put(SetPath(4) + "1/" + std::to_string(n), 50 + n);
        }
        std::string sLibrary;
        g_sPathManager.GetAccountPath(sLibrary, 5, 7);
        for (int n = 0; n < 3; ++n)
            Put(sLibrary + "/1/1/" + std::to_string(n + 1), 900 + n);
        Recount();
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        g_sPathManager.GetExtendFS()->ClearLocations();
        extendfs::g_ExtLinkCache.Clear();
        CServerDatabaseTest::TearDown();
    }
    static std::string SetPath(int64_t nSet)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, 5, 7, nSet);
        return s;
    }
    void Put(const std::string& sLogical, size_t nSize)
    {
        std::string s;
        for (size_t n = 0; n < nSize; ++n)
            s.push_back(static_cast<char>('a' + (n * 7 + sLogical.size()) % 26));
        const fs::path p = Path("loc1/" + sLogical);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
        m_Files[sLogical] = s;
    }
    static std::string Read(const std::string& sLogical)
    {
        CApiError err;
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sLogical.c_str(), extendfs::ExtendBinaryFile::FLAG_READ, err);
        if (!pFile)
            return "<unreachable>";
        std::string s(static_cast<size_t>(pFile->GetSize()), '\0');
        size_t nDone = 0;
        while (nDone < s.size()) {
            const int32_t n = pFile->Read(s.data() + nDone, static_cast<int32_t>(s.size() - nDone), err);
            if (n <= 0)
                break;
            nDone += static_cast<size_t>(n);
        }
        pFile->Release();
        return s.substr(0, nDone);
    }
    // Entries and bytes below a location's root (tmp and trash aside).
    static std::pair<int64_t, int64_t> Rescan(const std::string& sRoot)
    {
        int64_t nFiles = 0, nSize = 0;
        for (auto it = fs::recursive_directory_iterator(sRoot); it != fs::recursive_directory_iterator(); ++it) {
            const std::string sTop = fs::relative(it->path(), sRoot).begin()->string();
            if (sTop == "trash" || (sTop == "tmp" && it.depth() == 0))
                continue;
            ++nFiles;
            if (it->is_regular_file())
                nSize += static_cast<int64_t>(it->file_size());
        }
        return {nFiles, nSize};
    }
    void Recount()
    {
        for (int64_t nId : {1, 2}) {
            CApiError err;
            const auto r = Rescan(Path("loc" + std::to_string(nId)));
            g_sPathManager.GetExtendFS()->FindLocation(nId, err)->SetUsage(r.first, r.second);
        }
    }
    void ExpectUsageEqualsRescan()
    {
        for (int64_t nId : {1, 2}) {
            CApiError err;
            extendfs::CStorageLocation* p = g_sPathManager.GetExtendFS()->FindLocation(nId, err);
            const auto r = Rescan(Path("loc" + std::to_string(nId)));
            EXPECT_EQ(p->GetUsedFiles(), r.first) << nId;
            EXPECT_EQ(p->GetUsedSize(), r.second) << nId;
        }
    }
    // Every file reads back its bytes; those under sMoved lie on location 2
    // now, all others still on location 1.
    void ExpectAllRestoreAndMovedUnder(const std::string& sMoved)
    {
        for (const auto& [sLogical, sContent] : m_Files) {
            SCOPED_TRACE(sLogical);
            EXPECT_EQ(Read(sLogical), sContent);
            const bool bMoved = sLogical.compare(0, sMoved.size(), sMoved) == 0;
            EXPECT_EQ(fs::exists(Path("loc2/" + sLogical)), bMoved);
            EXPECT_EQ(fs::exists(Path("loc1/" + sLogical)), !bMoved);
        }
    }
    std::shared_ptr<RetireStorageActivity> Retire(int64_t nAccount, int64_t nClient, int64_t nSet)
    {
        RetireStorageRequest request;
        request.nLocationId = 1;
        request.nAccountId = nAccount;
        request.nBoxId = nClient;
        request.nSetId = nSet;
        CApiError error;
        std::shared_ptr<RetireStorageActivity> pActivity;
        EXPECT_TRUE(StartRetireStorageActivity(m_Activities, request, error, &pActivity)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pActivity;
    }

    CActivityManager m_Activities;
    std::map<std::string, std::string> m_Files;
};

TEST_F(RetireStoragePg, TheRequestsDirectoryByItsIds)
{
    struct Case {
        int64_t a, c, s;
        std::string sPath;
    };
    std::string sClientLibrary, sAccountLibrary, sShared;
    g_sPathManager.GetAccountPath(sClientLibrary, 5, 7);
    g_sPathManager.GetAccountPath(sAccountLibrary, 5, 0);
    g_sPathManager.GetAccountPath(sShared, 0, 0);
    const Case cases[] = {
        {5, 7, -6, sClientLibrary}, {-6, -6, -6, sShared},
        {5, -6, 3, sAccountLibrary}, {-6, 7, 3, sShared},
        {5, 7, 3, SetPath(3).substr(0, SetPath(3).size() - 1)}, {0, 7, 3, "data"},
    };
    // Set -6 decides first, even with the account or client -6 too.
    std::string sFirst;
    g_sPathManager.GetAccountPath(sFirst, -6, -6);
    for (const Case& c : cases) {
        RetireStorageRequest r;
        r.nAccountId = c.a;
        r.nBoxId = c.c;
        r.nSetId = c.s;
        const std::string sWant = c.a == -6 && c.s == -6 ? sFirst : c.sPath;
        EXPECT_EQ(RetireStorageActivity::RequestPath(r), sWant) << c.a << " " << c.c << " " << c.s;
    }
}

TEST_F(RetireStoragePg, ASetAndALibraryMoveAloneAndStillRestore)
{
    std::shared_ptr<RetireStorageActivity> pSet = Retire(5, 7, 3);
    ASSERT_NE(pSet, nullptr);
    EXPECT_TRUE(pSet->Succeeded());
    EXPECT_EQ(pSet->GetErrorCount(), 0);
    EXPECT_EQ(pSet->GetGroup(), 0);
    ExpectAllRestoreAndMovedUnder(SetPath(3));
    ExpectUsageEqualsRescan();

    std::string sLibrary;
    g_sPathManager.GetAccountPath(sLibrary, 5, 7);
    std::shared_ptr<RetireStorageActivity> pLibrary = Retire(5, 7, -6);
    ASSERT_NE(pLibrary, nullptr);
    EXPECT_TRUE(pLibrary->Succeeded());
    for (const auto& [sLogical, sContent] : m_Files)
        EXPECT_EQ(Read(sLogical), sContent) << sLogical;
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(fs::exists(Path("loc2/" + sLibrary + "/1/1/" + std::to_string(n))));
    EXPECT_TRUE(fs::exists(Path("loc1/" + SetPath(4) + "1/0")));
    ExpectUsageEqualsRescan();
}

TEST_F(RetireStoragePg, AStoppedRunLosesNothingAndAllDataMovesThroughTheQueue)
{
    // Stopped before its walk: reported, nothing moved, the request failed.
    RetireStorageRequest request;
    request.nLocationId = 1;
    auto pStopped = std::make_shared<CStoppedRetirement>(request, "data", 0, nullptr);
    CApiError error;
    ASSERT_TRUE(m_Activities.StartActivity(pStopped, error)) << error.m_sText;
    m_Activities.WaitForActivities();
    EXPECT_FALSE(pStopped->Succeeded());
    EXPECT_EQ(pStopped->GetErrorCount(), 1);
    ExpectAllRestoreAndMovedUnder("nothing/");

    // With the limit at 0 the starter starts nothing; at 1 the queued
    // request (all data of location 1) runs to its end.
    COverrideSettings settings;
    settings.SetLong(configid::kStorageRetirement, 0);
    GetQvDirector().RetireStorageAdd(1);
    StartRetireStorageActivitiesWith(m_Activities, true);
    m_Activities.WaitForActivities();
    EXPECT_TRUE(fs::exists(Path("loc1/" + SetPath(4) + "1/0")));
    settings.SetLong(configid::kStorageRetirement, 1);
    StartRetireStorageActivitiesWith(m_Activities, true);
    m_Activities.WaitForActivities();
    ExpectAllRestoreAndMovedUnder("data/");
    ExpectUsageEqualsRescan();
    std::vector<RetireStorageRequest> vList;
    GetQvDirector().RetireStorageList(vList);
    for (const RetireStorageRequest& r : vList)
        EXPECT_NE(r.eState, RetireStorageRequest::EState::Failed);
    GetQvDirector().RetireStorageCancel(1);
}

}  // namespace
