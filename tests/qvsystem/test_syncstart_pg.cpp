// The start of a synchronisation session end to end, through the server
// started as scripts/run.sh starts it (qvsystem_dc over the loopback, its
// own PostgreSQL), with the test client's requests
// (common/backupclient/syncrequests.h): a tree backed up, then the set's
// stamp asked for, a session started on it (a second start on the same
// connection refused, a start on another connection refused by the set's
// lock until the first connection ends), the stored state of files the
// client asks about, the size cookie handed back at the start (one this
// server did not issue refuses a strict start), and the refusals of set 0
// and of a set whose directory is empty (removed).  The start's whole table runs in-process
// (tests/servclnt/test_syncdir_pg.cpp).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clienttree.h"
#include "common/backupclient/setcheckcalls.h"
#include "common/backupclient/syncrequests.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

using namespace backupclient;

namespace {

}  // namespace

class SyncStartTest : public RoundTripFixture {
protected:
    void SetUp() override
    {
        RoundTripFixture::SetUp();
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void TearDown() override
    {
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    static SyncDirReq Header(int64_t nSetId, int64_t nFlags, int64_t nStamp)
    {
        SyncDirReq header;
        header.m_sDescription = "Round trip";
        header.m_nSetId = nSetId;
        header.m_nFlags = nFlags;
        header.m_nSetTime = nStamp;
        return header;
    }
};

TEST_F(SyncStartTest, StampStartLockUnconfirmedFilesAndRefusalsThroughTheServer)
{
    STreeShape shape;
    shape.nSmallFiles = 4;
    shape.nLargeFiles = 1;   // stored as a generation of its own, not in a file store
    shape.nEmptyFiles = 0;
    shape.nDepth = 1;
    std::string sWhy;
    ASSERT_TRUE(MakeTree(Path("tree"), shape, sWhy)) << sWhy;
    std::array<unsigned char, 32> key{};
    key.fill(0x5A);
    CTreeBackup tree(Path("tree"), Path("client-cache"), key, kCodeZlib);
    const int64_t nBackupTime = static_cast<int64_t>(time(nullptr)) - 600;
    SRunResult result;
    Session(tree, nBackupTime, result);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(tree.Files().empty());

    CTestClient client;
    LogIn(client);
    ASSERT_FALSE(HasFatalFailure());
    CSyncRequests sync(client);

    // The stamp is the backup's.
    const SSyncStamp stamp = sync.Stamp(kRoundTripSet);
    ASSERT_EQ(stamp.error.m_nNumber, 0) << stamp.error.m_sText;
    ASSERT_TRUE(stamp.bItem);
    EXPECT_EQ(stamp.nSetId, kRoundTripSet);
    EXPECT_EQ(stamp.nStamp, nBackupTime);

    // The stored state of a backed-up file stored as a generation of its
    // own, and of one never sent.
    const std::string sRoot = LocationRoot();
    ASSERT_FALSE(sRoot.empty());
    const SSentFile* pSent = nullptr;
    for (const auto& entry : tree.Files()) {
        if (entry.second.generations.empty())
            continue;
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kRoundTripAccount, kRoundTripBox, kRoundTripSet, CTreeBackup::kApplicationId,
                                  entry.second.nDirectoryId, entry.second.nFileId, entry.second.generations.back());
        if (std::filesystem::is_regular_file(sRoot + "/" + sPath)) {
            pSent = &entry.second;
            break;
        }
    }
    ASSERT_NE(pSent, nullptr) << "no file stored as a generation of its own";
    const SSentFile& sent = *pSent;
    SyncUnconfirmedList stored;
    stored.m_nAppId = CTreeBackup::kApplicationId;
    stored.m_nDirId = sent.nDirectoryId;
    stored.m_nFileId = sent.nFileId;
    stored.m_nGenId = sent.generations.back();
    SyncUnconfirmedList missing = stored;
    missing.m_nFileId = sent.nFileId + 1000;
    auto unconfirmed = sync.Unconfirmed(kRoundTripSet, 0, {stored, missing});
    ASSERT_EQ(unconfirmed->m_Error.m_nNumber, 0) << unconfirmed->m_Error.m_sText;
    ASSERT_EQ(unconfirmed->m_Items.size(), 2u);
    EXPECT_EQ(unconfirmed->m_Items[0].m_nStatus, kUnconfirmedStored);
    EXPECT_EQ(unconfirmed->m_Items[0].m_nBackupTime, sent.nBackupTime);
    EXPECT_GT(unconfirmed->m_Items[0].m_dStoredSize, 0.0);
    EXPECT_EQ(unconfirmed->m_Items[1].m_nStatus, kUnconfirmedNotStored);
    EXPECT_EQ(unconfirmed->m_Items[1].m_nFileId, missing.m_nFileId);

    // Set 0 names no set.
    auto refused = sync.Start(Header(0, 0, nBackupTime));
    EXPECT_EQ(refused->m_Error.m_nNumber, KeyNumber("QVERR_OPERATION_UNEXPECTED")) << refused->m_Error.m_sText;

    // The set's size cookie after the backup.  A strict start with a cookie
    // the server cannot read is out of step ("SYNC Size") and holds nothing.
    const auto pCookie = BackupSizeCookie(client, kRoundTripSet);
    ASSERT_EQ(pCookie->m_Error.m_nNumber, 0) << pCookie->m_Error.m_sText;
    ASSERT_FALSE(pCookie->m_Header.m_sSizeCookie.empty()) << "no size figures after the backup";
    SyncDirReq foreign = Header(kRoundTripSet, kSyncDirNoFollowUp, nBackupTime);
    foreign.m_sSizeCookie = "not-a-size-cookie-of-this-server";
    auto stale = sync.Start(foreign);
    EXPECT_EQ(stale->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR")) << stale->m_Error.m_sText;
    EXPECT_NE(stale->m_Error.m_sText.find("SYNC Size"), std::string::npos) << stale->m_Error.m_sText;

    // A strict start in step, with the cookie: the session runs; a second
    // one on the same connection is refused.
    SyncDirReq inStep = Header(kRoundTripSet, kSyncDirNoFollowUp, nBackupTime);
    inStep.m_sSizeCookie = pCookie->m_Header.m_sSizeCookie;
    auto started = sync.Start(inStep);
    ASSERT_EQ(started->m_Error.m_nNumber, 0) << started->m_Error.m_sText;
    auto again = sync.Start(Header(kRoundTripSet, 0, nBackupTime));
    EXPECT_EQ(again->m_Error.m_nNumber, KeyNumber("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"))
        << again->m_Error.m_sText;

    // Another connection of the client meets the session's lock, until
    // the first connection ends.
    CTestClient other;
    LogIn(other);
    ASSERT_FALSE(HasFatalFailure());
    CSyncRequests otherSync(other);
    auto locked = otherSync.Start(Header(kRoundTripSet, 0, nBackupTime));
    EXPECT_NE(locked->m_Error.m_nNumber, 0);
    client.Connection().Close();
    std::unique_ptr<SyncDir_Response_Msg> later;
    EXPECT_TRUE(WaitUntil(
        [&] {
            later = otherSync.Start(Header(kRoundTripSet, 0, nBackupTime));
            return later->m_Error.m_nNumber == 0;
        },
        std::chrono::seconds(30)))
        << later->m_Error.m_sText;

    // A set whose directory is there but empty, without a description:
    // removed, and the set is not found.
    std::string sEmpty;
    g_sPathManager.GetSetPath(sEmpty, kRoundTripAccount, kRoundTripBox, kRoundTripSet + 1);
    const std::string sEmptyDir = sRoot + "/" + sEmpty;
    std::filesystem::create_directories(sEmptyDir);
    CTestClient third;
    LogIn(third);
    ASSERT_FALSE(HasFatalFailure());
    CSyncRequests thirdSync(third);
    auto notFound = thirdSync.Start(Header(kRoundTripSet + 1, 0, 0));
    EXPECT_EQ(notFound->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_SET_NOT_FOUND_ERR")) << notFound->m_Error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(sEmptyDir));
    // The backed-up set is untouched by all of it.
    EXPECT_GT(StoredFiles(), 0u);
}

}  // namespace roundtrip_pg
