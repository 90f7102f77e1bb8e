// RestoreRequest over a real client connection, against a system database
// and a storage location of the test's own: the refusals that come before
// any lock, the restore kinds and their locks, the set synchronisation
// check, the media order with its persistent lock, cdrequests row and audit
// row, the media restore activity that collects a client's selection, and
// the file lists that arrive outside a restore session.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "activity/media/cdrestoreactivity.h"
#include "activity/restore/restoreactivity.h"
#include "api/asynchandler.h"
#include "api/encryptionbuffer.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/mediaitemset.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "qvsystem/listeners/clientserver.h"
#include "requestrecorder.h"
#include "setfolderfixture.h"
#include "system/notify/snmpmanager.h"
#include "util/configids.h"

namespace restorerequest_pg {

constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr int64_t kSet = 7;
// The sync time written into the set's description by PutDescription. A request that sends the
// same value passes the synchronisation check.
constexpr int64_t kStoredTime = 5000;

// Fixture that keeps one encrypted client connection to the test's server, logged in as the owner
// of the set. Director, SNMP manager and selection root are process-wide, so whatever SetUp puts
// into them TearDown takes out again.
class RestoreRequestStartTest : public CSetFolderTest {
protected:
    RestoreRequestStartTest() : CSetFolderTest("qvrestorerequest_") {}

    void SetUp() override
    {
        CSetFolderTest::SetUp();
        // The base SetUp may have skipped or failed, which does not stop this function; without
        // the check the statements below would run without a database.
        if (IsSkipped() || HasFatalFailure())
            return;
        g_AsyncHandler.Start();
        // The persistent locks of the test's own database, as the server
        // keeps them (loaded again from it on first use).
        g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        // DVD is the one medium on offer, so an order for another kind is refused. The two prices
        // add up to the 12.75 that the order test expects in its row.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO cdspecs (media, type, capacity, unitprice, fixedprice) "
                              "VALUES ('DVD', 1, 4700, 10.5, 2.25)"));
        CQvSnmpManager::SSettings snmp;
        snmp.m_nMonitorMask = 0x2;
        snmp.m_Destinations = {"127.0.0.1"};
        g_SnmpManager.SetSettings(snmp);
        // The list of sent traps belongs to the process, so it is emptied for the counts in
        // MediaTraps to start at 0.
        g_SnmpManager.ClearSentTraps();
        // A second further at each trap: each order's event sends its trap.
        g_SnmpManager.SetClock([nNow = int64_t{1700000000}]() mutable { return ++nNow; });
        // The activity writes its selection files under this root. One test empties it on purpose
        // to make the writing fail.
        extendfs::SetMediaItemSetRoot(Path("root"));
        ASSERT_TRUE(m_Server.Start());
        Connect();
    }
    // The client closes and the server finishes before the shared objects are reset, so no session
    // is still using them.
    void TearDown() override
    {
        // There may be no client: SetUp can have returned early, and one test drops its client
        // itself.
        if (m_pClient)
            m_pClient->Close();
        m_Server.Finish();
        CSetFolderTest::TearDown();
        // A media order's persistent lock outlives its activity and its connection, so it has to
        // be released here or it would refuse the orders of the next test.
        GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, kPersistentLockMediaRequest);
        g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
        g_SnmpManager.SetSettings(CQvSnmpManager::SSettings());
        g_SnmpManager.ClearSentTraps();
        g_SnmpManager.SetClock(nullptr);
        extendfs::SetMediaItemSetRoot("");
    }

    // The keys of the request's media selection file, in file order; false
    // when it cannot be read.
    static bool SelectionFile(int64_t nRequest, std::vector<extendfs::CMediaItemKey>& keys)
    {
        extendfs::CMediaItemSet file;
        CApiError error;
        // A file that cannot be read is reported through the return value, leaving it to the
        // caller to tell it from an empty selection.
        if (!file.Load(static_cast<int32_t>(nRequest), error))
            return false;
        keys.clear();
        // Next walks on from the file's current position, so the walk is set to the start first.
        file.Rewind();
        extendfs::CMediaItemKey key;
        while (file.Next(key))
            keys.push_back(key);
        return true;
    }
    // A media order with a selection whose client sends one list of three
    // files (one of them twice) and gets its answer.
    std::shared_ptr<CCDRestoreActivity> OrderWithOneList()
    {
        PutDescription(kStoredTime);
        // The last argument, 1, asks for a selection: the activity then waits for the client's
        // file lists.
        EXPECT_EQ(Ask(MediaOrder(kRestoreOptMediaOrder, "DVD", 1)).m_nNumber, 0);
        auto pOrder = std::dynamic_pointer_cast<CCDRestoreActivity>(Session());
        // Returns the null pointer when no media activity was started, which is why callers check
        // the result before going on.
        if (!pOrder)
            return pOrder;
        // Allocated with new and not freed here, as the connection takes over what is posted to
        // it.
        auto* pFiles = new RestoreReqFiles_Request_Msg();
        pFiles->m_Header.m_nAppId = 3;
        pFiles->m_Header.m_nDirId = 4;
        // File 9 comes twice, so the activity counts three files but keeps two keys.
        for (int64_t nFile : {9, 2, 9}) {
            RestoreReqFilesList& item = pFiles->m_Items.emplace_back();
            item.m_nFileId = nFile;
            item.m_nGeneration = 1;
        }
        m_pClient->Manager()->PostRequest(pFiles, 0, 0);
        // The answer shows that the list has been taken in, so callers can close or complete at
        // once without losing it.
        EXPECT_TRUE(m_pRecorder->WaitFor(1));
        return pOrder;
    }

    // A request that passes each check by itself: a positive set, the stored sync time and the
    // strict check. Tests change single fields, so that a refusal has one cause.
    static RestoreRequestReq Request(int32_t nFlags, int64_t nKind = 0)
    {
        RestoreRequestReq header;
        header.m_nBackupSetId = kSet;
        header.m_sBackupSetName = "Set A";
        header.m_nSyncTime = kStoredTime;
        header.m_nOptions = nFlags;
        header.m_nRequestKind = nKind;
        header.m_nStrictSync = 1;
        header.m_nRestoreThreads = 2;
        return header;
    }
    // Adds to a valid request what an order needs, the ordering user and the medium. nOptions goes
    // into the request options, where 1 announces a selection of files.
    static RestoreRequestReq MediaOrder(int32_t nFlags = kRestoreOptMediaOrder, const char* pszMedia = "DVD",
                                        int64_t nOptions = 0)
    {
        RestoreRequestReq header = Request(nFlags);
        snprintf(header.m_szUserName, sizeof header.m_szUserName, "%s", "alice");
        snprintf(header.m_szMedia, sizeof header.m_szMedia, "%s", pszMedia);
        header.m_nRequestOptions = nOptions;
        return header;
    }
    // Sends the request and waits for its answer. nStatus travels beside the header, and the
    // synchronisation test shows what it changes.
    CApiError Ask(const RestoreRequestReq& header, int nOperation = 0, int64_t nStatus = 0)
    {
        RestoreRequest_Request_Msg request;
        request.m_Header = header;
        request.m_nStatus = nStatus;
        RestoreRequest_Response_Msg response;
        m_pClient->Manager()->CallOperation(&request, &response, nOperation, 0);
        return response.m_Error;
    }

    // Gives the activity running in the server's session, or null when none runs. There must be a
    // session, so it is not for use between a close and the next Connect.
    std::shared_ptr<IConnectionActivity> Session() { return m_Server.OnlySession()->GetActivity(); }
    // A restore session lasts as long as its connection: the client goes,
    // the session ends and lets its lock go, and the client comes back on a
    // new connection.  bSetFreed: no other holder keeps the set locked.
    void EndRestoreSession(bool bSetFreed = true)
    {
        m_pClient->Close();
        // The server notices the closed connection in its own time. With another holder on the set
        // SetIsFree would stay false until the wait ran out, so such callers pass false and wait
        // for the activity alone.
        ASSERT_TRUE(WaitUntil([&] { return m_Activities.CountLocalActivities() == 0 && (!bSetFreed || SetIsFree()); }));
        Connect();
    }
    // A media order's activity ends with the client's Complete; its
    // persistent lock stays.
    void CompleteMediaOrder()
    {
        Complete_Request_Msg complete;
        Complete_Response_Msg completed;
        m_pClient->Manager()->CallOperation(&complete, &completed, 0, 0);
        ASSERT_EQ(completed.m_Error.m_nNumber, 0) << completed.m_Error.m_sText;
        // The answer to Complete can arrive before the activity has finished, so its rows are not
        // checked until the session runs nothing.
        ASSERT_TRUE(WaitUntil([&] {
            // A session whose connection has ended runs nothing either.
            const auto pSession = m_Server.OnlySession();
            return !pSession || !pSession->HasRunningActivity();
        }));
    }
    void Connect()
    {
        // The recorder is handed on to the new client, so answers received before a reconnect are
        // still there afterwards.
        m_pClient = std::make_unique<CListenerTestClient>(TestClientMessages(), m_pRecorder);
        CApiError error;
        ASSERT_TRUE(m_pClient->ConnectEncrypted(m_Server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        // The login is tried again until it succeeds, since the server may not have its session
        // ready the moment the client is connected.
        ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kFolderClientNumber, "ACC1"); }));
    }
    // Whether another activity could lock the set for writing now.
    static bool SetIsFree()
    {
        // The probe's lock is held by this local pointer alone and goes when the function returns,
        // so asking does not itself lock the set.
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        // Read-write mode is exclusive, so a shared lock of another holder is enough to make the
        // answer false.
        return GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 4, "probe", pLock, error);
    }
    std::string Count(const char* pszTable) { return m_Db.Query(std::string("SELECT count(*) FROM ") + pszTable); }
    size_t MediaTraps()
    {
        size_t n = 0;
        // Counts one kind of trap, since the manager's list is not limited to those of media
        // orders.
        for (const CQvSnmpManager::STrap& trap : g_SnmpManager.SentTraps())
            n += trap.m_sTrapNumber == "2" ? 1 : 0;
        return n;
    }

    CTestClientServer m_Server;
    std::shared_ptr<CRequestRecorder> m_pRecorder = std::make_shared<CRequestRecorder>();
    std::unique_ptr<CListenerTestClient> m_pClient;
};

// ---- refusals before anything is locked or written

TEST_F(RestoreRequestStartTest, RefusalsBeforeAnyLockLeaveTheSessionAndTheLocksUnchanged)
{
    // The description is in place and matches, so none of the refusals below can be due to the
    // synchronisation check.
    PutDescription(kStoredTime);
    RestoreRequestReq noSet = MediaOrder();
    noSet.m_nBackupSetId = 0;
    RestoreRequestReq negativeSet = Request(0);
    negativeSet.m_nBackupSetId = -3;
    const struct {
        // Each case is sent on the same connection. A refusal that left an activity behind would
        // make the next case fail with the wrong key.
        const char* pszCase;
        RestoreRequestReq header;
        int nOperation;
        const char* pszKey;
    } cases[] = {
        {"operation 1", Request(0), 1, "QVERR_INVALID_OPERATION"},
        {"operation 1 of a media order", MediaOrder(), 1, "QVERR_INVALID_OPERATION"},
        {"0x4800", MediaOrder(kRestoreOptDisabledA | kRestoreOptMediaOrder), 0, "RODOZIRIZ_DISABLED_FEATURE_ERR"},
        {"0x8000", Request(kRestoreOptDisabledB), 0, "RODOZIRIZ_DISABLED_FEATURE_ERR"},
        {"0x2000", Request(kRestoreOptRefused), 0, "QVERR_INVALID_OPERATION"},
        {"0x2400", Request(kRestoreOptRefused | kRestoreOptArchive), 0, "QVERR_INVALID_OPERATION"},
        {"media order of set 0", noSet, 0, "QVERR_INVALID_DIR_LOCATION"},
        {"restore of set -3", negativeSet, 0, "QVERR_INVALID_DIR_LOCATION"},
    };
    for (const auto& c : cases) {
        const CApiError error = Ask(c.header, c.nOperation);
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(Session(), nullptr) << c.pszCase;
        // Besides the answer, each refusal must leave no activity in the session and no lock on
        // the set.
        EXPECT_TRUE(SetIsFree()) << c.pszCase;
    }
    const CApiError shared = Ask(MediaOrder(kRestoreOptDisabledA | kRestoreOptMediaOrder));
    EXPECT_NE(shared.m_sText.find("Shared/Attached"), std::string::npos) << shared.m_sText;
    EXPECT_EQ(Count("persistent_locks"), "0\n");
    EXPECT_EQ(Count("cdrequests"), "0\n");
    // No trap either, so these refusals also come before the event that announces an order.
    EXPECT_EQ(MediaTraps(), 0u);

    // A running session refuses every further start before any lock, a
    // media order too: the session keeps its activity.
    ASSERT_EQ(Ask(Request(0)).m_nNumber, 0);
    // Kept for comparing pointers: after each refused start the session must hold this very
    // activity, not a new one of the same type.
    const std::shared_ptr<IConnectionActivity> pRunning = Session();
    ASSERT_NE(std::dynamic_pointer_cast<CRestoreActivity>(pRunning), nullptr);
    // A restore, an order and a validation would need different locks, yet each gets the same
    // answer, so the running activity is checked before the kind matters.
    for (const RestoreRequestReq& header : {Request(0), MediaOrder(), Request(0, kRestoreKindValidate)}) {
        EXPECT_EQ(Ask(header).m_nNumber, KeyNumber("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"));
        EXPECT_EQ(Session(), pRunning);
    }
    EXPECT_EQ(Count("persistent_locks"), "0\n");
    EXPECT_EQ(Count("cdrequests"), "0\n");
    EXPECT_EQ(MediaTraps(), 0u);
}

// ---- restore kinds and locks

TEST_F(RestoreRequestStartTest, KindsZeroTwoAndThreeStartARestoreSessionUnderASharedLock)
{
    PutDescription(kStoredTime);
    for (int64_t nKind : {0, 2, 3}) {
        const CApiError error = Ask(Request(0, nKind));
        ASSERT_EQ(error.m_nNumber, 0) << nKind << ": " << error.m_sText;
        auto pSession = std::dynamic_pointer_cast<CRestoreActivity>(Session());
        ASSERT_NE(pSession, nullptr) << nKind;
        EXPECT_EQ(pSession->GetDescription(), "Set A");
        // The request asks for two restore threads. The session itself is one of them, which
        // leaves one extra worker.
        EXPECT_EQ(pSession->ExtraWorkerCount(), 1);
        EXPECT_FALSE(SetIsFree()) << nKind;
        // A running session refuses a further start, so each kind needs a connection of its own.
        EndRestoreSession();
    }
}

// Three stages: a shared lock held by someone else, an exclusive one, and a free set. Each other
// holder lives in its own block, so that its lock is gone before the next stage.
TEST_F(RestoreRequestStartTest, EachKindTakesItsLockAndTheKindsNotBuiltLetItGo)
{
    PutDescription(kStoredTime);
    // Another holder's shared lock: a restore starts beside it, a
    // validation (exclusive) is refused by the director.
    {
        std::shared_ptr<CBackupSetLock> pOther;
        CApiError error;
        ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadOnly, 3, "other restore",
                                                  pOther, error));
        // Two shared locks go together, so the restore starts while the other holder is still
        // there.
        const CApiError restore = Ask(Request(0));
        EXPECT_EQ(restore.m_nNumber, 0) << restore.m_sText;
        // pOther still holds the set, so waiting for it to become free would not end well; only
        // the activity is waited for.
        EndRestoreSession(false);
        const CApiError validation = Ask(Request(0, kRestoreKindValidate));
        EXPECT_EQ(validation.m_nNumber, KeyNumber("ACCESS_DENIED_LOCKED_ERR")) << validation.m_sText;
        // The refusal names the current holder by the text it gave when it took the lock.
        EXPECT_NE(validation.m_sText.find("(other restore)"), std::string::npos) << validation.m_sText;
        EXPECT_EQ(Session(), nullptr);
    }
    // Another holder's exclusive lock refuses the shared ones too.
    {
        std::shared_ptr<CBackupSetLock> pOther;
        CApiError error;
        ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 4, "other deletion",
                                                  pOther, error));
        // Kinds 0 and 4 both fail here with the director's lock error. On a free set kind 0
        // starts, so the exclusive lock is the cause.
        for (int64_t nKind : {0, 4}) {
            const CApiError refused = Ask(Request(0, nKind));
            EXPECT_EQ(refused.m_nNumber, KeyNumber("ACCESS_DENIED_LOCKED_ERR")) << nKind << refused.m_sText;
        }
    }
    // On a free set the kinds not built here, and a validation whose keys
    // cannot be proven (this process holds no key-block transport key), get
    // their refusal after the lock, which goes with the request.
    const struct {
        int32_t nFlags;
        int64_t nKind;
        const char* pszKey;
    } cases[] = {
        {0, kRestoreKindValidate, "QVERR_VALIDATION_NO_TRANSPORT_KEY"},
        {0, kRestoreKindNativeTransfer, "QVERR_NATIVE_ARCHIVE_NOT_CONFIGURED"},
        {kRestoreOptArchive, 0, "QVERR_CLN_ZEK_NOT_ALLOWED"},
    };
    for (const auto& c : cases) {
        const CApiError error = Ask(Request(c.nFlags, c.nKind));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << c.pszKey << ": " << error.m_sText;
        EXPECT_EQ(Session(), nullptr) << c.pszKey;
        // A refusal after the lock was granted must give it back, or the set would stay locked
        // with no session to release it.
        EXPECT_TRUE(SetIsFree()) << c.pszKey;
    }
}

// ---- the set synchronisation check

TEST_F(RestoreRequestStartTest, TheSyncCheckAllowsOneHourWithTheStatusBitOnly)
{
    // The stored time is 5000. With the status bit a sent time of 8600 passes, but 8599 and 8601
    // do not, so the bit allows a shift of exactly 3600 seconds and not a tolerance up to it.
    PutDescription(kStoredTime);
    const struct {
        int64_t nSentTime;
        int64_t nStatus;
        int32_t nStrict;
        bool bStarts;
    } cases[] = {
        {kStoredTime, 0, 1, true},
        {kStoredTime + 3600, 1, 1, true},
        {kStoredTime + 3599, 1, 1, false},
        {kStoredTime + 3601, 1, 1, false},
        {kStoredTime + 3600, 0, 1, false},
        {kStoredTime + 3601, 1, 0, true},   // not strict: the failure is forgotten
    };
    for (const auto& c : cases) {
        RestoreRequestReq header = Request(0);
        header.m_nSyncTime = c.nSentTime;
        header.m_nStrictSync = c.nStrict;
        const CApiError error = Ask(header, 0, c.nStatus);
        // Labels a case by its offset and status, such as "3600/1" for the shifted time that is
        // accepted.
        const std::string sCase = std::to_string(c.nSentTime - kStoredTime) + "/" + std::to_string(c.nStatus);
        if (!c.bStarts) {
            EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR")) << sCase << ": " << error.m_sText;
            EXPECT_EQ(Session(), nullptr) << sCase;
            EXPECT_TRUE(SetIsFree()) << sCase;
            // A refused start has no session to end, so the connection is used again for the next
            // case.
            continue;
        }
        EXPECT_EQ(error.m_nNumber, 0) << sCase << ": " << error.m_sText;
        EndRestoreSession();
    }
}

// The same missing description has two outcomes: a strict request is refused and leaves no lock,
// while a lenient one starts a normal restore session.
TEST_F(RestoreRequestStartTest, AnUnreadableDescriptionRefusesOnlyAStrictRequest)
{
    // No description in the set's folder.
    const CApiError strict = Ask(Request(0));
    EXPECT_EQ(strict.m_nNumber, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR")) << strict.m_sText;
    // The refusal names the file that could not be read, so a missing description can be told from
    // one with another time.
    EXPECT_NE(strict.m_sText.find("_dirdesc"), std::string::npos) << strict.m_sText;
    EXPECT_EQ(Session(), nullptr);
    EXPECT_TRUE(SetIsFree());

    RestoreRequestReq lenient = Request(0);
    lenient.m_nStrictSync = 0;
    const CApiError started = Ask(lenient);
    EXPECT_EQ(started.m_nNumber, 0) << started.m_sText;
    // The failed check leaves its text in no part of the answer; a client must not see an error
    // message beside the number 0.
    EXPECT_TRUE(started.m_sText.empty()) << started.m_sText;
    EXPECT_NE(std::dynamic_pointer_cast<CRestoreActivity>(Session()), nullptr);
}

// ---- media orders

TEST_F(RestoreRequestStartTest, AMediaOrderWritesItsLockItsRowAndItsAuditRow)
{
    PutDescription(kStoredTime);
    // The second round adds the flag that is refused on a plain restore. Together with the media
    // order flag it is accepted and gives the same rows.
    for (int32_t nFlags : {kRestoreOptMediaOrder, kRestoreOptMediaOrder | kRestoreOptRefused}) {
        const CApiError error = Ask(MediaOrder(nFlags));
        ASSERT_EQ(error.m_nNumber, 0) << nFlags << ": " << error.m_sText;
        auto pOrder = std::dynamic_pointer_cast<CCDRestoreActivity>(Session());
        ASSERT_NE(pOrder, nullptr) << nFlags;
        // The activity's request id is the key of its cdrequests row, so the row can be read
        // without assuming a number.
        const std::string sId = std::to_string(pOrder->RequestId());
        EXPECT_EQ(pOrder->GetActivityType(), CCDRestoreActivity::kActivityType);
        EXPECT_EQ(pOrder->GetDescription(), "Media restore request of a user - Set A");
        EXPECT_EQ(pOrder->GetClientNumber(), kFolderClientNumber);
        EXPECT_TRUE(pOrder->IsUserRequest());

        EXPECT_EQ(m_Db.Query("SELECT account_id, box_id, req_id, lock_type, status, message FROM persistent_locks"),
                  "1|20|7|2|0|Media request\n");
        // The price is 12.75, from the unit price 10.5 and the fixed price 2.25. The production
        // time, disk count and file figures are still zero because no medium has been made yet.
        EXPECT_EQ(m_Db.Query("SELECT username, accountid, accountnum, boxid, qvboxnumber, setid, settype, bsetname, "
                             "producetime, state, price, disknums, media, options, mailing, telephone, person, "
                             "numfiles, fbytes, vbytes, failedfiles FROM cdrequests WHERE id = " + sId),
                  "alice|1|ACC1|20|100000000020|7|0|Set A|00/00/0000 00:00:00|0|12.75|0|DVD|0||||0|0|0|0\n");
        const std::string sReceived = m_Db.Query("SELECT receivedtime FROM cdrequests WHERE id = " + sId);
        // The receive time is not compared with a known value, so its form alone is checked.
        EXPECT_TRUE(std::regex_match(sReceived, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\n)"))) << sReceived;
        const std::string sAudit = m_Db.Query("SELECT userid, type, table_id, table_name, remark FROM qv_audit");
        EXPECT_EQ(sAudit, "100000000020|1|25|cdrequests|Insert: id='" + sId +
                              "', accountnum='ACC1', qvboxnumber='100000000020', setid='7', bsetname='Set A'\n");

        // A second order of the set is refused by the open order's lock.
        CompleteMediaOrder();
        // The first activity has ended, so this refusal comes from the persistent lock and not
        // from a session that is busy. The attempt still sends an event, which makes two for each
        // round.
        EXPECT_EQ(Ask(MediaOrder()).m_nNumber, KeyNumber("ACCESS_DENIED_LOCKED_ERR"));
        EXPECT_EQ(Count("cdrequests"), "1\n");
        // The ended activity closed its order as received; the lock stays
        // for the media work.
        EXPECT_EQ(m_Db.Query("SELECT state, requestfinishtime > 0 FROM cdrequests"), "2|t\n");
        EXPECT_EQ(Count("persistent_locks"), "1\n");
        // Done by hand, since ending the activity does not release the lock; otherwise the second
        // round could not place its order.
        GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, kPersistentLockMediaRequest);
        ASSERT_TRUE(m_Db.Exec("DELETE FROM cdrequests; DELETE FROM qv_audit"));
    }
    // One event per order asked for, the refused ones too.
    EXPECT_EQ(MediaTraps(), 4u);
}

// Each case fails at another step: the medium, the row, the read-only setting or the
// synchronisation. Whichever it is, lock, order row and audit row must all be missing afterwards.
TEST_F(RestoreRequestStartTest, ARefusedMediaOrderLeavesNoLockAndNoRow)
{
    PutDescription(kStoredTime);
    // The constraint lets a chosen set name fail in the INSERT itself, which is a way to get a
    // database error in the middle of placing an order.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE cdrequests ADD CONSTRAINT test_refused_name CHECK (bsetname <> 'refused')"));
    RestoreRequestReq refusedRow = MediaOrder();
    refusedRow.m_sBackupSetName = "refused";
    RestoreRequestReq outOfStep = MediaOrder();
    // One second off with status 0, so the strict synchronisation check refuses it.
    outOfStep.m_nSyncTime = kStoredTime + 1;
    const struct {
        const char* pszCase;
        RestoreRequestReq header;
        // The value -2 is a marker of this table and not an expected number: the case then wants
        // some error whose text names the violated constraint.
        int64_t nNumber;
    } cases[] = {
        {"media kind not offered", MediaOrder(kRestoreOptMediaOrder, "TAPE"), KeyNumber("QVERR_UNKNOWN_MEDIA")},
        {"insert refused by the table", refusedRow, -2},
        {"options on a read-only server", MediaOrder(kRestoreOptMediaOrder, "DVD", 1),
         KeyNumber("QVERR_QVSYS_READ_ONLY")},
        {"no options on a read-only server, set out of step", outOfStep, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR")},
        {"set out of step", outOfStep, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR")},
    };
    for (const auto& c : cases) {
        COverrideSettings settings;
        // The case's name decides whether the server is read-only, so rewording it changes what is
        // tested. The case without options shows that read-only alone does not refuse an order; it
        // gets as far as the synchronisation check.
        if (std::string(c.pszCase).find("read-only") != std::string::npos)
            settings.SetLong(configid::kReadOnlyServer, 1);
        const CApiError error = Ask(c.header);
        if (c.nNumber == -2) {
            EXPECT_NE(error.m_nNumber, 0) << c.pszCase;
            EXPECT_NE(error.m_sText.find("violates check constraint"), std::string::npos) << error.m_sText;
        } else {
            EXPECT_EQ(error.m_nNumber, c.nNumber) << c.pszCase << ": " << error.m_sText;
        }
        EXPECT_EQ(Session(), nullptr) << c.pszCase;
        EXPECT_EQ(Count("persistent_locks"), "0\n") << c.pszCase;
        EXPECT_EQ(Count("cdrequests"), "0\n") << c.pszCase;
        // An audit row without its order would be as wrong as the reverse, so the audit table has
        // to be empty too.
        EXPECT_EQ(Count("qv_audit"), "0\n") << c.pszCase;
    }
    // The event is sent before the read-only check.
    EXPECT_EQ(MediaTraps(), 5u);
    // The lock is free again: an order that can be placed is.
    EXPECT_EQ(Ask(MediaOrder()).m_nNumber, 0);
}

// ---- the media restore activity

TEST_F(RestoreRequestStartTest, AMediaOrderWithASelectionCollectsTheClientsFilesAndAnswersEachList)
{
    // Follows a selection from the client's lists through the answers and the activity's set of
    // keys to the file on disk, which must agree with each other.
    PutDescription(kStoredTime);
    ASSERT_EQ(Ask(MediaOrder(kRestoreOptMediaOrder, "DVD", 1)).m_nNumber, 0);
    auto pOrder = std::dynamic_pointer_cast<CCDRestoreActivity>(Session());
    ASSERT_NE(pOrder, nullptr);
    EXPECT_EQ(pOrder->SelectionFlag(), 1);

    auto item = [](int64_t nFileId, int64_t nGeneration) {
        RestoreReqFilesList record;
        record.m_nFileId = nFileId;
        record.m_nGeneration = nGeneration;
        return record;
    };
    // A repeated file counts twice but is selected once; a file id above
    // 2^31 - 1 compares as a negative value.  The connection owns what it
    // posts.
    auto* pFiles = new RestoreReqFiles_Request_Msg();
    pFiles->m_Header.m_nAppId = 3;
    pFiles->m_Header.m_nDirId = 4;
    pFiles->m_Items.push_back(item(9, 2));
    pFiles->m_Items.push_back(item(9, 2));
    pFiles->m_Items.push_back(item(0x80000001LL, 1));
    pFiles->m_Items.push_back(item(5, 6));
    m_pClient->Manager()->PostRequest(pFiles, 0, 0);
    // The first answer is awaited before the second list is posted, so the order of the recorded
    // answers is known.
    ASSERT_TRUE(m_pRecorder->WaitFor(1));
    // An empty list is answered like the others; the client needs its reply even for a directory
    // without selected files.
    auto* pEmpty = new RestoreReqFiles_Request_Msg();
    pEmpty->m_Header.m_nAppId = 3;
    pEmpty->m_Header.m_nDirId = 8;
    m_pClient->Manager()->PostRequest(pEmpty, 0, 0);
    ASSERT_TRUE(m_pRecorder->WaitFor(2));

    const std::vector<CRequestRecorder::Received> answers = m_pRecorder->Requests();
    struct Expected {
        int64_t nFlagWord, nCount, nFileId, nDirId;
    };
    // The count is the number of items less one: four items give 3, none give -1. The file id is
    // that of the last item seen, so the empty list repeats 5 from the list before, while the
    // directory is its own.
    const Expected expected[] = {{0x40000006, 3, 5, 4}, {0x40000006, -1, 5, 8}};
    for (size_t i = 0; i < 2; ++i) {
        auto* pAnswer = dynamic_cast<BackupFileW_Request_Msg*>(answers[i].pRequest.get());
        ASSERT_NE(pAnswer, nullptr) << i;
        // The activity answers with a request of its own on the same connection, which is why the
        // replies are found in the recorder and not in a response record.
        EXPECT_EQ(answers[i].nOperation, CCDRestoreActivity::kAnswerOperation);
        EXPECT_EQ(pAnswer->m_Header.m_nFlagWord, expected[i].nFlagWord) << i;
        EXPECT_EQ(pAnswer->m_Header.m_nField7, expected[i].nCount) << i;
        EXPECT_EQ(pAnswer->m_Header.m_nFileId, expected[i].nFileId) << i;
        EXPECT_EQ(pAnswer->m_Header.m_nDirId, expected[i].nDirId) << i;
        // The field carries the number of the backup set, 7, and not the application id 3 that the
        // client sent.
        EXPECT_EQ(pAnswer->m_Header.m_nAppId, kSet) << i;
        EXPECT_TRUE(pAnswer->m_Items.empty()) << i;
    }
    // Four items arrived and four are counted, although the repeated file 9 gives one key, which
    // leaves three in the selection.
    EXPECT_EQ(pOrder->ProcessedFiles(), 4);
    std::vector<CCDRestoreActivity::SelectionKey> keys;
    for (const auto& key : pOrder->Selection())
        keys.push_back(key);
    ASSERT_EQ(keys.size(), 3u);
    // As a signed 32-bit number 0x80000001 is -2147483647, so this key sorts before 5 and 9.
    EXPECT_EQ(keys[0].nFileId, static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(keys[1].nFileId, 5);
    EXPECT_EQ(keys[2].nFileId, 9);
    EXPECT_EQ(keys[2].nApplicationId, 3);
    EXPECT_EQ(keys[2].nGeneration, 2);

    // Complete ends the order: received, with its finish time; the lock
    // stays for the media work.
    CompleteMediaOrder();
    EXPECT_EQ(m_Db.Query("SELECT state, requestfinishtime > 0 FROM cdrequests"), "2|t\n");
    EXPECT_EQ(Count("persistent_locks"), "1\n");
    // The selection file holds the same keys in the same order.
    std::vector<extendfs::CMediaItemKey> stored;
    // The activity is still held by pOrder after its session is done with it, so its request id
    // and its keys can be compared with the file.
    ASSERT_TRUE(SelectionFile(pOrder->RequestId(), stored));
    ASSERT_EQ(stored.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const extendfs::CMediaItemKey expectedKey{keys[i].nApplicationId, keys[i].nDirectoryId, keys[i].nFileId,
                                                  keys[i].nGeneration};
        // Position by position, so a file with the right keys in another order would fail as well.
        EXPECT_EQ(stored[i], expectedKey) << i;
    }
}

// Losing the connection ends the order as stopped, state -2, where a Complete gives state 2. The
// files chosen up to then are still written.
TEST_F(RestoreRequestStartTest, AClientThatGoesAwayWithoutCompleteLeavesItsSelectionAndAStoppedRequest)
{
    auto pOrder = OrderWithOneList();
    ASSERT_NE(pOrder, nullptr);
    m_pClient->Close();
    // The server closes the order after it notices the lost connection, so the test waits for the
    // state to leave 0 before reading it.
    ASSERT_TRUE(WaitUntil([&] { return m_Db.Query("SELECT state FROM cdrequests") != "0\n"; }));
    EXPECT_EQ(m_Db.Query("SELECT state, requestfinishtime > 0 FROM cdrequests"), "-2|t\n");
    std::vector<extendfs::CMediaItemKey> stored;
    ASSERT_TRUE(SelectionFile(pOrder->RequestId(), stored));
    ASSERT_EQ(stored.size(), 2u);
    // k3 holds the file id. The list named 9, 2 and 9 again, and the file has 2 before 9, each
    // once.
    EXPECT_EQ(stored[0].k3, 2);
    EXPECT_EQ(stored[1].k3, 9);
    EXPECT_EQ(pOrder->ProcessedFiles(), 3);
    // The connection is closed already. TearDown tests the pointer, so dropping the client here
    // does no harm.
    m_pClient.reset();
}

// When the selection cannot be saved, even a proper Complete must not mark the order as received,
// since its files would be unknown to whoever makes the medium.
TEST_F(RestoreRequestStartTest, ASelectionThatCannotBeWrittenStopsTheRequest)
{
    auto pOrder = OrderWithOneList();
    ASSERT_NE(pOrder, nullptr);
    // No backup root: the file has no path.
    extendfs::SetMediaItemSetRoot("");
    Complete_Request_Msg complete;
    Complete_Response_Msg completed;
    m_pClient->Manager()->CallOperation(&complete, &completed, 0, 0);
    // The answer to Complete is not checked here, because the outcome is read from the row once
    // the activity has closed it.
    ASSERT_TRUE(WaitUntil([&] { return m_Db.Query("SELECT state FROM cdrequests") != "0\n"; }));
    EXPECT_EQ(m_Db.Query("SELECT state FROM cdrequests"), "-2\n");
    ASSERT_TRUE(WaitUntil([&] {
        // A session whose connection has ended runs nothing either.
        const auto pSession = m_Server.OnlySession();
        return !pSession || !pSession->HasRunningActivity();
    }));
    // The failure is counted as one error and is also the reason for the stop, so it can be told
    // from a stop by the user.
    EXPECT_EQ(pOrder->GetErrorCount(), 1);
    EXPECT_EQ(pOrder->GetStopReasonCode(), kStopReasonErrors);
}

// Builds the activities directly, without an order request, to compare the two kinds: an
// operator's has no session and ends by itself, a user's has one and waits for it.
TEST_F(RestoreRequestStartTest, TheMediaRestoreActivityEndsAsItsRequestKindAndItsStopSay)
{
    // Ending an activity updates its order's row, and no request has created one here, so both
    // rows are put in beforehand.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO cdrequests (id, boxid, setid, state) VALUES (41, 20, 7, 0), (42, 20, 7, 0)"));
    // An operator's request has nothing to wait for.
    auto pOperator = std::make_shared<CCDRestoreActivity>("Set A", 41, kAccount, kClient, kSet, 0, nullptr);
    EXPECT_FALSE(pOperator->IsUserRequest());
    EXPECT_EQ(pOperator->GetDescription(), "Media restore request of an operator - Set A");
    EXPECT_EQ(pOperator->GetClientNumber(), kFolderClientNumber);
    // Runs on the test's own thread, which works because there is no client to wait for; were it
    // to wait, the test would hang here.
    pOperator->Run();
    EXPECT_EQ(m_Db.Query("SELECT state, requestfinishtime > 0 FROM cdrequests WHERE id = 41"), "2|t\n");

    // A user's request waits for the client: a Complete without a
    // completion code does not end it, a stop does, as stopped.
    auto pUser = std::make_shared<CCDRestoreActivity>("Set A", 42, kAccount, kClient, kSet, 0,
                                                      m_Server.OnlySession());
    // Run blocks until the activity is told to end, so it needs a thread of its own while this one
    // sends it messages.
    std::thread run([&] { pUser->Run(); });
    Complete_Request_Msg noCode;
    noCode.m_Header.m_nValue = -3;
    Complete_Response_Msg answer;
    // The message is accepted, hence 0, but its value of -3 does not finish the request, as the
    // next check shows.
    EXPECT_EQ(pUser->HandleClientMessage(&noCode, &answer, 0), 0);
    EXPECT_FALSE(pUser->IsDone());
    RestoreRequest_Request_Msg other;
    // A message of a kind the activity does not know is answered with -1, so that it is not
    // mistaken for one that was handled.
    EXPECT_EQ(pUser->HandleClientMessage(&other, &answer, 0), -1);
    pUser->StopWithReason(kStopReasonUser, "test");
    // Joined before the row is read, because the final state is written as Run comes to its end.
    run.join();
    EXPECT_EQ(m_Db.Query("SELECT state, requestfinishtime > 0 FROM cdrequests WHERE id = 42"), "-2|t\n");
}

// ---- file lists outside a restore session

TEST_F(RestoreRequestStartTest, FileListsOutsideARestoreSessionAreRefused)
{
    // No restore is started, so each list arrives at an idle session. For RestoreReqFiles
    // operations 0 and 1 are known but unexpected here, while 2 is invalid; for RestoreReqFLR the
    // tried operations are all invalid.
    const struct {
        bool bFlr;
        int nOperation;
        const char* pszKey;
    } cases[] = {
        {false, 0, "QVERR_OPERATION_UNEXPECTED"}, {false, 1, "QVERR_OPERATION_UNEXPECTED"},
        {false, 2, "QVERR_INVALID_OPERATION"},    {true, 0, "QVERR_INVALID_OPERATION"},
        {true, 1, "QVERR_INVALID_OPERATION"},     {true, 3, "QVERR_INVALID_OPERATION"},
    };
    for (const auto& c : cases) {
        CApiError error;
        if (c.bFlr) {
            RestoreReqFLR_Request_Msg parts;
            // One item is sent along, so the server has to read a list from the stream before it
            // refuses the request; the check after each case relies on this.
            parts.m_Items.emplace_back().m_dLength = 4096.0;
            RestoreReqFLR_Response_Msg response;
            m_pClient->Manager()->CallOperation(&parts, &response, c.nOperation, 0);
            error = response.m_Error;
        } else {
            RestoreReqFiles_Request_Msg files;
            files.m_Items.emplace_back().m_nFileId = 7;
            RestoreReqFiles_Response_Msg response;
            m_pClient->Manager()->CallOperation(&files, &response, c.nOperation, 0);
            error = response.m_Error;
        }
        const std::string sCase = std::string(c.bFlr ? "RestoreReqFLR " : "RestoreReqFiles ") +
                                  std::to_string(c.nOperation);
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << sCase << ": " << error.m_sText;
        // The two known operations get a message that names the refused request; the invalid ones
        // are judged by their number alone.
        if (!c.bFlr && c.nOperation < 2) {
            EXPECT_NE(error.m_sText.find("(RestoreReqFiles)"), std::string::npos) << error.m_sText;
        }
        // The stream stays in step.
        EXPECT_EQ(m_pClient->KeepAlive().m_nNumber, 0) << sCase;
    }
    // The refusals came back as responses to the calls, so no request of the server's own may have
    // reached the client.
    EXPECT_EQ(m_pRecorder->Requests().size(), 0u);
}

}  // namespace restorerequest_pg
