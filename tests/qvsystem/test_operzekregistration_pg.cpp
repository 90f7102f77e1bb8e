// The archiving server registrations over the real server with logged-in
// consoles: ZekRegistrationStatus lists the zek_server rows (never their
// cookies) and changes the active one with the two archiving settings;
// ZekRegister registers with, lists the systems of and unregisters from
// the scripted archiving server (common/zekarchiver/), and ZekReport
// fetches its certificates; a registration leaves one active row only.  The
// rows, qv_config and qv_audit are read back by the test's own client; the
// archiving server records what it got.  The schema keeps one active row
// at most, also over a database an older server left with several.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverdatabase.h"
#include "common/storedsecret.h"
#include "common/testrsakey.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "system/links/zekcookie.h"
#include "ombrixapi/operator/zekarchivingmessages.h"
#include "ombrixapi/operator/zekregistrationmessages.h"

namespace operzekregistration_pg {

namespace {

// The settings the server starts with: -9 (plain link) 1, -10 (threads) 4.
const char kStartSettings[] = ", (-9, '1'), (-10, '4')";

// Fixture with one running server and three logged-in consoles. The tests act through the consoles
// and then read the tables directly through the installation's database, so what the server
// reports and what it stored are checked independently.
class OperZekServerRequests : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        StartServer(0, false, {}, kStartSettings);
        // A fatal assertion inside a helper returns only from that helper, so its failure has to
        // be asked for here. Without this the logins would run against a server that may not have
        // started.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LogIn(m_Root, "root"));
        ASSERT_TRUE(LogIn(m_Data, "dataop"));
        ASSERT_TRUE(LogIn(m_Viewer, "viewer"));
    }
    // The ASSERT ends only this function, so a failed statement is reported with its SQL but the
    // calling test goes on.
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }
    // "user|type|remark" per audit row of the table, oldest first.
    std::string AuditRows(int nTable)
    {
        // Query separates fields with '|' and ends each row with a newline, which the expected
        // strings below rely on. In these tests table 20 holds the audit rows of zek_server
        // changes and table 18 those of qv_config changes.
        return Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = " + std::to_string(nTable) +
                     " ORDER BY id");
    }
    std::string Rows()
    {
        // A NULL schedule is spelled out so that it can be told from a stored 0. Ordering by srvid
        // keeps a row in its place when its address changes, so an update in place and a delete
        // with a new insert give different text.
        return Query("SELECT zek_ip, zek_port, sys_id, bandwidth, coalesce(bw_sched_id::text, 'NULL'), zekactive "
                     "FROM zek_server ORDER BY srvid");
    }
    std::string Settings()
    {
        // The order is numeric, so -10 comes before -9 in the expected text.
        return Query("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (-9, -10) ORDER BY cfg_id");
    }

    // The listing, "address|port|system|plain|threads|bandwidth|schedule|active"
    // a line; every cookie must be zeros.
    std::string List(COperatorConsole& console, int32_t nAllRows)
    {
        // Operation 1 is the listing: m_nAllRows at 1 asks for all registrations and at 0 for the
        // active one. An error is recorded without ending the caller, so a failed call usually
        // shows up a second time as a mismatch of the returned text.
        ZekRegistrationStatus_Request_Msg request;
        request.m_Header.m_nAllRows = nAllRows;
        ZekRegistrationStatus_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, 1, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::string sRows;
        const char zeros[16] = {};
        for (const ZekRegistrationStatusList& item : response.m_Items) {
            EXPECT_EQ(std::memcmp(item.m_Cookie, zeros, sizeof(zeros)), 0) << "a cookie left the server";
            sRows += item.m_sAddress + "|" + std::to_string(item.m_nPort) + "|" + std::to_string(item.m_nSystemId) +
                     "|" + std::to_string(item.m_nPlainLink) + "|" + std::to_string(item.m_nArchiveThreads) + "|" +
                     std::to_string(item.m_nBandwidth) + "|" + std::to_string(item.m_nBandwidthScheduleId) + "|" +
                     std::to_string(item.m_nActive) + "\n";
        }
        return sRows;
    }
    CApiError Change(COperatorConsole& console, const std::vector<ZekRegistrationStatusList>& items)
    {
        // Operation 0 is the change. The error is returned instead of checked, because callers use
        // this for refusals as well as successes; an answer with items is a failure in both cases.
        ZekRegistrationStatus_Request_Msg request;
        for (const ZekRegistrationStatusList& item : items)
            request.m_Items.push_back(item);
        ZekRegistrationStatus_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, 0, 0);
        EXPECT_EQ(response.m_Items.size(), 0u);
        return response.m_Error;
    }

    // Root may list and change. The other two roles may list, but their changes are refused.
    COperatorConsole m_Root, m_Data, m_Viewer;
};

// Builds the item of a change request. System 99 belongs to none of the seeded rows (7, 8 and 9),
// so it would stand out in Rows() if the server stored it. The active flag is 0 although the
// changed row is expected to stay at 1, which shows that the flag is not taken over either.
ZekRegistrationStatusList Item(const char* pszAddress, int32_t nPort, int64_t nBandwidth, int64_t nSchedule,
                               int64_t nPlain, int64_t nThreads)
{
    ZekRegistrationStatusList item;
    item.m_sAddress = pszAddress;
    item.m_nPort = nPort;
    item.m_nSystemId = 99;  // not taken from the request
    item.m_nBandwidth = nBandwidth;
    item.m_nBandwidthScheduleId = nSchedule;
    item.m_nPlainLink = nPlain;
    item.m_nArchiveThreads = nThreads;
    std::memset(item.m_Cookie, 0x5a, sizeof(item.m_Cookie));  // not taken either
    item.m_nActive = 0;
    return item;
}

// The rows are inserted in the order b, a, c, so the listing by address (a, b, c) differs from
// Rows() by srvid (b, a, c) and a wrong sort order is noticed. Just one row is active, one has a
// NULL schedule, and the cookies are non-zero so that a leaked one would fail the comparison in
// List().
const char kSeedRows[] =
    "INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive, bandwidth, bw_sched_id) VALUES "
    "('archive-b.test', 4000, 7, '\\x0102030405060708090a0b0c0d0e0f10'::bytea, 1, 500, 3), "
    "('archive-a.test', 4001, 8, '\\x1112131415161718191a1b1c1d1e1f20'::bytea, 0, 0, NULL), "
    "('archive-c.test', 4002, 9, '\\x2122232425262728292a2b2c2d2e2f30'::bytea, 0, 20, 5)";

}  // namespace

TEST_F(OperZekServerRequests, ListsEveryRowOrOnlyTheActiveOneByAddressWithoutCookies)
{
    // An empty table is a valid answer: List() also expects error number 0 here.
    EXPECT_EQ(List(m_Root, 1), "") << "no registrations";
    Seed(kSeedRows);
    // Every item carries the running settings -9 and -10; no schedule is 0.
    EXPECT_EQ(List(m_Viewer, 1), "archive-a.test|4001|8|1|4|0|0|0\n"
                                 "archive-b.test|4000|7|1|4|500|3|1\n"
                                 "archive-c.test|4002|9|1|4|20|5|0\n");
    // With m_nAllRows at 0 the two inactive rows are left out, and a console other than root gets
    // the active one too.
    EXPECT_EQ(List(m_Data, 0), "archive-b.test|4000|7|1|4|500|3|1\n");
}

TEST_F(OperZekServerRequests, ChangesTheActiveRowAndTheSettingsThatDifferWithAuditRows)
{
    Seed(kSeedRows);
    // Taken before the refusals, so that one comparison after them proves that none of them
    // touched a row.
    const std::string sRowsBefore = Rows();

    // Refusals change nothing: other roles, no item, two items, an unknown
    // operation.
    struct Refusal {
        COperatorConsole* pConsole;
        std::vector<ZekRegistrationStatusList> items;
        const char* pszKey;
    };
    // Plain link 1 and 4 threads equal the start settings, so this item changes the row alone.
    // Schedule 0 stands for no schedule.
    const ZekRegistrationStatusList item = Item("archive-n.test", 4100, 800, 0, 1, 4);
    const Refusal refusals[] = {
        {&m_Data, {item}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&m_Viewer, {item}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&m_Root, {}, "QVERR_MISSING_PARAMETER"},
        {&m_Root, {item, item}, "QVERR_MISSING_PARAMETER"},
    };
    for (const Refusal& test : refusals)
        EXPECT_TRUE(HasKey(Change(*test.pConsole, test.items), test.pszKey)) << test.pszKey;
    {
        // Change() always sends operation 0, so the request is built by hand here. It comes from
        // root and carries one valid item, which leaves the operation number as the reason for the
        // error.
        ZekRegistrationStatus_Request_Msg request;
        request.m_Items.push_back(item);
        ZekRegistrationStatus_Response_Msg response;
        m_Root.Client().Manager()->CallOperation(&request, &response, 2, 0);
        EXPECT_NE(response.m_Error.m_nNumber, 0) << "operation 2 is not served";
    }
    EXPECT_EQ(Rows(), sRowsBefore);
    EXPECT_EQ(AuditRows(20), "");

    // Settings equal to the running ones: only the active row changes, its
    // schedule 0 stored as NULL; no qv_config row is written.
    const std::string sSrvid = QueryText("SELECT srvid FROM zek_server WHERE zekactive = 1");
    const CApiError changed = Change(m_Root, {item});
    ASSERT_EQ(changed.m_nNumber, 0) << changed.m_sText;
    // The first row takes the new address, port and bandwidth, and its schedule 3 becomes NULL. It
    // keeps system 7 and stays active, although the item said 99 and 0. The other two rows are
    // unchanged.
    EXPECT_EQ(Rows(), "archive-n.test|4100|7|800|NULL|1\n"
                      "archive-a.test|4001|8|0|NULL|0\n"
                      "archive-c.test|4002|9|20|5|0\n");
    // The remark lists just the columns that changed, as old and new value; sys_id and zekactive
    // are absent because they kept theirs.
    EXPECT_EQ(AuditRows(20), "root|3|Update: srvid='" + sSrvid +
                                 "', zek_ip: 'archive-b.test'->'archive-n.test', zek_port: '4000'->'4100', "
                                 "bandwidth: '500'->'800', bw_sched_id: '3'->'NULL'\n");
    EXPECT_EQ(AuditRows(18), "");
    EXPECT_EQ(Settings(), "-10|4\n-9|1\n");

    // Both settings differ: -10 is written first, then -9, and the list
    // shows them once the server has reloaded its configuration.
    Seed("DELETE FROM qv_audit");
    // Schedule 6, plain link 0 and 2 threads: now the row's schedule and both settings differ from
    // what is stored. The address, port and bandwidth repeat the previous change.
    const CApiError settings = Change(m_Root, {Item("archive-n.test", 4100, 800, 6, 0, 2)});
    ASSERT_EQ(settings.m_nNumber, 0) << settings.m_sText;
    EXPECT_EQ(Settings(), "-10|2\n-9|0\n");
    EXPECT_EQ(AuditRows(18), "root|3|Update: cfg_id='-10', cfg_name='', cfg_value: '4'->'2'\n"
                             "root|3|Update: cfg_id='-9', cfg_name='', cfg_value: '1'->'0'\n");
    // The fourth and fifth fields are the settings, now 0 and 2 instead of 1 and 4. They come from
    // the server's running configuration, so this line fails if the server wrote qv_config without
    // reloading it.
    EXPECT_EQ(List(m_Viewer, 0), "archive-n.test|4100|7|0|2|800|6|1\n");
}

// A missing active row is no error for a change: the row part is skipped and the settings part
// still runs.
TEST_F(OperZekServerRequests, WithoutAnActiveRowOnlyTheSettingsChange)
{
    Seed(kSeedRows);
    Seed("UPDATE zek_server SET zekactive = 0");
    const std::string sRowsBefore = Rows();
    // Plain link 1 equals the running value and 6 threads differ from 4, so exactly one setting,
    // -10, is written and audited.
    const CApiError changed = Change(m_Root, {Item("archive-n.test", 4100, 800, 0, 1, 6)});
    ASSERT_EQ(changed.m_nNumber, 0) << changed.m_sText;
    EXPECT_EQ(Rows(), sRowsBefore);
    EXPECT_EQ(AuditRows(20), "");
    EXPECT_EQ(Settings(), "-10|6\n-9|1\n");
    EXPECT_EQ(AuditRows(18), "root|3|Update: cfg_id='-10', cfg_name='', cfg_value: '4'->'6'\n");
    // The settings belong to the server and not to a row, so the new thread count 6 appears on
    // each item, inactive ones included.
    EXPECT_EQ(List(m_Viewer, 1), "archive-a.test|4001|8|1|6|0|0|0\n"
                                 "archive-b.test|4000|7|1|6|500|3|0\n"
                                 "archive-c.test|4002|9|1|6|20|5|0\n");
}

}  // namespace operzekregistration_pg

namespace operzekregistration_pg {

namespace {

using zekmessageset::kCertificate;
using zekmessageset::kCheckVer;
using zekmessageset::kListUnregSystems;
using zekmessageset::kLogin;

// The configuration file's lines of the archiving server's key: the test
// key, or with bWrong another key of the same length.
std::string KeyLines(bool bWrong)
{
    // The key is copied before it is altered, since TestRsaKey() hands out a shared object. XOR
    // with a non-zero value is certain to change the byte, and a byte in the middle leaves the
    // leading byte, and with it the length of the DER integer, as it was.
    const CTestRsaKey& key = TestRsaKey();
    Bytes modulus(key.m_Modulus.begin(), key.m_Modulus.end());
    if (bWrong)
        modulus[modulus.size() / 2] ^= 0x5A;
    return "Zek RSA Public Key Modulus : " + ToHex(CTestZekArchiver::DerInteger(modulus)) + "\n" +
           "Zek RSA Public Key Exponent : " +
           ToHex(CTestZekArchiver::DerInteger(Bytes(key.m_Exponent.begin(), key.m_Exponent.end()))) + "\n";
}

Bytes Cookie(unsigned char nFirst)
{
    // Gives 16 consecutive values: Cookie(0x10) is 10 11 ... 1f in hex. The starts used below,
    // 0x10, 0x20 and 0x40, therefore give cookies that share no byte.
    Bytes cookie(16);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(nFirst + i);
    return cookie;
}

// Returning 0 accepts the login whatever system and cookie it carries. Without this handler an
// archiving server that has no systems refuses the login, as the last case of
// AFailingArchivingServerStoresNothing shows.
const CTestZekArchiver::Handler kAcceptAnyLogin = [](CTestZekArchiver&, Abstract_Api_Structure*,
                                                     Abstract_Api_Structure*, int) { return 0; };

// Fixture that adds a scripted archiving server beside the real one. The consoles talk to the real
// server, which connects to m_Archiver at the address given in the request header; the tests then
// compare the answer, the stored rows and the requests the archiving server recorded. Derived
// fixtures change the start through WrongKey() and StartSettings().
class OperZekRegisterServer : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from there, so it has to be
        // checked before anything is started here.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Archiver.Start());
        // The key lines must be set before StartServer, because the server starts with this
        // configuration. The virtual hooks work here because SetUp runs on the fully constructed
        // fixture; called from a constructor they would not reach the overrides.
        m_sConfigLines = KeyLines(WrongKey());
        StartServer(0, false, {}, StartSettings());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LogIn(m_Root, "root"));
        ASSERT_TRUE(LogIn(m_Data, "dataop"));
    }
    void TearDown() override
    {
        m_Archiver.Stop();
        COperatorServerTest::TearDown();
    }
    virtual bool WrongKey() const { return false; }
    // The running settings: -9 at 1 asks the archiving link for a plain
    // channel, which the archiving server refuses, so every registration
    // that passes shows that the registration's own link stays encrypted.
    virtual std::string StartSettings() const { return kStartSettings; }

    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }
    std::string AuditRows(int nTable)
    {
        return Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = " + std::to_string(nTable) +
                     " ORDER BY id");
    }
    // "address|port|system|cookie in hex|active|bandwidth|schedule" a row;
    // the cookie as the link reads it from its stored form.
    std::string Rows()
    {
        // The cookie is binary, so it is fetched as hex; raw bytes could contain the '|' or
        // newline on which the text is split below.
        const std::string sRows = Query("SELECT zek_ip, zek_port, sys_id, encode(cookie, 'hex'), zekactive, "
                                        "bandwidth, coalesce(bw_sched_id::text, 'NULL') FROM zek_server "
                                        "ORDER BY srvid");
        std::istringstream lines(sRows);
        std::string sLine, sOut;
        // ReadZekCookie needs the installation's secrets key to open cookies in the stored form.
        // The key is state of the whole process, so it is set just for this loop and cleared after
        // it.
        UseInstallationSecretsKey();
        while (std::getline(lines, sLine)) {
            std::vector<std::string> fields;
            std::istringstream parts(sLine);
            // Splits one row at '|'. The cookie is the fourth column and so fields[3].
            for (std::string sField; std::getline(parts, sField, '|');)
                fields.push_back(sField);
            if (fields.size() > 3) {
                unsigned char cookie[kZekCookieBytes] = {};
                CApiError error;
                // Cookies the server wrote are in the stored-secret form, while those the tests
                // seed with decode() are plain 16 bytes. ReadZekCookie accepts both, so either
                // kind ends up here as the same 32 hex digits.
                EXPECT_TRUE(ReadZekCookie(fields[3], cookie, error)) << error.m_sText;
                fields[3] = ToHex(Bytes(cookie, cookie + kZekCookieBytes));
            }
            for (size_t i = 0; i < fields.size(); ++i)
                sOut += (i == 0 ? "" : "|") + fields[i];
            sOut += "\n";
        }
        CEncryptedValue::ClearStoredSecretsKey();
        return sOut;
    }
    // Whether every row's cookie is kept in the stored-secret form.
    bool CookiesStored()
    {
        // Counts the rows whose cookie does not begin with the prefix, since position() is 1 for a
        // match at the start. An empty table also gives 0, so the result means something only
        // after Rows() has shown that a row exists.
        return QueryText("SELECT count(*) FROM zek_server WHERE position('aes-256-cbc$'::bytea IN cookie) <> 1") ==
               "0";
    }
    // Port() of the archiving server is not const, hence the cast. The text form matches the port
    // as Rows() and the audit remarks print it.
    std::string Port() const { return std::to_string(const_cast<CTestZekArchiver&>(m_Archiver).Port()); }

    // The defaults, plain link 1 and 4 threads, equal the start settings. A test that leaves them
    // out therefore expects no qv_config change as long as the settings have not been changed
    // before.
    ZekRegisterReq Header(int nPort, int64_t nSystem, int64_t nBandwidth, int64_t nSchedule, int64_t nPlain = 1,
                          int64_t nThreads = 4)
    {
        ZekRegisterReq header;
        header.m_sAddress = "127.0.0.1";
        header.m_nPort = nPort;
        header.m_nSystemId = nSystem;
        header.m_sField4 = "unused";
        header.m_nPlainLink = nPlain;
        header.m_nArchiveThreads = nThreads;
        header.m_nBandwidth = nBandwidth;
        header.m_nBandwidthScheduleId = nSchedule;
        return header;
    }
    // Sends ZekRegister; the answer's systems "id|name" a line into sSystems.
    CApiError Register(COperatorConsole& console, int nOperation, const ZekRegisterReq& header,
                       std::string* pSystems = nullptr)
    {
        // Operation 0 lists the archiving server's systems, 1 unregisters and 2 registers or
        // renews. With pSystems given, the text is overwritten even when the call fails, so an
        // empty string after an error is not left over from the call before. Without it any item
        // in the answer is a failure.
        ZekRegister_Request_Msg request;
        request.m_Header = header;
        ZekRegister_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        std::string sSystems;
        for (const ZekRegisterList& item : response.m_Items)
            sSystems += std::to_string(item.m_nSystemId) + "|" + item.m_sSystemText + "\n";
        if (pSystems != nullptr)
            *pSystems = sSystems;
        else
            EXPECT_EQ(sSystems, "") << "only the list answers items";
        return response.m_Error;
    }
    // The ids of the requests the archiving server got, in order.
    std::vector<int32_t> RequestIds()
    {
        std::vector<int32_t> ids;
        for (const CTestZekArchiver::Request& request : m_Archiver.Requests())
            ids.push_back(request.nId);
        return ids;
    }
    // Finds the latest request with this id, or null if there was none. The pointer leads into
    // m_Seen, which the next call replaces, so it must not be used after another Last().
    const CTestZekArchiver::Request* Last(int32_t nId)
    {
        m_Seen = m_Archiver.Requests();
        const CTestZekArchiver::Request* pFound = nullptr;
        for (const CTestZekArchiver::Request& request : m_Seen)
            if (request.nId == nId)
                pFound = &request;
        return pFound;
    }

    CTestZekArchiver m_Archiver;
    // Copy of the recorded requests that owns what Last() points to.
    std::vector<CTestZekArchiver::Request> m_Seen;
    COperatorConsole m_Root, m_Data;
};

}  // namespace

TEST_F(OperZekRegisterServer, ANewRegistrationDrawsACookieAndARenewalKeepsTheArchiversOne)
{
    // New: the archiving server lists no system for the (no) stored cookies,
    // so a cookie is drawn; settings equal to the running ones write no
    // qv_config row.
    m_Archiver.SetHandler(kLogin, kAcceptAnyLogin);
    const int nPort = m_Archiver.Port();
    // The role is checked before any connection is made: the data operator gets the refusal and
    // the archiving server records nothing.
    EXPECT_TRUE(HasKey(Register(m_Data, 2, Header(nPort, 7, 300, 0)), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(m_Archiver.Requests().size(), 0u) << "a refused operator reaches no archiving server";
    const CApiError added = Register(m_Root, 2, Header(nPort, 7, 300, 0));
    ASSERT_EQ(added.m_nNumber, 0) << added.m_sText;
    // A registration takes three steps in this order: the version exchange, the list of systems
    // for the stored cookies, and the login that registers.
    EXPECT_EQ(RequestIds(), (std::vector<int32_t>{kCheckVer, kListUnregSystems, kLogin}));
    const CTestZekArchiver::Request* pLogin = Last(kLogin);
    ASSERT_NE(pLogin, nullptr);
    EXPECT_EQ(pLogin->nOperation, kZekLoginOpRegistration);
    EXPECT_EQ(pLogin->nSystemId, 7);
    ASSERT_EQ(pLogin->cookie.size(), 16u);
    EXPECT_NE(pLogin->cookie, Bytes(16, 0));
    // The cookie is copied out because the Last() call below replaces the list pLogin points into.
    const Bytes cookie = pLogin->cookie;
    const std::string sCookie = ToHex(cookie);
    EXPECT_EQ(Last(kListUnregSystems)->nItems, 0u) << "no stored cookies: an empty list";
    EXPECT_EQ(Rows(), "127.0.0.1|" + Port() + "|7|" + sCookie + "|1|300|NULL\n");
    EXPECT_TRUE(CookiesStored()) << Query("SELECT encode(cookie, 'escape') FROM zek_server");
    EXPECT_EQ(AuditRows(20), "root|1|Insert: zek_ip='127.0.0.1', zek_port='" + Port() +
                                 "', sys_id='7', zekactive='1', bandwidth='300', bw_sched_id=''\n");
    EXPECT_EQ(AuditRows(18), "");

    // A second registration with the archiving server, which now lists this
    // server's registration with its cookie: the row is renewed in place.
    Seed("UPDATE zek_server SET zekactive = 0");
    Seed("DELETE FROM qv_audit");
    // The drawn cookie is now listed by the archiving server under system 9. The match with the
    // stored row goes by this cookie and not by the system id, which was 7.
    m_Archiver.AddSystem(9, "renewed", cookie);
    m_Archiver.ClearRequests();
    // Bandwidth 0, schedule 6, plain link 0 and 2 threads: each differs from what is stored or
    // running, so each must show up in the row or in an audit remark.
    const CApiError renewed = Register(m_Root, 2, Header(nPort, 9, 0, 6, 0, 2));
    ASSERT_EQ(renewed.m_nNumber, 0) << renewed.m_sText;
    const CTestZekArchiver::Request* pList = Last(kListUnregSystems);
    ASSERT_NE(pList, nullptr);
    EXPECT_EQ(pList->nItems, 1u);
    EXPECT_EQ(ToHex(pList->cookie), sCookie) << "the stored cookie is asked for";
    pLogin = Last(kLogin);
    ASSERT_NE(pLogin, nullptr);
    EXPECT_EQ(pLogin->nSystemId, 9);
    EXPECT_EQ(ToHex(pLogin->cookie), sCookie);
    EXPECT_EQ(Rows(), "127.0.0.1|" + Port() + "|9|" + sCookie + "|1|0|6\n");
    EXPECT_TRUE(CookiesStored());
    // The NULL schedule is written as '0' in this remark and as '' in the insert's above, while
    // the remark of a ZekRegistrationStatus change writes 'NULL'. The expected texts differ for
    // that reason.
    EXPECT_EQ(AuditRows(20), "root|3|Update: zek_ip='127.0.0.1', zek_port='" + Port() +
                                 "', sys_id: '7'->'9', zekactive: '0'->'1', bandwidth: '300'->'0', "
                                 "bw_sched_id: '0'->'6'\n");
    // Both settings differ: -10 first, then -9; the reloaded values show.
    EXPECT_EQ(AuditRows(18), "root|3|Update: cfg_id='-10', cfg_name='', cfg_value: '4'->'2'\n"
                             "root|3|Update: cfg_id='-9', cfg_name='', cfg_value: '1'->'0'\n");
    ZekRegistrationStatus_Request_Msg status;
    ZekRegistrationStatus_Response_Msg listed;
    m_Root.Client().Manager()->CallOperation(&status, &listed, 1, 0);
    ASSERT_EQ(listed.m_Items.size(), 1u);
    EXPECT_EQ(listed.m_Items[0].m_nPlainLink, 0);
    EXPECT_EQ(listed.m_Items[0].m_nArchiveThreads, 2);
    EXPECT_EQ(ToHex(Bytes(listed.m_Items[0].m_Cookie, listed.m_Items[0].m_Cookie + 16)), ToHex(Bytes(16, 0)));

    // The archiving server lists a cookie this server no longer holds: the
    // registration is stored as a new row with that cookie, not lost.
    Seed("DELETE FROM zek_server");
    m_Archiver.ClearSystems();
    m_Archiver.AddSystem(5, "elsewhere", Cookie(0x40));
    // Plain link 0 and 2 threads are the running settings by now. The call draws no new cookie:
    // system 5 brings its own, 0x40 to 0x4f, and the new row must hold exactly that.
    ASSERT_EQ(Register(m_Root, 2, Header(nPort, 5, 10, 3, 0, 2)).m_nNumber, 0);
    EXPECT_EQ(Rows(), "127.0.0.1|" + Port() + "|5|" + ToHex(Cookie(0x40)) + "|1|10|3\n");
}

TEST_F(OperZekRegisterServer, TheRegisteredRowIsTheOnlyActiveOne)
{
    m_Archiver.SetHandler(kLogin, kAcceptAnyLogin);
    const int nPort = m_Archiver.Port();
    // Neither row gets a schedule, and Rows() shows 0 for them: that is the column's default,
    // unlike the NULL the server stores for schedule 0.
    Seed("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive, bandwidth) VALUES "
         "('archive-a.test', 4000, 7, decode('" + ToHex(Cookie(0x10)) + "', 'hex'), 1, 50), "
         "('archive-b.test', 4001, 8, decode('" + ToHex(Cookie(0x20)) + "', 'hex'), 0, 60)");
    const std::string sA = "archive-a.test|4000|7|" + ToHex(Cookie(0x10));
    const std::string sB = "archive-b.test|4001|8|" + ToHex(Cookie(0x20));
    const std::string sDeactivateA =
        "root|3|Update: zek_ip='archive-a.test', zek_port='4000', sys_id='7', zekactive: '1'->'0'\n";

    // A new registration: the row that was active is made inactive first.
    const CApiError added = Register(m_Root, 2, Header(nPort, 9, 300, 0));
    ASSERT_EQ(added.m_nNumber, 0) << added.m_sText;
    const std::string sCookie = ToHex(Last(kLogin)->cookie);
    EXPECT_EQ(Rows(), sA + "|0|50|0\n" + sB + "|0|60|0\n127.0.0.1|" + Port() + "|9|" + sCookie + "|1|300|NULL\n");
    // The order matters: the schema refuses a second active row, so the old one must be inactive
    // before the new one is inserted.
    EXPECT_EQ(AuditRows(20), sDeactivateA + "root|1|Insert: zek_ip='127.0.0.1', zek_port='" + Port() +
                                 "', sys_id='9', zekactive='1', bandwidth='300', bw_sched_id=''\n");

    // A renewal of an inactive row: it becomes the active one, the new row
    // goes inactive.
    Seed("DELETE FROM qv_audit");
    // Cookie(0x20) is the one stored for archive-b.test, so the next registration renews that row,
    // although its address and port belong to another archiving server.
    m_Archiver.AddSystem(8, "renewed", Cookie(0x20));
    const CApiError renewed = Register(m_Root, 2, Header(nPort, 8, 70, 0));
    ASSERT_EQ(renewed.m_nNumber, 0) << renewed.m_sText;
    // The renewed row stays second in srvid order but now has the new address, bandwidth 70 and a
    // NULL schedule. The row registered just before keeps its cookie and values and loses only the
    // active flag.
    EXPECT_EQ(Rows(), sA + "|0|50|0\n127.0.0.1|" + Port() + "|8|" + ToHex(Cookie(0x20)) + "|1|70|NULL\n127.0.0.1|" +
                          Port() + "|9|" + sCookie + "|0|300|NULL\n");
    EXPECT_EQ(Query("SELECT count(*) FROM zek_server WHERE zekactive <> 0"), "1\n");
    // Doubled quotes are single ones inside an SQL literal. One match means that just the row that
    // was active got a deactivation entry; archive-a.test, already inactive, was left alone.
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 20 AND remark LIKE '%zekactive: ''1''->''0''%'"),
              "1\n");
}

TEST_F(OperZekRegisterServer, ListingSendsTheStoredCookiesAndAnswersTheSystems)
{
    m_Archiver.AddSystem(7, "first node", Cookie(0x10));
    m_Archiver.AddSystem(8, "second node", Cookie(0x20));
    std::string sSystems;
    const int nPort = m_Archiver.Port();
    CApiError error = Register(m_Data, 0, Header(nPort, 0, 0, 0), &sSystems);
    EXPECT_TRUE(HasKey(error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(m_Archiver.RequestCount(kListUnregSystems), 0u);

    error = Register(m_Root, 0, Header(nPort, 0, 0, 0), &sSystems);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(sSystems, "7|first node\n8|second node\n");
    // The archiving server answered both systems although the server had no cookie to send; an
    // empty cookie list does not stop the listing.
    EXPECT_EQ(Last(kListUnregSystems)->nItems, 0u);

    // One row is inactive and one active, and two items are expected below: the cookies of
    // inactive registrations are sent as well.
    Seed("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES "
         "('archive-a.test', 1, 7, decode('" + ToHex(Cookie(0x10)) + "', 'hex'), 0), "
         "('archive-b.test', 2, 8, decode('" + ToHex(Cookie(0x20)) + "', 'hex'), 1)");
    m_Archiver.ClearRequests();
    error = Register(m_Root, 0, Header(nPort, 0, 0, 0), &sSystems);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(RequestIds(), (std::vector<int32_t>{kCheckVer, kListUnregSystems})) << "no login";
    EXPECT_EQ(Last(kListUnregSystems)->nItems, 2u);
    EXPECT_EQ(AuditRows(20), "");
}

TEST_F(OperZekRegisterServer, AFailingArchivingServerStoresNothing)
{
    // Each case on an archiving server of its own.
    struct Case {
        const char* pszWhat;
        std::function<void(CTestZekArchiver&)> script;
        std::vector<int32_t> sent;
        const char* pszKey;   // the expected key, or null
        int32_t nNumber;      // else the archiving server's number (0: any error)
    };
    const Case cases[] = {
        {"an archiving server without the version exchange", [](CTestZekArchiver& a) { a.SetOldArchiver(true); },
         {kCheckVer}, "QVERR_WRONG_ZEK_VERSION", 0},
        {"the systems refused", [](CTestZekArchiver& a) { a.Refuse(kListUnregSystems, 4712, "systems busy"); },
         {kCheckVer, kListUnregSystems}, nullptr, 4712},
        {"the connection dropped on the systems",
         [](CTestZekArchiver& a) { a.DropOn(kListUnregSystems); }, {kCheckVer, kListUnregSystems}, nullptr, 0},
        {"the login refused", [](CTestZekArchiver&) {}, {kCheckVer, kListUnregSystems, kLogin}, nullptr,
         CTestZekArchiver::kLoginRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CTestZekArchiver archiver;
        ASSERT_TRUE(archiver.Start());
        c.script(archiver);
        // Plain link 0 and 9 threads differ from the running 1 and 4 on purpose. A server that
        // wrote the settings before the registration had succeeded would leave audit rows for
        // table 18.
        const CApiError error = Register(m_Root, 2, Header(archiver.Port(), 7, 0, 0, 0, 9));
        if (c.pszKey != nullptr)
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        else if (c.nNumber != 0)
            EXPECT_EQ(error.m_nNumber, c.nNumber) << error.m_sText;
        else
            EXPECT_NE(error.m_nNumber, 0);
        std::vector<int32_t> sent;
        for (const CTestZekArchiver::Request& request : archiver.Requests())
            sent.push_back(request.nId);
        // The requests must end at the step that failed; a refused systems list, for example, is
        // not followed by a login.
        EXPECT_EQ(sent, c.sent);
        archiver.Stop();
    }
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(AuditRows(20), "");
    EXPECT_EQ(AuditRows(18), "") << "no setting written after a failure";

    // An archiving server that is absent: the connect error names the
    // address; the list fails the same way.
    int nAbsentPort = 0;
    {
        // Starting and stopping an archiving server yields a port number on which it no longer
        // listens.
        CTestZekArchiver absent;
        ASSERT_TRUE(absent.Start());
        nAbsentPort = absent.Port();
        absent.Stop();
    }
    for (int nOperation : {0, 2}) {
        std::string sSystems;
        const CApiError error = Register(m_Root, nOperation, Header(nAbsentPort, 7, 0, 0), &sSystems);
        EXPECT_NE(error.m_nNumber, 0) << nOperation;
        EXPECT_NE(error.m_sText.find("127.0.0.1"), std::string::npos) << error.m_sText;
        EXPECT_EQ(sSystems, "");
    }
    EXPECT_EQ(Rows(), "");
}

TEST_F(OperZekRegisterServer, UnregisteringIsRefusedWhileArchiveRequestsExistAndSendsNothing)
{
    Seed("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive, bandwidth) VALUES "
         "('archive-a.test', 4000, 7, decode('" + ToHex(Cookie(0x10)) + "', 'hex'), 1, 50)");
    Seed("INSERT INTO archive_request (status, box_id) VALUES (1, 10)");
    const std::string sBefore = Rows();
    // A default header is enough for operation 1, because the row to end is the active one and no
    // address is needed. The data operator is refused by role, before the pending archive request
    // counts.
    EXPECT_TRUE(HasKey(Register(m_Data, 1, ZekRegisterReq()), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(Register(m_Root, 1, ZekRegisterReq()), "QVERR_CANNOT_UNREGISTER_ZEK"));
    EXPECT_EQ(Rows(), sBefore);
    EXPECT_EQ(AuditRows(20), "");

    Seed("DELETE FROM archive_request");
    const CApiError ended = Register(m_Root, 1, ZekRegisterReq());
    ASSERT_EQ(ended.m_nNumber, 0) << ended.m_sText;
    // Unregistering clears the active flag alone. Cookie, address and bandwidth remain, so a later
    // registration can still send this cookie and renew the row.
    EXPECT_EQ(Rows(), "archive-a.test|4000|7|" + ToHex(Cookie(0x10)) + "|0|50|0\n") << "the row stays, inactive";
    EXPECT_EQ(AuditRows(20),
              "root|3|Update: zek_ip='archive-a.test', zek_port='4000', sys_id='7', zekactive: '1'->'0'\n");
    EXPECT_EQ(Register(m_Root, 1, ZekRegisterReq()).m_nNumber, 0) << "nothing active: nothing to do";
    EXPECT_EQ(m_Archiver.Requests().size(), 0u);
}

// The archiving link of the running server is encrypted (-9 at 0).
class OperZekReportServer : public OperZekRegisterServer {
protected:
    // Fetching certificates uses the archiving link itself, and the archiving server refuses a
    // plain channel. With the base fixture's -9 at 1 the reports below could not succeed.
    std::string StartSettings() const override { return ", (-9, '0'), (-10, '4')"; }
};

TEST_F(OperZekReportServer, TheCertificatesComeFromTheRegisteredArchivingServer)
{
    CApiError error;
    // Not registered: the link's error, nothing sent.
    ZekReport_Request_Msg request;
    std::snprintf(request.m_Header.m_szAccountNum, sizeof(request.m_Header.m_szAccountNum), "ACC-1");
    std::snprintf(request.m_Header.m_szBoxSerial, sizeof(request.m_Header.m_szBoxSerial), "BOX-1");
    request.m_Header.m_nFromTime = 1000;
    request.m_Header.m_nToTime = 2000;
    // Sends the shared request with the given operation. It goes through the data operator's
    // console, so reports, unlike registrations, do not need root. The rows are cleared first, so
    // an error cannot leave an earlier answer in place.
    auto report = [&](int nOperation, std::string& sRows) {
        ZekReport_Response_Msg response;
        m_Data.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        sRows.clear();
        for (const ZekReportList& item : response.m_Items)
            sRows += std::to_string(item.m_nPackage) + "|" + item.m_sAccountNum + "|" + item.m_sBoxNumber + "|" +
                     item.m_sSetName + "|" + std::to_string(item.m_nCloseTime) + "|" + item.m_sOrigin + "\n";
        return response.m_Error;
    };
    std::string sRows;
    EXPECT_TRUE(HasKey(report(0, sRows), "QVERR_NOT_REGISTERED_TO_ZEK"));
    EXPECT_EQ(m_Archiver.Requests().size(), 0u);

    // The archiving server's system and the seeded row must agree in id 7 and cookie, since the
    // link logs in with the stored pair.
    m_Archiver.AddSystem(7, "this node", Cookie(0x10));
    Seed("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " + Port() +
         ", 7, decode('" + ToHex(Cookie(0x10)) + "', 'hex'), 1)");
    // No certificate in the period: an empty list, no error.
    error = report(1, sRows);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(sRows, "");
    const CTestZekArchiver::Request* pAsked = Last(kCertificate);
    ASSERT_NE(pAsked, nullptr);
    // The operation number of the console's request reaches the archiving server as it was sent.
    EXPECT_EQ(pAsked->nOperation, 1);

    ZekCertificateList first;
    first.m_lPackageNum = 31;
    first.m_sAccountNum = "ACC-1";
    first.m_sClientNum = "BOX-1";
    first.m_sSetName = "Daily";
    first.m_lClosingTime = 1500;
    first.m_sOrigin = "north";
    ZekCertificateList second = first;
    second.m_lPackageNum = 32;
    second.m_sSetName = "Weekly";
    // A closing time of 0 and an empty origin are ordinary values and must arrive as such, which
    // gives the line ending in "Weekly|0|" below.
    second.m_lClosingTime = 0;
    second.m_sOrigin = "";
    m_Archiver.SetCertificates({first, second});
    error = report(2, sRows);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(sRows, "31|ACC-1|BOX-1|Daily|1500|north\n32|ACC-1|BOX-1|Weekly|0|\n");

    // The archiving server's error comes through unchanged, without items.
    m_Archiver.Refuse(kCertificate, 4713, "certificates unavailable");
    error = report(0, sRows);
    EXPECT_EQ(error.m_nNumber, 4713);
    EXPECT_EQ(error.m_sText, "certificates unavailable");
    EXPECT_EQ(sRows, "");
}

// The server holds another key than the archiving server's.
class OperZekRegisterWrongKey : public OperZekRegisterServer {
protected:
    bool WrongKey() const override { return true; }
};

TEST_F(OperZekRegisterWrongKey, AnotherKeySendsNothingAndStoresNothing)
{
    // Any login would be accepted, so the key is the one thing left that can make these calls
    // fail.
    m_Archiver.SetHandler(kLogin, kAcceptAnyLogin);
    for (int nOperation : {0, 2}) {
        std::string sSystems;
        EXPECT_NE(Register(m_Root, nOperation, Header(m_Archiver.Port(), 7, 0, 0), &sSystems).m_nNumber, 0)
            << nOperation;
        EXPECT_EQ(sSystems, "");
    }
    // The archiving server recorded not even the version exchange, so the link fails before the
    // first request gets through.
    EXPECT_EQ(m_Archiver.Requests().size(), 0u);
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(AuditRows(20), "");
}

}  // namespace operzekregistration_pg

namespace zekserveroneactive_test {

// The schema change to one active registration over a database an older
// server left with several: the row read so far (the first active one in
// the stored order) stays active, the others become inactive, inactive
// rows stay as they were; afterwards no second active row is taken.
TEST(ZekServerOneActiveRow, SeveralActiveRowsKeepTheFirstAndASecondIsRefused)
{
    // This test uses a database of its own without a server, so it has to check for itself whether
    // one is available.
    if (const char* pszReason = CServerDatabase::SkipReason())
        GTEST_SKIP() << pszReason;
    CServerDatabase db;
    ASSERT_TRUE(db.Create(buildpaths::SqlDir(), false));
    // The fresh schema already has the index, and it would reject the several active rows inserted
    // next.
    ASSERT_TRUE(db.Exec("DROP INDEX zek_server_one_active"));
    ASSERT_TRUE(db.Exec("INSERT INTO zek_server (zek_ip, zekactive) VALUES "
                        "('old-a', 0), ('first', 1), ('second', 1), ('third', 1)"));
    // An update moves a row to the end of the stored order.
    ASSERT_TRUE(db.Exec("UPDATE zek_server SET zek_port = 5 WHERE zek_ip = 'first'"));
    std::ifstream file(std::string(buildpaths::SqlDir()) + "/830_zek_server_one_active.sql");
    std::stringstream text;
    text << file.rdbuf();
    // A file that could not be opened also gives empty text, so a wrong path stops the test here
    // instead of running an empty statement.
    ASSERT_FALSE(text.str().empty());
    ASSERT_TRUE(db.Exec(text.str()));
    // Ordered by srvid, 'second' alone is active, which shows that the choice went by stored
    // order: by srvid it would have been 'first'.
    EXPECT_EQ(db.Query("SELECT zek_ip, zekactive FROM zek_server ORDER BY srvid"),
              "old-a|0\nfirst|0\nsecond|1\nthird|0\n");
    ASSERT_TRUE(db.Exec(text.str())) << "the file runs again unchanged";
    // A second active row is refused both as a new row and by activating an existing one. The
    // limit covers active rows only, so the inactive insert after these succeeds although other
    // inactive rows exist.
    EXPECT_FALSE(db.Exec("INSERT INTO zek_server (zek_ip, zekactive) VALUES ('fourth', 1)"));
    EXPECT_FALSE(db.Exec("UPDATE zek_server SET zekactive = 1 WHERE zek_ip = 'old-a'"));
    EXPECT_TRUE(db.Exec("INSERT INTO zek_server (zek_ip, zekactive) VALUES ('fifth', 0)"));
}

}  // namespace zekserveroneactive_test
