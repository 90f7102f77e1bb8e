// The backup status overview over a small mixed fixture: three customers,
// clients with recent, old, failed and never backed-up sets, one without
// active sets, a retired and an inactive client, versions reported by two
// nodes.  In process (no listener, no dispatcher, as the scheduled report
// calls it) on shadowed tables: the rows per selection and set bits, the
// age classes also checked against a query of their own, the set status
// codes.  Then the real server through a console: the same rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "qvsystem/operator/customers/opercustomerbackupstatus.h"

namespace opercustomerbackupstatus_pg {

// The reference time of every request. A set backed up at this very second still counts as recent,
// one second earlier as old. A fixed value keeps the expected rows independent of the clock.
constexpr int64_t kThreshold = 1700000000;

// B1 "Alpha Co": K11 all recent (one failed), K12 one recent and one never
// backed up, K13 only an inactive set.  B2 "Beta Co": K21 retired (status
// 3), K22 inactive (status 0), K23 old.  B3 "Gamma": K31 old only.
const char* const kFixture[] = {
    "INSERT INTO customer (account_id, account_num, company_name) VALUES (71, 'B1', 'Alpha Co'), "
    "(72, 'B2', 'Beta Co'), (73, 'B3', 'Gamma')",
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, description) VALUES "
    "(7101, 'B1', 'K11', 1, 'k11'), (7102, 'B1', 'K12', 1, 'k12'), (7103, 'B1', 'K13', 1, 'k13'), "
    "(7201, 'B2', 'K21', 3, 'k21'), (7202, 'B2', 'K22', 0, 'k22'), (7203, 'B2', 'K23', 1, 'k23'), "
    "(7301, 'B3', 'K31', 1, 'k31')",
    "INSERT INTO backup_sets (box_id, req_id, active, set_name, lastbkup_time, lastbkup_comp, lastbkup_clt_stop, "
    "lastbkup_sys_err, lastbkup_sys_warn, lastbkup_clt_err, lastbkup_clt_warn) VALUES "
    "(7101, 1, 1, 'A', 1700000100, 0, 0, 1, 2, 3, 4), (7101, 2, 1, 'B', 1700000200, -1, 0, 0, 0, 0, 0), "
    "(7102, 1, 1, 'A', 1700000050, 0, 0, 0, 0, 0, 0), (7102, 2, 1, 'N', 0, 0, 0, 0, 0, 0, 0), "
    "(7103, 1, 0, 'X', 1700000300, 0, 0, 0, 0, 0, 0), (7201, 1, 1, 'A', 1699999990, -2, 0, 0, 0, 0, 0), "
    "(7202, 1, 1, 'A', 1700000001, -11, 0, 0, 0, 0, 0), (7203, 1, 1, 'Old', 1699999500, -10, 1, 0, 0, 0, 0), "
    "(7301, 1, 1, 'A', 1699999999, 5, 0, 0, 0, 0, 0), (7301, 2, 1, 'B', 1699999998, -3, 0, 0, 0, 0, 0)",
    "INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrvalue) VALUES "
    "(7101, 1, 10, '1700000100'), (7101, 1, 4, '5.1.0.1234567'), (7101, 2, 10, '1600000000'), "
    "(7101, 2, 4, 'old'), (7102, 1, 10, '1700000000'), (7102, 1, 4, '4.0')",
    "INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES (6, '', 'K31'), "
    "(6, '', 'K12'), (6, 'B3', '')",
};

// One line per answer row: kind|code (hex)|client id|number|description|
// version|status|age class|account id|account|company|time|completion|
// client stop|set name|errors and warnings.
std::string RowsText(const ApiItems<CustomerBackupStatusList>& items)
{
    // Whole answers are compared as one text, so the order of the rows and the number of rows are
    // checked along with their contents.
    std::string sText;
    for (const CustomerBackupStatusList& r : items) {
        char szCode[16];
        // The code is printed in hex because it is made of bits: 304 can be read as 104 and 204
        // together.
        std::snprintf(szCode, sizeof(szCode), "%llx", static_cast<unsigned long long>(r.m_nStatusBits));
        // The four error counts at the end stand without separators, so "1234" means 1, 2, 3 and
        // 4. This stays readable only while the fixture's counts have one digit.
        sText += std::to_string(r.m_nRowKind) + "|" + szCode + "|" + std::to_string(r.m_nBoxId) + "|" +
                 r.m_szBoxSerial + "|" + r.m_sDescription + "|" + r.m_szVersion + "|" +
                 std::to_string(r.m_nBoxStatus) + "|" + std::to_string(r.m_nSetsState) + "|" +
                 std::to_string(r.m_nAccountID) + "|" + r.m_szAccountNum + "|" + r.m_sCompanyName + "|" +
                 std::to_string(r.m_nLastBackupTime) + "|" + std::to_string(r.m_nLastBackupCompletion) + "|" +
                 std::to_string(r.m_nLastBackupClientStop) + "|" + r.m_sSetName + "|" +
                 std::to_string(r.m_nSystemErrors) + std::to_string(r.m_nSystemWarnings) +
                 std::to_string(r.m_nClientErrors) + std::to_string(r.m_nClientWarnings) + "\n";
    }
    return sText;
}

// The rows of the default selection (no retired, no inactive clients).
const std::string kB1 = "3|304|0||||0|1|71|B1|Alpha Co|0|0|0||0000\n";
// Set A gives 0 and set B, with completion -1, gives 204. The version comes from node 1, whose
// attribute 10 is the newer time, and is cut to the ten characters "5.1.0.1234". With all sets
// recent the client's time stays 0.
const std::string kK11 = "2|204|7101|K11|k11|5.1.0.1234|1|0|71|B1|Alpha Co|0|0|0||0000\n";
// Set A is recent and gives 0, the never backed-up N counts as old and gives 104. Mixed ages are
// class 1, and the time shown is that of the latest set.
const std::string kK12 = "2|104|7102|K12|k12|4.0|1|1|71|B1|Alpha Co|1700000050|0|0||0000\n";
// The only set is inactive and must not count: no code, no time, and class 3 for a client without
// active sets.
const std::string kK13 = "2|0|7103|K13|k13||1|3|71|B1|Alpha Co|0|0|0||0000\n";
// A customer's row joins the codes of its listed clients. In the default selection that is K23
// alone, so it repeats 306 and class 2.
const std::string kB2 = "3|306|0||||0|2|72|B2|Beta Co|0|0|0||0000\n";
// 306 is 104 for the age together with 202 for completion -10.
const std::string kK23 = "2|306|7203|K23|k23||1|2|72|B2|Beta Co|1699999500|0|0||0000\n";
const std::string kB3 = "3|304|0||||0|2|73|B3|Gamma|0|0|0||0000\n";
// Set A adds 104 for its age only, set B adds 104 and 204, together 304. Both are old, so the
// class is 2 and the time is the later one, 1699999999.
const std::string kK31 = "2|304|7301|K31|k31||1|2|73|B3|Gamma|1699999999|0|0||0000\n";
// Set rows.
const std::string kK11A = "1|0|7101|||5.1.0.1234|1|0|71|B1|Alpha Co|1700000100|0|0|A|1234\n";
const std::string kK12A = "1|0|7102|||4.0|1|0|71|B1|Alpha Co|1700000050|0|0|A|0000\n";
// A time of 0 lies before any reference time, so a set that never ran gets the same age bits as an
// old one.
const std::string kK12N = "1|104|7102|||4.0|1|0|71|B1|Alpha Co|0|0|0|N|0000\n";
const std::string kK23Old = "1|306|7203||||1|0|72|B2|Beta Co|1699999500|-10|1|Old|0000\n";
const std::string kK31A = "1|104|7301||||1|0|73|B3|Gamma|1699999999|5|0|A|0000\n";
// Code 304 is the age part 104 joined with 204 for completion -3.
const std::string kK31B = "1|304|7301||||1|0|73|B3|Gamma|1699999998|-3|0|B|0000\n";

// The account and client fields mean what the flags say: for a report's selection they carry the
// report's number instead.
CustomerBackupStatus_Request_Msg MakeRequest(int64_t nFlags, const char* pszAccount = "", const char* pszClient = "")
{
    CustomerBackupStatus_Request_Msg request;
    std::strncpy(request.m_Header.m_szAccountNum, pszAccount, sizeof(request.m_Header.m_szAccountNum) - 1);
    std::strncpy(request.m_Header.m_szBoxSerial, pszClient, sizeof(request.m_Header.m_szBoxSerial) - 1);
    request.m_Header.m_nReferenceTime = kThreshold;
    request.m_Header.m_nFlags = nFlags;
    return request;
}

// Calls the builder directly, as the scheduled report does, with no server or operator involved.
class OperCustomerBackupStatusInProcess : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The shadows have to exist before the fixture is inserted, so that the rows land in them
        // and the answers contain nothing but the fixture.
        for (const char* pszTable : {"customer", "qvbox", "backup_sets", "qvclientinfo", "sched_report_selection"})
            ShadowTable(pszTable);
        for (const char* pszStatement : kFixture)
            Exec(pszStatement);
    }
    // Runs one selection and gives its rows as text. An error fails the test but still returns the
    // rows, so the comparison then shows what was there.
    static std::string Answer(int64_t nFlags, const char* pszAccount = "", const char* pszClient = "")
    {
        const CustomerBackupStatus_Request_Msg request = MakeRequest(nFlags, pszAccount, pszClient);
        CustomerBackupStatus_Response_Msg response;
        BuildCustomerBackupStatus(request, response);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        return RowsText(response.m_Items);
    }
};

// The selections and the set bits; codes and classes come from every
// active set whether its row is listed or not.
TEST_F(OperCustomerBackupStatusInProcess, SelectionsAndSetRows)
{
    struct Case {
        const char* pszName;
        int64_t nFlags;
        const char* pszAccount;
        const char* pszClient;
        std::string sExpected;
    };
    // The retired client's set is old (104) and has completion -2 (201), together 305. Status 3
    // keeps it out of the default selection.
    const std::string kK21 = "2|305|7201|K21|k21||3|2|72|B2|Beta Co|1699999990|0|0||0000\n";
    const std::string kK21A = "1|305|7201||||3|0|72|B2|Beta Co|1699999990|-2|0|A|0000\n";
    // The inactive client's set is one second past the reference time, so it is recent: class 0,
    // and only 202 from completion -11.
    const std::string kK22 = "2|202|7202|K22|k22||0|0|72|B2|Beta Co|0|0|0||0000\n";
    // 0x10 asks for set rows and the other bits choose which. The single client case gives account
    // B1 for K21 and still gets B2, so the client's number decides. For all of B2, 305, 202 and
    // 306 join to 307. A report number that is not a plain number selects nothing.
    const Case cases[] = {
        {"customers and clients only", 0, "", "", kB1 + kK11 + kK12 + kK13 + kB2 + kK23 + kB3 + kK31},
        {"recent completed sets", 0x10 | 0x800, "", "",
         kB1 + kK11 + kK11A + kK12 + kK12A + kK13 + kB2 + kK23 + kB3 + kK31},
        {"old or never backed-up sets", 0x10 | 0x80, "", "",
         kB1 + kK11 + kK12 + kK12N + kK13 + kB2 + kK23 + kK23Old + kB3 + kK31 + kK31A + kK31B},
        {"one retired client", 0x8, "B1", "K21", "3|305|0||||0|2|72|B2|Beta Co|0|0|0||0000\n" + kK21},
        {"one client with its cancelled set", 0x8 | 0x10 | 0x400, "", "K21",
         "3|305|0||||0|2|72|B2|Beta Co|0|0|0||0000\n" + kK21 + kK21A},
        {"one customer with retired and inactive clients", 0x1 | 0x40 | 0x4, "B2", "",
         "3|307|0||||0|1|72|B2|Beta Co|0|0|0||0000\n" + kK21 + kK22 + kK23},
        // B1 holds K12 alone here: all its listed clients are recent.
        {"a report's clients", 0x4000, "", "6", "3|104|0||||0|0|71|B1|Alpha Co|0|0|0||0000\n" + kK12 + kB3 + kK31},
        {"a report's customers", 0x2000, "6", "", kB3 + kK31},
        {"a report number that is none", 0x2000, "6 OR 1=1", "", ""},
        {"an unknown client", 0x8, "", "NOSUCH", ""},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure, since the compared texts alone do not tell which
        // selection was asked.
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Answer(c.nFlags, c.pszAccount, c.pszClient), c.sExpected);
    }
}

// Every client's age class against a query of its own.
TEST_F(OperCustomerBackupStatusInProcess, AgeClassesAgreeWithAnIndependentQuery)
{
    // These two flags bring in the retired and inactive clients, so that all seven clients of the
    // fixture are compared.
    const CustomerBackupStatus_Request_Msg request = MakeRequest(0x1 | 0x40);
    CustomerBackupStatus_Response_Msg response;
    BuildCustomerBackupStatus(request, response);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    std::string sClasses;
    for (const CustomerBackupStatusList& row : response.m_Items) {
        // Kind 2 is a client's row; the customers' rows of kind 3 have a class too but are not in
        // the query.
        if (row.m_nRowKind == 2)
            sClasses += std::string(row.m_szBoxSerial) + "|" + std::to_string(row.m_nSetsState) + "\n";
    }
    // The condition on active sits in the join, not in a WHERE, so K13 stays in the result with no
    // sets and gets class 3. The time is written out and must equal kThreshold. The ordering
    // matches the answer's: company, then client number.
    EXPECT_EQ(sClasses, Rows("SELECT b.qvbox_snum, CASE WHEN count(s.box_id) = 0 THEN 3 "
                             "WHEN bool_and(s.lastbkup_time >= 1700000000) THEN 0 "
                             "WHEN bool_or(s.lastbkup_time >= 1700000000) THEN 1 ELSE 2 END "
                             "FROM qvbox b JOIN customer c ON c.account_num = b.account_num "
                             "LEFT JOIN backup_sets s ON s.box_id = b.box_id AND s.active = 1 "
                             "GROUP BY b.qvbox_snum, c.company_name ORDER BY c.company_name, b.qvbox_snum",
                             2));
}

// The set status code: the age part and the part of each completion code
// and client-stop value.
TEST(OperCustomerBackupStatusCodes, EachCompletionAndStopGivesItsBits)
{
    struct Case {
        int64_t nTime;
        int64_t nCompletion;
        int64_t nStop;
        int64_t nCode;
    };
    // The client's stop value decides only with completions 0 and -11: 0 with stop 1 gives 0x202,
    // with stop 2 gives 0x204. Completion -3 gives 0x204 even with stop 1, and -2 gives 0x201
    // whatever the stop. A positive completion adds nothing. An old or missing time adds 0x104 to
    // any of these.
    const Case cases[] = {
        {kThreshold, 0, 0, 0},           {kThreshold, 0, 1, 0x202},     {kThreshold, 0, 2, 0x204},
        {kThreshold, -1, 0, 0x204},      {kThreshold, -3, 1, 0x204},    {kThreshold, -2, 5, 0x201},
        {kThreshold, -10, 1, 0x202},     {kThreshold, -12, 0, 0x204},   {kThreshold, -11, 0, 0x202},
        {kThreshold, -11, 1, 0x202},     {kThreshold, -11, 2, 0x204},   {kThreshold, 7, 3, 0},
        {kThreshold - 1, 0, 0, 0x104},   {0, -2, 0, 0x104 | 0x201},    {kThreshold - 1, -10, 1, 0x104 | 0x202},
    };
    for (const Case& c : cases) {
        // The three inputs name the failing case, as several cases share the same expected code.
        SCOPED_TRACE(std::to_string(c.nTime) + " " + std::to_string(c.nCompletion) + " " + std::to_string(c.nStop));
        EXPECT_EQ(CustomerBackupStatus_Request_Msg::SetStatusCode(c.nTime, kThreshold, c.nCompletion, c.nStop),
                  c.nCode);
    }
}

TEST_F(OperCustomerBackupStatusInProcess, AnUnlistedOperationIsRefused)
{
    CustomerBackupStatus_Request_Msg request = MakeRequest(0);
    CustomerBackupStatus_Response_Msg response;
    // Operation 1 does not exist here; the reports use 0. The call itself still returns 0 and the
    // refusal is found in the response. No operator is passed, so the refusal cannot depend on
    // one.
    EXPECT_EQ(OperOnCustomerBackupStatus(nullptr, nullptr, &request, &response, 1), 0);
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Error.m_nType, 769);
    EXPECT_TRUE(response.m_Items.empty());
}

// The longest time in milliseconds the console waits for an answer: one minute, so that a server
// that hangs fails the test.
constexpr int kCallMs = 60000;

// Uses a running server and its installed database instead of shadowed tables.
class OperCustomerBackupStatusConsole : public COperatorServerTest {};

// A viewer gets the rows the in-process call gives.
TEST_F(OperCustomerBackupStatusConsole, AViewerGetsTheSameRowsAsTheReport)
{
    StartServer();
    // A fatal failure inside StartServer only leaves that function, so it has to be checked before
    // the database is used.
    ASSERT_FALSE(HasFatalFailure());
    for (const char* pszStatement : kFixture)
        ASSERT_TRUE(m_Install.Database().Exec(pszStatement)) << pszStatement;
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // The same flags as the case "recent completed sets" above, which makes the expected text
    // below the same as well.
    CustomerBackupStatus_Request_Msg request = MakeRequest(0x10 | 0x800);
    CustomerBackupStatus_Response_Msg response;
    // Success here only means that an answer arrived in time; whether the server refused is in the
    // response's error, checked next.
    ASSERT_TRUE(viewer.Client().Manager()->CallOperationWithin(&request, &response, 0, 0, kCallMs));
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    // Passing through the server and the connection must lose nothing: the codes, the cut version
    // and the order are the same as in process.
    EXPECT_EQ(RowsText(response.m_Items), kB1 + kK11 + kK11A + kK12 + kK12A + kK13 + kB2 + kK23 + kB3 + kK31);
}

}  // namespace opercustomerbackupstatus_pg
