// An archiving job's opening on the scripted archiving server
// (common/zekarchiver/testzekarchiver.h) over real loopback sockets, with
// the registration, the account, the client and its reports, its escrowed
// keys and the request rows in the test database (each case's own tables)
// and the set's description in a storage location of the case's: the order
// of the exchanges and the values each carries, the client selection's
// setting -21, a stored request taken up again, and that a failed opening
// leaves no request row, no lock and no open job behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/archiving/zekarchivingactivity.h"
#include "api/encryptedvalue.h"
#include "api/managerhandler.h"
#include "common/bytes.h"
#include "common/clienttools.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/storedsecret.h"
#include "common/tempdir.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekcookie.h"
#include "util/configids.h"

namespace zekjobsetup_pg {
namespace {

using namespace zekmessageset;

// Opens archiving jobs through CreateZekArchivingActivity and
// CreateZekArchivingActivityForRequest, then checks the requests the scripted server recorded, the
// error returned and the rows left in the tables. SetUp builds a state in which an opening
// succeeds, and the cases alter a part of it before opening a job. The director's lock store, the
// connection pool, the link's key and the manager handler outlive a case, so TearDown puts them
// back. The ids below appear again as plain numbers in the SQL texts, the calls and the expected
// rows, and have to be changed together with those.
constexpr int64_t kSystemId = 7;
constexpr int64_t kAccount = 61;
constexpr int64_t kClient = 161;
constexpr int64_t kSet = 2;
// The archiving tool's bit in the client's tools word.
constexpr uint32_t kArchivingTool = 1u << 13;
// The set name of the example: two leading backslashes, then host, docs,
// projects and weekly.
const char kSetName[] = "\\\\host\\docs\\projects\\weekly";

// Gives sixteen consecutive byte values, so Run16(0xA0) is A0 to AF. The starts used here (0x10,
// 0x51, 0xA0, 0xC0) give runs that do not overlap, so a cookie or key sent in the wrong field
// fails its comparison.
Bytes Run16(unsigned char nFirst)
{
    Bytes block(16);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(nFirst + i);
    return block;
}

// The length is given by the caller because cookies may contain zero bytes, which must not end the
// copy. At least n bytes have to be readable at p.
Bytes Copied(const char* p, size_t n)
{
    return Bytes(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(p) + n);
}

// Two lower-case digits per byte, high half first: the byte 0xA0 becomes "a0". This is the form
// PostgreSQL's decode(..., 'hex') takes. The loop variable is unsigned so that the shift cannot
// give a negative index.
std::string Hex(const Bytes& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

// The directory is a base class, so it is constructed before the members and destroyed after them;
// the storage locations never outlive the directory they lie in.
class ZekJobSetupPg : public CPgTestFixture, protected CTestDir {
protected:
    ZekJobSetupPg() : CTestDir("qvzekjob_test_") {}

    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so it has to be
        // looked for here. GoogleTest runs TearDown all the same, then with m_bDirector still
        // false.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The shadowing has to come before the first INSERT, so that the rows below land in the
        // case's own tables.
        for (const char* pszTable : {"zek_server", "customer", "qvbox", "qvclientinfo", "qvbox_enckey",
                                     "clients_tools", "archive_request", "qv_audit", "persistent_locks",
                                     "event_log", "connection_log"})
            ShadowTable(pszTable);
        // The account number AR61 is what ties the qvbox row to this customer row; the client's
        // row carries no account id.
        Exec("INSERT INTO customer (account_id, account_num, company_name, enc_cookie) VALUES (61, 'AR61', "
             "'Firm', decode('" + Hex(Run16(0xA0)) + "', 'hex'))");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, type, description, enc_cookie) VALUES (161, "
             "'AR61', 'QV161', 3, 'office pc', decode('" + Hex(Run16(0xC0)) + "', 'hex'))");
        Exec("INSERT INTO clients_tools (box_id, tools) VALUES (161, " + StoredToolsValue(kArchivingTool) + ")");
        // Two reports of the client: the one received last (node 2) has no
        // country and texts behind its numbers.
        Exec("INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrvalue) VALUES "
             "(161, 1, 10, '100'), (161, 1, 14, '44'), (161, 1, 15, '3'), (161, 1, 16, '9'), "
             "(161, 2, 10, '200'), (161, 2, 15, '250 people'), (161, 2, 16, '7')");

        // The server is started first because its port goes into the zek_server row below.
        ASSERT_TRUE(m_Archiver.Start());
        // The server gets the same sixteen bytes that are encoded below for the zek_server row, so
        // both ends of the link hold one cookie.
        m_Archiver.AddSystem(kSystemId, "this node", Run16(0x10));
        CTestZekArchiver::InstallTestKey();
        UseInstallationSecretsKey();
        std::string sStored;
        CApiError error;
        ASSERT_TRUE(EncodeZekCookie(Run16(0x10).data(), sStored, error)) << error.m_sText;
        // The encoded cookie is a text, but it goes through hexadecimal like the others, so that
        // no character of it has to be quoted in the SQL.
        Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
             std::to_string(m_Archiver.Port()) + ", 7, decode('" + Hex(FromText(sStored)) + "', 'hex'), 1)");
        // The three scripted answers are numbers used nowhere else in the expectations, so a job
        // id, a chain length and an archive id cannot be taken for one another unnoticed.
        m_Archiver.SetHandler(kJobInitialise, ZekAnswer<ZekJobInitialiseResp>([](auto& a) { a.m_lJobId = 42; }));
        m_Archiver.SetHandler(kMaxChainLen, ZekAnswer<ZekMaxChainLenResp>([](auto& a) { a.m_lMaxChainLen = 17; }));
        m_Archiver.SetHandler(kJobStartArchiving,
                              ZekAnswer<ZekJobStartArchivingResp>([](auto& a) { a.m_lZekArchiveId = 9001; }));

        std::filesystem::create_directories(Dir() + "/root");
        m_Settings.SetBackupRoot(Dir() + "/root/");
        m_Settings.SetLong(configid::kSnapshotCopies, 0);
        // The locations have to exist before PutSetDescription, which asks the path manager for
        // the set's path and file system.
        m_Locations.Make(*this, {1});
        PutSetDescription(kSetName);
        // With this store the director's locks reach the persistent_locks table, which is where
        // LockRows looks for them.
        g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        m_bDirector = true;
    }
    void TearDown() override
    {
        if (m_bDirector) {
            // The unlock comes while the store is still attached, since the lock's row could not
            // be reached through the table afterwards. The case of a stored request takes this
            // lock itself and relies on its removal here.
            GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, kPersistentLockArchiveRequest);
            g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
        }
        // The jobs are local to the test bodies and are gone by now, so a link still in the pool
        // was left there by an opening or an ending that did not clean up.
        EXPECT_EQ(g_ArchiverConnectionPool.Size(), 0u) << "a case left pooled links";
        // The key, the permission for plain links and the key for stored secrets are set for the
        // whole process; without these resets the next case would start with them.
        SetZekArchiverPublicKey({}, {});
        SetZekPlainLinkAllowed(false);
        CEncryptedValue::ClearStoredSecretsKey();
        m_Archiver.Stop();
        g_zekManagerHandler.Stop();
        // The handler's threads are joined before the base's TearDown, so none of them is still at
        // work when the fixture itself is taken down.
        g_zekManagerHandler.JoinThreads();
        g_zekManagerHandler.Reset();
        m_Locations.Clear();
        CPgTestFixture::TearDown();
    }

    // The set's description with the name, type 0xF123 (the archiving
    // server gets 0x123), numbers 11 to 15 and two texts.
    void PutSetDescription(const std::string& sName)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        // GetSetPath gives a path relative to a storage location. The directory is made on the
        // disk under loc1, while Save below gets the relative path, because the description works
        // through the path manager's file system.
        std::filesystem::create_directories(Path("loc1/" + sPath));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.headerValue3 = 0xF123;
        // The values 11 to 15 come back in this order as the five SetDescValue fields of the start
        // request, so two exchanged fields would show.
        for (int i = 0; i < 5; ++i)
            desc.trailerValues[i] = 11 + i;
        desc.text1 = sName;
        desc.text2 = "second";
        desc.text3 = "third";
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }

    // The job's exchanges from its initialisation on, without the link's
    // own questions.
    std::vector<int32_t> JobExchanges()
    {
        // Once the job's initialisation is seen, bStarted stays true and everything before it is
        // dropped. Status questions and keep-alives are left out after that point too, as their
        // number depends on the link and not on the job. Recorded requests of keep-alive,
        // initialise, keep-alive, chain length give initialise, chain length; without an
        // initialisation the list is empty.
        std::vector<int32_t> ids;
        bool bStarted = false;
        for (int32_t nId : ZekRequestIds(m_Archiver)) {
            bStarted = bStarted || nId == kJobInitialise;
            if (bStarted && nId != kMessageStatus && nId != kKeepAlive)
                ids.push_back(nId);
        }
        return ids;
    }
    // A count always yields one row, so an empty table reads "0\n" here, whereas LockRows lists
    // the rows themselves and gives an empty string when there is no lock.
    std::string RequestRows() { return Rows("SELECT count(*) FROM archive_request", 1); }
    std::string LockRows() { return Rows("SELECT account_id, box_id, req_id, lock_type FROM persistent_locks", 4); }

    CTestZekArchiver m_Archiver;
    COverrideSettings m_Settings;
    CLiveLocations m_Locations;
    // Set as the last step of SetUp; it tells TearDown whether there is a lock store to detach.
    bool m_bDirector = false;
};


// Follows one job from its opening through each recorded request to a refused start. The last part
// needs the row and the lock of the first, so the order of the checks matters.
TEST_F(ZekJobSetupPg, ANewRequestOpensItsJobInOrderWithTheSetsValues)
{
    CApiError error;
    std::shared_ptr<CZekArchivingActivity> pJob =
        CreateZekArchivingActivity(61, 161, 2, "nightly", 0x20000 | 0x2 | 0x40, "opdata", 0, error);
    ASSERT_NE(pJob, nullptr) << error.m_sText;

    // The whole list is compared, so an extra, a missing or a swapped exchange fails alike.
    EXPECT_EQ(JobExchanges(), (std::vector<int32_t>{kJobInitialise, kMaxChainLen, kJobSelectAccount,
                                                    kJobSelectClient, kUpdateClientStatusV2, kJobSelectBackupSet,
                                                    kJobStartArchiving}));
    EXPECT_EQ(pJob->GetJobId(), 42);
    EXPECT_EQ(pJob->GetMaxChainLength(), 17);

    const auto account = ZekLastHeader<ZekJobSelectAccountReq>(m_Archiver, kJobSelectAccount);
    EXPECT_EQ(account.m_lJobId, 42);
    EXPECT_EQ(account.m_sCompanyName, "Firm");
    EXPECT_EQ(account.m_sAccountNum, "AR61");
    EXPECT_EQ(Copied(account.m_abEncCookie, 16), Run16(0xA0));

    // The latest report's values: no country (0), "250 people" read as 250.
    const auto client = ZekLastHeader<ZekJobSelectClientReq>(m_Archiver, kJobSelectClient);
    // The client's values come from three tables: number, type and description from qvbox, the
    // rest from the reports in qvclientinfo.
    EXPECT_EQ(client.m_sClientNum, "QV161");
    EXPECT_EQ(client.m_lClientType, 3);
    // The older report does have a country, 44. Expecting 0 shows that a gap in the latest report
    // is not filled from an earlier one.
    EXPECT_EQ(client.m_lCountry, 0);
    EXPECT_EQ(client.m_lEmployees, 250);
    EXPECT_EQ(client.m_lIndustry, 7);
    EXPECT_EQ(client.m_sDescription, "office pc");
    EXPECT_EQ(Copied(client.m_abEncCookie, 16), Run16(0xC0));
    // There is no qvbox_enckey row in this case, so the key type is 0 and the key empty.
    EXPECT_EQ(client.m_nClientKeyType, 0);
    EXPECT_EQ(client.m_sClientKey, "");

    const auto set = ZekLastHeader<ZekJobSelectBackupSetReq>(m_Archiver, kJobSelectBackupSet);
    EXPECT_EQ(set.m_lSetId, 2);
    EXPECT_EQ(set.m_lSetType, 0x123);
    // The two leading backslashes are dropped, the first part ends at the next backslash and the
    // last part begins after the final one. What lies between is the middle part and keeps its own
    // backslash.
    EXPECT_EQ(set.m_sNameFirst, "host");
    EXPECT_EQ(set.m_sNameMiddle, "docs\\projects");
    EXPECT_EQ(set.m_sNameLast, "weekly");

    const auto start = ZekLastHeader<ZekJobStartArchivingReq>(m_Archiver, kJobStartArchiving);
    // An archive id of 0 goes with a new archive; a continued one names its id here.
    EXPECT_EQ(start.m_lZekArchiveId, 0);
    // The options were 0x20042. 0x40 is passed on as it is, 0x2 arrives as 0x1 and 0x20000 is not
    // sent, so the request's flags are 0x41.
    EXPECT_EQ(start.m_lArchiveFlags, 0x1 | 0x40);
    EXPECT_EQ(start.m_lSetDescValue1, 11);
    EXPECT_EQ(start.m_nSetDescValue2, 12);
    EXPECT_EQ(start.m_lSetDescValue3, 13);
    EXPECT_EQ(start.m_lSetDescValue4, 14);
    EXPECT_EQ(start.m_lSetDescValue5, 15);
    EXPECT_EQ(start.m_sSetDescText2, "second");
    EXPECT_EQ(start.m_sSetDescText3, "third");
    // Both cookies travel again with the start, the client's as well as the account's; their
    // different runs reveal an exchange of the two.
    EXPECT_EQ(Copied(start.m_abClientEncCookie, 16), Run16(0xC0));
    EXPECT_EQ(Copied(start.m_abAccountEncCookie, 16), Run16(0xA0));
    EXPECT_EQ(start.m_sSessionLabel, "nightly");

    // The new archive's id is kept in the request row, which holds the set.
    const std::string sId = std::to_string(pJob->GetArchiveId());
    EXPECT_EQ(pJob->GetZekArchiveId(), 9001);
    EXPECT_EQ(Rows("SELECT archive_id, zek_archive_id, status FROM archive_request", 3), sId + "|9001|0\n");
    // The columns are account, client, set and lock type. The lock is still held while the job is
    // open.
    EXPECT_EQ(LockRows(), "61|161|2|7\n");
    EXPECT_EQ(pJob->GetSetName(), kSetName);
    EXPECT_EQ(pJob->GetDescription(), std::string("AR61\\QV161\\") + kSetName);
    EXPECT_NE(pJob->GetFileStoreCache(), nullptr);

    // A start that fails (here: no activity manager to run it) undoes the
    // job, leaving nothing behind.
    CActivityManager* pServers = ZekArchivingManager();
    // Without a manager the start has nothing to run the activity. The pointer is put back
    // directly after the call, so the checks and later cases find the manager again.
    SetZekArchivingManager(nullptr);
    CApiError refused;
    EXPECT_FALSE(StartZekArchivingActivity(pJob, refused));
    SetZekArchivingManager(pServers);
    EXPECT_TRUE(HasKey(refused, "QVERR_ACTIVITY_THREAD_NOT_STARTED")) << refused.m_sText;
    EXPECT_EQ(RequestRows(), "0\n");
    EXPECT_EQ(LockRows(), "");
    EXPECT_EQ(ZekLastHeader<ZekJobControlReq>(m_Archiver, kJobControl).m_lJobId, 42);
    // The failed start has already ended the job and cleared its id, so the destruction that
    // follows must not send a second job control request.
    EXPECT_EQ(pJob->GetJobId(), 0);
    pJob.reset();
    EXPECT_EQ(m_Archiver.RequestCount(kJobControl), 1u) << "the job is ended once";
}

// Five pairings of the escrow setting and the link kind. Only the bit 0x4 releases the keys; 0x3
// sets the two bits below it and has to act like 0. With the bit set on a plain link the opening
// is refused instead of going on without the keys.
TEST_F(ZekJobSetupPg, TheEscrowedKeysGoOnlyWithSettingMinus21sBitAndNeverOnAPlainLink)
{
    // Null cookies travel as zeros.
    Exec("UPDATE customer SET enc_cookie = NULL");
    Exec("UPDATE qvbox SET enc_cookie = NULL");
    // The two keys differ in length, content and type number (16 bytes with 6, 32 bytes with 8),
    // so the client's and the account's cannot be confused.
    const Bytes clientKey = Run16(0x51);
    const Bytes accountKey(32, 0x77);
    std::string sClient, sAccount;
    {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        CApiError error;
        ASSERT_TRUE(value.Encode(clientKey.data(), clientKey.size(), sClient, error)) << error.m_sText;
        ASSERT_TRUE(value.Encode(accountKey.data(), accountKey.size(), sAccount, error)) << error.m_sText;
    }
    Exec("INSERT INTO qvbox_enckey (box_id, box_enc_type, box_key, acc_enc_type, acc_key) VALUES (161, 6, '" +
         sClient + "', 8, '" + sAccount + "')");
    // Plain links are permitted at both ends for all five cases, so the refusal in the last one
    // can only come from the keys. Whether a case really uses a plain link is chosen by setting -9
    // in the loop.
    m_Archiver.AllowPlain(true);
    SetZekPlainLinkAllowed(true);
    struct Case {
        const char* pszName;
        long nEscrow;   // setting -21
        bool bPlain;    // setting -9
        bool bOpened;
        bool bKeys;
    };
    for (const Case& c : {Case{"off", 0, false, true, false}, Case{"other bits", 0x3, false, true, false},
                          Case{"on", 0x4, false, true, true}, Case{"off, plain", 0, true, true, false},
                          Case{"on, plain", 0x4, true, false, false}}) {
        SCOPED_TRACE(c.pszName);
        m_Settings.SetLong(configid::kKeyEscrowSettings, c.nEscrow);
        m_Settings.SetLong(configid::kArchiverLinkFlag, c.bPlain ? 1 : 0);
        // All cases share one server, so its record is emptied to let the counts below start from
        // zero.
        m_Archiver.ClearRequests();
        CApiError error;
        // Set 0: the client's registration, the job's first four exchanges.
        std::shared_ptr<CZekArchivingActivity> pJob =
            CreateZekArchivingActivity(61, 161, 0, "", 0, "opdata", 1, error);
        EXPECT_EQ(pJob != nullptr, c.bOpened) << error.m_sText;
        if (!c.bOpened) {
            EXPECT_TRUE(HasKey(error, "QVERR_ZEK_KEYS_ON_PLAIN_LINK")) << error.m_sText;
            EXPECT_EQ(m_Archiver.RequestCount(kJobSelectClient), 0u);
            // The job the archiving server opened is ended.
            EXPECT_EQ(m_Archiver.RequestCount(kJobControl), 1u);
            continue;
        }
        EXPECT_EQ(JobExchanges(),
                  (std::vector<int32_t>{kJobInitialise, kMaxChainLen, kJobSelectAccount, kJobSelectClient,
                                        kUpdateClientStatusV2}));
        const auto account = ZekLastHeader<ZekJobSelectAccountReq>(m_Archiver, kJobSelectAccount);
        EXPECT_EQ(Copied(account.m_abEncCookie, 16), Bytes(16, 0));
        const auto client = ZekLastHeader<ZekJobSelectClientReq>(m_Archiver, kJobSelectClient);
        EXPECT_EQ(Copied(client.m_abEncCookie, 16), Bytes(16, 0));
        EXPECT_EQ(client.m_nClientKeyType, c.bKeys ? 6 : 0);
        // The table holds the keys encoded, while the request is compared with the raw bytes: the
        // keys are decoded before they are sent. The expected string is built from a range, so its
        // length does not depend on the content.
        EXPECT_EQ(client.m_sClientKey, c.bKeys ? std::string(clientKey.begin(), clientKey.end()) : "");
        EXPECT_EQ(client.m_nAccountKeyType, c.bKeys ? 8 : 0);
        EXPECT_EQ(client.m_sAccountKey, c.bKeys ? std::string(accountKey.begin(), accountKey.end()) : "");
        // A registration has nothing to wait for and makes no request row.
        CApiError waited;
        EXPECT_TRUE(pJob->WaitForCompletion(waited)) << waited.m_sText;
        EXPECT_EQ(RequestRows(), "0\n");
        // Dropping the job is what ends it on the archiving server. It happens inside the round,
        // because a later job control request would be counted in the next case.
        pJob.reset();
        EXPECT_EQ(m_Archiver.RequestCount(kJobControl), 1u);
    }
}

// One way for a job's opening to fail.
enum class Failure { ArchivingRefused, SetRefused, UnsplittableName, NoAccount, JobRefused, ToolOff };
// The name also becomes the end of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
struct FailureCase {
    const char* pszName;
    Failure failure;
    const char* pszKey;   // the error's key, or null: number 77 of the archiving server
    bool bJobOpened;      // the archiving server gave a job id
};

// Each failure runs as a test of its own with a fresh SetUp, so refusals and deleted rows do not
// carry over to the next one.
class ZekJobSetupFailurePg : public ZekJobSetupPg, public testing::WithParamInterface<FailureCase> {};

TEST_P(ZekJobSetupFailurePg, AFailedOpeningLeavesNoRowNoLockAndNoOpenJob)
{
    const FailureCase& c = GetParam();
    switch (c.failure) {
    case Failure::ArchivingRefused:
        // The start is the last exchange of an opening, so here everything done before it has to
        // be taken back.
        m_Archiver.Refuse(kJobStartArchiving, 77, "full");
        break;
    case Failure::SetRefused:
        m_Archiver.Refuse(kJobSelectBackupSet, 77, "no set");
        break;
    case Failure::UnsplittableName:
        // This name has no backslash and so cannot give three parts. It overwrites the description
        // SetUp saved; the macro is needed because a failed ASSERT in the helper only leaves the
        // helper.
        ASSERT_NO_FATAL_FAILURE(PutSetDescription("weekly"));
        break;
    case Failure::NoAccount:
        // The account is looked up only after the job has been initialised, so this failure also
        // has a job to end.
        Exec("DELETE FROM customer");
        break;
    case Failure::JobRefused:
        m_Archiver.Refuse(kJobInitialise, 77, "busy");
        break;
    case Failure::ToolOff:
        Exec("UPDATE clients_tools SET tools = " + StoredToolsValue(0));
        break;
    }
    CApiError error;
    EXPECT_EQ(CreateZekArchivingActivity(61, 161, 2, "nightly", 0x20000, "opdata", 0, error), nullptr);
    if (c.pszKey != nullptr)
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
    else
        EXPECT_EQ(error.m_nNumber, 77) << error.m_sText;
    EXPECT_EQ(RequestRows(), "0\n");
    EXPECT_EQ(LockRows(), "");
    // A job control request is due exactly when the server gave a job id: with a refused
    // initialisation or a missing tool there is nothing to end.
    EXPECT_EQ(m_Archiver.RequestCount(kJobControl), c.bJobOpened ? 1u : 0u);
    if (c.failure == Failure::UnsplittableName) {
        // The name is split before the set is announced, so the server never hears of a set whose
        // name cannot be split.
        EXPECT_EQ(m_Archiver.RequestCount(kJobSelectBackupSet), 0u);
    }
    if (c.failure == Failure::ToolOff) {
        // The client's tool is checked before the archiving server is asked for a job.
        EXPECT_EQ(m_Archiver.RequestCount(kJobInitialise), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ZekJobSetupFailurePg,
    testing::Values(FailureCase{"ArchivingRefused", Failure::ArchivingRefused, nullptr, true},
                    FailureCase{"SetRefused", Failure::SetRefused, nullptr, true},
                    FailureCase{"UnsplittableName", Failure::UnsplittableName, "QVERR_FAILED_TO_PARSE_SET_NAME", true},
                    FailureCase{"NoAccount", Failure::NoAccount, "QVERR_FAILED_TO_GET_ACC_INFO", true},
                    FailureCase{"JobRefused", Failure::JobRefused, nullptr, false},
                    FailureCase{"ToolOff", Failure::ToolOff, "QVERR_CLN_ZEK_NOT_ALLOWED", false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.pszName); });

// The same stored row, with archive 5555 and status 4, is taken up twice; only the options given
// with the call differ. The bit 0x8 continues archive 5555, without it a new archive is begun.
TEST_F(ZekJobSetupPg, AStoredRequestResumesItsArchiveOnlyWhenAskedToContinueIt)
{
    struct Case {
        const char* pszName;
        int64_t nGiven;
        int64_t nSent;      // the archive id ZekJobStartArchiving names
        int64_t nStored;    // the row's zek_archive_id afterwards
    };
    // The set's lock that a stored request keeps.
    CApiError locked;
    ASSERT_TRUE(GetQvDirector().PersistentLock(61, 161, 2, kPersistentLockArchiveRequest, 9, "archiving", locked,
                                               false))
        << locked.m_sText;
    int64_t nId = 700;
    // The server answers 9001 in both rounds. The first still keeps 5555 in its row, so a
    // continued archive does not take the id from the answer; the second replaces 5555 by 9001.
    for (const Case& c : {Case{"continued", 0x8, 5555, 5555}, Case{"a new archive", 0, 0, 9001}}) {
        SCOPED_TRACE(c.pszName);
        ++nId;
        // One row at a time, because the queries below read the table without naming an id.
        Exec("DELETE FROM archive_request");
        Exec("INSERT INTO archive_request (archive_id, request_time, box_id, set_id, session_label, "
             "archive_options, zek_archive_id, status) VALUES (" +
             std::to_string(nId) + ", 100, 161, 2, 'nightly', " + std::to_string(0x20000 | 0x20) +
             ", 5555, 4)");
        CApiError error;
        m_Archiver.ClearRequests();
        std::shared_ptr<CZekArchivingActivity> pJob =
            CreateZekArchivingActivityForRequest(nId, "again", c.nGiven, error);
        ASSERT_NE(pJob, nullptr) << error.m_sText;
        EXPECT_EQ(pJob->GetArchiveId(), nId);
        EXPECT_EQ(pJob->GetStatus(), 4);
        // 0x20 of the stored options is not taken over.
        EXPECT_EQ(pJob->GetOptions(), 0x20000 | c.nGiven);
        const auto start = ZekLastHeader<ZekJobStartArchivingReq>(m_Archiver, kJobStartArchiving);
        EXPECT_EQ(start.m_lZekArchiveId, c.nSent);
        EXPECT_EQ(start.m_lArchiveFlags, 0);
        // The label given with the call replaces the stored "nightly".
        EXPECT_EQ(start.m_sSessionLabel, "again");
        EXPECT_EQ(Rows("SELECT zek_archive_id FROM archive_request", 1), std::to_string(c.nStored) + "\n");
        // No new row: the stored one is taken up.
        EXPECT_EQ(RequestRows(), "1\n");
        pJob.reset();
        EXPECT_EQ(m_Archiver.RequestCount(kJobControl), 1u);
    }
    // A request without a row is refused before anything is sent.
    m_Archiver.ClearRequests();
    // The rounds used the ids 701 and 702, so 799 has no row.
    CApiError missing;
    EXPECT_EQ(CreateZekArchivingActivityForRequest(799, "again", 0, missing), nullptr);
    EXPECT_TRUE(HasKey(missing, "QVERR_LOAD_ARCHIVE_REQUEST_FAILED")) << missing.m_sText;
    EXPECT_EQ(m_Archiver.RequestCount(kJobInitialise), 0u);
}

}  // namespace
}  // namespace zekjobsetup_pg
