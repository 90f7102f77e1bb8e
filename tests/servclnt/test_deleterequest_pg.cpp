// A set deletion outside a session over a real client connection, against a
// system database and a storage location of the test's own: the start of a
// deletion or retention session under the set's lock, the synchronisation
// check on the set folder's description and its refusals, and the session
// itself answering the client's requests with its status messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "activity/deletion/deleteactivity.h"
#include "api/encryptionbuffer.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvsystem/app/application.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/listeners/clientserver.h"
#include "requestrecorder.h"
#include "setfolderfixture.h"
#include "system/chain/activitymanager.h"

namespace {

// SetUp repeats the client and set ids as literals in its INSERT (box 20, set 7), so a changed
// constant here needs the same change there.
constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr int64_t kSet = 7;
// Differs on purpose from the 900 that SetDeletion sends as the new time. Reading the description
// back therefore tells the outcome: 900 after an accepted start, still 500 after one refused
// before the write.
constexpr int64_t kStoredSyncTime = 500;

// Joins a real server and an encrypted client to the set folder of the base fixture. Tests first
// write the description with PutDescription, then send a start, then look at the same session from
// two sides: the client's answers, and the activity manager and director inside the process.
class DeleteRequestTest : public CSetFolderTest {
protected:
    DeleteRequestTest() : CSetFolderTest("qvdelete_") {}

    void SetUp() override
    {
        CSetFolderTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here. Without the check the INSERT would run against a database that may
        // not be there.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name) VALUES (7, 20, 7, 'Set A')"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.ConnectEncrypted(m_Server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        // The login is given to the server object, not sent by the client, and comes after the
        // connection because it applies to that connection's session. The number passed here is
        // the one ExpectSessionStarts later reads from the deletion session.
        ASSERT_TRUE(m_Server.LogIn({kAccount, kClient, 0}, "100000000020", "ACC1"));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the client goes first, then the server, and the base fixture
        // last, so the server is finished before the base tears down what it runs on.
        m_Client.Close();
        m_Server.Finish();
        CSetFolderTest::TearDown();
    }

    // A set deletion of kSet as the client sends it.
    static DeleteRequest_Request_Msg SetDeletion(int32_t nFlags, int64_t nClientTime, int32_t nRequireSync)
    {
        DeleteRequest_Request_Msg request;
        request.m_Header.m_nDeleteFlags = nFlags;
        request.m_Header.m_nBackupSetId = kSet;
        // The time the client believes the set has, which the check compares with the stored one.
        // The next field is the time to be stored once the start is accepted.
        request.m_Header.m_nLastSyncTime = nClientTime;
        request.m_Header.m_nSyncTime = 900;
        request.m_Header.m_nRequireSync = nRequireSync;
        request.m_Header.m_sDeleteText = "session label";
        request.m_Header.m_sDescription = "Set A";
        return request;
    }
    template <class Response, class Request>
    std::unique_ptr<Response> Call(Request& request, int nOperation)
    {
        auto pResponse = std::make_unique<Response>();
        // The call's own result is not looked at; tests judge the outcome by m_Error in the
        // response.
        m_Client.Manager()->CallOperation(&request, pResponse.get(), nOperation, 0);
        return pResponse;
    }
    std::unique_ptr<DeleteRequest_Response_Msg> Send(DeleteRequest_Request_Msg& request, int nOperation)
    {
        return Call<DeleteRequest_Response_Msg>(request, nOperation);
    }

    // Gives null unless exactly one activity is listed and it is a deletion activity. It is also
    // null if the activity ends between the listing and the lookup, so callers can poll it in
    // WaitUntil.
    std::shared_ptr<CDeleteActivity> RunningSession()
    {
        std::vector<ActivityInfo> list;
        m_Activities.ListActivities(list);
        if (list.size() != 1)
            return nullptr;
        return std::dynamic_pointer_cast<CDeleteActivity>(m_Activities.FindActivity(list[0].m_nActivityId));
    }
    // Whether another activity could lock the set for writing now.
    bool SetIsFree()
    {
        // Held by a local pointer only, so a lock the probe gains is not kept by the test after
        // the return.
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 4, "probe", pLock, error);
    }

    // Sends a set deletion with the flags and checks the session it starts:
    // its type, the request's texts, the session's client, the new sync
    // time, the set locked; then stops it, which frees the set.
    void ExpectSessionStarts(int32_t nFlags, int nType)
    {
        // The stored time equals the one the client sends below (500 and 500), so the
        // synchronisation check passes even with require-sync set.
        PutDescription(kStoredSyncTime);
        DeleteRequest_Request_Msg request = SetDeletion(nFlags, kStoredSyncTime, 1);
        request.m_Items.push_back(DeleteRequestList{1, 2, 0});
        auto response = Send(request, kDeleteOpStartDelete);
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        EXPECT_TRUE(response->m_Items.empty());
        EXPECT_EQ(response->m_Header.m_nReservedLong1, 0);

        // The answer to the start is not taken as proof that the activity is already listed, so
        // the session is waited for.
        ASSERT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; }));
        std::shared_ptr<CDeleteActivity> pSession = RunningSession();
        EXPECT_EQ(pSession->GetActivityType(), nType);
        // Holds for the two values the tests pass, 0 and kDeleteRetentionRun. A caller with
        // another non-zero flag would need a different expectation.
        EXPECT_EQ(pSession->IsRetention(), nFlags != 0);
        EXPECT_EQ(pSession->GetDescription(), "Set A");
        EXPECT_EQ(pSession->GetDeleteText(), "session label");
        EXPECT_EQ(pSession->GetClientId(), kClient);
        EXPECT_EQ(pSession->GetAccountId(), kAccount);
        EXPECT_EQ(pSession->GetBackupSetId(), kSet);
        EXPECT_EQ(pSession->GetDeleteFlags(), nFlags);
        EXPECT_EQ(pSession->GetClientNumber(), "100000000020");
        // Compares pointers: the connection's session must refer to the very object the activity
        // manager lists, not to an equal one.
        EXPECT_EQ(m_Server.OnlySession()->GetActivity(), pSession);
        EXPECT_EQ(StoredSyncTime(), 900);
        EXPECT_FALSE(SetIsFree());

        // A stop ends the session, closes the connection and frees the set.
        pSession->StopWithReason(kStopReasonUser, "test");
        EXPECT_TRUE(m_Client.WaitDisconnected());
        // The lock is probed only after the activity has left the manager. pSession still keeps
        // the object alive at that point, so the probe also shows that the set is freed by the
        // session's end and not by the object's destruction.
        ASSERT_TRUE(WaitUntil([&] { return m_Activities.CountLocalActivities() == 0; }));
        EXPECT_TRUE(SetIsFree());
    }

    CTestClientServer m_Server;
    // Must stay declared before m_Client, whose initialiser reads it. Members are initialised in
    // the order of their declaration, so swapping the two would hand the client an uninitialised
    // pointer.
    std::shared_ptr<CRequestRecorder> m_pRecorder = std::make_shared<CRequestRecorder>();
    CListenerTestClient m_Client{TestClientMessages(), m_pRecorder};
};

TEST_F(DeleteRequestTest, ASetDeletionStartsADeletionSessionUnderTheSetsLock)
{
    // With no flags the type must be the plain deletion, and IsRetention must be false.
    ExpectSessionStarts(0, CDeleteActivity::kDeleteType);
}

TEST_F(DeleteRequestTest, TheRetentionFlagStartsARetentionRun)
{
    ExpectSessionStarts(kDeleteRetentionRun, CDeleteActivity::kRetentionType);
}

// Each refusal of the start: its key, no session, the set unlocked.
TEST_F(DeleteRequestTest, RefusedStartsLeaveNoSessionAndTheSetFree)
{
    // Each row breaks one thing. The shared set has matching times, so its refusal cannot come
    // from the synchronisation check, and the attached set is refused even without require-sync.
    // The stale row sends 501 against a stored 500. A null pszText means that only the error
    // number is compared.
    const struct {
        const char* pszCase;
        bool bDescription;
        uint64_t nDescFlags;
        int32_t nFlags;
        int64_t nClientTime;
        int32_t nRequireSync;
        const char* pszKey;
        const char* pszText;
    } kCases[] = {
        {"shared set", true, 0, 0x4000, kStoredSyncTime, 1, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached"},
        {"attached set", true, 0, 0x8000 | 0x800, kStoredSyncTime, 0, "RODOZIRIZ_DISABLED_FEATURE_ERR", nullptr},
        {"stale time", true, 0, 0, kStoredSyncTime + 1, 1, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "SYNC Time"},
        {"unfinished deletion", true, 0x04, 0, kStoredSyncTime, 1, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "SYNC Flag"},
        {"replicating", true, 0x02, 0x800, kStoredSyncTime, 1, "QVERR_GROUP_REPLICATION_INPROCESS", nullptr},
        {"no description", false, 0, 0, kStoredSyncTime, 1, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "_dirdesc"},
    };
    for (const auto& c : kCases) {
        // Clears what the previous row left. Otherwise the last row would find the description of
        // the row before it and not be refused for its absence.
        std::filesystem::remove_all(Path("root/" + m_sSetPath));
        // The folder itself is put back, so in the last row only the description is absent.
        std::filesystem::create_directories(Path("root/" + m_sSetPath));
        if (c.bDescription)
            PutDescription(kStoredSyncTime, c.nDescFlags);
        DeleteRequest_Request_Msg request = SetDeletion(c.nFlags, c.nClientTime, c.nRequireSync);
        // The six requests share one connection, so a refusal must also leave the connection
        // usable for the next row.
        auto response = Send(request, kDeleteOpStartDelete);
        EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber(c.pszKey)) << c.pszCase << ": "
                                                                          << response->m_Error.m_sText;
        if (c.pszText != nullptr) {
            EXPECT_NE(response->m_Error.m_sText.find(c.pszText), std::string::npos) << response->m_Error.m_sText;
        }
        EXPECT_EQ(m_Activities.CountLocalActivities(), 0) << c.pszCase;
        EXPECT_EQ(m_Server.OnlySession()->GetActivity(), nullptr) << c.pszCase;
        // A refusal that kept the set's lock would show here, even with no activity left in the
        // manager.
        EXPECT_TRUE(SetIsFree()) << c.pszCase;
    }
}

// Without require-sync an out-of-step set still starts: the check's error is
// dropped and the new time stored.
TEST_F(DeleteRequestTest, WithoutRequireSyncAnOutOfStepSetStillStarts)
{
    // Two mismatches at once: the unfinished-deletion flag, and a client time of 12345 against the
    // stored 500. With require-sync each of them alone is refused in the table above.
    PutDescription(kStoredSyncTime, 0x04);
    DeleteRequest_Request_Msg request = SetDeletion(0, 12345, 0);
    auto response = Send(request, kDeleteOpStartDelete);
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; }));
    // The session is left running here; TearDown closes its connection.
    EXPECT_EQ(StoredSyncTime(), 900);
}

// A set another activity holds is refused with the director's error.
TEST_F(DeleteRequestTest, ALockedSetIsRefusedWithTheDirectorsError)
{
    PutDescription(kStoredSyncTime);
    // Has to outlive the Send below. If the lock were dropped earlier, the set would be free and
    // the start accepted.
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 4, "DELETE", pHeld, error));
    DeleteRequest_Request_Msg request = SetDeletion(0, kStoredSyncTime, 1);
    auto response = Send(request, kDeleteOpStartDelete);
    EXPECT_NE(response->m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Activities.CountLocalActivities(), 0);
    // Still 500 and not 900: a start that fails to get the lock must not have written the new
    // time, or the set would look synchronised to a time at which nothing ran.
    EXPECT_EQ(StoredSyncTime(), kStoredSyncTime);
}

// The running session answers the client's requests (operation 5) with its
// counts and posts its status messages; operations of a backup session
// still reach the handler; Complete is answered and later requests dropped.
TEST_F(DeleteRequestTest, TheSessionAnswersItsRequestsAndPostsTheirStatus)
{
    PutDescription(kStoredSyncTime);
    DeleteRequest_Request_Msg start = SetDeletion(0, kStoredSyncTime, 1);
    ASSERT_EQ(Send(start, kDeleteOpStartDelete)->m_Error.m_nNumber, 0);
    ASSERT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; }));

    // The statuses expected for a row follow from its flags. A request without an error posts 0, a
    // refused one 0x40. Flag 0x01 adds a closing status with bit 0x01 set, so a refused request
    // ends with 0x40 | 0x01 = 0x41. Flag 0x04 puts a progress status between them, hence 0, 0, 1
    // for 0x05.
    const struct {
        const char* pszCase;
        int32_t nFlags;
        int64_t nAppId;
        int64_t nDirId;
        size_t nItems;
        const char* pszKey;   // null: answered without an error
        std::vector<int32_t> statusFlags;
    } kCases[] = {
        {"nothing asked", 0, 3, 4, 0, nullptr, {0}},
        {"nothing, final and progress", 0x01 | 0x04, 3, 4, 0, nullptr, {0, 0, 1}},
        {"skip", 0x80 | 0x01, 3, 4, 2, nullptr, {0, 1}},
        {"items without a directory", 0x01, 3, 0, 2, "QVERR_DELETE_ITEMS_WITHOUT_DIR", {0x40, 0x41}},
        {"generations of a directory that is not stored", 0, 3, 4, 1, "QVERR_BROWSE_FAILED_SUBITEMS", {0x40}},
        {"items of a negative directory", 0x01, 3, -4, 1, "QVERR_INVALID_DIR_LOCATION", {0x40, 0x41}},
        {"a directory without an application", 0x02, -3, 4, 0, "QVERR_INVALID_DIR_LOCATION", {0x40}},
        {"a whole directory that is not stored", 0x02, 3, 4, 0, nullptr, {0}},
        {"the whole set", 0x10, 0, 0, 0, nullptr, {0}},
    };
    // The recorder keeps what it has received across rows, so this is the index where the current
    // row's statuses begin. The first three rows post 1, 3 and 2, so the fourth starts at 6.
    size_t nSeen = 0;
    for (const auto& c : kCases) {
        // No set id is filled in: the running session already knows its set from the start
        // request.
        DeleteRequest_Request_Msg request;
        request.m_Header.m_nDeleteFlags = c.nFlags;
        request.m_Header.m_nDirKey1 = c.nAppId;
        request.m_Header.m_nDirKey2 = c.nDirId;
        for (size_t i = 0; i < c.nItems; ++i)
            request.m_Items.push_back(DeleteRequestList{static_cast<int64_t>(i), 1, 0});
        auto response = Send(request, CDeleteActivity::kSessionOperation);
        EXPECT_EQ(response->m_Error.m_nNumber, c.pszKey ? KeyNumber(c.pszKey) : 0)
            << c.pszCase << ": " << response->m_Error.m_sText;
        EXPECT_EQ(response->m_Header.m_nReservedLong1, 0) << c.pszCase;
        EXPECT_EQ(response->m_Header.m_nReservedLong2, 0) << c.pszCase;

        // Statuses arrive apart from the answer, so they are waited for. The exact size check
        // after the wait catches a surplus one, at the latest in the following row.
        ASSERT_TRUE(m_pRecorder->WaitFor(nSeen + c.statusFlags.size())) << c.pszCase;
        const auto received = m_pRecorder->Requests();
        ASSERT_EQ(received.size(), nSeen + c.statusFlags.size()) << c.pszCase;
        for (size_t i = 0; i < c.statusFlags.size(); ++i) {
            const auto& status = received[nSeen + i];
            EXPECT_EQ(status.nOperation, CDeleteActivity::kSessionOperation);
            const DeleteRequestReq* pHeader = MessageHeader<DeleteRequestReq>(status.pRequest.get());
            ASSERT_NE(pHeader, nullptr);
            EXPECT_EQ(pHeader->m_nDeleteFlags, c.statusFlags[i]) << c.pszCase << " status " << i;
            // Only the second row sets 0x04, and its progress status is the middle one. That
            // status carries zero keys, while the others repeat the keys of the request they
            // belong to.
            const bool bProgress = (c.nFlags & 0x04) != 0 && i == 1;
            EXPECT_EQ(pHeader->m_nDirKey1, bProgress ? 0 : c.nAppId) << c.pszCase << " status " << i;
            EXPECT_EQ(pHeader->m_nDirKey2, bProgress ? 0 : c.nDirId) << c.pszCase << " status " << i;
            EXPECT_EQ(pHeader->m_nReservedLong1, 0);
            EXPECT_TRUE(MessageItems<DeleteRequestList>(status.pRequest.get())->empty());
        }
        nSeen += c.statusFlags.size();
    }
    // Fetched after the refused requests, so it also shows that an error in a request does not end
    // the session.
    std::shared_ptr<CDeleteActivity> pSession = RunningSession();
    ASSERT_NE(pSession, nullptr);
    // The four refused requests.
    const int64_t kSessionErrors = 4;
    // One for each table row with a key. A refused row added to the table has to be counted here
    // too.
    EXPECT_EQ(pSession->GetErrorCount(), kSessionErrors);

    // A backup session's operation is not the deletion session's.
    DeleteRequest_Request_Msg generation;
    auto unexpected = Send(generation, kDeleteOpDeleteGeneration);
    EXPECT_EQ(unexpected->m_Error.m_nNumber, KeyNumber("QVERR_OPERATION_UNEXPECTED"));

    // After Complete (taken from the connection before any dispatcher) a
    // request is dropped: no answer, no status.
    EXPECT_EQ(pSession->HandleClientMessage(new Complete_Request_Msg(), new Complete_Response_Msg(), 0), 0x600);
    EXPECT_TRUE(pSession->IsStopping());
    // Allocated and never deleted by the test, because 0x600 is the result expected for it. The
    // messages of the later -1 call live on the stack, so the session must neither keep nor free
    // those.
    auto* pLate = new DeleteRequest_Request_Msg();
    pLate->m_Header.m_nDeleteFlags = 0x01;
    EXPECT_EQ(pSession->HandleClientMessage(pLate, new DeleteRequest_Response_Msg(), 5), 0x600);
    // An empty queue means the late request is no longer pending, so the counts below are not read
    // too early.
    EXPECT_TRUE(WaitUntil([&] { return pSession->GetQueuedItemCount() == 0; }));
    DeleteRequest_Request_Msg setDeletion;
    DeleteRequest_Response_Msg setDeletionResponse;
    EXPECT_EQ(pSession->HandleClientMessage(&setDeletion, &setDeletionResponse, kDeleteOpStartDelete), -1);
    // Had the late request been carried out, its flag 0x01 would have brought a closing status and
    // raised this number.
    EXPECT_EQ(m_pRecorder->Requests().size(), nSeen);
    // Still four: neither the unexpected operation nor the dropped request counts as an error of
    // the session.
    EXPECT_EQ(pSession->GetErrorCount(), kSessionErrors);

    // The connection's end ends the session and frees the set.
    m_Client.Close();
    ASSERT_TRUE(WaitUntil([&] { return m_Activities.CountLocalActivities() == 0; }));
    EXPECT_TRUE(SetIsFree());
}

// The client's stop request ends the session: answered, then the
// connection is closed and the set freed.
TEST_F(DeleteRequestTest, TheClientsStopRequestEndsTheSessionAndItsConnection)
{
    PutDescription(kStoredSyncTime);
    DeleteRequest_Request_Msg start = SetDeletion(0, kStoredSyncTime, 1);
    ASSERT_EQ(Send(start, kDeleteOpStartDelete)->m_Error.m_nNumber, 0);
    ASSERT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; }));
    // Taken before the stop, since RunningSession gives null once the activity is gone and the
    // stop reason is read afterwards.
    std::shared_ptr<CDeleteActivity> pSession = RunningSession();

    DeleteRequest_Request_Msg stop;
    stop.m_Header.m_nDeleteFlags = 0x08;
    // Posted rather than called, so the test goes on to wait for the disconnection and does not
    // depend on reading an answer from a closing connection.
    m_Client.Manager()->PostRequest(stop.Clone(), CDeleteActivity::kSessionOperation, 0);
    EXPECT_TRUE(m_Client.WaitDisconnected());
    ASSERT_TRUE(WaitUntil([&] { return m_Activities.CountLocalActivities() == 0; }));
    EXPECT_EQ(pSession->GetStopReasonCode(), 7);
    // A stop asked for by the client is an ordinary end and leaves the error count at zero.
    EXPECT_EQ(pSession->GetErrorCount(), 0);
    EXPECT_TRUE(SetIsFree());
}

}  // namespace

namespace {

// A client may also open the session with StartDelete itself: the same
// start, over a connection that is open.
TEST_F(DeleteRequestTest, StartDeleteFromTheClientStartsTheSameSession)
{
    PutDescription(kStoredSyncTime);
    StartDelete_Request_Msg request;
    // Converts the header of an ordinary set deletion, so flags and sync times come from the same
    // helper as in the other tests. The retention type and the stored 900 checked below show that
    // they survive the conversion.
    request.m_Header = StartDeleteReq::FromDeleteRequest(SetDeletion(kDeleteRetentionRun, kStoredSyncTime, 1).m_Header);
    request.m_Header.m_sTfaUserName = "user";
    auto response = Call<StartDelete_Response_Msg>(request, 0);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    EXPECT_TRUE(response->m_Items.empty());
    ASSERT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; }));
    EXPECT_EQ(RunningSession()->GetActivityType(), CDeleteActivity::kRetentionType);
    EXPECT_EQ(StoredSyncTime(), 900);
}

}  // namespace
