// A logged-in client's questions about its backup sets and the escrow of its
// keys, over a real connection to a client listener in this process, the
// test PostgreSQL and a storage location below a temporary directory: the
// files to send again, the sets ready for backup, native sizes, the set
// check under its lock, size cookies (and a synchronisation start that
// hands one back), and the key escrow with its gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/sync/syncactivity.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "api/asynchandler.h"
#include "api/encryptedvalue.h"
#include "common/backupclient/setcheckcalls.h"
#include "common/backupclient/syncrequests.h"
#include "common/overridesettings.h"
#include "common/rawframes.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "platform/logger.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/setchecks.h"
#include "servclnt/loggedinclient.h"
#include "util/configids.h"
#include "util/config/escrowtransportkey.h"

namespace {

using backupclient::KeyBytes;

KeyBytes KeyPattern(size_t n, unsigned nSeed)
{
    KeyBytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(nSeed + 29 * i + 3);
    return bytes;
}

const KeyBytes kTestTransportKey = KeyPattern(16, 0x51);
const KeyBytes kTestSecretsKey = KeyPattern(32, 0x17);
constexpr int64_t kCheckedSet = 7;

class SetChecksTest : public CLoggedInClientTest {
protected:
    SetChecksTest() : CLoggedInClientTest("qvsetchecks_", "tmp") {}

    void SetUp() override
    {
        CEncryptedValue::SetStoredSecretsKey(kTestSecretsKey.data());
        SetEscrowTransportKey(kTestTransportKey.data());
        // CheckResendLib and CheckBackupSet run on the job pool.
        g_AsyncHandler.Start();
        CLoggedInClientTest::SetUp();
    }
    void TearDown() override
    {
        CLoggedInClientTest::TearDown();
        ClearEscrowTransportKey();
        CEncryptedValue::ClearStoredSecretsKey();
    }

    // The set's folder, with a description of that time and flags.
    void PutDescription(int64_t nSet, int64_t nSyncTime, uint64_t nFlags = 0)
    {
        const std::string sFolder = SetFolder(nSet);
        std::filesystem::create_directories(Path("loc1/" + sFolder));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.syncTime = nSyncTime;
        desc.flags = nFlags;
        desc.text1 = "Set";
        CApiError error;
        ASSERT_TRUE(desc.Save(sFolder, error)) << error.m_sText;
    }
    static std::string SetFolder(int64_t nSet)
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, kAccount, kClient, nSet);
        return sFolder;
    }

    std::string Query(const std::string& sSQL) { return m_Db.Query(sSQL); }

    // The plain bytes of a stored-secret text.
    static KeyBytes Decoded(const std::string& sStored)
    {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        unsigned char buffer[256] = {};
        size_t nLength = sizeof buffer;
        CApiError error;
        EXPECT_TRUE(value.Decode(sStored, buffer, nLength, error)) << error.m_sText;
        return KeyBytes(buffer, buffer + nLength);
    }
    // One column of the client's escrow row ("" for none, "NULL" for NULL).
    std::string EscrowColumn(const char* pszColumn)
    {
        std::string s = Query(std::string("SELECT COALESCE(") + pszColumn +
                              "::text, 'NULL') FROM qvbox_enckey WHERE box_id = 20");
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    bool SessionEscrowed() { return m_Server.OnlySession()->IsKeyEscrowed(); }
};

// ---- CheckResendLib ----

TEST_F(SetChecksTest, ResendListsLostLibraryLinksThenContentStoredOftenEnough)
{
    // Library file 100 lost its active copy, 101 is active.  The set's own
    // file 10 has content A, stored once more in the client's customer
    // (client 21) and once in another customer; file 11's content B once.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, status) VALUES (100, 0), (101, 1), (102, 2)"));
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) VALUES "
        "(100, 1, 20, 7, 1, 2, 5, 1), (101, 1, 20, 7, 1, 2, 6, 1), (102, 1, 20, 7, 1, 2, 4, 3), "
        "(100, 1, 21, 7, 1, 2, 9, 1), (100, 1, 20, 8, 1, 2, 9, 1)"));
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO private_files (full_sig, account_id, box_id, req_id, file_id, gen_id, backup_time) VALUES "
        "('\\xAA'::bytea, 1, 20, 7, 10, 2, 777), ('\\xAA'::bytea, 1, 21, 3, 40, 1, 1), "
        "('\\xAA'::bytea, 2, 30, 1, 50, 1, 1), ('\\xBB'::bytea, 1, 20, 7, 11, 1, 888)"));

    struct Case {
        long nAllCustomers;  // setting 17
        long nCopies;        // setting 65
        bool bCandidate;     // file 10 listed
    };
    const Case cases[] = {
        {1, 3, true},   // three copies over all customers
        {0, 3, false},  // two within the customer
        {0, 2, true},
        {1, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "17=" << c.nAllCustomers << " 65=" << c.nCopies);
        COverrideSettings settings;
        settings.SetLong(configid::kCommonFilesAllAccounts, c.nAllCustomers);
        settings.SetLong(configid::kLibraryThreshold, c.nCopies);
        const auto pAnswer = backupclient::CheckResendLib(m_Client, kCheckedSet);
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        std::vector<std::string> items;
        for (const CheckResendLibList& item : pAnswer->m_Items)
            items.push_back(std::to_string(item.m_nFileId) + "." + std::to_string(item.m_nGenId) + "@" +
                            std::to_string(item.m_nBackupTime));
        std::vector<std::string> expected = {"4.3@0", "5.1@0"};
        if (c.bCandidate)
            expected.push_back("10.2@777");
        EXPECT_EQ(items, expected);
    }

    // A set with neither answers nothing.
    const auto pEmpty = backupclient::CheckResendLib(m_Client, 9);
    EXPECT_EQ(pEmpty->m_Error.m_nNumber, 0);
    EXPECT_EQ(pEmpty->m_Items.size(), 0u);

    // A failed second query answers the database's error together with the
    // files of the first: its number and type word (database, 0x304), no
    // text.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE private_files RENAME TO private_files_away"));
    const auto pFailed = backupclient::CheckResendLib(m_Client, kCheckedSet);
    EXPECT_NE(pFailed->m_Error.m_nNumber, 0);
    EXPECT_EQ(pFailed->m_Error.m_nType, 0x304);
    EXPECT_EQ(pFailed->m_Error.m_sText, "");
    std::vector<std::string> kept;
    for (const CheckResendLibList& item : pFailed->m_Items)
        kept.push_back(std::to_string(item.m_nFileId) + "." + std::to_string(item.m_nGenId));
    EXPECT_EQ(kept, (std::vector<std::string>{"4.3", "5.1"}));
    // The handler's answer byte for byte: id 4295, the error, flags 0x04
    // (class 3, category 4), no text, body size 28; the count 2, then file,
    // generation and backup time of each.
    CheckResendLib_Request_Msg request;
    request.m_Header.m_nBackupSet = kCheckedSet;
    CheckResendLib_Response_Msg answer;
    EXPECT_EQ(SysOnCheckResendLib(nullptr, m_Server.OnlySession().get(), &request, &answer, 0), 0);
    EXPECT_NE(answer.m_Error.m_sText.find("private_files"), std::string::npos) << answer.m_Error.m_sText;
    EXPECT_EQ(ToHex(ResponseFrameBytes(answer, 5, API_FLAG_RESP_LIST)),
              ToHex(FrameWithPrefix(1, 5, FromHex("000010c7" + Int32Hex(answer.m_Error.m_nNumber) +
                                                  "00000004 00000000 0000001c 00000002"
                                                  "00000004 00000003 00000000 00000005 00000001 00000000"))));
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE private_files_away RENAME TO private_files"));
}

// ---- InitBackupStatus ----

TEST_F(SetChecksTest, OnlySetsWhoseDescriptionLoadsWithoutAPendingImportAreReady)
{
    PutDescription(7, 100);
    PutDescription(8, 100, dirdescflag::kAwaitingImport);
    PutDescription(11, 100, dirdescflag::kNotSynchronised);
    std::filesystem::create_directories(Path("loc1/" + SetFolder(9)));  // no description
    std::filesystem::create_directories(Path("loc1/" + SetFolder(12)));
    std::ofstream(Path("loc1/" + SetFolder(12) + "_dirdesc")) << "not a description";

    const auto pAnswer = backupclient::InitBackupStatus(m_Client, {9, 7, -3, 8, 0, 12, 10, 11});
    ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    std::vector<int64_t> ready;
    for (const InitBackupStatusList& item : pAnswer->m_Items) {
        ready.push_back(item.m_nSetId);
        EXPECT_EQ(item.m_nStatus, 1);
    }
    EXPECT_EQ(ready, (std::vector<int64_t>{7, 11}));

    const auto pNone = backupclient::InitBackupStatus(m_Client, {});
    EXPECT_EQ(pNone->m_Error.m_nNumber, 0);
    EXPECT_EQ(pNone->m_Items.size(), 0u);
}

// ---- NativeSetInfo ----

TEST_F(SetChecksTest, NativeSizesAreClampedStoredAndHandedToTheSizeStoreAndReplication)
{
    COverrideSettings settings;
    settings.SetLong(configid::kGroupReplication, 1);
    settings.SetLong(configid::kNativeSizeSetting, 1);
    settings.SetLong(configid::kReplicationServerId, 1);
    // A shared client in a group of two: the sizes go to member 2.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2')"));
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET flags = flags | 32 WHERE box_id = 20"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, native_size) VALUES "
                          "(20, 7, 5000, 100), (21, 9, 1, 1)"));
    auto Item = [](int64_t nSet, double dNative) {
        NativeSetInfoList item;
        item.m_nBackupSetId = nSet;
        item.m_dNativeSize = dNative;
        item.m_dDeletedSize = 12.5;
        item.m_nMaxGenerations = 9;
        item.m_nMinGenerations = 1;
        item.m_nCurrGenerations = 4;
        item.m_nNativeUpdateTime = 1700000000;
        return item;
    };
    constexpr double k2To52 = 4503599627370496.0;
    // Set 7 has a row (above 2^52: 0), 8 none (exactly 2^52: inserted),
    // 9 none for this client (-5: 0, nothing inserted), 10 twice.
    const auto pStored = backupclient::ReportNativeSizes(
        m_Client, {Item(7, k2To52 + 1), Item(8, k2To52), Item(9, -5), Item(10, 300), Item(10, 400)});
    ASSERT_EQ(pStored->m_Error.m_nNumber, 0) << pStored->m_Error.m_sText;
    EXPECT_EQ(Query("SELECT req_id, qv_size, native_size::bigint, deleted_size, max_generations, min_generations, "
                    "curr_generations, native_upd_time FROM qvset_size WHERE box_id = 20 AND req_id IN (7, 8, 10) "
                    "ORDER BY req_id"),
              "7|5000|0|12.5|9|1|4|1700000000\n"
              "8|0|4503599627370496|12.5|9|1|4|1700000000\n"
              "10|0|400|12.5|9|1|4|1700000000\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qvset_size WHERE box_id = 20 AND req_id = 9 AND native_size <> 0"), "0\n");
    EXPECT_EQ(Query("SELECT native_size FROM qvset_size WHERE box_id = 21"), "1\n");
    EXPECT_EQ(GetQvDirector().GetSetNativeSize(20, 8), int64_t{1} << 52);
    EXPECT_EQ(GetQvDirector().GetSetNativeSize(20, 10), 400);
    std::vector<ReplicationRequest> queued;
    GetQvDirector().ReplicationGetRequests(queued);
    for (const int64_t nSet : {7, 8, 9, 10})
        EXPECT_TRUE(std::any_of(queued.begin(), queued.end(), [nSet](const ReplicationRequest& r) {
            return r.nAccountId == 1 && r.nBoxId == 20 && r.nSetId == nSet && r.nKind == 4 && r.nMemberId == 2;
        })) << nSet;

    // The setting, and the figures held: sets with a qvset_size row that are
    // active or have a native size.  Set 13 is active without figures, 14
    // has a negative native size and an active value other than 1, 15 a
    // negative one and is active.
    EXPECT_EQ(backupclient::NativeSizeSetting(m_Client)->m_Header.m_nNativeSizeSetting, 1);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, native_size, curr_generations) VALUES "
                          "(20, 14, 0, -1, 3), (20, 15, 0, -1, 5)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES "
                          "(20, 7, 1), (20, 8, 0), (20, 12, 0), (20, 13, 1), (20, 14, 2), (20, 15, 1), (21, 9, 1)"));
    const auto pFigures = backupclient::NativeSizeFigures(m_Client);
    ASSERT_EQ(pFigures->m_Error.m_nNumber, 0) << pFigures->m_Error.m_sText;
    std::vector<std::string> figures;
    for (const NativeSetInfoList& item : pFigures->m_Items)
        figures.push_back(std::to_string(item.m_nBackupSetId) + ":" + std::to_string(item.m_dNativeSize) + ":" +
                          std::to_string(item.m_nCurrGenerations) + ":" + std::to_string(item.m_nNativeUpdateTime));
    EXPECT_EQ(figures, (std::vector<std::string>{"7:0.000000:4:1700000000", "8:4503599627370496.000000:4:1700000000",
                                                 "15:-1.000000:5:0"}));

    // With the setting off, nothing is listed and the setting reads 0.
    settings.SetLong(configid::kNativeSizeSetting, 0);
    const auto pOff = backupclient::NativeSizeFigures(m_Client);
    EXPECT_EQ(pOff->m_Error.m_nNumber, 0);
    EXPECT_EQ(pOff->m_Items.size(), 0u);
    EXPECT_EQ(backupclient::NativeSizeSetting(m_Client)->m_Header.m_nNativeSizeSetting, 0);
}

// ---- CheckBackupSet ----

TEST_F(SetChecksTest, TheSetCheckAnswersTheStampUnderAShortLockOrWhyNot)
{
    PutDescription(kCheckedSet, 4321);
    std::filesystem::create_directories(Path("loc1/" + SetFolder(12)));
    std::ofstream(Path("loc1/" + SetFolder(12) + "_dirdesc")) << "not a description";

    struct Case {
        int64_t nSet;
        int64_t nNumber;  // 0: the stamp
        int64_t nStamp;
    };
    const Case cases[] = {
        {kCheckedSet, 0, 4321},
        {10, KeyNumber("QVERR_SET_NOT_FOUND_ON_SYS"), 0},
        {0, KeyNumber("QVERR_INVALID_DIR_LOCATION"), 0},
        {-4, KeyNumber("QVERR_INVALID_DIR_LOCATION"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSet);
        const auto pAnswer = backupclient::CheckBackupSet(m_Client, c.nSet);
        EXPECT_EQ(pAnswer->m_Error.m_nNumber, c.nNumber) << pAnswer->m_Error.m_sText;
        EXPECT_EQ(pAnswer->m_Header.m_nSyncTime, c.nStamp);
    }
    // A missing set names its folder, and only that, after the text.
    const auto pMissing = backupclient::CheckBackupSet(m_Client, 10);
    EXPECT_EQ(pMissing->m_Error.m_sText,
              CTranslatedLocalizedString("QVERR_SET_NOT_FOUND_ON_SYS").m_sText + " (" + SetFolder(10) + ")");
    const auto pDamaged = backupclient::CheckBackupSet(m_Client, 12);
    EXPECT_NE(pDamaged->m_Error.m_nNumber, 0);
    EXPECT_EQ(pDamaged->m_Header.m_nSyncTime, 0);

    // No lock is left behind.
    std::vector<LockListItem> locks;
    GetQvDirector().GetLockList(locks);
    EXPECT_TRUE(locks.empty());
}

// A read/write lock that a set check would displace (a daily
// administration's, of a lower precedence) is not displaced, nor waited
// for: the check answers at once that the set is locked, naming the
// holder, and the holder keeps its lock.
TEST_F(SetChecksTest, TheSetCheckAnswersAtOnceWhileAnotherActivityHoldsTheSet)
{
    PutDescription(kCheckedSet, 4321);
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, kCheckedSet, kLockModeReadWrite, 10,
                                              "Daily administration", pHeld, error))
        << error.m_sText;
    const auto pAnswer = backupclient::CheckBackupSet(m_Client, kCheckedSet);
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, KeyNumber("ACCESS_DENIED_LOCKED_ERR")) << pAnswer->m_Error.m_sText;
    EXPECT_NE(pAnswer->m_Error.m_sText.find("(Daily administration)"), std::string::npos) << pAnswer->m_Error.m_sText;
    EXPECT_EQ(pAnswer->m_Error.m_sText.find("Lock:"), std::string::npos) << pAnswer->m_Error.m_sText;
    EXPECT_EQ(pAnswer->m_Header.m_nSyncTime, 0);
    std::vector<LockListItem> locks;
    GetQvDirector().GetLockList(locks);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].nUniqueId, pHeld->LockId());

    // Once the set is free the check answers its stamp.
    pHeld.reset();
    const auto pFree = backupclient::CheckBackupSet(m_Client, kCheckedSet);
    EXPECT_EQ(pFree->m_Error.m_nNumber, 0) << pFree->m_Error.m_sText;
    EXPECT_EQ(pFree->m_Header.m_nSyncTime, 4321);
}

// ---- BackupSizeCookie ----

TEST_F(SetChecksTest, ASizeCookieIsEmptyForAnUnknownSetAndOtherwiseChecksAgainstTheSizeStore)
{
    const auto pUnknown = backupclient::BackupSizeCookie(m_Client, 31);
    EXPECT_EQ(pUnknown->m_Error.m_nNumber, 0) << pUnknown->m_Error.m_sText;
    EXPECT_EQ(pUnknown->m_Header.m_sSizeCookie, "");

    GetQvDirector().SetBackupSize(kClient, kCheckedSet, 1000000, 2000000, __FILE__, __LINE__);
    const auto pKnown = backupclient::BackupSizeCookie(m_Client, kCheckedSet);
    ASSERT_EQ(pKnown->m_Error.m_nNumber, 0) << pKnown->m_Error.m_sText;
    const std::string sCookie = pKnown->m_Header.m_sSizeCookie;
    EXPECT_EQ(sCookie.rfind("aes-256-cbc$", 0), 0u) << sCookie;
    CApiError error;
    EXPECT_TRUE(GetQvDirector().CheckSizeCookie(kClient, kCheckedSet, sCookie, error)) << error.m_sText;
    // The set lost most of its data since: the client must synchronise.
    GetQvDirector().SetBackupSize(kClient, kCheckedSet, 1000, 2000, __FILE__, __LINE__);
    EXPECT_FALSE(GetQvDirector().CheckSizeCookie(kClient, kCheckedSet, sCookie, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR"));
}

// A synchronisation start hands the cookie back: in step it clears the
// mismatch bit the client sent, out of step (the set lost most of its data
// since the cookie) a non-strict start sets it for the session and a strict
// one is refused with "SYNC Size", leaving no session and the set unlocked.
TEST_F(SetChecksTest, ASynchronisationStartComparesTheSizeCookieItIsHanded)
{
    constexpr int64_t kStamp = 4321;
    ASSERT_NO_FATAL_FAILURE(PutDescription(kCheckedSet, kStamp));
    GetQvDirector().SetBackupSize(kClient, kCheckedSet, 1000000, 2000000, __FILE__, __LINE__);
    const auto pCookie = backupclient::BackupSizeCookie(m_Client, kCheckedSet);
    ASSERT_EQ(pCookie->m_Error.m_nNumber, 0) << pCookie->m_Error.m_sText;
    const std::string sCookie = pCookie->m_Header.m_sSizeCookie;
    ASSERT_FALSE(sCookie.empty());

    auto RunningSync = [] {
        std::vector<ActivityInfo> list;
        g_Application.Activities().ListActivities(list);
        for (const ActivityInfo& info : list)
            if (auto pSync = std::dynamic_pointer_cast<CSyncActivity>(
                    g_Application.Activities().FindActivity(info.m_nActivityId)))
                return pSync;
        return std::shared_ptr<CSyncActivity>();
    };
    auto SetIsFree = [] {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(kAccount, kClient, kCheckedSet, kLockModeReadWrite, 2, "probe", pLock,
                                             error);
    };
    struct Case {
        const char* pszName;
        int64_t nStoredSize;     // the size store's figure at the start
        int64_t nStrictFlag;     // 0 or kSyncDirNoFollowUp
        bool bRefused;
        bool bMismatchBit;       // kSyncDirSizeMismatch in the session's flags
    };
    const Case cases[] = {
        {"in step, non-strict", 1000000, 0, false, false},
        {"in step, strict", 1000000, kSyncDirNoFollowUp, false, false},
        {"out of step, non-strict", 1000, 0, false, true},
        {"out of step, strict", 1000, kSyncDirNoFollowUp, true, false},
    };
    backupclient::CSyncRequests sync(m_Client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        GetQvDirector().SetBackupSize(kClient, kCheckedSet, c.nStoredSize, 2 * c.nStoredSize, __FILE__, __LINE__);
        SyncDirReq header;
        header.m_sDescription = "Set";
        header.m_nSetId = kCheckedSet;
        header.m_nFlags = c.nStrictFlag | kSyncDirSizeMismatch;
        header.m_nSetTime = kStamp;
        header.m_sSizeCookie = sCookie;
        const auto pStarted = sync.Start(header);
        if (c.bRefused) {
            EXPECT_EQ(pStarted->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR"))
                << pStarted->m_Error.m_sText;
            EXPECT_NE(pStarted->m_Error.m_sText.find("SYNC Size"), std::string::npos) << pStarted->m_Error.m_sText;
            EXPECT_EQ(RunningSync(), nullptr);
            EXPECT_TRUE(SetIsFree());
            continue;
        }
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        std::shared_ptr<CSyncActivity> pSync;
        ASSERT_TRUE(WaitUntil([&] { return (pSync = RunningSync()) != nullptr; }, std::chrono::seconds(10)));
        EXPECT_EQ((pSync->GetSetFlags() & kSyncDirSizeMismatch) != 0, c.bMismatchBit);
        pSync->StopWithReason(kStopReasonUser, "test");
        ASSERT_TRUE(WaitUntil([&] { return RunningSync() == nullptr && SetIsFree(); }, std::chrono::seconds(10)));
        // The stopped session closed the client's channel: the next case
        // comes on a new connection.
        m_Client.Connection().Close();
        ASSERT_TRUE(WaitUntil([&] { return m_Server.Listener().GetConnections().empty(); }, std::chrono::seconds(10)));
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        ASSERT_TRUE(m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"));
    }
}

// ---- EscrowEncKey ----

TEST_F(SetChecksTest, EscrowedKeysAreStoredAsStoredSecretsAndAnsweredAsFlagsOnly)
{
    std::mutex logLock;
    std::string sLogged;
    CPlatformLogger::SetSink([&](int, const char* pszText) {
        std::lock_guard<std::mutex> lock(logLock);
        sLogged += pszText;
        sLogged += '\n';
    });
    COverrideSettings settings;
    const KeyBytes clientKey = KeyPattern(32, 0x90);
    const KeyBytes accountKey = KeyPattern(112, 0x33);
    const KeyBytes shortKey = KeyPattern(17, 0x71);

    // Escrow off, no row: nothing held, storing refused.
    const auto pOff = backupclient::EscrowState(m_Client);
    EXPECT_EQ(pOff->m_Error.m_nNumber, 0) << pOff->m_Error.m_sText;
    EXPECT_EQ(pOff->m_Header.m_nEscrowState, 0);
    const backupclient::SEscrowKeys justClient{3, clientKey, 0, {}};
    EXPECT_EQ(backupclient::EscrowKeys(m_Client, justClient, kTestTransportKey.data())->m_Error.m_nNumber,
              KeyNumber("RODOZIRIZ_ESCROWKEY_DISABLED_ERR"));
    EXPECT_EQ(EscrowColumn("box_id"), "");

    // Enabled: the client's key alone, the account key NULL.
    settings.SetLong(configid::kKeyEscrowSettings, 1);
    const time_t tBefore = time(nullptr);
    const auto pStored = backupclient::EscrowKeys(m_Client, justClient, kTestTransportKey.data());
    ASSERT_EQ(pStored->m_Error.m_nNumber, 0) << pStored->m_Error.m_sText;
    EXPECT_EQ(pStored->m_Header.m_nEscrowState, 0);
    EXPECT_TRUE(SessionEscrowed());
    EXPECT_EQ(EscrowColumn("box_enc_type"), "3");
    EXPECT_EQ(EscrowColumn("acc_enc_type"), "0");
    EXPECT_EQ(EscrowColumn("acc_key"), "NULL");
    EXPECT_EQ(EscrowColumn("box_key").rfind("aes-256-cbc$", 0), 0u);
    EXPECT_EQ(Decoded(EscrowColumn("box_key")), clientKey);
    EXPECT_GE(std::stoll(EscrowColumn("recv_time")), static_cast<long long>(tBefore));

    // Again with both keys (operation 2): the one row is replaced.
    const backupclient::SEscrowKeys both{5, shortKey, 2, accountKey};
    const auto pAgain = backupclient::EscrowKeys(m_Client, both, kTestTransportKey.data(), kEscrowOpStoreAgain);
    ASSERT_EQ(pAgain->m_Error.m_nNumber, 0) << pAgain->m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox_enckey"), "1\n");
    EXPECT_EQ(Decoded(EscrowColumn("box_key")), shortKey);
    EXPECT_EQ(Decoded(EscrowColumn("acc_key")), accountKey);
    EXPECT_EQ(EscrowColumn("box_enc_type") + "/" + EscrowColumn("acc_enc_type"), "5/2");

    // Mandatory: both held answers 0x33, and they cannot be withdrawn.
    settings.SetLong(configid::kKeyEscrowSettings, 3);
    EXPECT_EQ(backupclient::EscrowState(m_Client)->m_Header.m_nEscrowState, 0x33);
    EXPECT_EQ(backupclient::WithdrawEscrowedKeys(m_Client)->m_Error.m_nNumber,
              KeyNumber("QVERR_KEY_ESCROW_CANNOT_DELETE"));
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox_enckey"), "1\n");

    // A length byte above 112 is refused before anything is deciphered, in
    // either block; the account block is not read without its type.
    const std::string sBefore = Query("SELECT box_key, acc_key FROM qvbox_enckey");
    auto LongClientBlock = [](EscrowEncKeyReq& request) { request.m_PrivateKeyBlock[0] = 113; };
    auto LongAccountBlock = [](EscrowEncKeyReq& request) { request.m_AccountKeyBlock[0] = static_cast<char>(200); };
    const int64_t nInvalidLength = KeyNumber("QVERR_INVALID_DATA_LEN");
    for (void (*pAdjust)(EscrowEncKeyReq&) : {+LongClientBlock, +LongAccountBlock})
        EXPECT_EQ(backupclient::EscrowKeys(m_Client, both, kTestTransportKey.data(), kEscrowOpStore, pAdjust)
                      ->m_Error.m_nNumber,
                  nInvalidLength);
    EXPECT_EQ(Query("SELECT box_key, acc_key FROM qvbox_enckey"), sBefore);
    EXPECT_EQ(backupclient::EscrowKeys(m_Client, justClient, kTestTransportKey.data(), kEscrowOpStore, LongAccountBlock)
                  ->m_Error.m_nNumber,
              0);
    EXPECT_EQ(EscrowColumn("acc_key"), "NULL");

    // Without the installation's transport key nothing is stored.
    ClearEscrowTransportKey();
    EXPECT_EQ(backupclient::EscrowKeys(m_Client, both, kTestTransportKey.data())->m_Error.m_nNumber,
              KeyNumber("RODOZIRIZ_ESCROWKEY_DISABLED_ERR"));
    EXPECT_EQ(EscrowColumn("acc_key"), "NULL");

    // Enabled but not mandatory: withdrawn.
    settings.SetLong(configid::kKeyEscrowSettings, 1);
    EXPECT_EQ(backupclient::WithdrawEscrowedKeys(m_Client)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox_enckey"), "0\n");
    EXPECT_EQ(backupclient::EscrowState(m_Client)->m_Header.m_nEscrowState, 1);

    // No key, plain or stored, reached a log line or the event log.
    CPlatformLogger::SetSink({});
    const std::string sEvents = Query("SELECT ev_text || ' ' || COALESCE(ex_text, '') FROM event_log");
    for (const KeyBytes* pKey : {&clientKey, &accountKey, &shortKey, &kTestTransportKey})
        for (const bool bUpper : {false, true}) {
            const std::string sHex = ToHex(*pKey, bUpper).substr(0, 16);
            EXPECT_EQ(sLogged.find(sHex), std::string::npos);
            EXPECT_EQ(sEvents.find(sHex), std::string::npos);
        }
    EXPECT_EQ(sLogged.find("aes-256-cbc$"), std::string::npos);
    EXPECT_EQ(sEvents.find("aes-256-cbc$"), std::string::npos);
}

TEST_F(SetChecksTest, WhileEscrowIsMandatoryTheSessionWaitsForTheClientsKey)
{
    COverrideSettings settings;
    settings.SetLong(configid::kKeyEscrowSettings, 3);
    EXPECT_EQ(backupclient::CheckResendLib(m_Client, kCheckedSet)->m_Error.m_nNumber,
              KeyNumber("QVERR_KEY_ESCROW_MANDATORY"));
    const backupclient::SEscrowKeys keys{3, KeyPattern(32, 1), 0, {}};
    ASSERT_EQ(backupclient::EscrowKeys(m_Client, keys, kTestTransportKey.data())->m_Error.m_nNumber, 0);
    EXPECT_EQ(backupclient::CheckResendLib(m_Client, kCheckedSet)->m_Error.m_nNumber, 0);
}

}  // namespace
