// Small whole files from several callers at once over the real server
// program: the session stores them in its directory's file store and
// answers them in batches, each after one sync of the store.  The server is
// killed (SIGKILL) while files flow, so between batches and inside one;
// after the restart every file the server answered as stored reads back
// whole from the store, every entry the store shows is whole, and a new
// session of the set starts and stores again.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "common/backupfilerequest.h"
#include "common/clientstream.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "serverprogramfixture.h"
#include "system/stores/filestore.h"

namespace backupbatchkill_pg {

constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr int64_t kSet = 7;
constexpr int64_t kApp = 3;
constexpr int64_t kDir = 4;
constexpr int64_t kGeneration = 1;
constexpr int32_t kLastPart = static_cast<int32_t>(0x80000000u);
constexpr int kOpFirstPart = 2;
constexpr int kOpDirectory = 3;
constexpr int kCallers = 8;
constexpr int64_t kFilesPerCaller = 2000;

// The data of file nFileId: some hundreds of bytes that differ from file
// to file; with its header and name always one block.
std::string FileData(int64_t nFileId)
{
    std::string sData(static_cast<size_t>(200 + nFileId % 900), '\0');
    for (size_t n = 0; n < sData.size(); ++n)
        sData[n] = static_cast<char>(nFileId * 7 + n * 13);
    return sData;
}

std::string FileStream(int64_t nFileId)
{
    return ClientStream(FileData(nFileId), "f" + std::to_string(nFileId) + ".txt");
}

// A stored entry is file nFileId whole: its length and its data (the
// session may mark the header it keeps).
::testing::AssertionResult IsWholeFile(const std::vector<char>& buffer, int32_t n, int64_t nFileId)
{
    const std::string sSent = FileStream(nFileId);
    const std::string sData = FileData(nFileId);
    if (n != static_cast<int32_t>(sSent.size()))
        return ::testing::AssertionFailure() << "file " << nFileId << ": " << n << " bytes of " << sSent.size();
    if (std::string(buffer.data() + (n - sData.size()), sData.size()) != sData)
        return ::testing::AssertionFailure() << "file " << nFileId << ": its data differs";
    return ::testing::AssertionSuccess();
}

std::unique_ptr<BackupFileW_Request_Msg> WholeFileRequest(int64_t nFileId)
{
    const std::string sStream = FileStream(nFileId);
    SBackupFileRequest r;
    r.nApp = kApp;
    r.nDir = kDir;
    r.nFileId = nFileId;
    r.nGeneration = kGeneration;
    r.nFlags = static_cast<uint32_t>(kLastPart);
    r.dSize = static_cast<double>(sStream.size());
    r.dTransmitted = static_cast<double>(sStream.size());
    r.blocks = {sStream};
    return r.Make();
}

class BackupBatchKill : public CServerProgramTest {
protected:
    BackupBatchKill() : CServerProgramTest("qvbatchkill_") {}

    void SetUp() override
    {
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        StartServer();
    }

    void TearDown() override
    {
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    void StartBackup(bool bAgain)
    {
        ConnectAndLogInClient(m_pClient, [this] { return Events(); });
        ASSERT_FALSE(HasFatalFailure());
        StartBackup_Request_Msg request;
        request.m_Header.m_nBackupSetId = kSet;
        request.m_Header.m_nSetType = 5;
        request.m_Header.m_sSetName = "Documents";
        request.m_Header.m_nSyncTime = 5000;
        if (bAgain) {
            request.m_Header.m_nStartFlags |= kStartCheckLastSync;
            request.m_Header.m_nLastSyncTime = 5000;
        }
        const auto response = m_pClient->Call<StartBackup_Response_Msg>(request, 0);
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText << Events();
        auto pDirectory = std::make_unique<BackupFileW_Request_Msg>();
        pDirectory->m_Header.m_nAppId = kApp;
        pDirectory->m_Header.m_nDirId = kDir;
        pDirectory->m_Header.m_sFileName = "Office\\Notes";
        m_pClient->Connection().Manager()->PostRequest(pDirectory.release(), kOpDirectory, 0);
    }

    std::string Events() { return Db().Query("SELECT type, error, ex_text FROM event_log ORDER BY ev_id"); }

    std::unique_ptr<CTestClient> m_pClient;
};

TEST_F(BackupBatchKill, EveryFileAnsweredStoredIsWholeAfterAKillWhileFilesFlow)
{
    StartBackup(false);
    ASSERT_FALSE(HasFatalFailure());

    // Callers at once, so that the session finds several files queued and
    // answers them in one batch.
    std::mutex mux;
    std::vector<int64_t> acknowledged;
    std::atomic<int64_t> nAnswered{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int64_t i = 0; i < kFilesPerCaller; ++i) {
                const int64_t nFileId = 100 + c * kFilesPerCaller + i;
                const auto pRequest = WholeFileRequest(nFileId);
                const auto pAnswer = m_pClient->Call<BackupFileW_Response_Msg>(*pRequest, kOpFirstPart);
                if (pAnswer->m_Error.m_nNumber != 0)
                    return;   // the server is gone
                std::lock_guard<std::mutex> lock(mux);
                acknowledged.push_back(nFileId);
                ++nAnswered;
            }
        });
    }
    // Many batches have gone out; the kill meets a batch being written or
    // answered, or the gap between two.
    EXPECT_TRUE(WaitUntil([&] { return nAnswered.load() >= 600; })) << Events();
    StopServer(SIGKILL);
    for (std::thread& t : callers)
        t.join();
    m_pClient.reset();
    ASSERT_GE(acknowledged.size(), 600u);
    ASSERT_LT(acknowledged.size(), static_cast<size_t>(kCallers * kFilesPerCaller)) << "the kill came too late";

    StartServer();
    StartBackup(true);
    ASSERT_FALSE(HasFatalFailure());

    CPathManager paths;
    paths.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, m_pInstall->BackupRoot(), 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
    {
        CFileStore store(&paths);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kApp, kDir, error, CFileStore::MODE_READ)) << error.m_sText;
        ASSERT_TRUE(store.IsOpen());
        std::vector<char> buffer(65536);
        for (const int64_t nFileId : acknowledged) {
            CApiError readError;
            const int32_t n = store.ReadEntry(nFileId, kGeneration, buffer.data(), readError);
            ASSERT_GE(n, 0) << "answered as stored, missing after the kill: file " << nFileId << " "
                            << readError.m_sText;
            EXPECT_TRUE(IsWholeFile(buffer, n, nFileId)) << "answered as stored";
        }
        // What the store shows beyond the answered files (written before the
        // kill, not yet answered) is whole too.
        for (int64_t nFileId = 100; nFileId < 100 + kCallers * kFilesPerCaller; ++nFileId) {
            if (!store.HasEntry(nFileId, kGeneration))
                continue;
            CApiError readError;
            const int32_t n = store.ReadEntry(nFileId, kGeneration, buffer.data(), readError);
            ASSERT_GE(n, 0) << readError.m_sText;
            EXPECT_TRUE(IsWholeFile(buffer, n, nFileId)) << "shows half-written";
        }
    }

    // The restarted server's session stores and answers again.
    const int64_t nNext = 100 + kCallers * kFilesPerCaller;
    const auto pRequest = WholeFileRequest(nNext);
    const auto pAnswer = m_pClient->Call<BackupFileW_Response_Msg>(*pRequest, kOpFirstPart);
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText << Events();
}

}  // namespace backupbatchkill_pg
