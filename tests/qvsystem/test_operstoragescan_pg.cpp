// The storage scan start and the initial-import completion against the real
// server program, one server for all cases: a viewer is refused both and
// nothing changes; a data operator's scan (with the location's lock and
// extra workers) brings the location's used figures to what a walk of its
// data folder counts, a scan naming another root is refused; the
// completion on a set folder without a description writes the stand-by one
// (flags 0x84, the fixed texts) with a warning and an information event,
// and a second completion is refused without a write.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storageusagescan.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/optimiseescrowimportmessages.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "ombrixapi/operator/storagelocationmessages.h"

namespace {

namespace fs = std::filesystem;

CApiError Scan(COperatorConsole& console, int64_t nLocation, const std::string& sRoot, int64_t nThreads, bool bLock)
{
    ExtStorageScan_Request_Msg request;
    request.m_Header.m_nLocationId = nLocation;
    request.m_Header.m_sPath = sRoot;
    request.m_Header.m_nThreadCount = nThreads;
    request.m_Header.m_nUseLock = bLock ? 1 : 0;
    ExtStorageScan_Response_Msg response;
    console.Client().Manager()->CallOperation(&request, &response, 0, 0);
    return response.m_Error;
}

CApiError CompleteImport(COperatorConsole& console, int64_t nAccount, int64_t nBox, int64_t nSet)
{
    SetInitCompleted_Request_Msg request;
    request.m_Header.m_nAccountID = nAccount;
    request.m_Header.m_nBoxId = nBox;
    request.m_Header.m_nBackupSetId = nSet;
    SetInitCompleted_Response_Msg response;
    console.Client().Manager()->CallOperation(&request, &response, 0, 0);
    return response.m_Error;
}

// The location's used figures as the location list answers them (the list
// stores the live figures first).
SStorageUsage Listed(COperatorConsole& console, int64_t nLocation)
{
    ExtStorageLoc_Request_Msg request;
    ExtStorageLoc_Response_Msg response;
    console.Client().Manager()->CallOperation(&request, &response, 2, 0);
    for (const ExtStorageLocList& item : response.m_Items)
        if (item.m_nLocationId == nLocation)
            return {item.m_nUsedFiles, static_cast<int64_t>(item.m_dUsedSize), 0, 0};
    return {-1, -1, 0, 0};
}

std::string FileBytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OperStorageScan : public COperatorServerTest {};

TEST_F(OperStorageScan, DataOperatorsScanAndCompleteImportsViewersAreRefused)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    const std::string sRow = Query("SELECT id, path FROM storage_locations ORDER BY id LIMIT 1");
    const size_t nBar = sRow.find('|');
    ASSERT_NE(nBar, std::string::npos) << sRow;
    const int64_t nLocation = std::stoll(sRow.substr(0, nBar));
    std::string sRoot = sRow.substr(nBar + 1);
    while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
        sRoot.pop_back();

    // Stored data the scan must count: a few directories and files.
    for (int n = 0; n < 12; ++n) {
        const fs::path p = sRoot + "/data/scanfill/d" + std::to_string(n % 3) + "/f" + std::to_string(n);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(100 * n + 7, 'x');
    }
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, 5, 9, 2);
    const std::string sSetDir = sRoot + "/" + sSet;
    fs::create_directories(sSetDir);
    const std::string sDesc = sRoot + "/" + GetDirDescPath(sSet);

    // The viewer: both refused by their rights, nothing written or counted.
    const SStorageUsage before = Listed(data, nLocation);
    EXPECT_TRUE(HasKey(Scan(viewer, nLocation, sRoot, 2, true), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(CompleteImport(viewer, 5, 9, 2), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_FALSE(fs::exists(sDesc));
    EXPECT_EQ(Listed(data, nLocation), before) << "no scan ran";

    // The completion: the stand-by description, a warning, the success.
    const CApiError done = CompleteImport(data, 5, 9, 2);
    EXPECT_EQ(done.m_nNumber, 0) << done.m_sText;
    ASSERT_TRUE(fs::exists(sDesc));
    const std::string sBytes = FileBytes(sDesc);
    CDirDesc desc(nullptr);
    CApiError parseError;
    ASSERT_TRUE(desc.ParseFile(reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size(), parseError))
        << parseError.m_sText;
    EXPECT_EQ(desc.flags, 0x84u);
    EXPECT_EQ(desc.text1, "_UNKNOWN_\\_UNKNOWN_\\_UNKNOWN_");
    EXPECT_EQ(desc.text3, "Microsoft Windows Network");
    EXPECT_TRUE(EventsBecome("QVERR_CREATE_FAKED_SETDESC", "|\n"));
    EXPECT_TRUE(EventsBecome("QVERR_SET_INIT_IMPORT_COMPLETED_SUCCESSFUL", "|\n"));

    const CApiError again = CompleteImport(data, 5, 9, 2);
    EXPECT_TRUE(HasKey(again, "QVERR_INIT_IMPORT_WAS_COMPLETED")) << again.m_sText;
    EXPECT_EQ(FileBytes(sDesc), sBytes) << "a refusal writes nothing";
    EXPECT_EQ(EventsOf("QVERR_SET_INIT_IMPORT_COMPLETED_SUCCESSFUL"), "|\n");

    // The scan: another root refused; the location's own, locked, with
    // workers: the figures of a walk of its data folder.
    EXPECT_TRUE(HasKey(Scan(data, nLocation, sRoot + "/elsewhere", 2, true), "QVERR_STORAGE_SCAN_ROOT_MISMATCH"));
    const SStorageUsage expected = RescanStorage(sRoot + "/data");
    ASSERT_GT(expected.usedFiles, 12);
    ASSERT_NE(before, expected) << "the scan must change something to show";
    const CApiError started = Scan(data, nLocation, sRoot, 2, true);
    EXPECT_EQ(started.m_nNumber, 0) << started.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return Listed(data, nLocation) == expected; }, kServerDeadline))
        << "listed " << Listed(data, nLocation) << ", walked " << expected;
}

}  // namespace
